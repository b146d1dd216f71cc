#include "Renderer/ViewPlan.h"

#include "Renderer/EmbreeRenderer.h"
#include "Renderer/GBuffer.h"
#include "Renderer/PostProcessOutputs.h"
#include "Renderer/ScenePicture.h"

#include "Core/ConsoleManager.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace {
// The camera of View for rays (padded size and field of view, jitter), and
// its camera of the previous frame; false with a reason when the view
// cannot be rendered.
bool MakeViewProjection(
    const FSceneView& View, FViewProjection& OutView, FViewProjection& OutPrevious, std::string& OutError)
{
    const FIntPoint Size = View.ViewRect.Size();
    FViewProjection Camera;
    Camera.Origin = View.ViewLocation;
    Camera.Rotation = View.ViewRotation.Quaternion();
    Camera.bOrthographic = View.ProjectionMode == ECameraProjectionMode::Orthographic;
    Camera.Width = Size.X;
    Camera.Height = Size.Y;
    Camera.JitterX = View.TemporalJitterPixels.X;
    Camera.JitterY = View.TemporalJitterPixels.Y;
    if (Camera.bOrthographic)
    {
        const double Unpadded = View.UnpaddedSize.X > 0 ? View.UnpaddedSize.X : Size.X;
        Camera.OrthoWidth = View.OrthoWidth * Size.X / Unpadded;
    }
    else
    {
        if (!std::isfinite(View.FOV) || View.FOV <= 0 || View.FOV >= 180)
        {
            OutError = fmt::format("a field of view of {} degrees cannot be rendered", View.FOV);
            return false;
        }
        Camera.HorizontalFieldOfView = View.GetPaddedFOV();
    }
    if (View.UnpaddedSize.X <= 0 || View.UnpaddedSize.Y <= 0)
    {
        OutError = fmt::format("a view of {}x{} pixels cannot be rendered", View.UnpaddedSize.X, View.UnpaddedSize.Y);
        return false;
    }
    if (!Camera.Validate(OutError)) return false;
    OutView = Camera;
    OutPrevious = Camera;
    OutPrevious.Origin = View.PrevViewLocation;
    OutPrevious.Rotation = View.PrevViewRotation.Quaternion();
    OutPrevious.JitterX = OutPrevious.JitterY = 0;
    std::string PreviousError;
    if (!OutPrevious.Validate(PreviousError)) OutPrevious = Camera;
    return true;
}

// The camera traced at the screen percentage: fewer (or more) rays over the
// same frustum, the jitter in the traced pixels (none without
// anti-aliasing: the pipeline's jittered samples are the anti-aliasing).
void PlanCamera(const FSceneViewFamily& Family, const FViewFamilySettings& Settings, FViewPlan& Plan)
{
    FViewProjection& Camera = Plan.Camera;
    const int32 Width = Plan.Width, Height = Plan.Height;
    Camera.Width = std::max(1, static_cast<int32>(std::lround(Width * Settings.ScreenPercentage / 100.0)));
    Camera.Height = std::max(1, static_cast<int32>(std::lround(Height * Settings.ScreenPercentage / 100.0)));
    const double JitterScale = Family.EngineShowFlags.AntiAliasing ? 1.0 : 0.0;
    Camera.JitterX *= JitterScale * Camera.Width / Width;
    Camera.JitterY *= JitterScale * Camera.Height / Height;
    Plan.PreviousCamera.Width = Camera.Width;
    Plan.PreviousCamera.Height = Camera.Height;
}

bool ShowsEmissive(EViewModeIndex Mode)
{
    return Mode != VMI_LightingOnly && Mode != VMI_Lit_DetailLighting;
}

// The materials that run over a view's picture, in order, with weights.
std::vector<FPlannedBlendable> GatherBlendables(const FSceneView& View)
{
    std::vector<FPlannedBlendable> Out;
    const auto Add = [&Out](const FWeightedBlendable& Entry) {
        FPostProcessMaterialParams Params;
        if (Entry.Weight > 0 && FPostProcessMaterialParams::Resolve(Cast<UMaterialInterface>(Entry.Object), Params))
        {
            Out.push_back({Params, Entry.Weight});
        }
    };
    for (const FWeightedBlendable& Entry : View.FinalPostProcessSettings.WeightedBlendables.Array) Add(Entry);
    for (const FWeightedBlendable& Entry : View.BlendableManager.GetEntries()) Add(Entry);
    return Out;
}

