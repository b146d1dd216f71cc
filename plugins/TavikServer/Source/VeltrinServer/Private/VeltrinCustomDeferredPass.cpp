#include "VeltrinCustomDeferredPass.h"

#include "Content/LevelSequence.h"
#include "Content/Material.h"
#include "Engine/GameFramework.h"
#include "Engine/KismetMathLibrary.h"
#include "Engine/World.h"
#include "MovieRenderPipeline/MoviePipeline.h"
#include "MovieRenderPipeline/MoviePipelineConfig.h"
#include "VeltrinRenderPassUtils.h"
#include "VeltrinServerLog.h"
#include "VeltrinTimecode.h"

#include <algorithm>

namespace
{
void DescribeDeferredPass(UClass& Class)
{
    Class.SetDisplayName("Deferred Rendering (Veltrin)");
    Class.AddProperty("RenderMode", &UVeltrinCustomDeferredPass::RenderMode, CPF_Edit, "General",
             "Specifies how post process materials should be added and if stencil layers should be available or not")
        .EnumNames = {"RenderPass", "StencilLayer"};
    Class.AddProperty("bRenderCubemap", &UVeltrinCustomDeferredPass::bRenderCubemap, CPF_Edit, "General",
        "Specifies whether to render the six sides of a cubemap instead of a regular camera render");
    Class.AddProperty("PixelOverdraw", &UVeltrinCustomDeferredPass::PixelOverdraw, CPF_Edit, "General",
        "Specifies the amount of pixels of overdraw to render for each cubemap side (top, bottom, left & right).\n"
        "This can be necessary for avoiding seams when creating a latlong from cubemap in Tavik");
    Class.AddProperty("bRemoveOcclusionFromStencils", &UVeltrinCustomDeferredPass::bRemoveOcclusionFromStencils,
             CPF_Edit, "Stencil Layers",
             "Whether to remove occlusion from the stencil layer renders. This hides all actors that occlude the actor "
             "being rendered.")
        .EditCondition = "RenderMode==ERenderMode::StencilLayer";
    Class.AddProperty("bRemoveOccludingLayerShadows", &UVeltrinCustomDeferredPass::bRemoveOccludingLayerShadows,
             CPF_Edit, "Stencil Layers", "Whether to remove shadows cast by the hidden occluding actors.")
        .EditCondition = "RenderMode==ERenderMode::StencilLayer && bRemoveOcclusionFromStencils";
}

constexpr const char* StencilBackgroundMaterialPath = "/TavikServer/Materials/Orsem_StencilBackground.Orsem_StencilBackground";

// Pitch, yaw and roll of each cube face, in face-index order.
constexpr float CubeFaceRotations[6][3] = {{0, 0, 0}, {0, 180, 0}, {0, 90, 0}, {0, 270, 0}, {270, 0, 0}, {90, 0, 0}};

APlayerCameraManager* FirstCameraManager(const UWorld* World)
{
    for (TActorIterator<APlayerController> It(World); It; ++It)
    {
        return It->PlayerCameraManager;
    }
    return nullptr;
}
}

IMPLEMENT_UCLASS(UVeltrinCustomDeferredPass, "VeltrinCustomDeferredPass", "/Script/VeltrinServer", DescribeDeferredPass)

UVeltrinCustomDeferredPass::UVeltrinCustomDeferredPass()
{
    PassIdentifier = FMoviePipelinePassIdentifier("rgba");
}

UVeltrinCustomDeferredPass::~UVeltrinCustomDeferredPass() = default;

std::string UVeltrinCustomDeferredPass::GetDisplayText() const
{
    return "Deferred Rendering (Veltrin)";
}

FRotator UVeltrinCustomDeferredPass::GetCubeFaceRotation(int32 FaceIndex)
{
    const float* Angles = CubeFaceRotations[std::clamp(FaceIndex, 0, 5)];
    return FRotator(Angles[0], Angles[1], Angles[2]);
}

std::string UVeltrinCustomDeferredPass::MakePassName(const std::string& Layer, const std::string& Pass, bool bCubemap,
    int32 FaceIndex) const
{
    return ::MakePassName(Layer, Pass, bCubemap, FaceIndex);
}

