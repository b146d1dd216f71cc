/*
 * Runs a play-in-editor session for movie renders and the render inside it. OpenPIE records the
 * map and either starts a session at once or asks the running one to end; the EndPIE handler then
 * starts the new map on the next tick. StartMapInPIE sets up one standalone client and listens for
 * the editor's post-start and cancel events. One of the two startup handlers removes both bindings
 * and reports success or failure; on success it also begins listening for the session's end. Start
 * builds a movie pipeline in the last play world with a fixed time step taken from the job's frame
 * rate, and the pipeline-finished and session-ended handlers put back the saved time step.
 */
#include "VeltrinCustomPIEExecutor.h"

#include "Content/LevelSequence.h"
#include "Content/PackageName.h"
#include "Core/App.h"
#include "Core/ModuleManager.h"
#include "Editor/LevelSequenceEditor.h"
#include "Editor/PlaySession.h"
#include "Engine/GameFramework.h"
#include "Engine/LevelSequencePlayer.h"
#include "Engine/World.h"
#include "MovieRenderPipeline/MoviePipeline.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "MovieRenderPipeline/MoviePipelineQueue.h"
#include "VeltrinServerLog.h"
#include "VeltrinUE4SequenceHelpers.h"

IMPLEMENT_UCLASS(UVeltrinCustomPIEExecutor, "VeltrinCustomPIEExecutor", "/Script/VeltrinServer", NoClassSetup)

namespace {
constexpr const char* LevelSequenceEditorModuleName = "LevelSequenceEditor";

// Returns null when the module is absent; every caller checks for that before binding or
// unbinding.
ILevelSequenceEditorModule* LoadedLevelSequenceEditor()
{
    return static_cast<ILevelSequenceEditorModule*>(FModuleManager::Get().GetModule(LevelSequenceEditorModuleName));
}
}

UVeltrinCustomPIEExecutor::~UVeltrinCustomPIEExecutor()
{
    // Drops every listener of the executor's own events before the members go away.
    PipelineFinishedEvent.Clear();
    StartUpFinishedEvent.Clear();
    CloseFinishedEvent.Clear();
    StartUpFailedEvent.Clear();
    // The editor's events outlive the executor.
    FEditorDelegates::PostPIEStarted.RemoveAll(this);
    FEditorDelegates::EndPIE.RemoveAll(this);
    FEditorDelegates::CancelPIE.RemoveAll(this);
    if (ILevelSequenceEditorModule* Sequencer = LoadedLevelSequenceEditor())
    {
        Sequencer->OnComputePlaybackContext().RemoveAll(this);
    }
    // A pending restart timer captures this, so it must not fire after destruction.
    FGameThread::Get().ClearTimer(RestartTimer);
}

// Counts any play context, with or without a viewport, so a session that is still starting or is
// being torn down is seen too.
bool UVeltrinCustomPIEExecutor::IsAnyPIEWorld() const
{
    if (!GEngine)
    {
        return false;
    }
    for (const auto& Context : GEngine->GetWorldContexts())
    {
        if (Context->WorldType == EWorldType::PIE)
        {
            return true;
        }
    }
    return false;
}

// Stricter than IsAnyPIEWorld: the context must also have a game viewport.
bool UVeltrinCustomPIEExecutor::IsValidPIEWorld() const
{
    if (!GEngine)
    {
        return false;
    }
    for (const auto& Context : GEngine->GetWorldContexts())
    {
        if (Context->WorldType == EWorldType::PIE && Context->GameViewport)
        {
            return true;
        }
    }
    return false;
}

// Uses the same test as IsValidPIEWorld, so this is non-null exactly when that returns true; the
// first matching context wins.
UWorld* UVeltrinCustomPIEExecutor::GetOpenWorld() const
{
    if (!GEngine)
    {
        return nullptr;
    }
    for (const auto& Context : GEngine->GetWorldContexts())
    {
        if (Context->WorldType == EWorldType::PIE && Context->GameViewport)
        {
            return Context->World();
        }
    }
    return nullptr;
}

