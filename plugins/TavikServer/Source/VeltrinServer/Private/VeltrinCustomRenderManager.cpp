#include "VeltrinCustomRenderManager.h"

#include "Content/LevelSequence.h"
#include "Content/Material.h"
#include "Content/PackageLoader.h"
#include "Content/PackageName.h"
#include "Core/EngineString.h"
#include "Core/Paths.h"
#include "Editor/PlaySession.h"
#include "Editor/SlateApplication.h"
#include "Engine/Engine.h"
#include "Engine/GameViewport.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "MovieRenderPipeline/MoviePipelineQueue.h"
#include "Renderer/ImagePixelData.h"
#include "VeltrinCacheImageOutput.h"
#include "VeltrinCustomDeferredPass.h"
#include "VeltrinCustomPIEExecutor.h"
#include "VeltrinCustomRenderSettings.h"
#include "VeltrinImageTransfer.h"
#include "VeltrinMoviePipelineEXROutput.h"
#include "VeltrinRequestRoutes.h"
#include "VeltrinServerLog.h"
#include "VeltrinUE4SequenceHelpers.h"
#include "VeltrinUE4Server.h"

#include <fmt/format.h>

#include <string>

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
        Executor->OnExecutorErrored().RemoveAll(this);
        Executor->OnExecutorFinished().RemoveAll(this);
        Executor->RemoveFromRoot();
    }
    MapOpenHandles.clear();
    StopWorldListener();
    StopClickListener();
    FGameThread::Get().ClearTimer(PendingTimer);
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
    Executor->OnExecutorErrored().AddRaw(this, &UVeltrinCustomRenderManager::OnTavikMovieRenderErrored);
    Executor->OnExecutorFinished().AddRaw(this, &UVeltrinCustomRenderManager::OnExecutorFinished);
}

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

bool UVeltrinCustomRenderManager::IsMapOpenInPIE(const std::string& MapPath) const
{
    // While a session is being switched to another map, or is about to end,
    // its world still stands: it is not open for new work.
    return Executor && Executor->IsValidPIEWorld() && !Executor->IsStartingPIE() &&
           !(GEditor && GEditor->IsEndPlayMapQueued()) &&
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

bool UVeltrinCustomRenderManager::IsRenderRunning() const
{
    return Executor && Executor->OnVeltrinPipelineFinished().IsBoundToObject(this);
}

bool UVeltrinCustomRenderManager::IsBusy() const
{
    // A render the manager gave up on (its client has its error) may still
    // be shutting down in the executor: nothing new starts before it ends.
    return !MapOpenHandles.empty() || IsRenderRunning() ||
           (Executor && (Executor->IsStartingPIE() || Executor->IsRendering()));
}

EVeltrinRenderState UVeltrinCustomRenderManager::GetRenderState() const
{
    if (IsRenderRunning()) return EVeltrinRenderState::Rendering;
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
    if (IsRenderRunning() || Executor->IsRendering() || (Executor->IsStartingPIE() && !bOpeningThisMap))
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
    const FDelegateHandle Handle = Executor->OnExecutorPIEStartUpFinished().AddRaw(
        this, &UVeltrinCustomRenderManager::OnMapOpened, std::move(Pair));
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
        if (!IsBusy() && !FGameThread::Get().IsTimerActive(PendingTimer))
        {
            ProcessPendingRequests();
        }
        return;
    }
    std::string Key;
    if (!RequestedRenderExistInCache(Request, Key))
    {
        ImageCache.clear();
        CurrentCacheKey = std::move(Key);
    }
    if (ImageCache.empty() || Request.render().has_output_parameters())
    {
        StopClickListener();
        StopWorldListener();
        bWatching = false;
        ExecuteRequestWhenMapIsOpen(Request, ClientId);
        return;
    }
    Server.SendImages(Request, ClientId);
}

void UVeltrinCustomRenderManager::StartRender(UVeltrinCustomPIEExecutor* InExecutor, FVeltrinRequestPair Pair)
{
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
    bRenderingToDisk = Pair.Request.render().has_output_parameters();
    InExecutor->OnVeltrinPipelineFinished().AddRaw(
        this, &UVeltrinCustomRenderManager::OnTavikMovieRenderCompleted, Pair);
    InExecutor->Execute(Queue);
}

