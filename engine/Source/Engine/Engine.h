#pragma once
// The engine object: its list of world contexts (the editor's world, play
// sessions' worlds) and the game viewport of the running game. GEngine is
// set by the program (the editor engine in the editor host).
#include "Core/CoreTypes.h"
#include "CoreUObject/Object.h"

#include <memory>
#include <string>
#include <vector>

class UGameInstance;
class UGameViewportClient;
class UWorld;

namespace EWorldType {
enum Type
{
    None,
    Game,
    Editor,
    PIE,
};
}

struct FWorldContext
{
    EWorldType::Type WorldType = EWorldType::None;
    std::string ContextHandle;
    int32 PIEInstance = -1;
    UGameViewportClient* GameViewport = nullptr;
    UGameInstance* OwningGameInstance = nullptr;

    UWorld* World() const { return ThisCurrentWorld; }
    void SetCurrentWorld(UWorld* InWorld) { ThisCurrentWorld = InWorld; }

private:
    UWorld* ThisCurrentWorld = nullptr;
};

class UEngine : public UObject
{
    DECLARE_UCLASS(UEngine, UObject)

public:
    // In creation order; contexts stay at one address while they live.
    const std::vector<std::unique_ptr<FWorldContext>>& GetWorldContexts() const { return WorldContexts; }
    FWorldContext& CreateNewWorldContext(EWorldType::Type WorldType);
    void DestroyWorldContext(const FWorldContext& Context);
    FWorldContext* GetWorldContextFromWorld(const UWorld* World) const;

    // The running game's viewport (a play session's), null when none runs.
    UGameViewportClient* GameViewport = nullptr;

private:
    std::vector<std::unique_ptr<FWorldContext>> WorldContexts;
    int32 NextContextHandle = 0;
};

extern UEngine* GEngine;

// Copies a world actor by actor, component by component, keeping every name:
// what a play session plays in is a copy, so the map's own world is never
// changed by the game.
UWorld* DuplicateWorld(const UWorld* Source, UObject* Outer, const std::string& Name);
