/*
 * Renders one job's level sequence into image frames, driven by FTicker on each engine frame.
 * Initialize validates the job (ValidateJob) and builds the passes, outputs and sequence player
 * (SetupPipeline). Tick then moves the state from ProducingFrames through Finalize and Export to
 * Finished, rendering one spatial sample per tick. Passes return finished images from any thread
 * through OnCompleteRenderPassDataAvailable_AnyThread into PendingFrames, guarded by MergeMutex.
 * DeliverReadyFrames hands frames to the outputs in order once all their samples were submitted.
 * FinishRender, reached on success, error, cancel or destruction, waits for passes and outputs,
 * tears down, releases the frame request and broadcasts the result once.
 */
#include "MovieRenderPipeline/MoviePipeline.h"

#include "Content/LevelSequence.h"
#include "Core/Paths.h"
#include "Engine/Engine.h"
#include "Engine/GameViewport.h"
#include "Engine/LevelSequencePlayer.h"
#include "Engine/World.h"
#include "MovieRenderPipeline/ImageWriteQueue.h"
#include "MovieRenderPipeline/MoviePipelineConfig.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "MovieRenderPipeline/MoviePipelineFilenames.h"
#include "MovieRenderPipeline/MoviePipelineOutput.h"
#include "MovieRenderPipeline/MoviePipelineQueue.h"
#include "MovieRenderPipeline/MoviePipelineRenderPass.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <new>

IMPLEMENT_UCLASS(UMoviePipeline, "MoviePipeline", "/Script/MovieRenderPipelineCore", NoClassSetup)

const char* LexToString(EMovieRenderPipelineState State)
{
    // A value outside the enum yields "Unknown".
    switch (State)
    {
    case EMovieRenderPipelineState::Uninitialized: return "Uninitialized";
    case EMovieRenderPipelineState::ProducingFrames: return "ProducingFrames";
    case EMovieRenderPipelineState::Finalize: return "Finalize";
    case EMovieRenderPipelineState::Export: return "Export";
    case EMovieRenderPipelineState::Finished: return "Finished";
    }
    return "Unknown";
}

namespace {

// Gives the viewport the last delivered image as a PNG on demand. The shared pointer keeps the
// pixels alive after the pipeline is torn down.
class FPipelineViewportImage final : public IViewportImage
{
public:
    FPipelineViewportImage(std::shared_ptr<const FImagePixelData> InImage, int32 InFrameNumber)
        : Image(std::move(InImage)), FrameNumber(InFrameNumber)
    {}
    int32 GetWidth() const override { return Image->GetSize().X; }
    int32 GetHeight() const override { return Image->GetSize().Y; }
    int32 GetFrameNumber() const override { return FrameNumber; }
    bool EncodePng(std::vector<uint8>& OutBytes, std::string& OutError) const override
    {
        // The PNG encoder takes no quality setting, so the 100 passed here has no effect on the
        // bytes.
        return ImageWriters::Encode(*Image, EImageFormat::PNG, 100, OutBytes, OutError);
    }

private:
    const std::shared_ptr<const FImagePixelData> Image;
    const int32 FrameNumber;
};

// Low-discrepancy sub-pixel offsets in [-0.5, 0.5).
float Halton(int32 Index, int32 Base)
{
    // This is the radical inverse: the digits of Index in Base are mirrored after the point.
    // Halton(3, 2): 3 is 11 in binary, giving 0.11, which is 0.75. The result lies in [0, 1), and
    // the caller subtracts 0.5.
    float Result = 0.f;
    float Fraction = 1.f / static_cast<float>(Base);
    while (Index > 0)
    {
        Result += Fraction * static_cast<float>(Index % Base);
        Index /= Base;
        Fraction /= static_cast<float>(Base);
    }
    return Result;
}

std::string FormatRate(FFrameRate Rate)
{
    // Six significant digits with trailing zeros dropped: 24 gives "24" and 30000/1001 gives
    // "29.97".
    return fmt::format("{:.6g}", Rate.AsDecimal());
}
}

// The engine's delta is ignored; the pipeline advances its world by its own sample intervals.
void UMoviePipeline::FTicker::Tick(float)
{
    // The render boundary: memory running out anywhere in a render (on this
    // thread or in a parallel loop's body) ends that render, not the server.
    try
    {
        Owner.Tick();
    }
    catch (const std::bad_alloc&)
    {
        Owner.FailOutOfMemory();
    }
}

void UMoviePipeline::FailOutOfMemory()
{
    // TargetSequence is null when validation failed before loading it; the job label is used
    // instead.
    ReportError("The render of " + (TargetSequence ? TargetSequence->GetName() : JobLabel()) +
                " ran out of memory (an allocation failed) and was stopped. Lower the output size, the overscan or the "
                "passes.");
    // Tearing down frees what the render holds; a task that failed the same
    // way is rethrown by the wait in it, once per pass at most.
    for (size_t Attempt = 0; Attempt <= RenderPasses.size() + 1; ++Attempt)
    {
        try
        {
            FinishRender(false);
            return;
        }
        catch (const std::bad_alloc&)
        {}
    }
}

UMoviePipeline::UMoviePipeline() = default;

UMoviePipeline::~UMoviePipeline() = default;

void UMoviePipeline::BeginDestroy()
{
    // Destroyed while rendering (its world went away): end it properly first.
    if (PipelineState != EMovieRenderPipelineState::Finished &&
        PipelineState != EMovieRenderPipelineState::Uninitialized)
    {
        // Shutdown(true) ends the render as a failure; FinishRender also releases the frame
        // request, so the check below only matters when it was not reached.
        Shutdown(true);
    }
    if (bHoldsFrameRequest)
    {
        FGameThread::Get().RemoveFrameRequest();
        bHoldsFrameRequest = false;
    }
    // With the ticker gone, no later engine frame calls Tick on an object being destroyed.
    Ticker.reset();
}

