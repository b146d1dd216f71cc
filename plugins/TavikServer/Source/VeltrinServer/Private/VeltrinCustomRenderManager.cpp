#include "VeltrinCustomRenderManager.h"

#include "Content/PackageLoader.h"
#include "Content/LevelSequence.h"
#include "Content/PackageName.h"
#include "Core/EngineString.h"
#include "Editor/PlaySession.h"
#include "Editor/SlateApplication.h"
#include "Engine/GameViewport.h"
#include "VeltrinCustomPIEExecutor.h"
#include "VeltrinServerLog.h"
#include "VeltrinUE4Server.h"

IMPLEMENT_UCLASS(UVeltrinCustomRenderManager, "VeltrinCustomRenderManager", "/Script/VeltrinServer", NoClassSetup)

const char* const UVeltrinCustomRenderManager::NoExecutorText = "No Executor Created for Render Manager";

const char* LexToString(EVeltrinRenderState State)
{
    switch (State)
    {
    case EVeltrinRenderState::Idle: return "Idle";
    case EVeltrinRenderState::WaitingForMap: return "WaitingForMap";
    case EVeltrinRenderState::Rendering: return "Rendering";
    case EVeltrinRenderState::Watching: return "Watching";
    }
    return "Unknown";
}

UVeltrinCustomRenderManager::~UVeltrinCustomRenderManager()
{
    if (Executor)
    {
        Executor->OnExecutorPIEStartUpFinished().RemoveAll(this);
        Executor->OnExecutorPIEStartUpFailed().RemoveAll(this);
        Executor->OnExecutorPIECloseFinished().RemoveAll(this);
        Executor->OnVeltrinPipelineFinished().RemoveAll(this);
        Executor->RemoveFromRoot();
    }
    MapOpenHandles.clear();
    StopWorldListener();
    StopClickListener();
    PendingRenders.clear();
}

void UVeltrinCustomRenderManager::SetupExecutor()
{
    if (Executor)
    {
        return;
    }
    Executor = NewObject<UVeltrinCustomPIEExecutor>(GetTransientPackage());
    Executor->AddToRoot();
    Executor->OnExecutorPIECloseFinished().AddRaw(this, &UVeltrinCustomRenderManager::OnPIEEnded);
    Executor->OnExecutorPIEStartUpFailed().AddRaw(this, &UVeltrinCustomRenderManager::OnMapOpenFailed);
}

bool UVeltrinCustomRenderManager::GetRequestMapPath(const orsem::RequestWrapper& Request, std::string& OutMapPath)
{
    const std::string* Bytes = nullptr;
    if (Request.has_map()) Bytes = &Request.map().map_name();
    else if (Request.has_sequence()) Bytes = &Request.sequence().map_name();
    else if (Request.has_metadata()) Bytes = &Request.metadata().map_name();
    else if (Request.has_render()) Bytes = &Request.render().info().unreal_map_name();
    else if (Request.has_render_info()) Bytes = &Request.render_info().map_name();
    if (!Bytes)
    {
        return false;
    }
    OutMapPath = EngineString::FromWireBytes(*Bytes);
    return true;
}

bool UVeltrinCustomRenderManager::IsMapOpenInPIE(const std::string& MapPath) const
{
    // While a session is being switched to another map the old world still
    // stands, but LastMapPath already names the new one.
    return Executor && Executor->IsValidPIEWorld() && !Executor->IsStartingPIE() &&
        EngineString::EqualsIgnoreCase(Executor->GetLastMapPath(), MapPath);
}

UWorld* UVeltrinCustomRenderManager::GetRenderingWorld() const
{
    return Executor ? Executor->GetOpenWorld() : nullptr;
}

bool UVeltrinCustomRenderManager::GetSequenceInfo(
    const orsem::RequestWrapper& Request, orsem::RespondSequenceInfo* OutInfo, std::string& OutError) const
{
    if (!Executor)
    {
        OutError = NoExecutorText;
        return false;
    }
    return Executor->GetSequenceInfo(Request, OutInfo, OutError);
}

