/*
 * Implements the image pass base: one view family per sample, submission to the renderer,
 * read-back, and averaging of the samples of each (output frame, pass) on the task pool.
 * CalculateViewFamily builds the view, RenderViewFamily submits it, and PostRendererSubmission or
 * a forwarding endpoint passes the pixels to AccumulateSample. AccumulateSample borrows an
 * accumulator from FAccumulatorPool and a surface from FMoviePipelineSurfaceQueue, then launches a
 * task. That task adds the sample and, at the last expected sample, averages it, optionally
 * quantizes it, releases the accumulator and hands the image to the pipeline. OutstandingTasks
 * keeps the task events; TeardownImpl waits on them before it drops the pool and the queue.
 */
#include "MovieRenderPipeline/MoviePipelineRenderPass.h"

#include "Engine/World.h"
#include "MovieRenderPipeline/MoviePipeline.h"
#include "MovieRenderPipeline/MoviePipelineConfig.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "MovieRenderPipeline/MoviePipelineFilenames.h"

#include <algorithm>
#include <exception>

IMPLEMENT_ABSTRACT_UCLASS(
    UMoviePipelineRenderPass, "MoviePipelineRenderPass", "/Script/MovieRenderPipelineCore", NoClassSetup)
IMPLEMENT_ABSTRACT_UCLASS(
    UMoviePipelineImagePassBase, "MoviePipelineImagePassBase", "/Script/MovieRenderPipelineCore", NoClassSetup)

void FMoviePipelineAccumulator::Reset(FIntPoint InSize, bool bInIncludeAlpha)
{
    Size = InSize;
    bIncludeAlpha = bInIncludeAlpha;
    // Four floats per pixel; negative sizes clamp to 0. For example, 1920x1080 gives 8,294,400
    // floats, and {-1, 10} gives an empty sum.
    Sum.assign(static_cast<size_t>(std::max(0, Size.X)) * static_cast<size_t>(std::max(0, Size.Y)) * 4, 0.f);
    TotalWeight = 0;
    NumSamples = 0;
}

void FMoviePipelineAccumulator::AccumulatePixels(const FLinearColor* Pixels, float Weight)
{
    // FLinearColor is four packed floats: one flat loop the compiler vectorises.
    static_assert(sizeof(FLinearColor) == 4 * sizeof(float));
    // Reads Sum.size() floats, so Pixels must hold at least Size.X*Size.Y colors in the size last
    // given to Reset.
    const float* Source = reinterpret_cast<const float*>(Pixels);
    float* Target = Sum.data();
    const size_t Count = Sum.size();
    for (size_t I = 0; I < Count; ++I) Target[I] += Source[I] * Weight;
    // Kept as a double so that many small weights add up without float rounding.
    TotalWeight += Weight;
    ++NumSamples;
}

void FMoviePipelineAccumulator::FetchFinalPixels(std::vector<FLinearColor>& Out) const
{
    const size_t Count = Sum.size() / 4;
    Out.resize(Count);
    // With no weight the scale is 0 and the colors come out black. Example: two samples of weight
    // 1 with R values 0.4 and 0.6 sum to 1.0, scale by 0.5 and give 0.5.
    const float Scale = TotalWeight > 0 ? static_cast<float>(1.0 / TotalWeight) : 0.f;
    for (size_t I = 0; I < Count; ++I)
    {
        Out[I] = {Sum[I * 4] * Scale, Sum[I * 4 + 1] * Scale, Sum[I * 4 + 2] * Scale,
            bIncludeAlpha ? Sum[I * 4 + 3] * Scale : 1.f};
    }
}

void FMoviePipelineAccumulator::FinalizeSingleSample(std::vector<FLinearColor>& InOutPixels, bool bIncludeAlpha)
{
    // The sum starts at +0, so a sample's -0 comes out as +0; the scale of
    // one sample's weight is exactly 1.
    for (FLinearColor& C : InOutPixels)
    {
        // Alpha becomes 1 when it is not accumulated, as FetchFinalPixels does.
        C = {0.f + C.R, 0.f + C.G, 0.f + C.B, bIncludeAlpha ? 0.f + C.A : 1.f};
    }
}

