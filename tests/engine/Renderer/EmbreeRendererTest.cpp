// The Embree renderer behind the renderer interface: buffer visualisations
// routed by material name with each instance's own parameters, blendables
// with stencil tests, view modes, screen percentage, overscan, history for
// velocity, refused views, cancelled families, and G-buffers kept between
// views.
#include "Renderer/EmbreeRenderer.h"
#include "Core/ConsoleManager.h"
#include "Renderer/TestPatternRenderer.h"
#include "RendererFixture.h"

#include <gmock/gmock.h>

namespace {
// Creates a post-process material whose Output picks the G-buffer plane it shows. Render keys each
// captured image by the material's name, so that name is how a test finds the image again.
UMaterial* PostProcessMaterial(UObject* Outer, const std::string& Name, EMaterialOutput Output)
{
    UMaterial* Material = NewObject<UMaterial>(Outer, Name);
    Material->Data.Domain = EMaterialDomain::PostProcess;
    Material->Data.Output = Output;
    return Material;
}

// What one call to Render gives back. Picture is the whole 20x10 target read after the family,
// row-major. Images holds each buffer visualisation as floats, keyed by material name. Types holds
// the pixel type each one arrived in. NotRenderedReason is copied from the family, and it is empty
// when the view was drawn.
struct FRendered
{
    // Picture is read from the target even when nothing was drawn, so a refused or cancelled
    // family shows whatever the previous Render left there.
    std::vector<FLinearColor> Picture;
    // Float16 data is widened channel by channel into this map, so the tests compare floats
    // whatever the delivered format was.
    std::map<std::string, std::vector<FLinearColor>> Images;
    std::map<std::string, EImagePixelType> Types;
    std::string NotRenderedReason;
};
}

