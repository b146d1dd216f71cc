/*
 * Turns linear radiance into a display picture in place. ComputeExposure meters a scale from the
 * geometric mean luminance. ApplyBloom blurs, at a quarter of the size, what exceeds 1 and adds it
 * back. ApplySceneColorFringe and ApplyVignette reshape the image around its centre, and
 * ApplyToneCurve maps each channel through FilmicToneCurve into 0..1. Each pass splits its rows or
 * pixel blocks over ParallelFor, and each task writes only its own pixels.
 */
#include "Renderer/ToneMapping.h"

#include "Core/TaskPool.h"

#include <algorithm>
#include <cmath>

namespace {
float LuminanceOf(const FLinearColor& C)
{
    // Rec. 709 luminance weights for linear RGB.
    return 0.2126f * C.R + 0.7152f * C.G + 0.0722f * C.B;
}

FLinearColor Scaled(const FLinearColor& C, float S)
{
    // Alpha is left as it is.
    return {C.R * S, C.G * S, C.B * S, C.A};
}

// One Gaussian pass along rows or columns.
void BlurPass(const FColorImage& In, FColorImage& Out, bool bRows, const std::vector<float>& Kernel)
{
    const int32 Width = In.Width, Height = In.Height;
    // Kernel holds one side of a symmetric kernel, index 0 at the centre: a size of 4 gives radius
    // 3, so 7 taps.
    const int32 Radius = static_cast<int32>(Kernel.size()) - 1;
    Out.Reset(Width, Height, FLinearColor{0, 0, 0, 0});
    // Each task writes one row of Out and reads only In, so In and Out must be different images.
    // Taps past an edge repeat the edge pixel, and alpha stays 0.
    ParallelFor(Height, [&](int32 Y) {
        for (int32 X = 0; X < Width; ++X)
        {
            FLinearColor Sum{0, 0, 0, 0};
            for (int32 K = -Radius; K <= Radius; ++K)
            {
                const int32 SX = bRows ? std::clamp(X + K, 0, Width - 1) : X;
                const int32 SY = bRows ? Y : std::clamp(Y + K, 0, Height - 1);
                const FLinearColor& C = In.At(SX, SY);
                const float W = Kernel[static_cast<size_t>(std::abs(K))];
                Sum.R += C.R * W;
                Sum.G += C.G * W;
                Sum.B += C.B * W;
            }
            Out.At(X, Y) = Sum;
        }
    });
}
}

float ComputeExposure(bool bAutomatic, float Bias, const FColorImage& Radiance)
{
    // A non-finite bias counts as 0, and the bias is clamped to ±32.
    const float Manual = std::exp2(std::isfinite(Bias) ? std::clamp(Bias, -32.f, 32.f) : 0.f);
    if (!bAutomatic) return Manual;
    double LogSum = 0;
    size_t Count = 0;
    for (const FLinearColor& C : Radiance.Pixels)
    {
        const float L = LuminanceOf(C);
        // Zero, negative, NaN and infinite luminances are skipped, so they do not pull the log
        // mean.
        if (!(L > 0) || !std::isfinite(L)) continue;
        LogSum += std::log(std::max(L, 1e-6f));
        ++Count;
    }
    // With no usable pixel, only the manual scale applies.
    if (Count == 0) return Manual;
    const double Mean = std::exp(LogSum / static_cast<double>(Count));
    // For example, a geometric mean of 0.72 gives 0.18 / 0.72 = 0.25, which is then multiplied by
    // 2^bias.
    const float Auto = static_cast<float>(std::clamp(0.18 / Mean, std::exp2(-16.0), std::exp2(16.0)));
    return Auto * Manual;
}

float FilmicToneCurve(float X)
{
    // NaN and values not above zero map to black.
    if (!(X > 0)) return 0.f;
    if (!std::isfinite(X)) return 1.f;
    // For example, X = 1 gives 2.54 / 3.16 ≈ 0.80.
    const float Y = (X * (2.51f * X + 0.03f)) / (X * (2.43f * X + 0.59f) + 0.14f);
    return std::clamp(Y, 0.f, 1.f);
}