void UVeltrinCustomPIEExecutor::OpenPIE(const std::string& MapPath)
{
    // A rejected path leaves LastMapPath unchanged and raises no event.
    if (!FPackageName::IsValidLongPackageName(MapPath))
    {
        VLOG(VeltrinServerLog, Log, "Invalid map path, cannot open PIE");
        return;
    }
    // Stored before branching because the delayed restart and the cancel warning both read it.
    LastMapPath = MapPath;
    if (!IsAnyPIEWorld())
    {
        StartMapInPIE(LastMapPath);
        return;
    }
    // The new map opens once the running session has ended.
    bRestartPending = true;
    if (GEditor)
    {
        GEditor->RequestEndPlayMap();
    }
    SubscribeEndPIE();
}

// Does not touch bRestartPending, so a restart already requested by OpenPIE still happens when the
// session ends.
void UVeltrinCustomPIEExecutor::EndPlay()
{
    if (GEditor)
    {
        GEditor->RequestEndPlayMap();
    }
    SubscribeEndPIE();
}

void UVeltrinCustomPIEExecutor::SubscribeEndPIE()
{
    // Each call adds a binding; OnPIEEnded removes every binding this object has at its start.
    FEditorDelegates::EndPIE.AddRaw(this, &UVeltrinCustomPIEExecutor::OnPIEEnded);
}

void UVeltrinCustomPIEExecutor::StartMapInPIE(const std::string& MapPath)
{
    // Returns without broadcasting either startup event, so listeners hear nothing for this
    // request.
    if (IsValidPIEWorld())
    {
        VLOG(VeltrinServerLog, Log, "Starting PIE when one is already open");
        return;
    }
    if (!GEditor)
    {
        VLOG(VeltrinServerLog, Error, "No editor to play {} in", MapPath);
        // Failure listeners are told synchronously, before this call returns.
        StartUpFailedEvent.Broadcast(this);
        return;
    }
    if (!PlaySettings)
    {
        // Kept for the executor's life instead of one object per session.
        PlaySettings = NewObject<ULevelEditorPlaySettings>(this, "PlaySettings", RF_Transient);
    }
    // One client inside the editor process, with no networking.
    PlaySettings->SetPlayNetMode(EPlayNetMode::PIE_Standalone);
    PlaySettings->SetPlayNumberOfClients(1);
    PlaySettings->SetRunUnderOneProcess(true);
    // No separate server; clicks in the game viewport are the game's; audio
    // never paces a render.
    PlaySettings->SetPlayNetDedicated(false);
    PlaySettings->GameGetsMouseControl = true;
    PlaySettings->bUseNonRealtimeAudioDevice = true;

    FRequestPlaySessionParams Params;
    Params.EditorPlaySettings = PlaySettings;
    Params.WorldType = EPlaySessionWorldType::PlayInEditor;
    Params.GlobalMapOverride = MapPath;
    // Stays raised until one of the two startup handlers clears it.
    bStartPending = true;
    GEditor->RequestPlaySession(Params);

    // Each of the two handlers removes both bindings, so whichever event comes first ends the
    // wait.
    FEditorDelegates::PostPIEStarted.AddRaw(this, &UVeltrinCustomPIEExecutor::OnPIEStartupFinished);
    FEditorDelegates::CancelPIE.AddRaw(this, &UVeltrinCustomPIEExecutor::OnPIEStartupCancelled);
    if (ILevelSequenceEditorModule* Sequencer = LoadedLevelSequenceEditor())
    {
        // While this binding is held, Sequencer is refused the play world; OnPIEEnded removes it.
        Sequencer->OnComputePlaybackContext().AddRaw(this, &UVeltrinCustomPIEExecutor::OnSequencerContextBinding);
    }
}