class FEmbreeRendererTest : public FRendererTest
{
protected:
    // Both walls come from one 200 cm quad. The left wall spans Y -200..0 at X 500, and the right
    // wall spans Y 0..200 at X 300. The console variables are saved before SetFormat changes them,
    // so that TearDown can put them back.
    void SetUp() override
    {
        FRendererTest::SetUp();
        // A red wall 500 cm ahead on the left half, a green one at 300 cm
        // on the right half marked with custom stencil 1.
        UStaticMesh* Pane = MakeMesh(MakeQuad(100));
        // Red base plus half-blue emissive: unlit pixels on this wall read {1, 0, 0.5, 1}.
        AddMesh("Left", Pane, FTransform(FQuat(), FVector(500, -100, 0)), MakeMaterial([](FMaterialData& M) {
            M.BaseColor = {1, 0, 0, 1};
            M.Emissive = {0, 0, 0.5f, 1};
        }));
        Right = AddMesh("Right", Pane, FTransform(FQuat(), FVector(300, 100, 0)), MakeMaterial([](FMaterialData& M) {
            M.BaseColor = {0, 1, 0, 1};
        }));
        // Custom depth with stencil 1 on the right wall only is what the stencil-tested blendable
        // and the CustomDepth plane tests rely on.
        Right->SetRenderCustomDepth(true);
        Right->SetCustomDepthStencilValue(1);
        // The target matches the view's 20x10 rect. Tests that need a padded size re-initialise it
        // themselves.
        Target = NewObject<UTextureRenderTarget2D>(World);
        Target->InitCustomFormat(20, 10, PF_A32B32G32R32F, false);
        // Buffer visualisations in full floats, as the deferred passes ask for them.
        for (const char* Name : {"r.BufferVisualizationDumpFramesAsHDR", "r.PostProcessingColorFormat"})
        {
            IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name);
            // Each variable's value and its set-by priority are kept, so the restore puts back
            // both and not only the text.
            Saved.emplace_back(Variable, Variable->GetString(), Variable->GetSetBy());
        }
        // Full floats are the default for every test. Only the format test goes through the other
        // combinations.
        SetFormat("1", "1");
    }
    void TearDown() override
    {
        // The values are restored with their original priority, so later tests see the console
        // variables as they were before SetUp.
        for (auto& [Variable, Value, SetBy] : Saved) Variable->ForceSet(Value, SetBy);
        FRendererTest::TearDown();
    }
    std::vector<std::tuple<IConsoleVariable*, std::string, EConsoleVariableSetBy>> Saved;
    // Forces both variables at console priority, so a value set at a lower priority cannot keep
    // them from changing.
    static void SetFormat(const char* Hdr, const char* Format)
    {
        IConsoleManager::Get()
            .FindConsoleVariable("r.BufferVisualizationDumpFramesAsHDR")
            ->ForceSet(Hdr, EConsoleVariableSetBy::Console);
        IConsoleManager::Get()
            .FindConsoleVariable("r.PostProcessingColorFormat")
            ->ForceSet(Format, EConsoleVariableSetBy::Console);
    }

    // One orthographic view 400 cm wide looking down +X.
    FRendered Render(EViewModeIndex Mode, const std::function<void(FSceneView&)>& Setup = {})
    {
        FEngineShowFlags Flags(ESFIM_Game);
        EngineShowFlagOverride(ESFIM_Game, Mode, Flags, false);
        FSceneViewFamily Family(
            FSceneViewFamily::ConstructionValues(Target->GameThread_GetRenderTargetResource(), World, Flags));
        Family.ViewMode = Mode;
        // CancelFlag is null unless a test assigns one. The flag is copied into every family built
        // after that.
        Family.CancelFlag = CancelFlag;
        auto View = std::make_unique<FSceneView>();
        View->Family = &Family;
        View->ProjectionMode = ECameraProjectionMode::Orthographic;
        View->OrthoWidth = 400;
        View->UnpaddedSize = FIntPoint(20, 10);
        View->ViewRect = FIntRect(FIntPoint(0, 0), FIntPoint(20, 10));
        FRendered Out;
        // Setup runs before the pipes are attached, so every material the callback puts in the
        // overview list gets a pipe. A second material with the same name would replace the first
        // one's pipe.
        if (Setup) Setup(*View);
        for (UMaterialInterface* Material : View->FinalPostProcessSettings.BufferVisualizationOverviewMaterials)
        {
            auto Pipe = std::make_shared<FImagePixelPipe>();
            // Float32 data is copied as is. Any other type is read as 16-bit halves and widened to
            // FLinearColor.
            Pipe->AddEndpoint([&Out, Name = Material->GetName()](std::unique_ptr<FImagePixelData>&& Data) {
                Out.Types[Name] = Data->GetType();
                if (Data->GetType() == EImagePixelType::Float32)
                {
                    Out.Images[Name] = static_cast<TImagePixelData<FLinearColor>&>(*Data).Pixels;
                    return;
                }
                for (const FFloat16Color& C : static_cast<TImagePixelData<FFloat16Color>&>(*Data).Pixels)
                {
                    Out.Images[Name].push_back({C.R.GetFloat(), C.G.GetFloat(), C.B.GetFloat(), C.A.GetFloat()});
                }
            });
            View->FinalPostProcessSettings.BufferVisualizationPipes[Material->GetName()] = Pipe;
        }
        View->FinalPostProcessSettings.bBufferVisualizationDumpRequired = true;
        Family.AddView(std::move(View));
        FCanvas Canvas(Target->GameThread_GetRenderTargetResource(), nullptr, World, ERHIFeatureLevel::SM5);
        // The render call runs between building the family and reading back the target. The
        // family's NotRenderedReason is only meaningful after it.
        GetEmbreeRenderer().BeginRenderingViewFamily(&Canvas, &Family);
        Out.NotRenderedReason = Family.NotRenderedReason;
        Target->GameThread_GetRenderTargetResource()->ReadLinearColorPixels(
            Out.Picture, FIntRect(FIntPoint(0, 0), FIntPoint(20, 10)));
        return Out;
    }

    // Row 5, column 5 (index 105) and row 5, column 15 (index 115). With 400 cm across 20 pixels,
    // column 5's centre is at 5.5 * 20 - 200 = -90 cm, on the left wall. Column 15's centre is at
    // +110 cm, on the right wall.
    static constexpr size_t LeftPixel = 5 * 20 + 5;
    static constexpr size_t RightPixel = 5 * 20 + 15;
    UStaticMeshComponent* Right = nullptr;
    UTextureRenderTarget2D* Target = nullptr;
    // The flag the rendered families carry.
    std::shared_ptr<FCancelFlag> CancelFlag;
};

