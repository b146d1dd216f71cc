#pragma once
// A view's plan: everything the renderer decides about one view of a family
// before it traces a ray, from the family, the view and the console
// variables. What the G-buffer holds, which picture is made and which of
// its stages are kept, whether ambient occlusion is traced for the
// post-process materials, the blendables, the camera at the traced size
// (screen percentage) and the buffer visualisations with their pipes are
// worked out here once; EmbreeRenderer.cpp then runs the plan.
#include "Renderer/PostProcessMaterials.h"
#include "Renderer/RendererInterface.h"
#include "Renderer/ViewProjection.h"

#include <string>
#include <vector>

// What the views of a family share, read once a render.
struct FViewFamilySettings
{
    // r.ScreenPercentage where the show flag allows it: rays traced over the
    // same frustum, resampled to the view's size.
    float ScreenPercentage = 100.f;
    // r.CustomDepth: 0 makes no custom depth, 3 also writes stencil values.
    int32 CustomDepth = 1;
    // r.BufferVisualizationDumpFramesAsHDR with r.PostProcessingColorFormat
    // 1: buffer visualisations as 32-bit floats (else 16-bit).
    bool bFullFloatDumps = false;
    // The family draws into a render target.
    bool bTarget = false;

    static FViewFamilySettings Read(const FSceneViewFamily& Family, bool bTarget);
};

struct FPlannedBlendable
{
    FPostProcessMaterialParams Material;
    float Weight = 0.f;
};

struct FPlannedDump
{
    FPostProcessMaterialParams Material;
    FImagePixelPipe* Pipe = nullptr;
};

struct FViewPlan
{
    // The camera the rays are traced through, at the traced size with the
    // jitter scaled to it, and the previous frame's camera for velocity.
    FViewProjection Camera;
    FViewProjection PreviousCamera;
    // The view's own size: of its rect in the target, of its hit proxies
    // and of its dumped images.
    int32 Width = 0;
    int32 Height = 0;

    // The G-buffer: its channels (EGBufferChannel bits), normal maps (off
    // in the lighting-only mode), motion measured against the view state's
    // transforms, and stencil values kept (r.CustomDepth 3) or cleared.
    uint32 Channels = 0;
    bool bNormalMaps = true;
    bool bHistory = false;
    bool bKeepCustomStencil = false;

    // Something reads the picture (the target, a dump, or a lit mode's
    // exposure for the view state); without, only depth and hit proxies.
    bool bPicture = true;
    // The lit modes' picture (ScenePicture.h); else base colour, with
    // emissive where the mode shows it.
    bool bLitPicture = false;
    bool bEmissive = false;
    // A dumped image reads an earlier stage of the lit picture.
    bool bKeepPictureStages = false;
    // A post-process material shows ray-traced ambient occlusion.
    bool bAmbientOcclusion = false;

    // Post-process materials over the picture, in order; applied when the
    // post-processing show flag is on.
    std::vector<FPlannedBlendable> Blendables;
    bool bApplyBlendables = false;

    // Buffer visualisations pushed into their pipes.
    std::vector<FPlannedDump> Dumps;
    bool bFullFloatDumps = false;
};

// The plan of View; false with a reason when the view cannot be rendered.
bool PlanView(const FSceneViewFamily& Family, const FSceneView& View, const FViewFamilySettings& Settings,
    FViewPlan& Out, std::string& OutError);