void UVeltrinCustomPIEExecutor::OnPIEStartupFinished(bool)
{
    // Both bindings are dropped so a later session's events do not reach these handlers twice.
    FEditorDelegates::PostPIEStarted.RemoveAll(this);
    FEditorDelegates::CancelPIE.RemoveAll(this);
    bStartPending = false;
    if (UWorld* World = GetOpenWorld())
    {
        // Sequences placed in the level to play by themselves would move
        // what a render is about to show.
        for (TActorIterator<ALevelSequenceActor> It(World); It; ++It)
        {
            if (ULevelSequencePlayer* Player = It->SequencePlayer)
            {
                Player->Stop();
            }
        }
        const FWorldContext* Context = GEngine->GetWorldContextFromWorld(World);
        UGameInstance* GameInstance = Context ? Context->OwningGameInstance : nullptr;
        if (APlayerController* Controller = GameInstance ? GameInstance->GetFirstLocalPlayerController() : nullptr)
        {
            Controller->SetCinematicMode(true, true, true, true, true);
        }
    }
    StartUpFinishedEvent.Broadcast(this);
    // The session's end is only watched once it has actually started.
    SubscribeEndPIE();
}

void UVeltrinCustomPIEExecutor::OnPIEStartupCancelled()
{
    FEditorDelegates::PostPIEStarted.RemoveAll(this);
    FEditorDelegates::CancelPIE.RemoveAll(this);
    bStartPending = false;
    VLOG(VeltrinServerLog, Warning, "The play session for {} did not start", LastMapPath);
    StartUpFailedEvent.Broadcast(this);
}

void UVeltrinCustomPIEExecutor::OnPIEEnded(bool)
{
    FEditorDelegates::EndPIE.RemoveAll(this);
    // Puts back the values saved by the last Start, in case a render was still running when the
    // session ended.
    RestoreFixedTimeStep();
    // Cached sequence info described the world that has just ended.
    SequenceInfoCache.clear();
    CloseFinishedEvent.Broadcast(this);
    // The timer check stops a second EndPIE from scheduling a second restart; the new map starts
    // on the next tick, outside this broadcast.
    if (bRestartPending && !FGameThread::Get().IsTimerActive(RestartTimer))
    {
        RestartTimer = FGameThread::Get().SetTimerForNextTick([this] { DelayedFinishNotification(); });
    }
    if (ILevelSequenceEditorModule* Sequencer = LoadedLevelSequenceEditor())
    {
        Sequencer->OnComputePlaybackContext().RemoveAll(this);
    }
}

void UVeltrinCustomPIEExecutor::DelayedFinishNotification()
{
    // Invalidated first so IsTimerActive reports false and a later EndPIE can schedule again.
    RestartTimer.Invalidate();
    StartMapInPIE(LastMapPath);
    // Cleared after the attempt; if StartMapInPIE returns early because a session is open, the
    // restart is dropped.
    bRestartPending = false;
}

// Sets bAllowBinding to false whenever a play world with a viewport exists; otherwise leaves the
// caller's value.
void UVeltrinCustomPIEExecutor::OnSequencerContextBinding(bool& bAllowBinding)
{
    if (IsValidPIEWorld())
    {
        bAllowBinding = false;
    }
}

bool UVeltrinCustomPIEExecutor::GetSequenceInfo(
    const orsem::RequestWrapper& Request, orsem::RespondSequenceInfo* OutInfo, std::string& OutError)
{
    // A null output fails without setting OutError.
    if (!OutInfo)
    {
        return false;
    }
    // The world is null when no session is open; the helper gets it as it is.
    return VeltrinSequenceHelpers::LookUpSequenceInfo(
        SequenceInfoCache, GetOpenWorld(), Request.sequence(), *OutInfo, OutError);
}

void UVeltrinCustomPIEExecutor::RestoreFixedTimeStep()
{
    FApp::SetUseFixedTimeStep(bSavedUseFixedTimeStep);
    FApp::SetFixedDeltaTime(SavedFixedDeltaTime);
}

