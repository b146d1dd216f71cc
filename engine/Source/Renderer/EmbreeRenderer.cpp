#include "Renderer/EmbreeRenderer.h"

#include "Core/ConsoleManager.h"
#include "Renderer/AmbientOcclusion.h"
#include "Renderer/PostProcessMaterials.h"
#include "Renderer/PostProcessOutputs.h"
#include "Renderer/RendererLog.h"
#include "Renderer/RendererStartup.h"
#include "Renderer/ScenePicture.h"

#include "Core/TaskPool.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace {
// The materials that run over a view's picture, in order, with weights.
std::vector<std::pair<FPostProcessMaterialParams, float>> GatherBlendables(const FSceneView& View)
{
    std::vector<std::pair<FPostProcessMaterialParams, float>> Out;
    const auto Add = [&Out](const FWeightedBlendable& Entry) {
        FPostProcessMaterialParams Params;
        if (Entry.Weight > 0 && FPostProcessMaterialParams::Resolve(Cast<UMaterialInterface>(Entry.Object), Params))
        {
            Out.emplace_back(Params, Entry.Weight);
        }
    };
    for (const FWeightedBlendable& Entry : View.FinalPostProcessSettings.WeightedBlendables.Array) Add(Entry);
    for (const FWeightedBlendable& Entry : View.BlendableManager.GetEntries()) Add(Entry);
    return Out;
}

bool ShowsEmissive(EViewModeIndex Mode)
{
    return Mode != VMI_LightingOnly && Mode != VMI_Lit_DetailLighting;
}

// The picture of the view mode before post-process materials: base colour
// (and emissive where the mode shows it) with translucency over it. Alpha
// is coverage.
void ComposeSceneColor(const FSceneViewFamily& Family, const FGBuffer& G, FColorImage& Out)
{
    Out.Reset(G.Width, G.Height, FLinearColor{0, 0, 0, 0});
    const bool bEmissive = G.Has(EGBufferChannel::Emissive) && ShowsEmissive(Family.ViewMode);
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
    Out.assign(static_cast<size_t>(Width) * static_cast<size_t>(Height), nullptr);
    if (!G.Has(EGBufferChannel::InstanceId) || G.Width <= 0 || G.Height <= 0) return;
    for (int32 Y = 0; Y < Height; ++Y)
    {
        const int32 SY = std::min(G.Height - 1, static_cast<int32>((Y + 0.5) * G.Height / Height));
        for (int32 X = 0; X < Width; ++X)
        {
            const int32 SX = std::min(G.Width - 1, static_cast<int32>((X + 0.5) * G.Width / Width));
            const uint32 Id = G.InstanceId[static_cast<size_t>(SY) * G.Width + SX];
            const FPrimitiveSceneInfo* Primitive = Id == ~0u ? nullptr : Scene.GetPrimitive(Id);
            Out[static_cast<size_t>(Y) * Width + X] = Primitive ? Primitive->Component.Get() : nullptr;
        }
    }
}

