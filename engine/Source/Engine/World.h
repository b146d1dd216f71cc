#pragma once
// Worlds: the actors of a map in a stable order (the order they were made),
// with names unique in the world. A map asset (a glTF file) loads as a world.
#include "Core/Delegates.h"
#include "CoreUObject/WeakObjectPtr.h"
#include "Engine/Actor.h"

#include <string>
#include <vector>

class UWorld : public UObject
{
    DECLARE_UCLASS(UWorld, UObject)

public:
    // Makes an actor of Class (AActor or derived) named Name, made unique
    // ("Chair", "Chair_2", ...; the class's name when empty), at Transform.
    AActor* SpawnActor(UClass* Class, const std::string& Name = {}, const FTransform& Transform = {});
    template <typename T>
    T* SpawnActor(const std::string& Name = {}, const FTransform& Transform = {})
    {
        return static_cast<T*>(SpawnActor(T::StaticClass(), Name, Transform));
    }
    // Takes the actor out of the world and destroys it with its components.
    bool DestroyActor(AActor* Actor);

    const std::vector<AActor*>& GetActors() const { return Actors; }
    // Case-insensitive.
    AActor* FindActor(const std::string& Name) const;
    std::string MakeUniqueActorName(const std::string& Base) const;

    // The map this world was loaded from ("/Game/Maps/Level1"), if any.
    std::string GetMapName() const;

    // Advances the world's clock by DeltaSeconds (the engine's fixed step
    // when one is set, see FApp) and ticks what registered for world ticks,
    // in registration order.
    void Tick(double DeltaSeconds);
    double GetTimeSeconds() const { return TimeSeconds; }
    uint64 GetTickCount() const { return TickCount; }
    // Called with the delta on every tick; a handler may remove itself.
    TMulticastDelegate<UWorld*, double> OnWorldTick;

    // Radiance of the uniform sky around the map (linear RGB, the lights'
    // units): the light that reaches surfaces from every open direction.
    // Black when the map sets none.
    FLinearColor AmbientSky{0, 0, 0, 1};

private:
    std::vector<AActor*> Actors;
    double TimeSeconds = 0;
    uint64 TickCount = 0;
};

// Iterates the live actors of a world that are T or derived, in world order,
// over a snapshot taken at construction (actors destroyed meanwhile are
// skipped).
template <typename T>
class TActorIterator
{
public:
    explicit TActorIterator(const UWorld* World)
    {
        if (World)
        {
            for (AActor* Actor : World->GetActors())
            {
                if (Actor && Actor->IsA(T::StaticClass())) Snapshot.emplace_back(Actor);
            }
        }
        SkipInvalid();
    }
    explicit operator bool() const { return Position < Snapshot.size(); }
    T* operator*() const { return static_cast<T*>(Snapshot[Position].Get()); }
    T* operator->() const { return static_cast<T*>(Snapshot[Position].Get()); }
    TActorIterator& operator++()
    {
        ++Position;
        SkipInvalid();
        return *this;
    }

private:
    void SkipInvalid()
    {
        while (Position < Snapshot.size() && !Snapshot[Position].IsValid()) ++Position;
    }
    std::vector<TWeakObjectPtr<AActor>> Snapshot;
    size_t Position = 0;
};

using FActorIterator = TActorIterator<AActor>;
