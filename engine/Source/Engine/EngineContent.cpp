/*
 * Sets up the engine's content and turns imported glTF scenes into worlds. Initialize registers
 * the content factories and the world factory for .gltf and .glb files, mounts the content and
 * searches all assets. SetContentLimits rescans only when the sequence key limit changes.
 * CreateWorld makes one material object per imported material and one mesh asset per distinct
 * geometry, spawns an actor per imported actor with its primitive components, and then applies the
 * camera, light or sequence settings that the actor's class calls for.
 */
#include "Engine/EngineContent.h"

#include "Content/AssetRegistry.h"
#include "Content/ContentLimits.h"
#include "Content/ContentWatcher.h"
#include "Content/GltfImport.h"
#include "Content/PackageLoader.h"
#include "Content/Project.h"
#include "Core/Logging.h"
#include "Engine/World.h"

#include <cmath>
#include <map>

void FEngineContent::Initialize(bool bWatchFiles)
{
    // Factories, the world factory among them, are registered before content is mounted and
    // searched.
    FProjectContent::RegisterContentFactories();
    RegisterWorldFactory();
    FProjectContent::MountContent();
    IAssetRegistry::Get().SearchAllAssets(true);
    if (bWatchFiles)
    {
        FContentWatcher::Get().Start();
    }
}

void FEngineContent::Shutdown()
{
    FContentWatcher::Get().Stop();
}

void FEngineContent::SetContentLimits(const FContentLimits& Limits)
{
    // The old limits are copied before Set replaces them so the two can be compared.
    const FContentLimits Before = ContentLimits::Get();
    ContentLimits::Set(Limits);
    // Setting the same limits again neither logs nor rescans.
    if (Limits == Before) return;
    VLOG(LogContent, Display, "Content limits: {} of decoded textures per map, {} keys per sequence",
        ContentLimits::BytesText(Limits.TextureMemoryBudgetBytes), Limits.MaxSequenceKeys);
    // Only the sequence key limit drops the loader's verdicts and rescans; a change to the texture
    // budget alone is only logged.
    if (Limits.MaxSequenceKeys != Before.MaxSequenceKeys)
    {
        FPackageLoader::Get().ForgetVerdicts();
        IAssetRegistry::Get().SearchAllAssets(true);
    }
}

