#pragma once
// The lit half of render_bench: the lit image against a plain Embree loop
// casting the same rays, and path-traced samples per second.
#include "Core/CoreTypes.h"

#include <string>

class FRenderScene;
struct FViewProjection;

void RunLightingBench(const FRenderScene& Scene, const FViewProjection& View, int32 Frames, int32 PathTracedFrames);
