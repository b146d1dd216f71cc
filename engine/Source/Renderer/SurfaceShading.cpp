#include "Renderer/SurfaceShading.h"

#include "Renderer/RenderScene.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
void Normalize(float V[3])
{
    const float Length = std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]);
    if (Length > 0)
    {
        V[0] /= Length;
        V[1] /= Length;
        V[2] /= Length;
    }
}

float Dot(const float A[3], const float B[3])
{
    return A[0] * B[0] + A[1] * B[1] + A[2] * B[2];
}
}

bool EvaluateSurface(const FRenderScene& Scene, const RTCHit& Hit, const FVector& Origin, const FVector& Direction, float T,
    FSurfaceSample& Out)
{
    const FPrimitiveSceneInfo* Primitive = Scene.GetPrimitive(Hit.instID[0]);
    if (!Primitive || !Primitive->Mesh || Hit.geomID >= Primitive->Mesh->GetSections().size()) return false;
    const FRenderMeshSection& Section = Primitive->Mesh->GetSections()[Hit.geomID];
    if (static_cast<size_t>(Hit.primID) * 3 + 2 >= Section.Indices.size()) return false;
    Out.Primitive = Primitive;
    Out.Material = &Primitive->Materials[Hit.geomID];
    const uint32* Tri = &Section.Indices[static_cast<size_t>(Hit.primID) * 3];
    const float U = Hit.u, V = Hit.v, W = 1.f - Hit.u - Hit.v;
    const float* P0 = &Section.Positions[Tri[0] * 3];
    const float* P1 = &Section.Positions[Tri[1] * 3];
    const float* P2 = &Section.Positions[Tri[2] * 3];
    for (int K = 0; K < 3; ++K) Out.LocalPosition[K] = W * P0[K] + U * P1[K] + V * P2[K];
    float World[3];
    Primitive->LocalToWorld.TransformPoint(Out.LocalPosition, World);
    Out.WorldPosition = FVector(World[0], World[1], World[2]);
    (void)Origin;
    (void)T;

    const float* N0 = &Section.Normals[Tri[0] * 3];
    const float* N1 = &Section.Normals[Tri[1] * 3];
    const float* N2 = &Section.Normals[Tri[2] * 3];
    float Local[3];
    for (int K = 0; K < 3; ++K) Local[K] = W * N0[K] + U * N1[K] + V * N2[K];
    Primitive->WorldToLocal.TransformNormalWithInverse(Local, Out.Normal);
    Normalize(Out.Normal);
    const float E1[3] = {P1[0] - P0[0], P1[1] - P0[1], P1[2] - P0[2]};
    const float E2[3] = {P2[0] - P0[0], P2[1] - P0[1], P2[2] - P0[2]};
    const float LocalGeometric[3] = {E1[1] * E2[2] - E1[2] * E2[1], E1[2] * E2[0] - E1[0] * E2[2], E1[0] * E2[1] - E1[1] * E2[0]};
    float Geometric[3];
    Primitive->WorldToLocal.TransformNormalWithInverse(LocalGeometric, Geometric);
    const float Dir[3] = {static_cast<float>(Direction.X), static_cast<float>(Direction.Y), static_cast<float>(Direction.Z)};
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

    const float* UV0 = &Section.UVs[Tri[0] * 2];
    const float* UV1 = &Section.UVs[Tri[1] * 2];
    const float* UV2 = &Section.UVs[Tri[2] * 2];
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
    return true;
}

bool TraceFurther(const FRenderScene& Scene, const FVector& Origin, const FVector& Direction, float AfterT, uint32 Mask, RTCHit& OutHit,
    float& OutT)
{
    RTCIntersectContext Context;
    rtcInitIntersectContext(&Context);
    RTCRayHit RayHit;
    RayHit.ray.org_x = static_cast<float>(Origin.X);
    RayHit.ray.org_y = static_cast<float>(Origin.Y);
    RayHit.ray.org_z = static_cast<float>(Origin.Z);
    RayHit.ray.dir_x = static_cast<float>(Direction.X);
    RayHit.ray.dir_y = static_cast<float>(Direction.Y);
    RayHit.ray.dir_z = static_cast<float>(Direction.Z);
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
