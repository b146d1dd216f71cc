#pragma once
// Timecodes as frame counts and back, drop-frame included: a pass stamps
// each image with the timecode of its frame, counted from the sequence's
// start timecode.
#include "Core/FrameRate.h"

namespace VeltrinTimecode {
// Frames since 00:00:00:00 at Rate (the timecode's own drop-frame flag says
// how it counts).
int64 ToFrames(const FTimecode& Timecode, FFrameRate Rate);
// The timecode of Frames at Rate; negative counts give negative fields.
FTimecode FromFrames(int64 Frames, FFrameRate Rate, bool bDropFrame);
// 29.97 and 59.94 frames per second (within 1e-8).
bool IsDropFrameRate(FFrameRate Rate);
}