TEST_F(FEmbreeRendererTest, BufferVisualisationsAreRoutedByMaterialNameWithTheirOwnParameters)
{
    // The base material has UnitScale 1 and gives depth in cm. The dynamic instance overrides it
    // to 0.01, so the same plane reads 500 * 0.01 = 5 on the left wall and 3 on the right.
    UMaterial* Depth = PostProcessMaterial(World, "Orsem_WorldDepth", EMaterialOutput::WorldDepth);
    Depth->Data.ScalarParameters["UnitScale"] = 1.f;
    UMaterialInstanceDynamic* Metres = UMaterialInstanceDynamic::Create(Depth, World, "Orsem_WorldDepthDynamic");
    Metres->SetScalarParameterValue("UnitScale", 0.01f);
    UMaterial* Colour = PostProcessMaterial(World, "BaseColor", EMaterialOutput::BaseColor);
    UMaterial* Velocity = PostProcessMaterial(World, "MotionVectors", EMaterialOutput::Velocity);
    // 16-bit halves by default; full floats when the HDR dump and the
    // 32-bit post-process format are both asked for (as the deferred passes do).
    struct FFormat
    {
        const char* Hdr;
        const char* Format;
        EImagePixelType Type;
    };
    // Full floats come only when both variables are "1". The other three combinations deliver
    // Float16.
    for (const FFormat& Case :
        {FFormat{"0", "0", EImagePixelType::Float16}, FFormat{"1", "0", EImagePixelType::Float16},
            FFormat{"0", "1", EImagePixelType::Float16}, FFormat{"1", "1", EImagePixelType::Float32}})
    {
        SetFormat(Case.Hdr, Case.Format);
        const FRendered Out = Render(VMI_Unlit,
            [&](FSceneView& View) { View.FinalPostProcessSettings.BufferVisualizationOverviewMaterials = {Depth}; });
        EXPECT_EQ(Out.Types.at("Orsem_WorldDepth"), Case.Type) << Case.Hdr << Case.Format;
        // The depth of 500 is checked in every format. It is within tolerance in half precision
        // too, so only the type differs between the cases.
        EXPECT_NEAR(Out.Images.at("Orsem_WorldDepth")[LeftPixel].R, 500.f, 1e-3f);
    }
    const FRendered Out = Render(VMI_Unlit, [&](FSceneView& View) {
        View.FinalPostProcessSettings.BufferVisualizationOverviewMaterials = {Depth, Metres, Colour, Velocity};
    });
    // Four distinct names give four images. A missing one would mean a material's pipe was never
    // fed.
    ASSERT_EQ(Out.Images.size(), 4u);
    EXPECT_NEAR(Out.Images.at("Orsem_WorldDepth")[LeftPixel].R, 500.f, 1e-3f);
    EXPECT_NEAR(Out.Images.at("Orsem_WorldDepthDynamic")[LeftPixel].R, 5.f, 1e-5f);
    EXPECT_NEAR(Out.Images.at("Orsem_WorldDepthDynamic")[RightPixel].R, 3.f, 1e-5f);
    EXPECT_EQ(Out.Images.at("BaseColor")[RightPixel], (FLinearColor{0, 1, 0, 1}));
    // Nothing moves: velocity sits at the middle of its range.
    EXPECT_EQ(Out.Images.at("MotionVectors")[LeftPixel], (FLinearColor{0.5f, 0.5f, 0, 1}));
}

TEST_F(FEmbreeRendererTest, ViewModesAndStencilTestedBlendables)
{
    // Unlit shows base colour and emissive; the lighting-only mode shows
    // light alone, and this world has none: covered, but black.
    EXPECT_EQ(Render(VMI_Unlit).Picture[LeftPixel], (FLinearColor{1, 0, 0.5f, 1}));
    // The lighting-only mode still covers the pixel (alpha 1), and light alone leaves it black.
    EXPECT_EQ(Render(VMI_LightingOnly).Picture[LeftPixel], (FLinearColor{0, 0, 0, 1}));

    // A blank outside stencil 1 keeps the right wall only; with
    // r.CustomDepth below 3 no stencil is written and everything is blanked.
    UMaterial* Cutout = PostProcessMaterial(World, "Cutout", EMaterialOutput::Constant);
    Cutout->Data.bEnableStencilTest = true;
    Cutout->Data.StencilCompare = EMaterialStencilCompare::NotEqual;
    Cutout->Data.StencilRefValue = 1;
    IConsoleVariable* CustomDepth = IConsoleManager::Get().FindConsoleVariable("r.CustomDepth");
    const std::string Saved = CustomDepth->GetString();
    // With r.CustomDepth at "3" the right wall's stencil 1 spares it. With "1" no stencil exists,
    // and both pixels are blanked.
    for (const char* Setting : {"3", "1"})
    {
        SCOPED_TRACE(Setting);
        CustomDepth->ForceSet(Setting, EConsoleVariableSetBy::Console);
        const FRendered Out =
            Render(VMI_Unlit, [&](FSceneView& View) { View.FinalPostProcessSettings.AddBlendable(Cutout, 1.f); });
        EXPECT_EQ(Out.Picture[LeftPixel], (FLinearColor{0, 0, 0, 0}));
        EXPECT_EQ(Out.Picture[RightPixel],
            std::string(Setting) == "3" ? (FLinearColor{0, 1, 0, 1}) : (FLinearColor{0, 0, 0, 0}));
    }
    // The saved value is put back at constructor priority once both settings have been tried.
    CustomDepth->ForceSet(Saved, EConsoleVariableSetBy::Constructor);

    // Half the weight, half the way.
    UMaterial* White = PostProcessMaterial(World, "White", EMaterialOutput::Constant);
    White->Data.ConstantColor = {1, 1, 1, 1};
    // White at weight 0.5 over the green wall gives lerp({0,1,0,1}, {1,1,1,1}, 0.5) = {0.5, 1,
    // 0.5, 1}.
    const FRendered Half = Render(VMI_Unlit, [&](FSceneView& View) { View.BlendableManager.Add(White, 0.5f); });
    EXPECT_EQ(Half.Picture[RightPixel], (FLinearColor{0.5f, 1, 0.5f, 1}));
}

