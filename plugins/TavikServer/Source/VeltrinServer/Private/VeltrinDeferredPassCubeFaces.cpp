// The view of one face of the deferred pass: the sequence camera, or the
// frame's override of it, turned to a cube face when the pass renders a
// cubemap, and what a cube face must leave out to join its neighbours
// without seams.
#include "Engine/GameFramework.h"
#include "Engine/KismetMathLibrary.h"
#include "Engine/World.h"
#include "MovieRenderPipeline/MoviePipeline.h"
#include "VeltrinCustomDeferredPass.h"
#include "VeltrinServerLog.h"

#include <algorithm>

namespace {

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

} // namespace

FRotator UVeltrinCustomDeferredPass::GetCubeFaceRotation(int32 FaceIndex)
{
    const float* Angles = CubeFaceRotations[std::clamp(FaceIndex, 0, 5)];
    return FRotator(Angles[0], Angles[1], Angles[2]);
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