std::string UMoviePipeline::JobLabel() const
{
    if (!CurrentJob) return "(no job)";
    return CurrentJob->JobName.empty() ? CurrentJob->GetName() : CurrentJob->JobName;
}

UWorld* UMoviePipeline::GetWorld() const
{
    for (UObject* Outer = GetOuter(); Outer; Outer = Outer->GetOuter())
    {
        if (auto* World = Cast<UWorld>(Outer)) return World;
    }
    return nullptr;
}

UMoviePipelineMasterConfig* UMoviePipeline::GetPipelineMasterConfig() const
{
    return CurrentJob ? CurrentJob->GetConfiguration() : nullptr;
}

void UMoviePipeline::Initialize(UMoviePipelineExecutorJob* InJob)
{
    // A second call is ignored once a ticker exists, even if the first job failed validation.
    if (PipelineState != EMovieRenderPipelineState::Uninitialized || Ticker)
    {
        VLOG(LogMovieRenderPipeline, Error, "Pipeline {} was initialised twice; the second job is ignored", GetName());
        return;
    }
    CurrentJob = InJob;
    InitializationTime = std::chrono::system_clock::now();
    RenderStart = std::chrono::steady_clock::now();
    Ticker = std::make_unique<FTicker>(*this);
    // The frame request is taken before validation, so the engine keeps ticking and the next Tick
    // can report the error and finish.
    FGameThread::Get().AddFrameRequest();
    bHoldsFrameRequest = true;

    std::string Error;
    if (!ValidateJob(Error))
    {
        // Logged now, raised and ended at the next tick: whoever started the
        // pipeline learns of it outside this call.
        VLOG(LogMovieRenderPipeline, Error, "{}", Error);
        PendingError = Error;
        RequestShutdown(true);
        return;
    }
    try
    {
        SetupPipeline();
    }
    catch (const std::bad_alloc&)
    {
        // Raised at the first tick, as a bad job is.
        PendingError = "The render of " + TargetSequence->GetName() +
                       " ran out of memory (an allocation failed) while its buffers were made. Lower the output size, "
                       "the overscan or the passes.";
        VLOG(LogMovieRenderPipeline, Error, "{}", *PendingError);
        RequestShutdown(true);
        return;
    }
    PipelineState = EMovieRenderPipelineState::ProducingFrames;
    // Warm-up renders are discarded but cost as much as the samples kept, so
    // the line counts them: a render that takes many times longer than its
    // samples suggest is usually one that warms up.
    VLOG(LogMovieRenderPipeline, Log,
        "Rendering {} output frames of {} ({} temporal x {} spatial samples each; warm-up: {} engine frames{}, {} "
        "render samples)",
        GetNumOutputFrames(), TargetSequence->GetName(), TemporalSampleCount, SpatialSampleCount, WarmUpFramesLeft,
        bRenderWarmUpFrames ? " rendered" : "", RenderWarmUpSamplesLeft);
}