void UVeltrinCustomDeferredPass::CollectStencilActors()
{
    // Layers are not produced yet: the render goes on with its main images,
    // and the log says why the layers the client asked for are missing.
    VLOG(VeltrinServerLog, Error, "Stencil layers are not rendered yet; {} renders its main images only ({} layer(s) asked for)",
        PassIdentifier.Name, StencilActorNames.size());
    StencilLayerNames.clear();
    LayerActorIndices.clear();
    StencilActors.clear();
    StencilPrimitives.clear();
}

void UVeltrinCustomDeferredPass::SetupImpl(const FMoviePipelineRenderPassInitSettings& InInitSettings)
{
    const bool bStencilMode = RenderMode == ERenderMode::StencilLayer;
    if (bStencilMode)
    {
        CollectStencilActors();
    }
    UMoviePipelineImagePassBase::SetupImpl(InInitSettings);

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
    if (UMoviePipeline* Pipeline = GetPipeline(); Pipeline && !Pipeline->GetPreviewTexture() && !TileRenderTargets.empty())
    {
        Pipeline->SetPreviewTexture(TileRenderTargets.front());
    }

    StencilLayerMaterial = Cast<UMaterialInterface>(FSoftObjectPath(StencilCutoutMaterialPath).TryLoad());
    if (!StencilLayerMaterial)
    {
        VLOG(VeltrinServerLog, Error, "Failed to load Stencil Mask material, stencil layers will be incorrect. Path: {}",
            StencilCutoutMaterialPath);
    }
    if (bStencilMode)
    {
        StencilBackgroundMaterial = Cast<UMaterialInterface>(FSoftObjectPath(StencilBackgroundMaterialPath).TryLoad());
        if (!StencilBackgroundMaterial)
        {
            VLOG(VeltrinServerLog, Error, "Failed to load Stencil Background material, stencil layers will be incorrect. Path: {}",
                StencilBackgroundMaterialPath);
        }
    }

    SurfaceQueue = std::make_shared<FMoviePipelineSurfaceQueue>(Size, PF_FloatRGBA, 3, true);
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
    AccumulatorPool = std::make_shared<FAccumulatorPool>(3 *
        static_cast<int32>(PostProcessEntries.size() + CubemapViewStates.size() + StencilLayerViewStates.size() + 1));

    PreviousCustomDepthValue.reset();
    PreviousDumpFramesValue.reset();
    PreviousColorFormatValue.reset();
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
    if (bUse32BitPostProcessMaterials)
    {
        OverrideConsoleVariable("r.BufferVisualizationDumpFramesAsHDR", "1", EConsoleVariableSetBy::Console, PreviousDumpFramesValue);
        OverrideConsoleVariable("r.PostProcessingColorFormat", "1", EConsoleVariableSetBy::Console, PreviousColorFormatValue);
    }
}

void UVeltrinCustomDeferredPass::TeardownImpl()
{
    if (UMoviePipeline* Pipeline = GetPipeline())
    {
        Pipeline->SetPreviewTexture(nullptr);
    }
    if (SurfaceQueue)
    {
        SurfaceQueue->Shutdown();
    }
    WaitUntilTasksComplete();

    for (const FPostProcessEntry& Entry : PostProcessEntries)
    {
        if (Entry.StencilBaseMaterial)
        {
            Entry.StencilBaseMaterial->Data.bEnableStencilTest = Entry.SavedStencilTest;
            Entry.StencilBaseMaterial->Data.StencilCompare = static_cast<EMaterialStencilCompare>(Entry.SavedStencilCompare);
            Entry.StencilBaseMaterial->Data.StencilRefValue = Entry.SavedStencilRef;
            // The instance was made for this render only.
            DestroyObject(Entry.Material);
        }
    }
    PostProcessEntries.clear();
    for (UMaterial* Material : ModifiedTranslucentMaterials)
    {
        Material->Data.bTranslucentCustomDepth = false;
    }
    ModifiedTranslucentMaterials.clear();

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

    CurrentLayerIndex = -1;
    for (UTextureRenderTarget2D* Target : TileRenderTargets)
    {
        DestroyObject(Target);
    }
    TileRenderTargets.clear();
    OCIOSceneViewExtension.reset();
    StencilBackgroundMaterial = nullptr;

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
    RestoreConsoleVariable("r.BufferVisualizationDumpFramesAsHDR", EConsoleVariableSetBy::Console, PreviousDumpFramesValue);
    RestoreConsoleVariable("r.PostProcessingColorFormat", EConsoleVariableSetBy::Console, PreviousColorFormatValue);

    UMoviePipelineImagePassBase::TeardownImpl();
    StencilLayerNames.clear();
    LayerActorIndices.clear();
    StencilActors.clear();
    StencilPrimitives.clear();
}

