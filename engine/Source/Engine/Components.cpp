/*
 * Registers the component classes and implements their transforms, materials, bounds and cine
 * camera lens. Scene components store only a transform relative to their attach parent, and the
 * world transform is composed up the parent chain on each request. Every change the renderer cares
 * about goes through a setter that calls MarkRenderStateDirty. A cine camera keeps FieldOfView and
 * AspectRatio derived from its focal length and filmback, recomputing both after every lens or
 * filmback change.
 */
#include "Engine/Components.h"

#include "Engine/Actor.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_UCLASS(UActorComponent, "ActorComponent", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(USceneComponent, "SceneComponent", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(UPrimitiveComponent, "PrimitiveComponent", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(UStaticMeshComponent, "StaticMeshComponent", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(UParticleSystemComponent, "ParticleSystemComponent", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(UCameraComponent, "CameraComponent", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(UCineCameraComponent, "CineCameraComponent", "/Script/CinematicCamera", NoClassSetup)
IMPLEMENT_UCLASS(ULightComponent, "LightComponent", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(UPointLightComponent, "PointLightComponent", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(USpotLightComponent, "SpotLightComponent", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(UDirectionalLightComponent, "DirectionalLightComponent", "/Script/Engine", NoClassSetup)

AActor* UActorComponent::GetOwner() const
{
    return Cast<AActor>(GetOuter());
}

UWorld* UActorComponent::GetWorld() const
{
    const AActor* Owner = GetOwner();
    return Owner ? Owner->GetWorld() : nullptr;
}

FTransform USceneComponent::GetComponentTransform() const
{
    // Composed from the component upward: Relative * Parent * Grandparent, and so on up to the top
    // of the chain.
    FTransform World = RelativeTransform;
    for (const USceneComponent* Parent = AttachParent; Parent; Parent = Parent->AttachParent)
    {
        World = World * Parent->RelativeTransform;
    }
    return World;
}

void USceneComponent::SetWorldTransform(const FTransform& Transform)
{
    if (!AttachParent)
    {
        // Without a parent, world and relative are the same.
        SetRelativeTransform(Transform);
        return;
    }
    // Relative = World relative to the parent (rotation and translation;
    // the parent's scale divides).
    const FTransform Parent = AttachParent->GetComponentTransform();
    const FQuat InverseRotation = Parent.Rotation.Inverse();
    FTransform Relative;
    Relative.Rotation = InverseRotation * Transform.Rotation;
    const FVector Local = InverseRotation.RotateVector(Transform.Translation - Parent.Translation);
    // An axis whose parent scale is near zero yields 0 instead of dividing by zero. Example: a
    // parent at (100,0,0) with no rotation and scale 2, given a world translation of (300,0,0),
    // gives a local offset of (200,0,0) and a relative translation of (100,0,0).
    const auto SafeDiv = [](double A, double B) { return std::abs(B) > 1e-12 ? A / B : 0.0; };
    Relative.Translation = FVector(
        SafeDiv(Local.X, Parent.Scale3D.X), SafeDiv(Local.Y, Parent.Scale3D.Y), SafeDiv(Local.Z, Parent.Scale3D.Z));
    Relative.Scale3D = FVector(SafeDiv(Transform.Scale3D.X, Parent.Scale3D.X),
        SafeDiv(Transform.Scale3D.Y, Parent.Scale3D.Y), SafeDiv(Transform.Scale3D.Z, Parent.Scale3D.Z));
    RelativeTransform = Relative;
    MarkRenderStateDirty();
}

bool UPrimitiveComponent::ShouldRender() const
{
    const AActor* Owner = GetOwner();
    // An owner hidden in game hides all of its primitives, even those whose own flags say visible.
    return IsVisible() && !IsHiddenInGame() && !(Owner && Owner->IsHidden()) && HasRenderData();
}

UMaterialInterface* UPrimitiveComponent::GetMaterial(int32 Index) const
{
    // The range comes from GetNumMaterials, which for a mesh can exceed the number of stored
    // overrides.
    if (Index < 0 || Index >= GetNumMaterials())
    {
        return nullptr;
    }
    // A slot past the overrides, or a null override, gives the default material. Example: a mesh
    // with 3 sections and 1 override returns the default for index 2.
    UMaterialInterface* Material =
        Index < static_cast<int32>(Materials.size()) ? Materials[static_cast<size_t>(Index)] : nullptr;
    return Material ? Material : UMaterial::GetDefaultMaterial();
}

void UPrimitiveComponent::SetMaterial(int32 Index, UMaterialInterface* Material)
{
    if (Index < 0)
    {
        return;
    }
    if (static_cast<size_t>(Index) >= Materials.size())
    {
        // Growing fills the new slots with nulls, which mean default. Example: SetMaterial(3, M)
        // on an empty list gives four slots, the first three null.
        Materials.resize(static_cast<size_t>(Index) + 1, nullptr);
    }
    Materials[static_cast<size_t>(Index)] = Material;
    MarkRenderStateDirty();
}

void UPrimitiveComponent::GetUsedMaterials(std::vector<UMaterialInterface*>& OutMaterials) const
{
    for (int32 I = 0; I < GetNumMaterials(); ++I)
    {
        UMaterialInterface* Material = GetMaterial(I);
        // Entries already in OutMaterials count as seen too, so repeated calls across components
        // collect each material once.
        if (Material && std::find(OutMaterials.begin(), OutMaterials.end(), Material) == OutMaterials.end())
        {
            OutMaterials.push_back(Material);
        }
    }
}

void UStaticMeshComponent::SetStaticMesh(UStaticMesh* Mesh)
{
    StaticMesh = Mesh;
    MarkRenderStateDirty();
}

bool UStaticMeshComponent::HasRenderData() const
{
    // A mesh with no triangles counts as nothing to draw.
    return StaticMesh && StaticMesh->GetNumTriangles() > 0;
}

FBox UStaticMeshComponent::GetBounds() const
{
    return StaticMesh ? StaticMesh->GetBoundingBox().TransformBy(GetComponentTransform()) : FBox();
}

int32 UStaticMeshComponent::GetNumMaterials() const
{
    // Example: a mesh with 2 sections and 3 overrides reports 3 slots.
    return std::max(StaticMesh ? StaticMesh->GetNumSections() : 0, static_cast<int32>(Materials.size()));
}

FBox UParticleSystemComponent::GetBounds() const
{
    // Without template geometry, the bounds are a cube 100 units wide centred on the component.
    const FBox Local = Template && Template->GetGeometry() ? Template->GetBoundingBox()
                                                           : FBox(FVector(-50, -50, -50), FVector(50, 50, 50));
    return Local.TransformBy(GetComponentTransform());
}

UCineCameraComponent::UCineCameraComponent()
{
    // Derives the lens from the defaults: 2*atan(36/(2*35)) is about 54.4 degrees horizontally,
    // and 36/20.25 is about 1.78 for the aspect.
    UpdateCameraLens();
}

void UCineCameraComponent::SetCurrentFocalLength(float InFocalLength)
{
    CurrentFocalLength = InFocalLength;
    UpdateCameraLens();
}

void UCineCameraComponent::SetFilmback(const FCameraFilmbackSettings& InFilmback)
{
    Filmback = InFilmback;
    UpdateCameraLens();
}

void UCineCameraComponent::SetFieldOfView(float InFieldOfView)
{
    // The lens follows: the focal length that gives this horizontal view.
    if (InFieldOfView > 0 && InFieldOfView < 180)
    {
        // Example: 90 degrees on a 36 mm sensor gives 36/(2*tan 45) = 18 mm.
        CurrentFocalLength = static_cast<float>(Filmback.SensorWidth / (2.0 * std::tan(InFieldOfView * PI / 360.0)));
    }
    UpdateCameraLens();
}

float UCineCameraComponent::GetHorizontalFieldOfView() const
{
    // A focal length of zero or less reports 0 instead of dividing by it.
    return CurrentFocalLength > 0
               ? static_cast<float>(2.0 * std::atan(Filmback.SensorWidth / (2.0 * CurrentFocalLength)) * 180.0 / PI)
               : 0.f;
}

float UCineCameraComponent::GetVerticalFieldOfView() const
{
    return CurrentFocalLength > 0
               ? static_cast<float>(2.0 * std::atan(Filmback.SensorHeight / (2.0 * CurrentFocalLength)) * 180.0 / PI)
               : 0.f;
}

void UCineCameraComponent::UpdateCameraLens()
{
    FieldOfView = GetHorizontalFieldOfView();
    AspectRatio = Filmback.SensorAspectRatio();
}
