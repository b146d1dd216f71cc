// The deferred pass itself: its set-up and tear-down, the images it
// expects, and each sample's main and post-process images. Its stencil
// layers and its cube faces have files of their own.
#include "VeltrinCustomDeferredPass.h"

#include "Content/LevelSequence.h"
#include "Content/Material.h"
#include "MovieRenderPipeline/MoviePipeline.h"
#include "MovieRenderPipeline/MoviePipelineConfig.h"
#include "VeltrinPassNames.h"
#include "VeltrinServerLog.h"
#include "VeltrinTimecode.h"

namespace {
// Registers the editable properties. The EditCondition strings make the occlusion option editable
// only in stencil-layer mode, and the shadow option only when occlusion removal is also on.
void DescribeDeferredPass(UClass& Class)
{
    Class.SetDisplayName("Deferred Rendering (Veltrin)");
    Class
        .AddProperty("RenderMode", &UVeltrinCustomDeferredPass::RenderMode, CPF_Edit, "General",
            "Specifies how post process materials should be added and if stencil layers should be available or not")
        .EnumNames = {"RenderPass", "StencilLayer"};
    Class.AddProperty("bRenderCubemap", &UVeltrinCustomDeferredPass::bRenderCubemap, CPF_Edit, "General",
        "Specifies whether to render the six sides of a cubemap instead of a regular camera render");
    Class.AddProperty("PixelOverdraw", &UVeltrinCustomDeferredPass::PixelOverdraw, CPF_Edit, "General",
        "Specifies the amount of pixels of overdraw to render for each cubemap side (top, bottom, left & right).\n"
        "This can be necessary for avoiding seams when creating a latlong from cubemap in Tavik");
    Class
        .AddProperty("bRemoveOcclusionFromStencils", &UVeltrinCustomDeferredPass::bRemoveOcclusionFromStencils,
            CPF_Edit, "Stencil Layers",
            "Whether to remove occlusion from the stencil layer renders. This hides all actors that occlude the actor "
            "being rendered.")
        .EditCondition = "RenderMode==ERenderMode::StencilLayer";
    Class
        .AddProperty("bRemoveOccludingLayerShadows", &UVeltrinCustomDeferredPass::bRemoveOccludingLayerShadows,
            CPF_Edit, "Stencil Layers", "Whether to remove shadows cast by the hidden occluding actors.")
        .EditCondition = "RenderMode==ERenderMode::StencilLayer && bRemoveOcclusionFromStencils";
}

// Loaded only in stencil-layer mode; a failed load is logged and the render goes on.
constexpr const char* StencilBackgroundMaterialPath =
    "/TavikServer/Materials/Orsem_StencilBackground.Orsem_StencilBackground";
} // namespace

IMPLEMENT_UCLASS(UVeltrinCustomDeferredPass, "VeltrinCustomDeferredPass", "/Script/VeltrinServer", DescribeDeferredPass)

UVeltrinCustomDeferredPass::UVeltrinCustomDeferredPass()
{
    // The main image's name; MakePassName adds layer and face parts to it for each image.
    PassIdentifier = FMoviePipelinePassIdentifier("rgba");
}

UVeltrinCustomDeferredPass::~UVeltrinCustomDeferredPass() = default;

std::string UVeltrinCustomDeferredPass::GetDisplayText() const
{
    return "Deferred Rendering (Veltrin)";
}

// Forwards to the same free function that the channel list uses, so the image names match the
// advertised channels.
std::string UVeltrinCustomDeferredPass::MakePassName(
    const std::string& Layer, const std::string& Pass, bool bCubemap, int32 FaceIndex) const
{
    return ::MakePassName(Layer, Pass, bCubemap, FaceIndex);
}

bool UVeltrinCustomDeferredPass::AccumulatesAlpha() const
{
    // Alpha is always accumulated while a stencil layer renders, even when the accumulator
    // otherwise leaves it out.
    return bAccumulatorIncludesAlpha || bRenderingStencilLayer;
}

