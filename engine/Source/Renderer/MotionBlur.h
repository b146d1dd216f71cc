#pragma once
// Motion blur from the velocity buffer: each pixel averages the picture
// along its own motion, centred on it (what the shutter saw while the
// surface crossed it).
//
// The blur vector of a pixel is its velocity (NDC, y up) in pixels times
// Amount (the share of the frame the shutter is open), cut to
// MaxPercent % of the image width. Quality 0 switches it off; 1 to 4 take
// 4, 8, 12 or 16 taps. The background moves with the camera's turn.
#include "Core/CoreTypes.h"
#include "Core/Math.h"
#include "Renderer/Image.h"

#include <span>

struct FMotionBlurSettings
{
    int32 Quality = 4;
    float Amount = 0.5f;
    float MaxPercent = 5.f;
};

// The settings of a view: r.MotionBlurQuality, and r.MotionBlur.Amount and
// r.MotionBlur.Max overriding the view's amount and maximum when 0 or
// above.
FMotionBlurSettings ResolveMotionBlurSettings(float ViewAmount, float ViewMax);

// Velocity: two floats a pixel of Color.
void ApplyMotionBlur(FColorImage& Color, std::span<const float> Velocity, const FMotionBlurSettings& Settings);
