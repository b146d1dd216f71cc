// A render's run: starting its job on the executor, watching it for its
// client's leaving and its time budget, answering its client when it ends,
// fails or is cancelled, and putting back what it changed in the editor.
#include "Content/LevelSequence.h"
#include "Core/EngineString.h"
#include "Editor/PlaySession.h"
#include "Engine/Engine.h"
#include "Engine/GameViewport.h"
#include "MovieRenderPipeline/MoviePipeline.h"
#include "MovieRenderPipeline/MoviePipelineQueue.h"
#include "VeltrinCustomPIEExecutor.h"
#include "VeltrinCustomRenderManager.h"
#include "VeltrinServerLog.h"
#include "VeltrinTcpServer.h"
#include "VeltrinUE4Server.h"

#include <fmt/format.h>

#include <cmath>
#include <new>
#include <string>

namespace {
// A budget the game thread's timers can hold; past a year it is none.
constexpr double LongestTimeBudgetSeconds = 365.0 * 24 * 3600;
}

void UVeltrinCustomRenderManager::StartRender(UVeltrinCustomPIEExecutor* InExecutor, FVeltrinRequestPair Pair)
{
    const bool bToDisk = Pair.Request.render().has_output_parameters();
    // It waited for its map: its client may have given up meanwhile.
    if (!bToDisk && FVeltrinUE4Server::Get().GetNetworkManager() &&
        FVeltrinUE4Server::Get().GetNetworkManager()->HasClientLeft(Pair.ClientId))
    {
        VLOG(VeltrinServerLog, Log, "[{}] The render is not started: its client closed the connection", Pair.ClientId);
        return;
    }
    SavedMouseLockMode = static_cast<uint8>(GetDefault<UInputSettings>()->DefaultViewportMouseLockMode);
    if (GEngine && GEngine->GameViewport)
    {
        GEngine->GameViewport->SetMouseLockMode(static_cast<EMouseLockMode>(0));
    }
    std::string Error;
    UMoviePipelineQueue* Queue = nullptr;
    if (LoadMovieRenderData(InExecutor, Pair.Request, Queue, Error) != 0 || !Queue)
    {
        VLOG(VeltrinServerLog, Error,
            "There was a failure parsing the render settings and a movie render cannot be started. Check the log "
            "for more details.");
        RestoreAfterRender(EngineString::FromWireBytes(Pair.Request.render().info().unreal_sequence_name()));
        FVeltrinUE4Server::Get().SendErrorMessage(Error, Pair.ClientId);
        return;
    }
    VLOG(VeltrinServerLog, Log,
        "Successfully detected and loaded required render arguments. Rendering will begin once the map is loaded.");
    VLOG(VeltrinServerLog, Log, "NumJobs: {}", Queue->GetJobs().size());
    if (Pair.Request.render().has_output_parameters())
    {
        // Acknowledged once the job is accepted, so that a refused one still
        // gets its error instead.
        FVeltrinUE4Server::Get().SendRenderToDiskResponse(Pair.Request, Pair.ClientId);
    }
    RenderingClientId = Pair.ClientId;
    bRenderingToDisk = bToDisk;
    CancelReason.clear();
    InExecutor->OnVeltrinPipelineFinished().AddRaw(
        this, &UVeltrinCustomRenderManager::OnTavikMovieRenderCompleted, Pair);
    InExecutor->Execute(Queue);
    if (!bToDisk)
    {
        WatchRender(Pair.ClientId);
    }
}

void UVeltrinCustomRenderManager::WatchRender(int32 ClientId)
{
    UMoviePipeline* Pipeline = Executor ? Executor->GetActiveMoviePipeline() : nullptr;
    // A job refused as it started has ended already.
    if (!Pipeline || !IsRenderRunning())
    {
        return;
    }
    RenderCancelFlag = Pipeline->GetCancelFlag();
    if (UNetworkManager* Network = FVeltrinUE4Server::Get().GetNetworkManager())
    {
        Network->CancelOnClientLeft(ClientId, RenderCancelFlag);
    }
    const double Budget = GetDefault<UServerSettings>()->RenderTimeBudgetSeconds;
    if (std::isfinite(Budget) && Budget > 0.0 && Budget <= LongestTimeBudgetSeconds)
    {
        // Timers run between samples, as posted tasks do.
        BudgetTimer = FGameThread::Get().SetTimer(
            [this, Budget, ClientId] {
                BudgetTimer.Invalidate();
                const std::string Message = fmt::format(
                    "The render took longer than the render time budget of {:g} s (RenderTimeBudgetSeconds) and "
                    "was stopped.",
                    Budget);
                VLOG(VeltrinServerLog, Warning, "[{}] {}", ClientId, Message);
                CancelRender(Message);
            },
            Budget);
    }
}

