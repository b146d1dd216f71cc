/*
 * Implements the play-session actors: the default pawn adds a mesh that is hidden in game, the
 * camera manager rebuilds its cached view from the view target, and the controller switches
 * cinematic flags and hands its pawn to the camera manager as view target. Possess only retargets
 * the camera when PlayerCameraManager is already set, so that pointer must be assigned first.
 */
#include "Engine/GameFramework.h"

IMPLEMENT_UCLASS(ADefaultPawn, "DefaultPawn", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(APlayerCameraManager, "PlayerCameraManager", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(APlayerController, "PlayerController", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(UGameInstance, "GameInstance", "/Script/Engine", NoClassSetup)

void ADefaultPawn::InitializeComponents()
{
    AActor::InitializeComponents();
    // The pawn's sphere shows where it is in the editor, never in the game.
    UStaticMeshComponent* Mesh = CreateComponent<UStaticMeshComponent>("MeshComponent");
    Mesh->SetHiddenInGame(true);
}

void APlayerCameraManager::UpdateCamera()
{
    // Starts from the cached view, so with no view target the last location and rotation are kept
    // and only the field of view and aspect settings are refreshed.
    FMinimalViewInfo POV = CameraCache.POV;
    if (ViewTarget)
    {
        POV.Location = ViewTarget->GetActorLocation();
        POV.Rotation = ViewTarget->GetActorRotation();
    }
    POV.FOV = GetFOVAngle();
    POV.AspectRatio = DefaultAspectRatio;
    POV.bConstrainAspectRatio = bDefaultConstrainAspectRatio;
    CameraCache.POV = POV;
}

void APlayerController::SetCinematicMode(
    bool bInCinematicMode, bool bHidePlayer, bool bAffectsHUD, bool bAffectsMovement, bool bAffectsTurning)
{
    bCinematicMode = bInCinematicMode;
    // Leaving cinematic mode clears this flag whatever bHidePlayer says.
    bHidePawnInCinematicMode = bCinematicMode && bHidePlayer;
    if (bAffectsHUD)
    {
        bShowHUD = !bCinematicMode;
    }
    if (bAffectsMovement)
    {
        bIgnoreMoveInput = bCinematicMode;
    }
    if (bAffectsTurning)
    {
        bIgnoreLookInput = bCinematicMode;
    }
    // With bHidePlayer false the pawn's visibility is left alone both on entering and on leaving;
    // with it true, leaving unhides the pawn.
    if (Pawn && bHidePlayer)
    {
        Pawn->SetActorHiddenInGame(bCinematicMode);
    }
}

void APlayerController::Possess(AActor* InPawn)
{
    Pawn = InPawn;
    if (PlayerCameraManager)
    {
        PlayerCameraManager->ViewTarget = InPawn;
    }
}