bool UMoviePipeline::ValidateJob(std::string& OutError)
{
    if (!CurrentJob)
    {
        OutError = "Cannot render: no job was given";
        return false;
    }
    if (!GetWorld())
    {
        OutError = "Cannot render job " + JobLabel() + ": the pipeline has no world to render in";
        return false;
    }
    if (CurrentJob->Map.IsNull())
    {
        OutError = "Cannot render job " + JobLabel() + ": it names no map";
        return false;
    }
    if (CurrentJob->Sequence.IsNull())
    {
        OutError = "Cannot render job " + JobLabel() + ": it names no level sequence";
        return false;
    }
    UMoviePipelineMasterConfig* Config = GetPipelineMasterConfig();
    if (!Config)
    {
        OutError = "Cannot render job " + JobLabel() + ": it has no configuration";
        return false;
    }
    // TryLoad may load the asset now; a sequence without a movie scene is refused like one that
    // could not be loaded.
    TargetSequence = Cast<ULevelSequence>(CurrentJob->Sequence.TryLoad());
    if (!TargetSequence || !TargetSequence->GetMovieScene())
    {
        OutError = "Cannot render job " + JobLabel() + ": the level sequence " + CurrentJob->Sequence.ToString() +
                   " cannot be loaded";
        return false;
    }
    if (!Config->FindSetting<UMoviePipelineOutputSetting>() ||
        !Config->FindSetting<UMoviePipelineAntiAliasingSetting>() ||
        !Config->FindSetting<UMoviePipelineCameraSetting>() || !Config->FindSetting<UMoviePipelineHighResSetting>())
    {
        // If any of the four settings the render reads is missing, the transient settings are
        // initialised; the lookups below use them without a null check.
        Config->InitializeTransientSettings();
    }
    const auto* Output = Config->FindSetting<UMoviePipelineOutputSetting>();
    const auto* Camera = Config->FindSetting<UMoviePipelineCameraSetting>();
    const FIntPoint Resolution = Output->OutputResolution;
    const float Overscan = std::clamp(Camera->OverscanPercentage, 0.f, 1.f);
    // Overscan is clamped to [0, 1] and adds ceil(side * overscan / 2) on each side: 1920x1080 at
    // 0.1 pads 96x54, giving 2112x1168, which has to fit within MaxOutputResolution.
    const FIntPoint Pad(static_cast<int32>(std::ceil(std::max(0, Resolution.X) * Overscan / 2)),
        static_cast<int32>(std::ceil(std::max(0, Resolution.Y) * Overscan / 2)));
    // The padded sizes are computed in 64 bits, so a huge resolution cannot overflow past the
    // check.
    if (Resolution.X <= 0 || Resolution.Y <= 0 || Resolution.X + 2 * static_cast<int64>(Pad.X) > MaxOutputResolution ||
        Resolution.Y + 2 * static_cast<int64>(Pad.Y) > MaxOutputResolution)
    {
        OutError = fmt::format("Cannot render job {}: the output resolution {}x{} (with overscan {}x{}) is outside 1 "
                               "to {} pixels per side",
            JobLabel(), Resolution.X, Resolution.Y, Resolution.X + 2 * Pad.X, Resolution.Y + 2 * Pad.Y,
            MaxOutputResolution);
        return false;
    }

    const UMovieScene* Scene = TargetSequence->GetMovieScene();
    DisplayRate = Scene->GetDisplayRate();
    EffectiveRate = Config->GetEffectiveFrameRate(TargetSequence);
    int64 Start = 0;
    int64 End = 0;
    if (Output->bUseCustomPlaybackRange)
    {
        Start = Output->CustomStartFrame;
        End = Output->CustomEndFrame;
    }
    else
    {
        const FFrameNumberRange& Range = Scene->GetPlaybackRange();
        if (!Range.HasLowerBound() || !Range.HasUpperBound())
        {
            OutError = "Cannot render job " + JobLabel() + ": the level sequence " + TargetSequence->GetName() +
                       " has an open playback range and no custom playback range is set";
            return false;
        }
        // The playback range is stored in tick resolution, so both bounds are converted to
        // display-rate frames and rounded.
        Start =
            ConvertFrameTime(FFrameTime(*Range.Lower), Scene->GetTickResolution(), DisplayRate).RoundToFrame().Value;
        End = ConvertFrameTime(FFrameTime(*Range.Upper), Scene->GetTickResolution(), DisplayRate).RoundToFrame().Value;
    }
    // Handles widen both ends by the same count; a negative count counts as zero.
    Start -= std::max(0, Output->HandleFrameCount);
    End += std::max(0, Output->HandleFrameCount);
    if (End <= Start)
    {
        OutError = fmt::format("Cannot render job {}: the frame range [{}, {}) is empty", JobLabel(), Start, End);
        return false;
    }
    // The range at the effective rate: the first frame at or after the start,
    // up to the last one before the end.
    const auto ToEffective = [this](int64 Frame, bool bCeil) {
        const double Value = static_cast<double>(Frame) * EffectiveRate.AsDecimal() / DisplayRate.AsDecimal();
        return static_cast<int64>(bCeil ? std::ceil(Value - 1e-9) : std::floor(Value + 1e-9));
    };
    FirstEffectiveFrame = ToEffective(Start, true);
    const int64 EndEffective = ToEffective(End, true);
    FrameStep = std::max(1, Output->OutputFrameStep);
    // This is a ceiling division: effective frames 0 to 60 with a step of 2 give (60 + 1) / 2 = 30
    // output frames.
    const int64 Count = (EndEffective - FirstEffectiveFrame + FrameStep - 1) / FrameStep;
    // Effective frames are later stored as int32, and timecode arithmetic adds offsets to them, so
    // the range has to lie well within int32.
    if (Count <= 0 || Count > MaxOutputFrames || FirstEffectiveFrame < INT32_MIN / 2 || EndEffective > INT32_MAX / 2)
    {
        OutError = fmt::format("Cannot render job {}: the frame range [{}, {}) holds {} output frames (at most {})",
            JobLabel(), Start, End, Count, MaxOutputFrames);
        return false;
    }
    NumOutputFrames = static_cast<int32>(Count);
    OutputResolution = Resolution;
    OverscanPad = Pad;
    return true;
}

void UMoviePipeline::SetupPipeline()
{
    UMoviePipelineMasterConfig* Config = GetPipelineMasterConfig();
    for (UMoviePipelineSetting* Setting : Config->GetAllSettings())
    {
        // Every setting is notified and recorded in SetUpSettings, so teardown notifies exactly
        // the settings that were set up, in reverse order.
        Setting->OnMoviePipelineInitialized(this);
        SetUpSettings.push_back(Setting);
        if (auto* Pass = Cast<UMoviePipelineRenderPass>(Setting)) RenderPasses.push_back(Pass);
        if (auto* Output = Cast<UMoviePipelineOutputBase>(Setting)) Outputs.push_back(Output);
    }

    const auto* AntiAliasing = Config->FindSetting<UMoviePipelineAntiAliasingSetting>();
    TemporalSampleCount = AntiAliasing->GetEffectiveTemporalSampleCount();
    SpatialSampleCount = AntiAliasing->GetEffectiveSpatialSampleCount();
    WarmUpFramesLeft = std::max(0, AntiAliasing->EngineWarmUpCount);
    bRenderWarmUpFrames = AntiAliasing->bRenderWarmUpFrames;
    RenderWarmUpSamplesLeft = std::max(0, AntiAliasing->RenderWarmUpCount);
    ShutterTiming = Config->FindSetting<UMoviePipelineCameraSetting>()->ShutterTiming;
    // Without an override, temporal AA is used.
    AntiAliasingMethod = AntiAliasing->bOverrideAntiAliasing ? AntiAliasing->AntiAliasingMethod : AAM_TemporalAA;
    TextureSharpnessBias = Config->FindSetting<UMoviePipelineHighResSetting>()->TextureSharpnessBias;

    // The player is created in the pipeline's own world, so it moves that world's actors.
    SequencePlayer = ULevelSequencePlayer::CreateLevelSequencePlayer(GetWorld(), TargetSequence);

    FMoviePipelineRenderPassInitSettings InitSettings;
    InitSettings.BackbufferResolution = OutputResolution;
    for (UMoviePipelineRenderPass* Pass : RenderPasses) Pass->Setup(InitSettings);
    // bSetUp is set only after every pass's Setup has returned; TeardownPipeline calls Teardown on
    // the passes only when it is set.
    bSetUp = true;
    // Each pass adds the identifiers of the images it will deliver; every frame waits for this
    // list.
    for (UMoviePipelineRenderPass* Pass : RenderPasses) Pass->GatherOutputPasses(ExpectedPasses);
}

