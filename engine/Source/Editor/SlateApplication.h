#pragma once
// The editor's input routing. A mouse press is offered to the pre-input
// listeners before anything handles it; a press inside a play session's game
// viewport gives that viewport focus and mouse capture for as long as the
// button is held, so listeners can tell a click in the game from a click
// elsewhere in the editor.
#include "Core/Delegates.h"
#include "Core/Math.h"

class FViewport;

struct FPointerEvent
{
    FVector2D ScreenSpacePosition;
    int32 Button = 0; // 0 left, 1 middle, 2 right
};

class FSlateApplication
{
public:
    static FSlateApplication& Get();

    TMulticastDelegate<const FPointerEvent&>& OnApplicationMousePreInputButtonDownListener()
    {
        return PreInputButtonDown;
    }

    // A press inside GameViewport (null: elsewhere in the editor).
    void ProcessMouseButtonDown(const FPointerEvent& Event, FViewport* GameViewport);
    void ProcessMouseButtonUp(const FPointerEvent& Event);
    // Press and release, as a click.
    void ProcessClick(const FPointerEvent& Event, FViewport* GameViewport);

private:
    FSlateApplication() = default;
    TMulticastDelegate<const FPointerEvent&> PreInputButtonDown;
    FViewport* CapturedViewport = nullptr;
};
