#pragma once
// Secondary rays shared by the lit modes and the path tracer: shadow
// tests against the shadow-casting instances, and the first surface a ray
// stops at (cut-out texels and translucent surfaces are passed through).
#include "Renderer/ShadingModel.h"
#include "Renderer/SurfaceShading.h"
#include "Renderer/ViewProjection.h"

#include <immintrin.h>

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
    const __m128i Columns = _mm_add_epi32(_mm_set1_epi32(PX), _mm_setr_epi32(0, 1, 2, 3));
    const __m128 NdcX = _mm_sub_ps(
        _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_cvtepi32_ps(Columns), _mm_set1_ps(0.5f)), _mm_set1_ps(Basis.JitterX)),
            _mm_set1_ps(Basis.NdcPerPixelX)),
        _mm_set1_ps(1.f));
    const __m128i ColumnValid = _mm_cmplt_epi32(Columns, _mm_set1_epi32(EndX));
    float* const Origins[3] = {Packet.ray.org_x, Packet.ray.org_y, Packet.ray.org_z};
    float* const Directions[3] = {Packet.ray.dir_x, Packet.ray.dir_y, Packet.ray.dir_z};
    for (int32 Row = 0; Row < PrimaryPacketSide; ++Row)
    {
        const int32 Lane = Row * PrimaryPacketSide;
        const int32 Y = PY + Row;
        const __m128 NdcY = _mm_set1_ps(1.f - (static_cast<float>(Y) + 0.5f + Basis.JitterY) * Basis.NdcPerPixelY);
        _mm_store_si128(reinterpret_cast<__m128i*>(Valid + Lane), Y < EndY ? ColumnValid : _mm_setzero_si128());
        for (int K = 0; K < 3; ++K)
        {
            const __m128 Side =
                _mm_add_ps(_mm_mul_ps(_mm_set1_ps(Basis.Right[K]), NdcX), _mm_mul_ps(_mm_set1_ps(Basis.Up[K]), NdcY));
            _mm_store_ps(Origins[K] + Lane,
                Basis.bOrthographic ? _mm_add_ps(_mm_set1_ps(Basis.Origin[K]), Side) : _mm_set1_ps(Basis.Origin[K]));
            _mm_store_ps(Directions[K] + Lane,
                Basis.bOrthographic ? _mm_set1_ps(Basis.Forward[K]) : _mm_add_ps(_mm_set1_ps(Basis.Forward[K]), Side));
        }
        _mm_store_ps(Packet.ray.tnear + Lane, _mm_setzero_ps());
        _mm_store_ps(Packet.ray.tfar + Lane, _mm_set1_ps(std::numeric_limits<float>::infinity()));
        _mm_store_ps(Packet.ray.time + Lane, _mm_setzero_ps());
        _mm_store_si128(reinterpret_cast<__m128i*>(Packet.ray.mask + Lane), _mm_set1_epi32(static_cast<int>(Mask)));
        _mm_store_si128(
            reinterpret_cast<__m128i*>(Packet.ray.id + Lane), _mm_setr_epi32(Lane, Lane + 1, Lane + 2, Lane + 3));
        _mm_store_si128(reinterpret_cast<__m128i*>(Packet.ray.flags + Lane), _mm_setzero_si128());
        _mm_store_si128(reinterpret_cast<__m128i*>(Packet.hit.geomID + Lane), _mm_set1_epi32(-1));
        _mm_store_si128(reinterpret_cast<__m128i*>(Packet.hit.instID[0] + Lane), _mm_set1_epi32(-1));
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
