#pragma once
// A unidirectional path tracer: from the camera, each path bounces off the
// surface model of ShadingModel.h (diffuse and GGX lobes, sampled by their
// shares of the reflectance), gathers light at every bounce by next-event
// estimation (a shadow ray to each light, and to a direction of the sky)
// and by the bounce rays that leave into the sky; the two ways of reaching
// the sky are weighted by multiple importance sampling (power heuristic),
// so neither counts twice. Emissive surfaces are found by bounce rays only.
//
// Each sample is a function of its pixel and its sample index only, so a
// render is the same whatever the thread count, and samples of successive
// renders (indices that follow on) add up to the estimate of one longer
// render. A sample whose value is not finite adds nothing to its pixel.
#include "Renderer/Image.h"
#include "Renderer/LightScene.h"
#include "Renderer/ViewProjection.h"

#include "Core/Math.h"

class FRenderScene;

struct FPathTracingSettings
{
    int32 SamplesPerPixel = 1;
    // Index of the first sample of this render.
    uint32 FirstSample = 0;
    // Surfaces a path may bounce off after the one the camera sees.
    int32 MaxBounces = 4;
    // Spread samples over the pixel (anti-aliasing); off: pixel centres.
    bool bAntiAliasing = true;
};

// The mean of the render's samples per pixel, at the camera's size: linear
// radiance; alpha is the share of samples whose camera ray met a surface.
// The camera's jitter applies to every sample.
void RenderPathTraced(const FRenderScene& Scene, const FLightEnvironment& Lights, const FViewProjection& Camera,
    const FPathTracingSettings& Settings, FColorImage& Out);
