#include "Core/FrameRate.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

TEST(Timecode, CountsFramesBothWaysWithTheChosenCounting)
{
    const FFrameRate Ntsc(30000, 1001);
    struct FCase
    {
        const char* Text;
        FFrameRate Rate;
        bool bDropFrame;
        int64 Frames;
        const char* Back;
    };
    const std::vector<FCase> Cases = {
        {"00:00:00:00", FFrameRate(24, 1), false, 0, "00:00:00:00"},
        {"01:00:01:06", FFrameRate(24, 1), false, 86430, "01:00:01:06"},
        {"-00:00:01:05", FFrameRate(24, 1), false, -29, "- 00:00:01:05"},
        // Drop-frame: frames 0 and 1 of minute 1 do not exist, minute 10 keeps them.
        {"00:00:59;29", Ntsc, true, 1799, "00:00:59;29"},
        {"00:01:00;02", Ntsc, true, 1800, "00:01:00;02"},
        {"00:10:00;00", Ntsc, true, 17982, "00:10:00;00"},
        {"01:00:00;00", Ntsc, true, 107892, "01:00:00;00"},
        {"00:01:00;04", FFrameRate(60000, 1001), true, 3600, "00:01:00;04"},
        // Counted without drop-frame, a drop-frame timecode keeps its digits.
        {"01:00:00;00", Ntsc, false, 108000, "01:00:00:00"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Text);
        const std::optional<FTimecode> Timecode = FTimecode::Parse(Case.Text);
        ASSERT_TRUE(Timecode);
        EXPECT_EQ(FramesFromTimecode(*Timecode, Case.Rate, Case.bDropFrame), Case.Frames);
        EXPECT_EQ(TimecodeFromFrames(Case.Frames, Case.Rate, Case.bDropFrame).ToString(), Case.Back);
    }
}

TEST(Timecode, DropFrameCountingSkipsExactlyTheDroppedNumbersAcrossTwentyMinutes)
{
    const FFrameRate Ntsc(30000, 1001);
    for (int64 Frames = 0; Frames < 36000; ++Frames)
    {
        const FTimecode Timecode = TimecodeFromFrames(Frames, Ntsc, true);
        ASSERT_EQ(FramesFromTimecode(Timecode, Ntsc, true), Frames) << Timecode.ToString();
        if (Timecode.Seconds == 0 && Timecode.Minutes % 10 != 0)
        {
            ASSERT_GE(Timecode.Frames, 2) << Timecode.ToString();
        }
    }
}
