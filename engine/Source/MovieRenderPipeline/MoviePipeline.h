#pragma once
// One render of one job, inside the world it is created in (its outer).
//
// Initialize checks the job and sets every setting up (in configuration
// order, then the render passes); the game loop then ticks the pipeline:
// warm-up frames first, then for each output frame its temporal samples, the
// sequence evaluated at each one's time within the shutter interval, and of
// each temporal sample its spatial samples, jittered, one per tick: between
// two ticks the game thread answers what was posted to it, so a long render
// never holds it for longer than one spatial sample. Each render pass accumulates
// its samples; once every pass's image of a frame has arrived the merged
// frame goes to every output. After the last frame the outputs finish
// writing, every pass and setting is torn down in reverse order, the
// sequence player is destroyed and the finished event reports success.
// An error at any point (bad job, unwritable output) is logged, raised on the
// errored event and ends the render the same way, with failure.
#include "Core/CancelFlag.h"
#include "Core/Delegates.h"
#include "Core/GameThread.h"
#include "CoreUObject/WeakObjectPtr.h"
#include "MovieRenderPipeline/MoviePipelineTypes.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class UMoviePipelineMasterConfig;
class UMoviePipelineExecutorJob;
class UMoviePipelineRenderPass;
class UMoviePipelineOutputBase;
class UMoviePipelineSetting;
class UTextureRenderTarget2D;
class ULevelSequence;
class ULevelSequencePlayer;
class UWorld;

using FMoviePipelineFinishedNative = TMulticastDelegate<FMoviePipelineOutputData>;
using FMoviePipelineErroredNative = TMulticastDelegate<UMoviePipeline*, bool, std::string>;

class UMoviePipeline : public UObject
{
    DECLARE_UCLASS(UMoviePipeline, UObject)

public:
    UMoviePipeline();
    ~UMoviePipeline() override;

    void Initialize(UMoviePipelineExecutorJob* InJob);
    // Ends the render at the next tick (with failure when bIsError).
    void RequestShutdown(bool bIsError = false);
    // Ends the render now: waits for pending writes, tears down and raises
    // the finished event. Nothing happens when it has finished already.
    void Shutdown(bool bError = false);
    bool IsShutdownRequested() const { return bShutdownRequested; }
    // Ends the render with failure at the next tick, nothing of an
    // unfinished frame handed to the outputs. The flag may be raised from
    // any thread: the renderer looks at it between rows and tiles, so a
    // cancel takes effect within the spatial sample being drawn.
    void Cancel() { CancelFlag->Raise(); }
    bool IsCancelled() const { return CancelFlag->IsRaised(); }
    const std::shared_ptr<FCancelFlag>& GetCancelFlag() const { return CancelFlag; }
    EMovieRenderPipelineState GetPipelineState() const { return PipelineState; }

    FMoviePipelineFinishedNative& OnMoviePipelineFinished() { return OnMoviePipelineFinishedDelegate; }
    // (pipeline, fatal, message); raised before the render ends.
    FMoviePipelineErroredNative& OnMoviePipelineErrored() { return OnMoviePipelineErroredDelegate; }

    UMoviePipelineMasterConfig* GetPipelineMasterConfig() const;
    UMoviePipelineExecutorJob* GetCurrentJob() const { return CurrentJob; }
    UWorld* GetWorld() const;
    ULevelSequence* GetTargetSequence() const { return TargetSequence; }
    ULevelSequencePlayer* GetSequencePlayer() const;
    const std::vector<UMoviePipelineRenderPass*>& GetRenderPasses() const { return RenderPasses; }
    const std::vector<UMoviePipelineOutputBase*>& GetOutputs() const { return Outputs; }

    UTextureRenderTarget2D* GetPreviewTexture() const { return PreviewTexture; }
    void SetPreviewTexture(UTextureRenderTarget2D* InTexture) { PreviewTexture = InTexture; }

    // Resolves a file-name format (see MoviePipelineFilenames.h for the
    // tokens); InFormatOverrides set or replace tokens (keys without braces).
    void ResolveFilenameFormatArguments(const std::string& InFormatString,
        const std::map<std::string, std::string>& InFormatOverrides, std::string& OutFinalPath,
        FMoviePipelineFormatArgs& OutFinalFormatArgs, const FMoviePipelineFrameOutputState* InOutputState = nullptr,
        int32 InFrameNumberOffset = 0) const;
    // Records a written file for the finished event's output data.
    void AddFrameToOutputMetadata(const std::string& ClipName, const std::string& ImageSequenceFileName,
        const FMoviePipelineFrameOutputState& FrameOutputState, const std::string& Extension, bool bHasAlpha);

    // A pass's finished image of one output frame (its payload says which).
    void OnCompleteRenderPassDataAvailable_AnyThread(std::unique_ptr<FImagePixelData>&& InData);

    // Logs Message (Error), raises the errored event and ends the render
    // with failure at the next tick.
    void ReportError(const std::string& Message, bool bFatal = true);

