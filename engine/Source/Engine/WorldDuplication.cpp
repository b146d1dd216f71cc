// A world's copy for a play session. Meshes and materials are shared with
// the source (they are assets of the map's package); everything an actor or
// a component may change while the game runs is copied.
#include "Engine/Engine.h"
#include "Engine/World.h"

#include <map>

namespace {

// Only scene components carry state that is copied here, so any other pair returns untouched.
// Every later static_cast of To assumes it has the same class as From, which DuplicateActor
// guarantees by matching or creating components of From's class. The branches test From's class: a
// spot light passes both the light and the point-light tests when its class derives from both.
void CopyComponent(const UActorComponent& From, UActorComponent& To)
{
    const auto* SceneFrom = Cast<USceneComponent>(&From);
    auto* SceneTo = Cast<USceneComponent>(&To);
    if (!SceneFrom || !SceneTo)
    {
        return;
    }
    // The transform is relative. DuplicateActor attaches the copy before calling this, so the copy
    // keeps the same placement under its copied parent.
    SceneTo->SetRelativeTransform(SceneFrom->GetRelativeTransform());
    SceneTo->SetVisibility(SceneFrom->IsVisible());
    SceneTo->SetHiddenInGame(SceneFrom->IsHiddenInGame());

    if (const auto* PrimitiveFrom = Cast<UPrimitiveComponent>(&From))
    {
        auto* PrimitiveTo = static_cast<UPrimitiveComponent*>(SceneTo);
        PrimitiveTo->SetCastShadow(PrimitiveFrom->GetCastShadow());
        PrimitiveTo->SetCastHiddenShadow(PrimitiveFrom->GetCastHiddenShadow());
        PrimitiveTo->SetRenderCustomDepth(PrimitiveFrom->GetRenderCustomDepth());
        PrimitiveTo->SetCustomDepthStencilValue(PrimitiveFrom->GetCustomDepthStencilValue());
        PrimitiveTo->SetCustomDepthStencilWriteMask(PrimitiveFrom->GetCustomDepthStencilWriteMask());
        const auto& Overrides = PrimitiveFrom->GetMaterialOverrides();
        // Overrides are set slot by slot from slot 0, so the copy has overrides in the same slots
        // as the source. A null entry is passed through unchanged.
        for (size_t I = 0; I < Overrides.size(); ++I)
        {
            PrimitiveTo->SetMaterial(static_cast<int32>(I), Overrides[I]);
        }
        if (const auto* MeshFrom = Cast<UStaticMeshComponent>(&From))
        {
            // The mesh asset is shared with the source and not copied.
            static_cast<UStaticMeshComponent*>(PrimitiveTo)->SetStaticMesh(MeshFrom->GetStaticMesh());
        }
        if (const auto* ParticlesFrom = Cast<UParticleSystemComponent>(&From))
        {
            // The particle template is shared by pointer.
            static_cast<UParticleSystemComponent*>(PrimitiveTo)->Template = ParticlesFrom->Template;
        }
    }
    // Cameras and lights are tested independently of the primitive branch, because a component can
    // match any of them.
    if (const auto* CameraFrom = Cast<UCameraComponent>(&From))
    {
        auto* CameraTo = static_cast<UCameraComponent*>(SceneTo);
        CameraTo->FieldOfView = CameraFrom->FieldOfView;
        CameraTo->AspectRatio = CameraFrom->AspectRatio;
        CameraTo->bConstrainAspectRatio = CameraFrom->bConstrainAspectRatio;
        CameraTo->ProjectionMode = CameraFrom->ProjectionMode;
        CameraTo->OrthoWidth = CameraFrom->OrthoWidth;
        // Cine fields are copied after the generic camera fields. The field of view is then
        // written again from the cine source.
        if (const auto* CineFrom = Cast<UCineCameraComponent>(&From))
        {
            auto* CineTo = static_cast<UCineCameraComponent*>(CameraTo);
            CineTo->Filmback = CineFrom->Filmback;
            CineTo->FocusSettings = CineFrom->FocusSettings;
            CineTo->CurrentFocalLength = CineFrom->CurrentFocalLength;
            CineTo->CurrentAperture = CineFrom->CurrentAperture;
            // The field of view follows the lens, as set above.
            CineTo->FieldOfView = CineFrom->FieldOfView;
        }
    }
    // Only the light fields a play session may change are copied; everything else keeps the value
    // from the spawned class's defaults.
    if (const auto* LightFrom = Cast<ULightComponent>(&From))
    {
        auto* LightTo = static_cast<ULightComponent*>(SceneTo);
        LightTo->Intensity = LightFrom->Intensity;
        LightTo->LightColor = LightFrom->LightColor;
        LightTo->CastShadows = LightFrom->CastShadows;
        if (const auto* PointFrom = Cast<UPointLightComponent>(&From))
        {
            auto* PointTo = static_cast<UPointLightComponent*>(LightTo);
            PointTo->AttenuationRadius = PointFrom->AttenuationRadius;
            PointTo->SourceRadius = PointFrom->SourceRadius;
        }
        if (const auto* SpotFrom = Cast<USpotLightComponent>(&From))
        {
            auto* SpotTo = static_cast<USpotLightComponent*>(LightTo);
            SpotTo->InnerConeAngle = SpotFrom->InnerConeAngle;
            SpotTo->OuterConeAngle = SpotFrom->OuterConeAngle;
        }
    }
}

// The copy keeps the source's class and name. In a fresh world the source's names, which are
// unique in the source, are still free, so SpawnActor leaves them as they are. A null result means
// the spawn failed, and the caller ignores it.
AActor* DuplicateActor(const AActor& Source, UWorld& World)
{
    // Spawning makes the class's own components (a camera actor's camera, a
    // light's light); the source's further components are made beside them.
    AActor* Copy = World.SpawnActor(Source.GetClass(), Source.GetName());
    if (!Copy)
    {
        return nullptr;
    }
    Copy->bHiddenEd = Source.bHiddenEd;
    Copy->SetActorHiddenInGame(Source.IsHidden());

    std::map<const UActorComponent*, UActorComponent*> Copies;
    for (UActorComponent* From : Source.GetComponents())
    {
        UActorComponent* To = nullptr;
        // Matching by both name and class reuses the components the class already made when
        // spawning, instead of adding a second camera or light beside them.
        for (UActorComponent* Existing : Copy->GetComponents())
        {
            if (Existing->GetName() == From->GetName() && Existing->GetClass() == From->GetClass())
            {
                To = Existing;
                break;
            }
        }
        if (!To)
        {
            // A component the class does not make is created with the copy as its outer and
            // registered as owned, so it is destroyed along with the copy.
            To = NewObject<UActorComponent>(Copy, From->GetClass(), From->GetName());
            Copy->AddOwnedComponent(To);
        }
        Copies[From] = To;
    }
    // Attachment runs in a second pass, once every copy exists, so a parent is found wherever it
    // sits in the map. The map is keyed by pointer, so this pass visits components in address
    // order, not in source order. A parent that does not belong to the source actor has no entry,
    // and the copy stays unattached.
    for (const auto& [From, To] : Copies)
    {
        const auto* SceneFrom = Cast<USceneComponent>(From);
        auto* SceneTo = Cast<USceneComponent>(To);
        if (SceneFrom && SceneTo && SceneFrom->GetAttachParent())
        {
            const auto Parent = Copies.find(SceneFrom->GetAttachParent());
            if (Parent != Copies.end())
            {
                SceneTo->AttachToComponent(Cast<USceneComponent>(Parent->second));
            }
        }
        CopyComponent(*From, *To);
    }
    // The sequence asset and its playback settings are shared; the actor holds no other sequence
    // state to copy.
    if (const auto* SequenceFrom = Cast<ALevelSequenceActor>(&Source))
    {
        auto* SequenceTo = static_cast<ALevelSequenceActor*>(Copy);
        SequenceTo->LevelSequence = SequenceFrom->LevelSequence;
        SequenceTo->PlaybackSettings = SequenceFrom->PlaybackSettings;
    }
    return Copy;
}

} // namespace

// Returns null only for a null source. Invalid actors are skipped, and the rest are spawned in the
// source's order, so the new world's actor order matches the source. Failed spawns are dropped
// silently.
UWorld* DuplicateWorld(const UWorld* Source, UObject* Outer, const std::string& Name)
{
    if (!Source)
    {
        return nullptr;
    }
    UWorld* World = NewObject<UWorld>(Outer, Name);
    World->AmbientSky = Source->AmbientSky;
    for (AActor* Actor : Source->GetActors())
    {
        if (IsValid(Actor))
        {
            DuplicateActor(*Actor, *World);
        }
    }
    return World;
}
