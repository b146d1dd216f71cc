// The task pool, half floats, and the test-pattern renderer behind the
// renderer interface.
#include "Core/Float16.h"
#include "Core/TaskPool.h"
#include "Renderer/TestPatternRenderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

// Atomic counters catch both indices that are skipped and indices that run twice, in each of the
// three scheduling modes.
TEST(TaskPoolTest, ParallelForRunsEveryIndexOnceInEveryMode)
{
    for (EParallelForFlags Flags :
        {EParallelForFlags::None, EParallelForFlags::Unbalanced, EParallelForFlags::ForceSingleThread})
    {
        // std::atomic cannot be copied, so the vector is sized when it is built. Its elements are
        // value-initialised and so start at zero.
        std::vector<std::atomic<int>> Hits(1000);
        ParallelFor(
            1000, [&](int32 Index) { ++Hits[Index]; }, Flags);
        for (size_t I = 0; I < Hits.size(); ++I) ASSERT_EQ(Hits[I].load(), 1) << I;
    }
    // With a count of zero the body must never run, because FAIL would mark the test failed.
    ParallelFor(0, [](int32) { FAIL(); });
}

TEST(TaskPoolTest, LaunchedTasksCompleteAndCanBeWaitedOn)
{
    std::atomic<int> Sum{0};
    std::vector<FTaskEvent> Events;
    for (int I = 1; I <= 50; ++I) Events.push_back(FTaskPool::Launch([&Sum, I] { Sum += I; }));
    for (const FTaskEvent& Event : Events) Event.Wait();
    // 1 + 2 + ... + 50 = 1275.
    EXPECT_EQ(Sum.load(), 50 * 51 / 2);
    // Once every event has been waited on, the first one must report that it is complete.
    EXPECT_TRUE(Events.front().IsComplete());
    EXPECT_GE(FTaskPool::NumWorkers(), 1);
}

TEST(Float16Test, ConvertsBothWaysByTheEngineRule)
{
    struct FCase
    {
        uint16 Bits;
        float Value;
    };
    // The table covers zero, one, a negative value, the smallest subnormal (2^-24) and the largest
    // finite half (65504). It also covers the IEEE half infinity patterns 0x7C00 and 0xFC00, which
    // this rule reads as +65504 and -65504.
    for (const FCase& Case :
        std::vector<FCase>{{0x0000, 0.f}, {0x3C00, 1.f}, {0xC000, -2.f}, {0x0001, 1.f / 16777216.f}, {0x7BFF, 65504.f},
            {0x7C00, 65504.f}, {0xFC00, -65504.f}, {0x3555, 0.333251953125f}})
    {
        FFloat16 Half;
        Half.Encoded = Case.Bits;
        EXPECT_EQ(Half.GetFloat(), Case.Value) << std::hex << Case.Bits;
    }
    struct FBack
    {
        float Value;
        uint16 Bits;
    };
    // Here 1e9 saturates to the largest finite half rather than becoming infinity, and 1e-12 is
    // too small for any subnormal and becomes zero. 1.00048828125 = 1 + 2^-11 sits exactly halfway
    // between 1 and the next half, and rounding to even keeps 1.
    for (const FBack& Case :
        std::vector<FBack>{{1.f, 0x3C00}, {-2.f, 0xC000}, {1e9f, 0x7BFF}, {1.f / 16777216.f, 0x0001}, {1e-12f, 0x0000},
            {0.333333f, 0x3555}, {1.00048828125f, 0x3C00} /* tie rounds to even */})
    {
        EXPECT_EQ(FFloat16(Case.Value).Encoded, Case.Bits) << Case.Value;
    }
}

namespace {
// The size sets both the unpadded size and the view rect. The jitter is in pixels.
std::unique_ptr<FSceneView> MakeView(FIntPoint Size, FVector2D Jitter)
{
    auto View = std::make_unique<FSceneView>();
    View->ViewLocation = {100, 20, 30};
    View->ViewRotation = {0, 50, 0};
    View->UnpaddedSize = Size;
    View->ViewRect = {{0, 0}, Size};
    View->TemporalJitterPixels = Jitter;
    return View;
}
}

