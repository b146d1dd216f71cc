#include "VeltrinTimecode.h"

#include <algorithm>
#include <cmath>

namespace
{
// Timecodes count whole frames at the rounded rate; drop-frame timecodes
// skip the first frame numbers of every minute not divisible by ten (two at
// 29.97, four at 59.94) so that they keep pace with the clock.
int64 RoundedFramesPerSecond(FFrameRate Rate)
{
    return std::max<int64>(1, std::llround(Rate.AsDecimal()));
}

int64 DroppedFramesPerMinute(FFrameRate Rate)
{
    return RoundedFramesPerSecond(Rate) / 15;
}
}

int64 VeltrinTimecode::ToFrames(const FTimecode& Timecode, FFrameRate Rate)
{
    const int64 PerSecond = RoundedFramesPerSecond(Rate);
    int64 Frames = ((static_cast<int64>(Timecode.Hours) * 60 + Timecode.Minutes) * 60 + Timecode.Seconds) * PerSecond +
        Timecode.Frames;
    if (Timecode.bDropFrameFormat)
    {
        const int64 Minutes = static_cast<int64>(Timecode.Hours) * 60 + Timecode.Minutes;
        Frames -= DroppedFramesPerMinute(Rate) * (Minutes - Minutes / 10);
    }
    return Frames;
}

FTimecode VeltrinTimecode::FromFrames(int64 Frames, FFrameRate Rate, bool bDropFrame)
{
    const int64 PerSecond = RoundedFramesPerSecond(Rate);
    const bool bNegative = Frames < 0;
    int64 Abs = bNegative ? -Frames : Frames;
    if (bDropFrame)
    {
        const int64 Dropped = DroppedFramesPerMinute(Rate);
        const int64 PerMinute = PerSecond * 60 - Dropped;
        const int64 PerTenMinutes = PerSecond * 600 - Dropped * 9;
        const int64 Tens = Abs / PerTenMinutes;
        const int64 Rest = Abs % PerTenMinutes;
        Abs += Dropped * 9 * Tens + (Rest > Dropped ? Dropped * ((Rest - Dropped) / PerMinute) : 0);
    }
    FTimecode Timecode;
    Timecode.bDropFrameFormat = bDropFrame;
    Timecode.Frames = static_cast<int32>(Abs % PerSecond);
    Timecode.Seconds = static_cast<int32>((Abs / PerSecond) % 60);
    Timecode.Minutes = static_cast<int32>((Abs / PerSecond / 60) % 60);
    Timecode.Hours = static_cast<int32>(Abs / PerSecond / 3600);
    if (bNegative)
    {
        Timecode.Hours = -Timecode.Hours;
        Timecode.Minutes = -Timecode.Minutes;
        Timecode.Seconds = -Timecode.Seconds;
        Timecode.Frames = -Timecode.Frames;
    }
    return Timecode;
}

bool VeltrinTimecode::IsDropFrameRate(FFrameRate Rate)
{
    const double Value = Rate.AsDecimal();
    return std::abs(Value - 30000.0 / 1001.0) < 1e-8 || std::abs(Value - 60000.0 / 1001.0) < 1e-8;
}
