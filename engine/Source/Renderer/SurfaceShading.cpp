#include "Renderer/SurfaceShading.h"

#include "Renderer/RenderScene.h"
#include "Renderer/TextureSampling.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
void Normalize(float V[3])
{
    const float LengthSquared = V[0] * V[0] + V[1] * V[1] + V[2] * V[2];
    if (LengthSquared > 0)
    {
        const float Inverse = 1.f / std::sqrt(LengthSquared);
        V[0] *= Inverse;
        V[1] *= Inverse;
        V[2] *= Inverse;
    }
}

float Dot(const float A[3], const float B[3])
{
    return A[0] * B[0] + A[1] * B[1] + A[2] * B[2];
}
}

bool EvaluateSurface(const FRenderScene& Scene, const RTCHit& Hit, const FRay3f& Ray, float T, const FPixelFootprint& Footprint,
    FSurfaceSample& Out, bool bNormalMaps)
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

    const float* N0 = V0.Normal;
    const float* N1 = V1.Normal;
    const float* N2 = V2.Normal;
    float Local[3];
    for (int K = 0; K < 3; ++K) Local[K] = W * N0[K] + U * N1[K] + V * N2[K];
    Primitive->WorldToLocal.TransformNormalWithInverse(Local, Out.Normal);
    Normalize(Out.Normal);
    const float E1[3] = {P1[0] - P0[0], P1[1] - P0[1], P1[2] - P0[2]};
    const float E2[3] = {P2[0] - P0[0], P2[1] - P0[1], P2[2] - P0[2]};
    const float LocalGeometric[3] = {E1[1] * E2[2] - E1[2] * E2[1], E1[2] * E2[0] - E1[0] * E2[2], E1[0] * E2[1] - E1[1] * E2[0]};
    float Geometric[3];
    Primitive->WorldToLocal.TransformNormalWithInverse(LocalGeometric, Geometric);
    const float* Dir = Ray.Direction;
    // The face's side is the one its shading normals point to, whatever the
    // winding; seen from behind (the inside of a shell, a two-sided leaf)
    // the normal turns to face the camera, as the surface is drawn for it.
    if (Dot(Geometric, Out.Normal) < 0)
    {
        for (float& C : Geometric) C = -C;
    }
    if (Dot(Geometric, Dir) > 0)
    {
        for (float& C : Out.Normal) C = -C;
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
    const bool bNormalTexture = bNormalMaps && Material.NormalTexture;
    if (!Material.BaseColorTexture && !Material.MetallicRoughnessTexture && !bNormalTexture && !Material.OcclusionTexture &&
        !Material.EmissiveTexture)
    {
        return true;
    }

    // Texture detail: texels per world length on this triangle, times the
    // pixel's width where the ray meets it (wider on a grazing surface).
    const float DU1 = UV1[0] - UV0[0], DV1 = UV1[1] - UV0[1], DU2 = UV2[0] - UV0[0], DV2 = UV2[1] - UV0[1];
    const float UVArea = std::abs(DU1 * DV2 - DU2 * DV1);
    float WorldE1[3], WorldE2[3];
    Primitive->LocalToWorld.TransformVector(E1, WorldE1);
    Primitive->LocalToWorld.TransformVector(E2, WorldE2);
    const float Cross[3] = {WorldE1[1] * WorldE2[2] - WorldE1[2] * WorldE2[1], WorldE1[2] * WorldE2[0] - WorldE1[0] * WorldE2[2],
        WorldE1[0] * WorldE2[1] - WorldE1[1] * WorldE2[0]};
    const float WorldArea = std::sqrt(Dot(Cross, Cross));
    const float DirLength = std::sqrt(Dot(Dir, Dir));
    const float Cosine = WorldArea > 0 && DirLength > 0 ? std::max(0.05f, std::abs(Dot(Cross, Dir)) / (WorldArea * DirLength)) : 1.f;
    const float PixelWidth = (Footprint.Base + Footprint.PerDistance * T) / std::sqrt(Cosine);
    const float UVPerWorld = WorldArea > 0 ? std::sqrt(UVArea / WorldArea) : 0.f;
    const auto Sample = [&](const FMaterialTexture& Slot, bool bSRGB) {
        const FTextureData& Texture = *Slot.Texture;
        const float Texels = PixelWidth * UVPerWorld * static_cast<float>(std::max(Texture.Width(), Texture.Height()));
        const float Lod = Texels > 0 ? std::log2(Texels) : 0.f;
        return SampleTexture(Texture, Out.UV[0], Out.UV[1], Lod, bSRGB);
    };
    if (Material.BaseColorTexture)
    {
        const FLinearColor C = Sample(Material.BaseColorTexture, true);
        Out.BaseColor = {Out.BaseColor.R * C.R, Out.BaseColor.G * C.G, Out.BaseColor.B * C.B, Out.BaseColor.A};
        Out.Opacity *= C.A;
    }
    if (Material.MetallicRoughnessTexture)
    {
        const FLinearColor C = Sample(Material.MetallicRoughnessTexture, false);
        Out.Roughness *= C.G;
        Out.Metallic *= C.B;
    }
    if (Material.OcclusionTexture)
    {
        const FLinearColor C = Sample(Material.OcclusionTexture, false);
        Out.AmbientOcclusion *= 1.f + Material.OcclusionStrength * (C.R - 1.f);
    }
    if (Material.EmissiveTexture)
    {
        const FLinearColor C = Sample(Material.EmissiveTexture, true);
        Out.Emissive = {Out.Emissive.R * C.R, Out.Emissive.G * C.G, Out.Emissive.B * C.B, Out.Emissive.A};
    }
    if (bNormalTexture && UVArea > 0)
    {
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
    RTCRayHit RayHit;
    RayHit.ray.org_x = Ray.Origin[0];
    RayHit.ray.org_y = Ray.Origin[1];
    RayHit.ray.org_z = Ray.Origin[2];
    RayHit.ray.dir_x = Ray.Direction[0];
    RayHit.ray.dir_y = Ray.Direction[1];
    RayHit.ray.dir_z = Ray.Direction[2];
    // Past the last surface by a margin that grows with distance, so the
    // same triangle is not found again through rounding.
    RayHit.ray.tnear = AfterT < 0 ? 0.f : AfterT + std::max(1e-3f, AfterT * 1e-5f);
    RayHit.ray.tfar = std::numeric_limits<float>::infinity();
    RayHit.ray.time = 0;
    RayHit.ray.mask = Mask;
    RayHit.ray.id = 0;
    RayHit.ray.flags = 0;
    RayHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    RayHit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(Scene.GetEmbreeScene(), &Context, &RayHit);
    if (RayHit.hit.geomID == RTC_INVALID_GEOMETRY_ID) return false;
    OutHit = RayHit.hit;
    OutT = RayHit.ray.tfar;
    return true;
}
