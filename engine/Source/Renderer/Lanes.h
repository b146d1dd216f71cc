#pragma once
// Four lanes of floats (and of 32-bit integers) and the operations the
// renderer's packet paths make of them: a row of four rays of a primary
// packet is made, evaluated, textured and written together, lane by lane
// with the operations of the one-ray path in the same order, so that both
// give the same values.
//
// With SSE2 a lane set is one register (LanesSse). Without it, or with
// TAVIK_SCALAR_LANES defined, the same operations run on four floats one
// after another (LanesScalar), so the renderer builds on any processor;
// every operation gives the register's bits except the inverse square
// root's estimate, which is exact there (pictures differ within the golden
// images' tolerance). Only this header names processor intrinsics.
// Callers use the operations through the namespace Lanes, which is the one
// of the two the build selects; arithmetic is + - * / on the lane sets.
#include "Core/CoreTypes.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__) && !defined(TAVIK_SCALAR_LANES)
#define TAVIK_SSE_LANES 1
#include <emmintrin.h>
#else
#define TAVIK_SSE_LANES 0
#endif

// Four floats one after another. Masks (the results of comparisons) are
// lanes with every bit set or none, as the register form has them.
namespace LanesScalar {
struct alignas(16) FFloat4
{
    float V[4];
};

struct alignas(16) FInt4
{
    int32 V[4];
};

template <typename TOperation>
inline FFloat4 EachLane(const FFloat4& A, const FFloat4& B, TOperation Operation)
{
    return {
        {Operation(A.V[0], B.V[0]), Operation(A.V[1], B.V[1]), Operation(A.V[2], B.V[2]), Operation(A.V[3], B.V[3])}};
}

template <typename TOperation>
inline FInt4 EachLane(const FInt4& A, const FInt4& B, TOperation Operation)
{
    return {
        {Operation(A.V[0], B.V[0]), Operation(A.V[1], B.V[1]), Operation(A.V[2], B.V[2]), Operation(A.V[3], B.V[3])}};
}

inline uint32 BitsOf(float Value)
{
    uint32 Bits;
    std::memcpy(&Bits, &Value, sizeof(Bits));
    return Bits;
}

inline float FloatOfBits(uint32 Bits)
{
    float Value;
    std::memcpy(&Value, &Bits, sizeof(Value));
    return Value;
}

inline float MaskOf(bool bSet)
{
    return FloatOfBits(bSet ? ~0u : 0u);
}

template <typename TOperation>
inline FFloat4 EachLaneBits(const FFloat4& A, const FFloat4& B, TOperation Operation)
{
    return EachLane(A, B, [&](float X, float Y) { return FloatOfBits(Operation(BitsOf(X), BitsOf(Y))); });
}

inline FFloat4 operator+(const FFloat4& A, const FFloat4& B)
{
    return EachLane(A, B, [](float X, float Y) { return X + Y; });
}
inline FFloat4 operator-(const FFloat4& A, const FFloat4& B)
{
    return EachLane(A, B, [](float X, float Y) { return X - Y; });
}
inline FFloat4 operator*(const FFloat4& A, const FFloat4& B)
{
    return EachLane(A, B, [](float X, float Y) { return X * Y; });
}
inline FFloat4 operator/(const FFloat4& A, const FFloat4& B)
{
    return EachLane(A, B, [](float X, float Y) { return X / Y; });
}

inline FFloat4 Splat(float Value)
{
    return {{Value, Value, Value, Value}};
}
inline FFloat4 Set(float A, float B, float C, float D)
{
    return {{A, B, C, D}};
}
inline FFloat4 Load(const float* From)
{
    return {{From[0], From[1], From[2], From[3]}};
}
inline FFloat4 LoadUnaligned(const float* From)
{
    return Load(From);
}
inline void Store(float* To, const FFloat4& Value)
{
    std::memcpy(To, Value.V, sizeof(Value.V));
}
inline void StoreUnaligned(float* To, const FFloat4& Value)
{
    Store(To, Value);
}
inline void StoreStreaming(float* To, const FFloat4& Value)
{
    Store(To, Value);
}
inline void FenceStreamingStores()
{}

// The register form's minimum and maximum: the second operand where either
// is not a number.
inline FFloat4 Min(const FFloat4& A, const FFloat4& B)
{
    return EachLane(A, B, [](float X, float Y) { return X < Y ? X : Y; });
}
inline FFloat4 Max(const FFloat4& A, const FFloat4& B)
{
    return EachLane(A, B, [](float X, float Y) { return X > Y ? X : Y; });
}

inline FFloat4 Less(const FFloat4& A, const FFloat4& B)
{
    return EachLane(A, B, [](float X, float Y) { return MaskOf(X < Y); });
}
inline FFloat4 Greater(const FFloat4& A, const FFloat4& B)
{
    return EachLane(A, B, [](float X, float Y) { return MaskOf(X > Y); });
}
// Not less: also where either is not a number.
inline FFloat4 NotLess(const FFloat4& A, const FFloat4& B)
{
    return EachLane(A, B, [](float X, float Y) { return MaskOf(!(X < Y)); });
}

inline FFloat4 And(const FFloat4& A, const FFloat4& B)
{
    return EachLaneBits(A, B, [](uint32 X, uint32 Y) { return X & Y; });
}
// Not A, and B.
inline FFloat4 AndNot(const FFloat4& A, const FFloat4& B)
{
    return EachLaneBits(A, B, [](uint32 X, uint32 Y) { return ~X & Y; });
}
inline FFloat4 Or(const FFloat4& A, const FFloat4& B)
{
    return EachLaneBits(A, B, [](uint32 X, uint32 Y) { return X | Y; });
}
inline FFloat4 Xor(const FFloat4& A, const FFloat4& B)
{
    return EachLaneBits(A, B, [](uint32 X, uint32 Y) { return X ^ Y; });
}

// 1 / sqrt: the register form estimates it (to about 12 bits), which the
// callers refine with a Newton step; here it is exact to start with.
inline FFloat4 InverseSqrtEstimate(const FFloat4& A)
{
    return {{1.f / std::sqrt(A.V[0]), 1.f / std::sqrt(A.V[1]), 1.f / std::sqrt(A.V[2]), 1.f / std::sqrt(A.V[3])}};
}
inline float InverseSqrtEstimate(float A)
{
    return 1.f / std::sqrt(A);
}

inline float First(const FFloat4& A)
{
    return A.V[0];
}

template <int Index>
inline FFloat4 SplatLane(const FFloat4& A)
{
    return Splat(A.V[Index]);
}

inline void Transpose(FFloat4& A, FFloat4& B, FFloat4& C, FFloat4& D)
{
    const FFloat4 Rows[4] = {A, B, C, D};
    FFloat4* Out[4] = {&A, &B, &C, &D};
    for (int Row = 0; Row < 4; ++Row)
    {
        for (int Column = 0; Column < 4; ++Column) Out[Row]->V[Column] = Rows[Column].V[Row];
    }
}

// A three-float vector in lanes 0 to 2 (lane 3 zero when loaded).
inline FFloat4 Load3(const float* From)
{
    return {{From[0], From[1], From[2], 0.f}};
}
inline void Store3(float* To, const FFloat4& Value)
{
    To[0] = Value.V[0];
    To[1] = Value.V[1];
    To[2] = Value.V[2];
}

// x + y + z of the products, in that order.
inline float Dot3(const FFloat4& A, const FFloat4& B)
{
    const FFloat4 P = A * B;
    return P.V[0] + P.V[1] + P.V[2];
}

// A x B in lanes 0 to 2, each as A[1] B[2] - A[2] B[1] and its turns; lane
// 3 is A[3] B[3] - A[3] B[3].
inline FFloat4 Cross3(const FFloat4& A, const FFloat4& B)
{
    const FFloat4 AYZX = {{A.V[1], A.V[2], A.V[0], A.V[3]}}, BZXY = {{B.V[2], B.V[0], B.V[1], B.V[3]}};
    const FFloat4 AZXY = {{A.V[2], A.V[0], A.V[1], A.V[3]}}, BYZX = {{B.V[1], B.V[2], B.V[0], B.V[3]}};
    return AYZX * BZXY - AZXY * BYZX;
}

// Four lanes' X, Y and Z as the twelve floats of four consecutive pixels.
inline void StorePixels3(const FFloat4 V[3], float* Out)
{
    for (int Lane = 0; Lane < 4; ++Lane)
    {
        for (int Axis = 0; Axis < 3; ++Axis) Out[Lane * 3 + Axis] = V[Axis].V[Lane];
    }
}

inline FInt4 SplatInt(int32 Value)
{
    return {{Value, Value, Value, Value}};
}
inline FInt4 SetInt(int32 A, int32 B, int32 C, int32 D)
{
    return {{A, B, C, D}};
}
inline FInt4 LoadInt(const int32* From)
{
    return {{From[0], From[1], From[2], From[3]}};
}
inline FInt4 LoadInt(const uint32* From)
{
    FInt4 Out;
    std::memcpy(Out.V, From, sizeof(Out.V));
    return Out;
}
inline void StoreInt(int32* To, const FInt4& Value)
{
    std::memcpy(To, Value.V, sizeof(Value.V));
}
inline void StoreInt(uint32* To, const FInt4& Value)
{
    std::memcpy(To, Value.V, sizeof(Value.V));
}

// Integer lanes wrap as the register's do.
inline FInt4 Add(const FInt4& A, const FInt4& B)
{
    return EachLane(A, B, [](int32 X, int32 Y) { return static_cast<int32>(static_cast<uint32>(X) + Y); });
}
inline FInt4 Sub(const FInt4& A, const FInt4& B)
{
    return EachLane(A, B, [](int32 X, int32 Y) { return static_cast<int32>(static_cast<uint32>(X) - Y); });
}
inline FInt4 And(const FInt4& A, const FInt4& B)
{
    return EachLane(A, B, [](int32 X, int32 Y) { return X & Y; });
}
inline FInt4 Equal(const FInt4& A, const FInt4& B)
{
    return EachLane(A, B, [](int32 X, int32 Y) { return X == Y ? -1 : 0; });
}
inline FInt4 Less(const FInt4& A, const FInt4& B)
{
    return EachLane(A, B, [](int32 X, int32 Y) { return X < Y ? -1 : 0; });
}
template <int Count>
inline FInt4 ShiftRightArithmetic(const FInt4& A)
{
    return {{A.V[0] >> Count, A.V[1] >> Count, A.V[2] >> Count, A.V[3] >> Count}};
}
template <int Count>
inline FInt4 ShiftLeft(const FInt4& A)
{
    const auto Shift = [](int32 X) { return static_cast<int32>(static_cast<uint32>(X) << Count); };
    return {{Shift(A.V[0]), Shift(A.V[1]), Shift(A.V[2]), Shift(A.V[3])}};
}
inline FInt4 SplatFirst(const FInt4& A)
{
    return SplatInt(A.V[0]);
}
// Whether the top bit of every byte is set: every lane of a mask.
inline bool AllSet(const FInt4& Mask)
{
    for (const int32 Lane : Mask.V)
    {
        if ((static_cast<uint32>(Lane) & 0x80808080u) != 0x80808080u) return false;
    }
    return true;
}

inline FFloat4 ToFloat(const FInt4& A)
{
    return {{static_cast<float>(A.V[0]), static_cast<float>(A.V[1]), static_cast<float>(A.V[2]),
        static_cast<float>(A.V[3])}};
}
// Towards zero; out of range (or not a number) gives the lowest integer, as
// the register form does.
inline FInt4 Truncate(const FFloat4& A)
{
    const auto Lane = [](float X) {
        return X > -2147483648.f && X < 2147483648.f ? static_cast<int32>(X) : static_cast<int32>(0x80000000u);
    };
    return {{Lane(A.V[0]), Lane(A.V[1]), Lane(A.V[2]), Lane(A.V[3])}};
}
inline FInt4 AsInt(const FFloat4& A)
{
    FInt4 Out;
    std::memcpy(Out.V, A.V, sizeof(Out.V));
    return Out;
}
inline FFloat4 AsFloat(const FInt4& A)
{
    FFloat4 Out;
    std::memcpy(Out.V, A.V, sizeof(Out.V));
    return Out;
}
// The four bytes of Bits (memory order) as four lanes.
inline FInt4 WidenBytes(const uint8* Bytes)
{
    return {{Bytes[0], Bytes[1], Bytes[2], Bytes[3]}};
}
}