void UVeltrinCustomDeferredPass::GatherOutputPassesImpl(std::vector<FMoviePipelinePassIdentifier>& ExpectedRenderPasses)
{
    const bool bStencilMode = RenderMode == ERenderMode::StencilLayer;
    const std::vector<std::string> LayerNames = bStencilMode ? StencilLayerNames : std::vector<std::string>{std::string()};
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
    Metadata["input/timecode"] = VeltrinTimecode::FromFrames(Frame, Rate, VeltrinTimecode::IsDropFrameRate(Rate)).ToString();
}

bool UVeltrinCustomDeferredPass::SetCameraAspectConstraint(bool bConstrain)
{
    UMoviePipeline* Pipeline = GetPipeline();
    APlayerCameraManager* Manager = FirstCameraManager(Pipeline ? Pipeline->GetWorld() : nullptr);
    if (!Manager)
    {
        return false;
    }
    FMinimalViewInfo View = Manager->GetCameraCacheView();
    const bool bPrevious = View.bConstrainAspectRatio;
    View.bConstrainAspectRatio = bConstrain;
    Manager->SetCameraCachePOV(View);
    return bPrevious;
}

std::shared_ptr<FSceneViewFamily> UVeltrinCustomDeferredPass::CalculateFaceViewFamily(FMoviePipelineRenderPassMetrics& InOutSampleState,
    int32 FaceIndex, bool bForceManualExposure)
{
    AddTimecodeMetadata(InOutSampleState);

    FMoviePipelineFrameInfo& Camera = InOutSampleState.FrameInfo;
    const FMoviePipelineFrameInfo SavedCamera = Camera;
    const int32 Frame = InOutSampleState.OutputState.SourceFrameNumber;
    const auto Override = CameraOverridesMap.find(Frame);
    const bool bMoveCamera = Override != CameraOverridesMap.end() || bRenderCubemap;
    if (Override != CameraOverridesMap.end())
    {
        Camera.CurrViewLocation = Override->second.Translation;
        Camera.CurrViewRotation = Override->second.Rotation;
        const auto Previous = CameraOverridesMap.find(Frame - 1);
        Camera.PrevViewLocation = Previous != CameraOverridesMap.end() ? Previous->second.Translation : Camera.CurrViewLocation;
        Camera.PrevViewRotation = Previous != CameraOverridesMap.end() ? Previous->second.Rotation : Camera.CurrViewRotation;
    }
    if (bRenderCubemap)
    {
        const FRotator Face = GetCubeFaceRotation(FaceIndex);
        Camera.CurrViewRotation = UKismetMathLibrary::ComposeRotators(Face, Camera.CurrViewRotation);
        Camera.PrevViewRotation = UKismetMathLibrary::ComposeRotators(Face, Camera.PrevViewRotation);
        // A cube face is a square frustum of 90 degrees, whatever the camera's lens.
        Camera.CurrFieldOfView = 90.f;
        Camera.ProjectionMode = ECameraProjectionMode::Perspective;
    }
    InOutSampleState.OverlappedPad = {PixelOverdraw, PixelOverdraw};

    UMoviePipeline* Pipeline = GetPipeline();
    APlayerCameraManager* Manager = bRenderCubemap ? FirstCameraManager(Pipeline ? Pipeline->GetWorld() : nullptr) : nullptr;
    const float SavedLockedFOV = Manager ? Manager->LockedFOV : 0.f;
    if (Manager)
    {
        Manager->SetFOV(90.f);
    }

    std::shared_ptr<FSceneViewFamily> Family = CalculateViewFamily(InOutSampleState);

    if ((bForceManualExposure || bRenderCubemap) && !Family->Views.empty())
    {
        FPostProcessSettings& Post = Family->Views.front()->FinalPostProcessSettings;
        if (Post.AutoExposureMethod != AEM_Manual)
        {
            VLOG(VeltrinServerLog, Warning, "AutoExposure Method should always be Manual when using tiling or rendering cubemaps!");
            Post.bOverride_AutoExposureMethod = true;
            Post.AutoExposureMethod = AEM_Manual;
            // The camera's own exposure would differ per face or layer.
            Post.bOverride_AutoExposureApplyPhysicalCameraExposure = true;
            Post.AutoExposureApplyPhysicalCameraExposure = false;
            if (bRenderCubemap)
            {
                Post.bOverride_AutoExposureBias = true;
                Post.AutoExposureBias = 0.f;
            }
        }
    }

    if (bMoveCamera)
    {
        Camera = SavedCamera;
    }
    if (Manager)
    {
        Manager->LockedFOV = SavedLockedFOV;
    }
    return Family;
}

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
    UMoviePipeline* Pipeline = GetPipeline();

    for (int32 Face = 0; Face < NumFaces(); ++Face)
    {
        FMoviePipelineRenderPassMetrics Working = InSampleState;
        bRenderingStencilLayer = false;
        std::shared_ptr<FSceneViewFamily> Family = CalculateFaceViewFamily(Working, Face, false);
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

        UTextureRenderTarget2D* Target = GetViewRenderTarget();
        if (!Target)
        {
            continue;
        }
        FCanvas Canvas(Target->GameThread_GetRenderTargetResource(), nullptr, Pipeline ? Pipeline->GetWorld() : nullptr,
            ERHIFeatureLevel::SM5, FCanvas::CDM_DeferDrawing, 1.f);
        GetRendererModule().BeginRenderingViewFamily(&Canvas, Family.get());
        const bool bPreviousConstraint = bRenderCubemap ? SetCameraAspectConstraint(false) : false;
        PostRendererSubmission(Working, FMoviePipelinePassIdentifier(MakePassName({}, PassIdentifier.Name, bRenderCubemap, Face)),
            GetOutputFileSortingOrder(), Canvas);
        if (bRenderCubemap)
        {
            SetCameraAspectConstraint(bPreviousConstraint);
            ++CurrentLayerIndex;
        }
    }
    CurrentLayerIndex = -1;
}

