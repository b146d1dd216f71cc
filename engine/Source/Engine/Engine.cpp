/*
 * Keeps the engine's world contexts, each owned through a unique pointer so that references
 * returned to callers stay valid while the list grows. Contexts get handles from a counter, and
 * lookup by world is a linear scan.
 */
#include "Engine/Engine.h"

#include "Engine/World.h"

#include <algorithm>

IMPLEMENT_UCLASS(UEngine, "Engine", "/Script/Engine", NoClassSetup)

UEngine* GEngine = nullptr;

FWorldContext& UEngine::CreateNewWorldContext(EWorldType::Type WorldType)
{
    auto Context = std::make_unique<FWorldContext>();
    Context->WorldType = WorldType;
    // The counter only grows, so a handle is not reused after its context is destroyed.
    Context->ContextHandle = "Context_" + std::to_string(NextContextHandle++);
    WorldContexts.push_back(std::move(Context));
    return *WorldContexts.back();
}

void UEngine::DestroyWorldContext(const FWorldContext& Context)
{
    // The context is freed here; references to it held elsewhere dangle afterwards.
    std::erase_if(WorldContexts, [&](const std::unique_ptr<FWorldContext>& Entry) { return Entry.get() == &Context; });
}

FWorldContext* UEngine::GetWorldContextFromWorld(const UWorld* World) const
{
    for (const auto& Context : WorldContexts)
    {
        // A null world matches nothing, even a context whose world is unset.
        if (World && Context->World() == World)
        {
            return Context.get();
        }
    }
    return nullptr;
}
