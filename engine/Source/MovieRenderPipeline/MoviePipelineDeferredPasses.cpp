/*
 * Implements the deferred image pass and its view-mode variants, which differ only in pass
 * identifier and view mode. SetupImpl creates the main render target, the surface queue, the
 * accumulator pool and the console-variable overrides. TeardownImpl releases these after it shuts
 * down the queue and waits for pending tasks. Each sample waits for a free surface, builds the
 * view family, attaches one buffer-visualization pipe per enabled post-process material and
 * renders into the target chosen by CurrentLayerIndex. Set-up, output listing and rendering all
 * filter AdditionalPostProcessMaterials the same way (enabled and with a material), so the three
 * stay in step.
 */
#include "MovieRenderPipeline/MoviePipelineDeferredPasses.h"

#include "Content/PackageLoader.h"
#include "Content/SoftObjectPath.h"
#include "MovieRenderPipeline/MoviePipeline.h"

// Each class registers a display name that matches its GetDisplayText.
IMPLEMENT_UCLASS(UMoviePipelineDeferredPassBase, "MoviePipelineDeferredPassBase",
    "/Script/MovieRenderPipelineRenderPasses", [](UClass& C) { C.SetDisplayName("Deferred Rendering"); })
IMPLEMENT_UCLASS(UMoviePipelineDeferredPass_Unlit, "MoviePipelineDeferredPass_Unlit",
    "/Script/MovieRenderPipelineRenderPasses", [](UClass& C) { C.SetDisplayName("Deferred Rendering (Unlit)"); })
IMPLEMENT_UCLASS(UMoviePipelineDeferredPass_DetailLighting, "MoviePipelineDeferredPass_DetailLighting",
    "/Script/MovieRenderPipelineRenderPasses",
    [](UClass& C) { C.SetDisplayName("Deferred Rendering (Detail Lighting)"); })
IMPLEMENT_UCLASS(UMoviePipelineDeferredPass_LightingOnly, "MoviePipelineDeferredPass_LightingOnly",
    "/Script/MovieRenderPipelineRenderPasses",
    [](UClass& C) { C.SetDisplayName("Deferred Rendering (Lighting Only)"); })
IMPLEMENT_UCLASS(UMoviePipelineDeferredPass_ReflectionsOnly, "MoviePipelineDeferredPass_ReflectionsOnly",
    "/Script/MovieRenderPipelineRenderPasses",
    [](UClass& C) { C.SetDisplayName("Deferred Rendering (Reflections Only)"); })
IMPLEMENT_UCLASS(UMoviePipelineDeferredPass_PathTracer, "MoviePipelineDeferredPass_PathTracer",
    "/Script/MovieRenderPipelineRenderPasses", [](UClass& C) { C.SetDisplayName("Path Tracer"); })

UMoviePipelineDeferredPassBase::UMoviePipelineDeferredPassBase()
{
    // Subclass constructors run after this one and replace the identifier with their own.
    PassIdentifier = FMoviePipelinePassIdentifier("FinalImage");
}

