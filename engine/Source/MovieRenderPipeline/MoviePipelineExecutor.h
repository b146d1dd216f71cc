#pragma once
// Executors run the jobs of a queue. The linear executor runs them one after
// another: Start renders one job (subclasses decide where), and
// OnIndividualPipelineFinished moves on to the next or finishes. A finished
// pipeline is destroyed on the next tick (not inside its own event), and a
// queue the executor owns (created with the executor as outer) is destroyed
// after the executor's finished event.
#include "Core/Delegates.h"
#include "CoreUObject/WeakObjectPtr.h"
#include "MovieRenderPipeline/MoviePipelineTypes.h"

#include <string>

class UMoviePipeline;
class UMoviePipelineQueue;
class UMoviePipelineExecutorJob;
class UMoviePipelineExecutorBase;
class UWorld;

using FOnMoviePipelineExecutorFinishedNative = TMulticastDelegate<UMoviePipelineExecutorBase*, bool>;
// (executor, pipeline or null, fatal, message)
using FOnMoviePipelineExecutorErroredNative =
    TMulticastDelegate<UMoviePipelineExecutorBase*, UMoviePipeline*, bool, std::string>;

class UMoviePipelineExecutorBase : public UObject
{
    DECLARE_UCLASS(UMoviePipelineExecutorBase, UObject)

public:
    virtual void Execute(UMoviePipelineQueue* InPipelineQueue) { (void)InPipelineQueue; }
    virtual bool IsRendering() const { return false; }
    virtual void CancelCurrentJob() {}
    virtual void CancelAllJobs() {}

    // (executor, success): success is false when any job had a fatal error.
    FOnMoviePipelineExecutorFinishedNative& OnExecutorFinished() { return OnExecutorFinishedDelegateNative; }
    FOnMoviePipelineExecutorErroredNative& OnExecutorErrored() { return OnExecutorErroredDelegateNative; }

    void SetStatusMessage(const std::string& InStatus) { StatusMessage = InStatus; }
    const std::string& GetStatusMessage() const { return StatusMessage; }
    void SetStatusProgress(float InProgress) { StatusProgress = InProgress; }
    float GetStatusProgress() const { return StatusProgress; }

protected:
    virtual void OnExecutorFinishedImpl();
    virtual void OnExecutorErroredImpl(UMoviePipeline* ErroredPipeline, bool bFatal, const std::string& ErrorReason);

    bool bAnyJobHadFatalError = false;
    FOnMoviePipelineExecutorFinishedNative OnExecutorFinishedDelegateNative;
    FOnMoviePipelineExecutorErroredNative OnExecutorErroredDelegateNative;

private:
    std::string StatusMessage;
    float StatusProgress = 0.f;
};

class UMoviePipelineLinearExecutorBase : public UMoviePipelineExecutorBase
{
    DECLARE_UCLASS(UMoviePipelineLinearExecutorBase, UMoviePipelineExecutorBase)

public:
    void Execute(UMoviePipelineQueue* InPipelineQueue) override;
    bool IsRendering() const override { return Queue != nullptr || ActiveMoviePipeline != nullptr || bIsRendering; }
    // The pipeline of the job being rendered, or null.
    UMoviePipeline* GetActiveMoviePipeline() const { return ActiveMoviePipeline; }
    void CancelCurrentJob() override;
    void CancelAllJobs() override;

    void BeginDestroy() override;

protected:
    virtual void StartPipelineByIndex(int32 InPipelineIndex);
    // Renders one job; calls OnIndividualPipelineFinished when it is done.
    virtual void Start(const UMoviePipelineExecutorJob* InJob) { (void)InJob; }
    virtual void OnIndividualPipelineFinished(UMoviePipeline* FinishedPipeline);
    virtual void OnPipelineErrored(UMoviePipeline* InPipeline, bool bIsFatal, std::string ErrorText);
    void OnExecutorFinishedImpl() override;
    virtual std::string GetWindowTitle() const;

    UMoviePipelineQueue* Queue = nullptr;
    UMoviePipeline* ActiveMoviePipeline = nullptr;
    int32 CurrentPipelineIndex = 0;
    bool bIsRendering = false;
    bool bCancelAllRequested = false;
};

// Runs each job in a world it is given, the way a play session runs jobs:
// the engine's fixed time step set to one frame of the job's effective rate
// for the render and restored afterwards, the project's pipeline class
// created inside the world.
class UMoviePipelineWorldExecutor : public UMoviePipelineLinearExecutorBase
{
    DECLARE_UCLASS(UMoviePipelineWorldExecutor, UMoviePipelineLinearExecutorBase)

public:
    void SetWorld(UWorld* InWorld);
    UWorld* GetWorld() const;

protected:
    void Start(const UMoviePipelineExecutorJob* InJob) override;

private:
    void OnPipelineFinished(FMoviePipelineOutputData Data);

    TWeakObjectPtr<UWorld> World;
    bool bSavedUseFixedTimeStep = false;
    double SavedFixedDeltaTime = 1.0 / 30.0;
};
