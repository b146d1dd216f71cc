#include "Renderer/TextureSampling.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {
// Byte to [0, 1], the same values as dividing (a division per channel
// costs more than the rest of a texel).
const std::array<float, 256>& UnitFromByte()
{
    static const std::array<float, 256> Table = [] {
        std::array<float, 256> Out{};
        for (int I = 0; I < 256; ++I) Out[I] = I / 255.f;
        return Out;
    }();
    return Table;
}

const std::array<float, 256>& SrgbToLinear()
{
    static const std::array<float, 256> Table = [] {
        std::array<float, 256> Out{};
        for (int I = 0; I < 256; ++I)
        {
            const float C = I / 255.f;
            Out[I] = C <= 0.04045f ? C / 12.92f : std::pow((C + 0.055f) / 1.055f, 2.4f);
        }
        return Out;
    }();
    return Table;
}

int32 Wrap(int32 I, int32 Size, ETextureWrap Mode)
{
    switch (Mode)
    {
    case ETextureWrap::Clamp: return std::clamp(I, 0, Size - 1);
    case ETextureWrap::Mirror:
    {
        const int32 Period = 2 * Size;
        int32 M = I % Period;
        if (M < 0) M += Period;
        return M < Size ? M : Period - 1 - M;
    }
    case ETextureWrap::Repeat: break;
    }
    // Mip sizes are mostly powers of two, where repeating is a mask (two's
    // complement wraps negative coordinates too).
    if ((Size & (Size - 1)) == 0) return I & (Size - 1);
    const int32 M = I % Size;
    return M < 0 ? M + Size : M;
}

// Both texels a bilinear footprint spans along one axis, I and I + 1. A
// repeating power-of-two size (most mips) is two masks, without a call per
// texel.
inline void WrapPair(int32 I, int32 Size, ETextureWrap Mode, int32& OutA, int32& OutB)
{
    if (Mode == ETextureWrap::Repeat && (Size & (Size - 1)) == 0)
    {
        OutA = I & (Size - 1);
        OutB = (I + 1) & (Size - 1);
        return;
    }
    OutA = Wrap(I, Size, Mode);
    OutB = Wrap(I + 1, Size, Mode);
}

// std::floor of a finite float without the library call (the baseline
// instruction set has no rounding instruction): from 2^23 up every float
// is a whole number already.
inline float FloorOf(float X)
{
    if (!(std::abs(X) < 8388608.f)) return X;
    const float Truncated = static_cast<float>(static_cast<int32>(X));
    return X < Truncated ? Truncated - 1.f : Truncated;
}

// Texels and their blends stay in one SSE register each: built from
// scalars in memory they stalled on every load. Lane by lane the arithmetic
// is the scalar one.
// Linear texels (no ColorTable) convert their four bytes together, to the
// same quotients as the table's (byte / 255, rounded once).
inline __m128 Texel(const uint8* Row, int32 X, const float* ColorTable, const float* AlphaTable)
{
    const uint8* P = Row + static_cast<size_t>(X) * 4;
    if (!ColorTable)
    {
        int32 Bits;
        std::memcpy(&Bits, P, sizeof(Bits));
        const __m128i Zero = _mm_setzero_si128();
        const __m128i Channels = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(Bits), Zero), Zero);
        return _mm_div_ps(_mm_cvtepi32_ps(Channels), _mm_set1_ps(255.f));
    }
    return _mm_setr_ps(ColorTable[P[0]], ColorTable[P[1]], ColorTable[P[2]], AlphaTable[P[3]]);
}

inline const uint8* RowOf(const FTextureMip& Mip, int32 Y)
{
    return Mip.Pixels.data() + static_cast<size_t>(Y) * static_cast<size_t>(Mip.Width) * 4;
}

__m128 Mix(__m128 P, __m128 Q, float T)
{
    return _mm_add_ps(P, _mm_mul_ps(_mm_sub_ps(Q, P), _mm_set1_ps(T)));
}

__m128 Bilinear(const FTextureMip& Mip, const FTextureSampler& Sampler, float U, float V, const float* ColorTable, bool bNearest)
{
    const float* AlphaTable = UnitFromByte().data();
    // Texel centres sit at half-integers.
    const float X = U * Mip.Width - 0.5f, Y = V * Mip.Height - 0.5f;
    if (bNearest)
    {
        const int32 NY = Wrap(static_cast<int32>(FloorOf(Y + 0.5f)), Mip.Height, Sampler.WrapV);
        return Texel(RowOf(Mip, NY), Wrap(static_cast<int32>(FloorOf(X + 0.5f)), Mip.Width, Sampler.WrapU), ColorTable, AlphaTable);
    }
    const float FX = FloorOf(X), FY = FloorOf(Y);
    int32 WX0, WX1, WY0, WY1;
    WrapPair(static_cast<int32>(FX), Mip.Width, Sampler.WrapU, WX0, WX1);
    WrapPair(static_cast<int32>(FY), Mip.Height, Sampler.WrapV, WY0, WY1);
    const float TX = X - FX, TY = Y - FY;
    const uint8* Row0 = RowOf(Mip, WY0);
    const uint8* Row1 = RowOf(Mip, WY1);
    const __m128 Top = Mix(Texel(Row0, WX0, ColorTable, AlphaTable), Texel(Row0, WX1, ColorTable, AlphaTable), TX);
    const __m128 Bottom = Mix(Texel(Row1, WX0, ColorTable, AlphaTable), Texel(Row1, WX1, ColorTable, AlphaTable), TX);
    return Mix(Top, Bottom, TY);
}

FLinearColor ToColor(__m128 Value)
{
    alignas(16) float Out[4];
    _mm_store_ps(Out, Value);
    return {Out[0], Out[1], Out[2], Out[3]};
}
}

FLinearColor SampleTexture(const FTextureData& Texture, float U, float V, float Lod, bool bSRGB)
{
    if (Texture.Mips.empty() || !std::isfinite(U) || !std::isfinite(V)) return {1, 1, 1, 1};
    // Coordinates far from the origin lose their fraction in float.
    U = std::clamp(U, -1e6f, 1e6f);
    V = std::clamp(V, -1e6f, 1e6f);
    const FTextureSampler& Sampler = Texture.Sampler;
    const float* ColorTable = bSRGB ? SrgbToLinear().data() : nullptr;
    const int32 Last = static_cast<int32>(Texture.Mips.size()) - 1;
    if (Sampler.bNoMips || !std::isfinite(Lod) || Lod <= 0 || Last == 0)
    {
        return ToColor(Bilinear(Texture.Mips[0], Sampler, U, V, ColorTable, Sampler.bNearestMagnification && !(Lod > 0)));
    }
    const float Level = std::min(Lod, static_cast<float>(Last));
    const int32 L0 = static_cast<int32>(Level);
    const int32 L1 = std::min(L0 + 1, Last);
    const float T = Level - L0;
    const __m128 A = Bilinear(Texture.Mips[L0], Sampler, U, V, ColorTable, false);
    if (T <= 0 || L1 == L0) return ToColor(A);
    return ToColor(Mix(A, Bilinear(Texture.Mips[L1], Sampler, U, V, ColorTable, false), T));
}
