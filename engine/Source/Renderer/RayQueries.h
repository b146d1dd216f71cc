#pragma once
// Secondary rays shared by the lit modes and the path tracer: shadow
// tests against the shadow-casting instances, and the first surface a ray
// stops at (cut-out texels and translucent surfaces are passed through).
#include "Renderer/ShadingModel.h"
#include "Renderer/SurfaceShading.h"
#include "Renderer/ViewProjection.h"

#include <limits>

class FRenderScene;

// One Embree ray over [Near, Far] seeing the instances that share a bit
// with Mask: every query (the renderer's and the benchmark's plain loops)
// sets its rays up here, so they trace the same rays.
inline RTCRay MakeRay(const float Origin[3], const float Direction[3], float Near, float Far, uint32 Mask)
{
    RTCRay Ray;
    Ray.org_x = Origin[0];
    Ray.org_y = Origin[1];
    Ray.org_z = Origin[2];
    Ray.dir_x = Direction[0];
    Ray.dir_y = Direction[1];
    Ray.dir_z = Direction[2];
    Ray.tnear = Near;
    Ray.tfar = Far;
    Ray.time = 0;
    Ray.mask = Mask;
    Ray.id = 0;
    Ray.flags = 0;
    return Ray;
}

// Primary rays go in packets of 4 x 4 pixels.
inline constexpr int32 PrimaryPacketSide = 4;

// The 4 x 4 primary rays through the pixel centres of the packet whose
// top-left pixel is (PX, PY); lanes at or past (EndX, EndY) are invalid.
inline void MakePrimaryPacket(const FRayBasis& Basis, int32 PX, int32 PY, int32 EndX, int32 EndY, uint32 Mask, RTCRayHit16& Packet,
    int Valid[16])
{
    for (int32 I = 0; I < 16; ++I)
    {
        const int32 X = PX + I % PrimaryPacketSide, Y = PY + I / PrimaryPacketSide;
        Valid[I] = X < EndX && Y < EndY ? -1 : 0;
        float Origin[3], Direction[3];
        Basis.Ray(static_cast<float>(X) + 0.5f, static_cast<float>(Y) + 0.5f, Origin, Direction);
        Packet.ray.org_x[I] = Origin[0];
        Packet.ray.org_y[I] = Origin[1];
        Packet.ray.org_z[I] = Origin[2];
        Packet.ray.dir_x[I] = Direction[0];
        Packet.ray.dir_y[I] = Direction[1];
        Packet.ray.dir_z[I] = Direction[2];
        Packet.ray.tnear[I] = 0.f;
        Packet.ray.tfar[I] = std::numeric_limits<float>::infinity();
        Packet.ray.time[I] = 0.f;
        Packet.ray.mask[I] = Mask;
        Packet.ray.id[I] = static_cast<unsigned>(I);
        Packet.ray.flags[I] = 0;
        Packet.hit.geomID[I] = RTC_INVALID_GEOMETRY_ID;
        Packet.hit.instID[0][I] = RTC_INVALID_GEOMETRY_ID;
    }
}

// The same for a closest-hit query, with no hit yet.
inline RTCRayHit MakeRayHit(const float Origin[3], const float Direction[3], float Near, uint32 Mask)
{
    RTCRayHit RayHit;
    RayHit.ray = MakeRay(Origin, Direction, Near, std::numeric_limits<float>::infinity(), Mask);
    RayHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    RayHit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    return RayHit;
}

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
