// The editor watchers of a finished render's session: an edit empties the
// image cache, a click outside the game ends the session.
#include "Content/PackageLoader.h"
#include "Editor/PlaySession.h"
#include "Editor/SlateApplication.h"
#include "Engine/Engine.h"
#include "Engine/GameViewport.h"
#include "VeltrinCustomPIEExecutor.h"
#include "VeltrinCustomRenderManager.h"

// Does nothing without an executor or editor; otherwise it asks the editor to end play and binds
// the executor's OnPIEEnded to the editor's end-of-play event.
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

// Only the click watcher stops here; the world watcher stays bound until an edit or the next
// render removes it.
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

// A single edit is enough to empty the cache, so the watcher removes itself; the next completed
// render binds it again.
void UVeltrinCustomRenderManager::OnDirtyWorld(UPackage*, bool)
{
    // Any edit may change what the cached images show.
    ImageCache.ForgetImages();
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

// A click while any play-session viewport holds mouse capture is inside the game and is ignored;
// any other click ends the session.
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
