// The render manager's life and state: its executor, what it is doing, and
// the image cache behind its operations.
#include "VeltrinCustomRenderManager.h"

#include "Editor/PlaySession.h"
#include "Engine/Engine.h"
#include "VeltrinCustomPIEExecutor.h"

IMPLEMENT_UCLASS(UVeltrinCustomRenderManager, "VeltrinCustomRenderManager", "/Script/VeltrinServer", NoClassSetup)

const char* const UVeltrinCustomRenderManager::NoExecutorText = "No Executor Created for Render Manager";
const char* const UVeltrinCustomRenderManager::ClientLeftText =
    "The render was cancelled: the client closed its end of the connection before the answer.";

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
    // The executor is rooted, so it would never be collected without RemoveFromRoot; bindings go
    // first so none of its broadcasts reach a dying manager.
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
    // Clearing the pending timer keeps a callback from firing on this object after destruction.
    FGameThread::Get().ClearTimer(PendingTimer);
    StopWatchingRender();
    PendingRenders.clear();
}

void UVeltrinCustomRenderManager::SetupExecutor()
{
    if (Executor)
    {
        return;
    }
    // Created once in the transient package; later calls return early, so bindings are never added
    // twice.
    Executor = NewObject<UVeltrinCustomPIEExecutor>(GetTransientPackage());
    // The root keeps the executor alive until the destructor removes it.
    Executor->AddToRoot();
    Executor->OnExecutorPIECloseFinished().AddRaw(this, &UVeltrinCustomRenderManager::OnPIEEnded);
    Executor->OnExecutorPIEStartUpFailed().AddRaw(this, &UVeltrinCustomRenderManager::OnMapOpenFailed);
    Executor->OnExecutorErrored().AddRaw(this, &UVeltrinCustomRenderManager::OnTavikMovieRenderErrored);
    Executor->OnExecutorFinished().AddRaw(this, &UVeltrinCustomRenderManager::OnExecutorFinished);
}

// The map comparison ignores case, so "/Game/Maps/A" matches "/game/maps/a".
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
        // Reports NoExecutorText when SetupExecutor has not yet run.
        OutError = NoExecutorText;
        return false;
    }
    return Executor->GetSequenceInfo(Request, OutInfo, OutError);
}

bool UVeltrinCustomRenderManager::IsRenderRunning() const
{
    // A pipeline-finished binding held by this manager marks a render it still waits on; nothing
    // else is read here.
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
    // Checked in priority order: a running render beats a map wait, and a map wait beats watching.
    if (IsRenderRunning()) return EVeltrinRenderState::Rendering;
    if (!MapOpenHandles.empty()) return EVeltrinRenderState::WaitingForMap;
    if (bWatching) return EVeltrinRenderState::Watching;
    return EVeltrinRenderState::Idle;
}

void UVeltrinCustomRenderManager::CacheImage(const std::string& PassName, std::shared_ptr<const FImagePixelData> Image)
{
    ImageCache.Store(PassName, std::move(Image));
}

const FImagePixelData* UVeltrinCustomRenderManager::FindCachedImage(const std::string& PassName) const
{
    return ImageCache.Find(PassName);
}

void UVeltrinCustomRenderManager::EmptyImageCache()
{
    ImageCache.Empty();
}

void UVeltrinCustomRenderManager::FillImageFromCache(
    VeltrinImageTransfer::FImageAnswerSource& Source, const FVeltrinChannelSelection& Selection) const
{
    ImageCache.Fill(Source, Selection);
}

std::string UVeltrinCustomRenderManager::MakeCacheKey(const orsem::RequestWrapper& Request)
{
    return FVeltrinImageCache::MakeKey(Request);
}