// The view state remembers this render as the previous frame of the next.
void AdvanceViewState(const FRenderScene& Scene, FEmbreeViewState* State)
{
    if (!State) return;
    ++State->FrameIndex;
    State->bHasHistory = true;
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
    if (SourceWidth == Width && SourceHeight == Height)
    {
        ParallelFor(Height, [&](int32 Y) {
            for (int32 X = 0; X < Width; ++X) Write(X, Y, Source.At(X, Y));
        });
        return;
    }
    ParallelFor(Height, [&](int32 Y) {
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

FEmbreeRenderer& GetEmbreeRenderer()
{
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
    Channels |= EGBufferChannel::Depth;
    FGBuffer Taken;
    const auto Same = std::find_if(SpareGBuffers.begin(), SpareGBuffers.end(),
        [&](const FGBuffer& G) { return G.Width == Width && G.Height == Height && G.Channels == Channels; });
    if (Same != SpareGBuffers.end())
    {
        Taken = std::move(*Same);
        SpareGBuffers.erase(Same);
    }
    return Taken;
}

void FEmbreeRenderer::KeepGBuffer(FGBuffer&& GBuffer)
{
    if (GBuffer.NumPixels() == 0) return;
    std::lock_guard Lock(SpareMutex);
    SpareGBuffers.insert(SpareGBuffers.begin(), std::move(GBuffer));
    if (SpareGBuffers.size() > MaxSpareGBuffers) SpareGBuffers.resize(MaxSpareGBuffers);
}

void FEmbreeRenderer::ReleaseGBuffers()
{
    std::lock_guard Lock(SpareMutex);
    SpareGBuffers.clear();
    SpareGBuffers.shrink_to_fit();
}

std::unique_ptr<FSceneViewStateInterface> FEmbreeRenderer::AllocateViewState()
{
    return std::make_unique<FEmbreeViewState>();
}

bool FEmbreeRenderer::MakeViewProjection(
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

uint32 FEmbreeRenderer::ChannelsForView(const FSceneViewFamily& Family, const FSceneView& View, bool bPictureRead)
{
    using namespace EGBufferChannel;
    if (!bPictureRead) return Depth | (View.HitProxyComponents ? InstanceId : 0u);
    uint32 Channels = Depth | BaseColor;
    if (ShowsEmissive(Family.ViewMode)) Channels |= Emissive;
    if (Family.EngineShowFlags.Translucency) Channels |= Translucency;
    Channels |= LitPictureChannels(Family, View);
    for (const auto& [Params, Weight] : GatherBlendables(View))
    {
        Channels |= GetPostProcessOutput(Params.Output).Channels;
        if (Params.bEnableStencilTest) Channels |= CustomDepthStencil;
    }
    for (const UMaterialInterface* Material : View.FinalPostProcessSettings.BufferVisualizationOverviewMaterials)
    {
        FPostProcessMaterialParams Params;
        if (FPostProcessMaterialParams::Resolve(Material, Params))
            Channels |= GetPostProcessOutput(Params.Output).Channels;
    }
    if ((Channels & CustomDepthStencil) && GetConsoleInt("r.CustomDepth", 1) == 0) Channels &= ~CustomDepthStencil;
    if (View.HitProxyComponents) Channels |= InstanceId;
    return Channels;
}

void FEmbreeRenderer::BeginRenderingViewFamily(FCanvas* Canvas, FSceneViewFamily* Family)
{
    if (!Family) return;
    FRenderTarget* Target =
        Family->RenderTarget ? Family->RenderTarget : (Canvas ? Canvas->GetRenderTarget() : nullptr);
    if (!Family->Scene)
    {
        VLOG(LogRenderer, Error, "A view family without a world cannot be rendered");
        return;
    }
    if (Target) Target->GrowToHoldViews(*Family);
    FRenderScene& Scene = FRenderScene::Get(Family->Scene);
    Scene.Update();
    const float ScreenPercentage = Family->EngineShowFlags.ScreenPercentage
                                       ? std::clamp(GetConsoleFloat("r.ScreenPercentage", 100.f), 10.f, 400.f)
                                       : 100.f;
    const bool bStencil = GetConsoleInt("r.CustomDepth", 1) == 3;

    for (const std::unique_ptr<FSceneView>& ViewPtr : Family->Views)
    {
        FSceneView& View = *ViewPtr;
        FViewProjection Camera, Previous;
        std::string Error;
        if (!MakeViewProjection(View, Camera, Previous, Error))
        {
            VLOG(LogRenderer, Error, "View not rendered: {}", Error);
            continue;
        }
        const int32 Width = Camera.Width, Height = Camera.Height;
        // Screen percentage renders fewer (or more) rays over the same frustum.
        Camera.Width = std::max(1, static_cast<int32>(std::lround(Width * ScreenPercentage / 100.0)));
        Camera.Height = std::max(1, static_cast<int32>(std::lround(Height * ScreenPercentage / 100.0)));
        // The pipeline's jittered samples are the anti-aliasing.
        const double JitterScale = Family->EngineShowFlags.AntiAliasing ? 1.0 : 0.0;
        Camera.JitterX *= JitterScale * Camera.Width / Width;
        Camera.JitterY *= JitterScale * Camera.Height / Height;
        Previous.Width = Camera.Width;
        Previous.Height = Camera.Height;

        FEmbreeViewState* State = dynamic_cast<FEmbreeViewState*>(View.State);
        const bool bHistory = State && State->bHasHistory && !View.bCameraCut;
        FGBufferRequest Request;
        Request.View = Camera;
        Request.PreviousView = Previous;
        const auto& Visualizations = View.FinalPostProcessSettings.BufferVisualizationOverviewMaterials;
        const bool bDump = View.FinalPostProcessSettings.bBufferVisualizationDumpRequired;
        // A view drawn into no target and dumping nothing (the hit proxies'
        // view) has no reader for its picture; a lit view still meters its
        // exposure for the view state.
        const bool bPictureRead = Target || bDump || IsLitViewMode(Family->ViewMode);
        Request.Channels = ChannelsForView(*Family, View, bPictureRead);
        Request.bNormalMaps = Family->ViewMode != VMI_LightingOnly;
        if (bHistory)
        {
            Request.PreviousLocalToWorld = [State](const FPrimitiveSceneInfo& Primitive) -> const FAffine3f* {
                const auto Found = State->PreviousTransforms.find(Primitive.PrimitiveSerial);
                return Found != State->PreviousTransforms.end() ? &Found->second : nullptr;
            };
        }
        // Handed back for the next view whichever way this one ends.
        struct FViewGBuffer
        {
            FEmbreeRenderer& Renderer;
            FGBuffer GBuffer;
            ~FViewGBuffer() { Renderer.KeepGBuffer(std::move(GBuffer)); }
        } Held{*this, TakeGBuffer(Camera.Width, Camera.Height, Request.Channels)};
        FGBuffer& GBuffer = Held.GBuffer;
        if (!RenderGBuffer(Scene, Request, GBuffer, Error))
        {
            VLOG(LogRenderer, Error, "View not rendered: {}", Error);
            continue;
        }
        if (!bStencil && GBuffer.Has(EGBufferChannel::CustomDepthStencil))
        {
            std::fill(GBuffer.CustomStencil.begin(), GBuffer.CustomStencil.end(), uint8(0));
        }

        if (View.HitProxyComponents) WriteHitProxies(Scene, GBuffer, Width, Height, *View.HitProxyComponents);

        if (!bPictureRead)
        {
            AdvanceViewState(Scene, State);
            continue;
        }

        const auto Blendables = GatherBlendables(View);
        FScalarImage AmbientOcclusion;
        const auto NeedsAmbientOcclusion = [&] {
            for (const auto& [Params, Weight] : Blendables)
            {
                if (Params.Output == EMaterialOutput::AmbientOcclusion) return true;
            }
            for (const UMaterialInterface* Material : Visualizations)
            {
                FPostProcessMaterialParams Params;
                if (FPostProcessMaterialParams::Resolve(Material, Params) &&
                    Params.Output == EMaterialOutput::AmbientOcclusion)
                    return true;
            }
            return false;
        };
        if (NeedsAmbientOcclusion())
        {
            FAmbientOcclusionSettings Settings;
            Settings.Radius *= std::max(0.f, GetConsoleFloat("r.AmbientOcclusionRadiusScale", 1.f));
            Settings.Seed = State ? State->FrameIndex : 0;
            ComputeAmbientOcclusion(Scene, GBuffer, Settings, AmbientOcclusion);
        }

        FColorImage Picture;
        FScenePicture Lit;
        if (IsLitViewMode(Family->ViewMode))
        {
            FViewProjection Traced = Camera;
            Traced.Width = GBuffer.Width;
            Traced.Height = GBuffer.Height;
            // The dumped images may read the picture's earlier stages.
            Lit.bKeepStages = bDump && std::any_of(Visualizations.begin(), Visualizations.end(),
                                           [](const UMaterialInterface* Material) {
                                               FPostProcessMaterialParams Params;
                                               return FPostProcessMaterialParams::Resolve(Material, Params) &&
                                                      GetPostProcessOutput(Params.Output).bReadsPicture;
                                           });
            RenderScenePicture(Scene, *Family, View, Traced, State, GBuffer, AmbientOcclusion, Lit);
            if (State) State->LastExposure = Lit.Exposure;
            FColorImage& Shown = Family->EngineShowFlags.Tonemapper ? Lit.PostTonemap : Lit.PreTonemap;
            if (Lit.bKeepStages)
                Picture = Shown;
            else
                Picture = std::move(Shown);
        }
        else
        {
            ComposeSceneColor(*Family, GBuffer, Picture);
        }
        if (Family->EngineShowFlags.PostProcessing)
        {
            for (const auto& [Params, Weight] : Blendables)
                ApplyPostProcessBlendable(Params, Weight, GBuffer, AmbientOcclusion, Picture);
        }

        if (Target)
        {
            const FIntPoint TargetSize = Target->GetSizeXY();
            const FIntRect Rect = View.ViewRect;
            Resample(Picture, Width, Height, [&](int32 X, int32 Y, const FLinearColor& C) {
                const int32 TX = Rect.Min.X + X, TY = Rect.Min.Y + Y;
                if (TX >= 0 && TY >= 0 && TX < TargetSize.X && TY < TargetSize.Y) Target->At(TX, TY) = C;
            });
        }

        const FPostProcessSettings& Settings = View.FinalPostProcessSettings;
        if (Settings.bBufferVisualizationDumpRequired)
        {
            FPostProcessInputs Inputs{GBuffer, Lit.SceneColor.IsEmpty() ? Picture : Lit.SceneColor, AmbientOcclusion};
            if (Lit.bKeepStages && !Lit.PreTonemap.IsEmpty())
            {
                Inputs.PreTonemap = &Lit.PreTonemap;
                Inputs.PostTonemap = &Lit.PostTonemap;
            }
            // Buffer visualisations read back as 16-bit float RGBA unless the
            // HDR dump asks for full floats in a 32-bit post-process format.
            const bool bFullFloat = GetConsoleInt("r.BufferVisualizationDumpFramesAsHDR", 0) != 0 &&
                                    GetConsoleInt("r.PostProcessingColorFormat", 0) == 1;
            for (const UMaterialInterface* Material : Visualizations)
            {
                FPostProcessMaterialParams Params;
                if (!FPostProcessMaterialParams::Resolve(Material, Params)) continue;
                const auto Pipe = Settings.BufferVisualizationPipes.find(Material->GetName());
                if (Pipe == Settings.BufferVisualizationPipes.end() || !Pipe->second) continue;
                FColorImage Image;
                EvaluatePostProcessImage(Params, Inputs, Image);
                if (bFullFloat)
                {
                    auto Pixels = std::make_unique<TImagePixelData<FLinearColor>>(FIntPoint(Width, Height));
                    Resample(Image, Width, Height, [&](int32 X, int32 Y, const FLinearColor& C) {
                        Pixels->Pixels[static_cast<size_t>(Y) * Width + X] = C;
                    });
                    Pipe->second->Push(std::move(Pixels));
                }
                else
                {
                    auto Pixels = std::make_unique<TImagePixelData<FFloat16Color>>(FIntPoint(Width, Height));
                    Resample(Image, Width, Height, [&](int32 X, int32 Y, const FLinearColor& C) {
                        Pixels->Pixels[static_cast<size_t>(Y) * Width + X] = FFloat16Color(C);
                    });
                    Pipe->second->Push(std::move(Pixels));
                }
            }
        }

        AdvanceViewState(Scene, State);
    }
}

void StartupEmbreeRenderer()
{
    SetRendererModule(&GetEmbreeRenderer());
}

void ShutdownEmbreeRenderer()
{
    if (&GetRendererModule() == &GetEmbreeRenderer()) SetRendererModule(nullptr);
    GetEmbreeRenderer().ReleaseGBuffers();
    FRenderScene::ReleaseAll();
}
