#pragma once
// Actor components: scene components with a transform below their parent;
// primitive components that render (mesh, materials, bounds and the flags
// the renderer and the stencil passes read and write); cameras plain and
// cine; punctual lights.
#include "Content/GltfImport.h"
#include "Content/Material.h"
#include "Content/StaticMesh.h"
#include "Core/Math.h"
#include "CoreUObject/Object.h"

#include <memory>
#include <string>
#include <vector>

class AActor;
class UWorld;

class UActorComponent : public UObject
{
    DECLARE_UCLASS(UActorComponent, UObject)

public:
    AActor* GetOwner() const;
    UWorld* GetWorld() const;
    // Tells the renderer that what it holds of this component is stale.
    void MarkRenderStateDirty() { ++RenderStateSerial; }
    uint64 GetRenderStateSerial() const { return RenderStateSerial; }

private:
    uint64 RenderStateSerial = 0;
};

class USceneComponent : public UActorComponent
{
    DECLARE_UCLASS(USceneComponent, UActorComponent)

public:
    void AttachToComponent(USceneComponent* Parent) { AttachParent = Parent; }
    USceneComponent* GetAttachParent() const { return AttachParent; }

    const FTransform& GetRelativeTransform() const { return RelativeTransform; }
    void SetRelativeTransform(const FTransform& Transform)
    {
        RelativeTransform = Transform;
        MarkRenderStateDirty();
    }
    // Relative transform composed with the parents'.
    FTransform GetComponentTransform() const;
    FVector GetComponentLocation() const { return GetComponentTransform().Translation; }
    FRotator GetComponentRotation() const { return GetComponentTransform().Rotator(); }
    FQuat GetComponentQuat() const { return GetComponentTransform().Rotation; }
    void SetWorldTransform(const FTransform& Transform);

    // Every flag the renderer reads changes through a setter, so the render
    // state is marked dirty with it.
    bool IsVisible() const { return bVisible; }
    void SetVisibility(bool bNewVisibility)
    {
        bVisible = bNewVisibility;
        MarkRenderStateDirty();
    }
    bool IsHiddenInGame() const { return bHiddenInGame; }
    void SetHiddenInGame(bool bNewHidden)
    {
        bHiddenInGame = bNewHidden;
        MarkRenderStateDirty();
    }

private:
    USceneComponent* AttachParent = nullptr;
    FTransform RelativeTransform;
    bool bVisible = true;
    bool bHiddenInGame = false;
};

class UPrimitiveComponent : public USceneComponent
{
    DECLARE_UCLASS(UPrimitiveComponent, USceneComponent)

public:
    // Whether the component is drawn in the game: visible, not hidden in
    // game, its actor not hidden in game, and something to draw.
    bool ShouldRender() const;
    virtual bool HasRenderData() const { return false; }

    // World-space bounds.
    virtual FBox GetBounds() const { return FBox(); }

    virtual int32 GetNumMaterials() const { return static_cast<int32>(Materials.size()); }
    // The material of a slot: the override set on the component, the
    // engine's default surface material when none.
    virtual UMaterialInterface* GetMaterial(int32 Index) const;
    void SetMaterial(int32 Index, UMaterialInterface* Material);
    // The materials of every slot, without duplicates.
    void GetUsedMaterials(std::vector<UMaterialInterface*>& OutMaterials) const;
    // The slots' own materials (null where the default applies).
    const std::vector<UMaterialInterface*>& GetMaterialOverrides() const { return Materials; }

    void SetCustomDepthStencilValue(int32 Value)
    {
        CustomDepthStencilValue = std::clamp(Value, 0, 255);
        MarkRenderStateDirty();
    }
    void SetCustomDepthStencilWriteMask(ERendererStencilMask Mask)
    {
        CustomDepthStencilWriteMask = Mask;
        MarkRenderStateDirty();
    }
    void SetRenderCustomDepth(bool bValue)
    {
        bRenderCustomDepth = bValue;
        MarkRenderStateDirty();
    }
    void SetCastShadow(bool bValue)
    {
        CastShadow = bValue;
        MarkRenderStateDirty();
    }
    void SetCastHiddenShadow(bool bValue)
    {
        bCastHiddenShadow = bValue;
        MarkRenderStateDirty();
    }
    int32 GetCustomDepthStencilValue() const { return CustomDepthStencilValue; }
    ERendererStencilMask GetCustomDepthStencilWriteMask() const { return CustomDepthStencilWriteMask; }
    bool GetRenderCustomDepth() const { return bRenderCustomDepth; }
    bool GetCastShadow() const { return CastShadow; }
    bool GetCastHiddenShadow() const { return bCastHiddenShadow; }

protected:
    std::vector<UMaterialInterface*> Materials;

private:
    bool CastShadow = true;
    bool bCastHiddenShadow = false;
    bool bRenderCustomDepth = false;
    int32 CustomDepthStencilValue = 0;
    ERendererStencilMask CustomDepthStencilWriteMask = ERendererStencilMask::ERSM_Default;
};

