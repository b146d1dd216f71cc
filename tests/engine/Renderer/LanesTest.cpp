// The scalar lanes (the fallback without SSE2) give, bit for bit, what the
// SSE2 registers give for every operation the renderer uses, ordinary
// values and the awkward ones alike (signed zeros, not-a-number,
// infinities, integers out of range); the inverse square root estimate
// agrees within the register form's precision.
#include "Renderer/Lanes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#if TAVIK_SSE_LANES
namespace {
namespace S = LanesSse;
namespace C = LanesScalar;

using FBits = std::array<uint32, 4>;

// Lanes are compared as raw bits, not as floats, so a NaN equals itself and -0 differs from 0.
FBits BitsOf(S::FFloat4 V)
{
    float Values[4];
    S::StoreUnaligned(Values, V);
    FBits Out;
    std::memcpy(Out.data(), Values, sizeof(Values));
    return Out;
}

FBits BitsOf(const C::FFloat4& V)
{
    float Values[4];
    C::StoreUnaligned(Values, V);
    FBits Out;
    std::memcpy(Out.data(), Values, sizeof(Values));
    return Out;
}

// Int lanes go through a 16-byte aligned array for StoreInt.
FBits BitsOf(S::FInt4 V)
{
    alignas(16) int32 Values[4];
    S::StoreInt(Values, V);
    FBits Out;
    std::memcpy(Out.data(), Values, sizeof(Values));
    return Out;
}

FBits BitsOf(const C::FInt4& V)
{
    alignas(16) int32 Values[4];
    C::StoreInt(Values, V);
    FBits Out;
    std::memcpy(Out.data(), Values, sizeof(Values));
    return Out;
}

// Used for the plain float arrays that Store3 fills.
FBits BitsOf(const float (&Values)[4])
{
    FBits Out;
    std::memcpy(Out.data(), Values, sizeof(Out));
    return Out;
}

uint32 BitOf(float Value)
{
    uint32 Bits;
    std::memcpy(&Bits, &Value, sizeof(Bits));
    return Bits;
}

constexpr float Inf = std::numeric_limits<float>::infinity();
const float NaN = std::numeric_limits<float>::quiet_NaN();
}

