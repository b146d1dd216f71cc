// The module's deferred pass rendering a frame in process: the variants'
// view modes, post-process images routed by material name, per-frame camera
// overrides, cube faces with overdraw, the frame's timecodes, and a
// tear-down that leaves the world, console variables and materials as they
// were.
#include "Content/Material.h"
#include "Core/ConsoleManager.h"
#include "Core/Logging.h"
#include "Engine/KismetMathLibrary.h"
#include "PassRenderFixture.h"
#include "VeltrinCustomRenderManager.h"
#include "VeltrinCustomRenderPasses.h"
#include "VeltrinTimecode.h"

#include <gmock/gmock.h>

#include <cmath>
#include <set>

using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {
// Soft object paths in Package.Object form. They serve as post-process entry materials, as the
// source of PatternValue's expected numbers, and as the material whose stencil fields the
// tear-down test watches.
constexpr const char* BaseColorMaterial = "/Engine/BufferVisualization/BaseColor.BaseColor";
constexpr const char* SceneDepthMaterial = "/Engine/BufferVisualization/SceneDepth.SceneDepth";
constexpr const char* WorldNormalMaterial = "/TavikServer/Materials/Orsem_WorldNormal.Orsem_WorldNormal";

// Builds a post-process entry whose Name becomes its image's pass name. The material path is only
// recorded here, not loaded, so a path that fails to load is found out only when the pass runs.
FVeltrinPostProcessPass Entry(const std::string& Name, const std::string& Path)
{
    FVeltrinPostProcessPass Pass;
    Pass.Name = Name;
    Pass.Material.SetPath(Path);
    return Pass;
}

// The test-pattern renderer's blue value for an image of Material.
float PatternValue(const char* MaterialPath)
{
    // Precondition: the path must load and cast to a material interface, because the next line
    // dereferences the result without a check.
    const auto* Material = Cast<UMaterialInterface>(FSoftObjectPath(MaterialPath).TryLoad());
    // Turns the base material's Output value into hundredths offset by one; for example, an Output
    // of 3 gives (3 + 1) / 100 = 0.04. Pixel blue channels are compared against this value within
    // 1e-6.
    return (static_cast<float>(Material->GetMaterial()->Data.Output) + 1.f) / 100.f;
}

// Rotates the unit X axis by the rotator's quaternion to give the view's look direction.
FVector Forward(const FRotator& Rotation)
{
    return Rotation.Quaternion().RotateVector(FVector(1, 0, 0));
}

// Rotates the unit Z axis to give the view's up direction. Together with Forward, it fixes an
// orientation however its pitch, yaw and roll happen to be written.
FVector Up(const FRotator& Rotation)
{
    return Rotation.Quaternion().RotateVector(FVector(0, 0, 1));
}

// Compares component by component within 1e-3, so rotators that differ in their angles but aim the
// same way still match.
void ExpectSameDirection(const FVector& A, const FVector& B)
{
    EXPECT_NEAR(A.X, B.X, 1e-3);
    EXPECT_NEAR(A.Y, B.Y, 1e-3);
    EXPECT_NEAR(A.Z, B.Z, 1e-3);
}
}

// Adds nothing to the shared fixture, so every test gets its own duplicated world, executor and
// recording from SetUp.
class FDeferredPassTest : public FPassRenderTest
{};

