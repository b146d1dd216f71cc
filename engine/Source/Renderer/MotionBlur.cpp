/*
 * Resolves motion blur settings from the view and console variables, then blurs a colour image
 * along each pixel's velocity. ApplyMotionBlur relies on ResolveMotionBlurSettings for ranges and
 * only checks that quality, amount and maximum are positive before it starts.
 */
#include "Renderer/MotionBlur.h"

#include "Core/ConsoleManager.h"
#include "Core/TaskPool.h"

#include <algorithm>
#include <cmath>

FMotionBlurSettings ResolveMotionBlurSettings(float ViewAmount, float ViewMax)
{
    FMotionBlurSettings Out;
    Out.Amount = ViewAmount;
    Out.MaxPercent = ViewMax;
    IConsoleManager& Console = IConsoleManager::Get();
    Out.Quality = GetConsoleInt("r.MotionBlurQuality", Out.Quality);
    // A negative or NaN console value fails the test and leaves the view's value in place.
    if (const IConsoleVariable* Amount = Console.FindConsoleVariable("r.MotionBlur.Amount");
        Amount && Amount->GetFloat() >= 0)
    {
        Out.Amount = Amount->GetFloat();
    }
    if (const IConsoleVariable* Max = Console.FindConsoleVariable("r.MotionBlur.Max"); Max && Max->GetFloat() >= 0)
    {
        Out.MaxPercent = Max->GetFloat();
    }
    // After the overrides every value is brought into range: quality 0 to 4, and a non-finite or
    // negative amount or maximum becomes 0, which switches the blur off.
    Out.Quality = std::clamp(Out.Quality, 0, 4);
    if (!std::isfinite(Out.Amount) || Out.Amount < 0) Out.Amount = 0;
    if (!std::isfinite(Out.MaxPercent) || Out.MaxPercent < 0) Out.MaxPercent = 0;
    return Out;
}

void ApplyMotionBlur(FColorImage& Color, std::span<const float> Velocity, const FMotionBlurSettings& Settings)
{
    // Written as !(x > 0) so that NaN settings also return without touching the picture.
    if (Settings.Quality <= 0 || !(Settings.Amount > 0) || !(Settings.MaxPercent > 0)) return;
    const int32 Width = Color.Width, Height = Color.Height;
    // A velocity buffer without exactly two floats per pixel leaves the picture unblurred.
    if (!Color.HasSize(Width, Height) || Velocity.size() != Color.NumPixels() * 2) return;
    const int32 Taps = 4 * Settings.Quality;
    // The cap is a share of the width: 5 % of 1920 pixels is 96 pixels.
    const float MaxLength = Settings.MaxPercent * 0.01f * Width;
    // Taps read from this copy, so rows blurred in parallel never see pixels that are already
    // blurred.
    const FColorImage Source = Color;
    ParallelFor(Height, [&](int32 Y) {
        for (int32 X = 0; X < Width; ++X)
        {
            const size_t P = static_cast<size_t>(Y) * Width + X;
            // NDC spans 2 across the image, hence half the width per unit; y is negated because
            // rows go down. Example: velocity 0.1, width 1000 and amount 0.5 give 25 pixels.
            float DX = Velocity[P * 2] * 0.5f * Width * Settings.Amount;
            float DY = -Velocity[P * 2 + 1] * 0.5f * Height * Settings.Amount;
            const float Length = std::sqrt(DX * DX + DY * DY);
            // Motions under half a pixel, and NaN lengths, keep the pixel as it is.
            if (!(Length >= 0.5f)) continue;
            if (Length > MaxLength)
            {
                DX *= MaxLength / Length;
                DY *= MaxLength / Length;
            }
            // Centred on the pixel: from half the blur behind it to half ahead.
            const FLinearColor Sum = SumClampedTaps(Source, X, Y, Taps, [&](int32 T, float& OutX, float& OutY) {
                // With 4 taps, F is −0.375, −0.125, 0.125 and 0.375, spread evenly and symmetric
                // about the pixel.
                const float F = (T + 0.5f) / Taps - 0.5f;
                OutX = DX * F;
                OutY = DY * F;
            });
            const float Inverse = 1.f / Taps;
            Color[P] = {Sum.R * Inverse, Sum.G * Inverse, Sum.B * Inverse, Sum.A * Inverse};
        }
    });
}
