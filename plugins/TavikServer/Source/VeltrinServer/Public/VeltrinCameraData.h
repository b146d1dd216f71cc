#pragma once
// One camera in engine units and axes (centimetres; X forward, Y right, Z up)
// and engine angles: the value a per-frame camera override holds.
#include "Core/Math.h"

struct FCameraData
{
    FVector Translation;
    FRotator Rotation;

    bool operator==(const FCameraData&) const = default;
};
