#pragma once
// The engine's renderer: real images of a world, on the CPU, with Embree.
// Each view is planned first (ViewPlan.h: what it needs and produces), then
// its primary rays fill a G-buffer in parallel over tiles; the view mode
// turns it into the picture (unlit: base colour and emissive; the lit
// modes: ScenePicture.h), translucency is composited over it, the view's
// weighted blendables run over the picture, and every buffer-visualisation
// material gets its image of the G-buffer.
#include "Renderer/GBuffer.h"
#include "Renderer/RenderScene.h"
#include "Renderer/RendererInterface.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct FViewPlan;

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

    // G-buffers of finished views, kept for the next views of the same size
    // and channels: a fresh one costs a clearing pass over every plane, and
    // the render writes every pixel of every plane anyway.
    FGBuffer TakeGBuffer(int32 Width, int32 Height, uint32 Channels);
    void KeepGBuffer(FGBuffer&& GBuffer);
    void ReleaseGBuffers();

private:
    // Runs Plan for View: traces its G-buffer, makes its picture, draws it
    // into Target (when given) and pushes its dumps; false with the reason
    // when the G-buffer cannot be traced.
    bool RenderView(FRenderScene& Scene, const FSceneViewFamily& Family, FSceneView& View, const FViewPlan& Plan,
        FRenderTarget* Target, std::string& OutError);

    std::mutex SpareMutex;
    std::vector<FGBuffer> SpareGBuffers; // most recently kept first
};

// The process's Embree renderer.
FEmbreeRenderer& GetEmbreeRenderer();