FAccumulatorPool::FAccumulatorPool(int32 InNumAccumulators)
{
    // At least one accumulator is made, even for a count of 0 or less.
    for (int32 I = 0; I < std::max(1, InNumAccumulators); ++I)
        Accumulators.push_back(std::make_shared<FAccumulatorInstance>());
}

std::shared_ptr<FAccumulatorPool::FAccumulatorInstance> FAccumulatorPool::BlockAndGetAccumulator_GameThread(
    int32 FrameNumber, const FMoviePipelinePassIdentifier& PassIdentifier)
{
    // The pool lock is taken before the instance lock, in the same order as Release, so neither
    // call waits on the other in reverse order.
    std::lock_guard Lock(Mutex);
    std::shared_ptr<FAccumulatorInstance> Free;
    for (const auto& Instance : Accumulators)
    {
        std::lock_guard InstanceLock(Instance->Mutex);
        // A later sample of the same frame and pass gets the instance already active for them.
        if (Instance->bIsActive && Instance->ActiveFrameNumber == FrameNumber &&
            Instance->ActivePassIdentifier == PassIdentifier)
        {
            return Instance;
        }
        // Only the first free instance is remembered, and the loop goes on because a matching
        // active instance further on takes precedence.
        if (!Instance->bIsActive && !Free) Free = Instance;
    }
    if (!Free)
    {
        // The pool only grows; instances are never removed, only marked inactive.
        Free = std::make_shared<FAccumulatorInstance>();
        Accumulators.push_back(Free);
    }
    std::lock_guard InstanceLock(Free->Mutex);
    Free->bIsActive = true;
    Free->ActiveFrameNumber = FrameNumber;
    Free->ActivePassIdentifier = PassIdentifier;
    Free->SamplesReceived = 0;
    // Left at 0x0: the task that adds the first sample sizes the sum to that sample.
    Free->Accumulator.Reset({0, 0}, false);
    return Free;
}

void FAccumulatorPool::Release(const std::shared_ptr<FAccumulatorInstance>& Instance)
{
    std::lock_guard Lock(Mutex);
    std::lock_guard InstanceLock(Instance->Mutex);
    Instance->bIsActive = false;
    // -1 keeps a released instance from matching a frame number that is 0 or more.
    Instance->ActiveFrameNumber = -1;
}

int32 FAccumulatorPool::NumAccumulators() const
{
    std::lock_guard Lock(Mutex);
    return static_cast<int32>(Accumulators.size());
}

// A count of 0 becomes 1, so one sample can still be in flight.
FMoviePipelineSurfaceQueue::FMoviePipelineSurfaceQueue(
    FIntPoint InSurfaceSize, EPixelFormat InPixelFormat, uint32 InNumSurfaces, bool)
    : SurfaceSize(InSurfaceSize), PixelFormat(InPixelFormat), NumSurfaces(std::max(1u, InNumSurfaces))
{}

void FMoviePipelineSurfaceQueue::BlockUntilAnyAvailable()
{
    std::unique_lock Lock(Mutex);
    // Only waits; unlike AcquireSurface it does not take a surface.
    Available.wait(Lock, [this] { return bShutdown || InUse < NumSurfaces; });
}

void FMoviePipelineSurfaceQueue::AcquireSurface()
{
    std::unique_lock Lock(Mutex);
    Available.wait(Lock, [this] { return bShutdown || InUse < NumSurfaces; });
    // After Shutdown the wait returns at once, so InUse can go above NumSurfaces.
    ++InUse;
}

void FMoviePipelineSurfaceQueue::ReleaseSurface()
{
    {
        std::lock_guard Lock(Mutex);
        // The counter is unsigned; a release without a matching acquire leaves it at 0 instead of
        // wrapping.
        if (InUse > 0) --InUse;
    }
    // Notifies after the lock is released, so a woken waiter can take the mutex at once.
    Available.notify_all();
}

