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

inline float Dot(const float A[3], const float B[3])
{
    return A[0] * B[0] + A[1] * B[1] + A[2] * B[2];
}

// Three-float vectors in one SSE register (the fourth lane is zero) for
// what every hit computes: the same operations in the same order as the
// scalar code, a register at a time.
inline __m128 Load3(const float V[3])
{
    return _mm_setr_ps(V[0], V[1], V[2], 0.f);
}

inline void Store3(__m128 V, float Out[3])
{
    _mm_storel_pi(reinterpret_cast<__m64*>(Out), V);
    _mm_store_ss(Out + 2, _mm_movehl_ps(V, V));
}

// A + U x B + W x C, summed left to right.
inline __m128 Interpolate(const float A[3], float U, const float B[3], float W, const float C[3])
{
    return _mm_add_ps(_mm_add_ps(Load3(A), _mm_mul_ps(_mm_set1_ps(U), Load3(B))), _mm_mul_ps(_mm_set1_ps(W), Load3(C)));
}

// x + y + z of the products, in that order (as Dot).
inline float Dot3(__m128 A, __m128 B)
{
    const __m128 P = _mm_mul_ps(A, B);
    const __m128 XY = _mm_add_ss(P, _mm_shuffle_ps(P, P, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_cvtss_f32(_mm_add_ss(XY, _mm_movehl_ps(P, P)));
}

inline __m128 Normalized(__m128 V)
{
    const float LengthSquared = Dot3(V, V);
    if (!(LengthSquared > 0 && LengthSquared < std::numeric_limits<float>::infinity())) return V;
    return _mm_mul_ps(V, _mm_set1_ps(InverseSqrt(LengthSquared)));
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
// Component Index of V in every lane.
inline __m128 SplatLane(__m128 V, int Index)
{
    switch (Index)
    {
    case 0: return _mm_shuffle_ps(V, V, _MM_SHUFFLE(0, 0, 0, 0));
    case 1: return _mm_shuffle_ps(V, V, _MM_SHUFFLE(1, 1, 1, 1));
    default: return _mm_shuffle_ps(V, V, _MM_SHUFFLE(2, 2, 2, 2));
    }
}

// An affine transform's columns in registers: a point or vector is the
// columns weighted by its components, summed in the order of
// FAffine3f::TransformPoint (so the same values).
struct FAffineColumns
{
    __m128 Column[4];

    explicit FAffineColumns(const FAffine3f& T)
    {
        Column[0] = _mm_loadu_ps(T.M[0]);
        Column[1] = _mm_loadu_ps(T.M[1]);
        Column[2] = _mm_loadu_ps(T.M[2]);
        Column[3] = _mm_setzero_ps();
        _MM_TRANSPOSE4_PS(Column[0], Column[1], Column[2], Column[3]);
    }
    __m128 Vector(__m128 V) const
    {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(Column[0], SplatLane(V, 0)), _mm_mul_ps(Column[1], SplatLane(V, 1))),
            _mm_mul_ps(Column[2], SplatLane(V, 2)));
    }
    __m128 Point(__m128 P) const { return _mm_add_ps(Vector(P), Column[3]); }
};

// FAffine3f::TransformNormalWithInverse: the inverse's rows weighted by the
// normal's components.
inline __m128 NormalThroughInverse(const FAffine3f& Inverse, __m128 N)
{
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(Inverse.M[0]), SplatLane(N, 0)),
                          _mm_mul_ps(_mm_loadu_ps(Inverse.M[1]), SplatLane(N, 1))),
        _mm_mul_ps(_mm_loadu_ps(Inverse.M[2]), SplatLane(N, 2)));
}