ULevelSequencePlayer* UMoviePipeline::GetSequencePlayer() const
{
    return SequencePlayer.Get();
}

void UMoviePipeline::TeardownPipeline()
{
    if (bSetUp)
    {
        // Passes are torn down in the reverse of their setup order.
        for (auto It = RenderPasses.rbegin(); It != RenderPasses.rend(); ++It) (*It)->Teardown();
        bSetUp = false;
    }
    for (auto It = SetUpSettings.rbegin(); It != SetUpSettings.rend(); ++It) (*It)->OnMoviePipelineShutdown(this);
    SetUpSettings.clear();
    RenderPasses.clear();
    Outputs.clear();
    if (ULevelSequencePlayer* Player = SequencePlayer.Get())
    {
        Player->Stop();
        DestroyObject(Player);
    }
    SequencePlayer.Reset();
    if (UMoviePipelineMasterConfig* Config = GetPipelineMasterConfig()) Config->ClearTransientSettings();
    // Pass callbacks reach PendingFrames from other threads, so it is cleared under the same lock
    // they use.
    std::lock_guard Lock(MergeMutex);
    PendingFrames.clear();
}

void UMoviePipeline::RequestShutdown(bool bIsError)
{
    bShutdownRequested = true;
    // bFatalError only ever goes from false to true: a later call without an error never turns a
    // failure back into a success.
    bFatalError = bFatalError || bIsError;
}

void UMoviePipeline::Shutdown(bool bError)
{
    bFatalError = bFatalError || bError;
    // Unlike RequestShutdown, this ends the render now instead of at the next tick.
    FinishRender(!bFatalError);
}

void UMoviePipeline::ReportError(const std::string& Message, bool bFatal)
{
    VLOG(LogMovieRenderPipeline, Error, "{}", Message);
    // Whatever bFatal says, the render is ended as a failure at the next tick.
    OnMoviePipelineErroredDelegate.Broadcast(this, bFatal, Message);
    RequestShutdown(true);
}

void UMoviePipeline::Tick()
{
    // A finished pipeline ignores ticks, so each step after it runs once.
    if (PipelineState == EMovieRenderPipelineState::Finished) return;
    // The stored error from Initialize is broadcast on the first tick, and the shutdown requested
    // with it ends the render in the same tick.
    if (PendingError)
    {
        const std::string Message = *PendingError;
        PendingError.reset();
        OnMoviePipelineErroredDelegate.Broadcast(this, true, Message);
    }
    if (IsCancelled() && !bShutdownRequested)
    {
        VLOG(LogMovieRenderPipeline, Log, "The render of {} was cancelled", JobLabel());
        RequestShutdown(true);
    }
    if (bShutdownRequested)
    {
        FinishRender(!bFatalError);
        return;
    }
    for (UMoviePipelineOutputBase* Output : Outputs)
    {
        // A failed write stops the render at once instead of rendering frames that cannot be
        // saved.
        if (Output->HasFailed())
        {
            ReportError("The render of " + JobLabel() + " failed: images could not be written (see the errors above)");
            FinishRender(false);
            return;
        }
    }
    switch (PipelineState)
    {
    case EMovieRenderPipelineState::ProducingFrames:
        // One spatial sample is rendered per tick; with 4 spatial and 2 temporal samples, an
        // output frame takes 8 ticks plus any warm-up.
        if (CurrentOutputFrame < NumOutputFrames) ProduceNextSample();
        // The next tick ends a cancelled render; what a cut-short sample
        // accumulated is never delivered.
        if (IsCancelled()) break;
        DeliverReadyFrames(false);
        if (CurrentOutputFrame >= NumOutputFrames)
        {
            // Once the last sample is submitted, the passes are drained and every remaining frame
            // is forced out, even with missing passes, before the outputs begin finalizing.
            for (UMoviePipelineRenderPass* Pass : RenderPasses) Pass->WaitUntilTasksComplete();
            DeliverReadyFrames(true);
            for (UMoviePipelineOutputBase* Output : Outputs) Output->BeginFinalize();
            PipelineState = EMovieRenderPipelineState::Finalize;
        }
        break;
    case EMovieRenderPipelineState::Finalize:
    {
        // Finalize waits over as many ticks as needed until every output has finished processing
        // its queued images.
        const bool bDone = std::all_of(Outputs.begin(), Outputs.end(),
            [](UMoviePipelineOutputBase* Output) { return Output->HasFinishedProcessing(); });
        if (bDone)
        {
            for (UMoviePipelineOutputBase* Output : Outputs) Output->Finalize();
            PipelineState = EMovieRenderPipelineState::Export;
        }
        break;
    }
    case EMovieRenderPipelineState::Export:
    {
        const bool bFailed = std::any_of(
            Outputs.begin(), Outputs.end(), [](UMoviePipelineOutputBase* Output) { return Output->HasFailed(); });
        if (bFailed)
            ReportError("The render of " + JobLabel() + " failed: images could not be written (see the errors above)");
        // Export lasts exactly one tick and always ends the render.
        FinishRender(!bFailed);
        break;
    }
    default: break;
    }
}

