#include "Core/Math.h"

#include <cmath>

void FMath::SinCos(float* OutSin, float* OutCos, float Value)
{
    constexpr float TwoPi = 6.28318530717958647692f;
    constexpr float InvTwoPi = 0.15915494309189533577f;
    constexpr float Pi = 3.14159265358979323846f;
    constexpr float HalfPi = 1.57079632679489661923f;

    // Into [-pi, pi], then folded into [-pi/2, pi/2] where the Taylor terms
    // below stay under one float ulp; the fold flips the cosine's sign.
    const float Quotient = std::nearbyint(InvTwoPi * Value);
    float Y = Value - TwoPi * Quotient;
    float Sign = 1.0f;
    if (Y > HalfPi)
    {
        Y = Pi - Y;
        Sign = -1.0f;
    }
    else if (Y < -HalfPi)
    {
        Y = -Pi - Y;
        Sign = -1.0f;
    }
    const float Y2 = Y * Y;
    // 1/3!, 1/5!, ... 1/11! and 1/2!, 1/4!, ... 1/12!, alternating.
    *OutSin =
        Y *
        (1.0f + Y2 * (-1.6666667e-1f +
                         Y2 * (8.3333333e-3f + Y2 * (-1.9841270e-4f + Y2 * (2.7557319e-6f + Y2 * (-2.5052108e-8f))))));
    *OutCos =
        Sign *
        (1.0f + Y2 * (-0.5f + Y2 * (4.1666667e-2f +
                                       Y2 * (-1.3888889e-3f +
                                                Y2 * (2.4801587e-5f + Y2 * (-2.7557319e-7f + Y2 * 2.0876757e-9f))))));
}