TEST(TestPatternRendererTest, DrawsTheDocumentedPatternIntoTheTargetAndItsPipes)
{
    FTestPatternRenderer Renderer;
    FScopedRendererModule Scope(Renderer);
    Renderer.SetRecording(true);
    UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>();
    // The target starts at 1x1, and the render must grow it to the view rect.
    Target->InitCustomFormat(1, 1, PF_A32B32G32R32F, false);

    UMaterial* Depth = NewObject<UMaterial>(nullptr, "DepthMaterial");
    Depth->Data.Domain = EMaterialDomain::PostProcess;
    Depth->Data.Output = EMaterialOutput::SceneDepth;
    auto Pipe = std::make_shared<FImagePixelPipe>();
    std::unique_ptr<FImagePixelData> Piped;
    Pipe->AddEndpoint([&Piped](std::unique_ptr<FImagePixelData>&& Data) { Piped = std::move(Data); });

    FSceneViewFamily Family(FSceneViewFamily::ConstructionValues(
        Target->GameThread_GetRenderTargetResource(), nullptr, FEngineShowFlags()));
    FSceneView* View = Family.AddView(MakeView({4, 2}, {0.25, -0.5}));
    View->FinalPostProcessSettings.BufferVisualizationOverviewMaterials.push_back(Depth);
    View->FinalPostProcessSettings.BufferVisualizationPipes[Depth->GetName()] = Pipe;
    View->FinalPostProcessSettings.bBufferVisualizationDumpRequired = true;
    FCanvas Canvas(Target->GameThread_GetRenderTargetResource(), nullptr, nullptr, ERHIFeatureLevel::SM5);
    GetRendererModule().BeginRenderingViewFamily(&Canvas, &Family);

    const FRenderTarget* Resource = Target->GameThread_GetRenderTargetResource();
    ASSERT_EQ(Resource->GetSizeXY(), FIntPoint(4, 2)); // grown to the view rect
    // CameraValue is computed from the same location and rotation that MakeView uses, and the blue
    // channel must equal it.
    const float Blue = FTestPatternRenderer::CameraValue({100, 20, 30}, {0, 50, 0});
    EXPECT_FLOAT_EQ(Blue, 0.2f);
    // Index 1 x 4 + 2 is pixel (2, 1) in a row of width 4, the same pixel as Pixels[6] below. R =
    // (x + 0.5 + jitter X) / width = 2.75 / 4 = 0.6875, and G = (y + 0.5 + jitter Y) / height = 1
    // / 2.
    const FLinearColor Pixel = Resource->GetPixels()[1 * 4 + 2];
    EXPECT_FLOAT_EQ(Pixel.R, (2 + 0.5f + 0.25f) / 4);
    EXPECT_FLOAT_EQ(Pixel.G, (1 + 0.5f - 0.5f) / 2);
    EXPECT_FLOAT_EQ(Pixel.B, Blue);

    ASSERT_TRUE(Piped);
    EXPECT_EQ(Piped->GetSize(), FIntPoint(4, 2));
    EXPECT_EQ(Piped->GetType(), EImagePixelType::Float32);
    const auto* Image = static_cast<const TImagePixelData<FLinearColor>*>(Piped.get());
    EXPECT_FLOAT_EQ(Image->Pixels[6].R, Pixel.R);
    // In the piped image, blue carries the material's output kind as (value + 1) / 100, not the
    // camera value, so the dump can be told apart from the target.
    EXPECT_FLOAT_EQ(Image->Pixels[6].B, (static_cast<float>(EMaterialOutput::SceneDepth) + 1) / 100);

    // Recording was switched on at the start, so the renderer keeps one entry for the single view
    // with its one buffer visualisation.
    ASSERT_EQ(Renderer.GetRenderedViews().size(), 1u);
    EXPECT_EQ(Renderer.GetRenderedViews()[0].NumBufferVisualizations, 1);
    DestroyObject(Target);
    DestroyObject(Depth);
}

TEST(TestPatternRendererTest, ViewStatesAreTheRendererInUseAndReleasedWithTheirReference)
{
    FTestPatternRenderer Renderer;
    FScopedRendererModule Scope(Renderer);
    {
        // Allocate registers each state with the renderer module in scope, and the two references
        // get distinct states.
        FSceneViewStateReference A, B;
        A.Allocate();
        B.Allocate();
        EXPECT_NE(A.GetReference(), B.GetReference());
        EXPECT_EQ(Renderer.GetLiveViewStates(), 2);
        // Destroy releases A at once. B is released only when its reference leaves the block.
        A.Destroy();
        EXPECT_EQ(Renderer.GetLiveViewStates(), 1);
    }
    EXPECT_EQ(Renderer.GetLiveViewStates(), 0);
}

TEST(SceneViewTest, OverscanWidensTheFieldOfViewToKeepThePicture)
{
    FSceneView View;
    View.FOV = 90.f;
    View.UnpaddedSize = {100, 50};
    EXPECT_FLOAT_EQ(View.GetPaddedFOV(), 90.f);
    View.OverscanPad = {10, 10};
    // Padding of 10 and 10 widens the 100-pixel width to 120, so the tangent of the half angle
    // goes from tan 45 = 1 to 1.2. The padded field of view is then 2 x atan(1.2) in degrees.
    EXPECT_NEAR(View.GetPaddedFOV(), std::atan(1.2) * 360.0 / PI, 1e-4);
}

TEST(ShowFlagsTest, ViewModesSwitchTheirFlags)
{
    struct FCase
    {
        EViewModeIndex Mode;
        // A pointer to a member lets each case name the one flag that its view mode must set or
        // clear.
        bool FEngineShowFlags::*Flag;
        bool bExpected;
    };
    for (const FCase& Case : std::vector<FCase>{{VMI_Unlit, &FEngineShowFlags::Lighting, false},
             {VMI_LightingOnly, &FEngineShowFlags::LightingOnlyOverride, true},
             {VMI_Lit_DetailLighting, &FEngineShowFlags::LightingOnlyOverride, true},
             {VMI_ReflectionOverride, &FEngineShowFlags::ReflectionOverride, true},
             {VMI_PathTracing, &FEngineShowFlags::PathTracing, true}, {VMI_Lit, &FEngineShowFlags::Lighting, true}})
    {
        FEngineShowFlags Flags(ESFIM_Game);
        EngineShowFlagOverride(ESFIM_Game, Case.Mode, Flags, false);
        EXPECT_EQ(Flags.*Case.Flag, Case.bExpected) << LexToString(Case.Mode);
    }
    // ESFIM_All0 starts with every flag cleared, Game included.
    EXPECT_FALSE(FEngineShowFlags(ESFIM_All0).Game);
}