TEST_F(FEmbreeRendererTest, ScreenPercentageAndOverscanKeepThePictureInPlace)
{
    IConsoleVariable* Percentage = IConsoleManager::Get().FindConsoleVariable("r.ScreenPercentage");
    // At 50 % the scene is drawn at reduced resolution. The picture must still land on the full
    // 20x10 target in the same place. The percentage is reset before the checks so later tests get
    // 100.
    Percentage->ForceSet("50", EConsoleVariableSetBy::Console);
    const FRendered Half = Render(VMI_Unlit);
    Percentage->ForceSet("100", EConsoleVariableSetBy::Constructor);
    // Pixel (2, 2) lies on the left wall and pixel (17, 7) on the right wall, the same as at full
    // resolution.
    EXPECT_EQ(Half.Picture[2 * 20 + 2].R, 1.f);
    EXPECT_EQ(Half.Picture[7 * 20 + 17].G, 1.f);

    // A 2-pixel pad widens the frustum: the padded 24 x 14 image shows the
    // unpadded picture shifted by the pad.
    Target->InitCustomFormat(24, 14, PF_A32B32G32R32F, false);
    const FRendered Padded = Render(VMI_Unlit, [](FSceneView& View) {
        View.OverscanPad = FIntPoint(2, 2);
        View.ViewRect = FIntRect(FIntPoint(0, 0), FIntPoint(24, 14));
    });
    std::vector<FLinearColor> Wide;
    Target->GameThread_GetRenderTargetResource()->ReadLinearColorPixels(
        Wide, FIntRect(FIntPoint(0, 0), FIntPoint(24, 14)));
    // The unpadded left and right pixels moved by the 2-pixel pad in both axes.
    EXPECT_EQ(Wide[(5 + 2) * 24 + 5 + 2], (FLinearColor{1, 0, 0.5f, 1}));
    EXPECT_EQ(Wide[(5 + 2) * 24 + 15 + 2], (FLinearColor{0, 1, 0, 1}));

    // A target made for the unpadded size (as a movie pipeline pass makes
    // its own) grows to hold the pad instead of losing the picture.
    Target->InitCustomFormat(20, 10, PF_A32B32G32R32F, false);
    // The 20x10 target is smaller than the 24x14 rect. The renderer must resize it, and the result
    // must match the padded render pixel for pixel.
    Render(VMI_Unlit, [](FSceneView& View) {
        View.OverscanPad = FIntPoint(2, 2);
        View.ViewRect = FIntRect(FIntPoint(0, 0), FIntPoint(24, 14));
    });
    ASSERT_EQ(Target->GameThread_GetRenderTargetResource()->GetSizeXY(), FIntPoint(24, 14));
    std::vector<FLinearColor> Grown;
    Target->GameThread_GetRenderTargetResource()->ReadLinearColorPixels(
        Grown, FIntRect(FIntPoint(0, 0), FIntPoint(24, 14)));
    EXPECT_EQ(Grown, Wide);
}

