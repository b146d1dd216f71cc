/*
 * Renders view families through Embree ray queries. For each view it plans the view, checks that
 * the scene is within ray range, renders a G-buffer, builds the picture (lit shading or the flat
 * view-mode composite) with blendables over it, resamples it into the view's rectangle of the
 * render target, pushes post-process dumps, and records primitive transforms as history for the
 * next frame. G-buffers are recycled through a small mutex-guarded pool. StartupEmbreeRenderer
 * installs the single renderer as the renderer module; ShutdownEmbreeRenderer removes it and frees
 * the pool and the render scenes.
 */
#include "Renderer/EmbreeRenderer.h"

#include "Core/ConsoleManager.h"
#include "Renderer/AmbientOcclusion.h"
#include "Renderer/PostProcessMaterials.h"
#include "Renderer/RenderCancel.h"
#include "Renderer/RendererLog.h"
#include "Renderer/RendererStartup.h"
#include "Renderer/ScenePicture.h"
#include "Renderer/ViewPlan.h"

#include "Core/TaskPool.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {
// The picture of the view mode before post-process materials: base colour
// (and emissive where the mode shows it) with translucency over it. Alpha
// is coverage.
void ComposeSceneColor(const FSceneViewFamily& Family, const FViewPlan& Plan, const FGBuffer& G, FColorImage& Out)
{
    // Starts as transparent black, so an empty background keeps alpha 0 unless translucency covers
    // it.
    Out.Reset(G.Width, G.Height, FLinearColor{0, 0, 0, 0});
    const bool bEmissive = G.Has(EGBufferChannel::Emissive) && Plan.bEmissive;
    const bool bTranslucency = G.Has(EGBufferChannel::Translucency) && Family.EngineShowFlags.Translucency;
    ParallelFor(G.Height, [&](int32 Row) {
        for (size_t P = static_cast<size_t>(Row) * G.Width, End = P + G.Width; P != End; ++P)
        {
            FLinearColor C{0, 0, 0, 0};
            if (G.Depth[P] < BackgroundDepth)
            {
                C = {G.BaseColor[P * 3], G.BaseColor[P * 3 + 1], G.BaseColor[P * 3 + 2], 1.f};
                if (bEmissive)
                {
                    C.R += G.Emissive[P * 3];
                    C.G += G.Emissive[P * 3 + 1];
                    C.B += G.Emissive[P * 3 + 2];
                }
            }
            if (bTranslucency)
            {
                const float* T = &G.Translucency[P * 4];
                const float Behind = 1.f - T[3];
                // Premultiplied translucency is laid over the scene: T = (0.2, 0, 0, 0.5) over
                // opaque white gives (0.7, 0.5, 0.5, 1).
                C = {T[0] + C.R * Behind, T[1] + C.G * Behind, T[2] + C.B * Behind, T[3] + C.A * Behind};
            }
            Out[P] = C;
        }
    });
}

// The component each pixel of a Width x Height view sees, from a G-buffer
// of the view at any screen percentage (nearest sample).
void WriteHitProxies(const FRenderScene& Scene, const FGBuffer& G, int32 Width, int32 Height,
    std::vector<const UPrimitiveComponent*>& Out)
{
    // Every entry starts null, so a G-buffer without instance ids leaves the whole view unpicked.
    Out.assign(static_cast<size_t>(Width) * static_cast<size_t>(Height), nullptr);
    if (!G.Has(EGBufferChannel::InstanceId) || G.Width <= 0 || G.Height <= 0) return;
    for (int32 Y = 0; Y < Height; ++Y)
    {
        // Pixel centres map to the nearest source row: a 540-row G-buffer for a 1080-row view
        // gives rows 0, 0 and 1 for Y = 0, 1 and 2; the min keeps the last row from rounding past
        // the end.
        const int32 SY = std::min(G.Height - 1, static_cast<int32>((Y + 0.5) * G.Height / Height));
        for (int32 X = 0; X < Width; ++X)
        {
            const int32 SX = std::min(G.Width - 1, static_cast<int32>((X + 0.5) * G.Width / Width));
            const uint32 Id = G.InstanceId[static_cast<size_t>(SY) * G.Width + SX];
            // ~0u marks a pixel with no instance; ids for which the scene returns no primitive
            // also give null.
            const FPrimitiveSceneInfo* Primitive = Id == ~0u ? nullptr : Scene.GetPrimitive(Id);
            Out[static_cast<size_t>(Y) * Width + X] = Primitive ? Primitive->Component.Get() : nullptr;
        }
    }
}

