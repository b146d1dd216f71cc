// A view's plan: what its G-buffer holds, which picture stages and ambient
// occlusion its post-process materials need, what it dumps, and the camera
// traced at the screen percentage.
#include "Renderer/ViewPlan.h"
#include "Core/GameThread.h"
#include "Renderer/GBuffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// Makes a named post-process material with no outer object and the given Output; the cases tell
// these materials apart only by that output and by the stencil test.
UMaterial* PostProcessMaterial(const std::string& Name, EMaterialOutput Output)
{
    UMaterial* Material = NewObject<UMaterial>(nullptr, Name);
    Material->Data.Domain = EMaterialDomain::PostProcess;
    Material->Data.Output = Output;
    return Material;
}

class FViewPlanTest : public testing::Test
{
protected:
    // Binds the game thread before every test, ahead of the NewObject calls the tests make.
    void SetUp() override { FGameThread::Get().BindToCurrentThread(); }

    // A 40 x 20 perspective view of a family without a world (planning
    // reads none).
    std::unique_ptr<FSceneView> MakeView(FSceneViewFamily& Family)
    {
        auto View = std::make_unique<FSceneView>();
        View->Family = &Family;
        View->FOV = 60;
        View->UnpaddedSize = FIntPoint(40, 20);
        View->ViewRect = FIntRect(FIntPoint(0, 0), FIntPoint(40, 20));
        // Jitter is given in output pixels; at a 50 percent screen percentage it halves to (0.2,
        // -0.1) in traced pixels.
        View->TemporalJitterPixels = {0.4, -0.2};
        return View;
    }
};
}

TEST_F(FViewPlanTest, ChannelsStagesAndDumpsFollowWhatIsRead)
{
    using namespace EGBufferChannel;
    UMaterial* WorldNormal = PostProcessMaterial("PlanNormal", EMaterialOutput::WorldNormal);
    UMaterial* PreTonemap = PostProcessMaterial("PlanPreTonemap", EMaterialOutput::PreTonemapHDRColor);
    UMaterial* Occlusion = PostProcessMaterial("PlanOcclusion", EMaterialOutput::AmbientOcclusion);
    UMaterial* Motion = PostProcessMaterial("PlanMotion", EMaterialOutput::Velocity);
    UMaterial* Cutout = PostProcessMaterial("PlanCutout", EMaterialOutput::Constant);
    Cutout->Data.bEnableStencilTest = true;
    // One view setup and what its plan must hold; Want and Refused are masks of EGBufferChannel
    // bits.
    struct FCase
    {
        const char* Name;
        EViewModeIndex Mode;
        bool bTarget, bDump, bHitProxies;
        std::vector<UMaterialInterface*> Visualizations; // each with a pipe but Motion
        std::vector<UMaterialInterface*> Blendables;
        int32 CustomDepth;
        uint32 Want, Refused; // channels that must and must not be planned
        bool bPicture, bAmbientOcclusion, bKeepStages;
        size_t Dumps;
    };
    // The channels every unlit picture case asks for.
    const uint32 Unlit = Depth | BaseColor | Emissive | Translucency;
    // In the first case only Depth and InstanceId may be planned, since Refused is the complement
    // of Want.
    const FCase Cases[] = {
        {"the hit proxies' view reads no picture", VMI_Unlit, false, false, true, {WorldNormal}, {Cutout}, 1,
            Depth | InstanceId, ~(Depth | InstanceId), false, false, false, 0},
        {"unlit into a target", VMI_Unlit, true, false, false, {}, {}, 1, Unlit, Normal | Surface | InstanceId, true,
            false, false, 0},
        {"visualisations are made for even when not dumped", VMI_Unlit, true, false, false, {WorldNormal, Occlusion},
            {}, 1, Unlit | Normal | Position, 0, true, true, false, 0},
        {"a lit dump of an earlier stage keeps the stages", VMI_Lit, false, true, false, {PreTonemap, WorldNormal}, {},
            1, Depth | Position | Normal | Surface, 0, true, false, true, 2},
        {"the unlit picture has no stages to keep", VMI_Unlit, true, true, false, {PreTonemap}, {}, 1, Unlit, 0, true,
            false, false, 1},
        {"a visualisation without a pipe is made for, not dumped", VMI_Unlit, true, true, false, {Motion}, {}, 1,
            Unlit | Velocity, 0, true, false, false, 0},
        {"the lighting modes leave emissive out", VMI_LightingOnly, true, false, false, {}, {}, 1, Depth | Surface,
            Emissive, true, false, false, 0},
        {"a stencil test reads custom stencil", VMI_Unlit, true, false, false, {}, {Cutout, Occlusion}, 3,
            Unlit | CustomDepthStencil | Position | Normal, 0, true, true, false, 0},
        {"without custom depth there is none to read", VMI_Unlit, true, false, false, {}, {Cutout}, 0, Unlit,
            CustomDepthStencil, true, false, false, 0},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FEngineShowFlags Flags(ESFIM_Game);
        // The view mode's overrides go into the show flags before the family is built from them.
        EngineShowFlagOverride(ESFIM_Game, Case.Mode, Flags, false);
        FSceneViewFamily Family(FSceneViewFamily::ConstructionValues(nullptr, nullptr, Flags));
        Family.ViewMode = Case.Mode;
        std::unique_ptr<FSceneView> View = MakeView(Family);
        FPostProcessSettings& Post = View->FinalPostProcessSettings;
        Post.BufferVisualizationOverviewMaterials = Case.Visualizations;
        for (UMaterialInterface* Material : Case.Visualizations)
        {
            // Motion is left without a pipe, so its case plans the Velocity channel yet dumps
            // nothing.
            if (Material != Motion)
                Post.BufferVisualizationPipes[Material->GetName()] = std::make_shared<FImagePixelPipe>();
        }
        // Without a dump, visualisations still shape the channels, as the third case shows.
        Post.bBufferVisualizationDumpRequired = Case.bDump;
        for (UMaterialInterface* Material : Case.Blendables) Post.AddBlendable(Material, 1.f);
        std::vector<const UPrimitiveComponent*> Proxies;
        // Pointing HitProxyComponents at a list marks a hit proxy view, which plans only Depth and
        // InstanceId and no picture; the list lives to the end of this iteration, past PlanView.
        if (Case.bHitProxies) View->HitProxyComponents = &Proxies;
        FViewFamilySettings Settings;
        Settings.bTarget = Case.bTarget;
        // 3 is the only value for which custom stencil is kept; with 0, a stencil-test blendable
        // reads no CustomDepthStencil.
        Settings.CustomDepth = Case.CustomDepth;

        FViewPlan Plan;
        std::string Error;
        ASSERT_TRUE(PlanView(Family, *View, Settings, Plan, Error)) << Error;
        // Want must be a subset of the planned channels and Refused disjoint from them; other bits
        // may go either way.
        EXPECT_EQ(Plan.Channels & Case.Want, Case.Want);
        EXPECT_EQ(Plan.Channels & Case.Refused, 0u);
        EXPECT_EQ(Plan.bPicture, Case.bPicture);
        EXPECT_EQ(Plan.bAmbientOcclusion, Case.bAmbientOcclusion);
        EXPECT_EQ(Plan.bKeepPictureStages, Case.bKeepStages);
        EXPECT_EQ(Plan.Dumps.size(), Case.Dumps);
        // Custom stencil is kept exactly when CustomDepth is 3, whatever else the case asks.
        EXPECT_EQ(Plan.bKeepCustomStencil, Case.CustomDepth == 3);
    }
}

