#pragma once
// Outputs receive every merged frame of a render on the game thread. After
// the last frame the pipeline calls BeginFinalize and waits, tick by tick,
// until HasFinishedProcessing; then Finalize. An output that could not write
// reports it through HasFailed, and the render ends with failure.
#include "MovieRenderPipeline/ImageWriteQueue.h"
#include "MovieRenderPipeline/MoviePipelineSetting.h"
#include "MovieRenderPipeline/MoviePipelineTypes.h"

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

class UMoviePipelineOutputBase : public UMoviePipelineSetting
{
    DECLARE_UCLASS(UMoviePipelineOutputBase, UMoviePipelineSetting)

public:
    void OnReceiveImageData(FMoviePipelineMergerOutputFrame* InMergedOutputFrame)
    {
        OnReceiveImageDataImpl(InMergedOutputFrame);
    }
    void BeginFinalize() { BeginFinalizeImpl(); }
    bool HasFinishedProcessing() { return HasFinishedProcessingImpl(); }
    void Finalize() { FinalizeImpl(); }
    virtual bool HasFailed() const { return false; }

    bool IsValidOnShots() const override { return false; }
    bool IsValidOnMaster() const override { return true; }

protected:
    virtual void OnReceiveImageDataImpl(FMoviePipelineMergerOutputFrame* InMergedOutputFrame)
    {
        (void)InMergedOutputFrame;
    }
    virtual void BeginFinalizeImpl() {}
    virtual bool HasFinishedProcessingImpl() { return true; }
    virtual void FinalizeImpl() {}
};

// One file per render pass and frame, named by the output setting's
// directory and file-name format ("{render_pass}" is added when a frame has
// several passes, "{frame_number}" when the format has none), written by the
// image write queue. A directory or file that cannot be written is an Error
// naming the path, and the render fails.
class UMoviePipelineImageSequenceOutputBase : public UMoviePipelineOutputBase
{
    DECLARE_UCLASS(UMoviePipelineImageSequenceOutputBase, UMoviePipelineOutputBase)

public:
    bool HasFailed() const override { return FailedWrites && FailedWrites->load() > 0; }

    EImageFormat OutputFormat = EImageFormat::PNG;

protected:
    void SetupForPipelineImpl(UMoviePipeline* InPipeline) override;
    void OnReceiveImageDataImpl(FMoviePipelineMergerOutputFrame* InMergedOutputFrame) override;
    void BeginFinalizeImpl() override;
    bool HasFinishedProcessingImpl() override;

    // Queues a write of Image to Path, counting a failure into FailedWrites.
    void EnqueueWrite(std::unique_ptr<FImagePixelData> Image, const std::string& Path, EImageFormat Format,
        int32 CompressionQuality, bool bOverwrite);

    virtual int32 GetCompressionQuality() const { return static_cast<int32>(EImageCompressionQuality::Default); }

    IImageWriteQueue* ImageWriteQueue = nullptr;
    std::shared_future<void> FinalizeFence;
    std::shared_ptr<std::atomic<int32>> FailedWrites = std::make_shared<std::atomic<int32>>(0);
};

class UMoviePipelineImageSequenceOutput_EXR : public UMoviePipelineImageSequenceOutputBase
{
    DECLARE_UCLASS(UMoviePipelineImageSequenceOutput_EXR, UMoviePipelineImageSequenceOutputBase)

public:
    UMoviePipelineImageSequenceOutput_EXR() { OutputFormat = EImageFormat::EXR; }
    std::string GetDisplayText() const override { return ".exr Sequence [16bit]"; }
    bool bCompress = true;

protected:
    int32 GetCompressionQuality() const override
    {
        return static_cast<int32>(
            bCompress ? EImageCompressionQuality::Default : EImageCompressionQuality::Uncompressed);
    }
};

class UMoviePipelineImageSequenceOutput_PNG : public UMoviePipelineImageSequenceOutputBase
{
    DECLARE_UCLASS(UMoviePipelineImageSequenceOutput_PNG, UMoviePipelineImageSequenceOutputBase)

public:
    UMoviePipelineImageSequenceOutput_PNG() { OutputFormat = EImageFormat::PNG; }
    std::string GetDisplayText() const override { return ".png Sequence [8bit]"; }
};
