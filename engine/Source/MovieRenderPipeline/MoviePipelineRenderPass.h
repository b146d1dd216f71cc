#pragma once
// Render passes: settings that the pipeline calls once per render (Setup,
// Teardown), asks which images they will produce (GatherOutputPasses), and
// calls once per sample (RenderSample_GameThread). The image pass base turns
// a sample into a view family for the renderer, reads back what was
// rendered and accumulates the samples of each output frame on the task
// pool; the average of a frame's samples goes to the pipeline, which merges
// every pass's image of the frame for the outputs.
#include "Core/TaskPool.h"
#include "MovieRenderPipeline/MoviePipelineSetting.h"
#include "MovieRenderPipeline/MoviePipelineTypes.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class UMoviePipelineRenderPass : public UMoviePipelineSetting
{
    DECLARE_UCLASS(UMoviePipelineRenderPass, UMoviePipelineSetting)

public:
    void Setup(const FMoviePipelineRenderPassInitSettings& InInitSettings) { SetupImpl(InInitSettings); }
    void Teardown() { TeardownImpl(); }
    // Appends the identifiers of the images one output frame of this pass
    // will hold.
    void GatherOutputPasses(std::vector<FMoviePipelinePassIdentifier>& ExpectedRenderPasses)
    {
        GatherOutputPassesImpl(ExpectedRenderPasses);
    }
    void RenderSample_GameThread(const FMoviePipelineRenderPassMetrics& InSampleState)
    {
        RenderSample_GameThreadImpl(InSampleState);
    }
    // Orders passes in files that hold several (lower first).
    virtual int32 GetOutputFileSortingOrder() const { return -1; }
    // True while work of this pass started on other threads has not ended.
    virtual bool HasOutstandingTasks() const { return false; }
    virtual void WaitUntilTasksComplete() {}

protected:
    virtual void SetupImpl(const FMoviePipelineRenderPassInitSettings& InInitSettings)
    {
        InitSettings = InInitSettings;
    }
    virtual void TeardownImpl() {}
    virtual void GatherOutputPassesImpl(std::vector<FMoviePipelinePassIdentifier>& ExpectedRenderPasses)
    {
        (void)ExpectedRenderPasses;
    }
    virtual void RenderSample_GameThreadImpl(const FMoviePipelineRenderPassMetrics& InSampleState)
    {
        (void)InSampleState;
    }

    FMoviePipelineRenderPassInitSettings InitSettings;
};

// Sum of the samples of one image; the result is their weighted average.
class FMoviePipelineAccumulator
{
public:
    // Sizes the accumulator for Size and clears it.
    void Reset(FIntPoint InSize, bool bInIncludeAlpha);
    // Adds Weight x Pixels (Size pixels, rows from the top).
    void AccumulatePixels(const FLinearColor* Pixels, float Weight);
    // The average so far; alpha is 1 unless alpha is accumulated.
    void FetchFinalPixels(std::vector<FLinearColor>& Out) const;
    // In place, what accumulating Pixels as the only sample of weight 1 and
    // fetching gives, to the bit: a frame of one sample needs neither the
    // sum nor a second frame-sized buffer.
    static void FinalizeSingleSample(std::vector<FLinearColor>& InOutPixels, bool bIncludeAlpha);
    FIntPoint GetSize() const { return Size; }
    int32 GetNumSamples() const { return NumSamples; }

private:
    FIntPoint Size;
    bool bIncludeAlpha = false;
    std::vector<float> Sum;
    double TotalWeight = 0;
    int32 NumSamples = 0;
};

// Accumulators handed out per (output frame, pass) so that samples of
// several frames and passes can be in flight at once. It grows when every
// accumulator is busy rather than stall the game thread.
class FAccumulatorPool
{
public:
    struct FAccumulatorInstance
    {
        std::mutex Mutex;
        FMoviePipelineAccumulator Accumulator;
        int32 ActiveFrameNumber = -1;
        FMoviePipelinePassIdentifier ActivePassIdentifier;
        bool bIsActive = false;
        // Samples taken so far of the active frame (under Mutex).
        int32 SamplesReceived = 0;
    };

    explicit FAccumulatorPool(int32 InNumAccumulators);
    // The accumulator of (FrameNumber, PassIdentifier), made active on first
    // use. Game thread.
    std::shared_ptr<FAccumulatorInstance> BlockAndGetAccumulator_GameThread(
        int32 FrameNumber, const FMoviePipelinePassIdentifier& PassIdentifier);
    void Release(const std::shared_ptr<FAccumulatorInstance>& Instance);
    int32 NumAccumulators() const;

private:
    mutable std::mutex Mutex;
    std::vector<std::shared_ptr<FAccumulatorInstance>> Accumulators;
};