void FMoviePipelineSurfaceQueue::Shutdown()
{
    {
        std::lock_guard Lock(Mutex);
        bShutdown = true;
    }
    // Wakes every waiter; from now on their wait condition is always true.
    Available.notify_all();
}

void UMoviePipelineImagePassBase::SetupImpl(const FMoviePipelineRenderPassInitSettings& InInitSettings)
{
    UMoviePipelineRenderPass::SetupImpl(InInitSettings);
    ViewState.Allocate();
    // A pool of 3 unless a derived pass made one earlier; AccumulateSample also makes one lazily.
    if (!AccumulatorPool) AccumulatorPool = std::make_shared<FAccumulatorPool>(3);
}

void UMoviePipelineImagePassBase::TeardownImpl()
{
    // The tasks are waited on first because they use the accumulators, the surfaces and the
    // pipeline.
    WaitUntilTasksComplete();
    ViewState.Destroy();
    AccumulatorPool.reset();
    // Wakes any thread blocked in AcquireSurface before the queue is dropped.
    if (SurfaceQueue) SurfaceQueue->Shutdown();
    SurfaceQueue.reset();
}

void UMoviePipelineImagePassBase::GatherOutputPassesImpl(
    std::vector<FMoviePipelinePassIdentifier>& ExpectedRenderPasses)
{
    ExpectedRenderPasses.push_back(PassIdentifier);
}

bool UMoviePipelineImagePassBase::HasOutstandingTasks() const
{
    // Complete events can remain here until the next AccumulateSample prunes them, so each event
    // is checked.
    return std::any_of(
        OutstandingTasks.begin(), OutstandingTasks.end(), [](const FTaskEvent& Event) { return !Event.IsComplete(); });
}

bool UMoviePipelineImagePassBase::RenderViewFamily(
    FCanvas& Canvas, FSceneViewFamily& Family, const FMoviePipelineRenderPassMetrics& InSampleState)
{
    GetRendererModule().BeginRenderingViewFamily(&Canvas, &Family);
    // An empty reason means the renderer took the family.
    if (Family.NotRenderedReason.empty()) return true;
    // One answer per render: the first refused view reports, the rest of
    // the sample only logs.
    UMoviePipeline* Pipeline = GetPipeline();
    if (Pipeline && !Pipeline->IsShutdownRequested())
    {
        const FMoviePipelineFrameOutputState& State = InSampleState.OutputState;
        // Without a camera name the message reads "The camera of the level sequence ...".
        const std::string Camera = State.CameraName.empty() ? std::string("of the level sequence") : State.CameraName;
        Pipeline->ReportError(fmt::format("The camera {} at frame {} cannot be rendered: {}.", Camera,
            State.SourceFrameNumber, Family.NotRenderedReason));
    }
    return false;
}

void UMoviePipelineImagePassBase::WaitUntilTasksComplete()
{
    // Every task has ended before the first failure is passed on, so that
    // none still runs while the caller tears the pass down.
    std::exception_ptr Failure;
    for (const FTaskEvent& Event : OutstandingTasks)
    {
        try
        {
            Event.Wait();
        }
        catch (...)
        {
            // Only the first failure is kept; the others are dropped, but their tasks have still
            // ended.
            if (!Failure) Failure = std::current_exception();
        }
    }
    // Cleared before the rethrow, so a second call does not wait on or rethrow the same events.
    OutstandingTasks.clear();
    if (Failure) std::rethrow_exception(Failure);
}

void UMoviePipelineImagePassBase::GetViewShowFlags(
    FEngineShowFlags& OutShowFlag, EViewModeIndex& OutViewModeIndex) const
{
    OutShowFlag = FEngineShowFlags(ESFIM_Game);
    OutViewModeIndex = VMI_Lit;
}

