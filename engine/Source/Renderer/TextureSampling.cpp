#include "Renderer/TextureSampling.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

using namespace Lanes;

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

// Texels and their blends stay in one lane set each (an SSE register):
// built from scalars in memory they stalled on every load. Lane by lane the
// arithmetic is the scalar one.
// One mip's texels from its bytes. Linear texels (no ColorTable) convert
// their four bytes together, to the same quotients as the table's (byte /
// 255, rounded once).
struct FByteMip
{
    const FTextureMip& Mip;
    const float* ColorTable;
    const float* AlphaTable;

    int32 Width() const { return Mip.Width; }
    int32 Height() const { return Mip.Height; }
    const uint8* Row(int32 Y) const
    {
        return Mip.Pixels.data() + static_cast<size_t>(Y) * static_cast<size_t>(Mip.Width) * 4;
    }
    FFloat4 Texel(const uint8* InRow, int32 X) const
    {
        const uint8* P = InRow + static_cast<size_t>(X) * 4;
        if (!ColorTable) return ToFloat(WidenBytes(P)) / Splat(255.f);
        return Set(ColorTable[P[0]], ColorTable[P[1]], ColorTable[P[2]], AlphaTable[P[3]]);
    }
};

// One mip's texels decoded to floats already: a load each.
struct FFloatMip
{
    const float* Pixels;
    int32 MipWidth;
    int32 MipHeight;

    int32 Width() const { return MipWidth; }
    int32 Height() const { return MipHeight; }
    const float* Row(int32 Y) const { return Pixels + static_cast<size_t>(Y) * static_cast<size_t>(MipWidth) * 4; }
    FFloat4 Texel(const float* InRow, int32 X) const { return LoadUnaligned(InRow + static_cast<size_t>(X) * 4); }
};

FFloat4 Mix(FFloat4 P, FFloat4 Q, float T)
{
    return P + (Q - P) * Splat(T);
}

template <typename TMip>
FFloat4 Bilinear(const TMip& Mip, const FTextureSampler& Sampler, float U, float V, bool bNearest)
{
    // Texel centres sit at half-integers.
    const float X = U * Mip.Width() - 0.5f, Y = V * Mip.Height() - 0.5f;
    if (bNearest)
    {
        const int32 NY = Wrap(static_cast<int32>(FloorOf(Y + 0.5f)), Mip.Height(), Sampler.WrapV);
        return Mip.Texel(Mip.Row(NY), Wrap(static_cast<int32>(FloorOf(X + 0.5f)), Mip.Width(), Sampler.WrapU));
    }
    const float FX = FloorOf(X), FY = FloorOf(Y);
    int32 WX0, WX1, WY0, WY1;
    WrapPair(static_cast<int32>(FX), Mip.Width(), Sampler.WrapU, WX0, WX1);
    WrapPair(static_cast<int32>(FY), Mip.Height(), Sampler.WrapV, WY0, WY1);
    const float TX = X - FX, TY = Y - FY;
    const auto Row0 = Mip.Row(WY0);
    const auto Row1 = Mip.Row(WY1);
    const FFloat4 Top = Mix(Mip.Texel(Row0, WX0), Mip.Texel(Row0, WX1), TX);
    const FFloat4 Bottom = Mix(Mip.Texel(Row1, WX0), Mip.Texel(Row1, WX1), TX);
    return Mix(Top, Bottom, TY);
}

// The levels a sample at Lod reads: the first, and the second it blends
// towards by Blend (none when Blend is 0).
struct FLevels
{
    int32 First = 0;
    int32 Second = 0;
    float Blend = 0.f;
};

[[gnu::always_inline]] inline FLevels LevelsFor(const FTextureSampler& Sampler, int32 MipCount, float Lod)
{
    FLevels Out;
    const int32 Last = MipCount - 1;
    if (Sampler.bNoMips || !std::isfinite(Lod) || Lod <= 0 || Last == 0) return Out;
    const float Level = std::min(Lod, static_cast<float>(Last));
    const int32 L0 = static_cast<int32>(Level);
    const int32 L1 = std::min(L0 + 1, Last);
    const float T = Level - L0;
    Out.First = Out.Second = L0;
    if (T <= 0 || L1 == L0) return Out;
    Out.Second = L1;
    Out.Blend = T;
    return Out;
}

// Trilinear between the two levels around Lod; MipAt(Level) gives a level's
// texels. Nearest magnification applies only where the top level is
// magnified (Lod not above zero).
template <typename TMipAt>
FFloat4 Trilinear(int32 MipCount, const FTextureSampler& Sampler, float U, float V, float Lod, const TMipAt& MipAt)
{
    const FLevels Levels = LevelsFor(Sampler, MipCount, Lod);
    const bool bNearest = Sampler.bNearestMagnification && !(Lod > 0);
    const FFloat4 A = Bilinear(MipAt(Levels.First), Sampler, U, V, bNearest);
    if (!(Levels.Blend > 0)) return A;
    return Mix(A, Bilinear(MipAt(Levels.Second), Sampler, U, V, bNearest), Levels.Blend);
}

