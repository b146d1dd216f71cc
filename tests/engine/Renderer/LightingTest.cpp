// The lit modes against closed forms: a Lambert surface under each kind of
// light and under the sky, shadows and the component flags that decide who
// casts them, the white furnace in the lit mode and the path tracer, the
// path tracer's sampling contract, exposure, and the show flags that switch
// post-processing effects off.
#include "Core/ConsoleManager.h"
#include "Engine/Actor.h"
#include "LightingScenes.h"
#include "Renderer/EmbreeRenderer.h"
#include "Renderer/PathTracer.h"
#include "RendererFixture.h"

#include <gmock/gmock.h>

#include <cmath>
#include <optional>

namespace {
constexpr float Pi = 3.14159265f;

struct FLitRender
{
    std::vector<FLinearColor> Picture;
    std::vector<FLinearColor> SceneColor;
};

class FLightingTest : public FRendererTest
{
protected:
    // Renders the world from the origin looking down +X (90 degrees), with
    // manual exposure 1 unless Setup says otherwise; SceneColor is the
    // radiance before post-processing.
    FLitRender RenderView(EViewModeIndex Mode, int32 Width, int32 Height,
        const std::function<void(FSceneViewFamily&, FSceneView&)>& Setup = {}, float Fov = 90.f)
    {
        if (!Target)
        {
            Target = NewObject<UTextureRenderTarget2D>(World);
        }
        Target->InitCustomFormat(Width, Height, PF_A32B32G32R32F, false);
        FEngineShowFlags Flags(ESFIM_Game);
        EngineShowFlagOverride(ESFIM_Game, Mode, Flags, false);
        FSceneViewFamily Family(
            FSceneViewFamily::ConstructionValues(Target->GameThread_GetRenderTargetResource(), World, Flags));
        Family.ViewMode = Mode;
        auto View = std::make_unique<FSceneView>();
        View->Family = &Family;
        View->FOV = Fov;
        View->UnpaddedSize = FIntPoint(Width, Height);
        View->ViewRect = FIntRect(FIntPoint(0, 0), FIntPoint(Width, Height));
        View->FinalPostProcessSettings.AutoExposureMethod = AEM_Manual;
        UMaterial* SceneColor = NewObject<UMaterial>(World, "SceneColorOut");
        SceneColor->Data.Domain = EMaterialDomain::PostProcess;
        SceneColor->Data.Output = EMaterialOutput::SceneColor;
        FLitRender Out;
        auto Pipe = std::make_shared<FImagePixelPipe>();
        Pipe->AddEndpoint([&Out](std::unique_ptr<FImagePixelData>&& Data) {
            Out.SceneColor = static_cast<TImagePixelData<FLinearColor>&>(*Data).Pixels;
        });
        View->FinalPostProcessSettings.BufferVisualizationOverviewMaterials = {SceneColor};
        View->FinalPostProcessSettings.BufferVisualizationPipes["SceneColorOut"] = Pipe;
        View->FinalPostProcessSettings.bBufferVisualizationDumpRequired = true;
        if (Setup) Setup(Family, *View);
        Family.AddView(std::move(View));
        FCanvas Canvas(Target->GameThread_GetRenderTargetResource(), nullptr, World, ERHIFeatureLevel::SM5);
        // Scene colour in full floats, as the deferred passes ask for it, so
        // the energy checks are not limited by half precision.
        std::vector<std::tuple<IConsoleVariable*, std::string, EConsoleVariableSetBy>> Saved;
        for (const char* Name : {"r.BufferVisualizationDumpFramesAsHDR", "r.PostProcessingColorFormat"})
        {
            IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name);
            Saved.emplace_back(Variable, Variable->GetString(), Variable->GetSetBy());
            Variable->ForceSet("1", EConsoleVariableSetBy::Console);
        }
        GetEmbreeRenderer().BeginRenderingViewFamily(&Canvas, &Family);
        for (const auto& Entry : Saved) std::get<0>(Entry)->ForceSet(std::get<1>(Entry), std::get<2>(Entry));
        Target->GameThread_GetRenderTargetResource()->ReadLinearColorPixels(
            Out.Picture, FIntRect(FIntPoint(0, 0), FIntPoint(Width, Height)));
        DestroyObject(SceneColor);
        return Out;
    }

    UTextureRenderTarget2D* Target = nullptr;
};

struct FDirectCase
{
    const char* Name;
    std::function<void(UWorld*)> Setup;
    float Irradiance; // lux at the middle of the wall, facing it
    float Sky = 0.f;
};

