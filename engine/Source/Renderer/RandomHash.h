#pragma once
// The integer hash the renderer's sampling patterns are drawn from: cheap,
// well mixed, and the same on every platform, so that a pixel's pattern
// depends on its seed alone.
#include "Core/CoreTypes.h"

inline uint32 HashUint32(uint32 X)
{
    X ^= X >> 16;
    X *= 0x7feb352dU;
    X ^= X >> 15;
    X *= 0x846ca68bU;
    X ^= X >> 16;
    return X;
}

// A float in [0, 1) from the top 24 bits.
inline float UnitFloat(uint32 Bits)
{
    return static_cast<float>(Bits >> 8) * (1.f / 16777216.f);
}
