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
#include <cmath>
#include <limits>

namespace {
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

constexpr const char* DefaultPawnName = "DefaultPawn_0";
constexpr const char* StencilBackgroundMaterialPath =
    "/TavikServer/Materials/Orsem_StencilBackground.Orsem_StencilBackground";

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

std::string UVeltrinCustomDeferredPass::MakePassName(
    const std::string& Layer, const std::string& Pass, bool bCubemap, int32 FaceIndex) const
{
    return ::MakePassName(Layer, Pass, bCubemap, FaceIndex);
}

void UVeltrinCustomDeferredPass::CollectStencilActors()
{
    StencilLayerNames.clear();
    LayerActorIndices.clear();
    StencilActors.clear();
    StencilPrimitives.clear();
    UMoviePipeline* Pipeline = GetPipeline();
    for (TActorIterator<AActor> It(Pipeline ? Pipeline->GetWorld() : nullptr); It; ++It)
    {
        AActor* Actor = *It;
        if (Actor->IsHiddenEd() || EngineString::EqualsIgnoreCase(Actor->GetName(), DefaultPawnName))
        {
            continue;
        }
        FStencilActor Record{Actor, {}};
        std::vector<UPrimitiveComponent*> Components;
        Actor->GetComponents(Components);
        for (UPrimitiveComponent* Component : Components)
        {
            if (!Component->ShouldRender())
            {
                continue;
            }
            Record.PrimitiveIndices.push_back(static_cast<int32>(StencilPrimitives.size()));
            StencilPrimitives.push_back(Component);
            PrepareTranslucentMaterials(Component);
        }
        if (Record.PrimitiveIndices.empty())
        {
            continue;
        }
        StencilActors.push_back(std::move(Record));
        // One layer per actor however often it is named: a second layer of
        // the same name would feed its images into the first one's
        // accumulators.
        const bool bNamed = std::any_of(StencilActorNames.begin(), StencilActorNames.end(),
            [Actor](const std::string& Name) { return EngineString::EqualsIgnoreCase(Actor->GetName(), Name); });
        if (bNamed)
        {
            StencilLayerNames.push_back(Actor->GetName());
            LayerActorIndices.push_back({static_cast<int32>(StencilActors.size()) - 1});
        }
    }
}

void UVeltrinCustomDeferredPass::PrepareTranslucentMaterials(UPrimitiveComponent* Component)
{
    if (!Component || Cast<UParticleSystemComponent>(Component))
    {
        return;
    }
    std::vector<UMaterialInterface*> Used;
    Component->GetUsedMaterials(Used);
    for (UMaterialInterface* Material : Used)
    {
        UMaterial* Base = Material->GetBaseMaterial();
        if (!Base || Base->Data.BlendMode != EBlendMode::Translucent || ModifiedTranslucentMaterials.count(Base))
        {
            continue;
        }
        if (Base->Data.OpacityMaskClipValue > 0.f)
        {
            VLOG(VeltrinServerLog, Warning,
                "Stencil Layer: The translucent material '{}' may not be captured properly in a stencil layer. Make "
                "sure to set "
                "the 'Opacity Mask Clip Value' to zero to make sure it shows up as it should. You may need to set the "
                "'Cast "
                "Shadow as Masked' to true to be able to change it, but you can reset it afterwards. The Material can "
                "be found "
                "here: {}",
                Base->GetName(), Base->GetPathName());
        }
        if (Base->Data.bTranslucentCustomDepth)
        {
            continue;
        }
        ModifiedTranslucentMaterials.insert(Base);
        Base->Data.bTranslucentCustomDepth = true;
        Base->RefreshRenderState();
    }
}

void UVeltrinCustomDeferredPass::ComputeLayerOccluders(
    const FSceneView& View, std::vector<std::vector<int32>>& OutOccluders) const
{
    const FTransform Camera(View.ViewRotation.Quaternion(), View.ViewLocation);
    const FQuat ToCamera = Camera.Rotation.Inverse();
    // The depth interval of each component along the camera's forward axis;
    // a component without bounds occludes nothing and is occluded by nothing.
    constexpr double Infinity = std::numeric_limits<double>::infinity();
    std::vector<std::pair<double, double>> Ranges(StencilPrimitives.size(), {Infinity, -Infinity});
    ParallelFor(
        static_cast<int32>(StencilPrimitives.size()),
        [&](int32 Index) {
            const FBox Bounds = StencilPrimitives[static_cast<size_t>(Index)]->GetBounds();
            if (!Bounds.IsValid())
            {
                return;
            }
            std::pair<double, double>& Range = Ranges[static_cast<size_t>(Index)];
            for (int Corner = 0; Corner < 8; ++Corner)
            {
                const FVector Point((Corner & 1) ? Bounds.Max.X : Bounds.Min.X,
                    (Corner & 2) ? Bounds.Max.Y : Bounds.Min.Y, (Corner & 4) ? Bounds.Max.Z : Bounds.Min.Z);
                const double Depth = ToCamera.RotateVector(Point - Camera.Translation).X;
                Range.first = std::min(Range.first, Depth);
                Range.second = std::max(Range.second, Depth);
            }
        },
        EParallelForFlags::Unbalanced);

    OutOccluders.assign(LayerActorIndices.size(), {});
    ParallelFor(
        static_cast<int32>(LayerActorIndices.size()),
        [&](int32 Layer) {
            const std::vector<int32>& LayerActors = LayerActorIndices[static_cast<size_t>(Layer)];
            std::vector<int32>& Out = OutOccluders[static_cast<size_t>(Layer)];
            std::vector<char> Listed(StencilPrimitives.size(), 0);
            const auto InLayer = [&LayerActors](int32 ActorIndex) {
                return std::find(LayerActors.begin(), LayerActors.end(), ActorIndex) != LayerActors.end();
            };
            for (int32 A : LayerActors)
            {
                const FStencilActor& LayerActor = StencilActors[static_cast<size_t>(A)];
                const FBox Box = LayerActor.Actor->GetComponentsBoundingBox();
                if (!Box.IsValid() || (Box.Max - Box.Min).Size() == 0.0)
                {
                    // Nothing tells where the actor is: everything else may hide it.
                    for (int32 Index = 0; Index < static_cast<int32>(StencilPrimitives.size()); ++Index)
                    {
                        const auto& Own = LayerActor.PrimitiveIndices;
                        if (!Listed[static_cast<size_t>(Index)] &&
                            std::find(Own.begin(), Own.end(), Index) == Own.end())
                        {
                            Listed[static_cast<size_t>(Index)] = 1;
                            Out.push_back(Index);
                        }
                    }
                    continue;
                }
                for (int32 B = 0; B < static_cast<int32>(StencilActors.size()); ++B)
                {
                    const FStencilActor& Other = StencilActors[static_cast<size_t>(B)];
                    if (InLayer(B) || Other.Actor->IsHidden())
                    {
                        continue;
                    }
                    for (int32 Q : LayerActor.PrimitiveIndices)
                    {
                        if (StencilPrimitives[static_cast<size_t>(Q)]->IsHiddenInGame())
                        {
                            continue;
                        }
                        for (int32 R : Other.PrimitiveIndices)
                        {
                            if (Listed[static_cast<size_t>(R)] ||
                                StencilPrimitives[static_cast<size_t>(R)]->IsHiddenInGame())
                            {
                                continue;
                            }
                            if (Ranges[static_cast<size_t>(R)].first < Ranges[static_cast<size_t>(Q)].second)
                            {
                                Listed[static_cast<size_t>(R)] = 1;
                                Out.push_back(R);
                            }
                        }
                    }
                }
            }
        },
        EParallelForFlags::Unbalanced);
}

void UVeltrinCustomDeferredPass::HideComponent(
    UPrimitiveComponent* Component, std::vector<FHiddenComponent>& InOutHidden) const
{
    // A component the world hides already is the world's business: the pass
    // neither hides it nor shows it afterwards.
    if (!Component || Component->IsHiddenInGame())
    {
        return;
    }
    InOutHidden.push_back({Component, Component->IsHiddenInGame(), Component->GetCastHiddenShadow()});
    Component->SetHiddenInGame(true);
    Component->SetCastHiddenShadow(!bRemoveOccludingLayerShadows);
}

void UVeltrinCustomDeferredPass::ShowComponents(std::vector<FHiddenComponent>& InOutHidden)
{
    for (auto It = InOutHidden.rbegin(); It != InOutHidden.rend(); ++It)
    {
        It->Component->SetHiddenInGame(It->bHiddenInGame);
        It->Component->SetCastHiddenShadow(It->bCastHiddenShadow);
    }
    InOutHidden.clear();
}

bool UVeltrinCustomDeferredPass::AccumulatesAlpha() const
{
    return bAccumulatorIncludesAlpha || bRenderingStencilLayer;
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
    if (UMoviePipeline* Pipeline = GetPipeline();
        Pipeline && !Pipeline->GetPreviewTexture() && !TileRenderTargets.empty())
    {
        Pipeline->SetPreviewTexture(TileRenderTargets.front());
    }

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
    AccumulatorPool = std::make_shared<FAccumulatorPool>(
        3 *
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
        OverrideConsoleVariable(
            "r.BufferVisualizationDumpFramesAsHDR", "1", EConsoleVariableSetBy::Console, PreviousDumpFramesValue);
        OverrideConsoleVariable(
            "r.PostProcessingColorFormat", "1", EConsoleVariableSetBy::Console, PreviousColorFormatValue);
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
            Entry.StencilBaseMaterial->Data.StencilCompare =
                static_cast<EMaterialStencilCompare>(Entry.SavedStencilCompare);
            Entry.StencilBaseMaterial->Data.StencilRefValue = Entry.SavedStencilRef;
            // The instance was made for this render only.
            DestroyObject(Entry.Material);
        }
    }
    PostProcessEntries.clear();
    for (UMaterial* Material : ModifiedTranslucentMaterials)
    {
        Material->Data.bTranslucentCustomDepth = false;
        Material->RefreshRenderState();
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
    RestoreConsoleVariable(
        "r.BufferVisualizationDumpFramesAsHDR", EConsoleVariableSetBy::Console, PreviousDumpFramesValue);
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

std::shared_ptr<FSceneViewFamily> UVeltrinCustomDeferredPass::CalculateFaceViewFamily(
    FMoviePipelineRenderPassMetrics& InOutSampleState, int32 FaceIndex, bool bForceManualExposure)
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
        Camera.PrevViewLocation =
            Previous != CameraOverridesMap.end() ? Previous->second.Translation : Camera.CurrViewLocation;
        Camera.PrevViewRotation =
            Previous != CameraOverridesMap.end() ? Previous->second.Rotation : Camera.CurrViewRotation;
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
    APlayerCameraManager* Manager =
        bRenderCubemap ? FirstCameraManager(Pipeline ? Pipeline->GetWorld() : nullptr) : nullptr;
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
            VLOG(VeltrinServerLog, Warning,
                "AutoExposure Method should always be Manual when using tiling or rendering cubemaps!");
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
        RenderStencilLayers(InSampleState, NumFaces(), MainExposures);
    }
    CurrentLayerIndex = -1;
}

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
    GetRendererModule().BeginRenderingViewFamily(&Canvas, &Family);
    const bool bPreviousConstraint = bRenderCubemap ? SetCameraAspectConstraint(false) : false;
    PostRendererSubmission(InSampleState, FMoviePipelinePassIdentifier(PassName), SortingOrder, Canvas);
    if (bRenderCubemap)
    {
        SetCameraAspectConstraint(bPreviousConstraint);
    }
}

