#pragma once
// What the engine hands a renderer, and the one call that renders it.
//
// A view family is one render request: the world to draw (its scene), the
// time, the show flags and view mode shared by its views, and the render
// target the views draw into. Each view is one camera:
//
//   - camera: ViewLocation (cm), ViewRotation (degrees, X forward, Y right,
//     Z up), perspective with a horizontal FOV in degrees or orthographic with
//     OrthoWidth (cm); the previous frame's camera (PrevViewLocation,
//     PrevViewRotation) gives velocities and motion blur;
//   - image: UnpaddedSize is the picture the camera frames; OverscanPad
//     pixels on every side are rendered beyond it, so ViewRect is
//     UnpaddedSize + 2 x OverscanPad and the frustum widens to keep the
//     unpadded picture where it was (tan(FOV'/2) = tan(FOV/2) x (W + 2 pad) / W);
//     rows are counted from the top, pixel (x, y) covers [x, x + 1) x [y, y + 1);
//   - sampling: TemporalJitterPixels shifts every primary ray by that many
//     pixels (each component in [-0.5, 0.5]) so that averaged samples
//     anti-alias; a renderer that accumulates itself (path tracing) uses
//     PathTracingSampleIndex and the family's SamplesPerPixel;
//   - the view state, when given, is this camera's own history (temporal
//     anti-aliasing, exposure, path-tracer accumulation): views never share one;
//   - FinalPostProcessSettings: exposure, weighted blendables (post-process
//     materials applied to the picture, such as a stencil cut-out) and the
//     buffer-visualisation outputs: for every material of
//     BufferVisualizationOverviewMaterials the renderer makes one image of
//     what that material shows (a G-buffer output, see Content/Material.h)
//     and, when bBufferVisualizationDumpRequired is set, pushes it into the
//     pipe of BufferVisualizationPipes stored under the material's object
//     name; the image has the view rect's size and is 32-bit float RGBA.
//
// Custom depth and stencil come from the scene: primitive components with
// render-custom-depth on write their CustomDepthStencilValue (through their
// write mask) when "r.CustomDepth" is 3; post-process materials and blendables
// read it.
//
// Render targets hold float RGBA (FLinearColor) pixels whatever their format;
// the format says what precision readers keep (8-bit, 16-bit or 32-bit).
//
// A target smaller than the views' rects is grown to hold them first.
//
// BeginRenderingViewFamily renders on the calling thread (spreading its
// loops over the task pool) and returns once the target holds every view and
// every buffer-visualisation image has been pushed. The renderer in use is
// chosen with SetRendererModule; until one is set a test-pattern renderer
// answers (Renderer/TestPatternRenderer.h).
#include "Content/Material.h"
#include "Core/CancelFlag.h"
#include "Core/Math.h"
#include "CoreUObject/Object.h"
#include "Engine/Components.h"
#include "Renderer/ImagePixelData.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class UWorld;

// The engine's view-mode numbers.
enum EViewModeIndex : int32
{
    VMI_BrushWireframe = 0,
    VMI_Wireframe = 1,
    VMI_Unlit = 2,
    VMI_Lit = 3,
    VMI_Lit_DetailLighting = 4,
    VMI_LightingOnly = 5,
    VMI_LightComplexity = 6,
    VMI_ShaderComplexity = 8,
    VMI_LightmapDensity = 9,
    VMI_LitLightmapDensity = 10,
    VMI_ReflectionOverride = 11,
    VMI_VisualizeBuffer = 12,
    VMI_CollisionPawn = 15,
    VMI_CollisionVisibility = 16,
    VMI_PathTracing = 27,
};

const char* LexToString(EViewModeIndex Mode);

enum EShowFlagInitMode
{
    ESFIM_Game,
    ESFIM_Editor,
    ESFIM_All0,
};