// A x B, each component as (A[1] B[2] - A[2] B[1]) and its turns.
inline __m128 Cross3(__m128 A, __m128 B)
{
    const __m128 AYZX = _mm_shuffle_ps(A, A, _MM_SHUFFLE(3, 0, 2, 1)),
                 BZXY = _mm_shuffle_ps(B, B, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128 AZXY = _mm_shuffle_ps(A, A, _MM_SHUFFLE(3, 1, 0, 2)),
                 BYZX = _mm_shuffle_ps(B, B, _MM_SHUFFLE(3, 0, 2, 1));
    return _mm_sub_ps(_mm_mul_ps(AYZX, BZXY), _mm_mul_ps(AZXY, BYZX));
}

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
    // A vertex's position (or normal) and the float after it, in one load
    // (the vertex layout keeps it inside the vertex); the fourth lane is
    // never stored. Hits interpolate in world space: the triangle's
    // corners are transformed once here instead of every hit's point and
    // normal, in SSE with the operations of FAffine3f in their order.
    const __m128 P0 = _mm_loadu_ps(C.V0->Position);
    const __m128 E1 = _mm_sub_ps(_mm_loadu_ps(C.V1->Position), P0);
    const __m128 E2 = _mm_sub_ps(_mm_loadu_ps(C.V2->Position), P0);
    Store3(E1, C.LocalE1);
    Store3(E2, C.LocalE2);
    const FAffineColumns ToWorld(Primitive->LocalToWorld);
    Store3(ToWorld.Point(P0), C.WorldP0);
    Store3(ToWorld.Vector(E1), C.WorldE1);
    Store3(ToWorld.Vector(E2), C.WorldE2);
    if (Needs & ESurfaceNeeds::Normal)
    {
        const FAffine3f& Inverse = Primitive->WorldToLocal;
        Store3(NormalThroughInverse(Inverse, Cross3(E1, E2)), C.Geometric);
        const __m128 N0 = NormalThroughInverse(Inverse, _mm_loadu_ps(C.V0->Normal));
        Store3(N0, C.WorldN0);
        Store3(_mm_sub_ps(NormalThroughInverse(Inverse, _mm_loadu_ps(C.V1->Normal)), N0), C.WorldDN1);
        Store3(_mm_sub_ps(NormalThroughInverse(Inverse, _mm_loadu_ps(C.V2->Normal)), N0), C.WorldDN2);
    }

    const FRenderMaterial& Material = *C.Material;
    // Base colour's alpha is the opacity of anything not opaque.
    C.bBaseColorTexture = Material.BaseColorTexture && ((Needs & ESurfaceNeeds::BaseColor) || !Material.IsOpaque());
    const bool bSurfaceTextures = (Needs & ESurfaceNeeds::Surface) != 0;
    C.bMetallicRoughnessTexture = bSurfaceTextures && Material.MetallicRoughnessTexture;
    C.bOcclusionTexture = bSurfaceTextures && Material.OcclusionTexture;
    C.bEmissiveTexture = (Needs & ESurfaceNeeds::Emissive) && Material.EmissiveTexture;
    C.bNormalTexture = (Needs & ESurfaceNeeds::Normal) && bNormalMaps && Material.NormalTexture;
    C.bAnyTexture = C.bBaseColorTexture || C.bMetallicRoughnessTexture || C.bNormalTexture || C.bOcclusionTexture ||
                    C.bEmissiveTexture;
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
        MakeSet(
            &Section.SecondUVs[Tri[0] * 2], &Section.SecondUVs[Tri[1] * 2], &Section.SecondUVs[Tri[2] * 2], C.Sets[1]);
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

namespace {
// Makes C the hit's triangle, kept (C already is) or prepared anew; false
// when the hit names nothing the scene holds.
inline bool UseTriangle(
    const FRenderScene& Scene, const RTCHit& Hit, bool bNormalMaps, uint32 Needs, FSurfaceTriangle& C)
{
    if (C.Matches(Hit, bNormalMaps, Needs)) return C.bValid;
    return PrepareTriangle(Scene, Hit, bNormalMaps, Needs, C);
}

void SetFactors(const FRenderMaterial& Material, FSurfaceSample& Out)
{
    Out.BaseColor = Material.BaseColor;
    Out.Emissive = Material.Emissive;
    Out.Metallic = Material.Metallic;
    Out.Roughness = Material.Roughness;
    Out.Specular = Material.Specular;
    Out.AmbientOcclusion = Material.AmbientOcclusion;
    Out.Opacity = Material.Opacity;
}

// The pixel's width where the ray meets the surface, wider on a grazing
// one by 1 / sqrt(cosine), as log2.
float PixelDetail(const FSurfaceTriangle& C, const float Dir[3], float T, const FPixelFootprint& Footprint)
{
    const float Width = Footprint.Base + Footprint.PerDistance * T;
    if (!(Width > 0 && Width < std::numeric_limits<float>::infinity())) return NoDetail;
    const float DirLengthSquared = Dot(Dir, Dir);
    const float Cosine = C.WorldArea > 0 && DirLengthSquared > 0
                             ? std::max(0.05f, std::abs(Dot(C.UnitCross, Dir)) * InverseSqrt(DirLengthSquared))
                             : 1.f;
    return FastLog2(Width) - 0.5f * FastLog2(std::min(Cosine, 1.f));
}

// Texture coordinates of a hit in the set a texture slot reads.
inline void TextureCoordinates(
    const FSurfaceTriangle& C, const FMaterialTexture& Slot, float U, float V, float& OutU, float& OutV)
{
    const FSurfaceTriangle::FUVSet& Set = C.Sets[Slot.TexCoord == 1 ? 1 : 0];
    OutU = Set.UV0[0] + U * Set.DU1 + V * Set.DU2;
    OutV = Set.UV0[1] + U * Set.DV1 + V * Set.DV2;
}

// Calls Visit(slot index, slot, its float texels, sRGB) for each texture
// the triangle's hits read.
template <typename TVisit>
void ForEachTexture(const FSurfaceTriangle& C, const TVisit& Visit)
{
    const FRenderMaterial& M = *C.Material;
    if (C.bBaseColorTexture) Visit(FSurfaceTriangle::BaseColorSlot, M.BaseColorTexture, M.BaseColorTexels, true);
    if (C.bMetallicRoughnessTexture)
        Visit(FSurfaceTriangle::MetallicRoughnessSlot, M.MetallicRoughnessTexture, M.MetallicRoughnessTexels, false);
    if (C.bOcclusionTexture) Visit(FSurfaceTriangle::OcclusionSlot, M.OcclusionTexture, M.OcclusionTexels, false);
    if (C.bEmissiveTexture) Visit(FSurfaceTriangle::EmissiveSlot, M.EmissiveTexture, M.EmissiveTexels, true);
    if (C.bNormalTexture) Visit(FSurfaceTriangle::NormalSlot, M.NormalTexture, M.NormalTexels, false);
}

// A value in every lane: ApplyTextures is written once for one hit (float)
// and for a row of four (__m128, whose arithmetic operators act lane by
// lane), with the same operations in the same order.
template <typename T>
T Splat(float Value);
template <>
inline float Splat<float>(float Value)
{
    return Value;
}
template <>
inline __m128 Splat<__m128>(float Value)
{
    return _mm_set1_ps(Value);
}

// A sample's (or a row's) material values that textures modulate.
template <typename T>
struct TTexturedValues
{
    T* BaseColor; // R, G, B
    T* Emissive;  // R, G, B
    T& Metallic;
    T& Roughness;
    T& AmbientOcclusion;
    T& Opacity;
};

// Applies the textures ForEachTexture visits, sampled into
// Sampled[slot][channel], to Out. True when a normal map applies, with its
// tangent-space normal (scaled, not normalised) in OutTangentNormal.
template <typename T>
[[gnu::always_inline]] inline bool ApplyTextures(const FSurfaceTriangle& C,
    const T Sampled[FSurfaceTriangle::SlotCount][4], const TTexturedValues<T>& Out, T OutTangentNormal[3])
{
    const FRenderMaterial& Material = *C.Material;
    const T One = Splat<T>(1.f);
    if (C.bBaseColorTexture)
    {
        const T* S = Sampled[FSurfaceTriangle::BaseColorSlot];
        for (int32 K = 0; K < 3; ++K) Out.BaseColor[K] = Out.BaseColor[K] * S[K];
        Out.Opacity = Out.Opacity * S[3];
    }
    if (C.bMetallicRoughnessTexture)
    {
        const T* S = Sampled[FSurfaceTriangle::MetallicRoughnessSlot];
        Out.Roughness = Out.Roughness * S[1];
        Out.Metallic = Out.Metallic * S[2];
    }
    if (C.bOcclusionTexture)
    {
        Out.AmbientOcclusion = Out.AmbientOcclusion * (One + Splat<T>(Material.OcclusionStrength) *
                                                                 (Sampled[FSurfaceTriangle::OcclusionSlot][0] - One));
    }
    if (C.bEmissiveTexture)
    {
        const T* S = Sampled[FSurfaceTriangle::EmissiveSlot];
        for (int32 K = 0; K < 3; ++K) Out.Emissive[K] = Out.Emissive[K] * S[K];
    }
    if (!C.bNormalTexture || !(C.Sets[Material.NormalTexture.TexCoord == 1 ? 1 : 0].Area > 0)) return false;
    const T* S = Sampled[FSurfaceTriangle::NormalSlot];
    const T Two = Splat<T>(2.f), Scale = Splat<T>(Material.NormalScale);
    OutTangentNormal[0] = (S[0] * Two - One) * Scale;
    OutTangentNormal[1] = (S[1] * Two - One) * Scale;
    OutTangentNormal[2] = S[2] * Two - One;
    return true;
}

// ApplyTextures with each texture sampled at the hit.
bool SampleTextures(
    const FSurfaceTriangle& C, float U, float V, float PixelLog2, FSurfaceSample& Out, float OutTangentNormal[3])
{
    // Left unset: every slot ApplyTextures reads is written first.
    float Sampled[FSurfaceTriangle::SlotCount][4];
    ForEachTexture(C,
        [&](int32 Index, const FMaterialTexture& Slot, const std::shared_ptr<const FFloatTexels>& Texels, bool bSRGB) {
            float SU, SV;
            TextureCoordinates(C, Slot, U, V, SU, SV);
            const FLinearColor Color =
                SampleTexture(*Slot.Texture, SU, SV, PixelLog2 + C.LodOffset[Index], bSRGB, Texels.get());
            Sampled[Index][0] = Color.R;
            Sampled[Index][1] = Color.G;
            Sampled[Index][2] = Color.B;
            Sampled[Index][3] = Color.A;
        });
    return ApplyTextures<float>(C, Sampled,
        {&Out.BaseColor.R, &Out.Emissive.R, Out.Metallic, Out.Roughness, Out.AmbientOcclusion, Out.Opacity},
        OutTangentNormal);
}
}

bool EvaluateSurface(const FRenderScene& Scene, const RTCHit& Hit, const FRay3f& Ray, float T,
    const FPixelFootprint& Footprint, FSurfaceSample& Out, bool bNormalMaps, uint32 Needs, FSurfaceTriangle* Cache)
{
    if (!Cache)
    {
        FSurfaceTriangle Triangle;
        return EvaluateSurface(Scene, Hit, Ray, T, Footprint, Out, bNormalMaps, Needs, &Triangle);
    }
    FSurfaceTriangle& C = *Cache;
    if (!UseTriangle(Scene, Hit, bNormalMaps, Needs, C)) return false;
    const FPrimitiveSceneInfo* Primitive = C.Primitive;
    Out.Primitive = Primitive;
    Out.Material = C.Material;
    const float U = Hit.u, V = Hit.v;
    const float* P0 = C.V0->Position;
    Store3(Interpolate(C.WorldP0, U, C.WorldE1, V, C.WorldE2), Out.WorldPosition);
    if (Needs & ESurfaceNeeds::LocalPosition) Store3(Interpolate(P0, U, C.LocalE1, V, C.LocalE2), Out.LocalPosition);
    const float* Dir = Ray.Direction;
    const __m128 Direction = Load3(Dir);

    // The shading normal stays in a register until the normal map is applied.
    __m128 Normal = _mm_setr_ps(0.f, 0.f, 1.f, 0.f);
    if (Needs & ESurfaceNeeds::Normal)
    {
        Normal = Normalized(Interpolate(C.WorldN0, U, C.WorldDN1, V, C.WorldDN2));
        const __m128 Geometric = Load3(C.Geometric);
        // The face's side is the one its shading normals point to, whatever
        // the winding; seen from behind (the inside of a shell, a two-sided
        // leaf) the normal turns to face the camera, as the surface is drawn
        // for it. (Turning the face negates its product with the ray.)
        const float Facing = Dot3(Geometric, Direction);
        if (Dot3(Geometric, Normal) < 0 ? -Facing > 0 : Facing > 0) Normal = _mm_xor_ps(Normal, _mm_set1_ps(-0.f));
    }
    Store3(Normal, Out.Normal);

    SetFactors(*C.Material, Out);
    if (!C.bAnyTexture) return true;
    float TangentNormal[3];
    if (SampleTextures(C, U, V, PixelDetail(C, Dir, T, Footprint), Out, TangentNormal))
    {
        // In registers: the frame is rebuilt for every hit, and a round trip
        // through memory between its steps stalls on the stores.
        const __m128 SurfaceTangent = Load3(C.Tangent), SurfaceBitangent = Load3(C.Bitangent);
        const __m128 Tangent =
            Normalized(_mm_sub_ps(SurfaceTangent, _mm_mul_ps(_mm_set1_ps(Dot3(SurfaceTangent, Normal)), Normal)));
        const __m128 Bitangent =
            Normalized(_mm_sub_ps(SurfaceBitangent, _mm_mul_ps(_mm_set1_ps(Dot3(SurfaceBitangent, Normal)), Normal)));
        const __m128 Mapped = Normalized(_mm_add_ps(_mm_add_ps(_mm_mul_ps(Tangent, _mm_set1_ps(TangentNormal[0])),
                                                        _mm_mul_ps(Bitangent, _mm_set1_ps(TangentNormal[1]))),
            _mm_mul_ps(Normal, _mm_set1_ps(TangentNormal[2]))));
        if (Dot3(Mapped, Direction) < 0) Store3(Mapped, Out.Normal);
    }
    return true;
}

namespace {
// Four lanes of three-float vectors, one register a component: the packet
// evaluation's form of the scalar helpers above, with the same operations
// in the same order lane by lane (so the same values).
struct FVec4x3
{
    __m128 X, Y, Z;
};

inline __m128 Dot4x3(const FVec4x3& A, const FVec4x3& B)
{
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(A.X, B.X), _mm_mul_ps(A.Y, B.Y)), _mm_mul_ps(A.Z, B.Z));
}