void UMoviePipelineDeferredPassBase::SetupImpl(const FMoviePipelineRenderPassInitSettings& InInitSettings)
{
    // The base set-up runs first, before any of this pass's resources exist.
    UMoviePipelineImagePassBase::SetupImpl(InInitSettings);
    OCIOSceneViewExtension = std::make_shared<FOpenColorIODisplayExtension>();
    const FIntPoint Size = InInitSettings.BackbufferResolution;
    // The main target is transparent black, backbuffer-sized and float RGBA. As element 0 of
    // TileRenderTargets, it is what GetViewRenderTarget returns for the main view.
    auto* Target = NewObject<UTextureRenderTarget2D>();
    Target->ClearColor = {0, 0, 0, 0};
    Target->TargetGamma = FOpenColorIORendering::DefaultDisplayGamma;
    Target->InitCustomFormat(static_cast<uint32>(Size.X), static_cast<uint32>(Size.Y), PF_FloatRGBA, false);
    TileRenderTargets.push_back(Target);
    // The preview texture is taken only when the pipeline has none yet, so an existing preview is
    // kept.
    if (UMoviePipeline* Pipeline = GetPipeline(); Pipeline && !Pipeline->GetPreviewTexture())
        Pipeline->SetPreviewTexture(Target);

    // If the material fails to load or is not a material interface, StencilLayerMaterial stays
    // null.
    StencilLayerMaterial = Cast<UMaterialInterface>(FSoftObjectPath(StencilCutoutMaterialPath).TryLoad());
    SurfaceQueue = std::make_shared<FMoviePipelineSurfaceQueue>(Size, PF_FloatRGBA, 3, true);
    // Materials are counted the same way GatherOutputPassesImpl counts them; for example, two
    // enabled materials and one disabled give Materials = 2 and a pool of 3 * (2 + 1) = 9.
    int32 Materials = 0;
    for (const FMoviePipelinePostProcessPass& Pass : AdditionalPostProcessMaterials)
        Materials += Pass.bEnabled && Pass.Material ? 1 : 0;
    AccumulatorPool = std::make_shared<FAccumulatorPool>(3 * (Materials + 1));
    // Saved values are cleared so that tear-down restores only what this set-up overrode.
    // r.CustomDepth is not overridden here, so its saved value stays empty unless something else
    // fills it before tear-down.
    PreviousCustomDepthValue.reset();
    PreviousDumpFramesValue.reset();
    PreviousColorFormatValue.reset();
    if (bUse32BitPostProcessMaterials)
    {
        // Both variables are set to 1 only when 32-bit post-process materials are requested, and
        // their prior integer values go into the Previous fields.
        OverrideConsoleVariable(
            "r.BufferVisualizationDumpFramesAsHDR", "1", EConsoleVariableSetBy::Console, PreviousDumpFramesValue);
        OverrideConsoleVariable(
            "r.PostProcessingColorFormat", "1", EConsoleVariableSetBy::Console, PreviousColorFormatValue);
    }
}

void UMoviePipelineDeferredPassBase::TeardownImpl()
{
    // The pipeline's preview is dropped if it points at one of these targets, before they are
    // destroyed below, so it is not left holding a destroyed texture.
    if (UMoviePipeline* Pipeline = GetPipeline())
    {
        for (UTextureRenderTarget2D* Target : TileRenderTargets)
        {
            if (Pipeline->GetPreviewTexture() == Target) Pipeline->SetPreviewTexture(nullptr);
        }
    }
    // The surface queue is shut down and pending tasks are waited for before the view states and
    // render targets below are destroyed.
    if (SurfaceQueue) SurfaceQueue->Shutdown();
    WaitUntilTasksComplete();
    for (FSceneViewStateReference& State : StencilLayerViewStates) State.Destroy();
    StencilLayerViewStates.clear();
    for (UTextureRenderTarget2D* Target : TileRenderTargets) DestroyObject(Target);
    TileRenderTargets.clear();
    // Returns to the main view, which matches the now-empty layer arrays.
    CurrentLayerIndex = -1;
    OCIOSceneViewExtension.reset();
    // Each restore does nothing when no value was saved, so variables left alone at set-up keep
    // their current values.
    RestoreConsoleVariable("r.CustomDepth", EConsoleVariableSetBy::ProjectSetting, PreviousCustomDepthValue);
    RestoreConsoleVariable(
        "r.BufferVisualizationDumpFramesAsHDR", EConsoleVariableSetBy::Console, PreviousDumpFramesValue);
    RestoreConsoleVariable("r.PostProcessingColorFormat", EConsoleVariableSetBy::Console, PreviousColorFormatValue);
    // The base tear-down runs after this pass's own resources are gone; the stencil-layer names
    // are cleared last.
    UMoviePipelineImagePassBase::TeardownImpl();
    StencilLayerNames.clear();
}

void UMoviePipelineDeferredPassBase::OverrideConsoleVariable(
    const char* Name, const char* Value, EConsoleVariableSetBy SetBy, std::optional<int32>& Saved)
{
    // A missing variable leaves Saved as it was, which after set-up's reset is empty, so tear-down
    // skips it.
    if (IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name))
    {
        // The old value is read as an integer, while the new one is set from text.
        Saved = Variable->GetInt();
        Variable->Set(Value, SetBy);
    }
}

void UMoviePipelineDeferredPassBase::RestoreConsoleVariable(
    const char* Name, EConsoleVariableSetBy SetBy, std::optional<int32>& Saved)
{
    // For example, a saved 0 that was overridden with "1" is put back as "0". Saved is then
    // cleared, so a second restore does nothing.
    if (!Saved) return;
    if (IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name))
        Variable->Set(std::to_string(*Saved), SetBy);
    Saved.reset();
}