// What a view draws. Each flag has a setter of the same name, as callers
// switch them one by one.
struct FEngineShowFlags
{
    explicit FEngineShowFlags(EShowFlagInitMode Mode = ESFIM_Game);

#define SHOW_FLAG(Name, Default)                                                                                       \
    bool Name = Default;                                                                                               \
    void Set##Name(bool bValue)                                                                                        \
    {                                                                                                                  \
        Name = bValue;                                                                                                 \
    }
    SHOW_FLAG(Game, true)
    SHOW_FLAG(Editor, false)
    SHOW_FLAG(Rendering, true)
    SHOW_FLAG(Lighting, true)
    SHOW_FLAG(PostProcessing, true)
    SHOW_FLAG(Tonemapper, true)
    SHOW_FLAG(EyeAdaptation, true)
    SHOW_FLAG(AntiAliasing, true)
    SHOW_FLAG(TemporalAA, true)
    SHOW_FLAG(DepthOfField, true)
    SHOW_FLAG(MotionBlur, true)
    SHOW_FLAG(Bloom, true)
    SHOW_FLAG(SceneColorFringe, true)
    SHOW_FLAG(Vignette, true)
    SHOW_FLAG(Grain, true)
    SHOW_FLAG(LensFlares, true)
    SHOW_FLAG(Fog, true)
    SHOW_FLAG(AmbientOcclusion, true)
    SHOW_FLAG(DynamicShadows, true)
    SHOW_FLAG(Reflections, true)
    SHOW_FLAG(Translucency, true)
    SHOW_FLAG(Particles, true)
    SHOW_FLAG(Materials, true)
    SHOW_FLAG(ScreenPercentage, true)
    SHOW_FLAG(LightingOnlyOverride, false)
    SHOW_FLAG(ReflectionOverride, false)
    SHOW_FLAG(DetailLighting, false)
    SHOW_FLAG(PathTracing, false)
    SHOW_FLAG(VisualizeBuffer, false)
    SHOW_FLAG(Wireframe, false)
#undef SHOW_FLAG

    bool operator==(const FEngineShowFlags&) const = default;
};

// Sets the flag called Name ("MotionBlur", "Bloom", ...); false when there
// is none.
bool SetShowFlagByName(FEngineShowFlags& Flags, const std::string& Name, bool bValue);

// Switches the flags a view mode implies (lighting only turns lighting-only
// override on, unlit turns lighting off, and so on).
void EngineShowFlagOverride(
    EShowFlagInitMode Mode, EViewModeIndex ViewMode, FEngineShowFlags& Flags, bool bCanDisableTonemapper);

enum EAutoExposureMethod
{
    AEM_Histogram = 0,
    AEM_Basic = 1,
    AEM_Manual = 2,
};

enum EAntiAliasingMethod
{
    AAM_None = 0,
    AAM_FXAA = 1,
    AAM_TemporalAA = 2,
    AAM_MSAA = 3,
};

struct FWeightedBlendable
{
    float Weight = 1.f;
    UObject* Object = nullptr;
};

struct FWeightedBlendables
{
    std::vector<FWeightedBlendable> Array;
};

struct FPostProcessSettings
{
    bool bOverride_AutoExposureMethod = false;
    EAutoExposureMethod AutoExposureMethod = AEM_Histogram;
    bool bOverride_AutoExposureBias = false;
    float AutoExposureBias = 0.f;
    bool bOverride_AutoExposureApplyPhysicalCameraExposure = false;
    bool AutoExposureApplyPhysicalCameraExposure = true;
    bool bOverride_MotionBlurAmount = false;
    float MotionBlurAmount = 0.5f;
    bool bOverride_MotionBlurMax = false;
    float MotionBlurMax = 5.f;
    // Lens effects of the lit modes (docs/rendering.md): bloom's strength,
    // the darkening of the corners and the chromatic fringe (0 is none).
    bool bOverride_BloomIntensity = false;
    float BloomIntensity = 0.675f;
    bool bOverride_VignetteIntensity = false;
    float VignetteIntensity = 0.4f;
    bool bOverride_SceneFringeIntensity = false;
    float SceneFringeIntensity = 0.f;
    // Depth of field: the distance in focus (cm; 0 is none), the lens's
    // f-number and the sensor's width (mm).
    bool bOverride_DepthOfFieldFocalDistance = false;
    float DepthOfFieldFocalDistance = 0.f;
    bool bOverride_DepthOfFieldFstop = false;
    float DepthOfFieldFstop = 4.f;
    bool bOverride_DepthOfFieldSensorWidth = false;
    float DepthOfFieldSensorWidth = 24.576f;

