/*
 * UEditorEngine, kept in the global GEditor, queues play-in-editor requests and serves them on the
 * next game-thread tick. RequestPlaySession and RequestEndPlayMap only record work and schedule
 * one shared timer. ServeQueuedRequests ends a session before starting one, so an end and a new
 * request in the same tick restart play. StartQueuedPlaySession duplicates the editor world, or an
 * override map, into a PIE context with its player objects and sequence players; EndPlayMap
 * destroys every PIE context. FEditorDelegates announce a start, a dropped or failed request, and
 * an end.
 */
#include "Editor/PlaySession.h"

#include "Content/LevelSequence.h"
#include "Content/PackageLoader.h"
#include "Core/Logging.h"
#include "Engine/GameFramework.h"
#include "Engine/LevelSequencePlayer.h"
#include "Engine/World.h"

DEFINE_LOG_CATEGORY(LogPlayLevel, Log);

IMPLEMENT_UCLASS(ULevelEditorPlaySettings, "LevelEditorPlaySettings", "/Script/UnrealEd", NoClassSetup)
IMPLEMENT_UCLASS(UEditorEngine, "EditorEngine", "/Script/UnrealEd", NoClassSetup)

TMulticastDelegate<bool> FEditorDelegates::PostPIEStarted;
TMulticastDelegate<bool> FEditorDelegates::EndPIE;
TMulticastDelegate<> FEditorDelegates::CancelPIE;

UEditorEngine* GEditor = nullptr;

UEditorEngine::UEditorEngine() = default;

UEditorEngine::~UEditorEngine()
{
    // Clears a pending timer so its lambda, which captures this, cannot run after destruction.
    FGameThread::Get().ClearTimer(PendingTick);
}

// Repeated calls return the existing engine. A first call roots it, sets GEngine as well, and
// gives it an editor context holding a fresh "Untitled" world.
UEditorEngine* UEditorEngine::Initialize()
{
    if (GEditor)
    {
        return GEditor;
    }
    GEditor = NewObject<UEditorEngine>(GetTransientPackage(), "EditorEngine");
    GEditor->AddToRoot();
    GEngine = GEditor;
    FWorldContext& Editor = GEditor->CreateNewWorldContext(EWorldType::Editor);
    Editor.SetCurrentWorld(NewObject<UWorld>(GEditor, "Untitled"));
    return GEditor;
}

void UEditorEngine::Shutdown()
{
    if (!GEditor)
    {
        return;
    }
    // A queued request is dropped silently here, with no CancelPIE, while a running session is
    // ended with its EndPIE before the globals are cleared.
    GEditor->QueuedRequest.reset();
    if (GEditor->PlayWorld)
    {
        GEditor->EndPlayMap();
    }
    UEditorEngine* Engine = GEditor;
    GEditor = nullptr;
    // GEngine is cleared only if it still points at this engine.
    if (GEngine == Engine)
    {
        GEngine = nullptr;
    }
    Engine->RemoveFromRoot();
    DestroyObject(Engine);
}

FWorldContext& UEditorEngine::GetEditorWorldContext()
{
    for (const auto& Context : GetWorldContexts())
    {
        if (Context->WorldType == EWorldType::Editor)
        {
            return *Context;
        }
    }
    // Creates an editor context if none exists, so a reference is always returned.
    return CreateNewWorldContext(EWorldType::Editor);
}

void UEditorEngine::RequestPlaySession(const FRequestPlaySessionParams& Params)
{
    // A second request before the tick replaces the first, and no CancelPIE is raised for the
    // replaced one.
    QueuedRequest = Params;
    ScheduleTick();
}

void UEditorEngine::RequestEndPlayMap()
{
    if (QueuedRequest)
    {
        // A session asked for but not started yet is called off: nothing is
        // left to end, and its waiters hear that it will not come.
        QueuedRequest.reset();
        VLOG(LogPlayLevel, Log, "Play session request cancelled before it started");
        FEditorDelegates::CancelPIE.Broadcast();
    }
    // Both branches can run: a queued request is cancelled at once, and a running session is ended
    // at the next tick.
    if (PlayWorld)
    {
        bRequestEndPlayMapQueued = true;
        ScheduleTick();
    }
}

void UEditorEngine::ScheduleTick()
{
    // At most one timer is pending, and every request made in the same tick is served by it.
    if (!FGameThread::Get().IsTimerActive(PendingTick))
    {
        PendingTick = FGameThread::Get().SetTimerForNextTick([this] { ServeQueuedRequests(); });
    }
}

void UEditorEngine::ServeQueuedRequests()
{
    // The handle is cleared before any work, so a request made during this pass can schedule a
    // fresh tick.
    PendingTick.Invalidate();
    if (bRequestEndPlayMapQueued)
    {
        bRequestEndPlayMapQueued = false;
        EndPlayMap();
    }
    // Ending comes first, so "end, then play" queued in one tick replaces the running session.
    if (QueuedRequest)
    {
        StartQueuedPlaySession();
    }
}