// The view state remembers this render as the previous frame of the next.
void AdvanceViewState(const FRenderScene& Scene, FEmbreeViewState* State)
{
    if (!State) return;
    // FrameIndex seeds the ambient-occlusion pattern of the next render.
    ++State->FrameIndex;
    State->bHasHistory = true;
    // The map is rebuilt from scratch, keyed by primitive serial, so primitives removed since keep
    // no stale transform.
    State->PreviousTransforms.clear();
    for (uint32 Id = 0; Id < Scene.GetInstanceIdLimit(); ++Id)
    {
        if (const FPrimitiveSceneInfo* Primitive = Scene.GetPrimitive(Id))
        {
            State->PreviousTransforms.emplace(Primitive->PrimitiveSerial, Primitive->LocalToWorld);
        }
    }
}

// Hands Write(X, Y, colour) every pixel of Source at Width x Height,
// resampled (bilinear) when the sizes differ (screen percentage).
template <typename TWrite>
void Resample(const FColorImage& Source, int32 Width, int32 Height, const TWrite& Write)
{
    const int32 SourceWidth = Source.Width, SourceHeight = Source.Height;
    // When the sizes match, pixels are copied straight across with no filtering.
    if (SourceWidth == Width && SourceHeight == Height)
    {
        ParallelFor(Height, [&](int32 Y) {
            for (int32 X = 0; X < Width; ++X) Write(X, Y, Source.At(X, Y));
        });
        return;
    }
    ParallelFor(Height, [&](int32 Y) {
        // The mapping is centre-aligned and clamped to the source: going from 960 to 1920 wide, X
        // = 3 samples source column 1.25, mixing columns 1 and 2 with weight 0.25.
        const float SY =
            std::clamp((Y + 0.5f) * SourceHeight / Height - 0.5f, 0.f, static_cast<float>(SourceHeight - 1));
        const int32 Y0 = static_cast<int32>(SY), Y1 = std::min(Y0 + 1, SourceHeight - 1);
        const float FY = SY - Y0;
        for (int32 X = 0; X < Width; ++X)
        {
            const float SX =
                std::clamp((X + 0.5f) * SourceWidth / Width - 0.5f, 0.f, static_cast<float>(SourceWidth - 1));
            const int32 X0 = static_cast<int32>(SX), X1 = std::min(X0 + 1, SourceWidth - 1);
            const float FX = SX - X0;
            const auto At = [&](int32 PX, int32 PY) { return Source.At(PX, PY); };
            const auto Mix = [](const FLinearColor& A, const FLinearColor& B, float T) {
                return FLinearColor{
                    A.R + (B.R - A.R) * T, A.G + (B.G - A.G) * T, A.B + (B.B - A.B) * T, A.A + (B.A - A.A) * T};
            };
            Write(X, Y, Mix(Mix(At(X0, Y0), At(X1, Y0), FX), Mix(At(X0, Y1), At(X1, Y1), FX), FY));
        }
    });
}
}

namespace {
// Rays from Camera into Scene stay within the range the ray tracer handles
// (ViewProjection.h): false with the reason when some of the scene lies
// farther from the camera than that.
bool CheckSceneInRange(const FRenderScene& Scene, const FViewProjection& Camera, std::string& OutError)
{
    FVector Min, Max;
    // A scene that reports no bounds passes the check.
    if (!Scene.GetBounds(Min, Max)) return true;
    const auto Farthest = [&](double Low, double High, double At) {
        return std::max(std::abs(Low - At), std::abs(High - At));
    };
    const FVector Reach(Farthest(Min.X, Max.X, Camera.Origin.X), Farthest(Min.Y, Max.Y, Camera.Origin.Y),
        Farthest(Min.Z, Max.Z, Camera.Origin.Z));
    // This is the distance to the farthest corner of the bounding box, so the whole box lies
    // within it.
    const double Distance = Reach.Size();
    if (Distance <= MaxViewDistance) return true;
    OutError = fmt::format("the scene reaches {:.3g} cm from the camera (its bounds run from ({:.3g}, {:.3g}, {:.3g}) "
                           "to ({:.3g}, {:.3g}, {:.3g}) cm); views are rendered with the scene up to {:.3g} cm (1,000 "
                           "km) from the camera",
        Distance, Min.X, Min.Y, Min.Z, Max.X, Max.Y, Max.Z, MaxViewDistance);
    return false;
}
}