TEST_F(FDeferredPassTest, EachVariantRendersItsViewModeUnderItsPassName)
{
    // Renders through the test pattern, so Pattern records each view's mode, show flags, cameras
    // and state for the checks below.
    UseTestPattern();
    struct FCase
    {
        UClass* Class;
        const char* PassName;
        EViewModeIndex Mode;
        // Member pointer to the show flag the mode must switch on; it is null where only the view
        // mode is checked.
        bool FEngineShowFlags::*Flag;
    };
    const std::vector<FCase> Cases = {
        {UVeltrinCustomDeferredPass::StaticClass(), "rgba", VMI_Lit, nullptr},
        {UVeltrinDeferredPass_Unlit::StaticClass(), "Unlit", VMI_Unlit, nullptr},
        {UVeltrinDeferredPass_DetailLighting::StaticClass(), "DetailLighting", VMI_Lit_DetailLighting,
            &FEngineShowFlags::LightingOnlyOverride},
        {UVeltrinDeferredPass_LightingOnly::StaticClass(), "LightingOnly", VMI_LightingOnly,
            &FEngineShowFlags::LightingOnlyOverride},
        {UVeltrinDeferredPass_ReflectionsOnly::StaticClass(), "ReflectionsOnly", VMI_ReflectionOverride,
            &FEngineShowFlags::ReflectionOverride},
        {UVeltrinDeferredPass_PathTracer::StaticClass(), "PathTracer", VMI_PathTracing, &FEngineShowFlags::PathTracing},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.PassName);
        // Both recorders keep entries across runs inside one test, so they are emptied per case;
        // otherwise the size checks would also count the earlier cases' frames and views.
        Pattern.ClearRenderedViews();
        UPassTestRecordingOutput::Frames().clear();
        UMoviePipelineQueue* Queue = MakeQueue();
        // Adds only this variant's class to a fresh queue, so the single image and view come from
        // that variant alone.
        Queue->GetJobs()[0]->GetConfiguration()->FindOrAddSettingByClass(Case.Class);
        ASSERT_TRUE(Run(Queue));
        ASSERT_EQ(UPassTestRecordingOutput::Frames().size(), 1u);
        const auto& Frame = UPassTestRecordingOutput::Frames()[0];
        EXPECT_THAT(Frame.PassNames, ElementsAre(Case.PassName));
        EXPECT_EQ(Frame.Images[0]->GetSize(), FIntPoint(160, 90));
        const auto Views = Pattern.GetRenderedViews();
        ASSERT_EQ(Views.size(), 1u);
        EXPECT_EQ(Views[0].ViewMode, Case.Mode);
        // Only the flag named by the case is asserted; no other show flag on the view is checked.
        if (Case.Flag)
        {
            EXPECT_TRUE(Views[0].ShowFlags.*Case.Flag);
        }
    }
}

TEST_F(FDeferredPassTest, PostProcessEntriesGiveOneImageEachRoutedByMaterial)
{
    UseTestPattern();
    UMoviePipelineQueue* Queue = MakeQueue();
    auto* Pass = Setting<UVeltrinCustomDeferredPass>(Queue);
    // A material that does not load is left out: neither announced nor rendered.
    Pass->PostProcessPasses = {Entry("Depth", SceneDepthMaterial), Entry("Missing", "/Game/Materials/Nothing.Nothing"),
        Entry("BaseColor", BaseColorMaterial)};
    ASSERT_TRUE(Run(Queue));
    ASSERT_EQ(UPassTestRecordingOutput::Frames().size(), 1u);
    const auto& Frame = UPassTestRecordingOutput::Frames()[0];
    // The main pass name is not prepended to a post-process image's name.
    EXPECT_THAT(Frame.PassNames, ElementsAre("rgba", "Depth", "BaseColor"));
    // Only the two entries that load are checked. Pixel 4000 is row 25, column 0 of a 160-wide
    // image, and it must hold that entry's own material value, which proves images are not swapped
    // between names.
    for (const auto& [Name, Material] : std::vector<std::pair<std::string, const char*>>{
             {"Depth", SceneDepthMaterial}, {"BaseColor", BaseColorMaterial}})
    {
        SCOPED_TRACE(Name);
        const std::vector<FLinearColor> Pixels = PixelsOf(*Frame.Find(Name));
        ASSERT_EQ(Pixels.size(), 160u * 90u);
        EXPECT_NEAR(Pixels[4000].B, PatternValue(Material), 1e-6);
        // Post-process images keep 32-bit floats.
        EXPECT_EQ(Frame.Find(Name)->GetType(), EImagePixelType::Float32);
    }
}