FMoviePipelinePassIdentifier UMoviePipelineDeferredPassBase::GetPostProcessPassIdentifier(
    const UMaterialInterface* Material) const
{
    // The identifier is the material's name; a null material gives an empty name.
    return FMoviePipelinePassIdentifier(Material ? Material->GetName() : std::string());
}

void UMoviePipelineDeferredPassBase::GatherOutputPassesImpl(
    std::vector<FMoviePipelinePassIdentifier>& ExpectedRenderPasses)
{
    // Base passes come first, then one identifier for each enabled entry with a non-null material,
    // in list order.
    UMoviePipelineImagePassBase::GatherOutputPassesImpl(ExpectedRenderPasses);
    for (const FMoviePipelinePostProcessPass& Pass : AdditionalPostProcessMaterials)
    {
        if (Pass.bEnabled && Pass.Material) ExpectedRenderPasses.push_back(GetPostProcessPassIdentifier(Pass.Material));
    }
}

void UMoviePipelineDeferredPassBase::RenderSample_GameThreadImpl(const FMoviePipelineRenderPassMetrics& InSampleState)
{
    // Waits until the surface queue has a free surface before rendering the sample.
    if (SurfaceQueue) SurfaceQueue->BlockUntilAnyAvailable();
    // Each sample starts on the main view.
    CurrentLayerIndex = -1;
    FMoviePipelineRenderPassMetrics Metrics = InSampleState;
    std::shared_ptr<FSceneViewFamily> Family = CalculateViewFamily(Metrics);
    // Only the first view of the family receives the post-process setup.
    FSceneView* View = Family->Views.front().get();
    FPostProcessSettings& Post = View->FinalPostProcessSettings;
    for (const FMoviePipelinePostProcessPass& Pass : AdditionalPostProcessMaterials)
    {
        if (!Pass.bEnabled || !Pass.Material) continue;
        // Every enabled material goes into the visualization list, even when the sample is
        // discarded. Only kept samples get a pipe, which forwards the image under the material's
        // pass identifier.
        Post.BufferVisualizationOverviewMaterials.push_back(Pass.Material);
        if (!Metrics.bDiscardResult)
        {
            auto Pipe = std::make_shared<FImagePixelPipe>();
            Pipe->AddEndpoint(MakeForwardingEndpoint(GetPostProcessPassIdentifier(Pass.Material), Metrics));
            // Pipes are keyed by material name, so two materials with the same name share one
            // entry and the later one replaces the earlier.
            Post.BufferVisualizationPipes[Pass.Material->GetName()] = Pipe;
        }
    }
    // A dump is requested only when a pipe exists, so discarded samples and lists with no enabled
    // material need none.
    Post.bBufferVisualizationDumpRequired = !Post.BufferVisualizationPipes.empty();

    // The target follows CurrentLayerIndex; with no target, the sample is dropped without
    // rendering or submission.
    UTextureRenderTarget2D* Target = GetViewRenderTarget();
    if (!Target) return;
    // The canvas defers its drawing and uses the pipeline's world when there is a pipeline,
    // otherwise no world.
    FCanvas Canvas(Target->GameThread_GetRenderTargetResource(), nullptr,
        GetPipeline() ? GetPipeline()->GetWorld() : nullptr, ERHIFeatureLevel::SM5, FCanvas::CDM_DeferDrawing, 1.f);
    // A failed render skips submission, so nothing is handed on for this sample under
    // PassIdentifier.
    if (!RenderViewFamily(Canvas, *Family, Metrics)) return;
    PostRendererSubmission(Metrics, PassIdentifier, GetOutputFileSortingOrder(), Canvas);
}

void UMoviePipelineDeferredPassBase::MoviePipelineRenderShowFlagOverride(FEngineShowFlags& OutShowFlag)
{
    if (bDisableMultisampleEffects)
    {
        OutShowFlag.SetAntiAliasing(false);
        OutShowFlag.SetDepthOfField(false);
        OutShowFlag.SetMotionBlur(false);
        OutShowFlag.SetBloom(false);
        OutShowFlag.SetSceneColorFringe(false);
    }
}