#if TAVIK_SSE_LANES
// One SSE2 register a lane set; arithmetic is the compiler's operators on
// the register type.
namespace LanesSse {
using FFloat4 = __m128;
using FInt4 = __m128i;

#define TAVIK_LANE inline __attribute__((always_inline))

TAVIK_LANE FFloat4 Splat(float Value)
{
    return _mm_set1_ps(Value);
}
TAVIK_LANE FFloat4 Set(float A, float B, float C, float D)
{
    return _mm_setr_ps(A, B, C, D);
}
TAVIK_LANE FFloat4 Load(const float* From)
{
    return _mm_load_ps(From);
}
TAVIK_LANE FFloat4 LoadUnaligned(const float* From)
{
    return _mm_loadu_ps(From);
}
TAVIK_LANE void Store(float* To, FFloat4 Value)
{
    _mm_store_ps(To, Value);
}
TAVIK_LANE void StoreUnaligned(float* To, FFloat4 Value)
{
    _mm_storeu_ps(To, Value);
}
// Past the cache (To aligned to 16 bytes): a row that overwrites whole
// lines writes them without reading them first.
TAVIK_LANE void StoreStreaming(float* To, FFloat4 Value)
{
    _mm_stream_ps(To, Value);
}
TAVIK_LANE void FenceStreamingStores()
{
    _mm_sfence();
}

TAVIK_LANE FFloat4 Min(FFloat4 A, FFloat4 B)
{
    return _mm_min_ps(A, B);
}
TAVIK_LANE FFloat4 Max(FFloat4 A, FFloat4 B)
{
    return _mm_max_ps(A, B);
}
TAVIK_LANE FFloat4 Less(FFloat4 A, FFloat4 B)
{
    return _mm_cmplt_ps(A, B);
}
TAVIK_LANE FFloat4 Greater(FFloat4 A, FFloat4 B)
{
    return _mm_cmpgt_ps(A, B);
}
TAVIK_LANE FFloat4 NotLess(FFloat4 A, FFloat4 B)
{
    return _mm_cmpnlt_ps(A, B);
}
TAVIK_LANE FFloat4 And(FFloat4 A, FFloat4 B)
{
    return _mm_and_ps(A, B);
}
TAVIK_LANE FFloat4 AndNot(FFloat4 A, FFloat4 B)
{
    return _mm_andnot_ps(A, B);
}
TAVIK_LANE FFloat4 Or(FFloat4 A, FFloat4 B)
{
    return _mm_or_ps(A, B);
}
TAVIK_LANE FFloat4 Xor(FFloat4 A, FFloat4 B)
{
    return _mm_xor_ps(A, B);
}
TAVIK_LANE FFloat4 InverseSqrtEstimate(FFloat4 A)
{
    return _mm_rsqrt_ps(A);
}
TAVIK_LANE float InverseSqrtEstimate(float A)
{
    return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(A)));
}
TAVIK_LANE float First(FFloat4 A)
{
    return _mm_cvtss_f32(A);
}
template <int Index>
TAVIK_LANE FFloat4 SplatLane(FFloat4 A)
{
    return _mm_shuffle_ps(A, A, _MM_SHUFFLE(Index, Index, Index, Index));
}
TAVIK_LANE void Transpose(FFloat4& A, FFloat4& B, FFloat4& C, FFloat4& D)
{
    _MM_TRANSPOSE4_PS(A, B, C, D);
}
TAVIK_LANE FFloat4 Load3(const float* From)
{
    return _mm_setr_ps(From[0], From[1], From[2], 0.f);
}
TAVIK_LANE void Store3(float* To, FFloat4 Value)
{
    _mm_storel_pi(reinterpret_cast<__m64*>(To), Value);
    _mm_store_ss(To + 2, _mm_movehl_ps(Value, Value));
}
TAVIK_LANE float Dot3(FFloat4 A, FFloat4 B)
{
    const __m128 P = _mm_mul_ps(A, B);
    const __m128 XY = _mm_add_ss(P, _mm_shuffle_ps(P, P, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_cvtss_f32(_mm_add_ss(XY, _mm_movehl_ps(P, P)));
}
TAVIK_LANE FFloat4 Cross3(FFloat4 A, FFloat4 B)
{
    const __m128 AYZX = _mm_shuffle_ps(A, A, _MM_SHUFFLE(3, 0, 2, 1)),
                 BZXY = _mm_shuffle_ps(B, B, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128 AZXY = _mm_shuffle_ps(A, A, _MM_SHUFFLE(3, 1, 0, 2)),
                 BYZX = _mm_shuffle_ps(B, B, _MM_SHUFFLE(3, 0, 2, 1));
    return _mm_sub_ps(_mm_mul_ps(AYZX, BZXY), _mm_mul_ps(AZXY, BYZX));
}
TAVIK_LANE void StorePixels3(const FFloat4 V[3], float* Out)
{
    const __m128 XY01 = _mm_unpacklo_ps(V[0], V[1]);                        // x0 y0 x1 y1
    const __m128 XY23 = _mm_unpackhi_ps(V[0], V[1]);                        // x2 y2 x3 y3
    const __m128 ZX = _mm_shuffle_ps(V[2], V[0], _MM_SHUFFLE(1, 1, 0, 0));  // z0 z0 x1 x1
    const __m128 YZ = _mm_shuffle_ps(V[1], V[2], _MM_SHUFFLE(1, 1, 1, 1));  // y1 y1 z1 z1
    const __m128 ZXY = _mm_shuffle_ps(V[2], XY23, _MM_SHUFFLE(3, 2, 3, 2)); // z2 z3 x3 y3
    _mm_storeu_ps(Out, _mm_shuffle_ps(XY01, ZX, _MM_SHUFFLE(2, 0, 1, 0)));
    _mm_storeu_ps(Out + 4, _mm_shuffle_ps(YZ, XY23, _MM_SHUFFLE(1, 0, 2, 0)));
    _mm_storeu_ps(Out + 8, _mm_shuffle_ps(ZXY, ZXY, _MM_SHUFFLE(1, 3, 2, 0)));
}

TAVIK_LANE FInt4 SplatInt(int32 Value)
{
    return _mm_set1_epi32(Value);
}
TAVIK_LANE FInt4 SetInt(int32 A, int32 B, int32 C, int32 D)
{
    return _mm_setr_epi32(A, B, C, D);
}
TAVIK_LANE FInt4 LoadInt(const int32* From)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(From));
}
TAVIK_LANE FInt4 LoadInt(const uint32* From)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(From));
}
TAVIK_LANE void StoreInt(int32* To, FInt4 Value)
{
    _mm_store_si128(reinterpret_cast<__m128i*>(To), Value);
}
TAVIK_LANE void StoreInt(uint32* To, FInt4 Value)
{
    _mm_store_si128(reinterpret_cast<__m128i*>(To), Value);
}
TAVIK_LANE FInt4 Add(FInt4 A, FInt4 B)
{
    return _mm_add_epi32(A, B);
}
TAVIK_LANE FInt4 Sub(FInt4 A, FInt4 B)
{
    return _mm_sub_epi32(A, B);
}
TAVIK_LANE FInt4 And(FInt4 A, FInt4 B)
{
    return _mm_and_si128(A, B);
}
TAVIK_LANE FInt4 Equal(FInt4 A, FInt4 B)
{
    return _mm_cmpeq_epi32(A, B);
}
TAVIK_LANE FInt4 Less(FInt4 A, FInt4 B)
{
    return _mm_cmplt_epi32(A, B);
}
template <int Count>
TAVIK_LANE FInt4 ShiftRightArithmetic(FInt4 A)
{
    return _mm_srai_epi32(A, Count);
}
template <int Count>
TAVIK_LANE FInt4 ShiftLeft(FInt4 A)
{
    return _mm_slli_epi32(A, Count);
}
TAVIK_LANE FInt4 SplatFirst(FInt4 A)
{
    return _mm_shuffle_epi32(A, _MM_SHUFFLE(0, 0, 0, 0));
}
TAVIK_LANE bool AllSet(FInt4 Mask)
{
    return _mm_movemask_epi8(Mask) == 0xFFFF;
}
TAVIK_LANE FFloat4 ToFloat(FInt4 A)
{
    return _mm_cvtepi32_ps(A);
}
TAVIK_LANE FInt4 Truncate(FFloat4 A)
{
    return _mm_cvttps_epi32(A);
}
TAVIK_LANE FInt4 AsInt(FFloat4 A)
{
    return _mm_castps_si128(A);
}
TAVIK_LANE FFloat4 AsFloat(FInt4 A)
{
    return _mm_castsi128_ps(A);
}
TAVIK_LANE FInt4 WidenBytes(const uint8* Bytes)
{
    int32 Bits;
    std::memcpy(&Bits, Bytes, sizeof(Bits));
    const __m128i Zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(Bits), Zero), Zero);
}