void ApplyBloom(FColorImage& Color, float Intensity)
{
    const int32 Width = Color.Width, Height = Color.Height;
    if (!(Intensity > 0) || Width <= 0 || Height <= 0) return;
    constexpr int32 Factor = 4;
    // For example, 1920x1080 gives 480x270. A side shorter than 4 still gets one pixel.
    const int32 SW = std::max(1, Width / Factor), SH = std::max(1, Height / Factor);
    FColorImage Small(SW, SH, FLinearColor{0, 0, 0, 0});
    bool bAnyBright = false;
    ParallelFor(SH, [&](int32 Y) {
        for (int32 X = 0; X < SW; ++X)
        {
            FLinearColor Sum{0, 0, 0, 0};
            int32 N = 0;
            for (int32 DY = 0; DY < Factor; ++DY)
            {
                for (int32 DX = 0; DX < Factor; ++DX)
                {
                    // The last, partial block repeats the edge pixels.
                    const int32 PX = std::min(X * Factor + DX, Width - 1), PY = std::min(Y * Factor + DY, Height - 1);
                    const FLinearColor& C = Color.At(PX, PY);
                    // Non-finite pixels are left out of the 4x4 average, and a block with none
                    // left stays zero.
                    if (!std::isfinite(C.R + C.G + C.B)) continue;
                    Sum.R += std::max(0.f, C.R - 1.f);
                    Sum.G += std::max(0.f, C.G - 1.f);
                    Sum.B += std::max(0.f, C.B - 1.f);
                    ++N;
                }
            }
            Small.At(X, Y) = N ? Scaled(Sum, 1.f / N) : Sum;
        }
    });
    for (const FLinearColor& C : Small.Pixels) bAnyBright = bAnyBright || C.R > 0 || C.G > 0 || C.B > 0;
    // With nothing above 1 anywhere, the blur and the add-back are skipped.
    if (!bAnyBright) return;
    // For example, a width of 1920 gives sigma 4.8 and radius ceil(14.4) = 15. Total counts every
    // off-centre weight twice, so the full 31-tap kernel sums to 1.
    const float Sigma = std::max(1.f, 0.01f * Width / Factor);
    const int32 Radius = static_cast<int32>(std::ceil(3 * Sigma));
    std::vector<float> Kernel(static_cast<size_t>(Radius) + 1);
    float Total = 0;
    for (int32 K = 0; K <= Radius; ++K)
    {
        Kernel[static_cast<size_t>(K)] = std::exp(-0.5f * K * K / (Sigma * Sigma));
        Total += K == 0 ? Kernel[0] : 2 * Kernel[static_cast<size_t>(K)];
    }
    for (float& W : Kernel) W /= Total;
    FColorImage Temp;
    BlurPass(Small, Temp, true, Kernel);
    // The vertical pass writes back into Small, which then holds the blurred glow.
    BlurPass(Temp, Small, false, Kernel);
    ParallelFor(Height, [&](int32 Y) {
        // Maps the centre of a full-size pixel into Small. For example, Y = 5 gives 5.5 / 4 − 0.5
        // = 0.875, while Y = 0 gives −0.375, which is clamped to 0.
        const float SY = std::clamp((Y + 0.5f) / Factor - 0.5f, 0.f, static_cast<float>(SH - 1));
        const int32 Y0 = static_cast<int32>(SY), Y1 = std::min(Y0 + 1, SH - 1);
        const float FY = SY - Y0;
        for (int32 X = 0; X < Width; ++X)
        {
            const float SX = std::clamp((X + 0.5f) / Factor - 0.5f, 0.f, static_cast<float>(SW - 1));
            const int32 X0 = static_cast<int32>(SX), X1 = std::min(X0 + 1, SW - 1);
            const float FX = SX - X0;
            const auto At = [&](int32 PX, int32 PY) -> const FLinearColor& { return Small.At(PX, PY); };
            const float W00 = (1 - FX) * (1 - FY), W10 = FX * (1 - FY), W01 = (1 - FX) * FY, W11 = FX * FY;
            FLinearColor& C = Color.At(X, Y);
            C.R += Intensity * (At(X0, Y0).R * W00 + At(X1, Y0).R * W10 + At(X0, Y1).R * W01 + At(X1, Y1).R * W11);
            C.G += Intensity * (At(X0, Y0).G * W00 + At(X1, Y0).G * W10 + At(X0, Y1).G * W01 + At(X1, Y1).G * W11);
            C.B += Intensity * (At(X0, Y0).B * W00 + At(X1, Y0).B * W10 + At(X0, Y1).B * W01 + At(X1, Y1).B * W11);
        }
    });
}