// Stencil actors are collected before the base set-up, so StencilLayerNames is filled for the
// image counts below.
void UVeltrinCustomDeferredPass::SetupImpl(const FMoviePipelineRenderPassInitSettings& InInitSettings)
{
    const bool bStencilMode = RenderMode == ERenderMode::StencilLayer;
    if (bStencilMode)
    {
        CollectStencilActors();
    }
    UMoviePipelineImagePassBase::SetupImpl(InInitSettings);

    // Entries are rebuilt on each set-up; a material that fails to load is dropped, so no image is
    // expected for it.
    PostProcessEntries.clear();
    for (const FVeltrinPostProcessPass& Pass : PostProcessPasses)
    {
        auto* Loaded = Cast<UMaterialInterface>(Pass.Material.TryLoad());
        if (!Loaded)
        {
            continue;
        }
        FPostProcessEntry Entry;
        Entry.Name = Pass.Name;
        // Outside stencil mode the loaded material is used as is. In stencil mode its base
        // material is changed to pass only where the stencil equals 1, and a new instance of it is
        // used; the old settings are saved for TeardownImpl. A material with no base leaves the
        // entry's Material null, and later steps skip it.
        if (!bStencilMode)
        {
            Entry.Material = Loaded;
        }
        else if (UMaterial* Base = Loaded->GetBaseMaterial())
        {
            Entry.StencilBaseMaterial = Base;
            Entry.SavedStencilTest = Base->Data.bEnableStencilTest;
            Entry.SavedStencilCompare = static_cast<int32>(Base->Data.StencilCompare);
            Entry.SavedStencilRef = Base->Data.StencilRefValue;
            Base->Data.bEnableStencilTest = true;
            Base->Data.StencilCompare = EMaterialStencilCompare::Equal;
            Base->Data.StencilRefValue = 1;
            Entry.Material = UMaterialInstanceDynamic::Create(Base, nullptr);
        }
        PostProcessEntries.push_back(std::move(Entry));
    }

    // One target per face for the main image, plus, for each layer, one for its main image and one
    // per entry. Example: 1 face, 2 layers, 3 entries gives LayerImages = 2 × 4 = 8 and 9 targets.
    const int32 Faces = NumFaces();
    const int32 Layers = bStencilMode ? static_cast<int32>(StencilLayerNames.size()) : 0;
    const int32 LayerImages = Layers * (static_cast<int32>(PostProcessEntries.size()) + 1);
    OCIOSceneViewExtension = std::make_shared<FOpenColorIODisplayExtension>();
    const FIntPoint Size = InInitSettings.BackbufferResolution;
    for (int32 I = 0; I < (LayerImages + 1) * Faces; ++I)
    {
        auto* Target = NewObject<UTextureRenderTarget2D>();
        Target->ClearColor = {0, 0, 0, 0};
        Target->InitCustomFormat(static_cast<uint32>(Size.X), static_cast<uint32>(Size.Y), PF_FloatRGBA, false);
        Target->TargetGamma = FOpenColorIODisplayExtension::DefaultDisplayGamma;
        TileRenderTargets.push_back(Target);
    }
    // A preview set by someone else is kept; otherwise target 0 is used, the one
    // GetViewRenderTarget gives face 0's main image.
    if (UMoviePipeline* Pipeline = GetPipeline();
        Pipeline && !Pipeline->GetPreviewTexture() && !TileRenderTargets.empty())
    {
        Pipeline->SetPreviewTexture(TileRenderTargets.front());
    }

    // Loaded in every mode; a failure is only logged, so the set-up still completes.
    StencilLayerMaterial = Cast<UMaterialInterface>(FSoftObjectPath(StencilCutoutMaterialPath).TryLoad());
    if (!StencilLayerMaterial)
    {
        VLOG(VeltrinServerLog, Error,
            "Failed to load Stencil Mask material, stencil layers will be incorrect. Path: {}",
            StencilCutoutMaterialPath);
    }
    if (bStencilMode)
    {
        StencilBackgroundMaterial = Cast<UMaterialInterface>(FSoftObjectPath(StencilBackgroundMaterialPath).TryLoad());
        if (!StencilBackgroundMaterial)
        {
            VLOG(VeltrinServerLog, Error,
                "Failed to load Stencil Background material, stencil layers will be incorrect. Path: {}",
                StencilBackgroundMaterialPath);
        }
    }

    // RenderSample_GameThreadImpl blocks on this queue before each sample.
    SurfaceQueue = std::make_shared<FMoviePipelineSurfaceQueue>(Size, PF_FloatRGBA, 3, true);
    // Each layer image of each face gets its own view state, and a cubemap gets six more below, so
    // no two images share view history.
    for (int32 I = 0; I < LayerImages * Faces; ++I)
    {
        StencilLayerViewStates.emplace_back().Allocate();
    }
    if (bRenderCubemap)
    {
        for (int32 I = 0; I < 6; ++I)
        {
            CubemapViewStates.emplace_back().Allocate();
        }
    }
    // Three accumulators per accumulating image; for example, 3 entries with no cubemap and no
    // layers gives 3 × (3 + 0 + 0 + 1) = 12.
    AccumulatorPool = std::make_shared<FAccumulatorPool>(
        3 *
        static_cast<int32>(PostProcessEntries.size() + CubemapViewStates.size() + StencilLayerViewStates.size() + 1));

    // Cleared first, so teardown restores only what this set-up changed.
    PreviousCustomDepthValue.reset();
    PreviousDumpFramesValue.reset();
    PreviousColorFormatValue.reset();
    // r.CustomDepth is forced to 3 only when stencil view states exist; the prior value is kept
    // even when it was already 3, and restored at teardown only if it differs by then.
    if (!StencilLayerViewStates.empty())
    {
        if (IConsoleVariable* CustomDepth = IConsoleManager::Get().FindConsoleVariable("r.CustomDepth"))
        {
            PreviousCustomDepthValue = CustomDepth->GetInt();
            if (*PreviousCustomDepthValue != 3)
            {
                VLOG(VeltrinServerLog, Log, "Overriding project custom depth/stencil value to support a stencil pass.");
                CustomDepth->Set("3", EConsoleVariableSetBy::ProjectSetting);
            }
        }
    }
    // The override records each variable's prior value into the optional for
    // RestoreConsoleVariable.
    if (bUse32BitPostProcessMaterials)
    {
        OverrideConsoleVariable(
            "r.BufferVisualizationDumpFramesAsHDR", "1", EConsoleVariableSetBy::Console, PreviousDumpFramesValue);
        OverrideConsoleVariable(
            "r.PostProcessingColorFormat", "1", EConsoleVariableSetBy::Console, PreviousColorFormatValue);
    }
}

