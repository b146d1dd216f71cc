/*
 * Fills each view of a family with a gradient whose red and green come from the pixel's jittered
 * place in the view rect and whose blue comes from the camera's position and yaw. Requested buffer
 * visualizations get the same gradient, with blue taken from their material, and are pushed
 * through the pipe named after it. While recording is on, each drawn view's camera, sizes, flags
 * and state are appended under a mutex. The view states it allocates share a counter of how many
 * are alive.
 */
#include "Renderer/TestPatternRenderer.h"

#include "Core/TaskPool.h"

#include <atomic>

namespace {
class FTestPatternViewState : public FSceneViewStateInterface
{
public:
    // The counter is shared with the renderer, so the decrement in the destructor stays valid even
    // if a state outlives the renderer.
    explicit FTestPatternViewState(std::shared_ptr<std::atomic<int32>> InLive) : Live(std::move(InLive)) { ++*Live; }
    ~FTestPatternViewState() override { --*Live; }
    uint32 GetFrameIndex() const override { return FrameIndex; }
    uint32 FrameIndex = 0;

private:
    std::shared_ptr<std::atomic<int32>> Live;
};

float OutputValue(const UObject* Object)
{
    const auto* Material = Cast<UMaterialInterface>(Object);
    const UMaterial* Base = Material ? Material->GetMaterial() : nullptr;
    // Output 0 gives 0.01; an object that is not a material, or one with no base material, gives
    // 0.
    return Base ? (static_cast<float>(Base->Data.Output) + 1.f) / 100.f : 0.f;
}

// Stride is the pixel count between row starts, so it can draw into a rect of a larger image;
// Width 4 without jitter gives red 0.125, 0.375, 0.625, 0.875 across a row.
void DrawPattern(FLinearColor* Pixels, int32 Stride, const FSceneView& View, float Blue)
{
    const int32 Width = View.ViewRect.Width();
    const int32 Height = View.ViewRect.Height();
    const float JitterX = static_cast<float>(View.TemporalJitterPixels.X);
    const float JitterY = static_cast<float>(View.TemporalJitterPixels.Y);
    ParallelFor(Height, [&](int32 Y) {
        FLinearColor* Row = Pixels + static_cast<size_t>(Y) * Stride;
        const float G = (static_cast<float>(Y) + 0.5f + JitterY) / static_cast<float>(Height);
        for (int32 X = 0; X < Width; ++X)
        {
            Row[X] = {(static_cast<float>(X) + 0.5f + JitterX) / static_cast<float>(Width), G, Blue, 1.f};
        }
    });
}
}

float FTestPatternRenderer::CameraValue(const FVector& Location, const FRotator& Rotation)
{
    // Location (100, 200, 300) with yaw 400 gives 1.0.
    return static_cast<float>(0.001 * (Location.X + Location.Y + Location.Z + Rotation.Yaw));
}

void FTestPatternRenderer::BeginRenderingViewFamily(FCanvas* Canvas, FSceneViewFamily* Family)
{
    FRenderTarget* Target =
        Family->RenderTarget ? Family->RenderTarget : (Canvas ? Canvas->GetRenderTarget() : nullptr);
    if (!Target) return;
    Target->GrowToHoldViews(*Family);

    for (const auto& ViewPtr : Family->Views)
    {
        FSceneView& View = *ViewPtr;
        // Checked after growing, so a view that still does not fit is skipped rather than written
        // past the target's pixels.
        if (View.ViewRect.Max.X > Target->GetSizeXY().X || View.ViewRect.Max.Y > Target->GetSizeXY().Y) continue;
        const int32 Stride = Target->GetSizeXY().X;
        FLinearColor* Origin =
            Target->GetPixels() + static_cast<size_t>(View.ViewRect.Min.Y) * Stride + View.ViewRect.Min.X;
        DrawPattern(Origin, Stride, View, CameraValue(View.ViewLocation, View.ViewRotation));

        FPostProcessSettings& Post = View.FinalPostProcessSettings;
        int32 Visualizations = 0;
        if (Post.bBufferVisualizationDumpRequired)
        {
            for (UMaterialInterface* Material : Post.BufferVisualizationOverviewMaterials)
            {
                if (!Material) continue;
                const auto Pipe = Post.BufferVisualizationPipes.find(Material->GetName());
                // A material with no pipe under its name, or a null pipe, draws nothing and is not
                // counted.
                if (Pipe == Post.BufferVisualizationPipes.end() || !Pipe->second) continue;
                auto Image = std::make_unique<TImagePixelData<FLinearColor>>(View.ViewRect.Size());
                // The image holds only the view rect, so its stride is the view width.
                DrawPattern(Image->Pixels.data(), View.ViewRect.Width(), View, OutputValue(Material));
                Pipe->second->Push(std::move(Image));
                ++Visualizations;
            }
        }
        // Only states made by AllocateViewState advance; any other state is left as it is.
        if (auto* State = dynamic_cast<FTestPatternViewState*>(View.State)) ++State->FrameIndex;

        // Taken once per view and released at the end of each iteration.
        std::lock_guard Lock(Mutex);
        if (bRecording)
        {
            Rendered.push_back({View.ViewLocation, View.ViewRotation, View.PrevViewLocation, View.PrevViewRotation,
                View.FOV, View.UnpaddedSize, View.OverscanPad, View.TemporalJitterPixels, Family->ViewMode,
                Family->EngineShowFlags, Family->CurrentWorldTime, View.State, Visualizations});
        }
    }
}

std::unique_ptr<FSceneViewStateInterface> FTestPatternRenderer::AllocateViewState()
{
    return std::make_unique<FTestPatternViewState>(LiveStates);
}

void FTestPatternRenderer::SetRecording(bool bRecord)
{
    std::lock_guard Lock(Mutex);
    bRecording = bRecord;
}

std::vector<FTestPatternRenderedView> FTestPatternRenderer::GetRenderedViews() const
{
    std::lock_guard Lock(Mutex);
    // Returns a copy, so the caller reads it without holding the lock while views keep being
    // appended.
    return Rendered;
}

void FTestPatternRenderer::ClearRenderedViews()
{
    std::lock_guard Lock(Mutex);
    Rendered.clear();
}

int32 FTestPatternRenderer::GetLiveViewStates() const
{
    return LiveStates->load();
}
