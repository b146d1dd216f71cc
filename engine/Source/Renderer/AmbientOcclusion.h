#pragma once
// Ray-traced ambient occlusion over a G-buffer: the share of a cosine-
// weighted hemisphere around each surface's normal that stays open within
// a radius. 1 is fully open; the background is 1.
#include "Core/CoreTypes.h"
#include "Renderer/Image.h"

class FRenderScene;
struct FGBuffer;

struct FAmbientOcclusionSettings
{
    float Radius = 100.f; // cm
    int32 RaysPerPixel = 16;
    uint32 Seed = 0; // varies the pattern between samples
};

// One value a pixel of the G-buffer; needs its position and normal channels
// (without them every pixel is open).
void ComputeAmbientOcclusion(
    const FRenderScene& Scene, const FGBuffer& GBuffer, const FAmbientOcclusionSettings& Settings, FScalarImage& Out);
