#pragma once
// A camera as rays see it: where pixels look, and where a world point lands
// on the image. Pixel (0, 0) is the top-left corner of the image; x grows
// to the right, y downwards. Normalised device coordinates (NDC) run from
// -1 to 1 left to right and bottom to top.
#include "Core/CoreTypes.h"
#include "Core/Math.h"

#include <string>

// Per-frame constants that turn pixel coordinates into rays in float, as
// primary-ray loops want them. Perspective directions are not normalised:
// their component along the view axis is 1, so a hit's distance along the
// ray is its scene depth.
struct FRayBasis
{
    float Origin[3];
    float Forward[3];
    float Right[3]; // scaled to half the image width at unit depth (or in cm)
    float Up[3];    // scaled to half the image height
    float NdcPerPixelX;
    float NdcPerPixelY;
    float JitterX;
    float JitterY;
    bool bOrthographic;

    // The ray through image point (X, Y) in pixels, jitter added.
    void Ray(float X, float Y, float OutOrigin[3], float OutDirection[3]) const
    {
        const float NdcX = (X + JitterX) * NdcPerPixelX - 1.f;
        const float NdcY = 1.f - (Y + JitterY) * NdcPerPixelY;
        for (int K = 0; K < 3; ++K)
        {
            const float Side = Right[K] * NdcX + Up[K] * NdcY;
            OutOrigin[K] = bOrthographic ? Origin[K] + Side : Origin[K];
            OutDirection[K] = bOrthographic ? Forward[K] : Forward[K] + Side;
        }
    }
};

// How far from the world's origin a camera may stand, and from the camera
// any part of the scene may lie, in cm (1,000 km). Rays, hits and the ray
// tracer's boxes are single floats: at 1e8 cm one step of a float is 8 cm,
// still far below a pixel of anything a camera there frames, while beyond
// about 1e18 the intersector's own error bounds overflow and it fails.
inline constexpr double MaxViewDistance = 1e8;

struct FViewProjection
{
    FVector Origin; // cm
    FQuat Rotation; // looks down its local +X, +Z up
    bool bOrthographic = false;
    double HorizontalFieldOfView = 90.0; // degrees, perspective
    double OrthoWidth = 512.0;           // cm, orthographic
    int32 Width = 0;
    int32 Height = 0;
    // Sub-pixel offset of every ray, in pixels (the pipeline's spatial
    // samples); projections leave it out so motion carries no jitter.
    double JitterX = 0;
    double JitterY = 0;

    // False with a reason when the view cannot be rendered (zero or
    // non-finite size, field of view or width, a camera not placed by
    // finite numbers or farther than MaxViewDistance from the origin).
    bool Validate(std::string& OutError) const;

    FVector Forward() const { return Rotation.GetForwardVector(); }
    FVector Right() const { return Rotation.GetRightVector(); }
    FVector Up() const { return Rotation.GetUpVector(); }
    // Half the image width and height at unit distance (perspective) or in
    // cm (orthographic).
    double HalfWidthExtent() const;
    double HalfHeightExtent() const { return HalfWidthExtent() * Height / Width; }

    // The ray through image point (X, Y) in pixels (pixel centres at .5),
    // jitter added.
    void PixelRay(double X, double Y, FVector& OutOrigin, FVector& OutDirection) const;
    FRayBasis MakeRayBasis() const;
    // NDC of a world point; false when it lies behind a perspective camera.
    bool ProjectToNdc(const FVector& World, double& OutX, double& OutY) const;
    // Scene depth: distance along the view axis, cm.
    double SceneDepth(const FVector& World) const { return FVector::DotProduct(World - Origin, Forward()); }
};
