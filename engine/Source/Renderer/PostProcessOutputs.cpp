/*
 * Defines one row per EMaterialOutput: the G-buffer channels it reads, whether it reads the
 * picture, and a whole-image evaluator and a weighted blend. Both are stamped out from one
 * per-pixel Show function. The table is indexed directly by the enum's value, which a compile-time
 * check keeps true, and GetPostProcessOutput does the lookup. The Show functions read pixel P by
 * flat index: three floats a pixel for vector channels, two for velocity and four for
 * translucency.
 */
#include "Renderer/PostProcessOutputs.h"

#include "Renderer/GBuffer.h"
#include "Renderer/PostProcessMaterials.h"

#include "Core/TaskPool.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {
// What a material of one output shows at pixel P.
using FEvaluator = FLinearColor (*)(const FPostProcessMaterialParams& Material, const FPostProcessInputs& In, size_t P);

FLinearColor Grey(float V)
{
    // Alpha is 1 for every grey value.
    return {V, V, V, 1.f};
}

FLinearColor Rgb(const TGBufferChannel<float>& Channel, size_t P, float Scale)
{
    return {Channel[P * 3] * Scale, Channel[P * 3 + 1] * Scale, Channel[P * 3 + 2] * Scale, 1.f};
}

bool IsSurface(const FGBuffer& G, size_t P)
{
    // Pixels at or beyond BackgroundDepth count as background.
    return G.Depth[P] < BackgroundDepth;
}

FLinearColor ShowSceneColor(const FPostProcessMaterialParams&, const FPostProcessInputs& In, size_t P)
{
    return In.SceneColor[P];
}

FLinearColor ShowSceneDepth(const FPostProcessMaterialParams& Material, const FPostProcessInputs& In, size_t P)
{
    // Repeats every DepthPeriod: black at the near end of each period,
    // white at its far end; the background is white.
    const float D = In.GBuffer.Depth[P];
    // The fractional part of D / DepthPeriod: depth 2500 with period 1000 gives 0.5.
    return Grey(IsSurface(In.GBuffer, P) ? D / Material.DepthPeriod - std::floor(D / Material.DepthPeriod) : 1.f);
}

FLinearColor ShowWorldDepth(const FPostProcessMaterialParams& Material, const FPostProcessInputs& In, size_t P)
{
    // Only red carries depth, scaled by UnitScale and not wrapped by any period.
    return {In.GBuffer.Depth[P] * Material.UnitScale, 0.f, 0.f, 1.f};
}

FLinearColor ShowWorldPosition(const FPostProcessMaterialParams& Material, const FPostProcessInputs& In, size_t P)
{
    return Rgb(In.GBuffer.Position, P, Material.UnitScale);
}

FLinearColor ShowWorldNormal(const FPostProcessMaterialParams&, const FPostProcessInputs& In, size_t P)
{
    return Rgb(In.GBuffer.Normal, P, 1.f);
}

FLinearColor ShowBaseColor(const FPostProcessMaterialParams&, const FPostProcessInputs& In, size_t P)
{
    return Rgb(In.GBuffer.BaseColor, P, 1.f);
}

FLinearColor ShowDiffuseColor(const FPostProcessMaterialParams&, const FPostProcessInputs& In, size_t P)
{
    const FGBuffer& G = In.GBuffer;
    // Base colour times (1 − metallic) times material AO: a fully metallic pixel shows black, and
    // a half-metallic one with AO 1 shows half its base colour.
    return Rgb(G.BaseColor, P, (1.f - G.Metallic[P]) * G.MaterialAO[P]);
}

FLinearColor ShowMetallic(const FPostProcessMaterialParams&, const FPostProcessInputs& In, size_t P)
{
    return Grey(In.GBuffer.Metallic[P]);
}

FLinearColor ShowRoughness(const FPostProcessMaterialParams&, const FPostProcessInputs& In, size_t P)
{
    return Grey(In.GBuffer.Roughness[P]);
}

FLinearColor ShowSpecular(const FPostProcessMaterialParams&, const FPostProcessInputs& In, size_t P)
{
    return Grey(In.GBuffer.Specular[P]);
}

FLinearColor ShowMaterialAO(const FPostProcessMaterialParams&, const FPostProcessInputs& In, size_t P)
{
    // The background shows 1, unoccluded, rather than whatever the channel holds there.
    return Grey(IsSurface(In.GBuffer, P) ? In.GBuffer.MaterialAO[P] : 1.f);
}