void UMoviePipeline::FinishRender(bool bSuccess)
{
    // The Finished check makes repeated calls harmless, from Tick, Shutdown, BeginDestroy or the
    // out-of-memory path.
    if (PipelineState == EMovieRenderPipelineState::Finished) return;
    if (bSetUp)
    {
        for (UMoviePipelineRenderPass* Pass : RenderPasses) Pass->WaitUntilTasksComplete();
        // Frames still waiting are delivered only on success; a failed render drops them.
        if (bSuccess) DeliverReadyFrames(true);
        // No write may run after tear-down: wait for the queue.
        for (UMoviePipelineOutputBase* Output : Outputs)
        {
            Output->BeginFinalize();
            while (!Output->HasFinishedProcessing()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Each output is drained with a 1 ms poll, and a failure found while draining turns
            // the result into a failure.
            bSuccess = bSuccess && !Output->HasFailed();
        }
    }
    TeardownPipeline();
    PipelineState = EMovieRenderPipelineState::Finished;
    // Publishing follows teardown, because the image survives it in LastViewImage.
    PublishViewImage();
    if (bHoldsFrameRequest)
    {
        FGameThread::Get().RemoveFrameRequest();
        bHoldsFrameRequest = false;
    }
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - RenderStart).count();
    VLOG(LogMovieRenderPipeline, Display, "Render of {} {} after {:.2f} s ({} of {} frames delivered)", JobLabel(),
        bSuccess ? "finished" : "failed", Seconds, FramesDelivered, NumOutputFrames);
    OutputData.Pipeline = this;
    OutputData.Job = CurrentJob;
    OutputData.bSuccess = bSuccess;
    // Handlers receive a copy of the collected data, not the member itself.
    const FMoviePipelineOutputData Result = OutputData;
    OnMoviePipelineFinishedDelegate.Broadcast(Result);
}

void UMoviePipeline::PublishViewImage()
{
    // The image is moved out, so the pipeline releases it whether or not a viewport takes it.
    std::shared_ptr<const FImagePixelData> Image = std::move(LastViewImage);
    const UWorld* World = GetWorld();
    if (!Image || !GEngine || !World) return;
    const FWorldContext* Context = GEngine->GetWorldContextFromWorld(World);
    if (Context && Context->GameViewport)
    {
        Context->GameViewport->SetLastRenderedImage(
            std::make_shared<FPipelineViewportImage>(std::move(Image), LastViewFrameNumber));
    }
}

double UMoviePipeline::SampleDisplayTime(int64 EffectiveFrame, int32 TemporalIndex, int32 TemporalCount) const
{
    double Open = 0.0;
    switch (ShutterTiming)
    {
    case EMoviePipelineShutterTiming::FrameOpen: Open = 0.0; break;
    case EMoviePipelineShutterTiming::FrameCenter: Open = -0.5; break;
    case EMoviePipelineShutterTiming::FrameClose: Open = -1.0; break;
    }
    // With the shutter at the frame center, frame 10 with temporal sample 0 of 2 lands at 10 - 0.5
    // + 0.25 = 9.75. With the shutter open at the frame start, it lands at 10.25, and sample 1 at
    // 10.75. The result is then rescaled from the effective rate to the display rate.
    const double Effective = static_cast<double>(EffectiveFrame) + Open + (TemporalIndex + 0.5) / TemporalCount;
    return Effective * DisplayRate.AsDecimal() / EffectiveRate.AsDecimal();
}

FMoviePipelineFrameInfo UMoviePipeline::EvaluateCamera(double SourceFrameTime, bool& bOutCameraCut)
{
    UCameraComponent* Camera = nullptr;
    if (ULevelSequencePlayer* Player = SequencePlayer.Get())
    {
        // A jump, not a play, moves the sequence to the sample's time, so actors and the camera
        // are posed for exactly that time.
        Player->SetPlaybackPosition({FFrameTime::FromDecimal(SourceFrameTime), EUpdatePositionMethod::Jump});
        Camera = Player->GetActiveCameraComponent();
    }
    if (!Camera)
    {
        // Without a sequence camera, the first camera actor in world order is used, and if there
        // is none, the view keeps its default values.
        for (TActorIterator<ACameraActor> It(GetWorld()); It; ++It)
        {
            if ((Camera = It->GetCameraComponent())) break;
        }
    }
    FMoviePipelineFrameInfo Info;
    if (Camera)
    {
        Info.CurrViewLocation = Camera->GetComponentLocation();
        Info.CurrViewRotation = Camera->GetComponentRotation();
        auto* Cine = Cast<UCineCameraComponent>(Camera);
        Info.CurrFieldOfView = Cine ? Cine->GetHorizontalFieldOfView() : Camera->FieldOfView;
        Info.ProjectionMode = Camera->ProjectionMode;
        Info.OrthoWidth = Camera->OrthoWidth;
    }
    const UObject* CameraOwner = Camera ? Camera->GetOuter() : nullptr;
    // A cut is reported on the first sample, or when the camera's owner changes. The previous view
    // then equals the current one, so motion is not measured across the cut.
    bOutCameraCut = !PreviousCamera || CameraOwner != PreviousCameraOwner;
    Info.PrevViewLocation = bOutCameraCut ? Info.CurrViewLocation : PreviousCamera->CurrViewLocation;
    Info.PrevViewRotation = bOutCameraCut ? Info.CurrViewRotation : PreviousCamera->CurrViewRotation;
    PreviousCamera = Info;
    PreviousCameraOwner = CameraOwner;
    CurrentCameraName = CameraOwner ? CameraOwner->GetName() : std::string();
    return Info;
}