void UVeltrinCustomDeferredPass::TeardownImpl()
{
    // The preview is cleared and the surface queue shut down and drained first, so no queued work
    // is still running when the objects below are destroyed.
    if (UMoviePipeline* Pipeline = GetPipeline())
    {
        Pipeline->SetPreviewTexture(nullptr);
    }
    if (SurfaceQueue)
    {
        SurfaceQueue->Shutdown();
    }
    WaitUntilTasksComplete();

    // Puts back each base material's saved stencil settings; only stencil entries own an instance
    // made at set-up, so only those are destroyed.
    for (const FPostProcessEntry& Entry : PostProcessEntries)
    {
        if (Entry.StencilBaseMaterial)
        {
            Entry.StencilBaseMaterial->Data.bEnableStencilTest = Entry.SavedStencilTest;
            Entry.StencilBaseMaterial->Data.StencilCompare =
                static_cast<EMaterialStencilCompare>(Entry.SavedStencilCompare);
            Entry.StencilBaseMaterial->Data.StencilRefValue = Entry.SavedStencilRef;
            // The instance was made for this render only.
            DestroyObject(Entry.Material);
        }
    }
    PostProcessEntries.clear();
    // Every material in this list is reset and refreshed, then the list is emptied so the next
    // render starts clean.
    for (UMaterial* Material : ModifiedTranslucentMaterials)
    {
        Material->Data.bTranslucentCustomDepth = false;
        Material->RefreshRenderState();
    }
    ModifiedTranslucentMaterials.clear();

    // Each state's material-instance pool is cleared before the state itself is destroyed.
    for (FSceneViewStateReference& State : StencilLayerViewStates)
    {
        if (FSceneViewStateInterface* Reference = State.GetReference())
        {
            Reference->ClearMIDPool();
        }
        State.Destroy();
    }
    StencilLayerViewStates.clear();
    for (FSceneViewStateReference& State : CubemapViewStates)
    {
        if (FSceneViewStateInterface* Reference = State.GetReference())
        {
            Reference->ClearMIDPool();
        }
        State.Destroy();
    }
    CubemapViewStates.clear();

    // With -1, the view-state and target getters fall back to the base state and target 0.
    CurrentLayerIndex = -1;
    for (UTextureRenderTarget2D* Target : TileRenderTargets)
    {
        DestroyObject(Target);
    }
    TileRenderTargets.clear();
    OCIOSceneViewExtension.reset();
    StencilBackgroundMaterial = nullptr;

    // Restores only when this set-up saved a value and the variable now differs from it.
    if (PreviousCustomDepthValue)
    {
        IConsoleVariable* CustomDepth = IConsoleManager::Get().FindConsoleVariable("r.CustomDepth");
        if (CustomDepth && CustomDepth->GetInt() != *PreviousCustomDepthValue)
        {
            VLOG(VeltrinServerLog, Log, "Restoring custom depth/stencil value to: {}", *PreviousCustomDepthValue);
            CustomDepth->Set(std::to_string(*PreviousCustomDepthValue), EConsoleVariableSetBy::ProjectSetting);
        }
        PreviousCustomDepthValue.reset();
    }
    RestoreConsoleVariable(
        "r.BufferVisualizationDumpFramesAsHDR", EConsoleVariableSetBy::Console, PreviousDumpFramesValue);
    RestoreConsoleVariable("r.PostProcessingColorFormat", EConsoleVariableSetBy::Console, PreviousColorFormatValue);

    // The stencil lists are cleared after the base teardown, so the next SetupImpl collects them
    // afresh.
    UMoviePipelineImagePassBase::TeardownImpl();
    StencilLayerNames.clear();
    LayerActorIndices.clear();
    StencilActors.clear();
    StencilPrimitives.clear();
}

