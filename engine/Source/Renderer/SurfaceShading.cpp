#include "Renderer/SurfaceShading.h"

#include "Renderer/RayQueries.h"
#include "Renderer/RenderScene.h"
#include "Renderer/TextureSampling.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
inline void Normalize(float V[3])
{
    const float X = V[0], Y = V[1], Z = V[2];
    const float LengthSquared = X * X + Y * Y + Z * Z;
    if (LengthSquared > 0)
    {
        const float Inverse = 1.f / std::sqrt(LengthSquared);
        V[0] = X * Inverse;
        V[1] = Y * Inverse;
        V[2] = Z * Inverse;
    }
}

inline float Dot(const float A[3], const float B[3])
{
    return A[0] * B[0] + A[1] * B[1] + A[2] * B[2];
}
}

bool EvaluateSurface(const FRenderScene& Scene, const RTCHit& Hit, const FRay3f& Ray, float T, const FPixelFootprint& Footprint,
    FSurfaceSample& Out, bool bNormalMaps, uint32 Needs)
{
    const FPrimitiveSceneInfo* Primitive = Scene.GetPrimitive(Hit.instID[0]);
    if (!Primitive || !Primitive->Mesh || Hit.geomID >= Primitive->Mesh->GetSections().size()) return false;
    const FRenderMeshSection& Section = Primitive->Mesh->GetSections()[Hit.geomID];
    if (static_cast<size_t>(Hit.primID) * 3 + 2 >= Section.Indices.size()) return false;
    Out.Primitive = Primitive;
    Out.Material = &Primitive->Materials[Hit.geomID];
    const uint32* Tri = &Section.Indices[static_cast<size_t>(Hit.primID) * 3];
    const float U = Hit.u, V = Hit.v, W = 1.f - Hit.u - Hit.v;
    const FStaticMeshVertex& V0 = Section.Vertices[Tri[0]];
    const FStaticMeshVertex& V1 = Section.Vertices[Tri[1]];
    const FStaticMeshVertex& V2 = Section.Vertices[Tri[2]];
    const float* P0 = V0.Position;
    const float* P1 = V1.Position;
    const float* P2 = V2.Position;
    for (int K = 0; K < 3; ++K) Out.LocalPosition[K] = W * P0[K] + U * P1[K] + V * P2[K];
    Primitive->LocalToWorld.TransformPoint(Out.LocalPosition, Out.WorldPosition);
    const float E1[3] = {P1[0] - P0[0], P1[1] - P0[1], P1[2] - P0[2]};
    const float E2[3] = {P2[0] - P0[0], P2[1] - P0[1], P2[2] - P0[2]};
    const float* Dir = Ray.Direction;

    if (Needs & ESurfaceNeeds::Normal)
    {
        const float* N0 = V0.Normal;
        const float* N1 = V1.Normal;
        const float* N2 = V2.Normal;
        float Local[3];
        for (int K = 0; K < 3; ++K) Local[K] = W * N0[K] + U * N1[K] + V * N2[K];
        Primitive->WorldToLocal.TransformNormalWithInverse(Local, Out.Normal);
        Normalize(Out.Normal);
        const float LocalGeometric[3] = {E1[1] * E2[2] - E1[2] * E2[1], E1[2] * E2[0] - E1[0] * E2[2], E1[0] * E2[1] - E1[1] * E2[0]};
        float Geometric[3];
        Primitive->WorldToLocal.TransformNormalWithInverse(LocalGeometric, Geometric);
        // The face's side is the one its shading normals point to, whatever
        // the winding; seen from behind (the inside of a shell, a two-sided
        // leaf) the normal turns to face the camera, as the surface is drawn
        // for it.
        if (Dot(Geometric, Out.Normal) < 0)
        {
            for (float& C : Geometric) C = -C;
        }
        if (Dot(Geometric, Dir) > 0)
        {
            for (float& C : Out.Normal) C = -C;
        }
    }
    else
    {
        Out.Normal[0] = Out.Normal[1] = 0.f;
        Out.Normal[2] = 1.f;
    }

    const float* UV0 = V0.UV;
    const float* UV1 = V1.UV;
    const float* UV2 = V2.UV;
    Out.UV[0] = W * UV0[0] + U * UV1[0] + V * UV2[0];
    Out.UV[1] = W * UV0[1] + U * UV1[1] + V * UV2[1];

    const FRenderMaterial& Material = *Out.Material;
    Out.BaseColor = Material.BaseColor;
    Out.Emissive = Material.Emissive;
    Out.Metallic = Material.Metallic;
    Out.Roughness = Material.Roughness;
    Out.Specular = Material.Specular;
    Out.AmbientOcclusion = Material.AmbientOcclusion;
    Out.Opacity = Material.Opacity;
    // Base colour's alpha is the opacity of anything not opaque.
    const bool bBaseColorTexture = Material.BaseColorTexture && ((Needs & ESurfaceNeeds::BaseColor) || !Material.IsOpaque());
    const bool bSurfaceTextures = (Needs & ESurfaceNeeds::Surface) != 0;
    const bool bMetallicRoughnessTexture = bSurfaceTextures && Material.MetallicRoughnessTexture;
    const bool bOcclusionTexture = bSurfaceTextures && Material.OcclusionTexture;
    const bool bEmissiveTexture = (Needs & ESurfaceNeeds::Emissive) && Material.EmissiveTexture;
    const bool bNormalTexture = (Needs & ESurfaceNeeds::Normal) && bNormalMaps && Material.NormalTexture;
    if (!bBaseColorTexture && !bMetallicRoughnessTexture && !bNormalTexture && !bOcclusionTexture && !bEmissiveTexture)
    {
        return true;
    }

    // Texture detail: texels per world length on this triangle, times the
    // pixel's width where the ray meets it (wider on a grazing surface).
    float WorldE1[3], WorldE2[3];
    Primitive->LocalToWorld.TransformVector(E1, WorldE1);
    Primitive->LocalToWorld.TransformVector(E2, WorldE2);
    const float Cross[3] = {WorldE1[1] * WorldE2[2] - WorldE1[2] * WorldE2[1], WorldE1[2] * WorldE2[0] - WorldE1[0] * WorldE2[2],
        WorldE1[0] * WorldE2[1] - WorldE1[1] * WorldE2[0]};
    const float WorldArea = std::sqrt(Dot(Cross, Cross));
    const float DirLength = std::sqrt(Dot(Dir, Dir));
    const float Cosine = WorldArea > 0 && DirLength > 0 ? std::max(0.05f, std::abs(Dot(Cross, Dir)) / (WorldArea * DirLength)) : 1.f;
    const float PixelWidth = (Footprint.Base + Footprint.PerDistance * T) / std::sqrt(Cosine);
    // A set of texture coordinates at the hit, with the triangle's UV edges
    // (the tangent frame of normal maps) and how many UV units a world
    // length spans.
    struct FUVSet
    {
        float U = 0, V = 0, DU1 = 0, DV1 = 0, DU2 = 0, DV2 = 0, Area = 0, PerWorld = 0;
    };
    const auto MakeSet = [&](const float* A, const float* B, const float* C) {
        FUVSet Set;
        Set.U = W * A[0] + U * B[0] + V * C[0];
        Set.V = W * A[1] + U * B[1] + V * C[1];
        Set.DU1 = B[0] - A[0];
        Set.DV1 = B[1] - A[1];
        Set.DU2 = C[0] - A[0];
        Set.DV2 = C[1] - A[1];
        Set.Area = std::abs(Set.DU1 * Set.DV2 - Set.DU2 * Set.DV1);
        Set.PerWorld = WorldArea > 0 ? std::sqrt(Set.Area / WorldArea) : 0.f;
        return Set;
    };
    const FUVSet First = MakeSet(UV0, UV1, UV2);
    // Set 1 only where a sampled texture names it and the mesh has one.
    const auto NamesSecond = [](bool bSampled, const FMaterialTexture& Slot) { return bSampled && Slot.TexCoord == 1; };
    const bool bSecondSet = !Section.SecondUVs.empty() &&
        (NamesSecond(bBaseColorTexture, Material.BaseColorTexture) || NamesSecond(bMetallicRoughnessTexture, Material.MetallicRoughnessTexture) ||
            NamesSecond(bOcclusionTexture, Material.OcclusionTexture) || NamesSecond(bEmissiveTexture, Material.EmissiveTexture) ||
            NamesSecond(bNormalTexture, Material.NormalTexture));
    const FUVSet Second = bSecondSet ? MakeSet(&Section.SecondUVs[Tri[0] * 2], &Section.SecondUVs[Tri[1] * 2], &Section.SecondUVs[Tri[2] * 2])
                                     : First;
    const auto SetOf = [&](const FMaterialTexture& Slot) -> const FUVSet& { return Slot.TexCoord == 1 ? Second : First; };
    const auto Sample = [&](const FMaterialTexture& Slot, bool bSRGB) {
        const FTextureData& Texture = *Slot.Texture;
        const FUVSet& Set = SetOf(Slot);
        const float Texels = PixelWidth * Set.PerWorld * static_cast<float>(std::max(Texture.Width(), Texture.Height()));
        const float Lod = Texels > 0 ? std::log2(Texels) : 0.f;
        return SampleTexture(Texture, Set.U, Set.V, Lod, bSRGB);
    };
    if (bBaseColorTexture)
    {
        const FLinearColor C = Sample(Material.BaseColorTexture, true);
        Out.BaseColor = {Out.BaseColor.R * C.R, Out.BaseColor.G * C.G, Out.BaseColor.B * C.B, Out.BaseColor.A};
        Out.Opacity *= C.A;
    }
    if (bMetallicRoughnessTexture)
    {
        const FLinearColor C = Sample(Material.MetallicRoughnessTexture, false);
        Out.Roughness *= C.G;
        Out.Metallic *= C.B;
    }
    if (bOcclusionTexture)
    {
        const FLinearColor C = Sample(Material.OcclusionTexture, false);
        Out.AmbientOcclusion *= 1.f + Material.OcclusionStrength * (C.R - 1.f);
    }
    if (bEmissiveTexture)
    {
        const FLinearColor C = Sample(Material.EmissiveTexture, true);
        Out.Emissive = {Out.Emissive.R * C.R, Out.Emissive.G * C.G, Out.Emissive.B * C.B, Out.Emissive.A};
    }
    if (bNormalTexture && SetOf(Material.NormalTexture).Area > 0)
    {
        const FUVSet& Set = SetOf(Material.NormalTexture);
        const float DU1 = Set.DU1, DV1 = Set.DV1, DU2 = Set.DU2, DV2 = Set.DV2;
        // The tangent frame from the triangle's UVs: T along increasing u,
        // B up the texture (decreasing v), both in world space and made
        // orthogonal to the shading normal.
        const float R = 1.f / (DU1 * DV2 - DU2 * DV1);
        float Tangent[3], Bitangent[3];
        for (int K = 0; K < 3; ++K)
        {
            Tangent[K] = (WorldE1[K] * DV2 - WorldE2[K] * DV1) * R;
            Bitangent[K] = -(WorldE2[K] * DU1 - WorldE1[K] * DU2) * R;
        }
        const float TN = Dot(Tangent, Out.Normal), BN = Dot(Bitangent, Out.Normal);
        for (int K = 0; K < 3; ++K)
        {
            Tangent[K] -= TN * Out.Normal[K];
            Bitangent[K] -= BN * Out.Normal[K];
        }
        Normalize(Tangent);
        Normalize(Bitangent);
        const FLinearColor C = Sample(Material.NormalTexture, false);
        const float NX = (C.R * 2.f - 1.f) * Material.NormalScale, NY = (C.G * 2.f - 1.f) * Material.NormalScale, NZ = C.B * 2.f - 1.f;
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