void UMoviePipeline::BeginTemporalSample()
{
    const double Interval = 1.0 / EffectiveRate.AsDecimal();
    FMoviePipelineRenderPassMetrics Metrics;
    Metrics.BackbufferSize = OutputResolution;
    Metrics.TileSize = OutputResolution;
    Metrics.OverlappedPad = OverscanPad;
    Metrics.AntiAliasingMethod = AntiAliasingMethod;
    Metrics.TextureSharpnessBias = TextureSharpnessBias;

    // Output frame 3 with a step of 2, starting at effective frame 100, renders effective frame
    // 106.
    int64 EffectiveFrame = FirstEffectiveFrame + static_cast<int64>(CurrentOutputFrame) * FrameStep;
    int32 TemporalIndex = CurrentTemporalSample;
    int32 TemporalCount = TemporalSampleCount;
    bool bWarmUp = false;
    bool bRenderIt = true;
    if (WarmUpFramesLeft > 0)
    {
        // Engine warm-up: the frames before the first, one per tick.
        EffectiveFrame = FirstEffectiveFrame - WarmUpFramesLeft;
        TemporalIndex = 0;
        TemporalCount = 1;
        bWarmUp = true;
        bRenderIt = bRenderWarmUpFrames;
        --WarmUpFramesLeft;
    }
    else if (RenderWarmUpSamplesLeft > 0)
    {
        // Render warm-up samples repeat the current frame's first temporal position and are always
        // rendered, then thrown away.
        TemporalIndex = 0;
        bWarmUp = true;
        --RenderWarmUpSamplesLeft;
    }

    const double SourceTime = SampleDisplayTime(EffectiveFrame, TemporalIndex, TemporalCount);
    bool bCameraCut = false;
    Metrics.FrameInfo = EvaluateCamera(SourceTime, bCameraCut);
    Metrics.bCameraCut = bCameraCut;
    // At an effective rate of 24 fps with 4 temporal samples, the world advances 1/96 s per
    // sample; a warm-up frame, with a count of 1, advances a whole 1/24 s.
    Metrics.FrameDeltaTime = Interval / TemporalCount;
    Metrics.WorldSeconds = SourceTime / DisplayRate.AsDecimal();
    GetWorld()->Tick(Metrics.FrameDeltaTime);

    FMoviePipelineFrameOutputState& State = Metrics.OutputState;
    // Warm-up samples are numbered -1. No pending frame uses that key, so nothing they return is
    // merged.
    State.OutputFrameNumber = bWarmUp ? -1 : CurrentOutputFrame;
    State.EffectiveFrameNumber = static_cast<int32>(EffectiveFrame);
    State.SourceFrameNumber = static_cast<int32>(
        std::floor(static_cast<double>(EffectiveFrame) * DisplayRate.AsDecimal() / EffectiveRate.AsDecimal() + 1e-9));
    State.CurrentShotSourceFrameNumber = static_cast<int32>(EffectiveFrame - FirstEffectiveFrame);
    State.TemporalSampleIndex = TemporalIndex;
    State.TemporalSampleCount = TemporalCount;
    State.bDiscardRenderResult = bWarmUp;
    State.ShotName = TargetSequence->GetName();
    State.CameraName = CurrentCameraName;
    State.TimeData = {Metrics.FrameDeltaTime, Metrics.WorldSeconds, 1.f};
    const FTimecode& Start = TargetSequence->GetMovieScene()->TimecodeSource;
    // The pipeline's timecodes count without drop-frame, the start's digits
    // included, so frame zero keeps the digits of the start timecode.
    State.SourceTimeCode =
        TimecodeFromFrames(FramesFromTimecode(Start, DisplayRate, false) + State.SourceFrameNumber, DisplayRate, false);
    State.EffectiveTimeCode =
        TimecodeFromFrames(FramesFromTimecode(Start, EffectiveRate, false) + EffectiveFrame, EffectiveRate, false);
    Metrics.TemporalSampleIndex = TemporalIndex;
    Metrics.TemporalSampleCount = TemporalCount;
    Metrics.bDiscardResult = bWarmUp;

    // Each output frame's entry is created at its first real temporal sample. It records the state
    // and the passes it must wait for.
    if (!bWarmUp && TemporalIndex == 0)
    {
        std::lock_guard Lock(MergeMutex);
        FPendingFrame& Pending = PendingFrames[CurrentOutputFrame];
        Pending.Frame.FrameOutputState = State;
        Pending.Frame.ExpectedRenderPasses = ExpectedPasses;
    }
    // Warm-up samples render a single spatial sample; real samples render SpatialSampleCount of
    // them, one per call.
    SampleInProgress = FSampleInProgress{std::move(Metrics), bWarmUp, bRenderIt, bWarmUp ? 1 : SpatialSampleCount, 0};
}

void UMoviePipeline::ProduceNextSample()
{
    // A new temporal sample begins only after the previous one has rendered all its spatial
    // samples.
    if (!SampleInProgress) BeginTemporalSample();
    FSampleInProgress& Sample = *SampleInProgress;
    if (Sample.bRender)
    {
        FMoviePipelineRenderPassMetrics& Metrics = Sample.Metrics;
        const int32 Spatial = Sample.NextSpatial++;
        const int32 SpatialCount = Sample.SpatialCount;
        Metrics.SpatialSampleIndex = Spatial;
        Metrics.SpatialSampleCount = SpatialCount;
        // Index+1 keeps the first shift from being zero on one axis and not the other: sample 0 is
        // shifted by (0, -0.167) and sample 1 by (-0.25, 0.167). A single sample is not shifted.
        Metrics.SpatialShiftX = SpatialCount > 1 ? Halton(Spatial + 1, 2) - 0.5f : 0.f;
        Metrics.SpatialShiftY = SpatialCount > 1 ? Halton(Spatial + 1, 3) - 0.5f : 0.f;
        for (UMoviePipelineRenderPass* Pass : RenderPasses) Pass->RenderSample_GameThread(Metrics);
        // A sample cut short by a cancel never completes its frame.
        if (IsCancelled() || Sample.NextSpatial < SpatialCount) return;
    }
    const FMoviePipelineFrameOutputState State = std::move(Sample.Metrics.OutputState);
    const bool bWarmUp = Sample.bWarmUp;
    SampleInProgress.reset();
    // Warm-up samples never count toward a frame's temporal samples.
    if (bWarmUp) return;

    // After the last temporal sample, the frame is marked complete, so DeliverReadyFrames may send
    // it once its images arrive.
    if (++CurrentTemporalSample >= TemporalSampleCount)
    {
        {
            std::lock_guard Lock(MergeMutex);
            PendingFrames[CurrentOutputFrame].bAllSamplesSubmitted = true;
            // Passes that finished the frame already added their metadata:
            // keep it, adding only what the sample state holds besides.
            PendingFrames[CurrentOutputFrame].Frame.FrameOutputState.FileMetadata.insert(
                State.FileMetadata.begin(), State.FileMetadata.end());
        }
        CurrentTemporalSample = 0;
        ++CurrentOutputFrame;
        LogProgress();
    }
}

