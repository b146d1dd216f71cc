/*
 * Renders a lit view mode's picture in fixed stages. Radiance comes from the path tracer, or from
 * G-buffer lighting with ambient occlusion computed here. Exposure and translucency turn it into
 * scene colour, post effects turn that into the pre-tone-map colour, and a tone curve gives the
 * post-tone-map colour. LitPictureChannels names the G-buffer channels RenderScenePicture later
 * reads, so the two must change together.
 */
#include "Renderer/ScenePicture.h"

#include "Renderer/AmbientOcclusion.h"
#include "Renderer/DepthOfField.h"
#include "Renderer/EmbreeRenderer.h"
#include "Renderer/Lighting.h"
#include "Renderer/MotionBlur.h"
#include "Renderer/PathTracer.h"
#include "Renderer/RenderCancel.h"
#include "Renderer/RenderScene.h"
#include "Renderer/ToneMapping.h"

#include "Core/ConsoleManager.h"
#include "Core/TaskPool.h"

#include <algorithm>
#include <utility>

namespace {
// Every mode not listed, VMI_Lit and VMI_PathTracing included, lights as Lit.
ELightingMode LightingModeOf(EViewModeIndex Mode)
{
    switch (Mode)
    {
    case VMI_Lit_DetailLighting: return ELightingMode::DetailLighting;
    case VMI_LightingOnly: return ELightingMode::LightingOnly;
    case VMI_ReflectionOverride: return ELightingMode::ReflectionsOnly;
    default: return ELightingMode::Lit;
    }
}

bool MotionBlurOn(const FSceneViewFamily& Family, const FSceneView& View)
{
    if (!Family.EngineShowFlags.MotionBlur || !Family.EngineShowFlags.PostProcessing) return false;
    const FPostProcessSettings& Post = View.FinalPostProcessSettings;
    // Motion blur counts as on only when both show flags are set and the resolved settings give a
    // quality above zero.
    return ResolveMotionBlurSettings(Post.MotionBlurAmount, Post.MotionBlurMax).Quality > 0;
}

bool AmbientOcclusionOn(const FSceneViewFamily& Family)
{
    return Family.EngineShowFlags.AmbientOcclusion && Family.EngineShowFlags.Lighting;
}
}

bool IsLitViewMode(EViewModeIndex Mode)
{
    switch (Mode)
    {
    case VMI_Lit:
    case VMI_Lit_DetailLighting:
    case VMI_LightingOnly:
    case VMI_ReflectionOverride:
    case VMI_PathTracing: return true;
    default: return false;
    }
}

uint32 LitPictureChannels(const FSceneViewFamily& Family, const FSceneView& View)
{
    if (!IsLitViewMode(Family.ViewMode)) return 0;
    uint32 Channels = EGBufferChannel::Depth;
    // Path tracing lights with its own rays, so it asks only for depth (read by depth of field)
    // and possibly velocity; every other lit mode also asks for its lighting mode's channels.
    if (Family.ViewMode != VMI_PathTracing) Channels |= LightingChannels(LightingModeOf(Family.ViewMode));
    if (MotionBlurOn(Family, View)) Channels |= EGBufferChannel::Velocity;
    return Channels;
}

