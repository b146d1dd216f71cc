#include "Renderer/SurfaceShading.h"

#include "Renderer/RayQueries.h"
#include "Renderer/RenderScene.h"
#include "Renderer/TextureSampling.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {
// 1/sqrt(X) from the estimate instruction and one Newton step: within a few
// units in the last place, at a fraction of the latency of a square root
// and a division (a hit with a normal map normalises four vectors in a
// chain, and those waits were most of its time).
inline float InverseSqrt(float X)
{
    const float Y = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(X)));
    return Y * (1.5f - 0.5f * X * Y * Y);
}

inline void Normalize(float V[3])
{
    const float X = V[0], Y = V[1], Z = V[2];
    const float LengthSquared = X * X + Y * Y + Z * Z;
    if (LengthSquared > 0 && LengthSquared < std::numeric_limits<float>::infinity())
    {
        const float Inverse = InverseSqrt(LengthSquared);
        V[0] = X * Inverse;
        V[1] = Y * Inverse;
        V[2] = Z * Inverse;
    }
}

inline float Dot(const float A[3], const float B[3])
{
    return A[0] * B[0] + A[1] * B[1] + A[2] * B[2];
}

// log2 of a positive normal float to about 1e-6: the exponent's bits, and
// for the mantissa (brought into [0.71, 1.41)) the odd series of
// atanh((m - 1) / (m + 1)). Texture detail needs no more, and the library
// call cost a tenth of a textured hit.
inline float FastLog2(float X)
{
    uint32 Bits;
    std::memcpy(&Bits, &X, sizeof(Bits));
    // Exponent relative to the mantissa's range [sqrt(1/2), sqrt(2)).
    const int32 Shifted = static_cast<int32>(Bits - 0x3F3504F3u);
    const int32 Exponent = Shifted >> 23;
    Bits -= static_cast<uint32>(Exponent) << 23;
    float M;
    std::memcpy(&M, &Bits, sizeof(M));
    const float T = (M - 1.f) / (M + 1.f);
    const float T2 = T * T;
    // 2 / ln 2 times (t + t^3 / 3 + t^5 / 5 + t^7 / 7).
    const float Series = T * (2.8853900f + T2 * (0.9617967f + T2 * (0.5770780f + T2 * 0.4121986f)));
    return static_cast<float>(Exponent) + Series;
}
}

