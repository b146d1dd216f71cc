/*
 * Drives the rendering of a queue's jobs. The base executor turns pipeline errors into its errored
 * event and reports overall success when it finishes. The linear executor walks the jobs by index:
 * Execute starts index 0, and each job is begun through the subclass's Start. When the pipeline
 * finishes, OnIndividualPipelineFinished advances to the next index, and an index past the end, or
 * a cancel-all request, finishes the run. The world executor creates each pipeline inside a given
 * world and sets a fixed engine time step for one job at a time, restoring it before the next job
 * starts.
 */
#include "MovieRenderPipeline/MoviePipelineExecutor.h"

#include "Content/LevelSequence.h"
#include "Core/App.h"
#include "Core/GameThread.h"
#include "Engine/World.h"
#include "MovieRenderPipeline/MoviePipeline.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "MovieRenderPipeline/MoviePipelineQueue.h"

IMPLEMENT_ABSTRACT_UCLASS(
    UMoviePipelineExecutorBase, "MoviePipelineExecutorBase", "/Script/MovieRenderPipelineCore", NoClassSetup)
IMPLEMENT_ABSTRACT_UCLASS(UMoviePipelineLinearExecutorBase, "MoviePipelineLinearExecutorBase",
    "/Script/MovieRenderPipelineCore", NoClassSetup)
IMPLEMENT_UCLASS(
    UMoviePipelineWorldExecutor, "MoviePipelineWorldExecutor", "/Script/MovieRenderPipelineCore", NoClassSetup)

namespace {
// Objects whose own events are still on the stack are destroyed a tick later.
void DestroyOnNextTick(UObject* Object)
{
    // A null object is ignored.
    if (!Object) return;
    // Marked at once, so the object counts as garbage for the rest of this tick even though it
    // still exists.
    Object->MarkAsGarbage();
    // Captures the index and serial number instead of the pointer and resolves them when the timer
    // fires, so the object is destroyed only if that lookup still finds it.
    FGameThread::Get().SetTimerForNextTick([Index = Object->GetInternalIndex(), Serial = Object->GetSerialNumber()] {
        if (UObject* Live = ResolveWeakObject(Index, Serial)) DestroyObject(Live);
    });
}
}

void UMoviePipelineExecutorBase::OnExecutorFinishedImpl()
{
    // Success means that no fatal error was reported anywhere in the run; non-fatal errors do not
    // count against it.
    OnExecutorFinishedDelegateNative.Broadcast(this, !bAnyJobHadFatalError);
}

void UMoviePipelineExecutorBase::OnExecutorErroredImpl(
    UMoviePipeline* ErroredPipeline, bool bFatal, const std::string& ErrorReason)
{
    // The flag is only ever raised here; Execute lowers it again at the start of the next run.
    if (bFatal) bAnyJobHadFatalError = true;
    OnExecutorErroredDelegateNative.Broadcast(this, ErroredPipeline, bFatal, ErrorReason);
}

void UMoviePipelineLinearExecutorBase::Execute(UMoviePipelineQueue* InPipelineQueue)
{
    // A second Execute while busy is dropped. Busy means there is a queue, an active pipeline or a
    // job in progress.
    if (IsRendering())
    {
        VLOG(LogMovieRenderPipeline, Warning, "{} is already rendering a queue; the new queue is ignored", GetName());
        return;
    }
    // The flags are reset before the empty check, so an empty or null queue reports success.
    bAnyJobHadFatalError = false;
    bCancelAllRequested = false;
    if (!InPipelineQueue || InPipelineQueue->GetJobs().empty())
    {
        VLOG(LogMovieRenderPipeline, Warning, "{} was given no jobs to render", GetName());
        OnExecutorFinishedImpl();
        return;
    }
    Queue = InPipelineQueue;
    VLOG(LogMovieRenderPipeline, Log, "{}: rendering {} job(s)", GetWindowTitle(), Queue->GetJobs().size());
    // Every run begins at the first job; later jobs are reached only through
    // OnIndividualPipelineFinished.
    StartPipelineByIndex(0);
}

