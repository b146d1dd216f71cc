/*
 * Answers the two secondary-ray queries with Embree: a shadow test as one occlusion ray, and a
 * closest-surface trace that steps past translucent and cut-out layers, up to MaxSurfaceLayers of
 * them.
 */
#include "Renderer/RayQueries.h"

#include "Renderer/RenderScene.h"

#include <limits>

bool IsShadowed(const FRenderScene& Scene, const FVec3& Origin, const FVec3& Direction, float MaxDistance)
{
    RTCIntersectContext Context;
    rtcInitIntersectContext(&Context);
    const float From[3] = {Origin.X, Origin.Y, Origin.Z}, Along[3] = {Direction.X, Direction.Y, Direction.Z};
    // The far end is pulled in by a relative and a fixed margin, so a caster lying right at the
    // end point does not count: MaxDistance 1000 gives 999.89, and short distances clamp at 0.
    const float Far = std::isfinite(MaxDistance) ? std::max(0.f, MaxDistance * (1.f - 1e-4f) - 0.01f)
                                                 : std::numeric_limits<float>::infinity();
    RTCRay Ray = MakeRay(From, Along, 0.f, Far, ERenderMask::Shadow);
    rtcOccluded1(Scene.GetEmbreeScene(), &Context, &Ray);
    // Embree marks an occluded ray by setting tfar to negative infinity.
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
        if (!Material.IsTranslucent() && (!Material.IsMasked() || Out.Opacity >= Material.OpacityMaskClipValue))
            return true;
        if (!TraceFurther(Scene, Ray, T, ERenderMask::Primary, Hit, T)) return false;
    }
    return false;
}