FSceneViewStateInterface* UMoviePipelineImagePassBase::GetSceneViewStateInterface(IViewCalcPayload*)
{
    return ViewState.GetReference();
}

UTextureRenderTarget2D* UMoviePipelineImagePassBase::GetViewRenderTarget(IViewCalcPayload*) const
{
    // Null here leaves the family's render target null.
    return nullptr;
}

std::shared_ptr<FSceneViewFamily> UMoviePipelineImagePassBase::CalculateViewFamily(
    FMoviePipelineRenderPassMetrics& InOutSampleState, IViewCalcPayload* OptPayload)
{
    FEngineShowFlags ShowFlags(ESFIM_Game);
    EViewModeIndex ViewMode = VMI_Lit;
    // Game show flags and lit mode are the defaults; a derived pass replaces them, and the
    // override hook then adjusts the flags.
    GetViewShowFlags(ShowFlags, ViewMode);
    MoviePipelineRenderShowFlagOverride(ShowFlags);

    UTextureRenderTarget2D* Target = GetViewRenderTarget(OptPayload);
    UMoviePipeline* Pipeline = GetPipeline();
    auto Family = std::make_shared<FSceneViewFamily>(
        FSceneViewFamily::ConstructionValues(Target ? Target->GameThread_GetRenderTargetResource() : nullptr,
            Pipeline ? Pipeline->GetWorld() : nullptr, ShowFlags)
            .SetTime(static_cast<float>(InOutSampleState.WorldSeconds),
                static_cast<float>(InOutSampleState.FrameDeltaTime), static_cast<float>(InOutSampleState.WorldSeconds))
            .SetRealtimeUpdate(true));
    Family->ViewMode = ViewMode;
    // The output frame number, not the source frame, is what the renderer sees.
    Family->FrameNumber = static_cast<uint32>(InOutSampleState.OutputState.OutputFrameNumber);
    if (Pipeline) Family->CancelFlag = Pipeline->GetCancelFlag();

    auto View = std::make_unique<FSceneView>();
    const FMoviePipelineFrameInfo& Camera = InOutSampleState.FrameInfo;
    View->ViewLocation = Camera.CurrViewLocation;
    View->ViewRotation = Camera.CurrViewRotation;
    View->PrevViewLocation = Camera.PrevViewLocation;
    View->PrevViewRotation = Camera.PrevViewRotation;
    View->FOV = Camera.CurrFieldOfView;
    View->ProjectionMode = Camera.ProjectionMode;
    View->OrthoWidth = Camera.OrthoWidth;
    View->UnpaddedSize = InOutSampleState.BackbufferSize;
    View->OverscanPad = InOutSampleState.OverlappedPad;
    // The pad is added on both sides. For example, 1920x1080 with a pad of {32, 32} gives a
    // 1984x1144 view.
    View->ViewRect = {{0, 0}, InOutSampleState.BackbufferSize + InOutSampleState.OverlappedPad * 2};
    View->TemporalJitterPixels = {InOutSampleState.SpatialShiftX, InOutSampleState.SpatialShiftY};
    View->bCameraCut = InOutSampleState.bCameraCut;
    View->AntiAliasingMethod = InOutSampleState.AntiAliasingMethod;
    View->State = GetSceneViewStateInterface(OptPayload);
    if (!IsAutoExposureAllowed(InOutSampleState))
    {
        // When the pass forbids auto exposure, the view switches to manual exposure.
        View->FinalPostProcessSettings.bOverride_AutoExposureMethod = true;
        View->FinalPostProcessSettings.AutoExposureMethod = AEM_Manual;
    }
    Family->AddView(std::move(View));
    return Family;
}