void UMoviePipelineLinearExecutorBase::StartPipelineByIndex(int32 InPipelineIndex)
{
    // This check ends every run, whether after the last job, on an out-of-range index, without a
    // queue, or after CancelAllJobs.
    if (!Queue || bCancelAllRequested || InPipelineIndex < 0 ||
        InPipelineIndex >= static_cast<int32>(Queue->GetJobs().size()))
    {
        OnExecutorFinishedImpl();
        return;
    }
    CurrentPipelineIndex = InPipelineIndex;
    // Progress counts the jobs finished before this one. For example, starting index 1 of 4 sets
    // 0.25.
    SetStatusProgress(static_cast<float>(InPipelineIndex) / static_cast<float>(Queue->GetJobs().size()));
    Start(Queue->GetJobs()[static_cast<size_t>(InPipelineIndex)]);
    // Start may leave no active pipeline, for example when it fails. The bound check keeps the
    // error handler from being added twice to the same pipeline.
    if (ActiveMoviePipeline && !ActiveMoviePipeline->OnMoviePipelineErrored().IsBoundToObject(this))
    {
        ActiveMoviePipeline->OnMoviePipelineErrored().AddRaw(
            this, &UMoviePipelineLinearExecutorBase::OnPipelineErrored);
    }
}

void UMoviePipelineLinearExecutorBase::OnPipelineErrored(
    UMoviePipeline* InPipeline, bool bIsFatal, std::string ErrorText)
{
    // Routes pipeline errors through the executor, so fatal ones set bAnyJobHadFatalError and
    // reach the executor's errored listeners.
    OnExecutorErroredImpl(InPipeline, bIsFatal, ErrorText);
}

void UMoviePipelineLinearExecutorBase::OnIndividualPipelineFinished(UMoviePipeline* FinishedPipeline)
{
    if (FinishedPipeline)
    {
        // Both events are unbound first, so the pipeline that is going away no longer calls into
        // this executor.
        FinishedPipeline->OnMoviePipelineErrored().RemoveAll(this);
        FinishedPipeline->OnMoviePipelineFinished().RemoveAll(this);
        // Destroyed on the next tick, because this call can come from inside the pipeline's own
        // finished event.
        DestroyOnNextTick(FinishedPipeline);
    }
    // The active pointer is cleared only when it refers to the pipeline that finished.
    if (FinishedPipeline == ActiveMoviePipeline) ActiveMoviePipeline = nullptr;
    bIsRendering = false;
    // Advancing past the last job ends the run through StartPipelineByIndex.
    StartPipelineByIndex(CurrentPipelineIndex + 1);
}

void UMoviePipelineLinearExecutorBase::OnExecutorFinishedImpl()
{
    // Queue and index are reset before the broadcast, so listeners see the executor without a
    // queue; the local pointer keeps the queue reachable for the check below.
    UMoviePipelineQueue* Finished = Queue;
    Queue = nullptr;
    CurrentPipelineIndex = 0;
    SetStatusProgress(1.f);
    UMoviePipelineExecutorBase::OnExecutorFinishedImpl();
    // Only a queue whose outer is this executor is destroyed, and only after the finished event,
    // so listeners can still read it while the event runs.
    if (Finished && Finished->GetOuter() == this) DestroyOnNextTick(Finished);
}

void UMoviePipelineLinearExecutorBase::CancelCurrentJob()
{
    // Does nothing when no job is running. The following job is then stopped by
    // StartPipelineByIndex only if CancelAllJobs has set its flag.
    if (ActiveMoviePipeline) ActiveMoviePipeline->RequestShutdown(false);
}

void UMoviePipelineLinearExecutorBase::CancelAllJobs()
{
    // The flag is set before the current job is cancelled, so that no later job starts.
    bCancelAllRequested = true;
    CancelCurrentJob();
}