TEST_F(FEmbreeRendererTest, ViewStateGivesVelocityTheComponentsLastTransforms)
{
    UMaterial* Velocity = PostProcessMaterial(World, "MotionVectors", EMaterialOutput::Velocity);
    FSceneViewStateReference State;
    {
        // The view state is allocated while the Embree renderer is the scoped module, so that
        // renderer owns the state the views then carry.
        FScopedRendererModule Scope(GetEmbreeRenderer());
        State.Allocate();
    }
    const auto RenderWithState = [&] {
        return Render(VMI_Unlit, [&](FSceneView& View) {
            View.State = State.GetReference();
            View.FinalPostProcessSettings.BufferVisualizationOverviewMaterials = {Velocity};
        });
    };
    RenderWithState();
    // One render has advanced the state's frame index to 1. The state now holds the transforms the
    // next frame compares against.
    EXPECT_EQ(State.GetReference()->GetFrameIndex(), 1u);
    // 20 cm to the right of a 400 cm wide orthographic view: 0.1 in NDC.
    Right->SetRelativeTransform(FTransform(FQuat(), FVector(300, 120, 0)));
    const FRendered Moved = RenderWithState();
    // Velocity is stored as 0.5 plus a quarter of the NDC motion. A motion of 0.1 gives R = 0.525,
    // and (0.525 - 0.5) * 4 brings back 0.1.
    EXPECT_NEAR((Moved.Images.at("MotionVectors")[RightPixel].R - 0.5f) * 4.f, 0.1f, 1e-5f);
    // The left wall did not move, so its velocity stays at the mid value 0.5.
    EXPECT_EQ(Moved.Images.at("MotionVectors")[LeftPixel].R, 0.5f);
}

TEST_F(FEmbreeRendererTest, RefusedViewsLeaveTheTargetAlone)
{
    // The first render fills the target, so the refused render's untouched picture can be
    // recognised.
    Render(VMI_Unlit);
    FLogCapture Log;
    const FRendered Out = Render(VMI_Unlit, [](FSceneView& View) {
        View.ProjectionMode = ECameraProjectionMode::Perspective;
        // A perspective view with a field of view of 0 is refused before anything is drawn.
        View.FOV = 0;
    });
    EXPECT_TRUE(Log.Contains(
        "LogRenderer", ELogVerbosity::Error, "View not rendered: a field of view of 0 degrees cannot be rendered"));
    EXPECT_EQ(Out.NotRenderedReason, "a field of view of 0 degrees cannot be rendered");
    EXPECT_EQ(Out.Picture[LeftPixel], (FLinearColor{1, 0, 0.5f, 1}));
}

TEST_F(FEmbreeRendererTest, ViewsBeyondTheRayTracersRangeAreRefusedWithTheReason)
{
    Render(VMI_Unlit);
    // Each case moves the camera along X and the right wall along X. The reasons come from the
    // camera's distance from the origin and the scene's reach from the camera. Camera 9e7 with the
    // wall at -5e7 reaches 9e7 + 5e7 = 1.4e8 cm and is refused, although the camera itself is
    // within range.
    const struct
    {
        double CameraX;
        double WallX;
        const char* Reason; // empty: rendered
    } Cases[] = {
        {0, 300, ""},
        {-9e7, 300, ""},
        {-2e8, 300, "the camera stands 2e+08 cm from the origin; views are rendered with the camera up to 1e+08 cm"},
        {0, 1e19, "the scene reaches 1e+19 cm from the camera"},
        {9e7, -5e7, "the scene reaches 1.4e+08 cm from the camera"},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.CameraX);
        Right->SetRelativeTransform(FTransform(FQuat(), FVector(Case.WallX, 100, 0)));
        const FRendered Out = Render(VMI_Unlit, [&](FSceneView& View) { View.ViewLocation.X = Case.CameraX; });
        // An empty reason marks a case that must render, with no reason set on the family.
        if (*Case.Reason)
        {
            EXPECT_THAT(Out.NotRenderedReason, ::testing::HasSubstr(Case.Reason));
        }
        else
        {
            EXPECT_EQ(Out.NotRenderedReason, "");
        }
    }
}