// A wall 3 m ahead facing the camera, Lambert (albedo 0.5, no specular):
// its radiance is albedo / pi x irradiance, plus albedo x sky where
// nothing blocks the sky.
TEST_F(FLightingTest, ALambertWallReflectsWhatEachLightDelivers)
{
    const auto Directional = [](UWorld* W, const FRotator& Rotation, float Intensity) {
        return LightingScenes::AddLight<ADirectionalLight>(W, "Sun", FTransform(Rotation, FVector(0, 0, 0)), Intensity);
    };
    const auto Point = [](UWorld* W, const FVector& Where, float Intensity, float Range) {
        APointLight* Light = LightingScenes::AddLight<APointLight>(W, "Bulb", FTransform(FRotator(), Where), Intensity);
        static_cast<UPointLightComponent*>(Light->GetLightComponent())->AttenuationRadius = Range;
    };
    const auto Spot = [](UWorld* W, float Yaw) {
        ASpotLight* Light =
            LightingScenes::AddLight<ASpotLight>(W, "Spot", FTransform(FRotator(0, Yaw, 0), FVector(100, 0, 0)), 8.f);
        auto* Cone = static_cast<USpotLightComponent*>(Light->GetLightComponent());
        Cone->InnerConeAngle = 10.f;
        Cone->OuterConeAngle = 20.f;
    };
    // A box between the wall's middle and a sun shining in at 60 degrees,
    // out of the camera's line.
    const auto Blocker = [](UWorld* W, bool bCastShadow, bool bHidden, bool bHiddenShadow) {
        UStaticMeshComponent* Box = LightingScenes::AddMesh(W, "Blocker", MakeBox(FVector(20, 20, 20)),
            FTransform(FRotator(), FVector(300 - 75, -130, 0)), LightingScenes::Material(W, {0.5f, 0.5f, 0.5f, 1}));
        Box->SetCastShadow(bCastShadow);
        Box->SetHiddenInGame(bHidden);
        Box->SetCastHiddenShadow(bHiddenShadow);
    };
    const std::vector<FDirectCase> Cases = {
        {"sun head-on", [&](UWorld* W) { Directional(W, FRotator(0, 0, 0), 2.f); }, 2.f},
        {"sun at 60 degrees", [&](UWorld* W) { Directional(W, FRotator(0, 60, 0), 2.f); }, 1.f},
        {"sun from behind the wall", [&](UWorld* W) { Directional(W, FRotator(0, 180, 0), 2.f); }, 0.f},
        {"bulb 2 m away", [&](UWorld* W) { Point(W, FVector(100, 0, 0), 8.f, 0.f); }, 2.f},
        {"bulb within its range", [&](UWorld* W) { Point(W, FVector(100, 0, 0), 8.f, 250.f); },
            2.f * (1 - 0.4096f) * (1 - 0.4096f)},
        {"bulb beyond its range", [&](UWorld* W) { Point(W, FVector(100, 0, 0), 8.f, 150.f); }, 0.f},
        {"spot on its axis", [&](UWorld* W) { Spot(W, 0.f); }, 2.f},
        {"spot turned 30 degrees away", [&](UWorld* W) { Spot(W, 30.f); }, 0.f},
        {"sky alone",
            [](UWorld* W) {
                W->AmbientSky = {1.5f, 1.5f, 1.5f, 1};
            },
            0.f, 1.5f},
        {"a box in the sunlight",
            [&](UWorld* W) {
                Directional(W, FRotator(0, 60, 0), 2.f);
                Blocker(W, true, false, false);
            },
            0.f},
        {"a box that casts no shadow",
            [&](UWorld* W) {
                Directional(W, FRotator(0, 60, 0), 2.f);
                Blocker(W, false, false, false);
            },
            1.f},
        {"a hidden box with its shadow",
            [&](UWorld* W) {
                Directional(W, FRotator(0, 60, 0), 2.f);
                Blocker(W, true, true, true);
            },
            0.f},
        {"a hidden box without its shadow",
            [&](UWorld* W) {
                Directional(W, FRotator(0, 60, 0), 2.f);
                Blocker(W, true, true, false);
            },
            1.f},
    };
    for (const FDirectCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        TearDown();
        SetUp();
        Target = nullptr;
        LightingScenes::AddMesh(World, "Wall", MakeQuad(400), FTransform(FRotator(), FVector(300, 0, 0)),
            LightingScenes::Material(World, {0.5f, 0.5f, 0.5f, 1}, 0.f, 0.5f, 0.f));
        Case.Setup(World);
        const FLitRender Out = RenderView(VMI_Lit, 9, 9);
        const FLinearColor Middle = Out.SceneColor[4 * 9 + 4];
        const float Expected = 0.5f / Pi * Case.Irradiance + 0.5f * Case.Sky;
        EXPECT_NEAR(Middle.R, Expected, 1e-3f + 1e-3f * Expected);
        EXPECT_NEAR(Middle.G, Middle.R, 1e-5f);
        EXPECT_EQ(Middle.A, 1.f);
    }
}

