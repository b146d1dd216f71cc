// The request scheduler: whether a request's map is open, whether it goes
// now or waits its turn, and what is answered once the map is open.
#include "Content/PackageName.h"
#include "Core/EngineString.h"
#include "VeltrinCustomPIEExecutor.h"
#include "VeltrinCustomRenderManager.h"
#include "VeltrinImageTransfer.h"
#include "VeltrinRequestRoutes.h"
#include "VeltrinServerLog.h"
#include "VeltrinUE4Server.h"

#include <string>

bool UVeltrinCustomRenderManager::GetRequestMapPath(const orsem::RequestWrapper& Request, std::string& OutMapPath)
{
    const FVeltrinRequestRoute* Route = FindRequestRoute(Request);
    if (!Route || !Route->MapName)
    {
        return false;
    }
    OutMapPath = EngineString::FromWireBytes(Route->MapName(Request));
    return true;
}

// Checks run in a fixed order: no executor, then a request with no map route, are refused; a map
// already open in the play session answers at once; an invalid or missing map is refused; busy
// work queues the request; otherwise the request waits for the session of its map to start.
void UVeltrinCustomRenderManager::ExecuteRequestWhenMapIsOpen(const orsem::RequestWrapper& Request, int32 ClientId)
{
    const FVeltrinUE4Server& Server = FVeltrinUE4Server::Get();
    if (!Executor)
    {
        VLOG(VeltrinServerLog, Error, "{}", NoExecutorText);
        Server.SendErrorMessage(NoExecutorText, ClientId);
        return;
    }
    std::string MapPath;
    if (!GetRequestMapPath(Request, MapPath))
    {
        Server.SendErrorMessage(FVeltrinUE4Server::UnknownRequestText, ClientId);
        return;
    }
    FVeltrinRequestPair Pair{Request, ClientId};

    // The request's map is already playing, so it is answered now without reopening the session.
    if (IsMapOpenInPIE(MapPath))
    {
        OnMapOpened(Executor, std::move(Pair));
        return;
    }
    // Refused at once: the request would otherwise wait for a session that
    // never starts.
    if (!FPackageName::IsValidLongPackageName(MapPath))
    {
        VLOG(VeltrinServerLog, Log, "Invalid map path, cannot open PIE");
        Server.SendErrorMessage("Invalid map path, cannot open PIE: " + MapPath, ClientId);
        return;
    }
    if (!Server.MapExists(MapPath))
    {
        VLOG(VeltrinServerLog, Warning, "[{}] No map at {}", ClientId, MapPath);
        Server.SendErrorMessage("There is no map at " + MapPath + ".", ClientId);
        return;
    }
    // A session for this same map, compared without case, is already starting, so the request
    // joins it instead of opening the map again.
    const bool bOpeningThisMap =
        Executor->IsStartingPIE() && EngineString::EqualsIgnoreCase(Executor->GetLastMapPath(), MapPath);
    if (IsRenderRunning() || Executor->IsRendering() || (Executor->IsStartingPIE() && !bOpeningThisMap))
    {
        // Switching maps now would close the session under the running work.
        PendingRenders.push_back(std::move(Pair));
        return;
    }
    // The finished render's watchers are stopped before the map is switched, so a click or an edit
    // during the switch does not act on the session being replaced.
    if (!bOpeningThisMap)
    {
        StopClickListener();
        StopWorldListener();
        bWatching = false;
        Executor->OpenPIE(MapPath);
    }
    // One subscription is kept per client: a newer request from the same client removes the older
    // subscription, so the older request's pair is dropped and never answered.
    const FDelegateHandle Handle = Executor->OnExecutorPIEStartUpFinished().AddRaw(
        this, &UVeltrinCustomRenderManager::OnMapOpened, std::move(Pair));
    const auto Older = MapOpenHandles.find(ClientId);
    if (Older != MapOpenHandles.end())
    {
        Executor->OnExecutorPIEStartUpFinished().Remove(Older->second);
    }
    MapOpenHandles[ClientId] = Handle;
}

// The client's subscription is removed first, so a later session start does not run this request
// again. The route then decides the answer: a render route starts the render, a route with only a
// map calls its answer member on the server, and anything else is unknown.
void UVeltrinCustomRenderManager::OnMapOpened(UVeltrinCustomPIEExecutor* InExecutor, FVeltrinRequestPair Pair)
{
    const auto Waiting = MapOpenHandles.find(Pair.ClientId);
    if (Waiting != MapOpenHandles.end())
    {
        InExecutor->OnExecutorPIEStartUpFinished().Remove(Waiting->second);
        MapOpenHandles.erase(Waiting);
    }

    const FVeltrinUE4Server& Server = FVeltrinUE4Server::Get();
    const FVeltrinRequestRoute* Route = FindRequestRoute(Pair.Request);
    if (Route && Route->bRender)
    {
        StartRender(InExecutor, Pair);
    }
    else if (Route && Route->MapName)
    {
        (Server.*Route->Answer)(Pair.Request, Pair.ClientId);
    }
    else
    {
        Server.SendErrorMessage(FVeltrinUE4Server::UnknownRequestText, Pair.ClientId);
    }
    // Requests queued while the map was opening get their turn now.
    ProcessPendingRequests();
}