FEmbreeRenderer& GetEmbreeRenderer()
{
    // One renderer serves the whole process; it is built on first use.
    static FEmbreeRenderer Renderer;
    return Renderer;
}

namespace {
// A frame's main view and its ids view differ in channels; both are kept.
constexpr size_t MaxSpareGBuffers = 2;
}

FGBuffer FEmbreeRenderer::TakeGBuffer(int32 Width, int32 Height, uint32 Channels)
{
    std::lock_guard Lock(SpareMutex);
    // Depth is added to the requested channels before comparing, so a spare matches only when it
    // holds exactly that set at the same size.
    Channels |= EGBufferChannel::Depth;
    FGBuffer Taken;
    const auto Same = std::find_if(SpareGBuffers.begin(), SpareGBuffers.end(),
        [&](const FGBuffer& G) { return G.Width == Width && G.Height == Height && G.Channels == Channels; });
    if (Same != SpareGBuffers.end())
    {
        Taken = std::move(*Same);
        SpareGBuffers.erase(Same);
    }
    // Without a match, the result is an empty, default-constructed G-buffer.
    return Taken;
}

void FEmbreeRenderer::KeepGBuffer(FGBuffer&& GBuffer)
{
    // Buffers with no pixels are dropped rather than pooled.
    if (GBuffer.NumPixels() == 0) return;
    std::lock_guard Lock(SpareMutex);
    // The newest buffer goes first; beyond two spares the oldest are destroyed.
    SpareGBuffers.insert(SpareGBuffers.begin(), std::move(GBuffer));
    if (SpareGBuffers.size() > MaxSpareGBuffers) SpareGBuffers.resize(MaxSpareGBuffers);
}

void FEmbreeRenderer::ReleaseGBuffers()
{
    std::lock_guard Lock(SpareMutex);
    SpareGBuffers.clear();
    // shrink_to_fit also gives back the vector's own storage.
    SpareGBuffers.shrink_to_fit();
}

std::unique_ptr<FSceneViewStateInterface> FEmbreeRenderer::AllocateViewState()
{
    return std::make_unique<FEmbreeViewState>();
}

void FEmbreeRenderer::BeginRenderingViewFamily(FCanvas* Canvas, FSceneViewFamily* Family)
{
    if (!Family) return;
    // The family's target takes precedence over the canvas's. With neither, views still render
    // their G-buffer, hit proxies and dumps, but the picture is written nowhere.
    FRenderTarget* Target =
        Family->RenderTarget ? Family->RenderTarget : (Canvas ? Canvas->GetRenderTarget() : nullptr);
    if (!Family->Scene)
    {
        VLOG(LogRenderer, Error, "A view family without a world cannot be rendered");
        return;
    }
    // The target is grown before any view writes into it.
    if (Target) Target->GrowToHoldViews(*Family);
    FRenderScene& Scene = FRenderScene::Get(Family->Scene);
    Scene.Update();
    const FViewFamilySettings Settings = FViewFamilySettings::Read(*Family, Target != nullptr);
    const FRenderCancelScope Cancel(Family->CancelFlag.get());
    for (const std::unique_ptr<FSceneView>& View : Family->Views)
    {
        // A cancel stops the loop before the next view starts.
        if (IsRenderCancelled()) return;
        FViewPlan Plan;
        std::string Error;
        // The checks short-circuit, so a failed plan or an out-of-range scene never reaches
        // RenderView, and the error text comes from whichever step failed.
        if (!PlanView(*Family, *View, Settings, Plan, Error) || !CheckSceneInRange(Scene, Plan.Camera, Error) ||
            !RenderView(Scene, *Family, *View, Plan, Target, Error))
        {
            VLOG(LogRenderer, Error, "View not rendered: {}", Error);
            // Only the family's first failure is kept as its reason; later failures are only
            // logged.
            if (Family->NotRenderedReason.empty()) Family->NotRenderedReason = Error;
        }
    }
}

