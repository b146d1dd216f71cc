#pragma once
// Secondary rays shared by the lit modes and the path tracer: shadow
// tests against the shadow-casting instances, and the first surface a ray
// stops at (cut-out texels and translucent surfaces are passed through).
#include "Renderer/Lanes.h"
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
// A row of four at a time, with the operations of FRayBasis::Ray in the
// same order (so the same rays as one made alone).
inline void MakePrimaryPacket(
    const FRayBasis& Basis, int32 PX, int32 PY, int32 EndX, int32 EndY, uint32 Mask, RTCRayHit16& Packet, int Valid[16])
{
    using namespace Lanes;
    const FInt4 Columns = Add(SplatInt(PX), SetInt(0, 1, 2, 3));
    const FFloat4 NdcX =
        (ToFloat(Columns) + Splat(0.5f) + Splat(Basis.JitterX)) * Splat(Basis.NdcPerPixelX) - Splat(1.f);
    const FInt4 ColumnValid = Less(Columns, SplatInt(EndX));
    float* const Origins[3] = {Packet.ray.org_x, Packet.ray.org_y, Packet.ray.org_z};
    float* const Directions[3] = {Packet.ray.dir_x, Packet.ray.dir_y, Packet.ray.dir_z};
    for (int32 Row = 0; Row < PrimaryPacketSide; ++Row)
    {
        const int32 Lane = Row * PrimaryPacketSide;
        const int32 Y = PY + Row;
        const FFloat4 NdcY = Splat(1.f - (static_cast<float>(Y) + 0.5f + Basis.JitterY) * Basis.NdcPerPixelY);
        StoreInt(Valid + Lane, Y < EndY ? ColumnValid : SplatInt(0));
        for (int K = 0; K < 3; ++K)
        {
            const FFloat4 Side = Splat(Basis.Right[K]) * NdcX + Splat(Basis.Up[K]) * NdcY;
            Store(Origins[K] + Lane, Basis.bOrthographic ? Splat(Basis.Origin[K]) + Side : Splat(Basis.Origin[K]));
            Store(Directions[K] + Lane, Basis.bOrthographic ? Splat(Basis.Forward[K]) : Splat(Basis.Forward[K]) + Side);
        }
        Store(Packet.ray.tnear + Lane, Splat(0.f));
        Store(Packet.ray.tfar + Lane, Splat(std::numeric_limits<float>::infinity()));
        Store(Packet.ray.time + Lane, Splat(0.f));
        StoreInt(Packet.ray.mask + Lane, SplatInt(static_cast<int32>(Mask)));
        StoreInt(Packet.ray.id + Lane, SetInt(Lane, Lane + 1, Lane + 2, Lane + 3));
        StoreInt(Packet.ray.flags + Lane, SplatInt(0));
        StoreInt(Packet.hit.geomID + Lane, SplatInt(-1));
        StoreInt(Packet.hit.instID[0] + Lane, SplatInt(-1));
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
