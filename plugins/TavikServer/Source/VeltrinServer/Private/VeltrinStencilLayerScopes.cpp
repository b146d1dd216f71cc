/*
 * The two scope guards a stencil-layer render uses. One hides listed components and restores their
 * hidden and shadow flags. The other snapshots the custom depth and stencil settings of every
 * component in a world and writes them back when it is destroyed.
 */
#include "VeltrinStencilLayerScopes.h"

#include "Engine/World.h"

FVeltrinHiddenComponents::FVeltrinHiddenComponents(
    std::span<UPrimitiveComponent* const> Components, bool bCastHiddenShadow)
{
    for (UPrimitiveComponent* Component : Components)
    {
        // Also skips a component listed twice: hiding it the first time
        // made it the world's business.
        if (!Component || Component->IsHiddenInGame())
        {
            continue;
        }
        // The flags are recorded before they are changed. bHiddenInGame is always false here,
        // because the check above skipped hidden components.
        Hidden.push_back({Component, Component->IsHiddenInGame(), Component->GetCastHiddenShadow()});
        Component->SetHiddenInGame(true);
        Component->SetCastHiddenShadow(bCastHiddenShadow);
    }
}

FVeltrinHiddenComponents::~FVeltrinHiddenComponents()
{
    for (auto It = Hidden.rbegin(); It != Hidden.rend(); ++It)
    {
        It->Component->SetHiddenInGame(It->bHiddenInGame);
        It->Component->SetCastHiddenShadow(It->bCastHiddenShadow);
    }
}

FVeltrinSavedStencils::FVeltrinSavedStencils(UWorld* World)
{
    // Components are captured actor by actor at construction, so a component added to the world
    // later is not restored.
    for (TActorIterator<AActor> It(World); It; ++It)
    {
        std::vector<UPrimitiveComponent*> Components;
        It->GetComponents(Components);
        for (UPrimitiveComponent* Component : Components)
        {
            Saved.push_back({Component, Component->GetCustomDepthStencilValue(),
                Component->GetCustomDepthStencilWriteMask(), Component->GetRenderCustomDepth()});
        }
    }
}

FVeltrinSavedStencils::~FVeltrinSavedStencils()
{
    for (const FSaved& Entry : Saved)
    {
        Entry.Component->SetCustomDepthStencilValue(Entry.Value);
        Entry.Component->SetCustomDepthStencilWriteMask(Entry.WriteMask);
        Entry.Component->SetRenderCustomDepth(Entry.bRenderCustomDepth);
    }
}
