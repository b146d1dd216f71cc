/*
 * Computes thin-lens circles of confusion and blurs each pixel by averaging 24 taps spread over
 * its disc. The taps read an unblurred copy of the image, so the result does not depend on the
 * order in which rows are processed.
 */
#include "Renderer/DepthOfField.h"

#include "Core/TaskPool.h"

#include <algorithm>
#include <cmath>

float CircleOfConfusionPixels(const FDepthOfFieldSettings& S, float Depth, int32 ImageWidth)
{
    // Written as !(x > 0) so that NaN inputs also give 0.
    if (!(S.FocalDistance > 0) || !(S.Fstop > 0) || !(S.SensorWidth > 0) || !(Depth > 0)) return 0.f;
    const float HalfAngle = std::clamp(S.HorizontalFieldOfView, 1.f, 179.f) * 0.5f * 0.0174532925f;
    const float Focal = 0.5f * S.SensorWidth / std::tan(HalfAngle);       // mm
    // Focus is held just past the focal length, so Focus - Focal stays positive.
    const float Focus = std::max(S.FocalDistance * 10.f, Focal * 1.001f); // mm
    const float Distance = Depth * 10.f;
    // With the 24.576 mm sensor at 90 degrees (focal length 12.288 mm), f/4, focus at 100 cm and a
    // point at 200 cm, the diameter is about 0.019 mm, which is about 1.5 pixels at 1920 pixels
    // wide.
    const float Diameter = Focal / S.Fstop * Focal * std::abs(Distance - Focus) / (Distance * (Focus - Focal));
    const float Pixels = Diameter / S.SensorWidth * static_cast<float>(ImageWidth);
    return std::min(Pixels, 0.03f * static_cast<float>(ImageWidth));
}

void ApplyDepthOfField(FColorImage& Color, std::span<const float> Depth, const FDepthOfFieldSettings& Settings)
{
    if (!(Settings.FocalDistance > 0)) return;
    const int32 Width = Color.Width, Height = Color.Height;
    if (!Color.HasSize(Width, Height) || Depth.size() != Color.NumPixels()) return;
    const FColorImage Source = Color;
    constexpr int32 Taps = 24;
    ParallelFor(Height, [&](int32 Y) {
        for (int32 X = 0; X < Width; ++X)
        {
            const size_t P = static_cast<size_t>(Y) * Width + X;
            const float Radius = 0.5f * CircleOfConfusionPixels(Settings, Depth[P], Width);
            // Discs under one pixel across stay sharp; the 1.5-pixel example gives a radius of
            // 0.75 and is blurred.
            if (Radius < 0.5f) continue;
            // A sunflower spiral covers the disc evenly.
            const FLinearColor Sum = SumClampedTaps(Source, X, Y, Taps, [&](int32 T, float& DX, float& DY) {
                // The square-root spacing gives each tap an equal share of the disc's area.
                const float R = Radius * std::sqrt((T + 0.5f) / Taps);
                const float Angle = 2.39996323f * static_cast<float>(T);
                DX = R * std::cos(Angle);
                DY = R * std::sin(Angle);
            });
            Color[P] = {Sum.R / Taps, Sum.G / Taps, Sum.B / Taps, Sum.A / Taps};
        }
    });
}
