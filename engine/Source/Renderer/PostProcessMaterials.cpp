#include "Renderer/PostProcessMaterials.h"

#include "Core/TaskPool.h"

#include <algorithm>
#include <cmath>

bool FPostProcessMaterialParams::Resolve(const UMaterialInterface* Material, FPostProcessMaterialParams& Out)
{
    const UMaterial* Base = Material ? Material->GetMaterial() : nullptr;
    if (!Base || !Base->IsPostProcessMaterial()) return false;
    Out = FPostProcessMaterialParams();
    Out.Output = Base->Data.Output;
    Material->GetScalarParameterValue("UnitScale", Out.UnitScale);
    Material->GetScalarParameterValue("DepthPeriod", Out.DepthPeriod);
    if (!(Out.DepthPeriod > 0)) Out.DepthPeriod = 1000.f;
    Out.ConstantColor = Base->Data.ConstantColor;
    Out.bEnableStencilTest = Base->Data.bEnableStencilTest;
    Out.StencilCompare = Base->Data.StencilCompare;
    Out.StencilRefValue = Base->Data.StencilRefValue;
    return true;
}

bool ReadsPicture(EMaterialOutput Output)
{
    switch (Output)
    {
    case EMaterialOutput::SceneColor:
    case EMaterialOutput::PreTonemapHDRColor:
    case EMaterialOutput::PostTonemapHDRColor:
    case EMaterialOutput::None: return true;
    default: return false;
    }
}

uint32 GBufferChannelsFor(EMaterialOutput Output)
{
    using namespace EGBufferChannel;
    switch (Output)
    {
    case EMaterialOutput::WorldPosition: return Position;
    case EMaterialOutput::WorldNormal: return Normal;
    case EMaterialOutput::BaseColor: return BaseColor;
    case EMaterialOutput::DiffuseColor: return BaseColor | Surface;
    case EMaterialOutput::Metallic:
    case EMaterialOutput::Roughness:
    case EMaterialOutput::Specular:
    case EMaterialOutput::MaterialAO: return Surface;
    case EMaterialOutput::AmbientOcclusion: return Position | Normal;
    case EMaterialOutput::Opacity: return Opacity;
    case EMaterialOutput::Velocity: return Velocity;
    case EMaterialOutput::SeparateTranslucencyRGB:
    case EMaterialOutput::SeparateTranslucencyA: return Translucency;
    case EMaterialOutput::CustomDepth:
    case EMaterialOutput::CustomStencil: return CustomDepthStencil;
    default: return Depth;
    }
}

