/*
 * Parses and prints frame rates and timecodes, and converts between frame times, frame counts and
 * timecodes. A rate parses from a fraction, a whole number or a decimal. A decimal near an NTSC
 * rate snaps to its /1001 fraction, and any other decimal is kept in thousandths. ConvertFrameTime
 * rescales a frame time exactly in 64-bit integers and leaves only the remainder to floating
 * point. The two timecode functions count whole frames at the rounded rate, optionally as
 * drop-frame, and share the rounding and per-minute drop count from the helpers at the top.
 */
#include "Core/FrameRate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
// Succeeds only when the whole text is a base-10 integer that fits int64. An empty text, a '+'
// sign, trailing characters or overflow give nullopt. A leading '-' is accepted, so callers check
// the sign themselves.
std::optional<int64> ParseInteger(std::string_view Text)
{
    int64 Value = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Error != std::errc() || End != Text.data() + Text.size())
    {
        return std::nullopt;
    }
    return Value;
}

// This is the timecode frame base: 29.97 rounds to 30 and 23.976 to 24. A rate below 0.5 still
// gives 1, so the timecode functions never divide by zero.
int64 RoundedFramesPerSecond(FFrameRate Rate)
{
    return std::max<int64>(1, std::llround(Rate.AsDecimal()));
}

// One dropped label per 15 frames of the rounded rate: 30 gives 2 and 60 gives 4. Anything below
// 15 gives 0, so drop-frame counting then changes nothing.
int64 DroppedFramesPerMinute(FFrameRate Rate)
{
    return RoundedFramesPerSecond(Rate) / 15;
}
}

std::optional<FFrameRate> FFrameRate::Parse(std::string_view Text)
{
    while (!Text.empty() && Text.front() == ' ') Text.remove_prefix(1);
    while (!Text.empty() && Text.back() == ' ') Text.remove_suffix(1);
    // The text was empty or held only spaces.
    if (Text.empty())
    {
        return std::nullopt;
    }
    // A slash selects the fraction form. Both sides must be positive integers within int32, with
    // no spaces around the slash, because ParseInteger rejects them.
    const size_t Slash = Text.find('/');
    if (Slash != std::string_view::npos)
    {
        const auto Num = ParseInteger(Text.substr(0, Slash));
        const auto Den = ParseInteger(Text.substr(Slash + 1));
        if (!Num || !Den || *Num <= 0 || *Den <= 0 || *Num > INT32_MAX || *Den > INT32_MAX)
        {
            return std::nullopt;
        }
        return FFrameRate(static_cast<int32>(*Num), static_cast<int32>(*Den));
    }
    // A plain integer becomes a rate over 1, so "24" is 24/1 rather than 24000/1000.
    if (const auto Whole = ParseInteger(Text))
    {
        if (*Whole <= 0 || *Whole > INT32_MAX) return std::nullopt;
        return FFrameRate(static_cast<int32>(*Whole), 1);
    }
    // Otherwise the text is a decimal. strtod needs a terminated string, hence the copy, and it
    // must consume all of it. !(Value > 0) also rejects NaN, and the one-million cap keeps the
    // thousandths below within int32.
    char* End = nullptr;
    const std::string Copy(Text);
    const double Value = std::strtod(Copy.c_str(), &End);
    if (End != Copy.c_str() + Copy.size() || !(Value > 0) || Value > 1e6)
    {
        return std::nullopt;
    }
    // The NTSC family: 23.976, 29.97, 47.952, 59.94, 119.88.
    for (const int32 Base : {24, 30, 48, 60, 120})
    {
        // A decimal within 0.005 of Base*1000/1001 snaps to that fraction. 29.97 is about 0.00003
        // from 30000/1001 and snaps; 29.98 is 0.00997 away and becomes 29980/1000.
        if (std::abs(Value - Base * 1000.0 / 1001.0) < 0.005)
        {
            return FFrameRate(Base * 1000, 1001);
        }
    }
    // Any other decimal is kept to thousandths and not reduced: 12.5 becomes 12500/1000.
    return FFrameRate(static_cast<int32>(std::lround(Value * 1000)), 1000);
}

std::string FFrameRate::ToString() const
{
    // Fractions print unreduced, so Parse reads "24000/1000" back as the same pair.
    return Denominator == 1 ? std::to_string(Numerator) : std::to_string(Numerator) + "/" + std::to_string(Denominator);
}

// Takes the floor, so a negative time keeps a non-negative sub-frame: -0.25 becomes frame -1,
// sub-frame 0.75. Narrowing to float can round a fraction just below 1 up to 1.0, so that case is
// carried into the next frame.
FFrameTime FFrameTime::FromDecimal(double Value)
{
    const double Floor = std::floor(Value);
    float Sub = static_cast<float>(Value - Floor);
    int32 Frame = static_cast<int32>(Floor);
    if (Sub >= 1.f)
    {
        Sub = 0.f;
        ++Frame;
    }
    return FFrameTime(Frame, Sub);
}

