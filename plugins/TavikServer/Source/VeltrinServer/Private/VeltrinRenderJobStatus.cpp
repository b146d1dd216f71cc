/*
 * Keeps a render job's status file up to date. A process-wide registry maps each running job's
 * normalised file path to the job object, so two jobs never share a file. Begin marks every frame
 * pending, claims the registry slot and writes the file. AddFile, OnFileWritten and OnFileFailed
 * then update frames under the job's mutex as the write queue reports, saving the file on each
 * state change. End, or the destructor, settles the final state, saves once more and releases the
 * slot; where both locks are held, the job mutex is taken before the registry mutex.
 */
#include "VeltrinRenderJobStatus.h"

#include "Core/EngineString.h"
#include "MovieRenderPipeline/ImageWriteQueue.h"
#include "VeltrinServerLog.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <random>

#include <unistd.h>

namespace {
// The running jobs, by their status file's normalised path.
std::mutex RegistryMutex;
// The pointers do not own the jobs. EndLocked removes a job's entry, and the destructor calls End,
// so no entry outlives its job.
std::map<std::string, FVeltrinRenderJobStatus*> RunningJobs;

// The path is normalised lexically only, so "/out/./a.json" and "/out/a.json" share a key, while
// links are not resolved.
std::string RegistryKey(const std::string& Path)
{
    return std::filesystem::path(Path).lexically_normal().string();
}

std::string StatusPathOf(const orsem::RequestRender& Render)
{
    const orsem::OutputParameters& Output = Render.output_parameters();
    return RenderJobFile::StatusPath(
        EngineString::FromWireBytes(Output.file_path()), Output.start_frame(), Output.end_frame());
}

std::string HeldText(const std::string& Path)
{
    return fmt::format("The job status file {} belongs to a render to disk still running on this server; two renders "
                       "never write the same frames at once. Wait for it to end or choose another file name or "
                       "frame range.",
        Path);
}

std::string UtcNow()
{
    const auto Now = std::chrono::system_clock::now();
    const std::time_t Seconds = std::chrono::system_clock::to_time_t(Now);
    // The milliseconds since the epoch, modulo 1000, give the fraction of the current second.
    const auto Millis = std::chrono::duration_cast<std::chrono::milliseconds>(Now.time_since_epoch()).count() % 1000;
    std::tm Utc{};
    gmtime_r(&Seconds, &Utc);
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", Utc.tm_year + 1900, Utc.tm_mon + 1, Utc.tm_mday,
        Utc.tm_hour, Utc.tm_min, Utc.tm_sec, Millis);
}

// Unique across jobs of this process (the count), processes of this
// machine (the process id) and machines sharing the output folder (the
// random part).
std::string MakeJobId(const std::string& Started)
{
    static std::atomic<uint64> Count{0};
    std::random_device Random;
    std::string Stamp;
    for (const char C : Started)
    {
        // Started with its separators dropped, so the id holds only digits, 'T' and 'Z' before the
        // process id, the count and eight hex digits of randomness.
        if (C != '-' && C != ':' && C != '.') Stamp += C;
    }
    return fmt::format("{}-{}-{}-{:08x}", Stamp, ::getpid(), ++Count, Random());
}
}

// Only a check: another job may still claim the file before Begin, and Begin repeats the test
// under the same lock.
std::string FVeltrinRenderJobStatus::CheckNotHeld(const orsem::RequestRender& Render)
{
    const std::string Path = StatusPathOf(Render);
    std::lock_guard Lock(RegistryMutex);
    return RunningJobs.count(RegistryKey(Path)) ? HeldText(Path) : std::string();
}

std::shared_ptr<FVeltrinRenderJobStatus> FVeltrinRenderJobStatus::Begin(
    const orsem::RequestRender& Render, std::vector<std::string> Passes, std::string& OutError)
{
    const orsem::OutputParameters& Output = Render.output_parameters();
    std::shared_ptr<FVeltrinRenderJobStatus> Job(new FVeltrinRenderJobStatus());
    Job->Path = StatusPathOf(Render);
    RenderJobFile::FJobStatus& Status = Job->Status;
    Status.Started = UtcNow();
    Status.Updated = Status.Started;
    Status.JobId = MakeJobId(Status.Started);
    Status.Request.Map = EngineString::FromWireBytes(Render.info().unreal_map_name());
    Status.Request.Sequence = EngineString::FromWireBytes(Render.info().unreal_sequence_name());
    Status.Request.Pattern = EngineString::FromWireBytes(Output.file_path());
    Status.Request.FirstFrame = Output.start_frame();
    Status.Request.LastFrame = Output.end_frame();
    Status.Request.Width = Render.info().output_width();
    Status.Request.Height = Render.info().output_height();
    Status.Request.Passes = std::move(Passes);
    // Every frame from the first to the last is included, both ends inclusive; the int64 frame
    // numbers become int32 keys.
    for (int64 Frame = Output.start_frame(); Frame <= Output.end_frame(); ++Frame)
    {
        Status.Frames[static_cast<int32>(Frame)] = {};
    }

    std::lock_guard Lock(RegistryMutex);
    // operator[] inserts a null slot when the key is new.
    FVeltrinRenderJobStatus*& Slot = RunningJobs[RegistryKey(Job->Path)];
    if (Slot)
    {
        OutError = HeldText(Job->Path);
        // Ending it would write over the running job's file.
        Job->bEnded = true;
        return nullptr;
    }
    const std::string Text = RenderJobFile::ToJson(Status);
    std::string Reason;
    if (!ImageWriters::SaveBytes(Job->Path, std::vector<uint8>(Text.begin(), Text.end()), Reason, false))
    {
        // Removes the null slot that operator[] inserted, so a failed claim leaves no entry
        // behind.
        RunningJobs.erase(RegistryKey(Job->Path));
        OutError = fmt::format(
            "The job status file {} cannot be written ({}), so the render's progress could not be followed; it "
            "is not started.",
            Job->Path, Reason);
        // Marked as ended, so the destructor's End neither saves nor touches the registry.
        Job->bEnded = true;
        return nullptr;
    }
    // The slot is filled only once the first version of the file is on disk.
    Slot = Job.get();
    VLOG(VeltrinServerLog, Log, "Render job {} keeps its status in {}", Status.JobId, Job->Path);
    return Job;
}