FLinearColor EvaluatePostProcessPixel(
    const FPostProcessMaterialParams& Material, const FPostProcessInputs& Inputs, size_t P)
{
    const FGBuffer& G = Inputs.GBuffer;
    const auto Grey = [](float V) { return FLinearColor{V, V, V, 1.f}; };
    const auto Rgb = [](const TGBufferChannel<float>& Channel, size_t Pixel, float Scale) {
        return FLinearColor{
            Channel[Pixel * 3] * Scale, Channel[Pixel * 3 + 1] * Scale, Channel[Pixel * 3 + 2] * Scale, 1.f};
    };
    const bool bSurface = G.Depth[P] < BackgroundDepth;
    switch (Material.Output)
    {
    case EMaterialOutput::SceneColor: return Inputs.SceneColor[P];
    case EMaterialOutput::PreTonemapHDRColor: return Inputs.PreTonemap ? (*Inputs.PreTonemap)[P] : Inputs.SceneColor[P];
    case EMaterialOutput::PostTonemapHDRColor:
    {
        if (Inputs.PostTonemap) return (*Inputs.PostTonemap)[P];
        const FLinearColor& C = Inputs.SceneColor[P];
        return {
            std::clamp(C.R, 0.f, 1.f), std::clamp(C.G, 0.f, 1.f), std::clamp(C.B, 0.f, 1.f), std::clamp(C.A, 0.f, 1.f)};
    }
    case EMaterialOutput::SceneDepth:
    {
        // Repeats every DepthPeriod: black at the near end of each period,
        // white at its far end; the background is white.
        const float D = G.Depth[P];
        return Grey(bSurface ? D / Material.DepthPeriod - std::floor(D / Material.DepthPeriod) : 1.f);
    }
    case EMaterialOutput::WorldDepth: return {G.Depth[P] * Material.UnitScale, 0.f, 0.f, 1.f};
    case EMaterialOutput::WorldPosition: return Rgb(G.Position, P, Material.UnitScale);
    case EMaterialOutput::WorldNormal: return Rgb(G.Normal, P, 1.f);
    case EMaterialOutput::BaseColor: return Rgb(G.BaseColor, P, 1.f);
    case EMaterialOutput::DiffuseColor: return Rgb(G.BaseColor, P, (1.f - G.Metallic[P]) * G.MaterialAO[P]);
    case EMaterialOutput::Metallic: return Grey(G.Metallic[P]);
    case EMaterialOutput::Roughness: return Grey(G.Roughness[P]);
    case EMaterialOutput::Specular: return Grey(G.Specular[P]);
    case EMaterialOutput::MaterialAO: return Grey(bSurface ? G.MaterialAO[P] : 1.f);
    case EMaterialOutput::AmbientOcclusion:
        return Grey(Inputs.AmbientOcclusion.IsEmpty() ? 1.f : Inputs.AmbientOcclusion[P]);
    case EMaterialOutput::Opacity: return Grey(G.Opacity[P]);
    case EMaterialOutput::Velocity:
        return {G.Velocity[P * 2] / 4.f + 0.5f, G.Velocity[P * 2 + 1] / 4.f + 0.5f, 0.f, 1.f};
    case EMaterialOutput::SeparateTranslucencyRGB:
        return {G.Translucency[P * 4], G.Translucency[P * 4 + 1], G.Translucency[P * 4 + 2], 1.f};
    case EMaterialOutput::SeparateTranslucencyA: return Grey(G.Translucency[P * 4 + 3]);
    case EMaterialOutput::CustomDepth: return Grey(G.CustomDepth[P] * Material.UnitScale);
    case EMaterialOutput::CustomStencil: return Grey(static_cast<float>(G.CustomStencil[P]));
    case EMaterialOutput::Constant: return Material.ConstantColor;
    case EMaterialOutput::None: break;
    }
    return Inputs.SceneColor[P];
}

namespace {
template <typename Body>
void ForEachRow(int32 Height, Body&& Run)
{
    ParallelFor(Height, [&](int32 Y) { Run(Y); });
}
}

void EvaluatePostProcessImage(
    const FPostProcessMaterialParams& Material, const FPostProcessInputs& Inputs, FColorImage& Out)
{
    const FGBuffer& G = Inputs.GBuffer;
    Out.Width = G.Width;
    Out.Height = G.Height;
    Out.Pixels.resize(G.NumPixels());
    ForEachRow(G.Height, [&](int32 Y) {
        for (size_t P = static_cast<size_t>(Y) * G.Width, End = P + G.Width; P < End; ++P)
        {
            Out[P] = EvaluatePostProcessPixel(Material, Inputs, P);
        }
    });
}

void ApplyPostProcessBlendable(const FPostProcessMaterialParams& Material, float Weight, const FGBuffer& G,
    const FScalarImage& AmbientOcclusion, FColorImage& Color)
{
    if (!(Weight > 0)) return;
    const float W = std::min(Weight, 1.f);
    // The material reads the picture as it was before this blendable.
    const FColorImage Before = Color;
    const FPostProcessInputs Inputs{G, Before, AmbientOcclusion};
    const bool bTest = Material.bEnableStencilTest;
    const bool bHasStencil = G.Has(EGBufferChannel::CustomDepthStencil);
    ForEachRow(G.Height, [&](int32 Y) {
        for (size_t P = static_cast<size_t>(Y) * G.Width, End = P + G.Width; P < End; ++P)
        {
            const uint8 Stencil = bHasStencil ? G.CustomStencil[P] : 0;
            if (bTest && !PassesStencilTest(Material.StencilCompare, Material.StencilRefValue, Stencil)) continue;
            const FLinearColor Value = EvaluatePostProcessPixel(Material, Inputs, P);
            FLinearColor& C = Color[P];
            C = {C.R + (Value.R - C.R) * W, C.G + (Value.G - C.G) * W, C.B + (Value.B - C.B) * W,
                C.A + (Value.A - C.A) * W};
        }
    });
}
