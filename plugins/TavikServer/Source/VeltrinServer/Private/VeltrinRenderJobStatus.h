#pragma once
// The job status file of one render to disk, kept beside its frames from
// the moment the job is accepted: every frame pending, then written (with
// its file) or failed (with the reason) as its writes finish, and the job's
// end. The wire answers a render to disk before any frame is written; this
// file is how a client (tavik-client --wait) learns the rest. Each version
// is renamed into place, so a reader never sees half a file.
//
// A status file belongs to one running job of this server at a time: a
// request whose file a running job holds is refused. A job's writes come
// from the image write queue's threads; every member is safe to call from
// any thread.
#include "Core/CoreTypes.h"
#include "RenderJobFile.h"

#include "message.pb.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FVeltrinRenderJobStatus
{
public:
    // Claims Render's status file and writes it with every frame pending.
    // Null with OutError (naming the file) when a running job holds it or it
    // cannot be written: a job whose progress nobody could follow does not
    // start.
    static std::shared_ptr<FVeltrinRenderJobStatus> Begin(
        const orsem::RequestRender& Render, std::vector<std::string> Passes, std::string& OutError);
    // The error answer for Render when a running job holds its status file;
    // empty when none does.
    static std::string CheckNotHeld(const orsem::RequestRender& Render);

    // A job never ended explicitly ends as cancelled.
    ~FVeltrinRenderJobStatus();
    FVeltrinRenderJobStatus(const FVeltrinRenderJobStatus&) = delete;
    FVeltrinRenderJobStatus& operator=(const FVeltrinRenderJobStatus&) = delete;

    // Path is one more file of Frame, queued for writing; the first is the
    // frame's main file. Call before the write can finish.
    void AddFile(int32 Frame, const std::string& Path);
    // A frame is written once all its files are; one failed file fails it.
    void OnFileWritten(int32 Frame);
    void OnFileFailed(int32 Frame, const std::string& Path, const std::string& Reason);
    // The render's own error, kept as the reason of a job that then ends
    // without all its frames.
    void OnRenderError(const std::string& Message);
    // Ends the job: finished when every frame was written, failed when one
    // failed or the render reported an error, else cancelled. Releases the
    // file for the next job; later calls change nothing.
    void End();

    const std::string& GetPath() const { return Path; }
    RenderJobFile::FJobStatus GetStatus() const;

private:
    FVeltrinRenderJobStatus() = default;
    // Writes the file; a failure is logged and the render goes on.
    void SaveLocked();
    void EndLocked(RenderJobFile::EJobState State, const std::string& Reason);

    mutable std::mutex Mutex;
    std::string Path;
    RenderJobFile::FJobStatus Status;
    // Files of each frame still being written.
    std::map<int32, int32> FilesInFlight;
    std::string RenderError;
    bool bEnded = false;
};