    // Post-process materials over the picture, in order.
    FWeightedBlendables WeightedBlendables;
    // Adds Object with Weight, or sets the weight of its existing entry.
    void AddBlendable(UObject* Object, float Weight);
    // Removes every entry of Object.
    void RemoveBlendable(UObject* Object);

    std::vector<UMaterialInterface*> BufferVisualizationOverviewMaterials;
    std::map<std::string, std::shared_ptr<FImagePixelPipe>> BufferVisualizationPipes;
    bool bBufferVisualizationDumpRequired = false;
};

// The blendables applied to one view for one render, after the weighted list.
class FBlendableManager
{
public:
    void Add(UObject* Object, float Weight) { Entries.push_back({Weight, Object}); }
    const std::vector<FWeightedBlendable>& GetEntries() const { return Entries; }
    void Reset() { Entries.clear(); }

private:
    std::vector<FWeightedBlendable> Entries;
};

// A view's own state across renders; made and released by the renderer.
class FSceneViewStateInterface
{
public:
    virtual ~FSceneViewStateInterface() = default;
    // Renders that used this state so far.
    virtual uint32 GetFrameIndex() const = 0;
    // Drops the material instances the renderer pooled for this view.
    virtual void ClearMIDPool() {}
    // The exposure (scale of scene light before tone mapping) of this view's
    // last lit render, automatic or manual; 1 before any.
    virtual float GetLastExposure() const { return 1.f; }
};

// Owns one view state: Allocate asks the renderer in use for a new one.
class FSceneViewStateReference
{
public:
    FSceneViewStateReference() = default;
    ~FSceneViewStateReference() { Destroy(); }
    FSceneViewStateReference(const FSceneViewStateReference&) = delete;
    FSceneViewStateReference& operator=(const FSceneViewStateReference&) = delete;
    FSceneViewStateReference(FSceneViewStateReference&& Other) noexcept : Reference(std::move(Other.Reference)) {}
    FSceneViewStateReference& operator=(FSceneViewStateReference&& Other) noexcept
    {
        Reference = std::move(Other.Reference);
        return *this;
    }

    void Allocate();
    void Destroy() { Reference.reset(); }
    FSceneViewStateInterface* GetReference() const { return Reference.get(); }

private:
    std::unique_ptr<FSceneViewStateInterface> Reference;
};

class FSceneViewFamily;

class FSceneView
{
public:
    const FSceneViewFamily* Family = nullptr;
    FSceneViewStateInterface* State = nullptr;

    FVector ViewLocation;
    FRotator ViewRotation;
    FVector PrevViewLocation;
    FRotator PrevViewRotation;
    ECameraProjectionMode ProjectionMode = ECameraProjectionMode::Perspective;
    // Horizontal, degrees, of the unpadded picture.
    float FOV = 90.f;
    float OrthoWidth = 512.f;

    FIntPoint UnpaddedSize;
    FIntPoint OverscanPad;
    // Where the view draws in the family's render target.
    FIntRect ViewRect;

    FVector2D TemporalJitterPixels;
    int32 PathTracingSampleIndex = 0;
    // The camera jumped: temporal history must not be used.
    bool bCameraCut = false;
    EAntiAliasingMethod AntiAliasingMethod = AAM_TemporalAA;