void UVeltrinCustomRenderManager::LogClientLeftCancel(int32 ClientId)
{
    VLOG(VeltrinServerLog, Display, "[{}] The render was cancelled: its client closed the connection", ClientId);
}

void UVeltrinCustomRenderManager::StopWatchingRender()
{
    FGameThread::Get().ClearTimer(BudgetTimer);
    RenderCancelFlag.reset();
}

void UVeltrinCustomRenderManager::CancelRender(std::string Reason)
{
    if (!IsRenderRunning() || !RenderCancelFlag)
    {
        return;
    }
    if (CancelReason.empty())
    {
        CancelReason = std::move(Reason);
    }
    RenderCancelFlag->Raise();
}

void UVeltrinCustomRenderManager::RestoreAfterRender(const std::string& SequencePath)
{
    if (!RenderedSequencePath.empty() && EngineString::EqualsIgnoreCase(RenderedSequencePath, SequencePath))
    {
        if (auto* Sequence = Cast<ULevelSequence>(FSoftObjectPath(SequencePath).TryLoad()))
        {
            UMovieScene* MovieScene = Sequence->GetMovieScene();
            if (MovieScene && MovieScene->IsReadOnly() != bSavedSequenceReadOnly)
            {
                MovieScene->SetReadOnly(bSavedSequenceReadOnly);
            }
        }
        RenderedSequencePath.clear();
    }
    if (GEngine && GEngine->GameViewport)
    {
        GEngine->GameViewport->SetMouseLockMode(static_cast<EMouseLockMode>(SavedMouseLockMode));
    }
}

void UVeltrinCustomRenderManager::OnTavikMovieRenderCompleted(
    UVeltrinCustomPIEExecutor* InExecutor, FVeltrinRequestPair Pair)
{
    const FVeltrinUE4Server& Server = FVeltrinUE4Server::Get();
    const bool bSucceeded = InExecutor->DidLastRenderSucceed();
    if (!bSucceeded)
    {
        // Whatever a cut-short render left behind is not this key's picture.
        ImageCache.Empty();
    }
    if (!Pair.Request.render().has_output_parameters())
    {
        if (bSucceeded)
        {
            // The answer holds a copy of every image: building it is the
            // render's last allocation, and may fail as the others can.
            try
            {
                Server.SendImages(Pair.Request, Pair.ClientId);
            }
            catch (const std::bad_alloc&)
            {
                ImageCache.Empty();
                Server.SendErrorMessage(
                    "The render finished but its answer does not fit in the memory left; lower the output size, "
                    "overscan or passes.",
                    Pair.ClientId);
            }
        }
        else
        {
            // The client's thread may have stopped the render before the
            // game thread heard that the client left.
            const bool bClientLeft =
                Server.GetNetworkManager() && Server.GetNetworkManager()->HasClientLeft(Pair.ClientId);
            if (bClientLeft && CancelReason.empty())
            {
                LogClientLeftCancel(Pair.ClientId);
            }
            // A client that only half-closed still reads why.
            Server.SendErrorMessage(!CancelReason.empty() ? CancelReason
                                    : bClientLeft         ? std::string(ClientLeftText)
                                                  : "The render did not finish; see the server's log for the reason.",
                Pair.ClientId);
        }
    }
    StopWatchingRender();
    CancelReason.clear();
    StartClickListener();
    StartWorldListener();
    bWatching = true;
    RestoreAfterRender(EngineString::FromWireBytes(Pair.Request.render().info().unreal_sequence_name()));
    InExecutor->OnVeltrinPipelineFinished().RemoveAll(this);
    // The next queued request goes once the executor has let go of this job
    // (OnExecutorFinished).
}

void UVeltrinCustomRenderManager::OnTavikMovieRenderErrored(
    UMoviePipelineExecutorBase*, UMoviePipeline*, bool, std::string Message)
{
    VLOG(VeltrinServerLog, Error, "The render failed: {}", Message);
    if (!Executor)
    {
        return;
    }
    if (IsRenderRunning())
    {
        // The waiting client hears of it now, and only now: the render's
        // completion, should it still come, answers nobody.
        Executor->OnVeltrinPipelineFinished().RemoveAll(this);
        StopWatchingRender();
        CancelReason.clear();
        ImageCache.Empty();
        if (!bRenderingToDisk)
        {
            FVeltrinUE4Server::Get().SendErrorMessage(Message, RenderingClientId);
        }
    }
    EndPlaySession();
    RestoreAfterRender(RenderedSequencePath);
}