void UMoviePipeline::OnCompleteRenderPassDataAvailable_AnyThread(std::unique_ptr<FImagePixelData>&& InData)
{
    const auto* Payload = InData ? InData->GetPayload<FImagePixelDataPayload>() : nullptr;
    if (!Payload) return;
    std::lock_guard Lock(MergeMutex);
    // Images are matched to frames by output frame number; a frame already delivered or cleared
    // has no entry left.
    const auto Frame = PendingFrames.find(Payload->SampleState.OutputState.OutputFrameNumber);
    if (Frame == PendingFrames.end())
    {
        VLOG(LogMovieRenderPipeline, Warning,
            "{}: an image of frame {} arrived after its frame was output; it is dropped", Payload->PassIdentifier.Name,
            Payload->SampleState.OutputState.OutputFrameNumber);
        return;
    }
    // Passes add metadata to their sample's state: keep it with the frame.
    for (const auto& [Key, Value] : Payload->SampleState.OutputState.FileMetadata)
        Frame->second.Frame.FrameOutputState.FileMetadata[Key] = Value;
    // The image is stored under its pass identifier; images from several passes of one frame
    // collect in the same entry.
    Frame->second.Frame.ImageOutputData.Add(Payload->PassIdentifier, std::move(InData));
}

void UMoviePipeline::DeliverReadyFrames(bool bForce)
{
    // Running tasks are checked once per call; while any are running, a frame missing passes waits
    // for a later call.
    const bool bTasksRunning = std::any_of(RenderPasses.begin(), RenderPasses.end(),
        [](UMoviePipelineRenderPass* Pass) { return Pass->HasOutstandingTasks(); });
    for (;;)
    {
        FMoviePipelineMergerOutputFrame Ready;
        {
            std::lock_guard Lock(MergeMutex);
            if (PendingFrames.empty()) return;
            // Delivery takes the map's first entry and stops at the first entry not ready, so a
            // later frame never overtakes an earlier one.
            auto It = PendingFrames.begin();
            FPendingFrame& Pending = It->second;
            if (!Pending.bAllSamplesSubmitted) return;
            std::vector<std::string> Missing;
            for (const FMoviePipelinePassIdentifier& Pass : Pending.Frame.ExpectedRenderPasses)
            {
                if (!Pending.Frame.ImageOutputData.Contains(Pass)) Missing.push_back(Pass.Name);
            }
            if (!Missing.empty() && !bForce && bTasksRunning) return;
            if (!Missing.empty())
            {
                VLOG(LogMovieRenderPipeline, Warning, "Frame {} is output without the passes that never arrived: {}",
                    Pending.Frame.FrameOutputState.EffectiveFrameNumber, fmt::join(Missing, ", "));
            }
            // Images in the order the passes announced them, whatever order
            // their accumulation ended in.
            Ready.FrameOutputState = std::move(Pending.Frame.FrameOutputState);
            Ready.ExpectedRenderPasses = Pending.Frame.ExpectedRenderPasses;
            // Expected passes go first, in announced order, followed by any extra images that were
            // not moved yet: with expected [A, B] and arrivals B, C, A, the order is A, B, C.
            for (const FMoviePipelinePassIdentifier& Pass : Ready.ExpectedRenderPasses)
            {
                if (auto* Image = Pending.Frame.ImageOutputData.Find(Pass))
                    Ready.ImageOutputData.Add(Pass, std::move(*Image));
            }
            for (auto& [Pass, Image] : Pending.Frame.ImageOutputData)
            {
                if (Image) Ready.ImageOutputData.Add(Pass, std::move(Image));
            }
            PendingFrames.erase(It);
        }
        // Kept before the outputs, which may take the images out of the
        // frame. Only the last planned frame is kept: holding every frame of
        // a long render would cost for an image nobody sees.
        if (FramesDelivered + 1 == NumOutputFrames && !Ready.ExpectedRenderPasses.empty())
        {
            if (auto* First = Ready.ImageOutputData.Find(Ready.ExpectedRenderPasses.front()); First && *First)
            {
                LastViewImage = *First;
                LastViewFrameNumber = Ready.FrameOutputState.SourceFrameNumber;
            }
        }
        // Each output receives the same frame object in turn; delivery happens outside the lock,
        // so passes can keep adding images meanwhile.
        for (UMoviePipelineOutputBase* Output : Outputs) Output->OnReceiveImageData(&Ready);
        ++FramesDelivered;
    }
}