bool UVeltrinCustomRenderManager::IsBusy() const
{
    return !MapOpenHandles.empty() || bRenderRunning || (Executor && Executor->IsStartingPIE());
}

EVeltrinRenderState UVeltrinCustomRenderManager::GetRenderState() const
{
    if (bRenderRunning) return EVeltrinRenderState::Rendering;
    if (!MapOpenHandles.empty()) return EVeltrinRenderState::WaitingForMap;
    if (bWatching) return EVeltrinRenderState::Watching;
    return EVeltrinRenderState::Idle;
}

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
    const bool bOpeningThisMap =
        Executor->IsStartingPIE() && EngineString::EqualsIgnoreCase(Executor->GetLastMapPath(), MapPath);
    if (bRenderRunning || (Executor->IsStartingPIE() && !bOpeningThisMap))
    {
        // Switching maps now would close the session under the running work.
        PendingRenders.push_back(std::move(Pair));
        return;
    }
    if (!bOpeningThisMap)
    {
        StopClickListener();
        StopWorldListener();
        bWatching = false;
        Executor->OpenPIE(MapPath);
    }
    const FDelegateHandle Handle =
        Executor->OnExecutorPIEStartUpFinished().AddRaw(this, &UVeltrinCustomRenderManager::OnMapOpened, std::move(Pair));
    const auto Older = MapOpenHandles.find(ClientId);
    if (Older != MapOpenHandles.end())
    {
        Executor->OnExecutorPIEStartUpFinished().Remove(Older->second);
    }
    MapOpenHandles[ClientId] = Handle;
}

void UVeltrinCustomRenderManager::OnMapOpened(UVeltrinCustomPIEExecutor* InExecutor, FVeltrinRequestPair Pair)
{
    const auto Waiting = MapOpenHandles.find(Pair.ClientId);
    if (Waiting != MapOpenHandles.end())
    {
        InExecutor->OnExecutorPIEStartUpFinished().Remove(Waiting->second);
        MapOpenHandles.erase(Waiting);
    }

    const FVeltrinUE4Server& Server = FVeltrinUE4Server::Get();
    const orsem::RequestWrapper& Request = Pair.Request;
    if (Request.has_map())
    {
        Server.SendMapInfo(Request, Pair.ClientId);
    }
    else if (Request.has_sequence())
    {
        Server.SendSequenceInfo(Request, Pair.ClientId);
    }
    else if (Request.has_metadata())
    {
        Server.SendMetadata(Request, Pair.ClientId);
    }
    else if (Request.has_render())
    {
        StartRender(InExecutor, Pair);
    }
    else if (Request.has_render_info())
    {
        Server.SendRenderPassInfo(Request, Pair.ClientId);
    }
    else
    {
        Server.SendErrorMessage(FVeltrinUE4Server::UnknownRequestText, Pair.ClientId);
    }
    ProcessPendingRequests();
}

void UVeltrinCustomRenderManager::OnMapOpenFailed(UVeltrinCustomPIEExecutor* InExecutor)
{
    const std::string Message = "The play session for " + InExecutor->GetLastMapPath() + " could not start.";
    // Every waiter waited for this one map: none of them is left behind.
    const std::map<int32, FDelegateHandle> Waiting = std::move(MapOpenHandles);
    MapOpenHandles.clear();
    for (const auto& [ClientId, Handle] : Waiting)
    {
        InExecutor->OnExecutorPIEStartUpFinished().Remove(Handle);
        FVeltrinUE4Server::Get().SendErrorMessage(Message, ClientId);
    }
    ProcessPendingRequests();
}

void UVeltrinCustomRenderManager::InitializeTavikMovieRender(const orsem::RequestWrapper& Request, int32 ClientId)
{
    if (!Executor)
    {
        VLOG(VeltrinServerLog, Error, "{}", NoExecutorText);
        FVeltrinUE4Server::Get().SendErrorMessage(NoExecutorText, ClientId);
        return;
    }
    if (IsBusy())
    {
        PendingRenders.push_back({Request, ClientId});
        return;
    }
    StopClickListener();
    StopWorldListener();
    bWatching = false;
    ExecuteRequestWhenMapIsOpen(Request, ClientId);
}

