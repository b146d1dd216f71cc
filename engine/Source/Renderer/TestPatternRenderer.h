#pragma once
// A renderer that ignores the scene and draws a pattern that depends only on
// the camera and the sample, so that what the pipeline does with samples
// (jitter, accumulation, outputs, naming) can be checked exactly. For a view
// whose rect is W x H with jitter (jx, jy), the pixel (x, y) gets
//   R = (x + 0.5 + jx) / W,  G = (y + 0.5 + jy) / H,
//   B = CameraValue(view) = 0.001 x (location X + Y + Z + rotation yaw),  A = 1;
// a buffer-visualisation image of a material gets R and G the same and
// B = (the material's output number + 1) / 100. It can record every view it
// renders for inspection.
#include "Renderer/RendererInterface.h"

#include <atomic>
#include <mutex>
#include <vector>

struct FTestPatternRenderedView
{
    FVector ViewLocation;
    FRotator ViewRotation;
    FVector PrevViewLocation;
    FRotator PrevViewRotation;
    float FOV = 0.f;
    FIntPoint UnpaddedSize;
    FIntPoint OverscanPad;
    FVector2D TemporalJitterPixels;
    EViewModeIndex ViewMode = VMI_Lit;
    FEngineShowFlags ShowFlags;
    float WorldTime = 0.f;
    const FSceneViewStateInterface* State = nullptr;
    int32 NumBufferVisualizations = 0;
};

class FTestPatternRenderer : public IRendererModule
{
public:
    const char* GetName() const override { return "TestPattern"; }
    void BeginRenderingViewFamily(FCanvas* Canvas, FSceneViewFamily* ViewFamily) override;
    std::unique_ptr<FSceneViewStateInterface> AllocateViewState() override;

    static float CameraValue(const FVector& Location, const FRotator& Rotation);

    // Recording is off unless asked for, so long runs hold flat memory.
    void SetRecording(bool bRecord);
    std::vector<FTestPatternRenderedView> GetRenderedViews() const;
    void ClearRenderedViews();
    int32 GetLiveViewStates() const;

private:
    mutable std::mutex Mutex;
    bool bRecording = false;
    std::vector<FTestPatternRenderedView> Rendered;
    std::shared_ptr<std::atomic<int32>> LiveStates = std::make_shared<std::atomic<int32>>(0);
};

// Puts a renderer in use for a scope (tests, benchmarks).
class FScopedRendererModule
{
public:
    explicit FScopedRendererModule(IRendererModule& Renderer) : Previous(SetRendererModule(&Renderer)) {}
    ~FScopedRendererModule() { SetRendererModule(Previous); }
    FScopedRendererModule(const FScopedRendererModule&) = delete;
    FScopedRendererModule& operator=(const FScopedRendererModule&) = delete;

private:
    IRendererModule* Previous;
};
