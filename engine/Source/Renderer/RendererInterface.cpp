/*
 * Holds the runtime side of the renderer interface: naming view modes, building and editing show
 * flags, editing post-process blendables, sizing and reading render targets, and choosing the
 * renderer. A family takes ownership of the views added to it and points each one back at itself.
 * Before a render, a target is resized or grown to fit the views, and the renderer reads pixels
 * back as float RGBA. The renderer in use is held in one atomic pointer, with a test-pattern
 * renderer made on first need as the fallback; view states come from whichever renderer is active
 * when they are allocated.
 */
#include "Renderer/RendererInterface.h"

#include "Renderer/TestPatternRenderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <utility>

const char* LexToString(EViewModeIndex Mode)
{
    switch (Mode)
    {
    case VMI_BrushWireframe: return "BrushWireframe";
    case VMI_Wireframe: return "Wireframe";
    case VMI_Unlit: return "Unlit";
    case VMI_Lit: return "Lit";
    case VMI_Lit_DetailLighting: return "DetailLighting";
    case VMI_LightingOnly: return "LightingOnly";
    case VMI_LightComplexity: return "LightComplexity";
    case VMI_ShaderComplexity: return "ShaderComplexity";
    case VMI_LightmapDensity: return "LightmapDensity";
    case VMI_LitLightmapDensity: return "LitLightmapDensity";
    case VMI_ReflectionOverride: return "ReflectionOverride";
    case VMI_VisualizeBuffer: return "VisualizeBuffer";
    case VMI_CollisionPawn: return "CollisionPawn";
    case VMI_CollisionVisibility: return "CollisionVisibility";
    case VMI_PathTracing: return "PathTracing";
    }
    // Reached for any value without a case, such as 7 or 13, which fall in the gaps of the
    // enumeration.
    return "Unknown";
}

FEngineShowFlags::FEngineShowFlags(EShowFlagInitMode Mode)
{
    // All0 starts from the game defaults and then clears every flag in this list; the list has to
    // match the SHOW_FLAG declarations, or a newly added flag would keep its default.
    if (Mode == ESFIM_All0)
    {
        *this = FEngineShowFlags(ESFIM_Game);
        for (bool* Flag : {&Game, &Editor, &Rendering, &Lighting, &PostProcessing, &Tonemapper, &EyeAdaptation,
                 &AntiAliasing, &TemporalAA, &DepthOfField, &MotionBlur, &Bloom, &SceneColorFringe, &Vignette, &Grain,
                 &LensFlares, &Fog, &AmbientOcclusion, &DynamicShadows, &Reflections, &Translucency, &Particles,
                 &Materials, &ScreenPercentage, &LightingOnlyOverride, &ReflectionOverride, &DetailLighting,
                 &PathTracing, &VisualizeBuffer, &Wireframe})
        {
            *Flag = false;
        }
    }
    else if (Mode == ESFIM_Editor)
    {
        // Editor mode differs from the game defaults only in these two flags.
        Game = false;
        Editor = true;
    }
}

bool SetShowFlagByName(FEngineShowFlags& Flags, const std::string& Name, bool bValue)
{
#define SHOW_FLAG_ENTRY(Flag)                                                                                          \
    {                                                                                                                  \
#Flag, &FEngineShowFlags::Flag                                                                                 \
    }
    // Maps each flag's stringised name to a pointer-to-member. Lookup is a linear scan with an
    // exact, case-sensitive match, so a flag missing from this table cannot be set by name.
    static const std::pair<const char*, bool FEngineShowFlags::*> Table[] = {SHOW_FLAG_ENTRY(Game),
        SHOW_FLAG_ENTRY(Editor), SHOW_FLAG_ENTRY(Rendering), SHOW_FLAG_ENTRY(Lighting), SHOW_FLAG_ENTRY(PostProcessing),
        SHOW_FLAG_ENTRY(Tonemapper), SHOW_FLAG_ENTRY(EyeAdaptation), SHOW_FLAG_ENTRY(AntiAliasing),
        SHOW_FLAG_ENTRY(TemporalAA), SHOW_FLAG_ENTRY(DepthOfField), SHOW_FLAG_ENTRY(MotionBlur), SHOW_FLAG_ENTRY(Bloom),
        SHOW_FLAG_ENTRY(SceneColorFringe), SHOW_FLAG_ENTRY(Vignette), SHOW_FLAG_ENTRY(Grain),
        SHOW_FLAG_ENTRY(LensFlares), SHOW_FLAG_ENTRY(Fog), SHOW_FLAG_ENTRY(AmbientOcclusion),
        SHOW_FLAG_ENTRY(DynamicShadows), SHOW_FLAG_ENTRY(Reflections), SHOW_FLAG_ENTRY(Translucency),
        SHOW_FLAG_ENTRY(Particles), SHOW_FLAG_ENTRY(Materials), SHOW_FLAG_ENTRY(ScreenPercentage),
        SHOW_FLAG_ENTRY(LightingOnlyOverride), SHOW_FLAG_ENTRY(ReflectionOverride), SHOW_FLAG_ENTRY(DetailLighting),
        SHOW_FLAG_ENTRY(PathTracing), SHOW_FLAG_ENTRY(VisualizeBuffer), SHOW_FLAG_ENTRY(Wireframe)};
#undef SHOW_FLAG_ENTRY
    for (const auto& [FlagName, Member] : Table)
    {
        if (Name == FlagName)
        {
            Flags.*Member = bValue;
            return true;
        }
    }
    return false;
}

