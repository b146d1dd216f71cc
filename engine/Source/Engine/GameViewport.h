#pragma once
// The game's view of a play session: the viewport the player camera renders
// into, with the input state the editor asks about (whether the game holds
// the mouse), and its client, which owns the mouse lock mode.
#include "Core/CoreTypes.h"
#include "CoreUObject/Object.h"

#include <memory>
#include <string>
#include <vector>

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

// The last image a play session rendered for a game viewport, kept as the
// renderer made it: turning it into a picture costs only when someone looks.
// Immutable once handed to the viewport, so any thread may encode it.
class IViewportImage
{
public:
    virtual ~IViewportImage() = default;
    virtual int32 GetWidth() const = 0;
    virtual int32 GetHeight() const = 0;
    // The sequence frame it shows.
    virtual int32 GetFrameNumber() const = 0;
    // The image as a PNG file (display colours); false with OutError when it
    // cannot be encoded.
    virtual bool EncodePng(std::vector<uint8>& OutBytes, std::string& OutError) const = 0;
};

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

    // What the session last rendered for the player's view; null until a
    // render has finished in this viewport's world.
    const std::shared_ptr<const IViewportImage>& GetLastRenderedImage() const { return LastRenderedImage; }
    // Changes with every image set, also across viewports, so a watcher can
    // tell a new image from the one it has.
    uint64 GetLastRenderedImageVersion() const { return LastRenderedImageVersion; }
    void SetLastRenderedImage(std::shared_ptr<const IViewportImage> Image);

private:
    FViewport Viewport;
    std::shared_ptr<const IViewportImage> LastRenderedImage;
    uint64 LastRenderedImageVersion = 0;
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
