#pragma once
// The game's view of a play session: the viewport the player camera renders
// into, with the input state the editor asks about (whether the game holds
// the mouse), and its client, which owns the mouse lock mode.
#include "Core/CoreTypes.h"
#include "CoreUObject/Object.h"

#include <string>

enum class EMouseLockMode : uint8
{
    DoNotLock = 0,
    LockOnCapture,
    LockAlways,
    LockInFullscreen,
};

class FViewport
{
public:
    int32 GetSizeX() const { return SizeX; }
    int32 GetSizeY() const { return SizeY; }
    void SetSize(int32 InSizeX, int32 InSizeY);
    // Keyboard focus stays after a click inside the game; mouse capture
    // lasts while a button pressed inside the game is held.
    bool HasFocus() const { return bHasFocus; }
    bool HasMouseCapture() const { return bHasMouseCapture; }
    void SetFocus(bool bValue) { bHasFocus = bValue; }
    void SetMouseCapture(bool bValue) { bHasMouseCapture = bValue; }

private:
    int32 SizeX = 1280;
    int32 SizeY = 720;
    bool bHasFocus = false;
    bool bHasMouseCapture = false;
};

class UWorld;

class UGameViewportClient : public UObject
{
    DECLARE_UCLASS(UGameViewportClient, UObject)

public:
    FViewport* GetGameViewport() { return &Viewport; }
    const FViewport* GetGameViewport() const { return &Viewport; }
    EMouseLockMode GetMouseLockMode() const { return MouseLockMode; }
    void SetMouseLockMode(EMouseLockMode Mode) { MouseLockMode = Mode; }
    UWorld* GetWorld() const { return World; }
    void Init(UWorld* InWorld, EMouseLockMode InMouseLockMode)
    {
        World = InWorld;
        MouseLockMode = InMouseLockMode;
    }

private:
    FViewport Viewport;
    EMouseLockMode MouseLockMode = EMouseLockMode::LockOnCapture;
    UWorld* World = nullptr;
};

// The project's input settings (Config/DefaultInput.ini in a project).
class UInputSettings : public UObject
{
    DECLARE_UCLASS(UInputSettings, UObject)

public:
    EMouseLockMode DefaultViewportMouseLockMode = EMouseLockMode::LockOnCapture;
};