FSceneViewStateInterface* UMoviePipelineDeferredPassBase::GetSceneViewStateInterface(IViewCalcPayload* OptPayload)
{
    // A layer index inside StencilLayerViewStates gets that layer's view state; -1 or any
    // out-of-range index falls back to the base view state.
    if (CurrentLayerIndex >= 0 && CurrentLayerIndex < static_cast<int32>(StencilLayerViewStates.size()))
    {
        return StencilLayerViewStates[static_cast<size_t>(CurrentLayerIndex)].GetReference();
    }
    return UMoviePipelineImagePassBase::GetSceneViewStateInterface(OptPayload);
}

UTextureRenderTarget2D* UMoviePipelineDeferredPassBase::GetViewRenderTarget(IViewCalcPayload*) const
{
    // Target 0 serves the main view and layer k uses target k + 1. For example, layer 1 maps to
    // index 2; with only two targets that is out of range, so target 0 is returned, or null when
    // there are none.
    const size_t Index = CurrentLayerIndex < 0 ? 0 : static_cast<size_t>(CurrentLayerIndex) + 1;
    return Index < TileRenderTargets.size() ? TileRenderTargets[Index]
                                            : (TileRenderTargets.empty() ? nullptr : TileRenderTargets[0]);
}

UMoviePipelineDeferredPass_Unlit::UMoviePipelineDeferredPass_Unlit()
{
    // Each variant replaces the pass identifier set by the base constructor and, below, the view
    // mode.
    PassIdentifier = FMoviePipelinePassIdentifier("Unlit");
}
UMoviePipelineDeferredPass_DetailLighting::UMoviePipelineDeferredPass_DetailLighting()
{
    PassIdentifier = FMoviePipelinePassIdentifier("DetailLightingOnly");
}
UMoviePipelineDeferredPass_LightingOnly::UMoviePipelineDeferredPass_LightingOnly()
{
    PassIdentifier = FMoviePipelinePassIdentifier("LightingOnly");
}
UMoviePipelineDeferredPass_ReflectionsOnly::UMoviePipelineDeferredPass_ReflectionsOnly()
{
    PassIdentifier = FMoviePipelinePassIdentifier("ReflectionsOnly");
}
UMoviePipelineDeferredPass_PathTracer::UMoviePipelineDeferredPass_PathTracer()
{
    PassIdentifier = FMoviePipelinePassIdentifier("PathTracer");
}

namespace {
void GameFlagsWithMode(FEngineShowFlags& OutShowFlag, EViewModeIndex& OutViewModeIndex, EViewModeIndex Mode)
{
    // Flags are reset to game defaults before the mode is applied, so no earlier flag values carry
    // over.
    OutShowFlag = FEngineShowFlags(ESFIM_Game);
    OutViewModeIndex = Mode;
    EngineShowFlagOverride(ESFIM_Game, Mode, OutShowFlag, false);
}
}

void UMoviePipelineDeferredPass_Unlit::GetViewShowFlags(
    FEngineShowFlags& OutShowFlag, EViewModeIndex& OutViewModeIndex) const
{
    // The variants share this helper and differ only in the view mode they pass.
    GameFlagsWithMode(OutShowFlag, OutViewModeIndex, VMI_Unlit);
}
void UMoviePipelineDeferredPass_DetailLighting::GetViewShowFlags(
    FEngineShowFlags& OutShowFlag, EViewModeIndex& OutViewModeIndex) const
{
    GameFlagsWithMode(OutShowFlag, OutViewModeIndex, VMI_Lit_DetailLighting);
}
void UMoviePipelineDeferredPass_LightingOnly::GetViewShowFlags(
    FEngineShowFlags& OutShowFlag, EViewModeIndex& OutViewModeIndex) const
{
    GameFlagsWithMode(OutShowFlag, OutViewModeIndex, VMI_LightingOnly);
}
void UMoviePipelineDeferredPass_ReflectionsOnly::GetViewShowFlags(
    FEngineShowFlags& OutShowFlag, EViewModeIndex& OutViewModeIndex) const
{
    GameFlagsWithMode(OutShowFlag, OutViewModeIndex, VMI_ReflectionOverride);
}
void UMoviePipelineDeferredPass_PathTracer::GetViewShowFlags(
    FEngineShowFlags& OutShowFlag, EViewModeIndex& OutViewModeIndex) const
{
    GameFlagsWithMode(OutShowFlag, OutViewModeIndex, VMI_PathTracing);
}