// For each face: the main image, then the post-process images. In stencil mode each layer adds its
// own main image and post-process images; otherwise one empty layer name is used, so post-process
// images carry no layer. Entries with a null Material expect nothing. Example: stencil mode, 1
// face, 2 layers, 1 entry gives 1 + 2 × 2 = 5 names.
void UVeltrinCustomDeferredPass::GatherOutputPassesImpl(std::vector<FMoviePipelinePassIdentifier>& ExpectedRenderPasses)
{
    const bool bStencilMode = RenderMode == ERenderMode::StencilLayer;
    const std::vector<std::string> LayerNames =
        bStencilMode ? StencilLayerNames : std::vector<std::string>{std::string()};
    for (int32 Face = 0; Face < NumFaces(); ++Face)
    {
        ExpectedRenderPasses.emplace_back(MakePassName({}, PassIdentifier.Name, bRenderCubemap, Face));
        for (const std::string& Layer : LayerNames)
        {
            if (bStencilMode)
            {
                ExpectedRenderPasses.emplace_back(MakePassName(Layer, PassIdentifier.Name, bRenderCubemap, Face));
            }
            for (const FPostProcessEntry& Entry : PostProcessEntries)
            {
                if (Entry.Material)
                {
                    ExpectedRenderPasses.emplace_back(MakePassName(Layer, Entry.Name, bRenderCubemap, Face));
                }
            }
        }
    }
}

