/*
 * Keeps the world's actor list: spawning gives each actor a name unique among the listed actors,
 * finding is a linear scan by name without regard to case, and destroying removes an actor and
 * destroys it at once. Tick advances the clock and tick count, then broadcasts OnWorldTick to its
 * subscribers.
 */
#include "Engine/World.h"

#include "Core/EngineString.h"

#include <algorithm>

IMPLEMENT_UCLASS(UWorld, "World", "/Script/Engine", NoClassSetup)

std::string UWorld::MakeUniqueActorName(const std::string& Base) const
{
    if (!FindActor(Base))
    {
        return Base;
    }
    // Suffixes start at 2: with Cam and Cam_2 taken, Cam becomes Cam_3; since FindActor ignores
    // case, cam also clashes with Cam.
    for (int N = 2;; ++N)
    {
        const std::string Candidate = Base + "_" + std::to_string(N);
        if (!FindActor(Candidate))
        {
            return Candidate;
        }
    }
}

AActor* UWorld::SpawnActor(UClass* Class, const std::string& Name, const FTransform& Transform)
{
    if (!Class || !Class->IsChildOf(AActor::StaticClass()))
    {
        return nullptr;
    }
    // An empty name falls back to the class name as the base.
    const std::string Unique = MakeUniqueActorName(Name.empty() ? Class->GetName() : Name);
    AActor* Actor = NewObject<AActor>(this, Class, Unique);
    if (!Actor)
    {
        return nullptr;
    }
    // Components exist before the transform is set, and the actor joins the list only after both
    // steps, so FindActor never returns a half-built actor.
    Actor->InitializeComponents();
    Actor->SetActorTransform(Transform);
    Actors.push_back(Actor);
    return Actor;
}

bool UWorld::DestroyActor(AActor* Actor)
{
    const auto It = std::find(Actors.begin(), Actors.end(), Actor);
    if (It == Actors.end())
    {
        // Actors not in this list, including ones already destroyed, return false and are left
        // untouched.
        return false;
    }
    Actors.erase(It);
    // Destroyed now, so that its name is free for the next actor; weak
    // references and running actor iterators see it gone.
    DestroyObject(Actor);
    return true;
}

AActor* UWorld::FindActor(const std::string& Name) const
{
    for (AActor* Actor : Actors)
    {
        if (IsValid(Actor) && EngineString::EqualsIgnoreCase(Actor->GetName(), Name))
        {
            return Actor;
        }
    }
    return nullptr;
}

std::string UWorld::GetMapName() const
{
    const UPackage* Package = GetPackage();
    // A world in the transient package has no map name and yields an empty string.
    return Package && Package != GetTransientPackage() ? Package->GetName() : std::string();
}

void UWorld::Tick(double DeltaSeconds)
{
    TimeSeconds += DeltaSeconds;
    ++TickCount;
    // Subscribers already see the advanced time and tick count.
    OnWorldTick.Broadcast(this, DeltaSeconds);
}