namespace {
UClass* ActorClassOf(EImportedActorKind Kind)
{
    switch (Kind)
    {
    case EImportedActorKind::Empty: return AActor::StaticClass();
    case EImportedActorKind::StaticMesh: return AStaticMeshActor::StaticClass();
    case EImportedActorKind::Camera: return ACameraActor::StaticClass();
    case EImportedActorKind::CineCamera: return ACineCameraActor::StaticClass();
    case EImportedActorKind::PointLight: return APointLight::StaticClass();
    case EImportedActorKind::SpotLight: return ASpotLight::StaticClass();
    case EImportedActorKind::DirectionalLight: return ADirectionalLight::StaticClass();
    case EImportedActorKind::Emitter: return AEmitter::StaticClass();
    case EImportedActorKind::LevelSequence: return ALevelSequenceActor::StaticClass();
    }
    // Reached only for a value outside the listed kinds, which then becomes a plain actor.
    return AActor::StaticClass();
}

void ApplyCamera(ACameraActor* Actor, const FImportedCamera& Camera)
{
    // Tested first because a cine camera actor is also a camera actor. Its field of view and
    // aspect come from the filmback and focal length, so the imported FieldOfView, AspectRatio,
    // projection and ortho width are not used.
    if (UCineCameraComponent* Cine = Cast<UCineCameraComponent>(Actor->GetCameraComponent()))
    {
        Cine->SetFilmback({static_cast<float>(Camera.SensorWidth), static_cast<float>(Camera.SensorHeight)});
        Cine->SetCurrentFocalLength(static_cast<float>(Camera.FocalLength));
        Cine->CurrentAperture = static_cast<float>(Camera.Aperture);
        // A focus distance of zero or less keeps the default of 100000 cm.
        if (Camera.FocusDistance > 0)
        {
            Cine->FocusSettings.ManualFocusDistance = static_cast<float>(Camera.FocusDistance);
        }
        Cine->bConstrainAspectRatio = Camera.bConstrainAspectRatio;
        return;
    }
    UCameraComponent* Component = Actor->GetCameraComponent();
    Component->ProjectionMode =
        Camera.bOrthographic ? ECameraProjectionMode::Orthographic : ECameraProjectionMode::Perspective;
    Component->FieldOfView = static_cast<float>(Camera.FieldOfView);
    Component->AspectRatio = static_cast<float>(Camera.AspectRatio);
    Component->bConstrainAspectRatio = Camera.bConstrainAspectRatio;
    Component->OrthoWidth = static_cast<float>(Camera.OrthoWidth);
}

void ApplyLight(ALight* Actor, const FImportedLight& Light)
{
    ULightComponent* Component = Actor->GetLightComponent();
    Component->Intensity = static_cast<float>(Light.Intensity);
    Component->LightColor = Light.Color;
    Component->CastShadows = Light.bCastShadows;
    // A spot light component is also a point light component, so a spot gets both the attenuation
    // radius and the cone angles.
    if (UPointLightComponent* Point = Cast<UPointLightComponent>(Component))
    {
        Point->AttenuationRadius = static_cast<float>(Light.AttenuationRadius);
    }
    if (USpotLightComponent* Spot = Cast<USpotLightComponent>(Component))
    {
        Spot->InnerConeAngle = static_cast<float>(Light.InnerConeAngle);
        Spot->OuterConeAngle = static_cast<float>(Light.OuterConeAngle);
    }
}

// Every flag goes through its setter, so the render state is marked dirty and the stencil value is
// clamped to 0..255.
void ApplyFlags(UPrimitiveComponent* Component, const FPrimitiveFlags& Flags)
{
    Component->SetVisibility(Flags.bVisible);
    Component->SetHiddenInGame(Flags.bHiddenInGame);
    Component->SetCastShadow(Flags.bCastShadow);
    Component->SetCastHiddenShadow(Flags.bCastHiddenShadow);
    Component->SetRenderCustomDepth(Flags.bRenderCustomDepth);
    Component->SetCustomDepthStencilValue(Flags.CustomDepthStencilValue);
    Component->SetCustomDepthStencilWriteMask(Flags.CustomDepthStencilWriteMask);
}
}

