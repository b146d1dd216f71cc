#pragma once
// A camera as rays see it: where pixels look, and where a world point lands
// on the image. Pixel (0, 0) is the top-left corner of the image; x grows
// to the right, y downwards. Normalised device coordinates (NDC) run from
// -1 to 1 left to right and bottom to top.
#include "Core/CoreTypes.h"
#include "Core/Math.h"

#include <string>

struct FViewProjection
{
    FVector Origin;                 // cm
    FQuat Rotation;                 // looks down its local +X, +Z up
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
    // non-finite size, field of view or width).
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
    // NDC of a world point; false when it lies behind a perspective camera.
    bool ProjectToNdc(const FVector& World, double& OutX, double& OutY) const;
    // Scene depth: distance along the view axis, cm.
    double SceneDepth(const FVector& World) const { return FVector::DotProduct(World - Origin, Forward()); }
};