TEST_F(FEmbreeRendererTest, ACancelledFamilyLeavesTheTargetAndItsDumpsAlone)
{
    Render(VMI_Unlit);
    // The flag is shared. Render copies it into each family, so raising it later affects only the
    // families built after the raise.
    CancelFlag = std::make_shared<FCancelFlag>();
    UMaterial* Depth = PostProcessMaterial(World, "Depth", EMaterialOutput::WorldDepth);
    const auto WithDump = [Depth](FSceneView& View) {
        View.FinalPostProcessSettings.BufferVisualizationOverviewMaterials.push_back(Depth);
    };
    // While the flag is down, the lighting-only family delivers its dump as usual.
    EXPECT_EQ(Render(VMI_LightingOnly, WithDump).Images.size(), 1u);
    // The unlit render is redone so that a cancelled lighting-only render would show up as black
    // if it drew anything.
    Render(VMI_Unlit);
    CancelFlag->Raise();
    const FRendered Out = Render(VMI_LightingOnly, WithDump);
    // After the raise, neither the dump nor the picture changes: no images arrive, and the target
    // keeps the unlit colours.
    EXPECT_TRUE(Out.Images.empty());
    EXPECT_EQ(Out.Picture[LeftPixel], (FLinearColor{1, 0, 0.5f, 1}));
}

TEST_F(FEmbreeRendererTest, AKeptGBufferIsRewrittenWholeByTheNextViewOfItsSize)
{
    // Ten planes, each a material with UnitScale 1, so depth-like planes read in cm.
    std::vector<UMaterialInterface*> Planes;
    for (const auto& [Name, Output] : std::vector<std::pair<const char*, EMaterialOutput>>{
             {"WorldDepth", EMaterialOutput::WorldDepth}, {"Position", EMaterialOutput::WorldPosition},
             {"Normal", EMaterialOutput::WorldNormal}, {"BaseColor", EMaterialOutput::BaseColor},
             {"Diffuse", EMaterialOutput::DiffuseColor}, {"Opacity", EMaterialOutput::Opacity},
             {"Velocity", EMaterialOutput::Velocity}, {"Translucency", EMaterialOutput::SeparateTranslucencyA},
             {"CustomDepth", EMaterialOutput::CustomDepth}, {"CustomStencil", EMaterialOutput::CustomStencil}})
    {
        UMaterial* Material = PostProcessMaterial(World, Name, Output);
        Material->Data.ScalarParameters["UnitScale"] = 1.f;
        Planes.push_back(Material);
    }
    IConsoleVariable* CustomDepth = IConsoleManager::Get().FindConsoleVariable("r.CustomDepth");
    const std::string Saved = CustomDepth->GetString();
    // r.CustomDepth at 3 makes the CustomDepth and CustomStencil planes carry values.
    CustomDepth->ForceSet("3", EConsoleVariableSetBy::Console);
    const auto RenderPlanes = [&] {
        return Render(VMI_Unlit,
            [&](FSceneView& View) { View.FinalPostProcessSettings.BufferVisualizationOverviewMaterials = Planes; });
    };
    const FRendered Before = RenderPlanes();
    // The right wall's custom depth is 300, proving it was written before the wall moves away.
    EXPECT_NEAR(Before.Images.at("CustomDepth")[RightPixel].R, 300.f, 1e-3f);
    // The right wall leaves the view: its pixels see the background in a
    // G-buffer the first view left behind, as in a new one.
    Right->SetRelativeTransform(FTransform(FQuat(), FVector(300, 5000, 0)));
    const FRendered Reused = RenderPlanes();
    // The G-buffers are released between the two renders, so Fresh starts from new buffers while
    // Reused ran in the kept ones.
    GetEmbreeRenderer().ReleaseGBuffers();
    const FRendered Fresh = RenderPlanes();
    // The variable is restored before the ASSERT_EQ. A failing assertion returns from the test and
    // would otherwise skip the restore.
    CustomDepth->ForceSet(Saved, EConsoleVariableSetBy::Constructor);
    ASSERT_EQ(Reused.Images.size(), Planes.size());
    EXPECT_EQ(Reused.Images, Fresh.Images);
    EXPECT_EQ(Reused.Picture, Fresh.Picture);
    // The pixel the right wall left must show background in every plane: background depth, stencil
    // 0, black base colour and normal, zero opacity.
    EXPECT_EQ(Reused.Images.at("WorldDepth")[RightPixel].R, BackgroundDepth);
    EXPECT_EQ(Reused.Images.at("CustomStencil")[RightPixel].R, 0.f);
    EXPECT_EQ(Reused.Images.at("BaseColor")[RightPixel], (FLinearColor{0, 0, 0, 1}));
    EXPECT_EQ(Reused.Images.at("Normal")[RightPixel], (FLinearColor{0, 0, 0, 1}));
    EXPECT_EQ(Reused.Images.at("Opacity")[RightPixel].R, 0.f);
    EXPECT_EQ(Reused.Images.at("BaseColor")[LeftPixel], (FLinearColor{1, 0, 0, 1}));
}
