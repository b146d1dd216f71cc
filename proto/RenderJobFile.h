#pragma once
// The files of a render to disk, for both ends: the name each frame of a
// pattern becomes, and the job status file the server keeps beside them
// ("shot.####.exr" for frames 10 to 12 keeps "shot.0010-0012.tavikjob.json").
// The answer to a render to disk comes before any frame is written, so this
// file is how a client learns which frames were written and why others were
// not. docs/protocol.md describes its contents.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace RenderJobFile {

// The main file of Frame under Pattern ("/r/shot.####.exr"): the first "#"
// run or "%Nd" field of the file name (without its extension) becomes the
// frame number padded to its width, every copy of that token too; a name
// without one gets ".<frame>"; the file ends in ".exr".
std::string FramePath(const std::string& Pattern, int32_t Frame);

// The status file of frames First to Last under Pattern: the frame token
// becomes "<first>-<last>" (each padded as in FramePath), a name without one
// gets ".<first>-<last>", and the extension is ".tavikjob.json".
std::string StatusPath(const std::string& Pattern, int32_t First, int32_t Last);

inline constexpr int32_t FormatVersion = 1;

enum class EFrameState : uint8_t
{
    Pending,
    Written,
    Failed,
};

enum class EJobState : uint8_t
{
    Running,
    // Every frame was written.
    Finished,
    // A frame failed, or the render ended with an error.
    Failed,
    // The render stopped before all its frames were written (cancelled, or
    // the server stopped); the frames not written stay pending.
    Cancelled,
};

const char* LexToString(EFrameState State);
const char* LexToString(EJobState State);

struct FFrame
{
    EFrameState State = EFrameState::Pending;
    // Written: the frame's main file (further files of other image sizes
    // are in ExtraFiles).
    std::string File;
    std::vector<std::string> ExtraFiles;
    // Failed: why.
    std::string Reason;
};

// What was asked for, so the file makes sense on its own.
struct FRequestSummary
{
    std::string Map;
    std::string Sequence;
    std::string Pattern;
    int32_t FirstFrame = 0;
    int32_t LastFrame = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<std::string> Passes;
};

struct FJobStatus
{
    int32_t Version = FormatVersion;
    std::string JobId;
    FRequestSummary Request;
    // ISO-8601 UTC with milliseconds ("2026-12-14T00:45:01.250Z").
    std::string Started;
    std::string Updated;
    EJobState State = EJobState::Running;
    // Why a failed or cancelled job ended, when it is known.
    std::string Reason;
    std::map<int32_t, FFrame> Frames;
};

// The file's text: one JSON object, the frames in frame order.
std::string ToJson(const FJobStatus& Status);
// False with OutError when Text is not a status file of a version this code
// reads (a half-written file never reaches a reader: the server renames
// each version into place).
bool FromJson(const std::string& Text, FJobStatus& OutStatus, std::string& OutError);

} // namespace RenderJobFile