// Scales by the exact ratio (To.Num*From.Den)/(To.Den*From.Num). Example: frame 10 from 24/1 to
// 60/1 gives Num 60, Den 24, Scaled 600, Whole 25 and Rest 0.
FFrameTime ConvertFrameTime(FFrameTime Time, FFrameRate From, FFrameRate To)
{
    if (From == To)
    {
        return Time;
    }
    // Integer part exactly (64-bit), the remainder as a sub-frame.
    const int64 Num = static_cast<int64>(To.Numerator) * From.Denominator;
    const int64 Den = static_cast<int64>(To.Denominator) * From.Numerator;
    const int64 Scaled = static_cast<int64>(Time.FrameNumber.Value) * Num;
    int64 Whole = Scaled / Den;
    int64 Rest = Scaled % Den;
    // Division truncates toward zero, so a negative Scaled leaves a negative remainder. Stepping
    // Whole down turns it into a floor: Scaled -7 with Den 24 gives Whole -1 and Rest 17.
    if (Rest < 0)
    {
        --Whole;
        Rest += Den;
    }
    // The leftover fraction plus the incoming sub-frame, both scaled by the ratio. When converting
    // to a higher rate this can reach 1 or more, and FromDecimal carries the excess into whole
    // frames.
    const double Sub =
        (static_cast<double>(Rest) + static_cast<double>(Time.SubFrame) * Num) / static_cast<double>(Den);
    const FFrameTime Extra = FFrameTime::FromDecimal(Sub);
    return FFrameTime(static_cast<int32>(Whole + Extra.FrameNumber.Value), Extra.SubFrame);
}

// Reads four digit fields separated by ':'. Only the separator before the frames may also be ';'
// or '.', which marks drop-frame. Each field is capped at one million, and minutes and seconds at
// 59. Example: "-01:02:03;04" gives -1, -2, -3, -4 with the drop flag set.
std::optional<FTimecode> FTimecode::Parse(std::string_view Text)
{
    bool bNegative = false;
    // Only a '-' at the very start is a sign, and spaces may follow it; spaces anywhere else fail.
    if (!Text.empty() && Text.front() == '-')
    {
        bNegative = true;
        Text.remove_prefix(1);
        while (!Text.empty() && Text.front() == ' ') Text.remove_prefix(1);
    }
    int32 Fields[4] = {};
    bool bDrop = false;
    for (int I = 0; I < 4; ++I)
    {
        size_t Length = 0;
        while (Length < Text.size() && Text[Length] >= '0' && Text[Length] <= '9') ++Length;
        const auto Value = ParseInteger(Text.substr(0, Length));
        if (Length == 0 || !Value || *Value > 1000000)
        {
            return std::nullopt;
        }
        Fields[I] = static_cast<int32>(*Value);
        Text.remove_prefix(Length);
        if (I < 3)
        {
            if (Text.empty() || (Text.front() != ':' && !(I == 2 && (Text.front() == ';' || Text.front() == '.'))))
            {
                return std::nullopt;
            }
            // Reassigned at every separator, so only the last one, before the frames, decides
            // drop-frame.
            bDrop = Text.front() != ':';
            Text.remove_prefix(1);
        }
    }
    // Anything left after the frames, such as a fifth field, rejects the text.
    if (!Text.empty() || Fields[1] > 59 || Fields[2] > 59)
    {
        return std::nullopt;
    }
    const int32 Sign = bNegative ? -1 : 1;
    return FTimecode{Sign * Fields[0], Sign * Fields[1], Sign * Fields[2], Sign * Fields[3], bDrop};
}

// Prints "- " before the absolute values, a form Parse accepts. Fields pad to two digits, and
// larger values print in full.
std::string FTimecode::ToString() const
{
    const bool bNegative = Hours < 0 || Minutes < 0 || Seconds < 0 || Frames < 0;
    char Buffer[64];
    std::snprintf(Buffer, sizeof(Buffer), bDropFrameFormat ? "%s%02d:%02d:%02d;%02d" : "%s%02d:%02d:%02d:%02d",
        bNegative ? "- " : "", std::abs(Hours), std::abs(Minutes), std::abs(Seconds), std::abs(Frames));
    return Buffer;
}

// Counts frames at the rounded rate: 01:00:00:00 at 29.97 is 108000. As drop-frame, it subtracts
// two labels for each minute not divisible by ten: 60 minutes minus 6 is 54, times 2 is 108,
// giving 107892.
int64 FramesFromTimecode(const FTimecode& Timecode, FFrameRate Rate, bool bDropFrame)
{
    const int64 PerSecond = RoundedFramesPerSecond(Rate);
    int64 Frames = ((static_cast<int64>(Timecode.Hours) * 60 + Timecode.Minutes) * 60 + Timecode.Seconds) * PerSecond +
                   Timecode.Frames;
    if (bDropFrame)
    {
        const int64 Minutes = static_cast<int64>(Timecode.Hours) * 60 + Timecode.Minutes;
        Frames -= DroppedFramesPerMinute(Rate) * (Minutes - Minutes / 10);
    }
    return Frames;
}

// The magnitude is converted and the sign is reapplied to every field. For drop-frame, skipped
// labels are added back: 9 sets per full ten-minute block, plus one set per whole minute after the
// block's first. At 29.97, frame 1800 gains 2 and prints 00:01:00;02.
FTimecode TimecodeFromFrames(int64 Frames, FFrameRate Rate, bool bDropFrame)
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