FLinearColor ToColor(FFloat4 Value)
{
    alignas(16) float Out[4];
    Store(Out, Value);
    return {Out[0], Out[1], Out[2], Out[3]};
}
}

FLinearColor SampleTexture(
    const FTextureData& Texture, float U, float V, float Lod, bool bSRGB, const FFloatTexels* Texels)
{
    if (Texture.Mips.empty() || !std::isfinite(U) || !std::isfinite(V)) return {1, 1, 1, 1};
    // Coordinates far from the origin lose their fraction in float.
    U = std::clamp(U, -1e6f, 1e6f);
    V = std::clamp(V, -1e6f, 1e6f);
    const int32 MipCount = static_cast<int32>(Texture.Mips.size());
    if (Texels && Texels->Mips.size() == Texture.Mips.size())
    {
        return ToColor(Trilinear(MipCount, Texture.Sampler, U, V, Lod, [&](int32 Level) {
            const FTextureMip& Mip = Texture.Mips[static_cast<size_t>(Level)];
            return FFloatMip{Texels->Mips[static_cast<size_t>(Level)].data(), Mip.Width, Mip.Height};
        }));
    }
    const float* ColorTable = bSRGB ? SrgbToLinear().data() : nullptr;
    const float* AlphaTable = UnitFromByte().data();
    return ToColor(Trilinear(MipCount, Texture.Sampler, U, V, Lod, [&](int32 Level) {
        return FByteMip{Texture.Mips[static_cast<size_t>(Level)], ColorTable, AlphaTable};
    }));
}

namespace {
std::atomic<size_t> FloatTexelBytes{0};
}

FFloatTexels::~FFloatTexels()
{
    FloatTexelBytes -= Bytes;
}

size_t GetFloatTexelBytes()
{
    return FloatTexelBytes.load();
}

std::shared_ptr<const FFloatTexels> GetFloatTexels(
    const std::shared_ptr<const FTextureData>& Texture, bool bSRGB, size_t BudgetBytes)
{
    if (!Texture || Texture->Mips.empty() || std::max(Texture->Width(), Texture->Height()) > MaxFloatTexelsSide)
        return nullptr;
    struct FEntry
    {
        std::weak_ptr<const FTextureData> Texture;
        std::weak_ptr<const FFloatTexels> Texels;
    };
    static std::mutex Mutex;
    static std::map<std::pair<const FTextureData*, bool>, FEntry> Cache;
    const std::lock_guard<std::mutex> Lock(Mutex);
    const auto Key = std::make_pair(Texture.get(), bSRGB);
    if (const auto Found = Cache.find(Key); Found != Cache.end() && Found->second.Texture.lock() == Texture)
    {
        if (std::shared_ptr<const FFloatTexels> Kept = Found->second.Texels.lock()) return Kept;
    }
    // Entries nobody holds any more go, so the cache stays as small as the
    // materials alive.
    std::erase_if(Cache, [](const auto& Entry) { return Entry.second.Texels.expired(); });
    size_t Bytes = 0;
    for (const FTextureMip& Mip : Texture->Mips) Bytes += Mip.Pixels.size() * sizeof(float);
    if (FloatTexelBytes.load() + Bytes > BudgetBytes) return nullptr;
    auto Texels = std::make_shared<FFloatTexels>();
    Texels->Bytes = Bytes;
    FloatTexelBytes += Bytes;
    const float* ColorTable = bSRGB ? SrgbToLinear().data() : UnitFromByte().data();
    const float* AlphaTable = UnitFromByte().data();
    const FTextureSampler& Sampler = Texture->Sampler;
    Texels->bLaneFriendly = Sampler.WrapU == ETextureWrap::Repeat && Sampler.WrapV == ETextureWrap::Repeat &&
                            !Sampler.bNearestMagnification;
    Texels->Mips.reserve(Texture->Mips.size());
    for (const FTextureMip& Mip : Texture->Mips)
    {
        const auto PowerOfTwo = [](int32 Size) { return Size > 0 && (Size & (Size - 1)) == 0; };
        Texels->bLaneFriendly = Texels->bLaneFriendly && PowerOfTwo(Mip.Width) && PowerOfTwo(Mip.Height);
        std::vector<float>& Out = Texels->Mips.emplace_back(Mip.Pixels.size());
        for (size_t I = 0; I + 3 < Mip.Pixels.size(); I += 4)
        {
            Out[I] = ColorTable[Mip.Pixels[I]];
            Out[I + 1] = ColorTable[Mip.Pixels[I + 1]];
            Out[I + 2] = ColorTable[Mip.Pixels[I + 2]];
            Out[I + 3] = AlphaTable[Mip.Pixels[I + 3]];
        }
    }
    Cache[Key] = FEntry{Texture, Texels};
    return Texels;
}