void EngineShowFlagOverride(
    EShowFlagInitMode Mode, EViewModeIndex ViewMode, FEngineShowFlags& Flags, bool bCanDisableTonemapper)
{
    (void)Mode;
    // Mode is ignored. Each case only switches flags on or off and never resets the others, so
    // flags not named here keep whatever the caller set.
    switch (ViewMode)
    {
    case VMI_Unlit: Flags.SetLighting(false); break;
    case VMI_Lit_DetailLighting:
        Flags.SetDetailLighting(true);
        Flags.SetLightingOnlyOverride(true);
        break;
    case VMI_LightingOnly: Flags.SetLightingOnlyOverride(true); break;
    case VMI_ReflectionOverride: Flags.SetReflectionOverride(true); break;
    case VMI_PathTracing: Flags.SetPathTracing(true); break;
    case VMI_VisualizeBuffer:
        Flags.SetVisualizeBuffer(true);
        // The tonemapper is switched off only when the caller allows it.
        if (bCanDisableTonemapper) Flags.SetTonemapper(false);
        break;
    case VMI_Wireframe:
    case VMI_BrushWireframe: Flags.SetWireframe(true); break;
    default: break;
    }
}

void FPostProcessSettings::AddBlendable(UObject* Object, float Weight)
{
    // Entries are matched by pointer: an object already in the list has its weight replaced and
    // keeps its place, so the list stays in first-added order.
    for (FWeightedBlendable& Entry : WeightedBlendables.Array)
    {
        if (Entry.Object == Object)
        {
            Entry.Weight = Weight;
            return;
        }
    }
    WeightedBlendables.Array.push_back({Weight, Object});
}

void FPostProcessSettings::RemoveBlendable(UObject* Object)
{
    std::erase_if(
        WeightedBlendables.Array, [Object](const FWeightedBlendable& Entry) { return Entry.Object == Object; });
}

float FSceneView::GetPaddedFOV() const
{
    // Returns the FOV unchanged when there is no width to scale or no padding. Only the horizontal
    // pad widens the angle: with FOV 90, width 1000 and pad 100, HalfTan is 1 and Scale is 1.2,
    // giving about 100.4 degrees.
    if (UnpaddedSize.X <= 0 || (OverscanPad.X == 0 && OverscanPad.Y == 0)) return FOV;
    const double HalfTan = std::tan(FOV * PI / 360.0);
    const double Scale = static_cast<double>(UnpaddedSize.X + 2 * OverscanPad.X) / UnpaddedSize.X;
    return static_cast<float>(std::atan(HalfTan * Scale) * 360.0 / PI);
}

FSceneViewFamily::FSceneViewFamily(const ConstructionValues& Values)
    : RenderTarget(Values.RenderTarget), Scene(Values.Scene), EngineShowFlags(Values.EngineShowFlags),
      CurrentWorldTime(Values.CurrentWorldTime), DeltaWorldTime(Values.DeltaWorldTime),
      CurrentRealTime(Values.CurrentRealTime), bRealtimeUpdate(Values.bRealtimeUpdate)
{}

FSceneView* FSceneViewFamily::AddView(std::unique_ptr<FSceneView> View)
{
    // The back-pointer is how the renderer reaches family-wide settings from a view, so views must
    // be added through this call.
    View->Family = this;
    Views.push_back(std::move(View));
    return Views.back().get();
}

void FSceneViewStateReference::Allocate()
{
    // Asks the renderer active at this moment for the state; assigning to the unique_ptr destroys
    // any state held before.
    Reference = GetRendererModule().AllocateViewState();
}