TEST_F(FDeferredPassTest, MainAndPostProcessImagesOfTheLivingRoom)
{
    // No test pattern here: the fixture's Embree renderer draws the LivingRoom itself, so values
    // come from the scene's surfaces.
    UMoviePipelineQueue* Queue = MakeQueue();
    auto* Pass = Setting<UVeltrinCustomDeferredPass>(Queue);
    Pass->PostProcessPasses = {Entry("WorldNormal", WorldNormalMaterial), Entry("BaseColor", BaseColorMaterial)};
    Setting<UVeltrinDeferredPass_Unlit>(Queue);
    ASSERT_TRUE(Run(Queue));
    ASSERT_EQ(UPassTestRecordingOutput::Frames().size(), 1u);
    const auto& Frame = UPassTestRecordingOutput::Frames()[0];
    // Compared unordered, because the Unlit variant is a pass of its own beside the main pass and
    // its post-process images.
    EXPECT_THAT(Frame.PassNames, testing::UnorderedElementsAre("rgba", "WorldNormal", "BaseColor", "Unlit"));

    const auto Normals = PixelsOf(*Frame.Find("WorldNormal"));
    const auto BaseColor = PixelsOf(*Frame.Find("BaseColor"));
    const auto Unlit = PixelsOf(*Frame.Find("Unlit"));
    ASSERT_EQ(Normals.size(), 160u * 90u);
    ASSERT_EQ(BaseColor.size(), Normals.size());
    ASSERT_EQ(Unlit.size(), Normals.size());
    // UnitNormals counts pixels whose normal has length 1 within 0.01. Colours collects distinct
    // base colours after quantising.
    size_t UnitNormals = 0;
    std::set<std::tuple<int, int, int>> Colours;
    for (size_t I = 0; I < Normals.size(); ++I)
    {
        const float Length =
            std::sqrt(Normals[I].R * Normals[I].R + Normals[I].G * Normals[I].G + Normals[I].B * Normals[I].B);
        UnitNormals += std::abs(Length - 1.f) < 1e-2f;
        // Buckets each channel in steps of 1/50; a red of 0.43 gives int(21.5) = 21. More than
        // three buckets means several different surfaces are visible.
        Colours.insert({int(BaseColor[I].R * 50), int(BaseColor[I].G * 50), int(BaseColor[I].B * 50)});
        // The unlit picture is base colour plus emissive (kept in half floats).
        EXPECT_GE(Unlit[I].R + 2e-3f, BaseColor[I].R) << I;
        EXPECT_GE(Unlit[I].G + 2e-3f, BaseColor[I].G) << I;
    }
    // The camera looks into the room: nearly every pixel sees a surface.
    EXPECT_GT(UnitNormals, Normals.size() * 9 / 10);
    EXPECT_GT(Colours.size(), 3u);
}

TEST_F(FDeferredPassTest, CameraOverrideReplacesTheSequenceCamera)
{
    UseTestPattern();
    const FCameraData Before{FVector(-100, 50, 120), FRotator(-5, 20, 0)};
    // The override for the rendered frame 10. Before sits at frames 9 and 11, so the checks can
    // tell whether only the previous frame's entry shapes the view's history.
    const FCameraData At{FVector(-80, 60, 130), FRotator(-10, 30, 0)};
    struct FCase
    {
        const char* Name;
        std::map<int32, FCameraData> Overrides;
        FCameraData ExpectedPrevious;
    };
    // Without an entry for the frame before, the camera adds no motion of its own.
    const std::vector<FCase> Cases = {
        {"alone", {{10, At}}, At}, {"with previous", {{9, Before}, {10, At}, {11, Before}}, Before}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        Pattern.ClearRenderedViews();
        UPassTestRecordingOutput::Frames().clear();
        UMoviePipelineQueue* Queue = MakeQueue();
        auto* Pass = Setting<UVeltrinCustomDeferredPass>(Queue);
        // Overrides are keyed by frame number and set before the run; the entry for frame 11 must
        // not affect frame 10.
        for (const auto& [Frame, Camera] : Case.Overrides) Pass->SetCameraOverride(Frame, Camera);
        ASSERT_TRUE(Run(Queue));
        const auto Views = Pattern.GetRenderedViews();
        ASSERT_EQ(Views.size(), 1u);
        EXPECT_EQ(Views[0].ViewLocation, At.Translation);
        EXPECT_EQ(Views[0].ViewRotation, At.Rotation);
        // The Prev fields must be the frame-9 entry when there is one and the current override
        // otherwise, so a lone override reports no camera motion.
        EXPECT_EQ(Views[0].PrevViewLocation, Case.ExpectedPrevious.Translation);
        EXPECT_EQ(Views[0].PrevViewRotation, Case.ExpectedPrevious.Rotation);
        // The picture is the override's.
        ASSERT_EQ(UPassTestRecordingOutput::Frames().size(), 1u);
        const auto Pixels = PixelsOf(*UPassTestRecordingOutput::Frames()[0].Find("rgba"));
        // The pattern encodes the camera pose in pixel 0's blue channel. A match against At ties
        // the delivered image, and not just the recorded view, to the override.
        EXPECT_NEAR(Pixels[0].B, FTestPatternRenderer::CameraValue(At.Translation, At.Rotation), 1e-4);
    }
}