// The white furnace (LightingScenes::Furnace): the ball shows 0.8, the sky
// around it 1, in the lit mode exactly and in the path tracer on average.
TEST_F(FLightingTest, TheWhiteFurnaceShowsTheAlbedoInBothModes)
{
    const FLightingScene Scene = LightingScenes::Furnace(World);
    const auto Look = [&](FSceneViewFamily& Family, FSceneView& View) {
        View.ViewLocation = Scene.CameraLocation;
        View.ViewRotation = Scene.CameraRotation;
        Family.SamplesPerPixel = 64;
    };
    for (const EViewModeIndex Mode : {VMI_Lit, VMI_PathTracing})
    {
        SCOPED_TRACE(LexToString(Mode));
        const FLitRender Out = RenderView(Mode, 32, 32, Look, Scene.FieldOfView);
        double Sum = 0;
        int32 Count = 0;
        for (const FLinearColor& C : Out.SceneColor)
        {
            if (C.A == 0)
            {
                EXPECT_FLOAT_EQ(C.R, 1.f);
                continue;
            }
            if (C.A < 1) continue; // the silhouette
            Sum += C.R;
            ++Count;
            EXPECT_NEAR(C.R, 0.8f, Mode == VMI_Lit ? 1e-3f : 0.2f);
        }
        ASSERT_GT(Count, 300);
        EXPECT_NEAR(Sum / Count, 0.8, Mode == VMI_Lit ? 1e-3 : 0.01);
    }
}

// Each sample depends on its pixel and index only: a render repeats
// exactly, two renders that follow on average to one twice as long, and
// a sample that overflows adds nothing.
TEST_F(FLightingTest, PathTracedSamplesAreDeterministicAndAddUp)
{
    const FLightingScene Scene = LightingScenes::Mirror(World);
    FRenderScene& RenderScene = FRenderScene::Get(World);
    RenderScene.Update();
    const FLightEnvironment Lights = GatherLights(*World);
    FViewProjection Camera = FRendererTest::Camera(24, 16, Scene.FieldOfView);
    Camera.Origin = Scene.CameraLocation;
    Camera.Rotation = Scene.CameraRotation.Quaternion();
    const auto Trace = [&](uint32 First, int32 Count) {
        FPathTracingSettings Settings;
        Settings.FirstSample = First;
        Settings.SamplesPerPixel = Count;
        FColorImage Out;
        RenderPathTraced(RenderScene, Lights, Camera, Settings, Out);
        return Out.Pixels;
    };
    const auto Whole = Trace(0, 16), Again = Trace(0, 16), First = Trace(0, 8), Second = Trace(8, 8),
               Later = Trace(16, 16);
    EXPECT_EQ(Whole, Again);
    EXPECT_NE(Whole, Later);
    for (size_t P = 0; P < Whole.size(); ++P)
    {
        EXPECT_NEAR(Whole[P].R, (First[P].R + Second[P].R) / 2, 1e-4f * std::max(1.f, Whole[P].R)) << P;
        EXPECT_NEAR(Whole[P].A, (First[P].A + Second[P].A) / 2, 1e-6f) << P;
    }

    // A bulb so strong that its light overflows float: those samples are
    // dropped, every pixel stays finite.
    LightingScenes::AddLight<APointLight>(World, "Overflow", FTransform(FRotator(), FVector(40, -40, 80)), 3e38f);
    const FLightEnvironment Bright = GatherLights(*World);
    FColorImage Out;
    FPathTracingSettings Settings;
    Settings.SamplesPerPixel = 4;
    RenderPathTraced(RenderScene, Bright, Camera, Settings, Out);
    for (const FLinearColor& C : Out.Pixels)
    {
        ASSERT_TRUE(std::isfinite(C.R) && std::isfinite(C.G) && std::isfinite(C.B) && std::isfinite(C.A));
    }
}

