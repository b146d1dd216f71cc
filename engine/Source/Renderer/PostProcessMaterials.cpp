/*
 * Reads a post-process material's settings into FPostProcessMaterialParams, then hands evaluation
 * and blending to the row of PostProcessOutputs for its output.
 */
#include "Renderer/PostProcessMaterials.h"

#include "Renderer/PostProcessOutputs.h"

#include <algorithm>

bool FPostProcessMaterialParams::Resolve(const UMaterialInterface* Material, FPostProcessMaterialParams& Out)
{
    const UMaterial* Base = Material ? Material->GetMaterial() : nullptr;
    if (!Base || !Base->IsPostProcessMaterial()) return false;
    // Reset first, so values of a previous material never carry over into parameters this one
    // leaves unset.
    Out = FPostProcessMaterialParams();
    Out.Output = Base->Data.Output;
    Material->GetScalarParameterValue("UnitScale", Out.UnitScale);
    Material->GetScalarParameterValue("DepthPeriod", Out.DepthPeriod);
    // A zero, negative or NaN period falls back to 1000 cm, which keeps the depth gradient's
    // division defined.
    if (!(Out.DepthPeriod > 0)) Out.DepthPeriod = 1000.f;
    Out.ConstantColor = Base->Data.ConstantColor;
    Out.bEnableStencilTest = Base->Data.bEnableStencilTest;
    Out.StencilCompare = Base->Data.StencilCompare;
    Out.StencilRefValue = Base->Data.StencilRefValue;
    return true;
}

void EvaluatePostProcessImage(
    const FPostProcessMaterialParams& Material, const FPostProcessInputs& Inputs, FColorImage& Out)
{
    GetPostProcessOutput(Material.Output).EvaluateImage(Material, Inputs, Out);
}

void ApplyPostProcessBlendable(const FPostProcessMaterialParams& Material, float Weight, const FGBuffer& G,
    const FScalarImage& AmbientOcclusion, FColorImage& Color)
{
    if (!(Weight > 0)) return;
    // The material reads the picture as it was before this blendable.
    const FColorImage Before = Color;
    // Weights above 1 are cut to 1, so the result never overshoots the material's value. The
    // inputs carry no tone-mapped images, so those outputs fall back to the scene colour.
    GetPostProcessOutput(Material.Output).Blend(Material, std::min(Weight, 1.f), {G, Before, AmbientOcclusion}, Color);
}