TEST_F(FDeferredPassTest, CameraOverrideMovesTheRenderedImage)
{
    // Renders the Unlit variant twice with the real renderer: first from the sequence camera, then
    // from an override at frame 10.
    std::vector<std::vector<FLinearColor>> Images;
    for (bool bOverride : {false, true})
    {
        UPassTestRecordingOutput::Frames().clear();
        UMoviePipelineQueue* Queue = MakeQueue();
        auto* Pass = Setting<UVeltrinDeferredPass_Unlit>(Queue);
        if (bOverride) Pass->SetCameraOverride(10, {FVector(0, 0, 150), FRotator(-30, 135, 0)});
        ASSERT_TRUE(Run(Queue));
        ASSERT_EQ(UPassTestRecordingOutput::Frames().size(), 1u);
        Images.push_back(PixelsOf(*UPassTestRecordingOutput::Frames()[0].Find("Unlit")));
    }
    ASSERT_EQ(Images[0].size(), Images[1].size());
    size_t Different = 0;
    for (size_t I = 0; I < Images[0].size(); ++I)
    {
        // A pixel counts as changed when its red and green differences sum to more than 0.05; blue
        // and alpha are ignored.
        Different += std::abs(Images[0][I].R - Images[1][I].R) + std::abs(Images[0][I].G - Images[1][I].G) > 0.05f;
    }
    // For a 160 by 90 image, that means more than 3600 of the 14400 pixels must change.
    EXPECT_GT(Different, Images[0].size() / 4);
}

TEST_F(FDeferredPassTest, CubemapRendersSixFacesWithOverdraw)
{
    UseTestPattern();
    UMoviePipelineQueue* Queue = MakeQueue(32, 32);
    auto* Pass = Setting<UVeltrinCustomDeferredPass>(Queue);
    Pass->bRenderCubemap = true;
    // Pads each face by 3 pixels on every side: 32 + 2 × 3 = 38, the size every image below must
    // have.
    Pass->PixelOverdraw = 3;
    Pass->PostProcessPasses = {Entry("Depth", SceneDepthMaterial)};
    const FRotator Camera(-10, 30, 0);
    Pass->SetCameraOverride(10, {FVector(10, 20, 150), Camera});
    ASSERT_TRUE(Run(Queue));

    ASSERT_EQ(UPassTestRecordingOutput::Frames().size(), 1u);
    const auto& Frame = UPassTestRecordingOutput::Frames()[0];
    std::vector<std::string> Expected;
    // Faces come in this order, and within each face the main image precedes its post-process
    // image, which gives 12 names.
    for (const char* Face : {"front", "back", "right", "left", "bottom", "top"})
    {
        Expected.push_back(std::string("rgba_cubemap_") + Face);
        Expected.push_back(std::string("Depth_cubemap_") + Face);
    }
    EXPECT_THAT(Frame.PassNames, ElementsAreArray(Expected));
    for (size_t I = 0; I < Frame.Images.size(); ++I)
    {
        EXPECT_EQ(Frame.Images[I]->GetSize(), FIntPoint(38, 38)) << Frame.PassNames[I];
    }
    // Pixel 100 of the top face's depth image carries the depth material's value, so post-process
    // images are made per face as well.
    EXPECT_NEAR(PixelsOf(*Frame.Find("Depth_cubemap_top"))[100].B, PatternValue(SceneDepthMaterial), 1e-6);

    const auto Views = Pattern.GetRenderedViews();
    ASSERT_EQ(Views.size(), 6u);
    std::set<const FSceneViewStateInterface*> States;
    for (int32 Face = 0; Face < 6; ++Face)
    {
        SCOPED_TRACE(Face);
        const FTestPatternRenderedView& View = Views[static_cast<size_t>(Face)];
        // Each face renders at a 90-degree field of view and reports the overdraw as its overscan
        // padding, with bloom and both anti-aliasing flags off.
        EXPECT_FLOAT_EQ(View.FOV, 90.f);
        EXPECT_EQ(View.OverscanPad, FIntPoint(3, 3));
        // A face's expected orientation is its fixed cube-face rotation composed with the
        // camera's. Forward and up vectors are compared instead of rotators, so equivalent angle
        // forms pass.
        const FRotator Expected =
            UKismetMathLibrary::ComposeRotators(UVeltrinCustomDeferredPass::GetCubeFaceRotation(Face), Camera);
        ExpectSameDirection(Forward(View.ViewRotation), Forward(Expected));
        ExpectSameDirection(Up(View.ViewRotation), Up(Expected));
        EXPECT_FALSE(View.ShowFlags.Bloom);
        EXPECT_FALSE(View.ShowFlags.TemporalAA);
        EXPECT_FALSE(View.ShowFlags.AntiAliasing);
        States.insert(View.State);
    }
    // Each face keeps its own history.
    EXPECT_EQ(States.size(), 6u);
    // A null state would mean a face renders with no view history at all.
    EXPECT_EQ(States.count(nullptr), 0u);
    // The faces turn with the camera: front looks where the camera looks,
    // back the opposite way, top straight up from the camera's point of view.
    ExpectSameDirection(Forward(Views[0].ViewRotation), Forward(Camera));
    ExpectSameDirection(Forward(Views[1].ViewRotation), Forward(Camera) * -1.f);
    ExpectSameDirection(Forward(Views[5].ViewRotation), Up(Camera));
}

