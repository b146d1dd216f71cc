#pragma once
// What a ray hit: the surface's position, shading normal and material
// values at the hit, and tracing on past a surface a ray does not stop at.
#include "Core/CoreTypes.h"
#include "Core/Math.h"

#include <embree3/rtcore.h>

class FRenderScene;
struct FPrimitiveSceneInfo;
struct FRenderMaterial;

// How many cut-out or translucent surfaces one ray passes at most before
// the pixel is taken as empty.
inline constexpr int32 MaxSurfaceLayers = 32;

// A ray in float; the direction need not be unit length (distances along
// the ray are then in its units).
struct FRay3f
{
    float Origin[3];
    float Direction[3];
};

struct FSurfaceSample
{
    const FPrimitiveSceneInfo* Primitive = nullptr;
    const FRenderMaterial* Material = nullptr;
    float WorldPosition[3] = {0, 0, 0};
    float LocalPosition[3] = {0, 0, 0};
    float Normal[3] = {0, 0, 1}; // world, unit, towards the ray's origin
    float UV[2] = {0, 0};
    FLinearColor BaseColor;
    FLinearColor Emissive;
    float Metallic = 0;
    float Roughness = 0;
    float Specular = 0;
    float AmbientOcclusion = 1;
    float Opacity = 1; // translucency, or the opacity mask of masked materials
};

// How wide a pixel is at a distance: Base + PerDistance x distance (cm),
// which picks the texture detail a pixel can show.
struct FPixelFootprint
{
    float Base = 0;
    float PerDistance = 0;
};

// False when the hit names nothing the scene holds. Without bNormalMaps the
// shading normal is the interpolated vertex normal.
bool EvaluateSurface(const FRenderScene& Scene, const RTCHit& Hit, const FRay3f& Ray, float T, const FPixelFootprint& Footprint,
    FSurfaceSample& Out, bool bNormalMaps = true);

// The next hit along the ray beyond distance AfterT (from the origin when
// negative) among instances sharing a bit with Mask.
bool TraceFurther(const FRenderScene& Scene, const FRay3f& Ray, float AfterT, uint32 Mask, RTCHit& OutHit, float& OutT);