void UVeltrinCustomRenderManager::OnMapOpenFailed(UVeltrinCustomPIEExecutor* InExecutor)
{
    const std::string Message = "The play session for " + InExecutor->GetLastMapPath() + " could not start.";
    // Every waiter waited for this one map: none of them is left behind.
    const std::map<int32, FDelegateHandle> Waiting = std::move(MapOpenHandles);
    // A moved-from map is valid but in an unspecified state, so it is cleared before new waiters
    // are added to it.
    MapOpenHandles.clear();
    for (const auto& [ClientId, Handle] : Waiting)
    {
        InExecutor->OnExecutorPIEStartUpFinished().Remove(Handle);
        FVeltrinUE4Server::Get().SendErrorMessage(Message, ClientId);
    }
    ProcessPendingRequests();
}

// A render request is checked for answer size, then for its turn in the queue, then against the
// image cache, and only then sent to open its map.
void UVeltrinCustomRenderManager::InitializeTavikMovieRender(const orsem::RequestWrapper& Request, int32 ClientId)
{
    const FVeltrinUE4Server& Server = FVeltrinUE4Server::Get();
    if (!Executor)
    {
        VLOG(VeltrinServerLog, Error, "{}", NoExecutorText);
        Server.SendErrorMessage(NoExecutorText, ClientId);
        return;
    }
    // Refused before it waits or renders: its answer could never be sent.
    std::string SizeError;
    if (!VeltrinImageTransfer::CheckAnswerSize(Request.render(), SizeError))
    {
        VLOG(VeltrinServerLog, Warning, "[{}] {}", ClientId, SizeError);
        Server.SendErrorMessage(SizeError, ClientId);
        return;
    }
    // Behind the queue until the queue has had its turn.
    if (IsBusy() || (!PendingRenders.empty() && !bProcessingPending))
    {
        PendingRenders.push_back({Request, ClientId});
        // The queue is drained here only when nothing runs and no next-tick drain is already set;
        // otherwise the drain set by OnExecutorFinished picks it up.
        if (!IsBusy() && !FGameThread::Get().IsTimerActive(PendingTimer))
        {
            ProcessPendingRequests();
        }
        return;
    }
    // A request whose key differs from the cached one resets the cache to its key, which leaves
    // the cache empty, so it renders.
    if (std::string Key; !ImageCache.Holds(Request, Key))
    {
        ImageCache.Reset(std::move(Key));
    }
    // A to-disk request always renders; an in-memory request is answered from the cache when that
    // cache already holds images for its key.
    if (ImageCache.IsEmpty() || Request.render().has_output_parameters())
    {
        StopClickListener();
        StopWorldListener();
        bWatching = false;
        ExecuteRequestWhenMapIsOpen(Request, ClientId);
        return;
    }
    Server.SendImages(Request, ClientId);
}

// The drain waits one tick so that the executor has let go of the finished job; an active timer
// means a drain is already set, so at most one is pending.
void UVeltrinCustomRenderManager::OnExecutorFinished(UMoviePipelineExecutorBase*, bool)
{
    if (!FGameThread::Get().IsTimerActive(PendingTimer))
    {
        PendingTimer = FGameThread::Get().SetTimerForNextTick([this] {
            PendingTimer.Invalidate();
            ProcessPendingRequests();
        });
    }
}

// The flag stops reentry: answering a request can reach OnMapOpened, which calls back here. The
// loop ends as soon as one request makes the manager busy, and the rest wait for the next drain.
// Render routes go through InitializeTavikMovieRender for its size check and cache; others go
// straight to their map.
void UVeltrinCustomRenderManager::ProcessPendingRequests()
{
    if (bProcessingPending)
    {
        return;
    }
    bProcessingPending = true;
    while (!IsBusy() && !PendingRenders.empty())
    {
        FVeltrinRequestPair Next = std::move(PendingRenders.front());
        PendingRenders.pop_front();
        const FVeltrinRequestRoute* Route = FindRequestRoute(Next.Request);
        if (Route && Route->bRender)
        {
            InitializeTavikMovieRender(Next.Request, Next.ClientId);
        }
        else
        {
            ExecuteRequestWhenMapIsOpen(Next.Request, Next.ClientId);
        }
    }
    bProcessingPending = false;
}

void UVeltrinCustomRenderManager::DropPendingRequests()
{
    // Queued requests are discarded without any answer to their clients.
    PendingRenders.clear();
}

// Only an in-memory render of this client is cancelled; a to-disk render keeps running, since its
// client was already answered when the job was accepted.
void UVeltrinCustomRenderManager::OnClientLeft(int32 ClientId)
{
    const size_t Dropped = std::erase_if(
        PendingRenders, [ClientId](const FVeltrinRequestPair& Pair) { return Pair.ClientId == ClientId; });
    if (Dropped > 0)
    {
        VLOG(VeltrinServerLog, Log, "[{}] Its queued request is dropped: its client closed the connection", ClientId);
    }
    if (IsRenderRunning() && !bRenderingToDisk && RenderingClientId == ClientId && RenderCancelFlag)
    {
        LogClientLeftCancel(ClientId);
        CancelRender(ClientLeftText);
    }
}
