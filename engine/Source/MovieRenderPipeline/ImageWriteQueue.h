#pragma once
// Writes images to disk on the task pool's workers. One queue serves the
// process; a task is owned by the queue once enqueued. A fence completes when
// every task enqueued before it has run. Enqueue blocks while too many tasks
// wait, so a render that outpaces the disk holds bounded memory.
#include "Renderer/ImagePixelData.h"

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum class EImageFormat : int8
{
    Invalid = -1,
    PNG = 0,
    JPEG = 1,
    GrayscaleJPEG = 2,
    BMP = 3,
    ICO = 4,
    EXR = 5,
    ICNS = 6,
};

const char* GetImageFormatExtension(EImageFormat Format);

enum class EImageCompressionQuality : int32
{
    Default = 0,
    Uncompressed = 1,
};

class IImageWriteTaskBase
{
public:
    virtual ~IImageWriteTaskBase() = default;
    // Writes; true on success. Runs on a worker thread.
    virtual bool RunTask() = 0;
    // Called instead of RunTask when the task will never run.
    virtual void OnAbandoned() = 0;
};

// One image to one file. PNG gets 8-bit sRGB (float images are encoded);
// EXR gets 16-bit or 32-bit float channels as the image has them (8-bit
// images are decoded from sRGB into half floats), ZIP-compressed unless
// CompressionQuality is Uncompressed. The file is encoded in memory and
// saved in one write, so a failed write leaves no partial file.
class FImageWriteTask : public IImageWriteTaskBase
{
public:
    std::string Filename;
    EImageFormat Format = EImageFormat::PNG;
    int32 CompressionQuality = static_cast<int32>(EImageCompressionQuality::Default);
    bool bOverwriteFile = true;
    std::unique_ptr<FImagePixelData> PixelData;
    // Run on the pixels, in order, before encoding.
    std::vector<std::function<void(FImagePixelData*)>> PixelPreProcessors;
    // Called on the game thread with the result when bound.
    std::function<void(bool)> OnCompleted;

    bool RunTask() override;
    void OnAbandoned() override;
};

class IImageWriteQueue
{
public:
    static IImageWriteQueue& Get();

    // The future holds the task's result. With bInsertFence a fence is
    // created right after the task.
    std::shared_future<bool> Enqueue(std::unique_ptr<IImageWriteTaskBase>&& InTask, bool bInsertFence = false);
    std::shared_future<void> CreateFence();
    int32 GetNumPendingTasks() const;
    static constexpr int32 MaxPendingTasks = 32;

private:
    IImageWriteQueue() = default;
    void OnTaskDone(uint64 Id);

    struct FFence
    {
        uint64 Id;
        std::promise<void> Promise;
    };

    mutable std::mutex Mutex;
    std::condition_variable SpaceAvailable;
    uint64 NextId = 1;
    std::vector<uint64> Pending;
    std::deque<FFence> Fences;
};

namespace ImageWriters {
// Encodes Image as a file of Format into OutBytes; false with OutError when
// it cannot.
bool Encode(const FImagePixelData& Image, EImageFormat Format, int32 CompressionQuality, std::vector<uint8>& OutBytes,
    std::string& OutError);
// Writes Bytes to Path through a fresh temporary file of its own in the same
// folder (created exclusively, never through a link), synced, then renamed
// into place; logs when it replaced an existing file unless told not to (a
// file rewritten as a job goes on).
bool SaveBytes(
    const std::string& Path, const std::vector<uint8>& Bytes, std::string& OutError, bool bLogReplacement = true);
}