void ApplySceneColorFringe(FColorImage& Color, float Intensity)
{
    const int32 Width = Color.Width, Height = Color.Height;
    if (!(Intensity > 0) || Width <= 0 || Height <= 0) return;
    // Samples come from this copy, so rows already shifted are never read again.
    const FColorImage Source = Color;
    // Intensity is capped at 5, so the scale moves by at most 0.025.
    const float Shift = std::min(Intensity, 5.f) * 0.005f;
    const float CX = 0.5f * Width, CY = 0.5f * Height;
    const auto Bilinear = [&](float X, float Y, int Channel) {
        // Subtracting 0.5 turns pixel-centre coordinates into texel indices; sampling clamps at
        // the borders.
        X = std::clamp(X - 0.5f, 0.f, static_cast<float>(Width - 1));
        Y = std::clamp(Y - 0.5f, 0.f, static_cast<float>(Height - 1));
        const int32 X0 = static_cast<int32>(X), Y0 = static_cast<int32>(Y);
        const int32 X1 = std::min(X0 + 1, Width - 1), Y1 = std::min(Y0 + 1, Height - 1);
        const float FX = X - X0, FY = Y - Y0;
        const auto V = [&](int32 PX, int32 PY) { return (&Source.At(PX, PY).R)[Channel]; };
        return (V(X0, Y0) * (1 - FX) + V(X1, Y0) * FX) * (1 - FY) + (V(X0, Y1) * (1 - FX) + V(X1, Y1) * FX) * FY;
    };
    ParallelFor(Height, [&](int32 Y) {
        for (int32 X = 0; X < Width; ++X)
        {
            const float DX = X + 0.5f - CX, DY = Y + 0.5f - CY;
            FLinearColor& C = Color.At(X, Y);
            // Red is read from farther out along the ray from the centre and blue from nearer in.
            // Green and alpha are kept.
            C.R = Bilinear(CX + DX * (1 + Shift), CY + DY * (1 + Shift), 0);
            C.B = Bilinear(CX + DX * (1 - Shift), CY + DY * (1 - Shift), 2);
        }
    });
}

void ApplyVignette(FColorImage& Color, float Intensity)
{
    const int32 Width = Color.Width, Height = Color.Height;
    if (!(Intensity > 0) || Width <= 0 || Height <= 0) return;
    const float Strength = std::min(Intensity, 1.f);
    const float HalfDiagonal =
        0.5f * std::sqrt(static_cast<float>(Width) * Width + static_cast<float>(Height) * Height);
    ParallelFor(Height, [&](int32 Y) {
        for (int32 X = 0; X < Width; ++X)
        {
            const float DX = X + 0.5f - 0.5f * Width, DY = Y + 0.5f - 0.5f * Height;
            // R is 0 at the centre and about 1.414 in a corner.
            const float R = std::sqrt(DX * DX + DY * DY) / HalfDiagonal * 1.41421356f;
            // T is 0 up to R = 0.4 and reaches 1 at R = 1.2. A corner therefore gets the full
            // factor of 1 − Strength.
            const float T = std::clamp((R - 0.4f) / 0.8f, 0.f, 1.f);
            const float Factor = 1.f - Strength * T * T * (3 - 2 * T);
            FLinearColor& C = Color.At(X, Y);
            C = Scaled(C, Factor);
        }
    });
}

void ApplyToneCurve(FColorImage& Color)
{
    const size_t Count = Color.NumPixels();
    // Works in blocks of 4096 pixels: 10000 pixels give 3 blocks, the last holding 1808.
    ParallelFor(static_cast<int32>((Count + 4095) / 4096), [&](int32 Block) {
        const size_t Begin = static_cast<size_t>(Block) * 4096, End = std::min(Count, Begin + 4096);
        for (size_t I = Begin; I < End; ++I)
        {
            FLinearColor& C = Color[I];
            C = {FilmicToneCurve(C.R), FilmicToneCurve(C.G), FilmicToneCurve(C.B), C.A};
        }
    });
}
