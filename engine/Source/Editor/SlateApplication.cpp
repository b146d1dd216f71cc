/*
 * Routes mouse presses: a press inside a game viewport gives that viewport focus and mouse capture
 * and is remembered in CapturedViewport until the release clears it, and each press then reaches
 * the pre-input listeners.
 */
#include "Editor/SlateApplication.h"

#include "Engine/GameViewport.h"

FSlateApplication& FSlateApplication::Get()
{
    static FSlateApplication Instance;
    return Instance;
}

void FSlateApplication::ProcessMouseButtonDown(const FPointerEvent& Event, FViewport* GameViewport)
{
    if (GameViewport)
    {
        GameViewport->SetFocus(true);
        GameViewport->SetMouseCapture(true);
        CapturedViewport = GameViewport;
    }
    // The broadcast comes after the capture, so listeners already find the viewport focused.
    PreInputButtonDown.Broadcast(Event);
}

void FSlateApplication::ProcessMouseButtonUp(const FPointerEvent&)
{
    if (CapturedViewport)
    {
        CapturedViewport->SetMouseCapture(false);
        CapturedViewport = nullptr;
    }
}

void FSlateApplication::ProcessClick(const FPointerEvent& Event, FViewport* GameViewport)
{
    ProcessMouseButtonDown(Event, GameViewport);
    ProcessMouseButtonUp(Event);
}
