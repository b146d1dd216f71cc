#pragma once
// The picture of a lit view mode (lit, detail lighting, lighting only,
// reflections only, path tracing), step by step:
//
//   radiance (Lighting.h or PathTracer.h)
//     x exposure, translucency over it           -> scene colour
//     depth of field, motion blur, bloom, fringe,
//     vignette                                   -> pre-tone-map HDR colour
//     filmic tone curve                          -> post-tone-map colour
//
// The view's picture is the post-tone-map colour (the pre-tone-map one when
// the tone mapper's show flag is off). All are linear RGB; alpha is
// coverage throughout.
#include "Renderer/GBuffer.h"
#include "Renderer/Image.h"
#include "Renderer/RendererInterface.h"
#include "Renderer/ViewProjection.h"

class FRenderScene;
class FEmbreeViewState;

struct FScenePicture
{
    FColorImage SceneColor;
    FColorImage PreTonemap;
    FColorImage PostTonemap;
    float Exposure = 1.f;
    // Off: each stage is made in place of the one before, so only the
    // view's picture is left (PostTonemap with the tone mapper's show flag,
    // PreTonemap without it) and the other stages are empty.
    bool bKeepStages = true;
};

bool IsLitViewMode(EViewModeIndex Mode);

// The G-buffer channels the lit picture of the family's view mode reads.
uint32 LitPictureChannels(const FSceneViewFamily& Family, const FSceneView& View);

// Renders the lit picture of View over its G-buffer, with ambient occlusion
// of its own at 4 rays a pixel when the show flag asks: never the
// AmbientOcclusion pass's, so the picture is the same whatever passes were
// asked for. Camera is the view's camera at the G-buffer's size.
void RenderScenePicture(const FRenderScene& Scene, const FSceneViewFamily& Family, const FSceneView& View,
    const FViewProjection& Camera, const FEmbreeViewState* State, const FGBuffer& GBuffer, FScenePicture& Out);