namespace {
// The picture of the view mode with the view's blendables over it; Lit
// keeps the lit modes' stages the plan asks for.
void MakePicture(const FRenderScene& Scene, const FSceneViewFamily& Family, const FSceneView& View,
    const FViewPlan& Plan, FEmbreeViewState* State, const FGBuffer& GBuffer, const FScalarImage& AmbientOcclusion,
    FScenePicture& Lit, FColorImage& Picture)
{
    if (Plan.bLitPicture)
    {
        Lit.bKeepStages = Plan.bKeepPictureStages;
        RenderScenePicture(Scene, Family, View, Plan.Camera, State, GBuffer, Lit);
        if (IsRenderCancelled()) return;
        // The exposure is stored in the view state as LastExposure.
        if (State) State->LastExposure = Lit.Exposure;
        FColorImage& Shown = Family.EngineShowFlags.Tonemapper ? Lit.PostTonemap : Lit.PreTonemap;
        // Kept stages are copied because they become dump inputs later; otherwise the shown image
        // is moved out, which saves a copy.
        if (Lit.bKeepStages)
            Picture = Shown;
        else
            Picture = std::move(Shown);
    }
    else
    {
        ComposeSceneColor(Family, Plan, GBuffer, Picture);
    }
    if (!Plan.bApplyBlendables) return;
    // Blendables are applied in plan order, each with its weight, reading the G-buffer and the
    // ambient occlusion.
    for (const FPlannedBlendable& Blendable : Plan.Blendables)
        ApplyPostProcessBlendable(Blendable.Material, Blendable.Weight, GBuffer, AmbientOcclusion, Picture);
}

// Each dumped material's image of the G-buffer at the view's size, into its
// pipe: 16-bit float RGBA unless the plan asks for full floats.
void PushDumps(const FViewPlan& Plan, const FPostProcessInputs& Inputs)
{
    const int32 Width = Plan.Width, Height = Plan.Height;
    for (const FPlannedDump& Dump : Plan.Dumps)
    {
        FColorImage Image;
        EvaluatePostProcessImage(Dump.Material, Inputs, Image);
        // FLinearColor pixels take 16 bytes each, against 8 for 16-bit halves.
        if (Plan.bFullFloatDumps)
        {
            auto Pixels = std::make_unique<TImagePixelData<FLinearColor>>(FIntPoint(Width, Height));
            Resample(Image, Width, Height, [&](int32 X, int32 Y, const FLinearColor& C) {
                Pixels->Pixels[static_cast<size_t>(Y) * Width + X] = C;
            });
            Dump.Pipe->Push(std::move(Pixels));
        }
        else
        {
            auto Pixels = std::make_unique<TImagePixelData<FFloat16Color>>(FIntPoint(Width, Height));
            Resample(Image, Width, Height, [&](int32 X, int32 Y, const FLinearColor& C) {
                Pixels->Pixels[static_cast<size_t>(Y) * Width + X] = FFloat16Color(C);
            });
            Dump.Pipe->Push(std::move(Pixels));
        }
    }
}
}