void UMoviePipelineImagePassBase::PostRendererSubmission(const FMoviePipelineRenderPassMetrics& InSampleState,
    const FMoviePipelinePassIdentifier InPassIdentifier, int32 InSortingOrder, FCanvas& InCanvas)
{
    // Samples flagged for discard are neither read back nor counted toward the frame.
    if (InSampleState.bDiscardResult) return;
    const FRenderTarget* Target = InCanvas.GetRenderTarget();
    if (!Target) return;
    // The padded size, matching the view rect built in CalculateViewFamily.
    const FIntPoint Size = InSampleState.BackbufferSize + InSampleState.OverlappedPad * 2;
    std::vector<FLinearColor> Pixels;
    Target->ReadLinearColorPixels(Pixels, {{0, 0}, Size});
    // A read-back that returns fewer pixels than the padded size drops the sample, so the frame's
    // sample count is not reached by this sample.
    if (Pixels.size() != static_cast<size_t>(Size.X) * static_cast<size_t>(Size.Y))
    {
        VLOG(LogMovieRenderPipeline, Error,
            "{}: the render target ({}x{}) is smaller than the sample ({}x{}); the sample is dropped",
            InPassIdentifier.Name, Target->GetSizeXY().X, Target->GetSizeXY().Y, Size.X, Size.Y);
        return;
    }
    // A 32-bit float target stays Float32 and an 8-bit BGRA target becomes Color (8 bit); every
    // other format is quantized to 16 bits.
    EImagePixelType Type = EImagePixelType::Float16;
    if (Target->GetFormat() == PF_A32B32G32R32F)
        Type = EImagePixelType::Float32;
    else if (Target->GetFormat() == PF_B8G8R8A8)
        Type = EImagePixelType::Color;
    AccumulateSample(std::move(Pixels), Size, InSampleState, InPassIdentifier, InSortingOrder, Type);
}

FImagePixelPipe::FEndpoint UMoviePipelineImagePassBase::MakeForwardingEndpoint(
    const FMoviePipelinePassIdentifier InPassIdentifier, const FMoviePipelineRenderPassMetrics& InSampleState)
{
    // The renderer calls this on the game thread, during the render.
    return [this, InPassIdentifier, InSampleState](std::unique_ptr<FImagePixelData>&& Data) {
        // The endpoint holds a copy of the sample state, so it sees the discard flag as it was
        // when the endpoint was made.
        if (!Data || InSampleState.bDiscardResult) return;
        const FIntPoint Size = Data->GetSize();
        // Float pixels are taken as they are rather than copied.
        auto* Linear = dynamic_cast<TImagePixelData<FLinearColor>*>(Data.get());
        std::vector<FLinearColor> Pixels = Linear && Linear->IsDataWellFormed()
                                               ? std::move(Linear->Pixels)
                                               : UE::MoviePipeline::GetLinearPixels(*Data);
        // An empty conversion is dropped rather than accumulated.
        if (Pixels.empty()) return;
        AccumulateSample(std::move(Pixels), Size, InSampleState, InPassIdentifier, GetOutputFileSortingOrder(),
            EImagePixelType::Float32);
    };
}