FLinearColor ShowAmbientOcclusion(const FPostProcessMaterialParams&, const FPostProcessInputs& In, size_t P)
{
    // Without a traced image, every pixel shows as unoccluded.
    return Grey(In.AmbientOcclusion.IsEmpty() ? 1.f : In.AmbientOcclusion[P]);
}

FLinearColor ShowOpacity(const FPostProcessMaterialParams&, const FPostProcessInputs& In, size_t P)
{
    return Grey(In.GBuffer.Opacity[P]);
}

FLinearColor ShowVelocity(const FPostProcessMaterialParams&, const FPostProcessInputs& In, size_t P)
{
    const TGBufferChannel<float>& V = In.GBuffer.Velocity;
    // Velocity / 4 + 0.5 maps −2..2 to 0..1, so still pixels show 0.5 in red and green.
    return {V[P * 2] / 4.f + 0.5f, V[P * 2 + 1] / 4.f + 0.5f, 0.f, 1.f};
}

FLinearColor ShowPreTonemapHDRColor(const FPostProcessMaterialParams&, const FPostProcessInputs& In, size_t P)
{
    // Outside the lit modes, the unclamped scene colour stands in.
    return In.PreTonemap ? (*In.PreTonemap)[P] : In.SceneColor[P];
}

FLinearColor ShowPostTonemapHDRColor(const FPostProcessMaterialParams&, const FPostProcessInputs& In, size_t P)
{
    if (In.PostTonemap) return (*In.PostTonemap)[P];
    const FLinearColor& C = In.SceneColor[P];
    return {std::clamp(C.R, 0.f, 1.f), std::clamp(C.G, 0.f, 1.f), std::clamp(C.B, 0.f, 1.f), std::clamp(C.A, 0.f, 1.f)};
}

FLinearColor ShowSeparateTranslucencyRGB(const FPostProcessMaterialParams&, const FPostProcessInputs& In, size_t P)
{
    const TGBufferChannel<float>& T = In.GBuffer.Translucency;
    // Translucency holds four floats a pixel, colour first and alpha last.
    return {T[P * 4], T[P * 4 + 1], T[P * 4 + 2], 1.f};
}

FLinearColor ShowSeparateTranslucencyA(const FPostProcessMaterialParams&, const FPostProcessInputs& In, size_t P)
{
    return Grey(In.GBuffer.Translucency[P * 4 + 3]);
}

FLinearColor ShowCustomDepth(const FPostProcessMaterialParams& Material, const FPostProcessInputs& In, size_t P)
{
    return Grey(In.GBuffer.CustomDepth[P] * Material.UnitScale);
}

FLinearColor ShowCustomStencil(const FPostProcessMaterialParams&, const FPostProcessInputs& In, size_t P)
{
    // The raw stencil value is shown as grey, so any value from 1 up shows at or above 1.
    return Grey(static_cast<float>(In.GBuffer.CustomStencil[P]));
}

FLinearColor ShowConstant(const FPostProcessMaterialParams& Material, const FPostProcessInputs&, size_t)
{
    // The same colour everywhere, taken from the material.
    return Material.ConstantColor;
}

// The loops of a row, made for its evaluator: the evaluator is inlined into
// them, so a pixel costs no call through a pointer.
template <FEvaluator Evaluate>
void EvaluateImage(const FPostProcessMaterialParams& Material, const FPostProcessInputs& In, FColorImage& Out)
{
    // Out takes the G-buffer's size and every pixel is then written, so no fill is needed.
    const FGBuffer& G = In.GBuffer;
    Out.Width = G.Width;
    Out.Height = G.Height;
    Out.Pixels.resize(G.NumPixels());
    ParallelFor(G.Height, [&](int32 Y) {
        for (size_t P = static_cast<size_t>(Y) * G.Width, End = P + G.Width; P < End; ++P)
        {
            Out[P] = Evaluate(Material, In, P);
        }
    });
}

