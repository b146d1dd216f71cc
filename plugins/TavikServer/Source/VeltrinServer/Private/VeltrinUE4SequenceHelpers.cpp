#include "VeltrinUE4SequenceHelpers.h"

#include "Engine/Components.h"
#include "VeltrinCustomDeferredPass.h"
#include "VeltrinObjectIdRenderPass.h"

#include <cmath>

namespace
{
// 180/pi as the single-precision constant both directions use, so a round
// trip lands on the same float.
constexpr double RadiansToDegrees = 57.2957763671875;
// pi/360 in single precision: degrees to half-angle radians.
constexpr float DegreesToHalfRadians = 0.008726646f;
constexpr double HalfSqrt2 = 0.70710677;
// Below this cosine of the first angle the other two are rounding noise
// divided by rounding noise (the matrix is exact to about 1e-16, its entries
// there are about the cosine's size), so the straight-up/down form is used;
// the orientation it gives differs by less than 1e-7 radians.
constexpr double GimbalCosine = 1e-7;
}

namespace VeltrinSequenceHelpers
{
std::array<float, 3> ToClientRotation(const FQuat& EngineRotation)
{
    // Engine Y (right) and Z (up) swap places in the client; the swap flips
    // handedness, which the sign of the new Y component carries.
    FQuat Swapped(EngineRotation.X, -EngineRotation.Z, EngineRotation.Y, EngineRotation.W);
    const double LengthSquared =
        Swapped.X * Swapped.X + Swapped.Y * Swapped.Y + Swapped.Z * Swapped.Z + Swapped.W * Swapped.W;
    Swapped = LengthSquared < 1e-8 ? FQuat::Identity() : Swapped.GetNormalized();
    // A client camera looks down -Z; turning -90 degrees about Y first makes
    // the engine's +X forward line up with it.
    const FQuat Client = Swapped * FQuat(0, -HalfSqrt2, 0, HalfSqrt2);
    const FRotationMatrix Matrix(Client.Rotator());
    const auto& M = Matrix.M;
    double A, B, C;
    const double S = std::sqrt(M[2][0] * M[2][0] + M[2][2] * M[2][2]);
    if (S > GimbalCosine)
    {
        A = std::atan2(M[2][1], S);
        B = std::atan2(M[2][0] / S, M[2][2] / S);
        C = -std::atan2(M[0][1] / S, M[1][1] / S);
    }
    else
    {
        // Looking straight up or down only the difference (up) or the sum
        // (down) of the other two angles is defined: it goes into B.
        A = M[2][1] > 0 ? PI / 2 : -PI / 2;
        B = M[2][1] > 0 ? std::atan2(-M[1][0], M[0][0]) : std::atan2(M[1][0], M[0][0]);
        C = 0;
    }
    return {static_cast<float>(A * RadiansToDegrees), static_cast<float>(B * RadiansToDegrees),
        static_cast<float>(C * RadiansToDegrees)};
}

FRotator ToEngineRotator(float RotationX, float RotationY, float RotationZ)
{
    float SinX, CosX, SinY, CosY, SinZ, CosZ;
    FMath::SinCos(&SinX, &CosX, RotationX * DegreesToHalfRadians);
    FMath::SinCos(&SinY, &CosY, RotationY * DegreesToHalfRadians);
    FMath::SinCos(&SinZ, &CosZ, RotationZ * DegreesToHalfRadians);
    const FQuat QX(-SinX, 0, 0, CosX);
    const FQuat QY(0, SinY, 0, CosY);
    const FQuat QZ(0, 0, -SinZ, CosZ);
    const FQuat Engine = (QY * (QX * QZ)) * FQuat(0, HalfSqrt2, 0, HalfSqrt2);
    const FRotationMatrix Matrix(Engine.Rotator());
    const auto& M = Matrix.M;
    double Pitch, Yaw, Roll;
    const double S = std::sqrt(M[0][0] * M[0][0] + M[0][2] * M[0][2]);
    if (S > GimbalCosine)
    {
        Pitch = std::atan2(-M[0][1], S);
        Yaw = std::atan2(M[0][2] / S, M[0][0] / S);
        Roll = std::atan2(M[2][1] / S, M[1][1] / S);
    }
    else
    {
        Pitch = M[0][1] < 0 ? PI / 2 : -PI / 2;
        Yaw = std::atan2(M[2][2], M[2][0]) - PI / 2;
        Roll = 0;
    }
    return FRotator(Pitch * RadiansToDegrees, Yaw * RadiansToDegrees, Roll * RadiansToDegrees);
}

bool AddCameraInfo(orsem::RespondSequenceInfo& OutInfo, const UCameraComponent* Camera, int32 Frame, bool bConvert)
{
    if (!Camera)
    {
        return false;
    }
    orsem::CameraInfo* Info = OutInfo.add_camera_infos();
    Info->set_frame(Frame);
    const FTransform Transform = Camera->GetComponentTransform();
    const float Scale = bConvert ? 0.01f : 1.0f;
    Info->add_translation(static_cast<float>(Transform.Translation.X) * Scale);
    Info->add_translation(static_cast<float>(Transform.Translation.Z) * Scale);
    Info->add_translation(static_cast<float>(Transform.Translation.Y) * Scale);
    for (const float Angle : ToClientRotation(Transform.Rotation))
    {
        Info->add_rotation(Angle);
    }
    const bool bOrthographic = Camera->ProjectionMode == ECameraProjectionMode::Orthographic;
    Info->set_projection_mode(bOrthographic ? orsem::ORTHOGRAPHIC : orsem::PERSPECTIVE);
    if (const UCineCameraComponent* Cine = Cast<UCineCameraComponent>(Camera))
    {
        Info->set_aspect_ratio(Cine->Filmback.SensorAspectRatio());
        Info->set_focal_length(Cine->CurrentFocalLength);
        Info->set_aperture(Cine->Filmback.SensorWidth);
    }
    else if (bOrthographic)
    {
        Info->set_aspect_ratio(Camera->AspectRatio);
        Info->set_focal_length(1.0f);
        Info->set_aperture(Camera->OrthoWidth);
    }
    else
    {
        Info->set_aspect_ratio(Camera->AspectRatio);
        Info->set_field_of_view(Camera->FieldOfView);
    }
    return true;
}

void ApplyRequestCameras(const orsem::RequestRender& Request, const std::vector<UObject*>& Settings, bool bConvert)
{
    const double Scale = bConvert ? 100.0 : 1.0;
    for (const orsem::CameraInfo& Camera : Request.cameras())
    {
        // A camera with fewer than three values is taken with zeros for the
        // missing ones rather than read past its list.
        const auto Value = [](const google::protobuf::RepeatedField<float>& List, int Index) {
            return Index < List.size() ? List.Get(Index) : 0.0f;
        };
        const FVector Location(Value(Camera.translation(), 0) * Scale, Value(Camera.translation(), 2) * Scale,
            Value(Camera.translation(), 1) * Scale);
        const FRotator Rotation =
            ToEngineRotator(Value(Camera.rotation(), 0), Value(Camera.rotation(), 1), Value(Camera.rotation(), 2));
        for (UObject* Setting : Settings)
        {
            if (UVeltrinCustomDeferredPass* Deferred = Cast<UVeltrinCustomDeferredPass>(Setting))
            {
                Deferred->SetCameraOverride(Camera.frame(), FCameraData{Location, Rotation});
            }
            if (UVeltrinObjectIdRenderPass* ObjectId = Cast<UVeltrinObjectIdRenderPass>(Setting))
            {
                ObjectId->AddFrameCamera(Camera.frame(), Location, Rotation);
            }
        }
    }
}
}
