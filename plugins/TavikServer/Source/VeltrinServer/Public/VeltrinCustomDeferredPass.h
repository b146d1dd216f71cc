#pragma once
// The module's own deferred render pass: besides the main image ("rgba") it
// can add post-process material images, render a cubemap instead of one view,
// render stencil layers of chosen actors, and replace the sequence camera per
// frame. This header holds its configuration, as render configurations and
// the knob application set it.
#include "Content/SoftObjectPath.h"
#include "MovieRenderPipeline/MoviePipelineDeferredPasses.h"
#include "VeltrinCameraData.h"

#include <map>
#include <string>
#include <vector>

namespace ERenderMode
{
enum Mode : uint8
{
    // Post-process materials are added to the final image; no stencil layers.
    RenderPass,
    // Post-process materials are added to the stencil layers.
    StencilLayer,
};
}

struct FVeltrinPostProcessPass
{
    std::string Name;
    // A material interface, loaded when the pass is set up.
    FSoftObjectPath Material;

    bool operator==(const FVeltrinPostProcessPass&) const = default;
};

// Its own rendering (set-up, faces, layers, tear-down) replaces the base's
// with the first-frame render; until then the base renders the main image.
class UVeltrinCustomDeferredPass : public UMoviePipelineDeferredPassBase
{
    DECLARE_UCLASS(UVeltrinCustomDeferredPass, UMoviePipelineDeferredPassBase)

public:
    // The main image is "rgba"; variants replace the name in their own
    // constructors.
    UVeltrinCustomDeferredPass();
    ~UVeltrinCustomDeferredPass() override;

    // "Deferred Rendering (Veltrin)"; each variant names itself.
    std::string GetDisplayText() const override;

    std::vector<FVeltrinPostProcessPass> PostProcessPasses;
    ERenderMode::Mode RenderMode = ERenderMode::RenderPass;
    bool bRenderCubemap = false;
    int32 PixelOverdraw = 0;
    std::vector<std::string> StencilActorNames;
    bool bRemoveOcclusionFromStencils = false;
    bool bRemoveOccludingLayerShadows = false;

    // Per-frame cameras keyed by display frame; an entry for a frame replaces
    // the sequence camera there.
    const std::map<int32, FCameraData>& GetCameraOverridesMap() const { return CameraOverridesMap; }
    // Replaces an existing entry for the same frame.
    void SetCameraOverride(int32 Frame, const FCameraData& Camera) { CameraOverridesMap[Frame] = Camera; }
    void ClearCameraOverrides() { CameraOverridesMap.clear(); }

private:
    std::map<int32, FCameraData> CameraOverridesMap;
};
