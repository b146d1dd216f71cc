#pragma once
// Actors: named objects of a world (names unique in it) with an editor-hidden
// flag, a game-hidden flag and components under a root component; and the
// kinds a map holds: static mesh actors, cameras plain and cine, punctual
// lights, particle emitters and level sequence actors.
#include "Content/SoftObjectPath.h"
#include "Engine/Components.h"

#include <string>
#include <vector>

class UWorld;
class ULevelSequencePlayer;

class AActor : public UObject
{
    DECLARE_UCLASS(AActor, UObject)

public:
    // Creates the actor's own components; called once when it is spawned.
    virtual void InitializeComponents();

    UWorld* GetWorld() const;
    // Hidden in the editor's viewports (the editor-only hidden flag).
    bool IsHiddenEd() const { return bHiddenEd; }
    void SetIsHiddenEd(bool bValue) { bHiddenEd = bValue; }
    // Hidden in the game.
    bool IsHidden() const { return bHidden; }
    // Hiding an actor hides its components: their render state is dirty.
    void SetActorHiddenInGame(bool bValue);
    // The name shown to users; the object name here.
    const std::string& GetActorLabel() const { return GetName(); }

    USceneComponent* GetRootComponent() const { return RootComponent; }
    void SetRootComponent(USceneComponent* Component) { RootComponent = Component; }
    FTransform GetActorTransform() const
    {
        return RootComponent ? RootComponent->GetComponentTransform() : FTransform();
    }
    void SetActorTransform(const FTransform& Transform);
    FVector GetActorLocation() const { return GetActorTransform().Translation; }
    FRotator GetActorRotation() const { return GetActorTransform().Rotator(); }

    // Makes a component of the actor, attached to the root (or made the root
    // when there is none).
    template <typename T>
    T* CreateComponent(const std::string& Name)
    {
        T* Component = NewObject<T>(this, Name);
        AddOwnedComponent(Component);
        return Component;
    }
    void AddOwnedComponent(UActorComponent* Component);

    // In creation order, the root first.
    const std::vector<UActorComponent*>& GetComponents() const { return Components; }
    template <typename T>
    void GetComponents(std::vector<T*>& OutComponents) const
    {
        for (UActorComponent* Component : Components)
        {
            if (T* Typed = Cast<T>(Component)) OutComponents.push_back(Typed);
        }
    }
    template <typename T>
    T* FindComponentByClass() const
    {
        for (UActorComponent* Component : Components)
        {
            if (T* Typed = Cast<T>(Component)) return Typed;
        }
        return nullptr;
    }
    // The box around the bounds of the actor's primitive components.
    FBox GetComponentsBoundingBox() const;

    bool bHiddenEd = false;

private:
    bool bHidden = false;
    USceneComponent* RootComponent = nullptr;
    std::vector<UActorComponent*> Components;
};

class AStaticMeshActor : public AActor
{
    DECLARE_UCLASS(AStaticMeshActor, AActor)
};

class ACameraActor : public AActor
{
    DECLARE_UCLASS(ACameraActor, AActor)

public:
    void InitializeComponents() override;
    UCameraComponent* GetCameraComponent() const { return CameraComponent; }

protected:
    UCameraComponent* CameraComponent = nullptr;
};

class ACineCameraActor : public ACameraActor
{
    DECLARE_UCLASS(ACineCameraActor, ACameraActor)

public:
    void InitializeComponents() override;
    UCineCameraComponent* GetCineCameraComponent() const { return static_cast<UCineCameraComponent*>(CameraComponent); }
};

class ALight : public AActor
{
    DECLARE_UCLASS(ALight, AActor)

public:
    ULightComponent* GetLightComponent() const { return LightComponent; }

protected:
    ULightComponent* LightComponent = nullptr;
};

class APointLight : public ALight
{
    DECLARE_UCLASS(APointLight, ALight)

public:
    void InitializeComponents() override;
};

class ASpotLight : public ALight
{
    DECLARE_UCLASS(ASpotLight, ALight)

public:
    void InitializeComponents() override;
};

class ADirectionalLight : public ALight
{
    DECLARE_UCLASS(ADirectionalLight, ALight)

public:
    void InitializeComponents() override;
};

class AEmitter : public AActor
{
    DECLARE_UCLASS(AEmitter, AActor)
};

struct FMovieSceneSequencePlaybackSettings
{
    bool bAutoPlay = false;
    int32 LoopCount = 0;
    float PlayRate = 1.f;
    bool bRestoreState = false;
};

class ALevelSequenceActor : public AActor
{
    DECLARE_UCLASS(ALevelSequenceActor, AActor)

public:
    FSoftObjectPath LevelSequence;
    FMovieSceneSequencePlaybackSettings PlaybackSettings;
    // Made when the actor's world starts playing (null in editor worlds).
    ULevelSequencePlayer* SequencePlayer = nullptr;
};