// Adds the start timecode and this frame's timecode: the start converted to frames at the
// effective rate, plus the effective frame number, converted back with drop-frame chosen by that
// rate. Without a movie scene nothing is added.
void UVeltrinCustomDeferredPass::AddTimecodeMetadata(FMoviePipelineRenderPassMetrics& InOutSampleState) const
{
    UMoviePipeline* Pipeline = GetPipeline();
    const ULevelSequence* Sequence = Pipeline ? Pipeline->GetTargetSequence() : nullptr;
    const UMovieScene* MovieScene = Sequence ? Sequence->GetMovieScene() : nullptr;
    if (!MovieScene)
    {
        return;
    }
    const FTimecode& Start = MovieScene->TimecodeSource;
    const UMoviePipelineMasterConfig* Config = Pipeline->GetPipelineMasterConfig();
    const FFrameRate Rate = Config ? Config->GetEffectiveFrameRate(Sequence) : MovieScene->GetDisplayRate();
    const int64 Frame = VeltrinTimecode::ToFrames(Start, Rate) + InOutSampleState.OutputState.EffectiveFrameNumber;
    auto& Metadata = InOutSampleState.OutputState.FileMetadata;
    Metadata["input/starttimecode"] = Start.ToString();
    Metadata["input/timecode"] =
        VeltrinTimecode::FromFrames(Frame, Rate, VeltrinTimecode::IsDropFrameRate(Rate)).ToString();
}

// For a cubemap, face 0 renders with the base view state and target 0. CurrentLayerIndex then
// rises after each face, so faces 1 to 5 use cubemap states 0 to 4 and targets 1 to 5.
void UVeltrinCustomDeferredPass::RenderSample_GameThreadImpl(const FMoviePipelineRenderPassMetrics& InSampleState)
{
    if (!SurfaceQueue)
    {
        VLOG(VeltrinServerLog, Error, "{}: a sample was rendered without a set-up; it is skipped", PassIdentifier.Name);
        return;
    }
    SurfaceQueue->BlockUntilAnyAvailable();
    CurrentLayerIndex = -1;
    const bool bStencilMode = RenderMode == ERenderMode::StencilLayer;
    const bool bStencilLayers = bStencilMode && !StencilLayerNames.empty();
    // What each face's main image was exposed with: its layers take the
    // same, so a layer composited over it matches it (a layer, mostly
    // empty, cannot meter itself).
    std::vector<float> MainExposures(static_cast<size_t>(NumFaces()), 1.f);

    for (int32 Face = 0; Face < NumFaces(); ++Face)
    {
        FMoviePipelineRenderPassMetrics Working = InSampleState;
        bRenderingStencilLayer = false;
        std::shared_ptr<FSceneViewFamily> Family = CalculateFaceViewFamily(Working, Face, false);
        // Only outside stencil mode: each entry's material is attached to the view's buffer
        // visualization, but a pipe forwarding its image is added only when the sample's result is
        // kept. A dump is requested only if at least one pipe exists.
        if (!bStencilMode && !Family->Views.empty())
        {
            FPostProcessSettings& Post = Family->Views.front()->FinalPostProcessSettings;
            Post.BufferVisualizationOverviewMaterials.clear();
            Post.BufferVisualizationPipes.clear();
            for (const FPostProcessEntry& Entry : PostProcessEntries)
            {
                if (!Entry.Material)
                {
                    continue;
                }
                Post.BufferVisualizationOverviewMaterials.push_back(Entry.Material);
                if (!Working.bDiscardResult)
                {
                    auto Pipe = std::make_shared<FImagePixelPipe>();
                    Pipe->AddEndpoint(MakeForwardingEndpoint(
                        FMoviePipelinePassIdentifier(MakePassName({}, Entry.Name, bRenderCubemap, Face)), Working));
                    Post.BufferVisualizationPipes[Entry.Material->GetName()] = Pipe;
                }
            }
            Post.bBufferVisualizationDumpRequired = !Post.BufferVisualizationPipes.empty();
        }

        RenderAndSubmit(
            *Family, Working, MakePassName({}, PassIdentifier.Name, bRenderCubemap, Face), GetOutputFileSortingOrder());
        // The exposure is read right after the face renders, from the view state that face used.
        if (bStencilLayers)
        {
            const FSceneViewStateInterface* State = GetSceneViewStateInterface();
            MainExposures[static_cast<size_t>(Face)] = State ? State->GetLastExposure() : 1.f;
        }
        if (bRenderCubemap)
        {
            ++CurrentLayerIndex;
        }
    }
    if (bStencilLayers)
    {
        // Stencil layers render after all faces, using each face's recorded exposure.
        RenderStencilLayers(InSampleState, NumFaces(), MainExposures);
    }
    // Reset so later calls see the base view state and target.
    CurrentLayerIndex = -1;
}