    // Output frames of the job, and how many were handed to the outputs.
    int32 GetNumOutputFrames() const { return NumOutputFrames; }
    // Longest frame range one job may render.
    static constexpr int64 MaxOutputFrames = 10'000'000;
    int32 GetNumFramesDelivered() const { return FramesDelivered; }

    void BeginDestroy() override;

private:
    struct FPendingFrame
    {
        FMoviePipelineMergerOutputFrame Frame;
        bool bAllSamplesSubmitted = false;
    };

    class FTicker : public FTickableGameObject
    {
    public:
        explicit FTicker(UMoviePipeline& InOwner) : Owner(InOwner) {}
        void Tick(float DeltaTime) override;
        bool IsTickableInEditor() const override { return true; }
        const char* GetStatId() const override { return "UMoviePipeline"; }

    private:
        UMoviePipeline& Owner;
    };

    friend class FTicker;
    void Tick();
    // Ends the render with an error answer after an allocation failed.
    void FailOutOfMemory();
    std::string JobLabel() const;
    bool ValidateJob(std::string& OutError);
    void SetupPipeline();
    void TeardownPipeline();
    void FinishRender(bool bSuccess);
    // Hands the last frame's view to the game viewport of the world rendered in.
    void PublishViewImage();
    // Renders the next spatial sample (setting its temporal sample up first
    // when it is the first of it).
    void ProduceNextSample();
    void BeginTemporalSample();
    void RenderSample(FMoviePipelineRenderPassMetrics& Metrics);
    FMoviePipelineFrameInfo EvaluateCamera(double SourceFrameTime, bool& bOutCameraCut);
    void DeliverReadyFrames(bool bForce);
    void LogProgress();
    // The time (display frames) of temporal sample TemporalIndex of
    // TemporalCount of an output frame (at the effective rate).
    double SampleDisplayTime(int64 EffectiveFrame, int32 TemporalIndex, int32 TemporalCount) const;

    UMoviePipelineExecutorJob* CurrentJob = nullptr;
    ULevelSequence* TargetSequence = nullptr;
    // Weak: the player belongs to the world, which may be torn down (a play
    // session ending) before the pipeline shuts down.
    TWeakObjectPtr<ULevelSequencePlayer> SequencePlayer;
    UTextureRenderTarget2D* PreviewTexture = nullptr;
    EMovieRenderPipelineState PipelineState = EMovieRenderPipelineState::Uninitialized;
    bool bShutdownRequested = false;
    // An error found while initialising, raised at the first tick so that
    // whoever started the pipeline has subscribed by then.
    std::optional<std::string> PendingError;
    bool bFatalError = false;
    bool bSetUp = false;
    std::vector<UMoviePipelineSetting*> SetUpSettings;
    std::vector<UMoviePipelineRenderPass*> RenderPasses;
    std::vector<UMoviePipelineOutputBase*> Outputs;
    std::vector<FMoviePipelinePassIdentifier> ExpectedPasses;

    FFrameRate EffectiveRate;
    FFrameRate DisplayRate;
    int64 FirstEffectiveFrame = 0;
    int64 FrameStep = 1;
    int32 NumOutputFrames = 0;
    FIntPoint OutputResolution;
    FIntPoint OverscanPad;
    EMoviePipelineShutterTiming ShutterTiming = EMoviePipelineShutterTiming::FrameCenter;
    EAntiAliasingMethod AntiAliasingMethod = AAM_TemporalAA;
    float TextureSharpnessBias = 0.f;
    int32 WarmUpFramesLeft = 0;
    int32 RenderWarmUpSamplesLeft = 0;
    bool bRenderWarmUpFrames = false;
    int32 CurrentOutputFrame = 0;
    int32 CurrentTemporalSample = 0;
    int32 TemporalSampleCount = 1;
    int32 SpatialSampleCount = 1;
    // The temporal sample whose spatial samples are being rendered.
    struct FSampleInProgress
    {
        FMoviePipelineRenderPassMetrics Metrics;
        bool bWarmUp = false;
        bool bRender = true;
        int32 SpatialCount = 1;
        int32 NextSpatial = 0;
    };
    std::optional<FSampleInProgress> SampleInProgress;
    std::shared_ptr<FCancelFlag> CancelFlag = std::make_shared<FCancelFlag>();
    std::optional<FMoviePipelineFrameInfo> PreviousCamera;
    const UObject* PreviousCameraOwner = nullptr;
    std::string CurrentCameraName;

    std::mutex MergeMutex;
    std::map<int32, FPendingFrame> PendingFrames;
    int32 FramesDelivered = 0;
    // The first pass's image of the last frame, for the game viewport of the
    // world rendered in (what a player of the session would see).
    std::shared_ptr<const FImagePixelData> LastViewImage;
    int32 LastViewFrameNumber = 0;
    std::chrono::steady_clock::time_point RenderStart;
    std::chrono::system_clock::time_point InitializationTime;
    FMoviePipelineOutputData OutputData;

    std::unique_ptr<FTicker> Ticker;
    bool bHoldsFrameRequest = false;
    FMoviePipelineFinishedNative OnMoviePipelineFinishedDelegate;
    FMoviePipelineErroredNative OnMoviePipelineErroredDelegate;
};