void RenderScenePicture(const FRenderScene& Scene, const FSceneViewFamily& Family, const FSceneView& View,
    const FViewProjection& Camera, const FEmbreeViewState* State, const FGBuffer& G, FScenePicture& Out)
{
    const FEngineShowFlags& Flags = Family.EngineShowFlags;
    const FPostProcessSettings& Post = View.FinalPostProcessSettings;
    const FLightEnvironment Lights =
        Flags.Lighting && Scene.GetWorld() ? GatherLights(*Scene.GetWorld()) : FLightEnvironment{};
    const bool bShadows = Flags.DynamicShadows && GetConsoleInt("r.Shadow.Enabled", 1) != 0;

    FColorImage Radiance;
    if (Family.ViewMode == VMI_PathTracing)
    {
        FPathTracingSettings Settings;
        Settings.SamplesPerPixel = std::max(1, Family.SamplesPerPixel);
        // A negative sample index counts as 0. Example: sample index 2, frame index 3 and 4
        // samples a pixel give Render 5 and FirstSample 20, so samples 20 to 23 are drawn.
        const uint32 Render =
            static_cast<uint32>(std::max(0, View.PathTracingSampleIndex)) + (State ? State->FrameIndex : 0u);
        Settings.FirstSample = Render * static_cast<uint32>(Settings.SamplesPerPixel);
        // The console value is clamped to between 0 and 64 bounces.
        Settings.MaxBounces = std::clamp(GetConsoleInt("r.PathTracing.MaxBounces", 4), 0, 64);
        Settings.bAntiAliasing = Flags.AntiAliasing;
        RenderPathTraced(Scene, Lights, Camera, Settings, Radiance);
    }
    else
    {
        // Left empty when the show flags turn ambient occlusion off; ComputeLighting still
        // receives it.
        FScalarImage AmbientOcclusion;
        if (AmbientOcclusionOn(Family))
        {
            FAmbientOcclusionSettings Settings;
            Settings.RaysPerPixel = 4;
            Settings.Radius *= std::max(0.f, GetConsoleFloat("r.AmbientOcclusionRadiusScale", 1.f));
            // The seed follows the view state's frame index, so successive frames get different
            // ray patterns; with no state it is always 0.
            Settings.Seed = State ? State->FrameIndex : 0;
            ComputeAmbientOcclusion(Scene, G, Settings, AmbientOcclusion);
        }
        FLightingSettings Settings;
        Settings.Mode = LightingModeOf(Family.ViewMode);
        Settings.bShadows = bShadows;
        Settings.bReflections = Flags.Reflections && GetConsoleInt("r.RayTracing.Reflections", 1) != 0;
        Settings.CameraOrigin = {static_cast<float>(Camera.Origin.X), static_cast<float>(Camera.Origin.Y),
            static_cast<float>(Camera.Origin.Z)};
        const FVector Forward = Camera.Forward();
        Settings.CameraForward = {
            static_cast<float>(Forward.X), static_cast<float>(Forward.Y), static_cast<float>(Forward.Z)};
        Settings.bOrthographic = Camera.bOrthographic;
        ComputeLighting(Scene, Lights, G, AmbientOcclusion, Settings, Radiance);
    }
    // What follows only finishes a picture nobody wants any more.
    if (IsRenderCancelled()) return;

    // Exposure: eye adaptation meters the picture unless the view asks for
    // manual exposure (as tiled and cube-face renders must, so that every
    // part is exposed alike).
    const bool bAutomatic = Flags.EyeAdaptation && Post.AutoExposureMethod != AEM_Manual;
    // Exposure is computed before the pixel loop because every pixel is multiplied by it.
    Out.Exposure = ComputeExposure(bAutomatic, Post.AutoExposureBias, Radiance);
    const bool bTranslucency = G.Has(EGBufferChannel::Translucency) && Flags.Translucency;
    Out.SceneColor.Width = Radiance.Width;
    Out.SceneColor.Height = Radiance.Height;
    Out.SceneColor.Pixels.resize(Radiance.NumPixels());
    // Rows run in parallel, each writing only its own pixels. Radiance and SceneColor are indexed
    // by the G-buffer's size, so radiance must be at that size.
    ParallelFor(G.Height, [&](int32 Row) {
        for (size_t P = static_cast<size_t>(Row) * G.Width, End = P + G.Width; P != End; ++P)
        {
            const FLinearColor& R = Radiance[P];
            FLinearColor C{R.R * Out.Exposure, R.G * Out.Exposure, R.B * Out.Exposure, R.A};
            if (bTranslucency)
            {
                // Translucent surfaces are not lit: their colour is laid
                // over the exposed picture as it is.
                const float* T = &G.Translucency[P * 4];
                const float Behind = 1.f - T[3];
                // Premultiplied "over": the translucent colour is added to what shows through.
                // Example: alpha 0.25, translucent red 0.2, lit red 1 gives 0.2 + 1 x 0.75 = 0.95.
                C = {T[0] + C.R * Behind, T[1] + C.G * Behind, T[2] + C.B * Behind, T[3] + C.A * Behind};
            }
            Out.SceneColor[P] = C;
        }
    });

    // Each stage is made in place of the one before unless the earlier ones
    // are read afterwards.
    if (Out.bKeepStages)
        Out.PreTonemap = Out.SceneColor;
    else
        Out.PreTonemap = std::move(Out.SceneColor);
    // With post-processing off, PreTonemap stays exactly the exposed scene colour.
    if (Flags.PostProcessing)
    {
        if (Flags.DepthOfField)
        {
            FDepthOfFieldSettings Lens;
            Lens.FocalDistance = Post.DepthOfFieldFocalDistance;
            Lens.Fstop = Post.DepthOfFieldFstop;
            Lens.SensorWidth = Post.DepthOfFieldSensorWidth;
            Lens.HorizontalFieldOfView = static_cast<float>(Camera.HorizontalFieldOfView);
            // Orthographic cameras skip depth of field, even with the show flag on.
            if (!Camera.bOrthographic) ApplyDepthOfField(Out.PreTonemap, G.Depth, Lens);
        }
        // The velocity channel is checked as well because the G-buffer may lack it even when
        // motion blur is on.
        if (MotionBlurOn(Family, View) && G.Has(EGBufferChannel::Velocity))
        {
            ApplyMotionBlur(
                Out.PreTonemap, G.Velocity, ResolveMotionBlurSettings(Post.MotionBlurAmount, Post.MotionBlurMax));
        }
        if (Flags.Bloom) ApplyBloom(Out.PreTonemap, Post.BloomIntensity);
        if (Flags.SceneColorFringe) ApplySceneColorFringe(Out.PreTonemap, Post.SceneFringeIntensity);
        if (Flags.Vignette) ApplyVignette(Out.PreTonemap, Post.VignetteIntensity);
    }
    // When stages are not kept and the tone mapper flag is off, the function returns here, so
    // PreTonemap is the picture and PostTonemap is left as it was.
    if (Out.bKeepStages)
        Out.PostTonemap = Out.PreTonemap;
    else if (Flags.Tonemapper)
        Out.PostTonemap = std::move(Out.PreTonemap);
    else
        return;
    // The tone curve runs in place. With bKeepStages set it runs even when the tone mapper's show
    // flag is off.
    ApplyToneCurve(Out.PostTonemap);
}
