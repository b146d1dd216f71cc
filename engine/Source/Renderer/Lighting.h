#pragma once
// The lit view modes over a G-buffer: direct light from every light with
// one shadow ray each, the ambient sky darkened by ray-traced ambient
// occlusion, and one bounce of reflection rays for the specular lobe.
//
//   - Lit: the surface model of ShadingModel.h with the material's values,
//     plus emissive.
//   - Detail lighting and lighting only: the same light on a neutral base
//     colour (0.5 grey, not metallic), without emissive; detail lighting
//     keeps normal maps, lighting only does not (the G-buffer is made
//     without them for it).
//   - Reflections only: every surface a perfect mirror, showing what its
//     reflection ray sees, lit.
//
// The result is linear radiance in the lights' units (before exposure);
// alpha is 1 on surfaces and 0 on the background, which shows the sky.
#include "Renderer/GBuffer.h"
#include "Renderer/Image.h"
#include "Renderer/LightScene.h"

#include "Core/Math.h"

class FRenderScene;

enum class ELightingMode : uint8
{
    Lit,
    DetailLighting,
    LightingOnly,
    ReflectionsOnly,
};

struct FLightingSettings
{
    ELightingMode Mode = ELightingMode::Lit;
    bool bShadows = true;
    bool bReflections = true;
    // Where the camera is: the view direction of each pixel comes from it.
    FVec3 CameraOrigin;
    FVec3 CameraForward{1, 0, 0};
    bool bOrthographic = false;
};

// G-buffer channels the lighting reads.
uint32 LightingChannels(ELightingMode Mode);

// Writes one radiance per pixel of the G-buffer. AmbientOcclusion holds one
// value per pixel (1 open) or is empty for none.
void ComputeLighting(const FRenderScene& Scene, const FLightEnvironment& Lights, const FGBuffer& GBuffer,
    const FScalarImage& AmbientOcclusion, const FLightingSettings& Settings, FColorImage& Out);

// Adds to Radiance the light leaving a surface towards V from each light,
// times Weight (a path's throughput): one shadow ray a light that casts
// shadows when bShadows. The lit image and the path tracer's next-event
// estimation both take their direct light here.
void AddDirectLight(const FRenderScene& Scene, const FLightEnvironment& Lights, const FShadingSurface& Surface,
    const FVec3& V, bool bShadows, const FVec3& Weight, FVec3& Radiance);

// Light leaving a surface towards V from the lights (shadowed when
// bShadows) and the open sky (times Ambient); the reflected light of the
// specular lobe comes from Reflected when given, else from the sky.
FVec3 ShadeSurface(const FRenderScene& Scene, const FLightEnvironment& Lights, const FShadingSurface& Surface,
    const FVec3& V, bool bShadows, float Ambient, const FVec3* Reflected);