void UVeltrinCustomPIEExecutor::Start(const UMoviePipelineExecutorJob* InJob)
{
    if (!IsValidPIEWorld())
    {
        OnExecutorErroredImpl(nullptr, true, "No Valid PIE World to Render");
    }
    // Saved before any change, so RestoreFixedTimeStep undoes exactly this render's change.
    bSavedUseFixedTimeStep = FApp::UseFixedTimeStep();
    SavedFixedDeltaTime = FApp::GetFixedDeltaTime();
    auto* Job = const_cast<UMoviePipelineExecutorJob*>(InJob);
    UMoviePipelineMasterConfig* Config = Job ? Job->GetConfiguration() : nullptr;
    if (Config)
    {
        Config->InitializeTransientSettings();
        if (const auto* Sequence = Cast<ULevelSequence>(Job->Sequence.TryLoad()))
        {
            // A 24 fps effective rate gives a fixed delta of 1/24 ≈ 0.0417 s, so each engine tick
            // advances one output frame.
            const FFrameRate Rate = Config->GetEffectiveFrameRate(Sequence);
            FApp::SetUseFixedTimeStep(true);
            FApp::SetFixedDeltaTime(Rate.AsInterval());
        }
    }
    bIsRendering = true;

    // The last play context: the session being rendered, whether or not it
    // still has its viewport.
    UWorld* World = nullptr;
    if (GEngine)
    {
        // The loop keeps the last match rather than the first.
        for (const auto& Context : GEngine->GetWorldContexts())
        {
            if (Context->WorldType == EWorldType::PIE && Context->World())
            {
                World = Context->World();
            }
        }
    }
    if (!World)
    {
        OnExecutorErroredImpl(nullptr, true, "No PIE World to Render");
        // No pipeline means no finished event: the job ends here, so that
        // the executor does not stay busy for good.
        bIsRendering = false;
        bLastRenderSucceeded = false;
        RestoreFixedTimeStep();
        StartPipelineByIndex(CurrentPipelineIndex + 1);
        return;
    }
    // Always a pipeline class: the project setting falls back to the
    // engine's own when it names anything else.
    UClass* PipelineClass = GetDefault<UMovieRenderPipelineProjectSettings>()->GetDefaultPipelineClass();
    // The world is the pipeline's outer.
    ActiveMoviePipeline = NewObject<UMoviePipeline>(World, PipelineClass);
    ActiveMoviePipeline->OnMoviePipelineFinished().AddRaw(this, &UVeltrinCustomPIEExecutor::OnPIEMoviePipelineFinished);
    // The job is taken from Queue by CurrentPipelineIndex, not from InJob, so the index must be in
    // range.
    ActiveMoviePipeline->Initialize(Queue->GetJobs()[static_cast<size_t>(CurrentPipelineIndex)]);
}

void UVeltrinCustomPIEExecutor::OnPIEMoviePipelineFinished(FMoviePipelineOutputData OutputData)
{
    // Falls back to the active pipeline when the output names none.
    UMoviePipeline* Finished = OutputData.Pipeline ? OutputData.Pipeline : ActiveMoviePipeline;
    if (Finished)
    {
        // Shutting it down below raises this event again otherwise.
        Finished->OnMoviePipelineFinished().RemoveAll(this);
    }
    // A pipeline that did not finish by itself is shut down synchronously before any state here is
    // reset.
    if (ActiveMoviePipeline && ActiveMoviePipeline->GetPipelineState() != EMovieRenderPipelineState::Finished)
    {
        VLOG(VeltrinServerLog, Log, "PIE Ended while Movie Pipeline was still active. Stalling to do full shutdown.");
        ActiveMoviePipeline->RequestShutdown(false);
        ActiveMoviePipeline->Shutdown(false);
        VLOG(VeltrinServerLog, Log, "VeltrinCustomPIEExecutor: Stalling finished, pipeline has shut down.");
    }
    // State is cleared and the time step is restored before listeners hear, so a handler that
    // starts the next render finds the executor idle.
    bLastRenderSucceeded = OutputData.bSuccess;
    ActiveMoviePipeline = nullptr;
    bIsRendering = false;
    RestoreFixedTimeStep();
    PipelineFinishedEvent.Broadcast(this);
    OnIndividualPipelineFinished(Finished);
}