namespace {
// A level of detail below any real one: the top mip.
constexpr float NoDetail = -1e30f;

bool PrepareTriangle(const FRenderScene& Scene, const RTCHit& Hit, bool bNormalMaps, uint32 Needs, FSurfaceTriangle& C)
{
    C.InstanceId = Hit.instID[0];
    C.GeometryId = Hit.geomID;
    C.PrimitiveId = Hit.primID;
    C.Needs = Needs;
    C.bNormalMaps = bNormalMaps;
    C.bValid = false;
    const FPrimitiveSceneInfo* Primitive = Scene.GetPrimitive(Hit.instID[0]);
    if (!Primitive || !Primitive->Mesh || Hit.geomID >= Primitive->Mesh->GetSections().size()) return false;
    const FRenderMeshSection& Section = Primitive->Mesh->GetSections()[Hit.geomID];
    if (static_cast<size_t>(Hit.primID) * 3 + 2 >= Section.Indices.size()) return false;
    C.bValid = true;
    C.Primitive = Primitive;
    C.Material = &Primitive->Materials[Hit.geomID];
    const uint32* Tri = &Section.Indices[static_cast<size_t>(Hit.primID) * 3];
    C.V0 = &Section.Vertices[Tri[0]];
    C.V1 = &Section.Vertices[Tri[1]];
    C.V2 = &Section.Vertices[Tri[2]];
    const float* P0 = C.V0->Position;
    const float* P1 = C.V1->Position;
    const float* P2 = C.V2->Position;
    float* E1 = C.LocalE1;
    float* E2 = C.LocalE2;
    for (int K = 0; K < 3; ++K)
    {
        E1[K] = P1[K] - P0[K];
        E2[K] = P2[K] - P0[K];
    }
    // Hits interpolate in world space: the triangle's corners are
    // transformed once here instead of every hit's point and normal.
    Primitive->LocalToWorld.TransformPoint(P0, C.WorldP0);
    Primitive->LocalToWorld.TransformVector(E1, C.WorldE1);
    Primitive->LocalToWorld.TransformVector(E2, C.WorldE2);
    if (Needs & ESurfaceNeeds::Normal)
    {
        const float LocalGeometric[3] = {E1[1] * E2[2] - E1[2] * E2[1], E1[2] * E2[0] - E1[0] * E2[2], E1[0] * E2[1] - E1[1] * E2[0]};
        Primitive->WorldToLocal.TransformNormalWithInverse(LocalGeometric, C.Geometric);
        float N1[3], N2[3];
        Primitive->WorldToLocal.TransformNormalWithInverse(C.V0->Normal, C.WorldN0);
        Primitive->WorldToLocal.TransformNormalWithInverse(C.V1->Normal, N1);
        Primitive->WorldToLocal.TransformNormalWithInverse(C.V2->Normal, N2);
        for (int K = 0; K < 3; ++K)
        {
            C.WorldDN1[K] = N1[K] - C.WorldN0[K];
            C.WorldDN2[K] = N2[K] - C.WorldN0[K];
        }
    }

    const FRenderMaterial& Material = *C.Material;
    // Base colour's alpha is the opacity of anything not opaque.
    C.bBaseColorTexture = Material.BaseColorTexture && ((Needs & ESurfaceNeeds::BaseColor) || !Material.IsOpaque());
    const bool bSurfaceTextures = (Needs & ESurfaceNeeds::Surface) != 0;
    C.bMetallicRoughnessTexture = bSurfaceTextures && Material.MetallicRoughnessTexture;
    C.bOcclusionTexture = bSurfaceTextures && Material.OcclusionTexture;
    C.bEmissiveTexture = (Needs & ESurfaceNeeds::Emissive) && Material.EmissiveTexture;
    C.bNormalTexture = (Needs & ESurfaceNeeds::Normal) && bNormalMaps && Material.NormalTexture;
    C.bAnyTexture = C.bBaseColorTexture || C.bMetallicRoughnessTexture || C.bNormalTexture || C.bOcclusionTexture || C.bEmissiveTexture;
    if (!C.bAnyTexture) return true;

    // Texture detail: texels per world length on this triangle (times the
    // pixel's width where a ray meets it).
    const float* WorldE1 = C.WorldE1;
    const float* WorldE2 = C.WorldE2;
    C.Cross[0] = WorldE1[1] * WorldE2[2] - WorldE1[2] * WorldE2[1];
    C.Cross[1] = WorldE1[2] * WorldE2[0] - WorldE1[0] * WorldE2[2];
    C.Cross[2] = WorldE1[0] * WorldE2[1] - WorldE1[1] * WorldE2[0];
    C.WorldArea = std::sqrt(Dot(C.Cross, C.Cross));
    for (int K = 0; K < 3; ++K) C.UnitCross[K] = C.WorldArea > 0 ? C.Cross[K] / C.WorldArea : 0.f;
    const auto MakeSet = [&C](const float* A, const float* B, const float* D, FSurfaceTriangle::FUVSet& Set) {
        Set.UV0 = A;
        Set.UV1 = B;
        Set.UV2 = D;
        Set.DU1 = B[0] - A[0];
        Set.DV1 = B[1] - A[1];
        Set.DU2 = D[0] - A[0];
        Set.DV2 = D[1] - A[1];
        Set.Area = std::abs(Set.DU1 * Set.DV2 - Set.DU2 * Set.DV1);
        Set.PerWorld = C.WorldArea > 0 ? std::sqrt(Set.Area / C.WorldArea) : 0.f;
    };
    MakeSet(C.V0->UV, C.V1->UV, C.V2->UV, C.Sets[0]);
    // Set 1 where the mesh has one (textures naming it read set 0 otherwise).
    if (!Section.SecondUVs.empty())
    {
        MakeSet(&Section.SecondUVs[Tri[0] * 2], &Section.SecondUVs[Tri[1] * 2], &Section.SecondUVs[Tri[2] * 2], C.Sets[1]);
    }
    else
    {
        C.Sets[1] = C.Sets[0];
    }
    // Each texture's detail is the pixel's footprint (per hit) times its
    // texels per world length here, added as logarithms; a level at or
    // below zero reads the top mip, as a triangle without texture extent
    // does.
    const auto LodOffset = [&C](const FMaterialTexture& Slot) {
        if (!Slot) return NoDetail;
        const float Texels = C.Sets[Slot.TexCoord == 1 ? 1 : 0].PerWorld *
            static_cast<float>(std::max(Slot.Texture->Width(), Slot.Texture->Height()));
        return Texels > 0 && Texels < std::numeric_limits<float>::infinity() ? std::log2(Texels) : NoDetail;
    };
    C.LodOffset[FSurfaceTriangle::BaseColorSlot] = LodOffset(Material.BaseColorTexture);
    C.LodOffset[FSurfaceTriangle::MetallicRoughnessSlot] = LodOffset(Material.MetallicRoughnessTexture);
    C.LodOffset[FSurfaceTriangle::OcclusionSlot] = LodOffset(Material.OcclusionTexture);
    C.LodOffset[FSurfaceTriangle::EmissiveSlot] = LodOffset(Material.EmissiveTexture);
    C.LodOffset[FSurfaceTriangle::NormalSlot] = LodOffset(Material.NormalTexture);
    if (C.bNormalTexture)
    {
        // The tangent frame from the triangle's UVs: T along increasing u,
        // B up the texture (decreasing v), in world space; each hit makes
        // them orthogonal to its shading normal.
        const FSurfaceTriangle::FUVSet& Set = C.Sets[Material.NormalTexture.TexCoord == 1 ? 1 : 0];
        if (Set.Area > 0)
        {
            const float DU1 = Set.DU1, DV1 = Set.DV1, DU2 = Set.DU2, DV2 = Set.DV2;
            const float R = 1.f / (DU1 * DV2 - DU2 * DV1);
            for (int K = 0; K < 3; ++K)
            {
                C.Tangent[K] = (WorldE1[K] * DV2 - WorldE2[K] * DV1) * R;
                C.Bitangent[K] = -(WorldE2[K] * DU1 - WorldE1[K] * DU2) * R;
            }
        }
    }
    return true;
}
}

