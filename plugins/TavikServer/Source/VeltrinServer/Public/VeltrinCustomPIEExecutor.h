#pragma once
// The module's render executor. Opening a map in a play session is kept
// apart from rendering: OpenPIE starts (or restarts) a session for a map and
// reports when it is up; each job then renders inside the session that is
// already running, and the session stays open for the next request. During
// a render the engine runs at a fixed time step of one sequence frame per
// tick; the step from before is put back when the render ends, also when the
// session ends under it.
#include "Core/Delegates.h"
#include "Core/GameThread.h"
#include "CoreUObject/Object.h"
#include "MovieRenderPipeline/MoviePipelineExecutor.h"

#include "message.pb.h"

#include <string>
#include <unordered_map>

class UVeltrinCustomPIEExecutor;
class UWorld;

using FVeltrinExecutorEvent = TMulticastDelegate<UVeltrinCustomPIEExecutor*>;

class UVeltrinCustomPIEExecutor : public UMoviePipelineLinearExecutorBase
{
    DECLARE_UCLASS(UVeltrinCustomPIEExecutor, UMoviePipelineLinearExecutorBase)

public:
    ~UVeltrinCustomPIEExecutor() override;

    // Opens MapPath (a long package name) in a play session, ending a
    // running session first.
    void OpenPIE(const std::string& MapPath);
    // Ends the play session.
    void EndPlay();

    // The world of the running session (the first PIE context with a game
    // viewport), or null.
    UWorld* GetOpenWorld() const;
    bool IsAnyPIEWorld() const;
    bool IsValidPIEWorld() const;
    std::string GetLastMapPath() const { return LastMapPath; }
    // A session was asked for (or is being restarted) and has not started.
    bool IsStartingPIE() const { return bStartPending || bRestartPending; }

    // Raised when a job's render has finished.
    FVeltrinExecutorEvent& OnVeltrinPipelineFinished() { return PipelineFinishedEvent; }
    // Whether the last finished render delivered all its frames (false when
    // it failed or its session ended under it).
    bool DidLastRenderSucceed() const { return bLastRenderSucceeded; }
    // Raised when a play session has started.
    FVeltrinExecutorEvent& OnExecutorPIEStartUpFinished() { return StartUpFinishedEvent; }
    // Raised when a play session has ended.
    FVeltrinExecutorEvent& OnExecutorPIECloseFinished() { return CloseFinishedEvent; }
    // Raised when a requested play session could not start (its map did not
    // load); nothing else would tell those waiting for it.
    FVeltrinExecutorEvent& OnExecutorPIEStartUpFailed() { return StartUpFailedEvent; }

    // Editor callback when a play session has ended; public because the
    // server core and the render manager subscribe it to EndPIE.
    void OnPIEEnded(bool bIsSimulating);

    // The sequence answer to Request in the open session, computed once per
    // request and session. False, with the client's error, when the
    // sequence does not load or has no bounded range.
    bool GetSequenceInfo(
        const orsem::RequestWrapper& Request, orsem::RespondSequenceInfo* OutInfo, std::string& OutError);

    // Sequence answers of the open session, by request key.
    std::unordered_map<std::string, orsem::RespondSequenceInfo> SequenceInfoCache;

protected:
    // Renders the job inside the running session.
    void Start(const UMoviePipelineExecutorJob* InJob) override;

private:
    void OnPIEMoviePipelineFinished(FMoviePipelineOutputData OutputData);
    void RestoreFixedTimeStep();
    void StartMapInPIE(const std::string& MapPath);
    void OnPIEStartupFinished(bool bIsSimulating);
    void OnPIEStartupCancelled();
    void DelayedFinishNotification();
    void OnSequencerContextBinding(bool& bAllowBinding);
    void SubscribeEndPIE();

    class ULevelEditorPlaySettings* PlaySettings = nullptr;
    FTimerHandle RestartTimer;
    std::string LastMapPath;
    bool bSavedUseFixedTimeStep = false;
    double SavedFixedDeltaTime = 1.0 / 30.0;
    bool bRestartPending = false;
    bool bStartPending = false;
    bool bLastRenderSucceeded = false;
    FVeltrinExecutorEvent PipelineFinishedEvent;
    FVeltrinExecutorEvent StartUpFinishedEvent;
    FVeltrinExecutorEvent CloseFinishedEvent;
    FVeltrinExecutorEvent StartUpFailedEvent;
};