std::string UMoviePipelineLinearExecutorBase::GetWindowTitle() const
{
    const size_t Jobs = Queue ? Queue->GetJobs().size() : 0;
    // The index is shown one-based. For example, index 0 of a three-job queue gives "job 1 of 3",
    // and without a queue the title reads "of 0".
    return fmt::format("Movie Pipeline Render (job {} of {})", CurrentPipelineIndex + 1, Jobs);
}

void UMoviePipelineLinearExecutorBase::BeginDestroy()
{
    // Unbinds only from a pipeline that is still valid; the pointers are then dropped without
    // destroying anything.
    if (ActiveMoviePipeline && IsValid(ActiveMoviePipeline))
    {
        ActiveMoviePipeline->OnMoviePipelineErrored().RemoveAll(this);
        ActiveMoviePipeline->OnMoviePipelineFinished().RemoveAll(this);
    }
    ActiveMoviePipeline = nullptr;
    Queue = nullptr;
}

void UMoviePipelineWorldExecutor::SetWorld(UWorld* InWorld)
{
    // Held weakly, so GetWorld returns null once the world is gone.
    World = InWorld;
}

UWorld* UMoviePipelineWorldExecutor::GetWorld() const
{
    return World.Get();
}

void UMoviePipelineWorldExecutor::Start(const UMoviePipelineExecutorJob* InJob)
{
    UWorld* Target = World.Get();
    auto* Job = const_cast<UMoviePipelineExecutorJob*>(InJob);
    // Needs a live world, a job and a configuration; the message names the missing world first
    // when both are lacking.
    if (!Target || !Job || !Job->GetConfiguration())
    {
        OnExecutorErroredImpl(nullptr, true, !Target ? "No world to render in" : "The job has no configuration");
        // Nothing was started, so nothing will finish it: move on now.
        StartPipelineByIndex(CurrentPipelineIndex + 1);
        return;
    }
    // The engine's time-step state is saved before anything changes it; OnPipelineFinished puts it
    // back.
    bSavedUseFixedTimeStep = FApp::UseFixedTimeStep();
    SavedFixedDeltaTime = FApp::GetFixedDeltaTime();
    Job->GetConfiguration()->InitializeTransientSettings();
    // Only when the sequence loads as a level sequence is the step fixed to one frame of the
    // effective rate. For example, 24/1 gives 1/24 s, about 0.0417. Otherwise the engine's time
    // step stays as it was.
    if (auto* Sequence = Cast<ULevelSequence>(Job->Sequence.TryLoad()))
    {
        const FFrameRate Rate = Job->GetConfiguration()->GetEffectiveFrameRate(Sequence);
        FApp::SetUseFixedTimeStep(true);
        FApp::SetFixedDeltaTime(Rate.AsInterval());
    }
    bIsRendering = true;
    UClass* PipelineClass = GetDefault<UMovieRenderPipelineProjectSettings>()->GetDefaultPipelineClass();
    // The world is the pipeline's outer, and the class comes from the project settings, falling
    // back to UMoviePipeline.
    ActiveMoviePipeline = NewObject<UMoviePipeline>(Target, PipelineClass);
    // Bound before Initialize, so that no finish raised from Initialize onward is missed.
    ActiveMoviePipeline->OnMoviePipelineFinished().AddRaw(this, &UMoviePipelineWorldExecutor::OnPipelineFinished);
    ActiveMoviePipeline->Initialize(Job);
}

void UMoviePipelineWorldExecutor::OnPipelineFinished(FMoviePipelineOutputData Data)
{
    // Restored before advancing, so the next job's Start saves the engine's original values, not
    // this job's.
    FApp::SetUseFixedTimeStep(bSavedUseFixedTimeStep);
    FApp::SetFixedDeltaTime(SavedFixedDeltaTime);
    OnIndividualPipelineFinished(Data.Pipeline);
}