void UVeltrinCustomDeferredPass::RenderStencilLayers(
    const FMoviePipelineRenderPassMetrics& InSampleState, int32 Faces, const std::vector<float>& MainExposures)
{
    // One working copy for every face and layer: the layer images are
    // submitted with the overlap margin and metadata the face view set on it,
    // as the main images are, so they line up with them.
    FMoviePipelineRenderPassMetrics Working = InSampleState;
    UMoviePipeline* Pipeline = GetPipeline();
    UWorld* World = Pipeline ? Pipeline->GetWorld() : nullptr;

    struct FSavedStencil
    {
        UPrimitiveComponent* Component;
        int32 Value;
        ERendererStencilMask WriteMask;
        bool bRenderCustomDepth;
    };
    std::vector<FSavedStencil> Saved;
    for (TActorIterator<AActor> It(World); It; ++It)
    {
        std::vector<UPrimitiveComponent*> Components;
        It->GetComponents(Components);
        for (UPrimitiveComponent* Component : Components)
        {
            Saved.push_back({Component, Component->GetCustomDepthStencilValue(),
                Component->GetCustomDepthStencilWriteMask(), Component->GetRenderCustomDepth()});
        }
    }

    std::vector<UMaterialInterface*> UsedMaterials;
    const auto DrawnAfterPostProcess = [&UsedMaterials](UPrimitiveComponent* Component) {
        UsedMaterials.clear();
        Component->GetUsedMaterials(UsedMaterials);
        return std::any_of(UsedMaterials.begin(), UsedMaterials.end(), [](UMaterialInterface* Material) {
            const UMaterial* Base = Material->GetBaseMaterial();
            return Base && Base->Data.BlendMode != EBlendMode::Opaque && Base->Data.BlendMode != EBlendMode::Masked &&
                   Base->Data.bLateTranslucency;
        });
    };

    CurrentLayerIndex = 0;
    for (int32 Face = 0; Face < Faces; ++Face)
    {
        bRenderingStencilLayer = true;
        std::vector<std::vector<int32>> Occluders;
        if (bRemoveOcclusionFromStencils)
        {
            std::shared_ptr<FSceneViewFamily> Family = CalculateFaceViewFamily(Working, Face, false);
            if (!Family->Views.empty())
            {
                ComputeLayerOccluders(*Family->Views.front(), Occluders);
            }
        }
        for (size_t Layer = 0; Layer < StencilLayerNames.size(); ++Layer)
        {
            const std::string& LayerName = StencilLayerNames[Layer];
            std::vector<FHiddenComponent> Hidden;
            if (Layer < Occluders.size())
            {
                for (int32 Index : Occluders[Layer])
                {
                    HideComponent(StencilPrimitives[static_cast<size_t>(Index)], Hidden);
                }
            }
            for (TActorIterator<AActor> It(World); It; ++It)
            {
                if (It->IsHidden())
                {
                    continue;
                }
                const bool bInLayer = EngineString::EqualsIgnoreCase(It->GetName(), LayerName);
                std::vector<UPrimitiveComponent*> Components;
                It->GetComponents(Components);
                for (UPrimitiveComponent* Component : Components)
                {
                    Component->SetCustomDepthStencilValue(bInLayer ? 1 : 0);
                    Component->SetCustomDepthStencilWriteMask(ERendererStencilMask::ERSM_Default);
                    Component->SetRenderCustomDepth(true);
                    // The cut-out cannot mask particles or surfaces drawn
                    // after it, so those of other actors go for the layer.
                    if (!bInLayer && !Component->IsHiddenInGame() &&
                        (Cast<UParticleSystemComponent>(Component) || DrawnAfterPostProcess(Component)))
                    {
                        HideComponent(Component, Hidden);
                    }
                }
            }

            if (StencilLayerMaterial && StencilBackgroundMaterial)
            {
                std::shared_ptr<FSceneViewFamily> Family = CalculateFaceViewFamily(Working, Face, true);
                if (!Family->Views.empty())
                {
                    FSceneView& View = *Family->Views.front();
                    const float Exposure = static_cast<size_t>(Face) < MainExposures.size()
                                               ? MainExposures[static_cast<size_t>(Face)]
                                               : 1.f;
                    View.FinalPostProcessSettings.bOverride_AutoExposureBias = true;
                    View.FinalPostProcessSettings.AutoExposureBias = Exposure > 0.f ? std::log2(Exposure) : 0.f;
                    View.FinalPostProcessSettings.AddBlendable(StencilLayerMaterial, 1.f);
                    View.BlendableManager.Add(StencilLayerMaterial, 1.f);
                    RenderAndSubmit(*Family, Working,
                        MakePassName(LayerName, PassIdentifier.Name, bRenderCubemap, Face),
                        GetOutputFileSortingOrder() + 1);
                    View.FinalPostProcessSettings.RemoveBlendable(StencilLayerMaterial);
                    View.BlendableManager = FBlendableManager();

                    std::vector<const FPostProcessEntry*> Entries;
                    for (const FPostProcessEntry& Entry : PostProcessEntries)
                    {
                        if (Entry.Material)
                        {
                            Entries.push_back(&Entry);
                        }
                    }
                    for (size_t I = 0; I < Entries.size(); ++I)
                    {
                        for (UMaterialInterface* Material : {Entries[I]->Material, StencilBackgroundMaterial})
                        {
                            View.FinalPostProcessSettings.AddBlendable(Material, 1.f);
                            View.BlendableManager.Add(Material, 1.f);
                        }
                        RenderAndSubmit(*Family, Working,
                            MakePassName(LayerName, Entries[I]->Name, bRenderCubemap, Face),
                            GetOutputFileSortingOrder() + 1);
                        if (I + 1 < Entries.size())
                        {
                            View.FinalPostProcessSettings.RemoveBlendable(Entries[I]->Material);
                            View.FinalPostProcessSettings.RemoveBlendable(StencilBackgroundMaterial);
                            View.BlendableManager = FBlendableManager();
                        }
                    }
                }
            }
            ShowComponents(Hidden);
            ++CurrentLayerIndex;
        }
    }
    bRenderingStencilLayer = false;

    for (const FSavedStencil& Entry : Saved)
    {
        Entry.Component->SetCustomDepthStencilValue(Entry.Value);
        Entry.Component->SetCustomDepthStencilWriteMask(Entry.WriteMask);
        Entry.Component->SetRenderCustomDepth(Entry.bRenderCustomDepth);
    }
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