// What the picture and the post-process materials read of the G-buffer and
// of the picture's stages, and which visualisations are dumped.
void PlanPostProcessing(
    const FSceneViewFamily& Family, const FSceneView& View, const FViewFamilySettings& Settings, FViewPlan& Plan)
{
    using namespace EGBufferChannel;
    const FPostProcessSettings& Post = View.FinalPostProcessSettings;
    const bool bDump = Post.bBufferVisualizationDumpRequired;
    Plan.Blendables = GatherBlendables(View);
    Plan.bApplyBlendables = Family.EngineShowFlags.PostProcessing;
    for (const FPlannedBlendable& Blendable : Plan.Blendables)
    {
        const FPostProcessOutput& Output = GetPostProcessOutput(Blendable.Material.Output);
        Plan.Channels |= Output.Channels;
        if (Blendable.Material.bEnableStencilTest) Plan.Channels |= CustomDepthStencil;
        if (Blendable.Material.Output == EMaterialOutput::AmbientOcclusion) Plan.bAmbientOcclusion = true;
    }
    // Every visualisation is made for, whether or not it is dumped.
    for (const UMaterialInterface* Material : Post.BufferVisualizationOverviewMaterials)
    {
        FPlannedDump Dump;
        if (!FPostProcessMaterialParams::Resolve(Material, Dump.Material)) continue;
        const FPostProcessOutput& Output = GetPostProcessOutput(Dump.Material.Output);
        Plan.Channels |= Output.Channels;
        if (Dump.Material.Output == EMaterialOutput::AmbientOcclusion) Plan.bAmbientOcclusion = true;
        if (!bDump) continue;
        // The dumped images may read the picture's earlier stages.
        if (Plan.bLitPicture && Output.bReadsPicture) Plan.bKeepPictureStages = true;
        const auto Pipe = Post.BufferVisualizationPipes.find(Material->GetName());
        if (Pipe == Post.BufferVisualizationPipes.end() || !Pipe->second) continue;
        Dump.Pipe = Pipe->second.get();
        Plan.Dumps.push_back(Dump);
    }
    Plan.bFullFloatDumps = Settings.bFullFloatDumps;
}
}

FViewFamilySettings FViewFamilySettings::Read(const FSceneViewFamily& Family, bool bTarget)
{
    FViewFamilySettings Out;
    Out.ScreenPercentage = Family.EngineShowFlags.ScreenPercentage
                               ? std::clamp(GetConsoleFloat("r.ScreenPercentage", 100.f), 10.f, 400.f)
                               : 100.f;
    Out.CustomDepth = GetConsoleInt("r.CustomDepth", 1);
    Out.bFullFloatDumps = GetConsoleInt("r.BufferVisualizationDumpFramesAsHDR", 0) != 0 &&
                          GetConsoleInt("r.PostProcessingColorFormat", 0) == 1;
    Out.bTarget = bTarget;
    return Out;
}

bool PlanView(const FSceneViewFamily& Family, const FSceneView& View, const FViewFamilySettings& Settings,
    FViewPlan& Out, std::string& OutError)
{
    using namespace EGBufferChannel;
    Out = FViewPlan();
    if (!MakeViewProjection(View, Out.Camera, Out.PreviousCamera, OutError)) return false;
    Out.Width = Out.Camera.Width;
    Out.Height = Out.Camera.Height;
    PlanCamera(Family, Settings, Out);

    const FEmbreeViewState* State = dynamic_cast<const FEmbreeViewState*>(View.State);
    Out.bHistory = State && State->bHasHistory && !View.bCameraCut;
    Out.bNormalMaps = Family.ViewMode != VMI_LightingOnly;
    Out.bKeepCustomStencil = Settings.CustomDepth == 3;
    Out.bLitPicture = IsLitViewMode(Family.ViewMode);
    // A view drawn into no target and dumping nothing (the hit proxies'
    // view) has no reader for its picture; a lit view still meters its
    // exposure for the view state.
    Out.bPicture =
        Settings.bTarget || View.FinalPostProcessSettings.bBufferVisualizationDumpRequired || Out.bLitPicture;
    Out.Channels = Depth | (View.HitProxyComponents ? InstanceId : 0u);
    if (!Out.bPicture) return true;

    Out.Channels |= BaseColor;
    Out.bEmissive = ShowsEmissive(Family.ViewMode);
    if (Out.bEmissive) Out.Channels |= Emissive;
    if (Family.EngineShowFlags.Translucency) Out.Channels |= Translucency;
    Out.Channels |= LitPictureChannels(Family, View);
    PlanPostProcessing(Family, View, Settings, Out);
    if ((Out.Channels & CustomDepthStencil) && Settings.CustomDepth == 0) Out.Channels &= ~CustomDepthStencil;
    return true;
}
