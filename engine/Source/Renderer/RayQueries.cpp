#include "Renderer/RayQueries.h"

#include "Renderer/RenderScene.h"

#include <limits>

bool IsShadowed(const FRenderScene& Scene, const FVec3& Origin, const FVec3& Direction, float MaxDistance)
{
    RTCIntersectContext Context;
    rtcInitIntersectContext(&Context);
    RTCRay Ray;
    Ray.org_x = Origin.X;
    Ray.org_y = Origin.Y;
    Ray.org_z = Origin.Z;
    Ray.dir_x = Direction.X;
    Ray.dir_y = Direction.Y;
    Ray.dir_z = Direction.Z;
    Ray.tnear = 0.f;
    Ray.tfar = std::isfinite(MaxDistance) ? std::max(0.f, MaxDistance * (1.f - 1e-4f) - 0.01f) : std::numeric_limits<float>::infinity();
    Ray.time = 0;
    Ray.mask = ERenderMask::Shadow;
    Ray.id = 0;
    Ray.flags = 0;
    rtcOccluded1(Scene.GetEmbreeScene(), &Context, &Ray);
    return Ray.tfar < 0;
}

bool TraceSurface(const FRenderScene& Scene, const FVec3& Origin, const FVec3& Direction, FSurfaceSample& Out)
{
    const FRay3f Ray{{Origin.X, Origin.Y, Origin.Z}, {Direction.X, Direction.Y, Direction.Z}};
    RTCHit Hit;
    float T = 0;
    if (!TraceFurther(Scene, Ray, -1.f, ERenderMask::Primary, Hit, T)) return false;
    for (int32 Layer = 0; Layer < MaxSurfaceLayers; ++Layer)
    {
        if (!EvaluateSurface(Scene, Hit, Ray, T, FPixelFootprint{}, Out)) return false;
        const FRenderMaterial& Material = *Out.Material;
        if (!Material.IsTranslucent() && (!Material.IsMasked() || Out.Opacity >= Material.OpacityMaskClipValue)) return true;
        if (!TraceFurther(Scene, Ray, T, ERenderMask::Primary, Hit, T)) return false;
    }
    return false;
}