// Without a target, or when the view family fails to render, nothing is submitted. For a cubemap,
// the camera aspect constraint is turned off during submission and its prior value restored after.
void UVeltrinCustomDeferredPass::RenderAndSubmit(FSceneViewFamily& Family,
    const FMoviePipelineRenderPassMetrics& InSampleState, const std::string& PassName, int32 SortingOrder)
{
    UTextureRenderTarget2D* Target = GetViewRenderTarget();
    if (!Target)
    {
        return;
    }
    UMoviePipeline* Pipeline = GetPipeline();
    FCanvas Canvas(Target->GameThread_GetRenderTargetResource(), nullptr, Pipeline ? Pipeline->GetWorld() : nullptr,
        ERHIFeatureLevel::SM5, FCanvas::CDM_DeferDrawing, 1.f);
    if (!RenderViewFamily(Canvas, Family, InSampleState))
    {
        return;
    }
    const bool bPreviousConstraint = bRenderCubemap ? SetCameraAspectConstraint(false) : false;
    PostRendererSubmission(InSampleState, FMoviePipelinePassIdentifier(PassName), SortingOrder, Canvas);
    if (bRenderCubemap)
    {
        SetCameraAspectConstraint(bPreviousConstraint);
    }
}

FSceneViewStateInterface* UVeltrinCustomDeferredPass::GetSceneViewStateInterface(IViewCalcPayload* OptPayload)
{
    // -1 means the main image of face 0, which uses the base pass's view state.
    if (CurrentLayerIndex < 0)
    {
        return UMoviePipelineImagePassBase::GetSceneViewStateInterface(OptPayload);
    }
    // Selects stencil or cubemap states by what is rendering now; an out-of-range index gives null
    // instead of another image's state.
    const auto& States = bRenderingStencilLayer ? StencilLayerViewStates : CubemapViewStates;
    const size_t Index = static_cast<size_t>(CurrentLayerIndex);
    return Index < States.size() ? States[Index].GetReference() : nullptr;
}

UTextureRenderTarget2D* UVeltrinCustomDeferredPass::GetViewRenderTarget(IViewCalcPayload*) const
{
    // -1 gives target 0. Otherwise the index is offset past the main images: by 6 for stencil
    // layers of a cubemap, else by 1. Example: cubemap stencil layer index 0 gives target 6;
    // non-cubemap layer 0 gives target 1. Out of range gives null, so RenderAndSubmit skips it.
    size_t Index = 0;
    if (CurrentLayerIndex >= 0)
    {
        Index = static_cast<size_t>(CurrentLayerIndex) + (bRenderCubemap && bRenderingStencilLayer ? 6 : 1);
    }
    return Index < TileRenderTargets.size() ? TileRenderTargets[Index] : nullptr;
}
