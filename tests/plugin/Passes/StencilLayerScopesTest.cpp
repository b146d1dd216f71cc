// What a stencil layer changes in the world is given back when its scope
// ends, also when the layer's render leaves early.
#include "Engine/Actor.h"
#include "Engine/Components.h"
#include "Engine/World.h"
#include "VeltrinStencilLayerScopes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// Each test gets a fresh world holding one actor, Sofa, whose three static mesh components are
// kept in creation order, so Components[0], [1] and [2] are always Seat, Back and Cushion.
class StencilLayerScopes : public testing::Test
{
protected:
    void SetUp() override
    {
        World = NewObject<UWorld>();
        AActor* Actor = World->SpawnActor<AActor>("Sofa");
        for (const char* Name : {"Seat", "Back", "Cushion"})
        {
            Components.push_back(Actor->CreateComponent<UStaticMeshComponent>(Name));
        }
    }
    void TearDown() override { DestroyObject(World); }

    UWorld* World = nullptr;
    std::vector<UPrimitiveComponent*> Components;
};

// FVeltrinHiddenComponents is checked on both sides of its lifetime: inside the block it hides
// what it is given and sets the shadow flag it was told to, and once the block closes every
// component is back to its own flags.
TEST_F(StencilLayerScopes, HiddenComponentsGetTheirFlagsBackAndTheWorldsOwnStayHidden)
{
    UPrimitiveComponent* Seat = Components[0];
    UPrimitiveComponent* Back = Components[1];
    UPrimitiveComponent* Cushion = Components[2];
    Back->SetCastHiddenShadow(true);
    Cushion->SetHiddenInGame(true);
    // Seat starts with the shadow flag off and Back with it on, so across the two runs the layer's
    // value differs from each component's own at least once, and the restore is seen in both
    // directions.
    for (const bool bCastHiddenShadow : {false, true})
    {
        SCOPED_TRACE(bCastHiddenShadow);
        {
            // Listed twice, and with a null entry: still hidden once.
            const std::vector<UPrimitiveComponent*> ToHide = {Seat, nullptr, Back, Cushion, Seat};
            const FVeltrinHiddenComponents Hidden(ToHide, bCastHiddenShadow);
            EXPECT_TRUE(Seat->IsHiddenInGame() && Back->IsHiddenInGame());
            EXPECT_EQ(Seat->GetCastHiddenShadow(), bCastHiddenShadow);
            EXPECT_EQ(Back->GetCastHiddenShadow(), bCastHiddenShadow);
            // The world hid the cushion: its shadow flag is not the layer's.
            EXPECT_FALSE(Cushion->GetCastHiddenShadow());
        }
        EXPECT_FALSE(Seat->IsHiddenInGame());
        EXPECT_FALSE(Seat->GetCastHiddenShadow());
        EXPECT_FALSE(Back->IsHiddenInGame());
        EXPECT_TRUE(Back->GetCastHiddenShadow());
        EXPECT_TRUE(Cushion->IsHiddenInGame());
    }
}

// The lambda throws while both scopes are alive, so their destructors run during unwinding, Hidden
// before Saved, and the checks below see only what the two scopes put back.
TEST_F(StencilLayerScopes, ALayerLeftEarlyStillGivesEverythingBack)
{
    // The map's own values differ from those the layer writes (stencil 1, default mask, custom
    // depth on), so a restore that skipped any of them would show.
    Components[0]->SetCustomDepthStencilValue(7);
    Components[0]->SetCustomDepthStencilWriteMask(ERendererStencilMask::ERSM_4);
    Components[1]->SetRenderCustomDepth(true);
    const auto RenderLayer = [this] {
        const FVeltrinSavedStencils Saved(World);
        for (UPrimitiveComponent* Component : Components)
        {
            Component->SetCustomDepthStencilValue(1);
            Component->SetCustomDepthStencilWriteMask(ERendererStencilMask::ERSM_Default);
            Component->SetRenderCustomDepth(true);
        }
        const FVeltrinHiddenComponents Hidden(Components, false);
        throw std::runtime_error("the layer's render failed");
    };
    EXPECT_THROW(RenderLayer(), std::runtime_error);

    for (UPrimitiveComponent* Component : Components)
    {
        EXPECT_FALSE(Component->IsHiddenInGame()) << Component->GetName();
    }
    EXPECT_EQ(Components[0]->GetCustomDepthStencilValue(), 7);
    EXPECT_EQ(Components[0]->GetCustomDepthStencilWriteMask(), ERendererStencilMask::ERSM_4);
    EXPECT_FALSE(Components[0]->GetRenderCustomDepth());
    EXPECT_TRUE(Components[1]->GetRenderCustomDepth());
    // The third component was never given a stencil value, so it must return to the 0 it had
    // before the layer wrote 1.
    EXPECT_EQ(Components[2]->GetCustomDepthStencilValue(), 0);
}

} // namespace
