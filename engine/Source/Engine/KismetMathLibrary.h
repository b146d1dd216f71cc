#pragma once
// Rotation helpers of the engine's gameplay maths.
#include "Core/Math.h"

class UKismetMathLibrary
{
public:
    // The rotation A followed by B (B applied on top of A).
    static FRotator ComposeRotators(const FRotator& A, const FRotator& B)
    {
        return (B.Quaternion() * A.Quaternion()).Rotator();
    }
};