TEST_F(FDeferredPassTest, FramesCarryTheirTimecodes)
{
    UseTestPattern();
    // Width 16, height 8, rendering frame 30. At 24 fps, 30 frames is 1 second and 6 frames after
    // the start, which gives 01:00:01:06.
    UMoviePipelineQueue* Queue = MakeQueue(16, 8, 30);
    Setting<UVeltrinCustomDeferredPass>(Queue);
    ASSERT_TRUE(Run(Queue));
    ASSERT_EQ(UPassTestRecordingOutput::Frames().size(), 1u);
    const auto& Metadata = UPassTestRecordingOutput::Frames()[0].State.FileMetadata;
    // Shot_0010 starts at 01:00:00:00 and runs at 24 frames per second.
    EXPECT_EQ(Metadata.at("input/starttimecode"), "01:00:00:00");
    EXPECT_EQ(Metadata.at("input/timecode"), "01:00:01:06");
}

TEST(VeltrinTimecode, CountsFramesBothWays)
{
    // 30000/1001 is reported as a drop-frame rate; a whole 30 is not.
    const FFrameRate NtscRate(30000, 1001);
    struct FCase
    {
        const char* Text;
        FFrameRate Rate;
        int64 Frames;
    };
    // Each case is checked both ways, text to frames and frames back to the same text. At 24 fps,
    // 01:00:01:06 is 3600 × 24 + 24 + 6 = 86430. Drop-frame counts: ten minutes is 10 × 1800 − 9 ×
    // 2 = 17982, an hour is 108000 − 54 × 2 = 107892, and at 60000/1001 four frames drop per
    // minute, so 00:01:00;04 is 3600.
    const std::vector<FCase> Cases = {
        {"00:00:00:00", FFrameRate(24, 1), 0},
        {"01:00:01:06", FFrameRate(24, 1), 86430},
        // Drop-frame: frames 0 and 1 of minute 1 do not exist, minute 10 keeps them.
        {"00:00:59;29", NtscRate, 1799},
        {"00:01:00;02", NtscRate, 1800},
        {"00:10:00;00", NtscRate, 17982},
        {"01:00:00;00", NtscRate, 107892},
        {"00:01:00;04", FFrameRate(60000, 1001), 3600},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Text);
        const std::optional<FTimecode> Timecode = FTimecode::Parse(Case.Text);
        ASSERT_TRUE(Timecode);
        // The parsed bDropFrameFormat is handed back to FromFrames, so the round trip has to
        // reproduce the separator as well.
        EXPECT_EQ(VeltrinTimecode::ToFrames(*Timecode, Case.Rate), Case.Frames);
        EXPECT_EQ(
            VeltrinTimecode::FromFrames(Case.Frames, Case.Rate, Timecode->bDropFrameFormat).ToString(), Case.Text);
    }
    EXPECT_TRUE(VeltrinTimecode::IsDropFrameRate(NtscRate));
    EXPECT_FALSE(VeltrinTimecode::IsDropFrameRate(FFrameRate(30, 1)));
}

namespace {
// What a render may change for its duration and must give back.
struct FWorldState
{
    // One primitive component's snapshot: its location, visibility, hidden-in-game flag and custom
    // depth with stencil value. The defaulted == compares every field.
    struct FPrimitive
    {
        std::string Name;
        FVector Location;
        bool bVisible, bHiddenInGame, bRenderCustomDepth;
        int32 Stencil;
        bool operator==(const FPrimitive&) const = default;
    };
    // Per actor, its name, IsHidden and IsHiddenEd, in the world's actor order. An actor that is
    // added, removed or reordered therefore also breaks equality.
    std::vector<std::tuple<std::string, bool, bool>> Actors;
    std::vector<FPrimitive> Primitives;
    bool operator==(const FWorldState&) const = default;

