#pragma once
// The lit half of render_bench: the lit image against a plain Embree loop
// casting the same rays, and path-traced samples per second.
#include "Core/CoreTypes.h"
#include "Renderer/Image.h"

#include <memory>
#include <string>

class FRenderScene;
struct FViewProjection;
struct FLightEnvironment;
struct FGBuffer;

// The buffers of one lit image, kept between images so that a timed image
// does not pay for their first allocation.
struct FLitImageBuffers
{
    FLitImageBuffers();
    ~FLitImageBuffers();
    std::unique_ptr<FGBuffer> GBuffer;
    FScalarImage Occlusion;
    FColorImage Picture;
};

// Seconds of one lit image as render_bench renders it: the G-buffer with the
// lighting channels, 4 ambient-occlusion rays per pixel, one shadow ray per
// light, reflection rays when asked; negative when the view is refused.
double TimeLitImage(const FRenderScene& Scene, const FViewProjection& View, const FLightEnvironment& Lights,
    bool bReflections, FLitImageBuffers& Buffers);

void RunLightingBench(const FRenderScene& Scene, const FViewProjection& View, int32 Frames, int32 PathTracedFrames);
