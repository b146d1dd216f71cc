#include "Core/FrameRate.h"

#include <gtest/gtest.h>

#include <optional>

namespace {
FTimecode Parsed(const char* Text)
{
    const std::optional<FTimecode> Timecode = FTimecode::Parse(Text);
    EXPECT_TRUE(Timecode) << Text;
    return Timecode.value_or(FTimecode{});
}

// The label after Timecode in drop-frame counting at 29.97, built up field
// by field, independently of the arithmetic under test.
FTimecode NextDropFrameLabel(FTimecode Timecode)
{
    if (++Timecode.Frames == 30)
    {
        Timecode.Frames = 0;
        if (++Timecode.Seconds == 60)
        {
            Timecode.Seconds = 0;
            if (++Timecode.Minutes == 60)
            {
                Timecode.Minutes = 0;
                ++Timecode.Hours;
            }
            if (Timecode.Minutes % 10 != 0)
            {
                Timecode.Frames = 2;
            }
        }
    }
    return Timecode;
}
}

TEST(Timecode, CountsWholeFramesAtTheRoundedRateWithoutDropFrame)
{
    const FFrameRate Film(24, 1);
    EXPECT_EQ(FramesFromTimecode(Parsed("01:00:01:06"), Film, false), 86430);
    EXPECT_EQ(TimecodeFromFrames(86430, Film, false).ToString(), "01:00:01:06");
    EXPECT_EQ(FramesFromTimecode(Parsed("-00:00:01:05"), Film, false), -29);
    EXPECT_EQ(TimecodeFromFrames(-29, Film, false).ToString(), "- 00:00:01:05");

    // A drop-frame timecode counted without drop-frame keeps its digits.
    const FFrameRate Ntsc(30000, 1001);
    EXPECT_EQ(FramesFromTimecode(Parsed("01:00:00;00"), Ntsc, false), 108000);
    EXPECT_EQ(TimecodeFromFrames(108000, Ntsc, false).ToString(), "01:00:00:00");
}

TEST(Timecode, DropFrameCountingSkipsExactlyTheDroppedLabels)
{
    // Past the first ten-minute mark and into the next hour: frames 0 and 1
    // of every minute but the tenth are skipped.
    const FFrameRate Ntsc(30000, 1001);
    FTimecode Expected{0, 0, 0, 0, true};
    for (int64 Frames = 0; Frames < 107892 + 1800; ++Frames)
    {
        const FTimecode Timecode = TimecodeFromFrames(Frames, Ntsc, true);
        ASSERT_EQ(Timecode, Expected) << Frames << " frames gave " << Timecode.ToString();
        ASSERT_EQ(FramesFromTimecode(Timecode, Ntsc, true), Frames) << Timecode.ToString();
        Expected = NextDropFrameLabel(Expected);
    }
    EXPECT_EQ(FramesFromTimecode(Parsed("01:00:00;00"), Ntsc, true), 107892);

    // At 59.94 four labels are dropped.
    EXPECT_EQ(TimecodeFromFrames(3600, FFrameRate(60000, 1001), true).ToString(), "00:01:00;04");
}