void UMoviePipelineImagePassBase::AccumulateSample(std::vector<FLinearColor>&& Pixels, FIntPoint Size,
    const FMoviePipelineRenderPassMetrics& InSampleState, const FMoviePipelinePassIdentifier& InPassIdentifier,
    int32 InSortingOrder, EImagePixelType OutputType)
{
    // Made here when SetupImpl has not run or teardown has dropped the pool.
    if (!AccumulatorPool) AccumulatorPool = std::make_shared<FAccumulatorPool>(3);
    auto Accumulator = AccumulatorPool->BlockAndGetAccumulator_GameThread(
        InSampleState.OutputState.OutputFrameNumber, InPassIdentifier);
    // Blocks the game thread while every surface is in use, until a task gives one back.
    if (SurfaceQueue) SurfaceQueue->AcquireSurface();

    auto Payload = std::make_shared<FImagePixelDataPayload>();
    Payload->SampleState = InSampleState;
    Payload->PassIdentifier = InPassIdentifier;
    Payload->SortingOrder = InSortingOrder;
    Payload->bRequireTransparentOutput = AccumulatesAlpha();
    // For example, 4 temporal and 2 spatial samples give 8; counts of 0 or less count as 1.
    const int32 ExpectedSamples =
        std::max(1, InSampleState.TemporalSampleCount) * std::max(1, InSampleState.SpatialSampleCount);
    const bool bIncludeAlpha = AccumulatesAlpha();
    UMoviePipeline* Pipeline = GetPipeline();
    // Weak references, so a task does not keep the pool or the queue alive past teardown.
    std::weak_ptr<FAccumulatorPool> Pool = AccumulatorPool;
    std::weak_ptr<FMoviePipelineSurfaceQueue> Surfaces = SurfaceQueue;

    OutstandingTasks.push_back(
        FTaskPool::Launch([Accumulator, Pixels = std::move(Pixels), Size, Payload, ExpectedSamples, bIncludeAlpha,
                              Pipeline, Pool, Surfaces, OutputType]() mutable {
            // The surface goes back even when the accumulation throws (memory
            // running out): the game thread waits for a free one.
            struct FSurfaceRelease
            {
                std::weak_ptr<FMoviePipelineSurfaceQueue>& Queue;
                ~FSurfaceRelease()
                {
                    // Skipped when the queue has already been dropped.
                    if (auto SurfacePtr = Queue.lock()) SurfacePtr->ReleaseSurface();
                }
            } Release{Surfaces};
            std::unique_ptr<FImagePixelData> Finished;
            {
                std::lock_guard Lock(Accumulator->Mutex);
                // A frame of one sample skips the sum and averages in place.
                const bool bOnlySample = ExpectedSamples == 1 && Accumulator->SamplesReceived == 0;
                if (!bOnlySample)
                {
                    // The first sample sizes the sum, since the pool hands out accumulators at
                    // 0x0.
                    if (Accumulator->SamplesReceived == 0 || Accumulator->Accumulator.GetSize() != Size)
                    {
                        Accumulator->Accumulator.Reset(Size, bIncludeAlpha);
                    }
                    Accumulator->Accumulator.AccumulatePixels(Pixels.data(), 1.f);
                }
                ++Accumulator->SamplesReceived;
                // The sample that reaches the expected count (the 8th of 8 in the example above)
                // finishes the frame.
                if (Accumulator->SamplesReceived >= ExpectedSamples)
                {
                    std::vector<FLinearColor> Final;
                    if (bOnlySample)
                    {
                        FMoviePipelineAccumulator::FinalizeSingleSample(Pixels, bIncludeAlpha);
                        Final = std::move(Pixels);
                    }
                    else
                    {
                        Accumulator->Accumulator.FetchFinalPixels(Final);
                    }
                    auto Linear = std::make_unique<TImagePixelData<FLinearColor>>(Size, std::move(Final), Payload);
                    // Float16 quantizes to 16 bits and Color to 8 bits; Float32 keeps the linear
                    // floats.
                    Finished = OutputType == EImagePixelType::Float32
                                   ? std::move(Linear)
                                   : UE::MoviePipeline::QuantizeImagePixelDataToBitDepth(
                                         Linear.get(), OutputType == EImagePixelType::Float16 ? 16 : 8, Payload);
                }
            }
            // Done after the instance lock is released, because Release locks the instance's mutex
            // again, and a std::mutex cannot be locked twice by the thread that holds it.
            if (Finished)
            {
                // Once the pool is gone after teardown, there is nothing to return the accumulator
                // to.
                if (auto PoolPtr = Pool.lock()) PoolPtr->Release(Accumulator);
                if (Pipeline) Pipeline->OnCompleteRenderPassDataAvailable_AnyThread(std::move(Finished));
            }
        }));
    // Completed events need not be kept: drop them so long renders hold
    // flat memory. A failed one stays for WaitUntilTasksComplete to rethrow.
    std::erase_if(OutstandingTasks, [](const FTaskEvent& Event) { return Event.IsComplete() && !Event.HasFailed(); });
}
