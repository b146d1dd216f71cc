#pragma once
// Post-process materials evaluated per pixel over the G-buffer: as
// buffer-visualisation images (what one scene quantity looks like) and as
// weighted blendables over a view's picture, each honouring its stencil
// test against the custom stencil buffer. What each output shows is its row
// in PostProcessOutputs.h.
#include "Content/Material.h"
#include "Renderer/GBuffer.h"
#include "Renderer/Image.h"

// A material's output and parameters, read once per render.
struct FPostProcessMaterialParams
{
    EMaterialOutput Output = EMaterialOutput::None;
    float UnitScale = 1.f;
    // The depth over which the scene-depth gradient repeats, cm.
    float DepthPeriod = 1000.f;
    FLinearColor ConstantColor{0, 0, 0, 0};
    bool bEnableStencilTest = false;
    EMaterialStencilCompare StencilCompare = EMaterialStencilCompare::Always;
    uint8 StencilRefValue = 0;

    // False when Material is null or no post-process material.
    static bool Resolve(const UMaterialInterface* Material, FPostProcessMaterialParams& Out);
};

struct FPostProcessInputs
{
    const FGBuffer& GBuffer;
    // The picture so far (what SceneColor shows), at the G-buffer's size.
    const FColorImage& SceneColor;
    // Ray-traced ambient occlusion; empty when not computed.
    const FScalarImage& AmbientOcclusion;
    // The lit modes' colour before and after the tone curve; null in the
    // other modes (the scene colour, clamped, stands in).
    const FColorImage* PreTonemap = nullptr;
    const FColorImage* PostTonemap = nullptr;
};

// The whole image of one material, for buffer visualisation.
void EvaluatePostProcessImage(
    const FPostProcessMaterialParams& Material, const FPostProcessInputs& Inputs, FColorImage& Out);

// Blends Material over Color with Weight where its stencil test passes.
void ApplyPostProcessBlendable(const FPostProcessMaterialParams& Material, float Weight, const FGBuffer& GBuffer,
    const FScalarImage& AmbientOcclusion, FColorImage& Color);