bool FEmbreeRenderer::RenderView(FRenderScene& Scene, const FSceneViewFamily& Family, FSceneView& View,
    const FViewPlan& Plan, FRenderTarget* Target, std::string& OutError)
{
    // This is null for views without state or with another renderer's state: such views get no
    // history, seed 0, and their state is not advanced.
    FEmbreeViewState* State = dynamic_cast<FEmbreeViewState*>(View.State);
    FGBufferRequest Request;
    Request.View = Plan.Camera;
    Request.PreviousView = Plan.PreviousCamera;
    Request.Channels = Plan.Channels;
    Request.bNormalMaps = Plan.bNormalMaps;
    if (Plan.bHistory)
    {
        Request.PreviousLocalToWorld = [State](const FPrimitiveSceneInfo& Primitive) -> const FAffine3f* {
            // Primitives with no entry, meaning they were absent at the last render, get null.
            const auto Found = State->PreviousTransforms.find(Primitive.PrimitiveSerial);
            return Found != State->PreviousTransforms.end() ? &Found->second : nullptr;
        };
    }
    // Handed back for the next view whichever way this one ends.
    struct FViewGBuffer
    {
        FEmbreeRenderer& Renderer;
        FGBuffer GBuffer;
        // The destructor returns the buffer to the pool on every return path below, including
        // errors and cancels.
        ~FViewGBuffer() { Renderer.KeepGBuffer(std::move(GBuffer)); }
    } Held{*this, TakeGBuffer(Plan.Camera.Width, Plan.Camera.Height, Request.Channels)};
    FGBuffer& GBuffer = Held.GBuffer;
    if (!RenderGBuffer(Scene, Request, GBuffer, OutError)) return false;
    // A cut-short G-buffer would only be shaded for nothing.
    if (IsRenderCancelled()) return true;
    if (!Plan.bKeepCustomStencil && GBuffer.Has(EGBufferChannel::CustomDepthStencil))
    {
        // Stencil values are zeroed unless the plan keeps them.
        std::fill(GBuffer.CustomStencil.begin(), GBuffer.CustomStencil.end(), uint8(0));
    }
    if (View.HitProxyComponents) WriteHitProxies(Scene, GBuffer, Plan.Width, Plan.Height, *View.HitProxyComponents);

    if (Plan.bPicture)
    {
        FScalarImage AmbientOcclusion;
        if (Plan.bAmbientOcclusion)
        {
            FAmbientOcclusionSettings Settings;
            // A negative console scale is clamped to 0.
            Settings.Radius *= std::max(0.f, GetConsoleFloat("r.AmbientOcclusionRadiusScale", 1.f));
            Settings.Seed = State ? State->FrameIndex : 0;
            ComputeAmbientOcclusion(Scene, GBuffer, Settings, AmbientOcclusion);
        }
        FScenePicture Lit;
        FColorImage Picture;
        MakePicture(Scene, Family, View, Plan, State, GBuffer, AmbientOcclusion, Lit, Picture);
        if (IsRenderCancelled()) return true;
        if (Target)
        {
            const FIntPoint TargetSize = Target->GetSizeXY();
            const FIntRect Rect = View.ViewRect;
            // The picture is resampled to the plan's size and placed at the view rect's corner;
            // pixels that fall outside the target are dropped.
            Resample(Picture, Plan.Width, Plan.Height, [&](int32 X, int32 Y, const FLinearColor& C) {
                const int32 TX = Rect.Min.X + X, TY = Rect.Min.Y + Y;
                if (TX >= 0 && TY >= 0 && TX < TargetSize.X && TY < TargetSize.Y) Target->At(TX, TY) = C;
            });
        }
        // The lit modes' stages stand in for the picture where they are kept.
        FPostProcessInputs Inputs{GBuffer, Lit.SceneColor.IsEmpty() ? Picture : Lit.SceneColor, AmbientOcclusion};
        // Pre- and post-tonemap stages reach the dumps only when they were kept and filled.
        if (Lit.bKeepStages && !Lit.PreTonemap.IsEmpty())
        {
            Inputs.PreTonemap = &Lit.PreTonemap;
            Inputs.PostTonemap = &Lit.PostTonemap;
        }
        PushDumps(Plan, Inputs);
    }
    // This is reached only when the whole view rendered, so a failed or cancelled view leaves the
    // previous render's history in place.
    AdvanceViewState(Scene, State);
    return true;
}

void StartupEmbreeRenderer()
{
    SetRendererModule(&GetEmbreeRenderer());
}

void ShutdownEmbreeRenderer()
{
    // The module is cleared only if it is still this renderer, which leaves any other installed
    // renderer in place.
    if (&GetRendererModule() == &GetEmbreeRenderer()) SetRendererModule(nullptr);
    GetEmbreeRenderer().ReleaseGBuffers();
    FRenderScene::ReleaseAll();
}