// At 50 percent, the 40 x 20 view is traced by a 20 x 10 camera, for the previous frame too, while
// the plan keeps the output size.
TEST_F(FViewPlanTest, TheCameraIsTracedAtTheScreenPercentage)
{
    FEngineShowFlags Flags(ESFIM_Game);
    FSceneViewFamily Family(FSceneViewFamily::ConstructionValues(nullptr, nullptr, Flags));
    std::unique_ptr<FSceneView> View = MakeView(Family);
    FViewFamilySettings Settings;
    Settings.ScreenPercentage = 50;
    FViewPlan Plan;
    std::string Error;
    ASSERT_TRUE(PlanView(Family, *View, Settings, Plan, Error)) << Error;
    EXPECT_EQ(Plan.Width, 40);
    EXPECT_EQ(Plan.Height, 20);
    EXPECT_EQ(Plan.Camera.Width, 20);
    EXPECT_EQ(Plan.Camera.Height, 10);
    EXPECT_EQ(Plan.PreviousCamera.Width, 20);
    // The jitter is in traced pixels; without anti-aliasing there is none.
    EXPECT_DOUBLE_EQ(Plan.Camera.JitterX, 0.2);
    EXPECT_DOUBLE_EQ(Plan.Camera.JitterY, -0.1);
    // The same plan is filled again with anti-aliasing off, and the jitter falls to zero.
    Family.EngineShowFlags.SetAntiAliasing(false);
    ASSERT_TRUE(PlanView(Family, *View, Settings, Plan, Error)) << Error;
    EXPECT_EQ(Plan.Camera.JitterX, 0.0);

    // A zero field of view is refused, with an error that names it.
    View->FOV = 0;
    EXPECT_FALSE(PlanView(Family, *View, Settings, Plan, Error));
    EXPECT_NE(Error.find("field of view"), std::string::npos) << Error;
}