// Bounds the samples read back and waiting to be accumulated: a reader takes
// a surface, the accumulation gives it back.
class FMoviePipelineSurfaceQueue
{
public:
    FMoviePipelineSurfaceQueue(
        FIntPoint InSurfaceSize, EPixelFormat InPixelFormat, uint32 InNumSurfaces, bool bInInvalidateOnUse);
    // Waits until a surface is free (at once after Shutdown).
    void BlockUntilAnyAvailable();
    void AcquireSurface();
    void ReleaseSurface();
    void Shutdown();
    FIntPoint GetSurfaceSize() const { return SurfaceSize; }
    EPixelFormat GetPixelFormat() const { return PixelFormat; }

private:
    FIntPoint SurfaceSize;
    EPixelFormat PixelFormat;
    uint32 NumSurfaces;
    std::mutex Mutex;
    std::condition_variable Available;
    uint32 InUse = 0;
    bool bShutdown = false;
};

// Extra data a pass may hand to its view calculation (a cube face, a tile).
struct IViewCalcPayload
{
    virtual ~IViewCalcPayload() = default;
};

class UTextureRenderTarget2D;

class UMoviePipelineImagePassBase : public UMoviePipelineRenderPass
{
    DECLARE_UCLASS(UMoviePipelineImagePassBase, UMoviePipelineRenderPass)

public:
    UMoviePipelineImagePassBase() : PassIdentifier("ImagePassBase") {}

    bool HasOutstandingTasks() const override;
    void WaitUntilTasksComplete() override;

    FMoviePipelinePassIdentifier PassIdentifier;

protected:
    // Allocates the pass's view state and, when the pass made none, an
    // accumulator pool.
    void SetupImpl(const FMoviePipelineRenderPassInitSettings& InInitSettings) override;
    // Waits for the pass's outstanding tasks, then releases view state,
    // accumulators and surfaces.
    void TeardownImpl() override;
    void GatherOutputPassesImpl(std::vector<FMoviePipelinePassIdentifier>& ExpectedRenderPasses) override;

    // The view family of one sample: the sample's camera and jitter, the
    // picture size with its overlapped pad, the pass's show flags and view
    // mode, its view state and render target.
    virtual std::shared_ptr<FSceneViewFamily> CalculateViewFamily(
        FMoviePipelineRenderPassMetrics& InOutSampleState, IViewCalcPayload* OptPayload = nullptr);
    virtual void GetViewShowFlags(FEngineShowFlags& OutShowFlag, EViewModeIndex& OutViewModeIndex) const;
    virtual void MoviePipelineRenderShowFlagOverride(FEngineShowFlags& OutShowFlag) { (void)OutShowFlag; }
    virtual FSceneViewStateInterface* GetSceneViewStateInterface(IViewCalcPayload* OptPayload = nullptr);
    virtual UTextureRenderTarget2D* GetViewRenderTarget(IViewCalcPayload* OptPayload = nullptr) const;
    virtual bool IsAutoExposureAllowed(const FMoviePipelineRenderPassMetrics& InSampleState) const
    {
        (void)InSampleState;
        return true;
    }
    // Whether the accumulated images keep the rendered alpha (else 1).
    virtual bool AccumulatesAlpha() const { return false; }

    // Renders Family with the renderer in use. A view the renderer refuses
    // (a camera or scene out of its range) fails the render with an error
    // naming the sample's camera; false then.
    bool RenderViewFamily(
        FCanvas& Canvas, FSceneViewFamily& Family, const FMoviePipelineRenderPassMetrics& InSampleState);
    // Reads back what the canvas's target holds for this sample and
    // accumulates it under InPassIdentifier.
    void PostRendererSubmission(const FMoviePipelineRenderPassMetrics& InSampleState,
        const FMoviePipelinePassIdentifier InPassIdentifier, int32 InSortingOrder, FCanvas& InCanvas);
    // An endpoint for images the renderer pushes (buffer visualisations):
    // each is accumulated under InPassIdentifier like a rendered image.
    FImagePixelPipe::FEndpoint MakeForwardingEndpoint(
        const FMoviePipelinePassIdentifier InPassIdentifier, const FMoviePipelineRenderPassMetrics& InSampleState);
    // Accumulates Pixels (Size, rows from the top) on the task pool.
    void AccumulateSample(std::vector<FLinearColor>&& Pixels, FIntPoint Size,
        const FMoviePipelineRenderPassMetrics& InSampleState, const FMoviePipelinePassIdentifier& InPassIdentifier,
        int32 InSortingOrder, EImagePixelType OutputType);

    FSceneViewStateReference ViewState;
    std::shared_ptr<FAccumulatorPool> AccumulatorPool;
    std::shared_ptr<FMoviePipelineSurfaceQueue> SurfaceQueue;
    std::vector<FTaskEvent> OutstandingTasks;
};
