/*
 * Runs image writes on the task pool, with a bounded backlog and ordered fences. Enqueue waits
 * under Mutex until fewer than MaxPendingTasks ids are pending, then gives the task the next id
 * and launches it. The worker settles the task's promise and calls OnTaskDone, which drops the id,
 * completes every fence older than the oldest pending id, and wakes any blocked enqueuer. Fences
 * take ids from the same counter, so a fence always orders after every task enqueued before it.
 * FImageWriteTask handles one file: pre-processors, folder creation, encoding and saving, then it
 * reports the result on the game thread.
 */
#include "MovieRenderPipeline/ImageWriteQueue.h"

#include "Core/GameThread.h"
#include "Core/TaskPool.h"
#include "MovieRenderPipeline/MoviePipelineTypes.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

const char* GetImageFormatExtension(EImageFormat Format)
{
    switch (Format)
    {
    case EImageFormat::PNG: return "png";
    // Both JPEG variants share the "jpg" extension. Invalid, or any value outside the enum, yields
    // an empty string.
    case EImageFormat::JPEG:
    case EImageFormat::GrayscaleJPEG: return "jpg";
    case EImageFormat::BMP: return "bmp";
    case EImageFormat::ICO: return "ico";
    case EImageFormat::EXR: return "exr";
    case EImageFormat::ICNS: return "icns";
    case EImageFormat::Invalid: break;
    }
    return "";
}

bool FImageWriteTask::RunTask()
{
    bool bSuccess = false;
    if (!PixelData || !PixelData->IsDataWellFormed())
    {
        VLOG(LogMovieRenderPipeline, Error, "Failed to write image to '{}': the image data is missing or malformed",
            Filename);
    }
    else
    {
        for (const auto& PreProcessor : PixelPreProcessors)
        {
            // Pre-processors change the pixels in place, in list order; empty entries are skipped.
            if (PreProcessor) PreProcessor(PixelData.get());
        }
        std::error_code Error;
        const std::filesystem::path Path(Filename);
        // A name without a folder part, such as "frame.png", is written relative to the working
        // directory, and no folder is created for it.
        if (Path.has_parent_path()) std::filesystem::create_directories(Path.parent_path(), Error);
        std::string Reason;
        std::vector<uint8> Bytes;
        if (Error)
        {
            VLOG(LogMovieRenderPipeline, Error, "Failed to write image to '{}': cannot create the directory '{}': {}",
                Filename, Path.parent_path().string(), Error.message());
        }
        else if (!bOverwriteFile && std::filesystem::exists(Path, Error))
        {
            VLOG(LogMovieRenderPipeline, Warning, "Not writing image to '{}': the file exists and overwriting is off",
                Filename);
            // Skipping an existing file counts as a success, so the outputs do not report a failed
            // render for it.
            bSuccess = true;
        }
        else if (!ImageWriters::Encode(*PixelData, Format, CompressionQuality, Bytes, Reason) ||
                 !ImageWriters::SaveBytes(Filename, Bytes, Reason))
        {
            VLOG(LogMovieRenderPipeline, Error, "Failed to write image to '{}': {}", Filename, Reason);
        }
        else
        {
            bSuccess = true;
        }
    }
    if (OnCompleted)
    {
        // OnCompleted is moved into the posted lambda, so the callback runs exactly once and on
        // the game thread, even when this runs on a worker.
        AsyncTask(ENamedThreads::GameThread, [Callback = std::move(OnCompleted), bSuccess] { Callback(bSuccess); });
    }
    return bSuccess;
}

void FImageWriteTask::OnAbandoned()
{
    if (OnCompleted)
    {
        AsyncTask(ENamedThreads::GameThread, [Callback = std::move(OnCompleted)] { Callback(false); });
    }
}

IImageWriteQueue& IImageWriteQueue::Get()
{
    // The instance is never deleted, so workers that finish during process exit still find the
    // mutex and lists alive.
    static IImageWriteQueue* Instance = new IImageWriteQueue(); // tasks may still finish during exit
    return *Instance;
}

std::shared_future<bool> IImageWriteQueue::Enqueue(std::unique_ptr<IImageWriteTaskBase>&& InTask, bool bInsertFence)
{
    auto Promise = std::make_shared<std::promise<bool>>();
    std::shared_future<bool> Result = Promise->get_future().share();
    if (!InTask)
    {
        // A null task yields a future that is already false and does not take a place in the
        // queue.
        Promise->set_value(false);
        return Result;
    }
    uint64 Id;
    {
        std::unique_lock Lock(Mutex);
        // This is the backpressure point: with 32 tasks pending, the 33rd enqueue sleeps until
        // some OnTaskDone call wakes it.
        SpaceAvailable.wait(Lock, [this] { return static_cast<int32>(Pending.size()) < MaxPendingTasks; });
        Id = NextId++;
        Pending.push_back(Id);
    }
    std::shared_ptr<IImageWriteTaskBase> Task(std::move(InTask));
    FTaskPool::Launch([this, Task, Promise, Id] {
        // A task that throws (memory running out) counts as a failed write:
        // its promise and its place in the queue must still be settled.
        bool bSuccess = false;
        try
        {
            bSuccess = Task->RunTask();
        }
        catch (const std::exception& Exception)
        {
            VLOG(LogMovieRenderPipeline, Error, "An image write failed: {}", Exception.what());
        }
        // The promise is settled before OnTaskDone, so a waiter on a fence never sees the fence
        // complete before the task's own result is set.
        Promise->set_value(bSuccess);
        OnTaskDone(Id);
    });
    if (bInsertFence) CreateFence();
    return Result;
}

std::shared_future<void> IImageWriteQueue::CreateFence()
{
    std::lock_guard Lock(Mutex);
    FFence Fence{NextId++, {}};
    std::shared_future<void> Future = Fence.Promise.get_future().share();
    // The fence's id is the newest one issued, so every pending id is smaller; in practice this
    // completes the fence only when nothing is pending.
    if (Pending.empty() || *std::min_element(Pending.begin(), Pending.end()) > Fence.Id)
    {
        Fence.Promise.set_value();
    }
    else
    {
        Fences.push_back(std::move(Fence));
    }
    return Future;
}

void IImageWriteQueue::OnTaskDone(uint64 Id)
{
    std::lock_guard Lock(Mutex);
    std::erase(Pending, Id);
    // With nothing pending, NextId is larger than every fence id, so all waiting fences complete.
    // Example: tasks 1 and 2 with fence 3; when 2 finishes, the oldest is 1 and the fence waits;
    // when 1 finishes, the fence completes.
    const uint64 Oldest = Pending.empty() ? NextId : *std::min_element(Pending.begin(), Pending.end());
    // Fences are appended in increasing id order under the lock, so completing them from the front
    // stops at the first one still covered by a pending task.
    while (!Fences.empty() && Fences.front().Id < Oldest)
    {
        Fences.front().Promise.set_value();
        Fences.pop_front();
    }
    SpaceAvailable.notify_all();
}

int32 IImageWriteQueue::GetNumPendingTasks() const
{
    std::lock_guard Lock(Mutex);
    return static_cast<int32>(Pending.size());
}
