#pragma once
// What a ray hit: the surface's position, shading normal and material
// values at the hit, and tracing on past a surface a ray does not stop at.
#include "Core/CoreTypes.h"
#include "Core/Math.h"
#include "Renderer/Lanes.h"

#include <embree3/rtcore.h>

class FRenderScene;
struct FPrimitiveSceneInfo;
struct FRenderMaterial;
struct FStaticMeshVertex;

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

// Lane I of a packet of rays: its ray, and the hit it found.
inline FRay3f RayOfLane(const RTCRayHit16& Packet, int32 I)
{
    return {{Packet.ray.org_x[I], Packet.ray.org_y[I], Packet.ray.org_z[I]},
        {Packet.ray.dir_x[I], Packet.ray.dir_y[I], Packet.ray.dir_z[I]}};
}

inline RTCHit HitOfLane(const RTCRayHit16& Packet, int32 I)
{
    RTCHit Hit;
    Hit.geomID = Packet.hit.geomID[I];
    Hit.primID = Packet.hit.primID[I];
    Hit.instID[0] = Packet.hit.instID[0][I];
    Hit.u = Packet.hit.u[I];
    Hit.v = Packet.hit.v[I];
    return Hit;
}

struct FSurfaceSample
{
    const FPrimitiveSceneInfo* Primitive = nullptr;
    const FRenderMaterial* Material = nullptr;
    float WorldPosition[3] = {0, 0, 0};
    float LocalPosition[3] = {0, 0, 0}; // only with ESurfaceNeeds::LocalPosition
    float Normal[3] = {0, 0, 1};        // world, unit, towards the ray's origin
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

// What a caller reads of a sample beyond its position, material and opacity
// (which are always filled): the G-buffer asks only for the channels it
// writes, so textures nobody reads are not sampled.
namespace ESurfaceNeeds {
inline constexpr uint32 Normal = 1u << 0;        // shading normal (with normal maps)
inline constexpr uint32 BaseColor = 1u << 1;     // base colour texture
inline constexpr uint32 Surface = 1u << 2;       // metallic, roughness, occlusion textures
inline constexpr uint32 Emissive = 1u << 3;      // emissive texture
inline constexpr uint32 LocalPosition = 1u << 4; // the hit in the mesh's own space (not written without)
inline constexpr uint32 All = Normal | BaseColor | Surface | Emissive | LocalPosition;
}

// What every hit on one triangle shares: its vertices, material, world
// edges and texture frames. A caller evaluating many hits in a row (a
// packet of primary rays mostly meets one triangle) keeps one, and only a
// hit on another triangle works it out again.
struct FSurfaceTriangle
{
    struct FUVSet
    {
        const float* UV0 = nullptr;
        const float* UV1 = nullptr;
        const float* UV2 = nullptr;
        float DU1 = 0, DV1 = 0, DU2 = 0, DV2 = 0;
        float Area = 0;     // of the triangle in UV space
        float PerWorld = 0; // UV units per world length
    };

    uint32 InstanceId = RTC_INVALID_GEOMETRY_ID;
    uint32 GeometryId = RTC_INVALID_GEOMETRY_ID;
    uint32 PrimitiveId = RTC_INVALID_GEOMETRY_ID;
    uint32 Needs = 0;
    bool bNormalMaps = false;
    bool bValid = false;
    const FPrimitiveSceneInfo* Primitive = nullptr;
    const FRenderMaterial* Material = nullptr;
    const FStaticMeshVertex* V0 = nullptr;
    const FStaticMeshVertex* V1 = nullptr;
    const FStaticMeshVertex* V2 = nullptr;
    float Geometric[3] = {0, 0, 0}; // world face normal, unnormalised
    float LocalE1[3] = {0, 0, 0};   // edges from V0, local
    float LocalE2[3] = {0, 0, 0};
    float WorldP0[3] = {0, 0, 0};
    // World vertex normals (unnormalised): V0's, and V1's and V2's less it.
    float WorldN0[3] = {0, 0, 0};
    float WorldDN1[3] = {0, 0, 0};
    float WorldDN2[3] = {0, 0, 0};
    bool bBaseColorTexture = false;
    bool bMetallicRoughnessTexture = false;
    bool bOcclusionTexture = false;
    bool bEmissiveTexture = false;
    bool bNormalTexture = false;
    bool bAnyTexture = false;
    float WorldE1[3] = {0, 0, 0};
    float WorldE2[3] = {0, 0, 0};
    float Cross[3] = {0, 0, 0};
    float WorldArea = 0;
    float UnitCross[3] = {0, 0, 0}; // Cross / WorldArea
    FUVSet Sets[2];
    // log2 of texels per world length, per texture slot.
    enum
    {
        BaseColorSlot,
        MetallicRoughnessSlot,
        OcclusionSlot,
        EmissiveSlot,
        NormalSlot,
        SlotCount
    };
    float LodOffset[SlotCount] = {};
    float Tangent[3] = {0, 0, 0};
    float Bitangent[3] = {0, 0, 0};

