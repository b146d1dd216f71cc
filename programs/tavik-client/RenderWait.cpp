/*
 * Follows a render to disk by polling until the work is done or the deadline passes. At first it
 * looks for the job status file, ignoring one whose id matches EarlierJobId. Judge sorts the range
 * into written, failed and missing frames from that file. If no status file of this job has been
 * seen within StatusFileGrace, the wait switches for good to checking frame files against
 * NotBefore. ReadJobId lets the caller record the previous job's id before sending the request.
 */
#include "RenderWait.h"

#include "RenderJobFile.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace RenderWait {
namespace {
// The status file at Path, when there is one this code reads.
std::optional<RenderJobFile::FJobStatus> ReadStatus(const std::string& Path, std::string& OutError)
{
    std::ifstream File(Path, std::ios::binary);
    // A missing file leaves OutError untouched; only a parse failure sets it. This lets the caller
    // tell an absent file from an unreadable one.
    if (!File) return std::nullopt;
    std::stringstream Text;
    Text << File.rdbuf();
    RenderJobFile::FJobStatus Status;
    if (!RenderJobFile::FromJson(Text.str(), Status, OutError))
    {
        OutError = Path + " cannot be read: " + OutError;
        return std::nullopt;
    }
    return Status;
}

void DrawProgress(std::FILE* Progress, size_t Done, size_t Total)
{
    if (!Progress) return;
    constexpr size_t Width = 30;
    // An empty range draws a full bar. For 7 of 20 frames, 7 * 30 / 20 = 10 '#' characters are
    // drawn.
    const size_t Filled = Total ? Done * Width / Total : Width;
    fmt::print(
        Progress, "\r[{}{}] {}/{} frames", std::string(Filled, '#'), std::string(Width - Filled, '.'), Done, Total);
    std::fflush(Progress);
}

// Sorts Status's frames of the waited range into Result; true when the wait
// is over (every frame written, one failed, or the job ended).
bool Judge(const RenderJobFile::FJobStatus& Status, const FOptions& Options, FResult& Result)
{
    Result.Written.clear();
    Result.Missing.clear();
    Result.Failed.clear();
    // A 64-bit counter keeps ++ from overflowing when LastFrame is INT32_MAX.
    for (int64_t Number = Options.FirstFrame; Number <= Options.LastFrame; ++Number)
    {
        const int32_t Frame = static_cast<int32_t>(Number);
        const std::string Expected = RenderJobFile::FramePath(Options.Pattern, Frame);
        const auto Found = Status.Frames.find(Frame);
        // A frame the status file does not list yet counts as pending.
        if (Found == Status.Frames.end() || Found->second.State == RenderJobFile::EFrameState::Pending)
        {
            Result.Missing.push_back(Expected);
        }
        else if (Found->second.State == RenderJobFile::EFrameState::Written)
        {
            // The server's own file name is preferred; the pattern's path is the fallback.
            Result.Written.push_back(Found->second.File.empty() ? Expected : Found->second.File);
        }
        else
        {
            // Any state other than pending or written counts as a failure.
            Result.Failed.push_back({Frame, Expected, Found->second.Reason});
        }
    }
    if (Status.State != RenderJobFile::EJobState::Running && !Result.Missing.empty())
    {
        Result.JobEnd = RenderJobFile::LexToString(Status.State);
        Result.JobEndReason = Status.Reason;
    }
    // The wait is over when nothing is missing, any frame failed, or the job is no longer running.
    return Result.Missing.empty() || !Result.Failed.empty() || Status.State != RenderJobFile::EJobState::Running;
}
}

std::string ReadJobId(const std::string& Pattern, int32_t FirstFrame, int32_t LastFrame)
{
    // Read errors are dropped, so an unreadable file gives the same empty id as no file.
    std::string Ignored;
    const auto Status = ReadStatus(RenderJobFile::StatusPath(Pattern, FirstFrame, LastFrame), Ignored);
    return Status ? Status->JobId : std::string();
}

FResult WaitForFrames(const FOptions& Options, std::FILE* Progress)
{
    const std::string StatusPath = RenderJobFile::StatusPath(Options.Pattern, Options.FirstFrame, Options.LastFrame);
    std::vector<std::string> Pending;
    for (int64_t Frame = Options.FirstFrame; Frame <= Options.LastFrame; ++Frame)
    {
        Pending.push_back(RenderJobFile::FramePath(Options.Pattern, static_cast<int32_t>(Frame)));
    }
    const size_t Total = Pending.size();
    FResult Result;
    const auto Start = std::chrono::steady_clock::now();
    const auto Deadline = Start + Options.Timeout;
    bool bByFrameFiles = false;
    std::string ReadError;
    for (;;)
    {
        if (!bByFrameFiles)
        {
            const auto Status = ReadStatus(StatusPath, ReadError);
            // A file still carrying the earlier job's id is treated as absent.
            if (Status && Status->JobId != Options.EarlierJobId)
            {
                Result.bFollowedStatusFile = true;
                const bool bOver = Judge(*Status, Options, Result);
                DrawProgress(Progress, Result.Written.size() + Result.Failed.size(), Total);
                if (bOver) break;
            }
            else if (!Result.bFollowedStatusFile && std::chrono::steady_clock::now() - Start >= Options.StatusFileGrace)
            {
                bByFrameFiles = true;
                Result.Note = ReadError.empty()
                                  ? "no job status file " + StatusPath + " of this render appeared within " +
                                        fmt::format("{:g}", Options.StatusFileGrace.count() / 1000.0) +
                                        " s (the server may keep none); following the frame files"
                                  : ReadError + "; following the frame files";
            }
        }
        if (bByFrameFiles)
        {
            // A file counts once its time is readable and not before NotBefore, and it is a
            // regular file. Found files leave Pending and are appended in the order they were
            // found.
            std::erase_if(Pending, [&](const std::string& Path) {
                std::error_code Error;
                const auto Time = std::filesystem::last_write_time(Path, Error);
                if (Error || Time < Options.NotBefore || !std::filesystem::is_regular_file(Path, Error)) return false;
                Result.Written.push_back(Path);
                return true;
            });
            Result.Missing = Pending;
            DrawProgress(Progress, Total - Pending.size(), Total);
            if (Pending.empty()) break;
        }
        // The deadline is checked after a poll, so even a zero time-out polls once.
        if (std::chrono::steady_clock::now() >= Deadline) break;
        std::this_thread::sleep_for(Options.PollInterval);
    }
    if (Progress) fmt::print(Progress, "\n");
    // The status file lists frames in order; files found on disk come as
    // they came.
    if (bByFrameFiles) std::sort(Result.Written.begin(), Result.Written.end());
    // The deadline came before the grace ran out, with no status file of this job seen.
    if (!Result.bFollowedStatusFile && !bByFrameFiles)
    {
        // The time ran out before the status file appeared.
        Result.Missing = std::move(Pending);
        Result.Note = ReadError.empty() ? "no job status file " + StatusPath + " of this render appeared" : ReadError;
    }
    return Result;
}
}