inline __m128 InverseSqrt4(__m128 X)
{
    const __m128 Y = _mm_rsqrt_ps(X);
    return _mm_mul_ps(Y, _mm_sub_ps(_mm_set1_ps(1.5f), _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), X), Y), Y)));
}

inline __m128 Select(__m128 Mask, __m128 IfTrue, __m128 IfFalse)
{
    return _mm_or_ps(_mm_and_ps(Mask, IfTrue), _mm_andnot_ps(Mask, IfFalse));
}

// Lanes whose squared length is not a positive finite number stay as they are.
inline FVec4x3 Normalized4(const FVec4x3& V)
{
    const __m128 LengthSquared = Dot4x3(V, V);
    const __m128 Usable = _mm_and_ps(_mm_cmpgt_ps(LengthSquared, _mm_setzero_ps()),
        _mm_cmplt_ps(LengthSquared, _mm_set1_ps(std::numeric_limits<float>::infinity())));
    // Unusable lanes take an inverse of one, which their select drops.
    const __m128 Inverse = InverseSqrt4(Select(Usable, LengthSquared, _mm_set1_ps(1.f)));
    return {Select(Usable, _mm_mul_ps(V.X, Inverse), V.X), Select(Usable, _mm_mul_ps(V.Y, Inverse), V.Y),
        Select(Usable, _mm_mul_ps(V.Z, Inverse), V.Z)};
}