FVeltrinRenderJobStatus::~FVeltrinRenderJobStatus()
{
    End();
}

void FVeltrinRenderJobStatus::AddFile(int32 Frame, const std::string& FilePath)
{
    std::lock_guard Lock(Mutex);
    const auto Found = Status.Frames.find(Frame);
    if (bEnded || Found == Status.Frames.end()) return;
    RenderJobFile::FFrame& Entry = Found->second;
    // The first file added becomes the main file, and later ones (such as the "_Add" files) become
    // extras.
    if (Entry.File.empty())
    {
        Entry.File = FilePath;
    }
    else
    {
        Entry.ExtraFiles.push_back(FilePath);
    }
    ++FilesInFlight[Frame];
}

void FVeltrinRenderJobStatus::OnFileWritten(int32 Frame)
{
    std::lock_guard Lock(Mutex);
    const auto Found = Status.Frames.find(Frame);
    if (bEnded || Found == Status.Frames.end()) return;
    // The frame becomes Written only when its last in-flight file succeeds while the frame is
    // still Pending. With two files, the first success leaves a count of 1 and returns early, and
    // the second marks the frame.
    if (--FilesInFlight[Frame] > 0 || Found->second.State != RenderJobFile::EFrameState::Pending) return;
    Found->second.State = RenderJobFile::EFrameState::Written;
    SaveLocked();
}

void FVeltrinRenderJobStatus::OnFileFailed(int32 Frame, const std::string& FilePath, const std::string& Reason)
{
    std::lock_guard Lock(Mutex);
    const auto Found = Status.Frames.find(Frame);
    if (bEnded || Found == Status.Frames.end()) return;
    // The count is decremented even for a frame that has already failed, keeping it balanced; only
    // the first failure's reason is recorded.
    --FilesInFlight[Frame];
    RenderJobFile::FFrame& Entry = Found->second;
    if (Entry.State == RenderJobFile::EFrameState::Failed) return;
    Entry.State = RenderJobFile::EFrameState::Failed;
    // The main file's failure needs no name: the frame's entry holds it.
    Entry.Reason = FilePath == Entry.File ? Reason : FilePath + ": " + Reason;
    SaveLocked();
}

void FVeltrinRenderJobStatus::OnRenderError(const std::string& Message)
{
    std::lock_guard Lock(Mutex);
    // Only the first error is kept.
    if (RenderError.empty()) RenderError = Message;
}

void FVeltrinRenderJobStatus::End()
{
    std::lock_guard Lock(Mutex);
    // Makes repeated calls, including the destructor's, change nothing.
    if (bEnded) return;
    bool bAnyFailed = false;
    bool bAllWritten = true;
    for (const auto& [Frame, Entry] : Status.Frames)
    {
        bAnyFailed = bAnyFailed || Entry.State == RenderJobFile::EFrameState::Failed;
        bAllWritten = bAllWritten && Entry.State == RenderJobFile::EFrameState::Written;
    }
    // An empty frame map leaves bAllWritten true, so such a job ends as finished.
    if (bAllWritten)
    {
        EndLocked(RenderJobFile::EJobState::Finished, {});
    }
    else if (bAnyFailed || !RenderError.empty())
    {
        // The reason is the render's error, which is empty when only files failed; in that case
        // the per-frame reasons tell why.
        EndLocked(RenderJobFile::EJobState::Failed, RenderError);
    }
    else
    {
        EndLocked(RenderJobFile::EJobState::Cancelled, "the render stopped before writing every frame");
    }
}

RenderJobFile::FJobStatus FVeltrinRenderJobStatus::GetStatus() const
{
    std::lock_guard Lock(Mutex);
    return Status;
}

void FVeltrinRenderJobStatus::EndLocked(RenderJobFile::EJobState State, const std::string& Reason)
{
    if (bEnded) return;
    Status.State = State;
    Status.Reason = Reason;
    // The final state is saved before bEnded is set. Every update method returns early once bEnded
    // is set, so this is the file's last version.
    SaveLocked();
    bEnded = true;
    VLOG(VeltrinServerLog, Log, "Render job {} {}{}{}", Status.JobId, RenderJobFile::LexToString(State),
        Reason.empty() ? "" : ": ", Reason);
    std::lock_guard Lock(RegistryMutex);
    const auto Found = RunningJobs.find(RegistryKey(Path));
    // The entry is erased only when the slot points at this job, so a job never releases another
    // job's claim.
    if (Found != RunningJobs.end() && Found->second == this) RunningJobs.erase(Found);
}

// Every caller already holds Mutex.
void FVeltrinRenderJobStatus::SaveLocked()
{
    Status.Updated = UtcNow();
    const std::string Text = RenderJobFile::ToJson(Status);
    std::string Reason;
    if (!ImageWriters::SaveBytes(Path, std::vector<uint8>(Text.begin(), Text.end()), Reason, false))
    {
        VLOG(VeltrinServerLog, Error, "The job status file {} of render job {} cannot be written: {}", Path,
            Status.JobId, Reason);
    }
}