    bool Matches(const RTCHit& Hit, bool bInNormalMaps, uint32 InNeeds) const
    {
        return Hit.primID == PrimitiveId && Hit.geomID == GeometryId && Hit.instID[0] == InstanceId &&
               InNeeds == Needs && bInNormalMaps == bNormalMaps;
    }
};

// The triangles recent hits met, by their ids: on triangles a few pixels
// wide the rays of one packet alternate between two or three of them, which
// a single kept triangle would work out again at every change.
struct FSurfaceTriangleCache
{
    static constexpr uint32 Size = 8;
    FSurfaceTriangle Entries[Size];

    // Forgets every kept triangle (a few stores, where building a fresh
    // cache writes all of its entries).
    void Reset()
    {
        for (FSurfaceTriangle& Entry : Entries)
            Entry.InstanceId = Entry.GeometryId = Entry.PrimitiveId = RTC_INVALID_GEOMETRY_ID;
    }

    static uint32 SlotOf(const RTCHit& Hit)
    {
        return (Hit.primID ^ Hit.geomID * 0x9E3779B1u ^ Hit.instID[0] * 0x85EBCA6Bu) & (Size - 1);
    }
    FSurfaceTriangle& For(const RTCHit& Hit) { return Entries[SlotOf(Hit)]; }
};

// False when the hit names nothing the scene holds. Without bNormalMaps the
// shading normal is the interpolated vertex normal. Values left out of Needs
// hold the material's factors (the normal: its default). Cache, when given,
// keeps the hit's triangle for the next call; it is valid while the scene
// does not change.
bool EvaluateSurface(const FRenderScene& Scene, const RTCHit& Hit, const FRay3f& Ray, float T,
    const FPixelFootprint& Footprint, FSurfaceSample& Out, bool bNormalMaps = true, uint32 Needs = ESurfaceNeeds::All,
    FSurfaceTriangle* Cache = nullptr);

// Four hits on one triangle (a row of four lanes of a packet): each value of
// FSurfaceSample as a register of the four lanes. Left unset when made (a
// tile keeps four as scratch space); EvaluateOpaqueRows fills those it
// evaluates.
struct FSurfaceRow
{
    const FPrimitiveSceneInfo* Primitive;
    const FRenderMaterial* Material;
    FFloat4 WorldPosition[3];
    FFloat4 LocalPosition[3]; // only with ESurfaceNeeds::LocalPosition
    FFloat4 Normal[3];
    FFloat4 BaseColor[4]; // R, G, B, A
    FFloat4 Emissive[4];
    FFloat4 Metallic, Roughness, Specular, AmbientOcclusion, Opacity;

    // Lane K as one sample.
    void GetLane(int32 K, FSurfaceSample& Out) const;
};

// The first hits of a packet of rays, a row of four lanes at a time where
// the four hit one opaque triangle: lane by lane the samples EvaluateSurface
// gives (the same values), worked out for the four together. OutEvaluated
// (one a row) is false for every row it leaves to EvaluateSurface: rows
// that are not all valid or meet more than one triangle, misses, hits on
// nothing the scene holds, masked and translucent surfaces. Valid holds
// -1 for a valid lane and 0 for another, as Embree's packet calls take it,
// and is aligned to 16 bytes (those calls ask for 64).
void EvaluateOpaqueRows(const FRenderScene& Scene, const RTCRayHit16& Packet, const int Valid[16],
    const FPixelFootprint& Footprint, bool bNormalMaps, uint32 Needs, FSurfaceTriangleCache& Triangles,
    FSurfaceRow Out[4], bool OutEvaluated[4]);

// The next hit along the ray beyond distance AfterT (from the origin when
// negative) among instances sharing a bit with Mask.
bool TraceFurther(const FRenderScene& Scene, const FRay3f& Ray, float AfterT, uint32 Mask, RTCHit& OutHit, float& OutT);