#undef TAVIK_LANE
}
#endif

// The operations of the build, and what the renderer composes of them.
namespace Lanes {
#if TAVIK_SSE_LANES
using namespace LanesSse;
#else
using namespace LanesScalar;
#endif

// Mask ? IfTrue : IfFalse, lane by lane.
inline FFloat4 Select(FFloat4 Mask, FFloat4 IfTrue, FFloat4 IfFalse)
{
    return Or(And(Mask, IfTrue), AndNot(Mask, IfFalse));
}

// |A|: the sign bit cleared.
inline FFloat4 Abs(FFloat4 A)
{
    return AndNot(Splat(-0.f), A);
}

// 1/sqrt(X) from the estimate and one Newton step: within a few units in
// the last place, at a fraction of the latency of a square root and a
// division (a hit with a normal map normalises four vectors in a chain,
// and those waits were most of its time).
inline float InverseSqrt(float X)
{
    const float Y = InverseSqrtEstimate(X);
    return Y * (1.5f - 0.5f * X * Y * Y);
}

inline FFloat4 InverseSqrt(FFloat4 X)
{
    const FFloat4 Y = InverseSqrtEstimate(X);
    return Y * (Splat(1.5f) - Splat(0.5f) * X * Y * Y);
}

// A three-float vector in lanes 0 to 2, unit length where its squared
// length is a positive finite number (else as it is).
inline FFloat4 Normalized3(FFloat4 V)
{
    const float LengthSquared = Dot3(V, V);
    if (!(LengthSquared > 0 && LengthSquared < INFINITY)) return V;
    return V * Splat(InverseSqrt(LengthSquared));
}

// Four three-float vectors, one lane set a component: a row's positions,
// normals and directions.
struct FFloat4x3
{
    FFloat4 X, Y, Z;
};

inline FFloat4x3 Broadcast(const float V[3])
{
    return {Splat(V[0]), Splat(V[1]), Splat(V[2])};
}

inline FFloat4x3 Load4x3(const float* X, const float* Y, const float* Z)
{
    return {Load(X), Load(Y), Load(Z)};
}

inline void Store4x3(FFloat4 Out[3], const FFloat4x3& V)
{
    Out[0] = V.X;
    Out[1] = V.Y;
    Out[2] = V.Z;
}

// x + y + z of the products, as Dot3 lane by lane.
inline FFloat4 Dot(const FFloat4x3& A, const FFloat4x3& B)
{
    return A.X * B.X + A.Y * B.Y + A.Z * B.Z;
}

// A + U x B + W x C, summed left to right.
inline FFloat4x3 Interpolate(const FFloat4x3& A, FFloat4 U, const FFloat4x3& B, FFloat4 W, const FFloat4x3& C)
{
    return {A.X + U * B.X + W * C.X, A.Y + U * B.Y + W * C.Y, A.Z + U * B.Z + W * C.Z};
}

// Normalized3 lane by lane: lanes whose squared length is not a positive
// finite number stay as they are.
inline FFloat4x3 Normalized(const FFloat4x3& V)
{
    const FFloat4 LengthSquared = Dot(V, V);
    const FFloat4 Usable = And(Greater(LengthSquared, Splat(0.f)), Less(LengthSquared, Splat(INFINITY)));
    // Unusable lanes take an inverse of one, which their select drops.
    const FFloat4 Inverse = InverseSqrt(Select(Usable, LengthSquared, Splat(1.f)));
    return {Select(Usable, V.X * Inverse, V.X), Select(Usable, V.Y * Inverse, V.Y), Select(Usable, V.Z * Inverse, V.Z)};
}
}

using FFloat4 = Lanes::FFloat4;
using FInt4 = Lanes::FInt4;