uint8 UVeltrinCustomRenderManager::LoadMovieRenderData(UVeltrinCustomPIEExecutor* InExecutor,
    const orsem::RequestWrapper& Request, UMoviePipelineQueue*& OutQueue, std::string& OutError)
{
    OutQueue = nullptr;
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
    ULevelSequence* Sequence = Cast<ULevelSequence>(FSoftObjectPath(SequencePath).TryLoad());
    if (!Sequence)
    {
        return Refuse("Failed to find Level sequence asset to render. Please note that the /Content/ part of the "
                      "on-disk structure is omitted. Looked for: " +
                      SequencePath);
    }
    // A frame the sequence does not play has no shot to render: evaluated
    // past its ends, its cameras and animation are not what the client saw.
    if (int32 First = 0, EndExclusive = 0; VeltrinSequenceHelpers::GetDisplayFrameRange(*Sequence, First, EndExclusive))
    {
        const bool bToDisk = Request.render().has_output_parameters();
        const int64 From = bToDisk ? Request.render().output_parameters().start_frame() : Info.frame();
        const int64 To = bToDisk ? Request.render().output_parameters().end_frame() : Info.frame();
        if (From < First || To >= EndExclusive)
        {
            return Refuse(fmt::format("The level sequence {} plays frames {} to {}; {} {} lies outside them.",
                SequencePath, First, EndExclusive - 1, bToDisk ? "the frame range" : "frame",
                bToDisk ? fmt::format("{} to {}", From, To) : std::to_string(From)));
        }
    }
    if (UMovieScene* MovieScene = Sequence->GetMovieScene())
    {
        bSavedSequenceReadOnly = MovieScene->IsReadOnly();
        RenderedSequencePath = SequencePath;
        if (bSavedSequenceReadOnly)
        {
            VLOG(VeltrinServerLog, Warning, "Setting read only to false");
            MovieScene->SetReadOnly(false);
        }
    }
    const std::string MapPath = EngineString::FromWireBytes(Info.unreal_map_name());
    if (MapPath.empty())
    {
        return Refuse("No map was specified to use.");
    }
    UMoviePipelineQueue* Queue = NewObject<UMoviePipelineQueue>(InExecutor);
    UMoviePipelineExecutorJob* Job = Queue->AllocateNewJob(UMoviePipelineExecutorJob::StaticClass());
    Job->Sequence = FSoftObjectPath(SequencePath);
    Job->Map = FSoftObjectPath(MapPath);

    UMoviePipelineMasterConfig* Config = NewObject<UMoviePipelineMasterConfig>(Job);
    Config->DisplayName = "ConfigFromTavik";
    Config->Rename(
        MakeUniqueObjectName(GetTransientPackage(), UMoviePipelineMasterConfig::StaticClass(), "ConfigFromTavik"),
        GetTransientPackage());
    if (LoadRenderArguments(Request, Config) != 0)
    {
        DestroyObject(Queue);
        DestroyObject(Config);
        return Refuse("There was a failure parsing the render settings and a movie render cannot be started. Check "
                      "the log for more details.");
    }
    // Catalogue bounds allow billions of samples; a render that would run
    // for years is refused before it starts.
    if (std::string WorkError;
        !CheckRenderWork(*Config, Info.output_width(), Info.output_height(), GetMaxRenderWork(), WorkError))
    {
        DestroyObject(Queue);
        DestroyObject(Config);
        return Refuse(WorkError);
    }
    Job->SetConfiguration(Config);
    VLOG(VeltrinServerLog, Log, "Initializing render. Sequence: {}, Map: {}, Frame: {}", SequencePath, MapPath,
        Info.frame());
    OutQueue = Queue;
    return 0;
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
        ImageCache.clear();
        CurrentCacheKey.clear();
    }
    if (!Pair.Request.render().has_output_parameters())
    {
        if (bSucceeded)
        {
            Server.SendImages(Pair.Request, Pair.ClientId);
        }
        else
        {
            Server.SendErrorMessage("The render did not finish; see the server's log for the reason.", Pair.ClientId);
        }
    }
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
        ImageCache.clear();
        CurrentCacheKey.clear();
        if (!bRenderingToDisk)
        {
            FVeltrinUE4Server::Get().SendErrorMessage(Message, RenderingClientId);
        }
    }
    EndPlaySession();
    RestoreAfterRender(RenderedSequencePath);
}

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
    // Any edit may change what the cached images show.
    ImageCache.clear();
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