// A + U x B + W x C, summed left to right (as Interpolate).
inline FVec4x3 Interpolate4(const FVec4x3& A, __m128 U, const FVec4x3& B, __m128 W, const FVec4x3& C)
{
    return {_mm_add_ps(_mm_add_ps(A.X, _mm_mul_ps(U, B.X)), _mm_mul_ps(W, C.X)),
        _mm_add_ps(_mm_add_ps(A.Y, _mm_mul_ps(U, B.Y)), _mm_mul_ps(W, C.Y)),
        _mm_add_ps(_mm_add_ps(A.Z, _mm_mul_ps(U, B.Z)), _mm_mul_ps(W, C.Z))};
}

inline FVec4x3 Load4x3(const float* X, const float* Y, const float* Z)
{
    return {_mm_load_ps(X), _mm_load_ps(Y), _mm_load_ps(Z)};
}

// FastLog2, four lanes.
inline __m128 FastLog2x4(__m128 X)
{
    __m128i Bits = _mm_castps_si128(X);
    const __m128i Exponent = _mm_srai_epi32(_mm_sub_epi32(Bits, _mm_set1_epi32(0x3F3504F3)), 23);
    Bits = _mm_sub_epi32(Bits, _mm_slli_epi32(Exponent, 23));
    const __m128 M = _mm_castsi128_ps(Bits);
    const __m128 One = _mm_set1_ps(1.f);
    const __m128 T = _mm_div_ps(_mm_sub_ps(M, One), _mm_add_ps(M, One));
    const __m128 T2 = _mm_mul_ps(T, T);
    __m128 Series = _mm_add_ps(_mm_set1_ps(0.5770780f), _mm_mul_ps(T2, _mm_set1_ps(0.4121986f)));
    Series = _mm_add_ps(_mm_set1_ps(0.9617967f), _mm_mul_ps(T2, Series));
    Series = _mm_add_ps(_mm_set1_ps(2.8853900f), _mm_mul_ps(T2, Series));
    return _mm_add_ps(_mm_cvtepi32_ps(Exponent), _mm_mul_ps(T, Series));
}
}

