#pragma once
// Depth of field of a thin lens: each pixel is blurred over its circle of
// confusion, the image of a point at its depth when the lens focuses at
// FocalDistance with the f-number Fstop. The lens's focal length comes from
// the field of view and the sensor width (36 mm at 90 degrees is 18 mm).
// The circle is cut to 3 % of the image width; a focal distance of 0 (or
// below) leaves the picture sharp.
#include "Core/CoreTypes.h"
#include "Core/Math.h"
#include "Renderer/Image.h"

#include <span>

struct FDepthOfFieldSettings
{
    float FocalDistance = 0.f; // cm
    float Fstop = 4.f;
    float SensorWidth = 24.576f;        // mm
    float HorizontalFieldOfView = 90.f; // degrees
};

// Circle-of-confusion diameter in pixels of a point at Depth (cm).
float CircleOfConfusionPixels(const FDepthOfFieldSettings& Settings, float Depth, int32 ImageWidth);

// Depth: one value a pixel of Color.
void ApplyDepthOfField(FColorImage& Color, std::span<const float> Depth, const FDepthOfFieldSettings& Settings);