    static FWorldState Of(const UWorld* World)
    {
        FWorldState State;
        for (const AActor* Actor : World->GetActors())
        {
            State.Actors.emplace_back(Actor->GetName(), Actor->IsHidden(), Actor->IsHiddenEd());
            std::vector<UPrimitiveComponent*> Components;
            Actor->GetComponents(Components);
            for (const UPrimitiveComponent* C : Components)
            {
                State.Primitives.push_back({C->GetName(), C->GetComponentLocation(), C->IsVisible(),
                    C->IsHiddenInGame(), C->GetRenderCustomDepth(), C->GetCustomDepthStencilValue()});
            }
        }
        return State;
    }
};

// The console variables and one material's stencil fields that the pass may change while it
// renders.
struct FSettingsState
{
    int32 DumpAsHdr, ColorFormat, CustomDepth;
    bool bStencilTest;
    EMaterialStencilCompare Compare;
    uint8 Reference;
    bool operator==(const FSettingsState&) const = default;

    static FSettingsState Now(const UMaterial* Material)
    {
        // The variable is dereferenced without a check, so every name passed in must exist.
        const auto Int = [](const char* Name) { return IConsoleManager::Get().FindConsoleVariable(Name)->GetInt(); };
        return {Int("r.BufferVisualizationDumpFramesAsHDR"), Int("r.PostProcessingColorFormat"), Int("r.CustomDepth"),
            Material->Data.bEnableStencilTest, Material->Data.StencilCompare, Material->Data.StencilRefValue};
    }
};
}

TEST_F(FDeferredPassTest, TearDownGivesBackTheWorldConsoleVariablesAndMaterials)
{
    const auto* BaseColor = Cast<UMaterialInterface>(FSoftObjectPath(BaseColorMaterial).TryLoad())->GetMaterial();
    for (ERenderMode::Mode Mode : {ERenderMode::RenderPass, ERenderMode::StencilLayer})
    {
        const bool bStencil = Mode == ERenderMode::StencilLayer;
        SCOPED_TRACE(bStencil ? "stencil layers" : "render pass");
        // Known starting values: both dump variables at 0 and custom depth at 1. The 1s expected
        // during the render then show that the pass switched the first two on.
        IConsoleManager::Get()
            .FindConsoleVariable("r.BufferVisualizationDumpFramesAsHDR")
            ->Set("0", EConsoleVariableSetBy::Console);
        IConsoleManager::Get()
            .FindConsoleVariable("r.PostProcessingColorFormat")
            ->Set("0", EConsoleVariableSetBy::Console);
        IConsoleManager::Get().FindConsoleVariable("r.CustomDepth")->Set("1", EConsoleVariableSetBy::Console);
        const FSettingsState SettingsBefore = FSettingsState::Now(BaseColor);
        const FWorldState WorldBefore = FWorldState::Of(World);

        UMoviePipelineQueue* Queue = MakeQueue(32, 18);
        auto* Pass = Setting<UVeltrinCustomDeferredPass>(Queue);
        Pass->RenderMode = Mode;
        Pass->StencilActorNames = {"Sofa"};
        Pass->bUse32BitPostProcessMaterials = true;
        Pass->PostProcessPasses = {Entry("BaseColor", BaseColorMaterial)};
        std::optional<FSettingsState> During;
        // Runs as a frame is delivered, capturing the settings while the render is still under
        // way.
        UPassTestRecordingOutput::OnFrame() = [&] { During = FSettingsState::Now(BaseColor); };
        UPassTestRecordingOutput::Frames().clear();
        // Collects the log lines written during the run for the error check below.
        FLogCapture Log;
        ASSERT_TRUE(Run(Queue));

        ASSERT_TRUE(During);
        EXPECT_EQ(During->DumpAsHdr, 1);
        EXPECT_EQ(During->ColorFormat, 1);
        // No layer is rendered, so custom depth is left as the project has it.
        EXPECT_EQ(During->CustomDepth, 1);
        // Stencil layers restrict the post-process images to a layer's stencil.
        EXPECT_EQ(During->bStencilTest, bStencil);
        if (bStencil)
        {
            EXPECT_EQ(During->Compare, EMaterialStencilCompare::Equal);
            // The stencil test compares for equality against reference 1.
            EXPECT_EQ(During->Reference, 1);
        }
        // After the run, the variables and the material read as before, and the world snapshot
        // matches field by field.
        EXPECT_EQ(FSettingsState::Now(BaseColor), SettingsBefore);
        EXPECT_EQ(FWorldState::Of(World), WorldBefore);
        // A name that matches no actor is no error: it just gives no layer.
        for (const FLogLine& Line : Log.Lines())
        {
            EXPECT_NE(Line.Verbosity, ELogVerbosity::Error) << Line.Message;
        }
        // The main images still arrive; in stencil-layer mode they carry no
        // post-process images.
        ASSERT_EQ(UPassTestRecordingOutput::Frames().size(), 1u);
        const std::vector<std::string> Expected =
            bStencil ? std::vector<std::string>{"rgba"} : std::vector<std::string>{"rgba", "BaseColor"};
        EXPECT_EQ(UPassTestRecordingOutput::Frames()[0].PassNames, Expected);
    }
}

