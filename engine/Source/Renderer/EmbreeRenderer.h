#pragma once
// The engine's renderer: real images of a world, on the CPU, with Embree.
// A view's primary rays fill a G-buffer in parallel over tiles; the view
// mode turns it into the picture (unlit: base colour and emissive; the lit
// modes show base colour until lighting arrives), translucency is
// composited over it, the view's weighted blendables run over the picture,
// and every buffer-visualisation material gets its image of the G-buffer.
#include "Renderer/GBuffer.h"
#include "Renderer/RenderScene.h"
#include "Renderer/RendererInterface.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// A camera's history: the view and component transforms of its last render.
class FEmbreeViewState : public FSceneViewStateInterface
{
public:
    uint32 GetFrameIndex() const override { return FrameIndex; }
    float GetLastExposure() const override { return LastExposure; }

    uint32 FrameIndex = 0;
    bool bHasHistory = false;
    float LastExposure = 1.f;
    // By primitive serial (see FPrimitiveSceneInfo).
    std::unordered_map<uint64, FAffine3f> PreviousTransforms;
};

class FEmbreeRenderer : public IRendererModule
{
public:
    const char* GetName() const override { return "Embree"; }
    void BeginRenderingViewFamily(FCanvas* Canvas, FSceneViewFamily* ViewFamily) override;
    std::unique_ptr<FSceneViewStateInterface> AllocateViewState() override;

    // The camera of View for rays (padded size and field of view, jitter),
    // and its camera of the previous frame; false with a reason when the
    // view cannot be rendered.
    static bool MakeViewProjection(
        const FSceneView& View, FViewProjection& OutView, FViewProjection& OutPrevious, std::string& OutError);

    // The G-buffer channels a family's view needs for its picture, its
    // blendables and its buffer visualisations; with no reader for the
    // picture, only depth and the hit proxies' ids.
    static uint32 ChannelsForView(const FSceneViewFamily& Family, const FSceneView& View, bool bPictureRead = true);

    // G-buffers of finished views, kept for the next views of the same size
    // and channels: a fresh one costs a clearing pass over every plane, and
    // the render writes every pixel of every plane anyway.
    FGBuffer TakeGBuffer(int32 Width, int32 Height, uint32 Channels);
    void KeepGBuffer(FGBuffer&& GBuffer);
    void ReleaseGBuffers();

private:
    std::mutex SpareMutex;
    std::vector<FGBuffer> SpareGBuffers; // most recently kept first
};

// The process's Embree renderer.
FEmbreeRenderer& GetEmbreeRenderer();
