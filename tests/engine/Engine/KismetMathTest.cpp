// Composing rotations the way cube faces turn relative to a camera.
#include "Engine/KismetMathLibrary.h"

#include <gtest/gtest.h>

TEST(KismetMathTest, ComposeRotatorsAppliesTheFirstInTheFrameOfTheSecond)
{
    const FRotator Camera(-10, 45, 0);
    EXPECT_TRUE(UKismetMathLibrary::ComposeRotators({0, 0, 0}, Camera).Equals(Camera));
    EXPECT_TRUE(UKismetMathLibrary::ComposeRotators({0, 90, 0}, {0, 45, 0}).Equals({0, 135, 0}));
    // A face looking up (pitch 90) looks along the camera's up vector.
    const FRotator Top = UKismetMathLibrary::ComposeRotators({90, 0, 0}, Camera);
    EXPECT_TRUE(Top.Quaternion().GetForwardVector().Equals(Camera.Quaternion().GetUpVector(), 1e-9));
    const FRotator Back = UKismetMathLibrary::ComposeRotators({0, 180, 0}, Camera);
    EXPECT_TRUE(Back.Quaternion().GetForwardVector().Equals(-Camera.Quaternion().GetForwardVector(), 1e-9));
}
