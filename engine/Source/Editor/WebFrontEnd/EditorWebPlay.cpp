/*
 * Reads the state of the first play-in-editor session that has a game viewport and a world, and
 * hands mouse presses from the page to the editor's click routing. FindPlayContext is the shared
 * lookup. Describe builds the JSON status from it, and FindLastImage returns its newest rendered
 * image. Press falls back to the editor when the lookup finds nothing. Each function looks the
 * session up again, so a session that starts or ends between calls is seen at once.
 */
#include "Editor/WebFrontEnd/EditorWebPlay.h"

#include "Editor/SlateApplication.h"
#include "Engine/Engine.h"
#include "Engine/GameFramework.h"
#include "Engine/GameViewport.h"
#include "Engine/World.h"

namespace {

// The first play session's context that has a game viewport: the one the
// page shows.
const FWorldContext* FindPlayContext()
{
    // Without an engine there is no session, so Describe reports running false and a press goes to
    // the editor.
    if (!GEngine)
    {
        return nullptr;
    }
    for (const auto& Context : GEngine->GetWorldContexts())
    {
        // Contexts of other world types, and sessions whose viewport or world is gone, are
        // skipped. The first match in the engine's own order wins.
        if (Context->WorldType == EWorldType::PIE && Context->GameViewport && Context->World())
        {
            return Context.get();
        }
    }
    return nullptr;
}

// The answer is JSON null when there is no game instance, no first local player controller or no
// camera manager. The name is the camera's view target's name, or the manager's own name when it
// has no target.
nlohmann::json DescribeCamera(const FWorldContext& Context)
{
    const APlayerController* Controller =
        Context.OwningGameInstance ? Context.OwningGameInstance->GetFirstLocalPlayerController() : nullptr;
    const APlayerCameraManager* Camera = Controller ? Controller->PlayerCameraManager : nullptr;
    if (!Camera)
    {
        return nullptr;
    }
    const FMinimalViewInfo& View = Camera->GetCameraCacheView();
    return {
        {"name", Camera->ViewTarget ? Camera->ViewTarget->GetName() : Camera->GetName()},
        {"location", {View.Location.X, View.Location.Y, View.Location.Z}},
        {"rotation", {View.Rotation.Pitch, View.Rotation.Yaw, View.Rotation.Roll}},
        {"fov", View.FOV},
        {"aspectRatio", View.AspectRatio},
        {"constrainAspectRatio", View.bConstrainAspectRatio},
    };
}

} // namespace

namespace EditorWebPlay {

FWebResult Describe()
{
    const FWorldContext* Context = FindPlayContext();
    if (!Context)
    {
        return FWebResult::Ok({{"running", false}});
    }
    const UGameViewportClient& Client = *Context->GameViewport;
    const FViewport& Viewport = *Client.GetGameViewport();
    nlohmann::json Image = nullptr;
    // Image stays JSON null until the viewport has rendered at least once.
    if (const std::shared_ptr<const IViewportImage>& Last = Client.GetLastRenderedImage())
    {
        Image = {{"version", Client.GetLastRenderedImageVersion()}, {"width", Last->GetWidth()},
            {"height", Last->GetHeight()}, {"frame", Last->GetFrameNumber()}};
    }
    return FWebResult::Ok({
        {"running", true},
        {"world", Context->World()->GetName()},
        {"camera", DescribeCamera(*Context)},
        {"viewport", {{"width", Viewport.GetSizeX()}, {"height", Viewport.GetSizeY()}, {"focus", Viewport.HasFocus()},
                         {"capture", Viewport.HasMouseCapture()}}},
        {"image", Image},
    });
}

FWebResult Press(bool bInGame, const FPointerEvent& Event)
{
    // A press meant for a session that has ended meanwhile lands on the
    // editor, as it would where the game viewport was.
    const FWorldContext* Context = bInGame ? FindPlayContext() : nullptr;
    FViewport* Viewport = Context ? Context->GameViewport->GetGameViewport() : nullptr;
    FSlateApplication::Get().ProcessClick(Event, Viewport);
    // game is true only when a session's viewport took the press. False means the editor got it,
    // which also happens when bInGame asked for the game but no session was found.
    return FWebResult::Ok({{"game", Viewport != nullptr}});
}

std::shared_ptr<const IViewportImage> FindLastImage()
{
    const FWorldContext* Context = FindPlayContext();
    return Context ? Context->GameViewport->GetLastRenderedImage() : nullptr;
}

} // namespace EditorWebPlay