void FRenderTarget::Resize(FIntPoint InSize)
{
    // An unchanged size returns early and keeps the pixels. Any other size discards them and
    // refills with ClearColor; negative sizes clamp to zero.
    if (InSize == Size) return;
    Size = {std::max(0, InSize.X), std::max(0, InSize.Y)};
    Pixels.assign(static_cast<size_t>(Size.X) * static_cast<size_t>(Size.Y), ClearColor);
}

void FRenderTarget::GrowToHoldViews(const FSceneViewFamily& Family)
{
    // Starting from the current size means the target never shrinks. Example: a 1920x1080 target
    // with a view rect reaching 2120x1280 grows to 2120x1280, and its contents are cleared.
    FIntPoint Needed = Size;
    for (const auto& View : Family.Views)
    {
        Needed.X = std::max(Needed.X, std::min(View->ViewRect.Max.X, MaxRenderTargetDimension));
        Needed.Y = std::max(Needed.Y, std::min(View->ViewRect.Max.Y, MaxRenderTargetDimension));
    }
    Resize(Needed);
}

void FRenderTarget::Clear()
{
    std::fill(Pixels.begin(), Pixels.end(), ClearColor);
}

void FRenderTarget::ReadLinearColorPixels(std::vector<FLinearColor>& Out, FIntRect Rect) const
{
    // The rect is clamped into the target and Max is kept at or above Min, so a rect outside the
    // target copies fewer pixels, or none, instead of reading past the buffer.
    Rect.Min = {std::clamp(Rect.Min.X, 0, Size.X), std::clamp(Rect.Min.Y, 0, Size.Y)};
    Rect.Max = {std::clamp(Rect.Max.X, Rect.Min.X, Size.X), std::clamp(Rect.Max.Y, Rect.Min.Y, Size.Y)};
    Out.resize(static_cast<size_t>(Rect.Width()) * static_cast<size_t>(Rect.Height()));
    for (int32 Y = 0; Y < Rect.Height(); ++Y)
    {
        const FLinearColor* Row = Pixels.data() + static_cast<size_t>(Rect.Min.Y + Y) * Size.X + Rect.Min.X;
        std::copy(Row, Row + Rect.Width(), Out.data() + static_cast<size_t>(Y) * Rect.Width());
    }
}

IMPLEMENT_UCLASS(UTextureRenderTarget2D, "TextureRenderTarget2D", "/Script/Engine", NoClassSetup)

void UTextureRenderTarget2D::InitCustomFormat(
    uint32 InSizeX, uint32 InSizeY, EPixelFormat InFormat, bool bInForceLinearGamma)
{
    // Sizes are capped at MaxRenderTargetDimension. Size is emptied at 419 so that Resize at 420
    // reallocates and fills with this object's ClearColor, even when the size has not changed.
    SizeX = static_cast<int32>(std::min<uint32>(InSizeX, MaxRenderTargetDimension));
    SizeY = static_cast<int32>(std::min<uint32>(InSizeY, MaxRenderTargetDimension));
    OverrideFormat = InFormat;
    bForceLinearGamma = bInForceLinearGamma;
    Resource.ClearColor = ClearColor;
    Resource.Format = InFormat;
    Resource.DisplayGamma = GetDisplayGamma();
    Resource.Size = {};
    Resource.Resize({SizeX, SizeY});
}

float UTextureRenderTarget2D::GetDisplayGamma() const
{
    // A positive TargetGamma wins; otherwise forced-linear targets get 1 and all others get 2.2.
    if (TargetGamma > 0.f) return TargetGamma;
    return bForceLinearGamma ? 1.f : 2.2f;
}

namespace {
// The pointer is atomic so that reading and swapping the renderer from different threads cannot
// tear.
std::atomic<IRendererModule*> ActiveRenderer{nullptr};

IRendererModule& DefaultRenderer()
{
    // Made once, on first use, and never deleted, so the returned reference stays valid through
    // static teardown.
    static FTestPatternRenderer* Instance = new FTestPatternRenderer();
    return *Instance;
}
}

IRendererModule& GetRendererModule()
{
    IRendererModule* Renderer = ActiveRenderer.load();
    return Renderer ? *Renderer : DefaultRenderer();
}

IRendererModule* SetRendererModule(IRendererModule* Renderer)
{
    // The previous renderer is returned so that a caller can restore it afterwards.
    return ActiveRenderer.exchange(Renderer);
}