UWorld* FEngineContent::CreateWorld(const FGltfScene& Scene, UObject* Outer, const std::string& Name)
{
    UWorld* World = NewObject<UWorld>(Outer, Name, RF_Standalone);
    // Materials and meshes live beside the world in its package, so their
    // names never take an actor's.
    UObject* AssetOuter = Outer ? Outer : GetTransientPackage();

    std::vector<UMaterialInterface*> Materials;
    for (size_t I = 0; I < Scene.Materials.size(); ++I)
    {
        const FImportedMaterial& Imported = Scene.Materials[I];
        UMaterialInterface* Material = nullptr;
        // A named material that loads replaces the glTF values; one that fails is logged and built
        // from them.
        if (!Imported.AssetPath.empty())
        {
            Material = LoadObject<UMaterialInterface>(Imported.AssetPath);
            if (!Material)
            {
                VLOG(LogContent, Warning,
                    "{}: material {} names the material {}, which does not load; its glTF values are used",
                    World->GetMapName(), I, Imported.AssetPath);
            }
        }
        if (!Material)
        {
            // Named from the imported name, or its index when unnamed, e.g. "M_2".
            UMaterial* Made =
                NewObject<UMaterial>(AssetOuter, "M_" + (Imported.Name.empty() ? std::to_string(I) : Imported.Name));
            Made->Data = Imported.Data;
            Material = Made;
        }
        // One entry per imported material, even a fallback, so a section's MaterialIndex indexes
        // this list directly.
        Materials.push_back(Material);
    }

    World->AmbientSky = Scene.AmbientSky;
    // One asset per imported mesh, however many components show it.
    std::map<const FStaticMeshGeometry*, UStaticMesh*> Meshes;
    for (const FImportedActor& Imported : Scene.Actors)
    {
        AActor* Actor = World->SpawnActor(ActorClassOf(Imported.Kind), Imported.Name, Imported.Transform);
        Actor->bHiddenEd = Imported.bHiddenEd;
        // Hidden in game goes through the setter, so the components made by spawning are marked
        // dirty.
        Actor->SetActorHiddenInGame(Imported.bHiddenInGame);
        for (const FImportedComponent& Component : Imported.Components)
        {
            UStaticMesh* Mesh = nullptr;
            if (Component.Mesh)
            {
                // operator[] inserts a null entry the first time a geometry is seen; later
                // components sharing that geometry reuse the asset, which is named after the first
                // component's MeshName.
                UStaticMesh*& Shared = Meshes[Component.Mesh.get()];
                if (!Shared)
                {
                    Shared = NewObject<UStaticMesh>(AssetOuter, "SM_" + Component.MeshName);
                    Shared->SetGeometry(Component.Mesh);
                }
                Mesh = Shared;
            }
            UPrimitiveComponent* Primitive = nullptr;
            // A particle component uses the mesh only as its template for bounds; no material
            // slots are sized from it.
            if (Component.bParticleSystem)
            {
                UParticleSystemComponent* Particles = Actor->CreateComponent<UParticleSystemComponent>(Component.Name);
                Particles->Template = Mesh;
                Primitive = Particles;
            }
            else
            {
                UStaticMeshComponent* MeshComponent = Actor->CreateComponent<UStaticMeshComponent>(Component.Name);
                MeshComponent->SetStaticMesh(Mesh);
                Primitive = MeshComponent;
            }
            Primitive->SetRelativeTransform(Component.RelativeTransform);
            ApplyFlags(Primitive, Component.Flags);
            if (Component.Mesh)
            {
                // Slot S takes the material of section S; a negative index stores null, which
                // reads back as the default material.
                for (size_t S = 0; S < Component.Mesh->Sections.size(); ++S)
                {
                    const int32 Index = Component.Mesh->Sections[S].MaterialIndex;
                    Primitive->SetMaterial(
                        static_cast<int32>(S), Index >= 0 ? Materials[static_cast<size_t>(Index)] : nullptr);
                }
            }
        }
        // Cine cameras pass through this cast too and are told apart inside ApplyCamera.
        if (ACameraActor* Camera = Cast<ACameraActor>(Actor))
        {
            ApplyCamera(Camera, Imported.Camera);
        }
        else if (ALight* Light = Cast<ALight>(Actor))
        {
            ApplyLight(Light, Imported.Light);
        }
        else if (ALevelSequenceActor* Sequence = Cast<ALevelSequenceActor>(Actor))
        {
            // Only the path and auto play are taken from the import; the other playback settings
            // keep their defaults.
            Sequence->LevelSequence = FSoftObjectPath(Imported.LevelSequence);
            Sequence->PlaybackSettings.bAutoPlay = Imported.bAutoPlay;
        }
    }
    return World;
}

void FEngineContent::RegisterWorldFactory()
{
    // One factory is registered per extension, with the same validator and creator for both.
    for (const char* Extension : {".gltf", ".glb"})
    {
        FAssetFactory Factory;
        Factory.Extension = Extension;
        Factory.Class = UWorld::StaticClass();
        // Listing a map reads its document only; its buffers and geometry
        // are read when it is opened, so start-up does not wait on them.
        Factory.Validate = &CheckGltfFile;
        Factory.Create = [](const std::string& Filename, UPackage* Package, const std::string& AssetName,
                             std::string& OutReason) -> UObject* {
            FGltfScene Scene;
            // On failure the import's reason is left in OutReason and no world is made.
            if (!ImportGltfFile(Filename, Scene, OutReason))
            {
                return nullptr;
            }
            return CreateWorld(Scene, Package, AssetName);
        };
        FPackageLoader::Get().RegisterFactory(std::move(Factory));
    }
}