uint8 UVeltrinCustomRenderManager::LoadRenderArguments(
    const orsem::RequestWrapper& Request, UMoviePipelineMasterConfig* Config)
{
    const orsem::RequestRender& Render = Request.render();
    const orsem::RequiredRenderInfo& Info = Render.info();

    FKnobSettingMap Settings;
    const std::pair<EKnobSettingGroup, UClass*> SettingClasses[] = {
        {EKnobSettingGroup::AntiAliasing, UMoviePipelineAntiAliasingSetting::StaticClass()},
        {EKnobSettingGroup::Camera, UMoviePipelineCameraSetting::StaticClass()},
        {EKnobSettingGroup::Color, UMoviePipelineColorSetting::StaticClass()},
        {EKnobSettingGroup::GameOverride, UMoviePipelineGameOverrideSetting::StaticClass()},
        {EKnobSettingGroup::HighRes, UMoviePipelineHighResSetting::StaticClass()},
        {EKnobSettingGroup::MotionBlur, UMotionBlurSetting::StaticClass()},
        {EKnobSettingGroup::Output, UMoviePipelineOutputSetting::StaticClass()},
    };
    for (const auto& Entry : SettingClasses)
    {
        Settings[Entry.first] = Config->FindOrAddSettingByClass(Entry.second);
    }

    auto* BasePass =
        Cast<UVeltrinCustomDeferredPass>(Config->FindOrAddSettingByClass(UVeltrinCustomDeferredPass::StaticClass()));
    std::vector<UMoviePipelineSetting*> DeferredPasses{BasePass};
    std::vector<UMoviePipelineSetting*> ObjectIdPasses;

    FVeltrinSelectedPasses Selection;
    CollectSelectedRenderPasses(Render.render_options(), Selection);
    for (const auto& [Name, Class] : DeferredPassClasses)
    {
        if (Selection.Contains(Name))
        {
            DeferredPasses.push_back(Config->FindOrAddSettingByClass(Class));
        }
    }
    for (const auto& [Name, Class] : ObjectIdPassClasses)
    {
        if (Selection.Contains(Name))
        {
            ObjectIdPasses.push_back(Config->FindOrAddSettingByClass(Class));
        }
    }

    const float UnitScale = Info.convert_to_tavik_units() ? 0.01f : 1.0f;
    for (const auto& [Name, Material] : PostProcessMaterials)
    {
        if (!Selection.Contains(Name) || !BasePass)
        {
            continue;
        }
        FVeltrinPostProcessPass Pass;
        Pass.Name = Name;
        if (Name == "WorldPosition" || Name == "WorldDepth")
        {
            // These two show world units; the client may want them in its own.
            if (auto* Dynamic = Cast<UMaterialInstanceDynamic>(Material))
            {
                Dynamic->SetScalarParameterValue("UnitScale", UnitScale);
                Pass.Material = FSoftObjectPath(Dynamic);
            }
            else
            {
                VLOG(VeltrinServerLog, Error, "Couldn't add the render pass correctly. The material for {} is nullptr",
                    Name);
            }
        }
        else if (Material)
        {
            Pass.Material = FSoftObjectPath(Material);
        }
        BasePass->PostProcessPasses.push_back(std::move(Pass));
    }

    if (auto* HighRes = Cast<UMoviePipelineHighResSetting>(Settings[EKnobSettingGroup::HighRes]))
    {
        HighRes->TileCount = 1;
        HighRes->OverlapRatio = 0.f;
    }
    if (auto* Output = Cast<UMoviePipelineOutputSetting>(Settings[EKnobSettingGroup::Output]))
    {
        Output->bUseCustomFrameRate = false;
        Output->OutputFrameRate.Numerator = 24;
        Output->bOverrideExistingOutput = true;
        Output->HandleFrameCount = 0;
        Output->OutputFrameStep = 1;
        Output->VersionNumber = 1;
        Output->bAutoVersion = false;
        Output->FrameNumberOffset = 0;
    }

    // Both lists: a knob may come in either, and one sent in both is applied twice.
    ApplyKnobs(Render.render_options().knobs_trigger_rerender(), Settings, DeferredPasses);
    ApplyKnobs(Render.render_options().knobs_no_trigger_rerender(), Settings, DeferredPasses);
    ApplyOutputSettings(Settings[EKnobSettingGroup::Output], Render, DeferredPasses);

    if (Render.cameras_size() > 0)
    {
        const bool bConvert = Info.convert_to_tavik_units();
        VeltrinSequenceHelpers::ApplyRequestCameras(
            Render, std::vector<UObject*>(DeferredPasses.begin(), DeferredPasses.end()), bConvert);
        VeltrinSequenceHelpers::ApplyRequestCameras(
            Render, std::vector<UObject*>(ObjectIdPasses.begin(), ObjectIdPasses.end()), bConvert);
    }
    if (Render.has_commands())
    {
        ApplyConsoleCommands(
            Render.commands(), Config->FindOrAddSettingByClass(UMoviePipelineConsoleVariableSetting::StaticClass()));
    }

    if (Render.has_output_parameters())
    {
        if (auto* Exr = Cast<UVeltrinMoviePipelineImageSequenceOutput_EXR>(
                Config->FindOrAddSettingByClass(UVeltrinMoviePipelineImageSequenceOutput_EXR::StaticClass())))
        {
            Exr->bMultilayer = true;
            Exr->Overscan = Info.overscan();
            // By name: the wire numbers ZIP 1 and PIZ 2, the output PIZ 1 and ZIP 2.
            switch (Render.output_parameters().compression())
            {
            case orsem::OutputParameters::ZIP: Exr->Compression = EVeltrinEXRCompressionFormat::ZIP; break;
            case orsem::OutputParameters::PIZ: Exr->Compression = EVeltrinEXRCompressionFormat::PIZ; break;
            default: Exr->Compression = EVeltrinEXRCompressionFormat::None; break;
            }
        }
    }
    else
    {
        Config->FindOrAddSettingByClass(UVeltrinCacheImageOutput::StaticClass());
    }
    return 0;
}
