#pragma once
// The deferred render pass and its view-mode variants. The base renders the
// lit picture ("FinalImage") and one image per additional post-process
// material into render targets it makes at set-up; subclasses that add
// stencil layers, cube faces or tiles use the members below by role: the
// current layer (-1 for the main view), the stencil-layer names and view
// states, the stencil cut-out material, the tile render targets, and the
// console-variable values saved at set-up for tear-down to put back.
#include "Core/ConsoleManager.h"
#include "MovieRenderPipeline/MoviePipelineRenderPass.h"

#include <optional>
#include <string>
#include <vector>

class UMaterialInterface;

struct FMoviePipelinePostProcessPass
{
    bool bEnabled = false;
    UMaterialInterface* Material = nullptr;
};

class UMoviePipelineDeferredPassBase : public UMoviePipelineImagePassBase
{
    DECLARE_UCLASS(UMoviePipelineDeferredPassBase, UMoviePipelineImagePassBase)

public:
    UMoviePipelineDeferredPassBase();

    std::string GetDisplayText() const override { return "Deferred Rendering"; }
    bool IsValidOnShots() const override { return true; }
    int32 GetOutputFileSortingOrder() const override { return 0; }
    const std::vector<std::string>& GetStencilLayerNames() const { return StencilLayerNames; }

    static constexpr const char* StencilCutoutMaterialPath =
        "/MovieRenderPipeline/Materials/MoviePipeline_StencilCutout.MoviePipeline_StencilCutout";

    // Keep the rendered alpha in accumulated images (else alpha is 1).
    bool bAccumulatorIncludesAlpha = false;
    // Switch off anti-aliasing, depth of field, motion blur, bloom and colour
    // fringe, which spread a pixel over its neighbours.
    bool bDisableMultisampleEffects = false;
    // Post-process material images keep 32-bit floats ("r.PostProcessingColorFormat").
    bool bUse32BitPostProcessMaterials = false;
    std::vector<FMoviePipelinePostProcessPass> AdditionalPostProcessMaterials;

protected:
    void SetupImpl(const FMoviePipelineRenderPassInitSettings& InInitSettings) override;
    void TeardownImpl() override;
    void GatherOutputPassesImpl(std::vector<FMoviePipelinePassIdentifier>& ExpectedRenderPasses) override;
    void RenderSample_GameThreadImpl(const FMoviePipelineRenderPassMetrics& InSampleState) override;
    void MoviePipelineRenderShowFlagOverride(FEngineShowFlags& OutShowFlag) override;
    FSceneViewStateInterface* GetSceneViewStateInterface(IViewCalcPayload* OptPayload = nullptr) override;
    UTextureRenderTarget2D* GetViewRenderTarget(IViewCalcPayload* OptPayload = nullptr) const override;
    bool AccumulatesAlpha() const override { return bAccumulatorIncludesAlpha; }

    // The identifier of an additional post-process material's image.
    FMoviePipelinePassIdentifier GetPostProcessPassIdentifier(const UMaterialInterface* Material) const;
    // Sets a console variable for the render and remembers its old value in
    // Saved; RestoreConsoleVariable puts it back. Missing variables are skipped.
    static void OverrideConsoleVariable(
        const char* Name, const char* Value, EConsoleVariableSetBy SetBy, std::optional<int32>& Saved);
    static void RestoreConsoleVariable(const char* Name, EConsoleVariableSetBy SetBy, std::optional<int32>& Saved);

    int32 CurrentLayerIndex = -1;
    std::vector<std::string> StencilLayerNames;
    std::vector<FSceneViewStateReference> StencilLayerViewStates;
    UMaterialInterface* StencilLayerMaterial = nullptr;
    std::vector<UTextureRenderTarget2D*> TileRenderTargets;
    std::optional<int32> PreviousCustomDepthValue;
    std::optional<int32> PreviousDumpFramesValue;
    std::optional<int32> PreviousColorFormatValue;
    std::shared_ptr<FOpenColorIODisplayExtension> OCIOSceneViewExtension;
};

class UMoviePipelineDeferredPass_Unlit : public UMoviePipelineDeferredPassBase
{
    DECLARE_UCLASS(UMoviePipelineDeferredPass_Unlit, UMoviePipelineDeferredPassBase)

public:
    UMoviePipelineDeferredPass_Unlit();
    std::string GetDisplayText() const override { return "Deferred Rendering (Unlit)"; }

protected:
    void GetViewShowFlags(FEngineShowFlags& OutShowFlag, EViewModeIndex& OutViewModeIndex) const override;
};

class UMoviePipelineDeferredPass_DetailLighting : public UMoviePipelineDeferredPassBase
{
    DECLARE_UCLASS(UMoviePipelineDeferredPass_DetailLighting, UMoviePipelineDeferredPassBase)

public:
    UMoviePipelineDeferredPass_DetailLighting();
    std::string GetDisplayText() const override { return "Deferred Rendering (Detail Lighting)"; }

protected:
    void GetViewShowFlags(FEngineShowFlags& OutShowFlag, EViewModeIndex& OutViewModeIndex) const override;
};

class UMoviePipelineDeferredPass_LightingOnly : public UMoviePipelineDeferredPassBase
{
    DECLARE_UCLASS(UMoviePipelineDeferredPass_LightingOnly, UMoviePipelineDeferredPassBase)

public:
    UMoviePipelineDeferredPass_LightingOnly();
    std::string GetDisplayText() const override { return "Deferred Rendering (Lighting Only)"; }

protected:
    void GetViewShowFlags(FEngineShowFlags& OutShowFlag, EViewModeIndex& OutViewModeIndex) const override;
};

class UMoviePipelineDeferredPass_ReflectionsOnly : public UMoviePipelineDeferredPassBase
{
    DECLARE_UCLASS(UMoviePipelineDeferredPass_ReflectionsOnly, UMoviePipelineDeferredPassBase)

public:
    UMoviePipelineDeferredPass_ReflectionsOnly();
    std::string GetDisplayText() const override { return "Deferred Rendering (Reflections Only)"; }

protected:
    void GetViewShowFlags(FEngineShowFlags& OutShowFlag, EViewModeIndex& OutViewModeIndex) const override;
};

class UMoviePipelineDeferredPass_PathTracer : public UMoviePipelineDeferredPassBase
{
    DECLARE_UCLASS(UMoviePipelineDeferredPass_PathTracer, UMoviePipelineDeferredPassBase)

public:
    UMoviePipelineDeferredPass_PathTracer();
    std::string GetDisplayText() const override { return "Path Tracer"; }

protected:
    void GetViewShowFlags(FEngineShowFlags& OutShowFlag, EViewModeIndex& OutViewModeIndex) const override;
};
