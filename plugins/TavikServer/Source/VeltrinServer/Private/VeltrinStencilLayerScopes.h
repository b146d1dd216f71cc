#pragma once
// What a stencil layer's render changes in the world, put back when the
// scope that changed it ends, however it ends.
#include "Engine/Components.h"

#include <span>
#include <vector>

class UWorld;

// Components hidden for one layer. A component the world hides already is
// the world's business: it is neither hidden nor shown again. Each of the
// others gets back the flags it had, in the reverse order of hiding.
class FVeltrinHiddenComponents
{
public:
    // bCastHiddenShadow: whether the hidden components still cast shadows.
    FVeltrinHiddenComponents(std::span<UPrimitiveComponent* const> Components, bool bCastHiddenShadow);
    ~FVeltrinHiddenComponents();
    FVeltrinHiddenComponents(const FVeltrinHiddenComponents&) = delete;
    FVeltrinHiddenComponents& operator=(const FVeltrinHiddenComponents&) = delete;

private:
    struct FHidden
    {
        UPrimitiveComponent* Component = nullptr;
        bool bHiddenInGame = false;
        bool bCastHiddenShadow = false;
    };
    std::vector<FHidden> Hidden;
};

// The custom depth and stencil set-up of every component of a world, which
// the layers rewrite for each layer.
class FVeltrinSavedStencils
{
public:
    explicit FVeltrinSavedStencils(UWorld* World);
    ~FVeltrinSavedStencils();
    FVeltrinSavedStencils(const FVeltrinSavedStencils&) = delete;
    FVeltrinSavedStencils& operator=(const FVeltrinSavedStencils&) = delete;

private:
    struct FSaved
    {
        UPrimitiveComponent* Component = nullptr;
        int32 Value = 0;
        ERendererStencilMask WriteMask = ERendererStencilMask::ERSM_Default;
        bool bRenderCustomDepth = false;
    };
    std::vector<FSaved> Saved;
};
