#pragma once
// Secondary rays shared by the lit modes and the path tracer: shadow
// tests against the shadow-casting instances, and the first surface a ray
// stops at (cut-out texels and translucent surfaces are passed through).
#include "Renderer/ShadingModel.h"
#include "Renderer/SurfaceShading.h"

class FRenderScene;

// How far secondary rays start off their surface, cm: enough to clear the
// rounding of a hit far from the origin.
inline float SurfaceOffset(const FVec3& Position)
{
    return 0.02f + 2e-5f * std::max({std::abs(Position.X), std::abs(Position.Y), std::abs(Position.Z)});
}

// True when a shadow caster lies between Origin and MaxDistance along the
// unit Direction (infinite MaxDistance for directional lights and the sky).
bool IsShadowed(const FRenderScene& Scene, const FVec3& Origin, const FVec3& Direction, float MaxDistance);

// The first surface along the ray that stops it, evaluated; false when the
// ray leaves the scene.
bool TraceSurface(const FRenderScene& Scene, const FVec3& Origin, const FVec3& Direction, FSurfaceSample& Out);