// Pixels whose stencil test fails keep their colour; without the stencil channel, every pixel is
// tested against stencil 0.
template <FEvaluator Evaluate>
void Blend(const FPostProcessMaterialParams& Material, float Weight, const FPostProcessInputs& In, FColorImage& Color)
{
    const FGBuffer& G = In.GBuffer;
    const bool bTest = Material.bEnableStencilTest;
    const bool bHasStencil = G.Has(EGBufferChannel::CustomDepthStencil);
    ParallelFor(G.Height, [&](int32 Y) {
        for (size_t P = static_cast<size_t>(Y) * G.Width, End = P + G.Width; P < End; ++P)
        {
            const uint8 Stencil = bHasStencil ? G.CustomStencil[P] : 0;
            if (bTest && !PassesStencilTest(Material.StencilCompare, Material.StencilRefValue, Stencil)) continue;
            const FLinearColor Value = Evaluate(Material, In, P);
            FLinearColor& C = Color[P];
            // A linear blend on all four channels: weight 0.25 from 0.8 towards 0 gives 0.6.
            C = {C.R + (Value.R - C.R) * Weight, C.G + (Value.G - C.G) * Weight, C.B + (Value.B - C.B) * Weight,
                C.A + (Value.A - C.A) * Weight};
        }
    });
}

// Builds a row whose two function pointers are this evaluator's instantiations of EvaluateImage
// and Blend.
template <FEvaluator Evaluate>
constexpr FPostProcessOutput Row(EMaterialOutput Output, uint32 Channels, bool bReadsPicture)
{
    return {Output, Channels, bReadsPicture, &EvaluateImage<Evaluate>, &Blend<Evaluate>};
}

using namespace EGBufferChannel;
using O = EMaterialOutput;

// Outputs of the picture read depth only: the G-buffer always holds it.
constexpr FPostProcessOutput Outputs[] = {
    Row<ShowSceneColor>(O::None, Depth, true),
    Row<ShowSceneColor>(O::SceneColor, Depth, true),
    Row<ShowSceneDepth>(O::SceneDepth, Depth, false),
    Row<ShowWorldDepth>(O::WorldDepth, Depth, false),
    Row<ShowWorldPosition>(O::WorldPosition, Position, false),
    Row<ShowWorldNormal>(O::WorldNormal, Normal, false),
    Row<ShowBaseColor>(O::BaseColor, BaseColor, false),
    Row<ShowDiffuseColor>(O::DiffuseColor, BaseColor | Surface, false),
    Row<ShowMetallic>(O::Metallic, Surface, false),
    Row<ShowRoughness>(O::Roughness, Surface, false),
    Row<ShowSpecular>(O::Specular, Surface, false),
    Row<ShowMaterialAO>(O::MaterialAO, Surface, false),
    // Traced from the G-buffer's surfaces by the view (AmbientOcclusion.h).
    Row<ShowAmbientOcclusion>(O::AmbientOcclusion, Position | Normal, false),
    Row<ShowOpacity>(O::Opacity, Opacity, false),
    Row<ShowVelocity>(O::Velocity, Velocity, false),
    Row<ShowPreTonemapHDRColor>(O::PreTonemapHDRColor, Depth, true),
    Row<ShowPostTonemapHDRColor>(O::PostTonemapHDRColor, Depth, true),
    Row<ShowSeparateTranslucencyRGB>(O::SeparateTranslucencyRGB, Translucency, false),
    Row<ShowSeparateTranslucencyA>(O::SeparateTranslucencyA, Translucency, false),
    Row<ShowCustomDepth>(O::CustomDepth, CustomDepthStencil, false),
    Row<ShowCustomStencil>(O::CustomStencil, CustomDepthStencil, false),
    Row<ShowConstant>(O::Constant, Depth, false),
};

constexpr bool OneRowPerOutputInOrder()
{
    if (std::size(Outputs) != static_cast<size_t>(MaterialOutputCount)) return false;
    for (size_t I = 0; I < std::size(Outputs); ++I)
    {
        if (Outputs[I].Output != static_cast<EMaterialOutput>(I)) return false;
    }
    return true;
}
static_assert(OneRowPerOutputInOrder(), "every EMaterialOutput has its row, in the enum's order");
}

const FPostProcessOutput& GetPostProcessOutput(EMaterialOutput Output)
{
    const size_t Index = static_cast<size_t>(Output);
    // A value beyond the table falls back to row 0, which shows the scene colour.
    return Index < std::size(Outputs) ? Outputs[Index] : Outputs[0];
}
