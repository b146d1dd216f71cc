#pragma once
// An image the renderer works on between its steps: its size and its
// pixels, rows from the top, one value a pixel. The size travels with the
// pixels, so a step cannot read a picture at another image's size.
#include "Core/CoreTypes.h"
#include "Core/Math.h"

#include <algorithm>
#include <cmath>
#include <vector>

template <typename T>
struct TImage
{
    int32 Width = 0;
    int32 Height = 0;
    std::vector<T> Pixels;

    TImage() = default;
    TImage(int32 InWidth, int32 InHeight, const T& Fill = T()) { Reset(InWidth, InHeight, Fill); }

    // Takes the size with every pixel at Fill, keeping the storage it has.
    void Reset(int32 InWidth, int32 InHeight, const T& Fill = T())
    {
        Width = InWidth;
        Height = InHeight;
        Pixels.assign(static_cast<size_t>(InWidth) * static_cast<size_t>(InHeight), Fill);
    }

    bool IsEmpty() const { return Pixels.empty(); }
    size_t NumPixels() const { return Pixels.size(); }
    bool HasSize(int32 InWidth, int32 InHeight) const
    {
        return Width == InWidth && Height == InHeight &&
               Pixels.size() == static_cast<size_t>(InWidth) * static_cast<size_t>(InHeight);
    }
    size_t IndexOf(int32 X, int32 Y) const { return static_cast<size_t>(Y) * static_cast<size_t>(Width) + X; }

    T& operator[](size_t Index) { return Pixels[Index]; }
    const T& operator[](size_t Index) const { return Pixels[Index]; }
    T& At(int32 X, int32 Y) { return Pixels[IndexOf(X, Y)]; }
    const T& At(int32 X, int32 Y) const { return Pixels[IndexOf(X, Y)]; }
};

// Linear RGB with alpha: radiance, the picture's stages, post-process images.
using FColorImage = TImage<FLinearColor>;
// One value a pixel: ambient occlusion.
using FScalarImage = TImage<float>;

// The sum of Taps pixels of Source around pixel (X, Y), for the blurs that
// average a pixel over a shape (a lens's disc, a motion's line): tap T is
// the pixel under the centre of (X, Y) moved by Offset(T, OutX, OutY)
// pixels, clamped to the image's edge.
template <typename TOffset>
inline FLinearColor SumClampedTaps(const FColorImage& Source, int32 X, int32 Y, int32 Taps, const TOffset& Offset)
{
    FLinearColor Sum{0, 0, 0, 0};
    for (int32 T = 0; T < Taps; ++T)
    {
        float DX, DY;
        Offset(T, DX, DY);
        const int32 SX = std::clamp(static_cast<int32>(std::floor(X + 0.5f + DX)), 0, Source.Width - 1);
        const int32 SY = std::clamp(static_cast<int32>(std::floor(Y + 0.5f + DY)), 0, Source.Height - 1);
        const FLinearColor& C = Source.At(SX, SY);
        Sum.R += C.R;
        Sum.G += C.G;
        Sum.B += C.B;
        Sum.A += C.A;
    }
    return Sum;
}