namespace {
// Samples each texture of the triangle four lanes hit, for all four
// together, into Out[slot][channel].
void SampleRowTextures(
    const FSurfaceTriangle& C, __m128 U, __m128 V, __m128 Detail, __m128 Out[FSurfaceTriangle::SlotCount][4])
{
    ForEachTexture(C,
        [&](int32 Index, const FMaterialTexture& Slot, const std::shared_ptr<const FFloatTexels>& Texels, bool bSRGB) {
            // TextureCoordinates, four lanes.
            const FSurfaceTriangle::FUVSet& Set = C.Sets[Slot.TexCoord == 1 ? 1 : 0];
            alignas(16) float SU[4], SV[4], Lod[4];
            _mm_store_ps(SU, _mm_add_ps(_mm_add_ps(_mm_set1_ps(Set.UV0[0]), _mm_mul_ps(U, _mm_set1_ps(Set.DU1))),
                                 _mm_mul_ps(V, _mm_set1_ps(Set.DU2))));
            _mm_store_ps(SV, _mm_add_ps(_mm_add_ps(_mm_set1_ps(Set.UV0[1]), _mm_mul_ps(U, _mm_set1_ps(Set.DV1))),
                                 _mm_mul_ps(V, _mm_set1_ps(Set.DV2))));
            _mm_store_ps(Lod, _mm_add_ps(Detail, _mm_set1_ps(C.LodOffset[Index])));
            SampleTexture4(*Slot.Texture, SU, SV, Lod, bSRGB, Texels.get(), Out[Index]);
        });
}

inline FVec4x3 Broadcast(const float V[3])
{
    return {_mm_set1_ps(V[0]), _mm_set1_ps(V[1]), _mm_set1_ps(V[2])};
}

inline void Put4x3(const FVec4x3& V, __m128 Out[3])
{
    Out[0] = V.X;
    Out[1] = V.Y;
    Out[2] = V.Z;
}

// Whether lanes G..G+3 are all valid and hit one triangle.
inline bool OneTriangle(const RTCRayHit16& Packet, const int Valid[16], int32 G)
{
    if (Packet.hit.geomID[G] == RTC_INVALID_GEOMETRY_ID) return false;
    const auto Row = [G](const unsigned* Lanes) { return _mm_load_si128(reinterpret_cast<const __m128i*>(Lanes + G)); };
    const auto SameAsFirst = [](__m128i Lanes) {
        return _mm_cmpeq_epi32(Lanes, _mm_shuffle_epi32(Lanes, _MM_SHUFFLE(0, 0, 0, 0)));
    };
    const __m128i Same =
        _mm_and_si128(_mm_and_si128(SameAsFirst(Row(Packet.hit.geomID)), SameAsFirst(Row(Packet.hit.primID))),
            _mm_and_si128(
                SameAsFirst(Row(Packet.hit.instID[0])), _mm_load_si128(reinterpret_cast<const __m128i*>(Valid + G))));
    // Valid lanes are all ones, so every byte is set only where all hold.
    return _mm_movemask_epi8(_mm_cmpeq_epi32(Same, _mm_set1_epi32(-1))) == 0xFFFF;
}

// Evaluates lanes G..G+3, which hit the opaque triangle C, into S.
void EvaluateRow(const FSurfaceTriangle& C, const RTCRayHit16& Packet, int32 G, const FPixelFootprint& Footprint,
    uint32 Needs, FSurfaceRow& S)
{
    S.Primitive = C.Primitive;
    S.Material = C.Material;
    const __m128 U = _mm_load_ps(Packet.hit.u + G), V = _mm_load_ps(Packet.hit.v + G);
    const FVec4x3 Direction = Load4x3(Packet.ray.dir_x + G, Packet.ray.dir_y + G, Packet.ray.dir_z + G);
    Put4x3(Interpolate4(Broadcast(C.WorldP0), U, Broadcast(C.WorldE1), V, Broadcast(C.WorldE2)), S.WorldPosition);
    if (Needs & ESurfaceNeeds::LocalPosition)
    {
        Put4x3(
            Interpolate4(Broadcast(C.V0->Position), U, Broadcast(C.LocalE1), V, Broadcast(C.LocalE2)), S.LocalPosition);
    }
    FVec4x3 Normal{_mm_setzero_ps(), _mm_setzero_ps(), _mm_set1_ps(1.f)};
    if (Needs & ESurfaceNeeds::Normal)
    {
        Normal = Normalized4(Interpolate4(Broadcast(C.WorldN0), U, Broadcast(C.WorldDN1), V, Broadcast(C.WorldDN2)));
        const FVec4x3 Geometric = Broadcast(C.Geometric);
        const __m128 Facing = Dot4x3(Geometric, Direction);
        const __m128 Zero = _mm_setzero_ps();
        const __m128 Turn = Select(
            _mm_cmplt_ps(Dot4x3(Geometric, Normal), Zero), _mm_cmplt_ps(Facing, Zero), _mm_cmpgt_ps(Facing, Zero));
        const __m128 Sign = _mm_and_ps(Turn, _mm_set1_ps(-0.f));
        Normal = {_mm_xor_ps(Normal.X, Sign), _mm_xor_ps(Normal.Y, Sign), _mm_xor_ps(Normal.Z, Sign)};
    }
    Put4x3(Normal, S.Normal);
    const FRenderMaterial& Material = *C.Material;
    const float* BaseColor = &Material.BaseColor.R;
    const float* Emissive = &Material.Emissive.R;
    for (int32 K = 0; K < 4; ++K)
    {
        S.BaseColor[K] = _mm_set1_ps(BaseColor[K]);
        S.Emissive[K] = _mm_set1_ps(Emissive[K]);
    }
    S.Metallic = _mm_set1_ps(Material.Metallic);
    S.Roughness = _mm_set1_ps(Material.Roughness);
    S.Specular = _mm_set1_ps(Material.Specular);
    S.AmbientOcclusion = _mm_set1_ps(Material.AmbientOcclusion);
    S.Opacity = _mm_set1_ps(Material.Opacity);
    if (!C.bAnyTexture) return;

    const __m128 Width = _mm_add_ps(
        _mm_set1_ps(Footprint.Base), _mm_mul_ps(_mm_set1_ps(Footprint.PerDistance), _mm_load_ps(Packet.ray.tfar + G)));
    const __m128 Infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 WidthUsable = _mm_and_ps(_mm_cmpgt_ps(Width, _mm_setzero_ps()), _mm_cmplt_ps(Width, Infinity));
    const __m128 DirLengthSquared = Dot4x3(Direction, Direction);
    const __m128 Slanted = _mm_and_ps(
        _mm_cmpgt_ps(_mm_set1_ps(C.WorldArea), _mm_setzero_ps()), _mm_cmpgt_ps(DirLengthSquared, _mm_setzero_ps()));
    const __m128 AbsCosine = _mm_andnot_ps(_mm_set1_ps(-0.f), Dot4x3(Broadcast(C.UnitCross), Direction));
    const __m128 Cosine = Select(Slanted,
        _mm_max_ps(_mm_mul_ps(AbsCosine, InverseSqrt4(DirLengthSquared)), _mm_set1_ps(0.05f)), _mm_set1_ps(1.f));
    const __m128 Log2 =
        _mm_sub_ps(FastLog2x4(Width), _mm_mul_ps(_mm_set1_ps(0.5f), FastLog2x4(_mm_min_ps(Cosine, _mm_set1_ps(1.f)))));
    const __m128 Detail = Select(WidthUsable, Log2, _mm_set1_ps(NoDetail));

    // Left unset: every slot ApplyTextures reads is written first.
    __m128 Sampled[FSurfaceTriangle::SlotCount][4];
    SampleRowTextures(C, U, V, Detail, Sampled);
    __m128 TangentNormal[3];
    if (!ApplyTextures<__m128>(C, Sampled,
            {S.BaseColor, S.Emissive, S.Metallic, S.Roughness, S.AmbientOcclusion, S.Opacity}, TangentNormal))
    {
        return;
    }

    // The normal map's frame, the four lanes together.
    const auto Frame = [&Normal](const FVec4x3& Surface) {
        const __m128 D = Dot4x3(Surface, Normal);
        return Normalized4({_mm_sub_ps(Surface.X, _mm_mul_ps(D, Normal.X)),
            _mm_sub_ps(Surface.Y, _mm_mul_ps(D, Normal.Y)), _mm_sub_ps(Surface.Z, _mm_mul_ps(D, Normal.Z))});
    };
    const FVec4x3 Tangent = Frame(Broadcast(C.Tangent));
    const FVec4x3 Bitangent = Frame(Broadcast(C.Bitangent));
    const __m128 A = TangentNormal[0], B = TangentNormal[1], Z = TangentNormal[2];
    const FVec4x3 Result = Normalized4(
        {_mm_add_ps(_mm_add_ps(_mm_mul_ps(Tangent.X, A), _mm_mul_ps(Bitangent.X, B)), _mm_mul_ps(Normal.X, Z)),
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(Tangent.Y, A), _mm_mul_ps(Bitangent.Y, B)), _mm_mul_ps(Normal.Y, Z)),
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(Tangent.Z, A), _mm_mul_ps(Bitangent.Z, B)), _mm_mul_ps(Normal.Z, Z))});
    // Lanes where the mapped normal faces away from the ray keep the
    // interpolated one.
    const __m128 Faces = _mm_cmplt_ps(Dot4x3(Result, Direction), _mm_setzero_ps());
    S.Normal[0] = Select(Faces, Result.X, Normal.X);
    S.Normal[1] = Select(Faces, Result.Y, Normal.Y);
    S.Normal[2] = Select(Faces, Result.Z, Normal.Z);
}
}

