#pragma once
// The module's own deferred render pass: besides the main image ("rgba") it
// can add post-process material images, render a cubemap instead of one view,
// render stencil layers of chosen actors, and replace the sequence camera per
// frame. Set-up makes every target, view state and accumulator of the render
// at once; each sample renders one view family per face; tear-down puts back
// everything set-up changed outside the pass (console variables, materials,
// the pipeline's preview).
#include "Content/SoftObjectPath.h"
#include "MovieRenderPipeline/MoviePipelineDeferredPasses.h"
#include "VeltrinCameraData.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class UMaterial;
class UPrimitiveComponent;

namespace ERenderMode {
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
    // Main and post-process images sort after the engine's own passes.
    int32 GetOutputFileSortingOrder() const override { return 2; }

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

    // The rotation of cube face FaceIndex (0 to 5: front, back, right, left,
    // bottom, top) relative to the camera.
    static FRotator GetCubeFaceRotation(int32 FaceIndex);

protected:
    void SetupImpl(const FMoviePipelineRenderPassInitSettings& InInitSettings) override;
    void TeardownImpl() override;
    void GatherOutputPassesImpl(std::vector<FMoviePipelinePassIdentifier>& ExpectedRenderPasses) override;
    void RenderSample_GameThreadImpl(const FMoviePipelineRenderPassMetrics& InSampleState) override;
    void MoviePipelineRenderShowFlagOverride(FEngineShowFlags& OutShowFlag) override;
    FSceneViewStateInterface* GetSceneViewStateInterface(IViewCalcPayload* OptPayload = nullptr) override;
    UTextureRenderTarget2D* GetViewRenderTarget(IViewCalcPayload* OptPayload = nullptr) const override;
    // Layer images keep their alpha whatever the accumulation option says:
    // outside its actor a layer is transparent, so layers composite with a
    // plain over.
    bool AccumulatesAlpha() const override;

private:
    struct FPostProcessEntry
    {
        std::string Name;
        UMaterialInterface* Material = nullptr;
        // The base material whose stencil test set-up changed (stencil
        // layers only), with the values tear-down puts back.
        UMaterial* StencilBaseMaterial = nullptr;
        bool SavedStencilTest = false;
        int32 SavedStencilCompare = 0;
        uint8 SavedStencilRef = 0;
    };

    struct FStencilActor
    {
        AActor* Actor = nullptr;
        std::vector<int32> PrimitiveIndices;
    };

    int32 NumFaces() const { return bRenderCubemap ? 6 : 1; }
    std::string MakePassName(const std::string& Layer, const std::string& Pass, bool bCubemap, int32 FaceIndex) const;
    // Renders Family into the current view's target and hands the image to
    // the pipeline as PassName.
    void RenderAndSubmit(FSceneViewFamily& Family, const FMoviePipelineRenderPassMetrics& InSampleState,
        const std::string& PassName, int32 SortingOrder);
    void AddTimecodeMetadata(FMoviePipelineRenderPassMetrics& InOutSampleState) const;

    // Stencil layers (VeltrinDeferredPassStencilLayers.cpp).
    void CollectStencilActors();
    void PrepareTranslucentMaterials(UPrimitiveComponent* Component);
    // For each layer, the indices in StencilPrimitives of the components of
    // other actors that begin nearer to View's camera than the far end of
    // one of the layer actor's components.
    void ComputeLayerOccluders(const FSceneView& View, std::vector<std::vector<int32>>& OutOccluders) const;
    // The layer images of a sample; each face's layers are exposed as that
    // face's main image was (MainExposures, one per face).
    void RenderStencilLayers(
        const FMoviePipelineRenderPassMetrics& InSampleState, int32 Faces, const std::vector<float>& MainExposures);

    // A face's view (VeltrinDeferredPassCubeFaces.cpp).
    std::shared_ptr<FSceneViewFamily> CalculateFaceViewFamily(
        FMoviePipelineRenderPassMetrics& InOutSampleState, int32 FaceIndex, bool bForceManualExposure);
    bool SetCameraAspectConstraint(bool bConstrain);

    std::map<int32, FCameraData> CameraOverridesMap;
    // Set only while a render runs (between set-up and tear-down).
    UMaterialInterface* StencilBackgroundMaterial = nullptr;

    std::vector<FPostProcessEntry> PostProcessEntries;
    std::vector<FSceneViewStateReference> CubemapViewStates;
    std::vector<FStencilActor> StencilActors;
    std::vector<UPrimitiveComponent*> StencilPrimitives;
    std::vector<std::vector<int32>> LayerActorIndices;
    std::set<UMaterial*> ModifiedTranslucentMaterials;
    bool bRenderingStencilLayer = false;
};
