#include "Renderer/SurfaceShading.h"

#include "Renderer/Lanes.h"
#include "Renderer/RayQueries.h"
#include "Renderer/RenderScene.h"
#include "Renderer/TextureSampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// What every hit computes is worked out on three-float vectors in lane sets
// (the fourth lane zero) and on rows of four hits, with the operations of
// the scalar code in the same order.
using namespace Lanes;

namespace {
inline float Dot(const float A[3], const float B[3])
{
    return A[0] * B[0] + A[1] * B[1] + A[2] * B[2];
}

// A + U x B + W x C of three-float vectors, summed left to right.
inline FFloat4 Interpolate3(const float A[3], float U, const float B[3], float W, const float C[3])
{
    return Load3(A) + Splat(U) * Load3(B) + Splat(W) * Load3(C);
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
// An affine transform's columns in lane sets: a point or vector is the
// columns weighted by its components, summed in the order of
// FAffine3f::TransformPoint (so the same values).
struct FAffineColumns
{
    FFloat4 Column[4];

    explicit FAffineColumns(const FAffine3f& T)
    {
        Column[0] = LoadUnaligned(T.M[0]);
        Column[1] = LoadUnaligned(T.M[1]);
        Column[2] = LoadUnaligned(T.M[2]);
        Column[3] = Splat(0.f);
        Transpose(Column[0], Column[1], Column[2], Column[3]);
    }
    FFloat4 Vector(FFloat4 V) const
    {
        return Column[0] * SplatLane<0>(V) + Column[1] * SplatLane<1>(V) + Column[2] * SplatLane<2>(V);
    }
    FFloat4 Point(FFloat4 P) const { return Vector(P) + Column[3]; }
};

// FAffine3f::TransformNormalWithInverse: the inverse's rows weighted by the
// normal's components.
inline FFloat4 NormalThroughInverse(const FAffine3f& Inverse, FFloat4 N)
{
    return LoadUnaligned(Inverse.M[0]) * SplatLane<0>(N) + LoadUnaligned(Inverse.M[1]) * SplatLane<1>(N) +
           LoadUnaligned(Inverse.M[2]) * SplatLane<2>(N);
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
    // normal, in lane sets with the operations of FAffine3f in their order.
    const FFloat4 P0 = LoadUnaligned(C.V0->Position);
    const FFloat4 E1 = LoadUnaligned(C.V1->Position) - P0;
    const FFloat4 E2 = LoadUnaligned(C.V2->Position) - P0;
    Store3(C.LocalE1, E1);
    Store3(C.LocalE2, E2);
    const FAffineColumns ToWorld(Primitive->LocalToWorld);
    Store3(C.WorldP0, ToWorld.Point(P0));
    Store3(C.WorldE1, ToWorld.Vector(E1));
    Store3(C.WorldE2, ToWorld.Vector(E2));
    if (Needs & ESurfaceNeeds::Normal)
    {
        const FAffine3f& Inverse = Primitive->WorldToLocal;
        Store3(C.Geometric, NormalThroughInverse(Inverse, Cross3(E1, E2)));
        const FFloat4 N0 = NormalThroughInverse(Inverse, LoadUnaligned(C.V0->Normal));
        Store3(C.WorldN0, N0);
        Store3(C.WorldDN1, NormalThroughInverse(Inverse, LoadUnaligned(C.V1->Normal)) - N0);
        Store3(C.WorldDN2, NormalThroughInverse(Inverse, LoadUnaligned(C.V2->Normal)) - N0);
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
// and for a row of four (FFloat4, whose arithmetic operators act lane by
// lane), with the same operations in the same order.
template <typename T>
T SplatAs(float Value);
template <>
inline float SplatAs<float>(float Value)
{
    return Value;
}
template <>
inline FFloat4 SplatAs<FFloat4>(float Value)
{
    return Splat(Value);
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
    const T One = SplatAs<T>(1.f);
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
        Out.AmbientOcclusion = Out.AmbientOcclusion * (One + SplatAs<T>(Material.OcclusionStrength) *
                                                                 (Sampled[FSurfaceTriangle::OcclusionSlot][0] - One));
    }
    if (C.bEmissiveTexture)
    {
        const T* S = Sampled[FSurfaceTriangle::EmissiveSlot];
        for (int32 K = 0; K < 3; ++K) Out.Emissive[K] = Out.Emissive[K] * S[K];
    }
    if (!C.bNormalTexture || !(C.Sets[Material.NormalTexture.TexCoord == 1 ? 1 : 0].Area > 0)) return false;
    const T* S = Sampled[FSurfaceTriangle::NormalSlot];
    const T Two = SplatAs<T>(2.f), Scale = SplatAs<T>(Material.NormalScale);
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
    Store3(Out.WorldPosition, Interpolate3(C.WorldP0, U, C.WorldE1, V, C.WorldE2));
    if (Needs & ESurfaceNeeds::LocalPosition) Store3(Out.LocalPosition, Interpolate3(P0, U, C.LocalE1, V, C.LocalE2));
    const float* Dir = Ray.Direction;
    const FFloat4 Direction = Load3(Dir);

    // The shading normal stays in a register until the normal map is applied.
    FFloat4 Normal = Set(0.f, 0.f, 1.f, 0.f);
    if (Needs & ESurfaceNeeds::Normal)
    {
        Normal = Normalized3(Interpolate3(C.WorldN0, U, C.WorldDN1, V, C.WorldDN2));
        const FFloat4 Geometric = Load3(C.Geometric);
        // The face's side is the one its shading normals point to, whatever
        // the winding; seen from behind (the inside of a shell, a two-sided
        // leaf) the normal turns to face the camera, as the surface is drawn
        // for it. (Turning the face negates its product with the ray.)
        const float Facing = Dot3(Geometric, Direction);
        if (Dot3(Geometric, Normal) < 0 ? -Facing > 0 : Facing > 0) Normal = Xor(Normal, Splat(-0.f));
    }
    Store3(Out.Normal, Normal);

    SetFactors(*C.Material, Out);
    if (!C.bAnyTexture) return true;
    float TangentNormal[3];
    if (SampleTextures(C, U, V, PixelDetail(C, Dir, T, Footprint), Out, TangentNormal))
    {
        // In registers: the frame is rebuilt for every hit, and a round trip
        // through memory between its steps stalls on the stores.
        const FFloat4 SurfaceTangent = Load3(C.Tangent), SurfaceBitangent = Load3(C.Bitangent);
        const FFloat4 Tangent = Normalized3(SurfaceTangent - Splat(Dot3(SurfaceTangent, Normal)) * Normal);
        const FFloat4 Bitangent = Normalized3(SurfaceBitangent - Splat(Dot3(SurfaceBitangent, Normal)) * Normal);
        const FFloat4 Mapped = Normalized3(
            Tangent * Splat(TangentNormal[0]) + Bitangent * Splat(TangentNormal[1]) + Normal * Splat(TangentNormal[2]));
        if (Dot3(Mapped, Direction) < 0) Store3(Out.Normal, Mapped);
    }
    return true;
}

namespace {
// FastLog2, four lanes.
inline FFloat4 FastLog2x4(FFloat4 X)
{
    FInt4 Bits = AsInt(X);
    const FInt4 Exponent = ShiftRightArithmetic<23>(Sub(Bits, SplatInt(0x3F3504F3)));
    Bits = Sub(Bits, ShiftLeft<23>(Exponent));
    const FFloat4 M = AsFloat(Bits);
    const FFloat4 One = Splat(1.f);
    const FFloat4 T = (M - One) / (M + One);
    const FFloat4 T2 = T * T;
    FFloat4 Series = Splat(0.5770780f) + T2 * Splat(0.4121986f);
    Series = Splat(0.9617967f) + T2 * Series;
    Series = Splat(2.8853900f) + T2 * Series;
    return ToFloat(Exponent) + T * Series;
}

// Samples each texture of the triangle four lanes hit, for all four
// together, into Out[slot][channel].
void SampleRowTextures(
    const FSurfaceTriangle& C, FFloat4 U, FFloat4 V, FFloat4 Detail, FFloat4 Out[FSurfaceTriangle::SlotCount][4])
{
    ForEachTexture(C,
        [&](int32 Index, const FMaterialTexture& Slot, const std::shared_ptr<const FFloatTexels>& Texels, bool bSRGB) {
            // TextureCoordinates, four lanes.
            const FSurfaceTriangle::FUVSet& UVs = C.Sets[Slot.TexCoord == 1 ? 1 : 0];
            alignas(16) float SU[4], SV[4], Lod[4];
            Store(SU, Splat(UVs.UV0[0]) + U * Splat(UVs.DU1) + V * Splat(UVs.DU2));
            Store(SV, Splat(UVs.UV0[1]) + U * Splat(UVs.DV1) + V * Splat(UVs.DV2));
            Store(Lod, Detail + Splat(C.LodOffset[Index]));
            SampleTexture4(*Slot.Texture, SU, SV, Lod, bSRGB, Texels.get(), Out[Index]);
        });
}

// Whether lanes G..G+3 are all valid and hit one triangle.
inline bool OneTriangle(const RTCRayHit16& Packet, const int Valid[16], int32 G)
{
    if (Packet.hit.geomID[G] == RTC_INVALID_GEOMETRY_ID) return false;
    const auto SameAsFirst = [G](const uint32* Ids) {
        const FInt4 Row = LoadInt(Ids + G);
        return Equal(Row, SplatFirst(Row));
    };
    const FInt4 Same = And(And(SameAsFirst(Packet.hit.geomID), SameAsFirst(Packet.hit.primID)),
        And(SameAsFirst(Packet.hit.instID[0]), LoadInt(Valid + G)));
    // Valid lanes are all ones, so every lane is set only where all hold.
    return AllSet(Equal(Same, SplatInt(-1)));
}

// Evaluates lanes G..G+3, which hit the opaque triangle C, into S.
void EvaluateRow(const FSurfaceTriangle& C, const RTCRayHit16& Packet, int32 G, const FPixelFootprint& Footprint,
    uint32 Needs, FSurfaceRow& S)
{
    S.Primitive = C.Primitive;
    S.Material = C.Material;
    const FFloat4 U = Load(Packet.hit.u + G), V = Load(Packet.hit.v + G);
    const FFloat4x3 Direction = Load4x3(Packet.ray.dir_x + G, Packet.ray.dir_y + G, Packet.ray.dir_z + G);
    Store4x3(S.WorldPosition, Interpolate(Broadcast(C.WorldP0), U, Broadcast(C.WorldE1), V, Broadcast(C.WorldE2)));
    if (Needs & ESurfaceNeeds::LocalPosition)
    {
        Store4x3(
            S.LocalPosition, Interpolate(Broadcast(C.V0->Position), U, Broadcast(C.LocalE1), V, Broadcast(C.LocalE2)));
    }
    FFloat4x3 Normal{Splat(0.f), Splat(0.f), Splat(1.f)};
    if (Needs & ESurfaceNeeds::Normal)
    {
        Normal = Normalized(Interpolate(Broadcast(C.WorldN0), U, Broadcast(C.WorldDN1), V, Broadcast(C.WorldDN2)));
        const FFloat4x3 Geometric = Broadcast(C.Geometric);
        const FFloat4 Facing = Dot(Geometric, Direction);
        const FFloat4 Zero = Splat(0.f);
        const FFloat4 Turn = Select(Less(Dot(Geometric, Normal), Zero), Less(Facing, Zero), Greater(Facing, Zero));
        const FFloat4 Sign = And(Turn, Splat(-0.f));
        Normal = {Xor(Normal.X, Sign), Xor(Normal.Y, Sign), Xor(Normal.Z, Sign)};
    }
    Store4x3(S.Normal, Normal);
    const FRenderMaterial& Material = *C.Material;
    const float* BaseColor = &Material.BaseColor.R;
    const float* Emissive = &Material.Emissive.R;
    for (int32 K = 0; K < 4; ++K)
    {
        S.BaseColor[K] = Splat(BaseColor[K]);
        S.Emissive[K] = Splat(Emissive[K]);
    }
    S.Metallic = Splat(Material.Metallic);
    S.Roughness = Splat(Material.Roughness);
    S.Specular = Splat(Material.Specular);
    S.AmbientOcclusion = Splat(Material.AmbientOcclusion);
    S.Opacity = Splat(Material.Opacity);
    if (!C.bAnyTexture) return;

    const FFloat4 Width = Splat(Footprint.Base) + Splat(Footprint.PerDistance) * Load(Packet.ray.tfar + G);
    const FFloat4 Infinity = Splat(std::numeric_limits<float>::infinity());
    const FFloat4 WidthUsable = And(Greater(Width, Splat(0.f)), Less(Width, Infinity));
    const FFloat4 DirLengthSquared = Dot(Direction, Direction);
    const FFloat4 Slanted = And(Greater(Splat(C.WorldArea), Splat(0.f)), Greater(DirLengthSquared, Splat(0.f)));
    const FFloat4 AbsCosine = Abs(Dot(Broadcast(C.UnitCross), Direction));
    const FFloat4 Cosine = Select(Slanted, Max(AbsCosine * InverseSqrt(DirLengthSquared), Splat(0.05f)), Splat(1.f));
    const FFloat4 Log2 = FastLog2x4(Width) - Splat(0.5f) * FastLog2x4(Min(Cosine, Splat(1.f)));
    const FFloat4 Detail = Select(WidthUsable, Log2, Splat(NoDetail));

    // Left unset: every slot ApplyTextures reads is written first.
    FFloat4 Sampled[FSurfaceTriangle::SlotCount][4];
    SampleRowTextures(C, U, V, Detail, Sampled);
    FFloat4 TangentNormal[3];
    if (!ApplyTextures<FFloat4>(C, Sampled,
            {S.BaseColor, S.Emissive, S.Metallic, S.Roughness, S.AmbientOcclusion, S.Opacity}, TangentNormal))
    {
        return;
    }

    // The normal map's frame, the four lanes together.
    const auto Frame = [&Normal](const FFloat4x3& Surface) {
        const FFloat4 D = Dot(Surface, Normal);
        return Normalized(FFloat4x3{Surface.X - D * Normal.X, Surface.Y - D * Normal.Y, Surface.Z - D * Normal.Z});
    };
    const FFloat4x3 Tangent = Frame(Broadcast(C.Tangent));
    const FFloat4x3 Bitangent = Frame(Broadcast(C.Bitangent));
    const FFloat4 A = TangentNormal[0], B = TangentNormal[1], Z = TangentNormal[2];
    const FFloat4x3 Result = Normalized(FFloat4x3{Tangent.X * A + Bitangent.X * B + Normal.X * Z,
        Tangent.Y * A + Bitangent.Y * B + Normal.Y * Z, Tangent.Z * A + Bitangent.Z * B + Normal.Z * Z});
    // Lanes where the mapped normal faces away from the ray keep the
    // interpolated one.
    const FFloat4 Faces = Less(Dot(Result, Direction), Splat(0.f));
    S.Normal[0] = Select(Faces, Result.X, Normal.X);
    S.Normal[1] = Select(Faces, Result.Y, Normal.Y);
    S.Normal[2] = Select(Faces, Result.Z, Normal.Z);
}
}

void FSurfaceRow::GetLane(int32 K, FSurfaceSample& Out) const
{
    const auto Lane = [K](FFloat4 V) {
        alignas(16) float Values[4];
        Store(Values, V);
        return Values[K];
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