namespace {
// FloorOf, four lanes.
inline FFloat4 FloorOf4(FFloat4 X)
{
    const FFloat4 Large = NotLess(Abs(X), Splat(8388608.f));
    const FFloat4 Truncated = ToFloat(Truncate(X));
    const FFloat4 Floor = Truncated - And(Less(X, Truncated), Splat(1.f));
    return Select(Large, X, Floor);
}

// Bilinear, four lanes, each at its own level of a lane-friendly texture.
void Bilinear4(
    const FTextureData& Texture, const FFloatTexels& Texels, const int32 Level[4], FFloat4 U, FFloat4 V, FFloat4 Out[4])
{
    alignas(16) int32 Width[4], Height[4];
    for (int32 K = 0; K < 4; ++K)
    {
        const FTextureMip& Mip = Texture.Mips[static_cast<size_t>(Level[K])];
        Width[K] = Mip.Width;
        Height[K] = Mip.Height;
    }
    const FInt4 W = LoadInt(Width);
    const FInt4 H = LoadInt(Height);
    // Texel centres sit at half-integers.
    const FFloat4 X = U * ToFloat(W) - Splat(0.5f);
    const FFloat4 Y = V * ToFloat(H) - Splat(0.5f);
    const FFloat4 FX = FloorOf4(X), FY = FloorOf4(Y);
    const FInt4 One = SplatInt(1);
    const FInt4 MaskX = Sub(W, One), MaskY = Sub(H, One);
    const FInt4 IX = Truncate(FX), IY = Truncate(FY);
    alignas(16) int32 X0[4], X1[4], Y0[4], Y1[4];
    alignas(16) float TX[4], TY[4];
    StoreInt(X0, And(IX, MaskX));
    StoreInt(X1, And(Add(IX, One), MaskX));
    StoreInt(Y0, And(IY, MaskY));
    StoreInt(Y1, And(Add(IY, One), MaskY));
    Store(TX, X - FX);
    Store(TY, Y - FY);
    for (int32 K = 0; K < 4; ++K)
    {
        const FFloatMip Mip{Texels.Mips[static_cast<size_t>(Level[K])].data(), Width[K], Height[K]};
        const float* Row0 = Mip.Row(Y0[K]);
        const float* Row1 = Mip.Row(Y1[K]);
        const FFloat4 Top = Mix(Mip.Texel(Row0, X0[K]), Mip.Texel(Row0, X1[K]), TX[K]);
        const FFloat4 Bottom = Mix(Mip.Texel(Row1, X0[K]), Mip.Texel(Row1, X1[K]), TX[K]);
        Out[K] = Mix(Top, Bottom, TY[K]);
    }
}
}

void SampleTexture4(const FTextureData& Texture, const float U[4], const float V[4], const float Lod[4], bool bSRGB,
    const FFloatTexels* Texels, FFloat4 OutChannels[4])
{
    bool bLanes =
        Texels && Texels->bLaneFriendly && Texels->Mips.size() == Texture.Mips.size() && !Texture.Mips.empty();
    for (int32 K = 0; K < 4 && bLanes; ++K) bLanes = std::isfinite(U[K]) && std::isfinite(V[K]);
    FFloat4 PerLane[4];
    if (!bLanes)
    {
        for (int32 K = 0; K < 4; ++K)
        {
            const FLinearColor Alone = SampleTexture(Texture, U[K], V[K], Lod[K], bSRGB, Texels);
            PerLane[K] = Set(Alone.R, Alone.G, Alone.B, Alone.A);
        }
    }
    else
    {
        // Levels and their blend as SampleTexture picks them, a lane at a time.
        int32 First[4], Second[4];
        float Blend[4];
        bool bAnySecond = false;
        for (int32 K = 0; K < 4; ++K)
        {
            const FLevels Levels = LevelsFor(Texture.Sampler, static_cast<int32>(Texture.Mips.size()), Lod[K]);
            First[K] = Levels.First;
            Second[K] = Levels.Second;
            Blend[K] = Levels.Blend;
            bAnySecond = bAnySecond || Levels.Blend > 0;
        }
        // Coordinates far from the origin lose their fraction in float.
        const FFloat4 Far = Splat(1e6f);
        const FFloat4 LaneU = Min(Max(LoadUnaligned(U), Splat(0.f) - Far), Far);
        const FFloat4 LaneV = Min(Max(LoadUnaligned(V), Splat(0.f) - Far), Far);
        FFloat4 B[4];
        Bilinear4(Texture, *Texels, First, LaneU, LaneV, PerLane);
        if (bAnySecond) Bilinear4(Texture, *Texels, Second, LaneU, LaneV, B);
        for (int32 K = 0; K < 4; ++K)
        {
            if (Blend[K] > 0) PerLane[K] = Mix(PerLane[K], B[K], Blend[K]);
        }
    }
    Transpose(PerLane[0], PerLane[1], PerLane[2], PerLane[3]);
    for (int32 C = 0; C < 4; ++C) OutChannels[C] = PerLane[C];
}