void UEditorEngine::StartQueuedPlaySession()
{
    // The request is taken and cleared before any early return, so every path leaves nothing
    // queued.
    const FRequestPlaySessionParams Params = std::move(*QueuedRequest);
    QueuedRequest.reset();
    if (PlayWorld)
    {
        VLOG(LogPlayLevel, Warning, "A play session is already running; the new request is ignored");
        FEditorDelegates::CancelPIE.Broadcast();
        return;
    }

    const UWorld* Source = GetEditorWorld();
    std::string MapName = "Untitled";
    // An empty override counts as none, and the editor world is copied under the name Untitled.
    if (Params.GlobalMapOverride && !Params.GlobalMapOverride->empty())
    {
        Source = LoadObject<UWorld>(*Params.GlobalMapOverride);
        MapName = *Params.GlobalMapOverride;
        if (!Source)
        {
            VLOG(LogPlayLevel, Error, "Cannot play {}: it does not load as a map", MapName);
            FEditorDelegates::CancelPIE.Broadcast();
            return;
        }
    }
    const ULevelEditorPlaySettings* Settings = Params.EditorPlaySettings;

    FWorldContext& Context = CreateNewWorldContext(EWorldType::PIE);
    Context.PIEInstance = NextPIEInstance++;
    // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole name is kept.
    // "/Game/Maps/Arena" as instance 3 becomes UEDPIE_3_Arena.
    const std::string ShortName = MapName.substr(MapName.find_last_of('/') + 1);
    UWorld* World = DuplicateWorld(
        Source, GetTransientPackage(), "UEDPIE_" + std::to_string(Context.PIEInstance) + "_" + ShortName);
    Context.SetCurrentWorld(World);

    UGameInstance* GameInstance = NewObject<UGameInstance>(World, "GameInstance");
    Context.OwningGameInstance = GameInstance;
    // Names as the engine numbers the first instance of each class, so the
    // pawn is always "DefaultPawn_0".
    AActor* Pawn = World->SpawnActor<ADefaultPawn>("DefaultPawn_0");
    APlayerController* Controller = World->SpawnActor<APlayerController>("PlayerController_0");
    Controller->PlayerCameraManager = World->SpawnActor<APlayerCameraManager>("PlayerCameraManager_0");
    // Possession and the first camera update happen before the controller is listed in the game
    // instance.
    Controller->Possess(Pawn);
    Controller->PlayerCameraManager->UpdateCamera();
    GameInstance->LocalPlayerControllers.push_back(Controller);

    UGameViewportClient* Viewport = NewObject<UGameViewportClient>(World, "GameViewport");
    Viewport->Init(World, GetDefault<UInputSettings>()->DefaultViewportMouseLockMode);
    // Settings may be null, and then the viewport does not take focus.
    Viewport->GetGameViewport()->SetFocus(Settings && Settings->GameGetsMouseControl);
    Context.GameViewport = Viewport;
    GameViewport = Viewport;
    // Setting PlayWorld marks a session as running: a later start is refused and RequestEndPlayMap
    // queues an end.
    PlayWorld = World;

    for (TActorIterator<ALevelSequenceActor> It(World); It; ++It)
    {
        It->SequencePlayer = ULevelSequencePlayer::CreateLevelSequencePlayer(
            World, Cast<ULevelSequence>(It->LevelSequence.TryLoad()), It->PlaybackSettings);
        // A sequence that fails to load or cast gives whatever player CreateLevelSequencePlayer
        // returns for null; only a non-null player with bAutoPlay starts.
        if (It->SequencePlayer && It->PlaybackSettings.bAutoPlay)
        {
            It->SequencePlayer->Play();
        }
    }

    VLOG(LogPlayLevel, Log, "Play in editor started: {}", MapName);
    FEditorDelegates::PostPIEStarted.Broadcast(false);
}

void UEditorEngine::EndPlayMap()
{
    bool bEnded = false;
    // Copied: destroying a context changes the list.
    std::vector<FWorldContext*> PIEContexts;
    for (const auto& Context : GetWorldContexts())
    {
        if (Context->WorldType == EWorldType::PIE)
        {
            PIEContexts.push_back(Context.get());
        }
    }
    for (FWorldContext* Context : PIEContexts)
    {
        // The engine's viewport is cleared only when it belongs to the context being destroyed.
        if (GameViewport == Context->GameViewport)
        {
            GameViewport = nullptr;
        }
        if (UWorld* World = Context->World())
        {
            DestroyObject(World);
        }
        DestroyWorldContext(*Context);
        bEnded = true;
    }
    // PlayWorld is cleared even when no PIE context existed, but EndPIE is raised only if at least
    // one context was destroyed.
    PlayWorld = nullptr;
    if (bEnded)
    {
        VLOG(LogPlayLevel, Log, "Play in editor ended");
        FEditorDelegates::EndPIE.Broadcast(false);
    }
}