void FSurfaceRow::GetLane(int32 K, FSurfaceSample& Out) const
{
    const auto Lane = [K](__m128 V) {
        alignas(16) float Lanes[4];
        _mm_store_ps(Lanes, V);
        return Lanes[K];
    };
    Out.Primitive = Primitive;
    Out.Material = Material;
    for (int32 C = 0; C < 3; ++C)
    {
        Out.WorldPosition[C] = Lane(WorldPosition[C]);
        Out.LocalPosition[C] = Lane(LocalPosition[C]);
        Out.Normal[C] = Lane(Normal[C]);
    }
    Out.BaseColor = {Lane(BaseColor[0]), Lane(BaseColor[1]), Lane(BaseColor[2]), Lane(BaseColor[3])};
    Out.Emissive = {Lane(Emissive[0]), Lane(Emissive[1]), Lane(Emissive[2]), Lane(Emissive[3])};
    Out.Metallic = Lane(Metallic);
    Out.Roughness = Lane(Roughness);
    Out.Specular = Lane(Specular);
    Out.AmbientOcclusion = Lane(AmbientOcclusion);
    Out.Opacity = Lane(Opacity);
}

void EvaluateOpaqueRows(const FRenderScene& Scene, const RTCRayHit16& Packet, const int Valid[16],
    const FPixelFootprint& Footprint, bool bNormalMaps, uint32 Needs, FSurfaceTriangleCache& Triangles,
    FSurfaceRow Out[4], bool OutEvaluated[4])
{
    for (int32 Row = 0; Row < 4; ++Row)
    {
        const int32 G = Row * 4;
        OutEvaluated[Row] = false;
        if (!OneTriangle(Packet, Valid, G)) continue;
        const RTCHit Hit = HitOfLane(Packet, G);
        FSurfaceTriangle& C = Triangles.For(Hit);
        if (!UseTriangle(Scene, Hit, bNormalMaps, Needs, C) || !C.Material->IsOpaque()) continue;
        OutEvaluated[Row] = true;
        EvaluateRow(C, Packet, G, Footprint, Needs, Out[Row]);
    }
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