    FPostProcessSettings FinalPostProcessSettings;
    FBlendableManager BlendableManager;

    // Hit proxies: when set, the renderer also fills this with one entry per
    // pixel of the view rect (rows from the top): the primitive component the
    // pixel's primary ray (jitter included) meets first, translucent surfaces
    // left out, or null where it meets none. Object-id images are made of it.
    std::vector<const UPrimitiveComponent*>* HitProxyComponents = nullptr;

    // The horizontal FOV of the padded image, degrees.
    float GetPaddedFOV() const;
};

class FRenderTarget;

class FSceneViewFamily
{
public:
    struct ConstructionValues
    {
        ConstructionValues(FRenderTarget* InRenderTarget, UWorld* InScene, const FEngineShowFlags& InShowFlags)
            : RenderTarget(InRenderTarget), Scene(InScene), EngineShowFlags(InShowFlags)
        {}
        ConstructionValues& SetTime(float InWorldTime, float InDeltaWorldTime, float InRealTime)
        {
            CurrentWorldTime = InWorldTime;
            DeltaWorldTime = InDeltaWorldTime;
            CurrentRealTime = InRealTime;
            return *this;
        }
        ConstructionValues& SetRealtimeUpdate(bool bValue)
        {
            bRealtimeUpdate = bValue;
            return *this;
        }

        FRenderTarget* RenderTarget;
        UWorld* Scene;
        FEngineShowFlags EngineShowFlags;
        float CurrentWorldTime = 0.f;
        float DeltaWorldTime = 0.f;
        float CurrentRealTime = 0.f;
        bool bRealtimeUpdate = false;
    };

    explicit FSceneViewFamily(const ConstructionValues& Values);
    FSceneViewFamily(const FSceneViewFamily&) = delete;
    FSceneViewFamily& operator=(const FSceneViewFamily&) = delete;

    // Adds a view the family owns.
    FSceneView* AddView(std::unique_ptr<FSceneView> View);

    FRenderTarget* RenderTarget;
    UWorld* Scene;
    FEngineShowFlags EngineShowFlags;
    EViewModeIndex ViewMode = VMI_Lit;
    float CurrentWorldTime;
    float DeltaWorldTime;
    float CurrentRealTime;
    bool bRealtimeUpdate;
    // Frames rendered so far by the caller (for noise seeds).
    uint32 FrameNumber = 0;
    // Path tracing: samples the renderer takes per pixel for this render.
    int32 SamplesPerPixel = 1;
    bool bWorldIsPaused = false;
    // Set by the renderer: why a view was not rendered (the first such
    // reason; the target holds nothing of that view). Empty when every view
    // was. The caller reports it, as a refused view is a failed render.
    std::string NotRenderedReason;
    // Raised by whoever asked for the render when it is no longer wanted:
    // the renderer then stops between rows and tiles (see RenderCancel.h).
    std::shared_ptr<const FCancelFlag> CancelFlag;

    std::vector<std::unique_ptr<FSceneView>> Views;
};

enum EPixelFormat
{
    PF_Unknown,
    PF_B8G8R8A8,
    PF_FloatRGBA,     // 16-bit float per channel
    PF_A32B32G32R32F, // 32-bit float per channel
};

// Pixels a renderer draws into: float RGBA, rows from the top.
class FRenderTarget
{
public:
    virtual ~FRenderTarget() = default;
    FIntPoint GetSizeXY() const { return Size; }
    EPixelFormat GetFormat() const { return Format; }
    float GetDisplayGamma() const { return DisplayGamma; }