// Auto exposure meters the picture (twice the light, the same picture);
// manual exposure is 2^bias of the radiance.
TEST_F(FLightingTest, ExposureAutomaticOrManual)
{
    LightingScenes::ShadowBox(World, "Directional");
    ULightComponent* Sun = nullptr;
    for (AActor* Actor : World->GetActors())
    {
        if (ALight* Light = Cast<ALight>(Actor)) Sun = Light->GetLightComponent();
    }
    ASSERT_NE(Sun, nullptr);
    World->AmbientSky = {0, 0, 0, 1};
    const auto Look = [](float Bias, EAutoExposureMethod Method) {
        return [Bias, Method](FSceneViewFamily&, FSceneView& View) {
            View.ViewLocation = FVector(-380, 120, 260);
            View.ViewRotation = FRotator(-32, -15, 0);
            View.FinalPostProcessSettings.AutoExposureMethod = Method;
            View.FinalPostProcessSettings.AutoExposureBias = Bias;
        };
    };
    const FLitRender Auto = RenderView(VMI_Lit, 24, 16, Look(0, AEM_Histogram));
    const FLitRender Manual = RenderView(VMI_Lit, 24, 16, Look(1, AEM_Manual));
    Sun->Intensity *= 2;
    const FLitRender AutoBright = RenderView(VMI_Lit, 24, 16, Look(0, AEM_Histogram));
    const FLitRender ManualBright = RenderView(VMI_Lit, 24, 16, Look(0, AEM_Manual));
    float Largest = 0;
    for (size_t P = 0; P < Auto.Picture.size(); ++P)
    {
        EXPECT_NEAR(Auto.Picture[P].R, AutoBright.Picture[P].R, 1e-4f) << P;
        EXPECT_NEAR(Manual.SceneColor[P].R, ManualBright.SceneColor[P].R, 1e-4f * std::max(1.f, Manual.SceneColor[P].R))
            << P;
        Largest = std::max(Largest, Auto.Picture[P].R);
    }
    EXPECT_GT(Largest, 0.3f);
}

struct FEffectCase
{
    const char* Flag;
    // Switches the effect's own setting off.
    std::function<void(FSceneView&)> Without;
};

// Every post-processing effect the movie pipeline can switch off shows,
// and its show flag takes exactly it away: the picture with the flag off
// is the picture with the effect's own setting at zero.
TEST_F(FLightingTest, ShowFlagsTakeTheirEffectAway)
{
    LightingScenes::ShadowBox(World, "Directional");
    // A bright emissive panel for bloom to spread.
    UMaterial* Glow = LightingScenes::Material(World, {0, 0, 0, 1});
    Glow->Data.Emissive = {40, 30, 20, 1};
    LightingScenes::AddMesh(World, "Glow", MakeQuad(25), FTransform(FRotator(0, 20, 0), FVector(-60, 0, 90)), Glow);
    IConsoleVariable* Quality = IConsoleManager::Get().FindConsoleVariable("r.MotionBlurQuality");
    const std::string SavedQuality = Quality->GetString();
    const auto Base = [](FSceneView& View) {
        View.ViewLocation = FVector(-380, 120, 260);
        View.ViewRotation = FRotator(-32, -15, 0);
        View.PrevViewLocation = View.ViewLocation + FVector(0, -30, 0);
        View.PrevViewRotation = View.ViewRotation;
        View.TemporalJitterPixels = FVector2D{0.45, -0.3};
        View.FinalPostProcessSettings.SceneFringeIntensity = 3.f;
        View.FinalPostProcessSettings.DepthOfFieldFocalDistance = 20.f;
        View.FinalPostProcessSettings.DepthOfFieldFstop = 0.5f;
    };
    const std::vector<FEffectCase> Cases = {
        {"MotionBlur", [Quality](FSceneView&) { Quality->ForceSet("0", EConsoleVariableSetBy::Console); }},
        {"Bloom", [](FSceneView& View) { View.FinalPostProcessSettings.BloomIntensity = 0; }},
        {"SceneColorFringe", [](FSceneView& View) { View.FinalPostProcessSettings.SceneFringeIntensity = 0; }},
        {"Vignette", [](FSceneView& View) { View.FinalPostProcessSettings.VignetteIntensity = 0; }},
        {"AntiAliasing",
            [](FSceneView& View) {
                View.TemporalJitterPixels = FVector2D{0, 0};
            }},
        {"DepthOfField", [](FSceneView& View) { View.FinalPostProcessSettings.DepthOfFieldFocalDistance = 0; }},
    };
    for (const FEffectCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Flag);
        const auto Render = [&](bool bFlag, bool bEffect) {
            Quality->ForceSet("4", EConsoleVariableSetBy::Console);
            const FLitRender Out = RenderView(VMI_Lit, 48, 32, [&](FSceneViewFamily& Family, FSceneView& View) {
                Base(View);
                EXPECT_TRUE(SetShowFlagByName(Family.EngineShowFlags, Case.Flag, bFlag));
                if (!bEffect) Case.Without(View);
            });
            return Out.Picture;
        };
        const auto With = Render(true, true), FlagOff = Render(false, true), SettingOff = Render(true, false);
        EXPECT_NE(With, FlagOff);
        EXPECT_EQ(FlagOff, SettingOff);
    }
    Quality->ForceSet(SavedQuality, EConsoleVariableSetBy::Constructor);
}
}