bool EvaluateSurface(const FRenderScene& Scene, const RTCHit& Hit, const FRay3f& Ray, float T, const FPixelFootprint& Footprint,
    FSurfaceSample& Out, bool bNormalMaps, uint32 Needs, FSurfaceTriangle* Cache)
{
    if (!Cache)
    {
        FSurfaceTriangle Triangle;
        return EvaluateSurface(Scene, Hit, Ray, T, Footprint, Out, bNormalMaps, Needs, &Triangle);
    }
    FSurfaceTriangle& C = *Cache;
    if (!C.Matches(Hit, bNormalMaps, Needs))
    {
        if (!PrepareTriangle(Scene, Hit, bNormalMaps, Needs, C)) return false;
    }
    else if (!C.bValid)
    {
        return false;
    }
    const FPrimitiveSceneInfo* Primitive = C.Primitive;
    Out.Primitive = Primitive;
    Out.Material = C.Material;
    const float U = Hit.u, V = Hit.v;
    const float* P0 = C.V0->Position;
    for (int K = 0; K < 3; ++K)
    {
        Out.LocalPosition[K] = P0[K] + U * C.LocalE1[K] + V * C.LocalE2[K];
        Out.WorldPosition[K] = C.WorldP0[K] + U * C.WorldE1[K] + V * C.WorldE2[K];
    }
    const float* Dir = Ray.Direction;

    if (Needs & ESurfaceNeeds::Normal)
    {
        for (int K = 0; K < 3; ++K) Out.Normal[K] = C.WorldN0[K] + U * C.WorldDN1[K] + V * C.WorldDN2[K];
        Normalize(Out.Normal);
        float Geometric[3] = {C.Geometric[0], C.Geometric[1], C.Geometric[2]};
        // The face's side is the one its shading normals point to, whatever
        // the winding; seen from behind (the inside of a shell, a two-sided
        // leaf) the normal turns to face the camera, as the surface is drawn
        // for it.
        if (Dot(Geometric, Out.Normal) < 0)
        {
            for (float& G : Geometric) G = -G;
        }
        if (Dot(Geometric, Dir) > 0)
        {
            for (float& N : Out.Normal) N = -N;
        }
    }
    else
    {
        Out.Normal[0] = Out.Normal[1] = 0.f;
        Out.Normal[2] = 1.f;
    }

    const FRenderMaterial& Material = *C.Material;
    Out.BaseColor = Material.BaseColor;
    Out.Emissive = Material.Emissive;
    Out.Metallic = Material.Metallic;
    Out.Roughness = Material.Roughness;
    Out.Specular = Material.Specular;
    Out.AmbientOcclusion = Material.AmbientOcclusion;
    Out.Opacity = Material.Opacity;
    if (!C.bAnyTexture) return true;

    // The pixel's width where the ray meets the surface, wider on a grazing
    // one by 1 / sqrt(cosine), as log2.
    const float Width = Footprint.Base + Footprint.PerDistance * T;
    float PixelLog2 = NoDetail;
    if (Width > 0 && Width < std::numeric_limits<float>::infinity())
    {
        const float DirLengthSquared = Dot(Dir, Dir);
        const float Cosine = C.WorldArea > 0 && DirLengthSquared > 0
            ? std::max(0.05f, std::abs(Dot(C.UnitCross, Dir)) * InverseSqrt(DirLengthSquared))
            : 1.f;
        PixelLog2 = FastLog2(Width) - 0.5f * FastLog2(std::min(Cosine, 1.f));
    }
    const auto Sample = [&](const FMaterialTexture& Slot, int32 Index, bool bSRGB) {
        const FSurfaceTriangle::FUVSet& Set = C.Sets[Slot.TexCoord == 1 ? 1 : 0];
        const float SU = Set.UV0[0] + U * Set.DU1 + V * Set.DU2;
        const float SV = Set.UV0[1] + U * Set.DV1 + V * Set.DV2;
        return SampleTexture(*Slot.Texture, SU, SV, PixelLog2 + C.LodOffset[Index], bSRGB);
    };
    if (C.bBaseColorTexture)
    {
        const FLinearColor S = Sample(Material.BaseColorTexture, FSurfaceTriangle::BaseColorSlot, true);
        Out.BaseColor = {Out.BaseColor.R * S.R, Out.BaseColor.G * S.G, Out.BaseColor.B * S.B, Out.BaseColor.A};
        Out.Opacity *= S.A;
    }
    if (C.bMetallicRoughnessTexture)
    {
        const FLinearColor S = Sample(Material.MetallicRoughnessTexture, FSurfaceTriangle::MetallicRoughnessSlot, false);
        Out.Roughness *= S.G;
        Out.Metallic *= S.B;
    }
    if (C.bOcclusionTexture)
    {
        const FLinearColor S = Sample(Material.OcclusionTexture, FSurfaceTriangle::OcclusionSlot, false);
        Out.AmbientOcclusion *= 1.f + Material.OcclusionStrength * (S.R - 1.f);
    }
    if (C.bEmissiveTexture)
    {
        const FLinearColor S = Sample(Material.EmissiveTexture, FSurfaceTriangle::EmissiveSlot, true);
        Out.Emissive = {Out.Emissive.R * S.R, Out.Emissive.G * S.G, Out.Emissive.B * S.B, Out.Emissive.A};
    }
    if (C.bNormalTexture && C.Sets[Material.NormalTexture.TexCoord == 1 ? 1 : 0].Area > 0)
    {
        // In registers: the frame is rebuilt for every hit, and a round trip
        // through memory between its steps stalls on the stores.
        const float* N = Out.Normal;
        const float TN = Dot(C.Tangent, N), BN = Dot(C.Bitangent, N);
        float Tangent[3] = {C.Tangent[0] - TN * N[0], C.Tangent[1] - TN * N[1], C.Tangent[2] - TN * N[2]};
        float Bitangent[3] = {C.Bitangent[0] - BN * N[0], C.Bitangent[1] - BN * N[1], C.Bitangent[2] - BN * N[2]};
        Normalize(Tangent);
        Normalize(Bitangent);
        const FLinearColor S = Sample(Material.NormalTexture, FSurfaceTriangle::NormalSlot, false);
        const float NX = (S.R * 2.f - 1.f) * Material.NormalScale, NY = (S.G * 2.f - 1.f) * Material.NormalScale, NZ = S.B * 2.f - 1.f;
        float Mapped[3];
        for (int K = 0; K < 3; ++K) Mapped[K] = Tangent[K] * NX + Bitangent[K] * NY + Out.Normal[K] * NZ;
        Normalize(Mapped);
        if (Dot(Mapped, Dir) < 0)
        {
            for (int K = 0; K < 3; ++K) Out.Normal[K] = Mapped[K];
        }
    }
    return true;
}

bool TraceFurther(const FRenderScene& Scene, const FRay3f& Ray, float AfterT, uint32 Mask, RTCHit& OutHit, float& OutT)
{
    RTCIntersectContext Context;
    rtcInitIntersectContext(&Context);
    // Past the last surface by a margin that grows with distance, so the
    // same triangle is not found again through rounding.
    const float Near = AfterT < 0 ? 0.f : AfterT + std::max(1e-3f, AfterT * 1e-5f);
    RTCRayHit RayHit = MakeRayHit(Ray.Origin, Ray.Direction, Near, Mask);
    rtcIntersect1(Scene.GetEmbreeScene(), &Context, &RayHit);
    if (RayHit.hit.geomID == RTC_INVALID_GEOMETRY_ID) return false;
    OutHit = RayHit.hit;
    OutT = RayHit.ray.tfar;
    return true;
}