void UVeltrinCustomDeferredPass::MoviePipelineRenderShowFlagOverride(FEngineShowFlags& OutShowFlag)
{
    UMoviePipelineDeferredPassBase::MoviePipelineRenderShowFlagOverride(OutShowFlag);
    if (bRenderCubemap)
    {
        // Whatever spreads a pixel over its neighbours or depends on where it
        // lies in the frame would draw seams between faces.
        OutShowFlag.SetBloom(false);
        OutShowFlag.SetAntiAliasing(false);
        OutShowFlag.SetTemporalAA(false);
        OutShowFlag.SetSceneColorFringe(false);
        OutShowFlag.SetVignette(false);
    }
}

FSceneViewStateInterface* UVeltrinCustomDeferredPass::GetSceneViewStateInterface(IViewCalcPayload* OptPayload)
{
    if (CurrentLayerIndex < 0)
    {
        return UMoviePipelineImagePassBase::GetSceneViewStateInterface(OptPayload);
    }
    const auto& States = bRenderingStencilLayer ? StencilLayerViewStates : CubemapViewStates;
    const size_t Index = static_cast<size_t>(CurrentLayerIndex);
    return Index < States.size() ? States[Index].GetReference() : nullptr;
}

UTextureRenderTarget2D* UVeltrinCustomDeferredPass::GetViewRenderTarget(IViewCalcPayload*) const
{
    size_t Index = 0;
    if (CurrentLayerIndex >= 0)
    {
        Index = static_cast<size_t>(CurrentLayerIndex) + (bRenderCubemap && bRenderingStencilLayer ? 6 : 1);
    }
    return Index < TileRenderTargets.size() ? TileRenderTargets[Index] : nullptr;
}
