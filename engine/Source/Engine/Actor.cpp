/*
 * Registers the actor classes with the object system and implements the actor's components and
 * transform. Components are created through CreateComponent, which passes each one to
 * AddOwnedComponent: the first scene component becomes the root, and later scene components that
 * have no parent are attached under it. The actor's transform is that of its root. Each subclass's
 * InitializeComponents calls the base version before making its own component, so the default root
 * exists first and the camera or light hangs below it.
 */
#include "Engine/Actor.h"

#include "Engine/World.h"

IMPLEMENT_UCLASS(AActor, "Actor", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(AStaticMeshActor, "StaticMeshActor", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(ACameraActor, "CameraActor", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(ACineCameraActor, "CineCameraActor", "/Script/CinematicCamera", NoClassSetup)
IMPLEMENT_ABSTRACT_UCLASS(ALight, "Light", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(APointLight, "PointLight", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(ASpotLight, "SpotLight", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(ADirectionalLight, "DirectionalLight", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(AEmitter, "Emitter", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(ALevelSequenceActor, "LevelSequenceActor", "/Script/LevelSequence", NoClassSetup)

void AActor::InitializeComponents()
{
    // Made first, so it becomes the root and every scene component created after it attaches under
    // it.
    CreateComponent<USceneComponent>("DefaultSceneRoot");
}

UWorld* AActor::GetWorld() const
{
    // Null when the actor's outer is not a world.
    return Cast<UWorld>(GetOuter());
}

void AActor::SetActorHiddenInGame(bool bValue)
{
    bHidden = bValue;
    // Every component is marked, not just primitives, since ShouldRender reads the owner's hidden
    // flag.
    for (UActorComponent* Component : Components)
    {
        if (Component) Component->MarkRenderStateDirty();
    }
}

void AActor::SetActorTransform(const FTransform& Transform)
{
    // An actor with no root has nowhere to keep a transform, so the call does nothing.
    if (RootComponent)
    {
        RootComponent->SetWorldTransform(Transform);
    }
}

void AActor::AddOwnedComponent(UActorComponent* Component)
{
    if (!Component)
    {
        return;
    }
    Components.push_back(Component);
    // Non-scene components are only listed. A scene component that already has a parent keeps it.
    if (USceneComponent* Scene = Cast<USceneComponent>(Component))
    {
        if (!RootComponent)
        {
            RootComponent = Scene;
        }
        else if (Scene != RootComponent && !Scene->GetAttachParent())
        {
            Scene->AttachToComponent(RootComponent);
        }
    }
}

FBox AActor::GetComponentsBoundingBox() const
{
    // Starts from a default box; non-primitive components add nothing.
    FBox Box;
    for (UActorComponent* Component : Components)
    {
        if (const UPrimitiveComponent* Primitive = Cast<UPrimitiveComponent>(Component))
        {
            Box += Primitive->GetBounds();
        }
    }
    return Box;
}

void ACameraActor::InitializeComponents()
{
    // The base call runs first so the camera attaches under the default root instead of becoming
    // the root.
    AActor::InitializeComponents();
    CameraComponent = CreateComponent<UCameraComponent>("CameraComponent");
}

void ACineCameraActor::InitializeComponents()
{
    AActor::InitializeComponents();
    // Keeps the same component name as the plain camera, so the component is found under one name
    // for both kinds.
    CameraComponent = CreateComponent<UCineCameraComponent>("CameraComponent");
}

void APointLight::InitializeComponents()
{
    AActor::InitializeComponents();
    LightComponent = CreateComponent<UPointLightComponent>("LightComponent0");
}

void ASpotLight::InitializeComponents()
{
    AActor::InitializeComponents();
    LightComponent = CreateComponent<USpotLightComponent>("LightComponent0");
}

void ADirectionalLight::InitializeComponents()
{
    AActor::InitializeComponents();
    LightComponent = CreateComponent<UDirectionalLightComponent>("LightComponent0");
}