void UMoviePipeline::LogProgress()
{
    const double Elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - RenderStart).count();
    // The remaining time is a linear estimate: 10 of 100 frames in 20 s gives about 180 s to go.
    const double Rest =
        CurrentOutputFrame > 0 ? Elapsed / CurrentOutputFrame * (NumOutputFrames - CurrentOutputFrame) : 0.0;
    VLOG(LogMovieRenderPipeline, Display, "Rendered frame {}/{} ({} of {}): {:.1f} s elapsed, about {:.1f} s to go",
        CurrentOutputFrame, NumOutputFrames,
        FirstEffectiveFrame + static_cast<int64>(CurrentOutputFrame - 1) * FrameStep, JobLabel(), Elapsed, Rest);
}

void UMoviePipeline::ResolveFilenameFormatArguments(const std::string& InFormatString,
    const std::map<std::string, std::string>& InFormatOverrides, std::string& OutFinalPath,
    FMoviePipelineFormatArgs& OutFinalFormatArgs, const FMoviePipelineFrameOutputState* InOutputState,
    int32 InFrameNumberOffset) const
{
    const UMoviePipelineMasterConfig* Config = GetPipelineMasterConfig();
    const UMoviePipelineOutputSetting* Output = Config ? Config->FindSetting<UMoviePipelineOutputSetting>() : nullptr;
    // Padding is clamped to 0 to 32 and is 4 when there is no output setting, so effective frame 7
    // becomes "0007" and frame 12345 stays "12345".
    const int32 Padding = Output ? std::clamp(Output->ZeroPadFrameNumbers, 0, 32) : 4;
    const int32 Offset = (Output ? Output->FrameNumberOffset : 0) + InFrameNumberOffset;

    std::map<std::string, std::string>& Args = OutFinalFormatArgs.FilenameArguments;
    Args.clear();
    const std::string SequenceName =
        TargetSequence ? TargetSequence->GetName() : (CurrentJob ? CurrentJob->Sequence.GetAssetName() : std::string());
    const std::string MapName = CurrentJob ? CurrentJob->Map.GetAssetName() : std::string();
    Args["sequence_name"] = SequenceName;
    Args["level_name"] = MapName;
    Args["map_name"] = MapName;
    Args["job_name"] = CurrentJob && !CurrentJob->JobName.empty() ? CurrentJob->JobName : SequenceName;
    Args["frame_rate"] = FormatRate(EffectiveRate.IsValid() ? EffectiveRate : FFrameRate());
    const FIntPoint Resolution = Output ? Output->OutputResolution : FIntPoint();
    Args["output_width"] = std::to_string(Resolution.X);
    Args["output_height"] = std::to_string(Resolution.Y);
    Args["output_resolution"] = fmt::format("{}x{}", Resolution.X, Resolution.Y);
    Args["version"] = fmt::format("v{:03}", Output ? Output->VersionNumber : 1);
    const std::time_t Now = std::chrono::system_clock::to_time_t(InitializationTime);
    std::tm Local{};
    localtime_r(&Now, &Local);
    Args["date"] = fmt::format("{:04}.{:02}.{:02}", Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday);
    Args["time"] = fmt::format("{:02}.{:02}.{:02}", Local.tm_hour, Local.tm_min, Local.tm_sec);
    std::string ProjectDir = FPaths::ProjectDir();
    while (ProjectDir.size() > 1 && ProjectDir.back() == '/') ProjectDir.pop_back();
    Args["project_dir"] = ProjectDir;
    Args["render_pass"] = "";
    Args["ext"] = "";
    Args["ExtraTag"] = "";
    Args["shot_name"] = InOutputState && !InOutputState->ShotName.empty() ? InOutputState->ShotName : SequenceName;
    if (InOutputState)
    {
        Args["camera_name"] = InOutputState->CameraName;
        // The three frame numbers differ only in their base: the effective frame, the frame
        // counted from the first effective frame, and the output index. Each gets the same offset
        // added.
        Args["frame_number"] = UE::MoviePipeline::PadFrameNumber(InOutputState->EffectiveFrameNumber + Offset, Padding);
        Args["frame_number_shot"] =
            UE::MoviePipeline::PadFrameNumber(InOutputState->CurrentShotSourceFrameNumber + Offset, Padding);
        Args["frame_number_rel"] =
            UE::MoviePipeline::PadFrameNumber(InOutputState->OutputFrameNumber + Offset, Padding);
        Args["frame_number_shot_rel"] = Args["frame_number_rel"];
    }
    // Overrides are applied last and replace any argument of the same name.
    for (const auto& [Key, Value] : InFormatOverrides) Args[Key] = Value;

    OutFinalPath = UE::MoviePipeline::FormatNamedArguments(InFormatString, Args);
    // Backslashes in the result become forward slashes, whatever the format string or arguments
    // contained.
    std::replace(OutFinalPath.begin(), OutFinalPath.end(), '\\', '/');
    OutFinalFormatArgs.FileMetadata =
        InOutputState ? InOutputState->FileMetadata : std::map<std::string, std::string>();
    OutFinalFormatArgs.InJob = CurrentJob;
}

void UMoviePipeline::AddFrameToOutputMetadata(const std::string& ClipName, const std::string& ImageSequenceFileName,
    const FMoviePipelineFrameOutputState& FrameOutputState, const std::string& Extension, bool bHasAlpha)
{
    (void)Extension;
    (void)bHasAlpha;
    // All frames are recorded under one shot entry, named after the shot of the first frame that
    // arrives. Each file path is appended to its clip's list in call order.
    if (OutputData.ShotData.empty()) OutputData.ShotData.push_back({FrameOutputState.ShotName, {}});
    FMoviePipelineShotOutputData& Shot = OutputData.ShotData.back();
    const FMoviePipelinePassIdentifier Clip(ClipName);
    if (!Shot.RenderPassData.Contains(Clip)) Shot.RenderPassData.Add(Clip, {});
    Shot.RenderPassData.Find(Clip)->FilePaths.push_back(ImageSequenceFileName);
}