void UVeltrinCustomRenderManager::StartRender(UVeltrinCustomPIEExecutor* InExecutor, FVeltrinRequestPair Pair)
{
    std::string Error;
    if (LoadMovieRenderData(InExecutor, Pair.Request, Error) != 0)
    {
        VLOG(VeltrinServerLog, Error,
            "There was a failure parsing the render settings and a movie render cannot be started. Check the log "
            "for more details.");
        FVeltrinUE4Server::Get().SendErrorMessage(Error, Pair.ClientId);
        return;
    }
}

uint8 UVeltrinCustomRenderManager::LoadMovieRenderData(
    UVeltrinCustomPIEExecutor*, const orsem::RequestWrapper& Request, std::string& OutError)
{
    auto Refuse = [&OutError](std::string Message) -> uint8 {
        VLOG(VeltrinServerLog, Error, "{}", Message);
        OutError = std::move(Message);
        return 2;
    };
    const orsem::RequiredRenderInfo& Info = Request.render().info();
    const std::string SequencePath = EngineString::FromWireBytes(Info.unreal_sequence_name());
    if (SequencePath.empty())
    {
        return Refuse("No Level Sequence was specified to use.");
    }
    if (!LoadObject<ULevelSequence>(SequencePath))
    {
        return Refuse("Failed to find Level sequence asset to render. Please note that the /Content/ part of the "
                      "on-disk structure is omitted. Looked for: " + SequencePath);
    }
    const std::string MapPath = EngineString::FromWireBytes(Info.unreal_map_name());
    if (MapPath.empty())
    {
        return Refuse("No map was specified to use.");
    }
    return Refuse("This server cannot render frames yet.");
}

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
        if (Next.Request.has_render())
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
    PendingRenders.clear();
}

void UVeltrinCustomRenderManager::EndPlaySession()
{
    if (!Executor || !GEditor)
    {
        return;
    }
    GEditor->RequestEndPlayMap();
    FEditorDelegates::EndPIE.AddRaw(Executor, &UVeltrinCustomPIEExecutor::OnPIEEnded);
}

void UVeltrinCustomRenderManager::ClosePIE()
{
    EndPlaySession();
}

void UVeltrinCustomRenderManager::OnPIEEnded(UVeltrinCustomPIEExecutor*)
{
    StopClickListener();
    bWatching = false;
}

void UVeltrinCustomRenderManager::StartWorldListener()
{
    FPackageLoader::Get().PackageMarkedDirtyEvent.AddRaw(this, &UVeltrinCustomRenderManager::OnDirtyWorld);
}

void UVeltrinCustomRenderManager::StopWorldListener()
{
    FPackageLoader::Get().PackageMarkedDirtyEvent.RemoveAll(this);
}

void UVeltrinCustomRenderManager::OnDirtyWorld(UPackage*, bool)
{
    StopWorldListener();
}

void UVeltrinCustomRenderManager::StartClickListener()
{
    FSlateApplication::Get().OnApplicationMousePreInputButtonDownListener().AddRaw(
        this, &UVeltrinCustomRenderManager::OnClick);
}

void UVeltrinCustomRenderManager::StopClickListener()
{
    FSlateApplication::Get().OnApplicationMousePreInputButtonDownListener().RemoveAll(this);
}

void UVeltrinCustomRenderManager::OnClick(const FPointerEvent&)
{
    if (GEngine)
    {
        for (const auto& Context : GEngine->GetWorldContexts())
        {
            if (Context->WorldType == EWorldType::PIE && Context->GameViewport &&
                Context->GameViewport->GetGameViewport()->HasMouseCapture())
            {
                return;
            }
        }
    }
    EndPlaySession();
}
