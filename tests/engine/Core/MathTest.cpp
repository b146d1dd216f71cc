#include "Core/Math.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Math, PolynomialSinCosStaysWithinAFewFloatUlpsOverManyTurns)
{
    double WorstSin = 0, WorstCos = 0;
    for (int I = -200000; I <= 200000; ++I)
    {
        // Eight turns either way, at steps that hit the fold points and
        // multiples of pi/2 among others.
        const float Angle = static_cast<float>(I) * (8.0f * 3.14159265f / 200000.0f);
        float S, C;
        FMath::SinCos(&S, &C, Angle);
        WorstSin = std::max(WorstSin, std::abs(S - std::sin(static_cast<double>(Angle))));
        WorstCos = std::max(WorstCos, std::abs(C - std::cos(static_cast<double>(Angle))));
    }
    // The reduction of |x| up to 8 pi costs a few ulps of 25; the
    // polynomials themselves stay under 1e-7.
    EXPECT_LT(WorstSin, 1e-5);
    EXPECT_LT(WorstCos, 1e-5);

    float S, C;
    FMath::SinCos(&S, &C, 0.0f);
    EXPECT_EQ(S, 0.0f);
    EXPECT_EQ(C, 1.0f);
    FMath::SinCos(&S, &C, 0.5f);
    EXPECT_NEAR(S, std::sin(0.5), 1.2e-7);
    EXPECT_NEAR(C, std::cos(0.5), 1.2e-7);
}

TEST(Math, RotationMatrixRowsAreTheRotatedAxes)
{
    const FRotator Cases[] = {{0, 0, 0}, {-20, 45, 5}, {89, -170, 120}, {-60, 90, -90}, {30, 180, 45}};
    for (const FRotator& Rotation : Cases)
    {
        SCOPED_TRACE(testing::Message() << Rotation.Pitch << " " << Rotation.Yaw << " " << Rotation.Roll);
        const FRotationMatrix Matrix(Rotation);
        const FQuat Q = Rotation.Quaternion();
        const FVector Axes[3] = {Q.GetForwardVector(), Q.GetRightVector(), Q.GetUpVector()};
        for (int Row = 0; Row < 3; ++Row)
        {
            EXPECT_TRUE(FVector(Matrix.M[Row][0], Matrix.M[Row][1], Matrix.M[Row][2]).Equals(Axes[Row], 1e-9))
                << "row " << Row;
        }
    }
}
