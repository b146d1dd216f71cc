#pragma once
// The actors a play session adds to its world: the default pawn the player
// possesses, the player controller (with its cinematic mode) and the player
// camera manager (field of view and the cached camera view), and the game
// instance that holds the local players' controllers.
#include "Engine/Actor.h"

#include <vector>

class ADefaultPawn : public AActor
{
    DECLARE_UCLASS(ADefaultPawn, AActor)

public:
    void InitializeComponents() override;
};

// The point of view a camera gives: where, which way, how wide.
struct FMinimalViewInfo
{
    FVector Location;
    FRotator Rotation;
    float FOV = 90.f; // horizontal, degrees
    float AspectRatio = 1.777778f;
    bool bConstrainAspectRatio = false;
};

struct FCameraCacheEntry
{
    float TimeStamp = 0.f;
    FMinimalViewInfo POV;
};

class APlayerCameraManager : public AActor
{
    DECLARE_UCLASS(APlayerCameraManager, AActor)

public:
    float GetFOVAngle() const { return LockedFOV > 0.f ? LockedFOV : DefaultFOV; }
    // Locks the field of view until UnlockFOV.
    void SetFOV(float NewFOV) { LockedFOV = NewFOV; }
    void UnlockFOV() { LockedFOV = 0.f; }
    const FMinimalViewInfo& GetCameraCacheView() const { return CameraCache.POV; }
    void SetCameraCachePOV(const FMinimalViewInfo& POV) { CameraCache.POV = POV; }
    // Points the cached view from the view target's place with the current
    // field of view.
    void UpdateCamera();

    float DefaultFOV = 90.f;
    float LockedFOV = 0.f;
    float DefaultAspectRatio = 1.777778f;
    bool bDefaultConstrainAspectRatio = false;
    AActor* ViewTarget = nullptr;

private:
    FCameraCacheEntry CameraCache;
};

class APlayerController : public AActor
{
    DECLARE_UCLASS(APlayerController, AActor)

public:
    // Cinematic mode hides the player (its pawn) and the HUD, and blocks
    // movement and turning input, each as its flag asks.
    void SetCinematicMode(
        bool bInCinematicMode, bool bHidePlayer, bool bAffectsHUD, bool bAffectsMovement, bool bAffectsTurning);
    void Possess(AActor* InPawn);
    AActor* GetPawn() const { return Pawn; }
    APlayerCameraManager* PlayerCameraManager = nullptr;

    bool bCinematicMode = false;
    bool bHidePawnInCinematicMode = false;
    bool bShowHUD = true;
    bool IsMoveInputIgnored() const { return bIgnoreMoveInput; }
    bool IsLookInputIgnored() const { return bIgnoreLookInput; }

private:
    AActor* Pawn = nullptr;
    bool bIgnoreMoveInput = false;
    bool bIgnoreLookInput = false;
};

class UGameInstance : public UObject
{
    DECLARE_UCLASS(UGameInstance, UObject)

public:
    APlayerController* GetFirstLocalPlayerController() const
    {
        return LocalPlayerControllers.empty() ? nullptr : LocalPlayerControllers.front();
    }
    std::vector<APlayerController*> LocalPlayerControllers;
};
