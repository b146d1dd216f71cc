#pragma once
// Following a render to disk from the client. The server keeps a job status
// file beside the frames (RenderJobFile.h); the wait reads it until every
// frame is written, a frame fails, the job ends or the time is up. A server
// that keeps no status file is followed by the frame files themselves.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace RenderWait {

struct FOptions
{
    std::string Pattern;
    int32_t FirstFrame = 0;
    int32_t LastFrame = 0;
    std::chrono::milliseconds Timeout{std::chrono::seconds(600)};
    std::chrono::milliseconds PollInterval{100};
    // The id of the status file that was there before the request was sent
    // (an earlier job's): only a file with another id is this job's.
    std::string EarlierJobId;
    // How long a status file of this job may take to appear before the wait
    // takes the server for one that keeps none.
    std::chrono::milliseconds StatusFileGrace{std::chrono::seconds(10)};
    // Without a status file: frame files written before this (an earlier
    // render's) do not count.
    std::filesystem::file_time_type NotBefore = std::filesystem::file_time_type::min();
};

struct FFailedFrame
{
    int32_t Frame = 0;
    std::string Path;
    std::string Reason;
};

struct FResult
{
    std::vector<std::string> Written;
    // Neither written nor failed when the wait ended.
    std::vector<std::string> Missing;
    std::vector<FFailedFrame> Failed;
    // Whether the job's status file was followed (false: the frame files).
    bool bFollowedStatusFile = false;
    // Set when the job ended before writing every frame: "failed" or
    // "cancelled", and the reason the server gave, if any.
    std::string JobEnd;
    std::string JobEndReason;
    // Why the status file was not followed, when it was not.
    std::string Note;
};

// The id of the status file of Pattern's frame range now, or empty when
// there is none (or it cannot be read).
std::string ReadJobId(const std::string& Pattern, int32_t FirstFrame, int32_t LastFrame);

// Progress, when given, gets a bar redrawn on one line.
FResult WaitForFrames(const FOptions& Options, std::FILE* Progress);
}
