#pragma once
// Frame rates, frame numbers and times at a rate, conversion between rates,
// and SMPTE timecodes, as sequences and their players use them.
#include "Core/CoreTypes.h"

#include <optional>
#include <string>
#include <string_view>

struct FFrameRate
{
    int32 Numerator = 24;
    int32 Denominator = 1;

    constexpr FFrameRate() = default;
    constexpr FFrameRate(int32 InNumerator, int32 InDenominator) : Numerator(InNumerator), Denominator(InDenominator) {}

    bool IsValid() const { return Numerator > 0 && Denominator > 0; }
    double AsDecimal() const { return static_cast<double>(Numerator) / static_cast<double>(Denominator); }
    double AsInterval() const { return static_cast<double>(Denominator) / static_cast<double>(Numerator); }
    bool operator==(const FFrameRate&) const = default;

    // "24", "30000/1001" or "29.97" (the common NTSC decimals become their
    // exact fractions); nullopt for anything else or a rate that is not
    // positive.
    static std::optional<FFrameRate> Parse(std::string_view Text);
    std::string ToString() const;
};

struct FFrameNumber
{
    int32 Value = 0;
    constexpr FFrameNumber() = default;
    constexpr FFrameNumber(int32 InValue) : Value(InValue) {}
    auto operator<=>(const FFrameNumber&) const = default;
};

// A frame number and a sub-frame in [0, 1).
struct FFrameTime
{
    FFrameNumber FrameNumber;
    float SubFrame = 0.f;

    constexpr FFrameTime() = default;
    constexpr FFrameTime(FFrameNumber InFrame, float InSubFrame = 0.f) : FrameNumber(InFrame), SubFrame(InSubFrame) {}
    static FFrameTime FromDecimal(double Value);

    FFrameNumber GetFrame() const { return FrameNumber; }
    float GetSubFrame() const { return SubFrame; }
    double AsDecimal() const { return static_cast<double>(FrameNumber.Value) + SubFrame; }
    FFrameNumber FloorToFrame() const { return FrameNumber; }
    FFrameNumber RoundToFrame() const { return SubFrame < 0.5f ? FrameNumber : FFrameNumber(FrameNumber.Value + 1); }
};

// The same instant at another rate.
FFrameTime ConvertFrameTime(FFrameTime Time, FFrameRate From, FFrameRate To);

// A range of frame numbers; either bound may be open (unbounded). The lower
// bound is inclusive, the upper exclusive.
struct FFrameNumberRange
{
    std::optional<FFrameNumber> Lower;
    std::optional<FFrameNumber> Upper;

    bool HasLowerBound() const { return Lower.has_value(); }
    bool HasUpperBound() const { return Upper.has_value(); }
    bool IsEmpty() const { return Lower && Upper && Upper->Value <= Lower->Value; }
    bool Contains(FFrameNumber Frame) const { return (!Lower || Frame >= *Lower) && (!Upper || Frame < *Upper); }
};

struct FTimecode
{
    int32 Hours = 0;
    int32 Minutes = 0;
    int32 Seconds = 0;
    int32 Frames = 0;
    bool bDropFrameFormat = false;

    bool operator==(const FTimecode&) const = default;

    // "HH:MM:SS:FF" or, drop-frame, "HH:MM:SS;FF" (a leading '-' negates every
    // field); nullopt when malformed.
    static std::optional<FTimecode> Parse(std::string_view Text);
    // The sign "- " when any field is negative, then the absolute values.
    std::string ToString() const;
};

// Timecodes as frame counts and back. Timecodes count whole frames at the
// rounded rate. Counted as drop-frame, they skip the first frame numbers of
// every minute not divisible by ten (two at 29.97, four at 59.94) so that
// they keep pace with the clock; bDropFrame chooses the counting whatever
// the timecode's own flag says.
// Frames since 00:00:00:00 at Rate.
int64 FramesFromTimecode(const FTimecode& Timecode, FFrameRate Rate, bool bDropFrame);
// The timecode of Frames at Rate; negative counts give negative fields.
FTimecode TimecodeFromFrames(int64 Frames, FFrameRate Rate, bool bDropFrame);
