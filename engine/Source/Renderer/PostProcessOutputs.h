#pragma once
// What each post-process output shows, one row an output in the order of
// EMaterialOutput (checked when compiled): the G-buffer channels it reads,
// whether it shows a stage of the picture rather than the G-buffer, and
// its evaluator, a function of one pixel from which the row's image and
// blend loops are made. A new output is its enumerator in
// Content/Material.h plus its evaluator and row in PostProcessOutputs.cpp
// (docs/rendering.md, "Adding a pass").
#include "Content/Material.h"
#include "Core/CoreTypes.h"
#include "Renderer/Image.h"

struct FPostProcessMaterialParams;
struct FPostProcessInputs;

struct FPostProcessOutput
{
    EMaterialOutput Output;
    // What the G-buffer must hold for it (EGBufferChannel bits).
    uint32 Channels;
    // Shows the picture or one of its stages: the view keeps them for it.
    bool bReadsPicture;
    // The material's image at the G-buffer's size.
    void (*EvaluateImage)(
        const FPostProcessMaterialParams& Material, const FPostProcessInputs& Inputs, FColorImage& Out);
    // Color taken towards the material's value by Weight (above 0, at most
    // 1) where the material's stencil test passes.
    void (*Blend)(
        const FPostProcessMaterialParams& Material, float Weight, const FPostProcessInputs& Inputs, FColorImage& Color);
};

// The row of Output (the row of None for a value outside the enum).
const FPostProcessOutput& GetPostProcessOutput(EMaterialOutput Output);