TEST(Lanes, ScalarLanesMatchTheRegistersBitForBit)
{
    // The rows mix ordinary values with signed zeros, NaN, infinities, a denormal, values near
    // 2^23 where the fraction runs out, and 2^31, just beyond int32. Alignment is for Load.
    alignas(16) const float Floats[][4] = {
        {1.5f, -2.25f, 0.f, -0.f},
        {NaN, Inf, -Inf, 3e38f},
        {8388608.5f, -8388609.f, 2147483648.f, -0.75f},
        {1e-40f, 7.f, 0.3333333f, -123.456f},
        {NaN, 1.f, -0.f, 0.f},
    };
    // The rows hold the int32 extremes, mixed small signs, and values near 2^23 that the shifts by
    // 23 below reach.
    alignas(16) const int32 Ints[][4] = {
        {0, -1, std::numeric_limits<int32>::min(), std::numeric_limits<int32>::max()},
        {5, -7, 123456, -1},
        {0x3F3504F3, 1 << 23, -(1 << 23), 255},
    };
    // Every ordered pair of the five rows, 25 in all, so each row appears on both sides of each
    // operation.
    for (const auto& A : Floats)
    {
        for (const auto& B : Floats)
        {
            const S::FFloat4 SA = S::Load(A), SB = S::Load(B);
            const C::FFloat4 CA = C::Load(A), CB = C::Load(B);
            // On failure, the message names the first lane of each operand.
            const auto Same = [&](const char* Name, const auto& Sse, const auto& Scalar) {
                EXPECT_EQ(BitsOf(Sse), BitsOf(Scalar)) << Name << " of " << A[0] << ", " << B[0];
            };
            Same("+", SA + SB, CA + CB);
            Same("-", SA - SB, CA - CB);
            Same("*", SA * SB, CA * CB);
            Same("/", SA / SB, CA / CB);
            Same("Min", S::Min(SA, SB), C::Min(CA, CB));
            Same("Max", S::Max(SA, SB), C::Max(CA, CB));
            Same("Less", S::Less(SA, SB), C::Less(CA, CB));
            Same("Greater", S::Greater(SA, SB), C::Greater(CA, CB));
            Same("NotLess", S::NotLess(SA, SB), C::NotLess(CA, CB));
            Same("And", S::And(SA, SB), C::And(CA, CB));
            Same("AndNot", S::AndNot(SA, SB), C::AndNot(CA, CB));
            Same("Or", S::Or(SA, SB), C::Or(CA, CB));
            Same("Xor", S::Xor(SA, SB), C::Xor(CA, CB));
            Same("Cross3", S::Cross3(SA, SB), C::Cross3(CA, CB));
            // Dot3 gives a single float, so it is compared through BitOf.
            EXPECT_EQ(BitOf(S::Dot3(SA, SB)), BitOf(C::Dot3(CA, CB))) << "Dot3";
        }
        const S::FFloat4 SA = S::Load(A);
        const C::FFloat4 CA = C::Load(A);
        EXPECT_EQ(BitsOf(S::Set(A[0], A[1], A[2], A[3])), BitsOf(C::Set(A[0], A[1], A[2], A[3])));
        EXPECT_EQ(BitsOf(S::Splat(A[1])), BitsOf(C::Splat(A[1])));
        EXPECT_EQ(BitsOf(S::SplatLane<2>(SA)), BitsOf(C::SplatLane<2>(CA)));
        EXPECT_EQ(BitsOf(S::Load3(A)), BitsOf(C::Load3(A)));
        // Out-of-range lanes, NaN and infinities included, must truncate to the same bits in both
        // forms.
        EXPECT_EQ(BitsOf(S::Truncate(SA)), BitsOf(C::Truncate(CA))) << A[0];
        EXPECT_EQ(BitsOf(S::AsInt(SA)), BitsOf(C::AsInt(CA)));
        EXPECT_EQ(BitOf(S::First(SA)), BitOf(C::First(CA)));
        // Both arrays start at 9, so the comparison also catches a Store3 that writes a fourth
        // float in one form and not the other.
        float SseThree[4] = {9, 9, 9, 9}, ScalarThree[4] = {9, 9, 9, 9};
        S::Store3(SseThree, SA);
        C::Store3(ScalarThree, CA);
        EXPECT_EQ(BitsOf(SseThree), BitsOf(ScalarThree));
    }

    // Four pixels' X, Y and Z interleaved (pixel K's are lane K of each
    // row), and a transpose.
    const int Axes[3] = {0, 2, 3};
    // Rows 0, 2 and 3 serve as X, Y and Z, which is what Axes records. Pixel K's axis A must come
    // out at index K * 3 + A as Floats[Axes[A]][K].
    const S::FFloat4 SRows[3] = {S::Load(Floats[0]), S::Load(Floats[2]), S::Load(Floats[3])};
    const C::FFloat4 CRows[3] = {C::Load(Floats[0]), C::Load(Floats[2]), C::Load(Floats[3])};
    float SsePixels[12], ScalarPixels[12];
    S::StorePixels3(SRows, SsePixels);
    C::StorePixels3(CRows, ScalarPixels);
    for (int Pixel = 0; Pixel < 4; ++Pixel)
    {
        for (int Axis = 0; Axis < 3; ++Axis)
        {
            // Both forms are checked against the source bits, not only against each other.
            const uint32 Want = BitOf(Floats[Axes[Axis]][Pixel]);
            EXPECT_EQ(BitOf(SsePixels[Pixel * 3 + Axis]), Want) << Pixel << ", " << Axis;
            EXPECT_EQ(BitOf(ScalarPixels[Pixel * 3 + Axis]), Want) << Pixel << ", " << Axis;
        }
    }
    // Rows 0 to 3 are transposed in place in each form, and the results are compared row by row.
    S::FFloat4 ST[4] = {S::Load(Floats[0]), S::Load(Floats[1]), S::Load(Floats[2]), S::Load(Floats[3])};
    C::FFloat4 CT[4] = {C::Load(Floats[0]), C::Load(Floats[1]), C::Load(Floats[2]), C::Load(Floats[3])};
    S::Transpose(ST[0], ST[1], ST[2], ST[3]);
    C::Transpose(CT[0], CT[1], CT[2], CT[3]);
    for (int Row = 0; Row < 4; ++Row) EXPECT_EQ(BitsOf(ST[Row]), BitsOf(CT[Row])) << "Transpose row " << Row;

    // Every ordered pair of the three int rows, nine in all.
    for (const auto& A : Ints)
    {
        for (const auto& B : Ints)
        {
            const S::FInt4 SA = S::LoadInt(A), SB = S::LoadInt(B);
            const C::FInt4 CA = C::LoadInt(A), CB = C::LoadInt(B);
            EXPECT_EQ(BitsOf(S::Add(SA, SB)), BitsOf(C::Add(CA, CB)));
            EXPECT_EQ(BitsOf(S::Sub(SA, SB)), BitsOf(C::Sub(CA, CB)));
            EXPECT_EQ(BitsOf(S::And(SA, SB)), BitsOf(C::And(CA, CB)));
            EXPECT_EQ(BitsOf(S::Equal(SA, SB)), BitsOf(C::Equal(CA, CB)));
            EXPECT_EQ(BitsOf(S::Less(SA, SB)), BitsOf(C::Less(CA, CB)));
            // Equal is all ones in every lane only when A and B are the same row, so AllSet must
            // be true exactly for the three diagonal pairs in both forms.
            EXPECT_EQ(S::AllSet(S::Equal(SA, SB)), C::AllSet(C::Equal(CA, CB)));
        }
        const S::FInt4 SA = S::LoadInt(A);
        const C::FInt4 CA = C::LoadInt(A);
        // The arithmetic shift keeps the sign: the int32 minimum shifted right by 23 gives -256 in
        // both forms.
        EXPECT_EQ(BitsOf(S::ShiftRightArithmetic<23>(SA)), BitsOf(C::ShiftRightArithmetic<23>(CA)));
        EXPECT_EQ(BitsOf(S::ShiftLeft<23>(SA)), BitsOf(C::ShiftLeft<23>(CA)));
        EXPECT_EQ(BitsOf(S::SplatFirst(SA)), BitsOf(C::SplatFirst(CA)));
        EXPECT_EQ(BitsOf(S::ToFloat(SA)), BitsOf(C::ToFloat(CA)));
        EXPECT_EQ(BitsOf(S::AsFloat(SA)), BitsOf(C::AsFloat(CA)));
        EXPECT_EQ(BitsOf(S::SetInt(A[0], A[1], A[2], A[3])), BitsOf(C::SetInt(A[0], A[1], A[2], A[3])));
    }
    // A mask is set only where every lane is all ones.
    EXPECT_TRUE(C::AllSet(C::SplatInt(-1)));
    // These check the scalar AllSet alone against fixed answers: one lane that is not all ones
    // makes it false.
    EXPECT_FALSE(C::AllSet(C::SetInt(-1, -1, 0x7FFFFFFF, -1)));
    // The bytes cover both ends and 128, where the high bit is set, so widening must agree there
    // too.
    const uint8 Texel[4] = {0, 17, 128, 255};
    EXPECT_EQ(BitsOf(S::WidenBytes(Texel)), BitsOf(C::WidenBytes(Texel)));
}

TEST(Lanes, InverseSquareRootEstimatesAgreeWithinTheRegistersPrecision)
{
    // The inputs run from very small to very large, so the estimate is checked over many binades.
    for (const float X : {1e-6f, 0.25f, 1.f, 2.f, 3.f, 1000.f, 6.5e7f})
    {
        const float Sse = S::First(S::InverseSqrtEstimate(S::Splat(X)));
        const float Scalar = C::First(C::InverseSqrtEstimate(C::Splat(X)));
        // The register's estimate is within 1.5 x 2^-12 of the true value.
        EXPECT_NEAR(Sse, Scalar, Scalar * 1.5f / 4096.f) << X;
        // The overload taking a plain float must give exactly the lane result.
        EXPECT_EQ(S::InverseSqrtEstimate(X), Sse) << X;
    }
}
#else
// Without SSE lanes, only this test is registered, and it is skipped; the inverse square root test
// does not exist in such a build.
TEST(Lanes, ScalarLanesMatchTheRegistersBitForBit)
{
    GTEST_SKIP() << "this build has no SSE2 registers to compare the scalar lanes with";
}
#endif