TEST_F(FDeferredPassTest, EveryDeferredClassAndCatalogueMaterialRendersTheLivingRoom)
{
    // The passes as the render manager's tables produce them: the variants
    // as passes of their own, the materials as post-process entries of the
    // main pass (dynamic instances included).
    auto* Manager = NewObject<UVeltrinCustomRenderManager>();
    UMoviePipelineQueue* Queue = MakeQueue();
    std::vector<std::string> Expected = {"rgba"};
    auto* Main = Setting<UVeltrinCustomDeferredPass>(Queue);
    // Each variant class from the manager's table goes into the job, and the table's name is
    // expected as that image's pass name.
    for (const auto& [Name, Class] : Manager->GetDeferredPassClasses())
    {
        Queue->GetJobs()[0]->GetConfiguration()->FindOrAddSettingByClass(Class);
        Expected.push_back(Name);
    }
    for (const auto& [Name, Material] : Manager->GetPostProcessMaterials())
    {
        ASSERT_NE(Material, nullptr) << Name;
        FVeltrinPostProcessPass Pass;
        Pass.Name = Name;
        // Wraps the loaded material object in a soft path, so an entry built from the table looks
        // like one set up by path.
        Pass.Material = FSoftObjectPath(Material);
        Main->PostProcessPasses.push_back(Pass);
        Expected.push_back(Name);
    }
    // One main pass, 5 variants and 18 materials; a change to the size of either table fails here,
    // before any rendering.
    ASSERT_EQ(Expected.size(), 1u + 5u + 18u);
    ASSERT_TRUE(Run(Queue));
    DestroyObject(Manager);

    ASSERT_EQ(UPassTestRecordingOutput::Frames().size(), 1u);
    const auto& Frame = UPassTestRecordingOutput::Frames()[0];
    EXPECT_THAT(Frame.PassNames, testing::UnorderedElementsAreArray(Expected));
    for (size_t I = 0; I < Frame.Images.size(); ++I)
    {
        SCOPED_TRACE(Frame.PassNames[I]);
        EXPECT_EQ(Frame.Images[I]->GetSize(), FIntPoint(160, 90));
        bool bFinite = true;
        for (const FLinearColor& C : PixelsOf(*Frame.Images[I]))
        {
            // Once a non-finite value is seen the rest short-circuits, but the loop still walks
            // every pixel.
            bFinite = bFinite && std::isfinite(C.R) && std::isfinite(C.G) && std::isfinite(C.B) && std::isfinite(C.A);
        }
        EXPECT_TRUE(bFinite);
    }
    // What shows the room's surfaces is not empty.
    for (const char* Pass :
        {"rgba", "Unlit", "LightingOnly", "PathTracer", "BaseColor", "WorldNormal", "WorldPosition", "WorldDepth"})
    {
        SCOPED_TRACE(Pass);
        const FImagePixelData* Image = Frame.Find(Pass);
        ASSERT_NE(Image, nullptr);
        size_t NonZero = 0;
        // Counts pixels with any non-zero colour channel; alpha is not considered. More than half
        // must count.
        for (const FLinearColor& C : PixelsOf(*Image)) NonZero += C.R != 0.f || C.G != 0.f || C.B != 0.f;
        EXPECT_GT(NonZero, 160u * 90u / 2);
    }
}