class UStaticMeshComponent : public UPrimitiveComponent
{
    DECLARE_UCLASS(UStaticMeshComponent, UPrimitiveComponent)

public:
    void SetStaticMesh(UStaticMesh* Mesh);
    UStaticMesh* GetStaticMesh() const { return StaticMesh; }
    bool HasRenderData() const override;
    FBox GetBounds() const override;
    int32 GetNumMaterials() const override;

private:
    UStaticMesh* StaticMesh = nullptr;
};

class UParticleSystemComponent : public UPrimitiveComponent
{
    DECLARE_UCLASS(UParticleSystemComponent, UPrimitiveComponent)

public:
    // Particles have no fixed geometry; a mesh, when given, stands for where
    // they are drawn (and bounds them).
    UStaticMesh* Template = nullptr;
    bool HasRenderData() const override { return true; }
    FBox GetBounds() const override;
};

enum class ECameraProjectionMode
{
    Perspective,
    Orthographic,
};

class UCameraComponent : public USceneComponent
{
    DECLARE_UCLASS(UCameraComponent, USceneComponent)

public:
    virtual void SetFieldOfView(float InFieldOfView) { FieldOfView = InFieldOfView; }
    void SetAspectRatio(float InAspectRatio) { AspectRatio = InAspectRatio; }

    float FieldOfView = 90.f; // horizontal, degrees
    float AspectRatio = 1.777778f;
    bool bConstrainAspectRatio = false;
    ECameraProjectionMode ProjectionMode = ECameraProjectionMode::Perspective;
    float OrthoWidth = 512.f; // cm
};

struct FCameraFilmbackSettings
{
    float SensorWidth = 36.f; // mm
    float SensorHeight = 20.25f;
    float SensorAspectRatio() const { return SensorHeight > 0 ? SensorWidth / SensorHeight : 0.f; }
};

struct FCameraFocusSettings
{
    float ManualFocusDistance = 100000.f; // cm
};

class UCineCameraComponent : public UCameraComponent
{
    DECLARE_UCLASS(UCineCameraComponent, UCameraComponent)

public:
    UCineCameraComponent();

    // A cine camera's field of view and aspect ratio follow its lens and
    // filmback.
    void SetCurrentFocalLength(float InFocalLength);
    void SetFilmback(const FCameraFilmbackSettings& InFilmback);
    void SetFieldOfView(float InFieldOfView) override;
    float GetHorizontalFieldOfView() const;
    float GetVerticalFieldOfView() const;

    FCameraFilmbackSettings Filmback;
    FCameraFocusSettings FocusSettings;
    float CurrentFocalLength = 35.f; // mm
    float CurrentAperture = 2.8f;    // f-stop

private:
    void UpdateCameraLens();
};

class ULightComponent : public USceneComponent
{
    DECLARE_UCLASS(ULightComponent, USceneComponent)

public:
    float Intensity = 1.f;
    FLinearColor LightColor = FLinearColor::White();
    bool CastShadows = true;
    // Light leaves along the component's forward (+X) axis (spot and
    // directional lights).
    FVector GetDirection() const { return GetComponentTransform().Rotation.GetForwardVector(); }
};

class UPointLightComponent : public ULightComponent
{
    DECLARE_UCLASS(UPointLightComponent, ULightComponent)

public:
    float AttenuationRadius = 0.f; // cm; 0 is unbounded
    float SourceRadius = 0.f;
};

class USpotLightComponent : public UPointLightComponent
{
    DECLARE_UCLASS(USpotLightComponent, UPointLightComponent)

public:
    float InnerConeAngle = 0.f; // degrees, half angles
    float OuterConeAngle = 44.f;
};

class UDirectionalLightComponent : public ULightComponent
{
    DECLARE_UCLASS(UDirectionalLightComponent, ULightComponent)
};
