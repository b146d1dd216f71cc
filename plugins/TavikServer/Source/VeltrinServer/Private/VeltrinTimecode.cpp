/*
 * Converts timecodes to frame counts and back through the shared conversion functions, and
 * recognises the two drop-frame rates.
 */
#include "VeltrinTimecode.h"

#include <cmath>

int64 VeltrinTimecode::ToFrames(const FTimecode& Timecode, FFrameRate Rate)
{
    return FramesFromTimecode(Timecode, Rate, Timecode.bDropFrameFormat);
}

FTimecode VeltrinTimecode::FromFrames(int64 Frames, FFrameRate Rate, bool bDropFrame)
{
    return TimecodeFromFrames(Frames, Rate, bDropFrame);
}

bool VeltrinTimecode::IsDropFrameRate(FFrameRate Rate)
{
    const double Value = Rate.AsDecimal();
    // Both rates are 1001-denominator fractions, compared as decimals within a small tolerance.
    return std::abs(Value - 30000.0 / 1001.0) < 1e-8 || std::abs(Value - 60000.0 / 1001.0) < 1e-8;
}