    // Sizes the target (contents cleared to ClearColor) when it is not Size.
    void Resize(FIntPoint InSize);
    // Grows the target (never beyond MaxRenderTargetDimension) so that every
    // view rect of Family fits: a padded view draws past the unpadded size
    // the target was made for.
    void GrowToHoldViews(const FSceneViewFamily& Family);
    void Clear();
    FLinearColor* GetPixels() { return Pixels.data(); }
    const FLinearColor* GetPixels() const { return Pixels.data(); }
    FLinearColor& At(int32 X, int32 Y) { return Pixels[static_cast<size_t>(Y) * Size.X + X]; }
    // Copies Rect (inside the target) out, rows from the top.
    void ReadLinearColorPixels(std::vector<FLinearColor>& Out, FIntRect Rect) const;

    FLinearColor ClearColor{0, 0, 0, 0};

protected:
    FIntPoint Size;
    EPixelFormat Format = PF_FloatRGBA;
    float DisplayGamma = 2.2f;
    std::vector<FLinearColor> Pixels;
};

class FTextureRenderTargetResource : public FRenderTarget
{
    friend class UTextureRenderTarget2D;
};

class UTextureRenderTarget2D : public UObject
{
    DECLARE_UCLASS(UTextureRenderTarget2D, UObject)

public:
    void InitCustomFormat(uint32 InSizeX, uint32 InSizeY, EPixelFormat InFormat, bool bInForceLinearGamma);
    FTextureRenderTargetResource* GameThread_GetRenderTargetResource()
    {
        Resource.DisplayGamma = GetDisplayGamma();
        return &Resource;
    }
    // Gamma the target is displayed with (0 keeps the engine's 2.2).
    float GetDisplayGamma() const;

    int32 SizeX = 0;
    int32 SizeY = 0;
    EPixelFormat OverrideFormat = PF_FloatRGBA;
    bool bForceLinearGamma = false;
    float TargetGamma = 0.f;
    FLinearColor ClearColor{0, 1, 0, 1};

private:
    FTextureRenderTargetResource Resource;
};

enum class ERHIFeatureLevel
{
    ES3_1,
    SM5,
};

class FHitProxyConsumer;

// The drawing surface a render goes to; renders are drawn into the target
// directly, so a canvas adds nothing but the binding of target and world.
class FCanvas
{
public:
    enum ECanvasDrawMode
    {
        CDM_DeferDrawing,
        CDM_ImmediateDrawing,
    };

    FCanvas(FRenderTarget* InRenderTarget, FHitProxyConsumer* InHitProxyConsumer, UWorld* InWorld,
        ERHIFeatureLevel InFeatureLevel, ECanvasDrawMode InDrawMode = CDM_DeferDrawing, float InDPIScale = 1.f)
        : RenderTarget(InRenderTarget), World(InWorld), FeatureLevel(InFeatureLevel), DrawMode(InDrawMode),
          DPIScale(InDPIScale)
    {
        (void)InHitProxyConsumer;
    }
    FRenderTarget* GetRenderTarget() const { return RenderTarget; }
    UWorld* GetWorld() const { return World; }
    void Flush_GameThread() {}

private:
    FRenderTarget* RenderTarget;
    UWorld* World;
    ERHIFeatureLevel FeatureLevel;
    ECanvasDrawMode DrawMode;
    float DPIScale;
};

class IRendererModule
{
public:
    virtual ~IRendererModule() = default;
    virtual const char* GetName() const = 0;
    // Renders every view of ViewFamily into its render target (the canvas's
    // target when the family has none). See the top of this file.
    virtual void BeginRenderingViewFamily(FCanvas* Canvas, FSceneViewFamily* ViewFamily) = 0;
    virtual std::unique_ptr<FSceneViewStateInterface> AllocateViewState() = 0;
};

// The renderer in use.
IRendererModule& GetRendererModule();
// Makes Renderer the one in use (null: back to the default); returns the one
// before. The caller keeps Renderer alive while it is in use.
IRendererModule* SetRendererModule(IRendererModule* Renderer);

// Largest width or height of a render target, in pixels.
inline constexpr int32 MaxRenderTargetDimension = 16384;
