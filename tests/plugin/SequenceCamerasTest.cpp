/*
 * Tests the mapping between engine rotators and the client's rotation triple, which these checks
 * pin down as (pitch, -yaw - 90, -roll). They also cover how AddCameraInfo turns camera components
 * into CameraInfo entries, and how request cameras are checked and applied as per-frame overrides
 * on render passes. ToClientRotation takes a quaternion and ToEngineRotator takes the three client
 * angles. The round-trip tests feed one into the other and compare orientations rather than
 * angles, because near straight up or down several angle triples describe one orientation.
 */
#include "Engine/Actor.h"
#include "Engine/Components.h"
#include "Engine/World.h"
#include "VeltrinCustomDeferredPass.h"
#include "VeltrinObjectIdRenderPass.h"
#include "VeltrinUE4SequenceHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace VeltrinSequenceHelpers;

namespace {
// Angle difference in degrees, modulo a full turn.
double AngleError(double A, double B)
{
    // NormalizeAxis folds the difference into a single turn, so values 359 degrees apart count as
    // 1 apart.
    return std::abs(NormalizeAxis(A - B));
}

// Directions compared instead of angles where the angles are not unique
// (looking straight up or down).
void ExpectSameOrientation(const FRotator& A, const FRotator& B)
{
    // Forward and up vectors together fix an orientation; forward alone would leave roll free.
    const FQuat QA = A.Quaternion(), QB = B.Quaternion();
    EXPECT_TRUE(QA.GetForwardVector().Equals(QB.GetForwardVector(), 1e-4));
    EXPECT_TRUE(QA.GetUpVector().Equals(QB.GetUpVector(), 1e-4));
}
}

TEST(SequenceCameras, ClientRotationIsPitchMinusYawMinus90MinusRoll)
{
    int Checked = 0;
    // Pitch stays within 85 degrees of level, away from the branch for straight up and down that a
    // later test covers.
    for (double Pitch : {-85.0, -60.0, -20.0, 0.0, 0.5, 45.0, 85.0})
    {
        for (double Yaw : {-179.0, -90.0, -45.0, 0.0, 45.0, 90.0, 135.0, 180.0})
        {
            for (double Roll : {-170.0, -90.0, 0.0, 5.0, 60.0, 180.0})
            {
                SCOPED_TRACE(testing::Message() << Pitch << " " << Yaw << " " << Roll);
                // Client holds pitch, yaw and roll at indices 0, 1 and 2.
                const auto Client = ToClientRotation(FRotator(Pitch, Yaw, Roll).Quaternion());
                EXPECT_LT(AngleError(Client[0], Pitch), 2e-3);
                EXPECT_LT(AngleError(Client[1], -Yaw - 90.0), 2e-3);
                EXPECT_LT(AngleError(Client[2], -Roll), 2e-3);
                ++Checked;
            }
        }
    }
    // 7 * 8 * 6 = 336 combinations, which proves every loop actually ran.
    EXPECT_EQ(Checked, 7 * 8 * 6);
}

TEST(SequenceCameras, ExamplesInBothDirections)
{
    // Engine (-20, 45, 5) maps to client (-20, -45 - 90 = -135, -5).
    const auto Example = ToClientRotation(FRotator(-20, 45, 5).Quaternion());
    EXPECT_NEAR(Example[0], -20.0f, 1e-3);
    EXPECT_NEAR(Example[1], -135.0f, 1e-3);
    EXPECT_NEAR(Example[2], -5.0f, 1e-3);

    // No rotation still shifts yaw by the -90 offset.
    const auto Identity = ToClientRotation(FQuat::Identity());
    EXPECT_NEAR(Identity[0], 0.0f, 1e-4);
    EXPECT_NEAR(Identity[1], -90.0f, 1e-4);
    EXPECT_NEAR(Identity[2], 0.0f, 1e-4);

    // A degenerate quaternion is taken as no rotation, not as NaNs.
    const auto Degenerate = ToClientRotation(FQuat(0, 0, 0, 0));
    EXPECT_NEAR(Degenerate[1], -90.0f, 1e-4);

    // The inverse has the same form, engine yaw = -Y - 90, so applying it twice returns the input:
    // -(-Y - 90) - 90 = Y. Client (0, 0, 0) therefore gives engine yaw -90.
    const FRotator Engine = ToEngineRotator(0, 0, 0);
    EXPECT_NEAR(Engine.Pitch, 0.0, 1e-4);
    EXPECT_NEAR(Engine.Yaw, -90.0, 1e-4);
    EXPECT_NEAR(Engine.Roll, 0.0, 1e-4);
}

TEST(SequenceCameras, EngineRotatorIsTheInverseClosedForm)
{
    // Client X stays within 89 degrees, off the inverse's branch for straight up and down.
    for (float X : {-89.f, -30.f, 0.f, 12.5f, 60.f, 89.f})
    {
        for (float Y : {-180.f, -135.f, -90.f, 0.f, 30.f, 90.f, 179.f})
        {
            for (float Z : {-179.f, -45.f, 0.f, 5.f, 90.f})
            {
                SCOPED_TRACE(testing::Message() << X << " " << Y << " " << Z);
                const FRotator Engine = ToEngineRotator(X, Y, Z);
                EXPECT_LT(AngleError(Engine.Pitch, X), 2e-3);
                EXPECT_LT(AngleError(Engine.Yaw, -Y - 90.0), 2e-3);
                EXPECT_LT(AngleError(Engine.Roll, -Z), 2e-3);
            }
        }
    }
}

TEST(SequenceCameras, StraightUpAndDownKeepTheirDirection)
{
    // Engine pitch of +-90 puts the client conversion on its gimbal branch
    // (|M[2][1]| = 1), and a client X of +-90 the engine one (|M[0][1]| = 1).
    for (double Pitch : {-90.0, 90.0})
    {
        for (double Yaw : {-135.0, 0.0, 30.0, 90.0})
        {
            SCOPED_TRACE(testing::Message() << Pitch << " " << Yaw);
            // Roll is 0 because at a pitch of 90 degrees, yaw and roll turn about the same axis.
            const FRotator Engine(Pitch, Yaw, 0);
            const auto Client = ToClientRotation(Engine.Quaternion());
            // Only pitch has a single answer here. Yaw and roll just need to be finite and to
            // rebuild the same orientation.
            EXPECT_NEAR(Client[0], Pitch, 1e-3);
            EXPECT_TRUE(std::isfinite(Client[1]) && std::isfinite(Client[2]));
            ExpectSameOrientation(ToEngineRotator(Client[0], Client[1], Client[2]), Engine);
        }
    }
    for (float X : {-90.f, 90.f})
    {
        for (float Y : {-90.f, 0.f, 45.f})
        {
            SCOPED_TRACE(testing::Message() << X << " " << Y);
            const FRotator Engine = ToEngineRotator(X, Y, 0);
            EXPECT_NEAR(Engine.Pitch, X, 1e-3);
            // Looking straight up (or down) in both.
            EXPECT_NEAR(Engine.Quaternion().GetForwardVector().Z, X > 0 ? 1.0 : -1.0, 1e-6);
            const auto Back = ToClientRotation(Engine.Quaternion());
            EXPECT_NEAR(Back[0], X, 1e-3);
        }
    }
}

TEST(SequenceCameras, RoundTripOverAGridOfOrientations)
{
    // 11 pitches, 18 yaws and 9 rolls, with pitch again kept within 85 degrees.
    for (int P = -85; P <= 85; P += 17)
    {
        for (int Y = -180; Y < 180; Y += 20)
        {
            for (int R = -180; R < 180; R += 40)
            {
                SCOPED_TRACE(testing::Message() << P << " " << Y << " " << R);
                const FRotator Engine(P, Y, R);
                const auto Client = ToClientRotation(Engine.Quaternion());
                ExpectSameOrientation(ToEngineRotator(Client[0], Client[1], Client[2]), Engine);
            }
        }
    }
}

TEST(SequenceCameras, CameraInfoByKindAndUnits)
{
    UWorld* World = NewObject<UWorld>();
    // A camera at engine (100, 200, 300) cm with no rotation.
    ACameraActor* PlainActor = World->SpawnActor<ACameraActor>("Plain", FTransform(FRotator(), FVector(100, 200, 300)));
    UCameraComponent* Plain = PlainActor->GetCameraComponent();
    Plain->FieldOfView = 70.f;
    Plain->AspectRatio = 2.f;

    orsem::RespondSequenceInfo Info;
    // A null component is refused and adds no entry.
    EXPECT_FALSE(AddCameraInfo(Info, nullptr, 0, true));
    EXPECT_EQ(Info.camera_infos_size(), 0);

    ASSERT_TRUE(AddCameraInfo(Info, Plain, 7, true));
    ASSERT_TRUE(AddCameraInfo(Info, Plain, 8, false));
    const orsem::CameraInfo& Metres = Info.camera_infos(0);
    EXPECT_EQ(Metres.frame(), 7);
    ASSERT_EQ(Metres.translation_size(), 3);
    // Engine (100, 200, 300) cm becomes (1, 3, 2) m: each value is divided by 100 and y and z are
    // swapped.
    EXPECT_FLOAT_EQ(Metres.translation(0), 1.f);
    EXPECT_FLOAT_EQ(Metres.translation(1), 3.f);
    EXPECT_FLOAT_EQ(Metres.translation(2), 2.f);
    EXPECT_EQ(Metres.projection_mode(), orsem::PERSPECTIVE);
    EXPECT_FLOAT_EQ(Metres.field_of_view(), 70.f);
    EXPECT_FLOAT_EQ(Metres.aspect_ratio(), 2.f);
    // A plain perspective camera reports a field of view and an aspect ratio, but no focal length
    // or aperture.
    EXPECT_FALSE(Metres.has_focal_length());
    EXPECT_FALSE(Metres.has_aperture());
    const orsem::CameraInfo& Centimetres = Info.camera_infos(1);
    EXPECT_FLOAT_EQ(Centimetres.translation(0), 100.f);
    EXPECT_FLOAT_EQ(Centimetres.translation(1), 300.f);
    EXPECT_FLOAT_EQ(Centimetres.translation(2), 200.f);

    Plain->ProjectionMode = ECameraProjectionMode::Orthographic;
    Plain->OrthoWidth = 640.f;
    ASSERT_TRUE(AddCameraInfo(Info, Plain, 9, true));
    const orsem::CameraInfo& Ortho = Info.camera_infos(2);
    EXPECT_EQ(Ortho.projection_mode(), orsem::ORTHOGRAPHIC);
    // For an orthographic camera the focal length is fixed at 1, the aperture carries the ortho
    // width of 640, and no field of view is set.
    EXPECT_EQ(Ortho.focal_length(), 1.0f);
    EXPECT_FLOAT_EQ(Ortho.aperture(), 640.f);
    EXPECT_FALSE(Ortho.has_field_of_view());

    ACineCameraActor* CineActor = World->SpawnActor<ACineCameraActor>("Cine");
    UCineCameraComponent* Cine = CineActor->GetCineCameraComponent();
    Cine->SetFilmback({36.f, 24.f});
    Cine->SetCurrentFocalLength(50.f);
    ASSERT_TRUE(AddCameraInfo(Info, Cine, 10, true));
    const orsem::CameraInfo& Lens = Info.camera_infos(3);
    // A 36 x 24 filmback gives an aspect ratio of 1.5, and the aperture is the filmback width.
    EXPECT_FLOAT_EQ(Lens.aspect_ratio(), 1.5f);
    EXPECT_FLOAT_EQ(Lens.focal_length(), 50.f);
    EXPECT_FLOAT_EQ(Lens.aperture(), 36.f);
    EXPECT_FALSE(Lens.has_field_of_view());
    DestroyObject(World);
}

TEST(SequenceCameras, RequestCamerasBecomeOverridesOnEveryPassKind)
{
    orsem::RequestRender Request;
    // Each helper camera has rotation (0, RotationY, 0) and all three translation values.
    const auto AddCamera = [&](int32 Frame, float X, float Y, float Z, float RotationY) {
        orsem::CameraInfo* Camera = Request.add_cameras();
        Camera->set_frame(Frame);
        Camera->add_translation(X);
        Camera->add_translation(Y);
        Camera->add_translation(Z);
        Camera->add_rotation(0);
        Camera->add_rotation(RotationY);
        Camera->add_rotation(0);
        Camera->set_projection_mode(orsem::PERSPECTIVE);
        Camera->set_aspect_ratio(1.f);
    };
    AddCamera(3, 1, 2, 3, 0);
    AddCamera(4, 0, 0, 0, 0);
    AddCamera(3, 5, 6, 7, 90); // same frame again: the later camera wins

    UVeltrinCustomDeferredPass* Deferred = NewObject<UVeltrinCustomDeferredPass>();
    UVeltrinObjectIdRenderPass* ObjectId = NewObject<UVeltrinObjectIdRenderPass>();
    // The null pass in the list is skipped, and both real passes receive the same overrides.
    ApplyRequestCameras(Request, {Deferred, nullptr, ObjectId}, true);

    const auto& Overrides = Deferred->GetCameraOverridesMap();
    ASSERT_EQ(Overrides.size(), 2u);
    // Frame 3's later camera (5, 6, 7) m becomes engine (500, 700, 600) cm: scaled by 100, with
    // client z going to engine y.
    EXPECT_TRUE(Overrides.at(3).Translation.Equals(FVector(500, 700, 600), 1e-3));
    // Client yaw 90 gives engine yaw -90 - 90 = -180.
    EXPECT_LT(AngleError(Overrides.at(3).Rotation.Yaw, -180.0), 1e-3);
    EXPECT_TRUE(Overrides.at(4).Translation.Equals(FVector(0, 0, 0)));
    EXPECT_NEAR(Overrides.at(4).Rotation.Yaw, -90.0, 1e-3);
    ASSERT_EQ(ObjectId->GetFrameCameras().size(), 2u);
    EXPECT_EQ(ObjectId->GetFrameCameras().at(3).Location, Overrides.at(3).Translation);

    // Without conversion the translation stays in centimetres; a camera with
    // missing values reads zeros.
    orsem::RequestRender Short;
    orsem::CameraInfo* Camera = Short.add_cameras();
    Camera->set_frame(1);
    Camera->add_translation(1);
    Camera->add_translation(2);
    Camera->add_translation(3);
    ApplyRequestCameras(Short, {Deferred}, false);
    EXPECT_TRUE(Deferred->GetCameraOverridesMap().at(1).Translation.Equals(FVector(1, 3, 2)));
    // With no rotation values, yaw 0 maps to -90.
    EXPECT_NEAR(Deferred->GetCameraOverridesMap().at(1).Rotation.Yaw, -90.0, 1e-3);
    DestroyObject(Deferred);
    DestroyObject(ObjectId);
}

// Request cameras that cannot be rendered are named with their reason.
TEST(SequenceCameras, RequestCamerasOutsideWhatRendersAreRefused)
{
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    const float Inf = std::numeric_limits<float>::infinity();
    struct FCase
    {
        std::vector<float> Translation;
        std::vector<float> Rotation;
        bool bConvert;
        const char* Refusal; // empty: accepted
    };
    // 9.9e5 m is 9.9e7 cm and is accepted, while 2e6 m is 2e8 cm and is refused. The distance
    // limit therefore lies between these two values, and a value already in centimetres is not
    // scaled.
    const FCase Cases[] = {
        {{1, 2, 3}, {0, 0, 0}, true, ""},
        {{9.9e5f, 0, 0}, {0, 0, 0}, true, ""}, // 990 km once in centimetres
        {{1e17f, 0, 0}, {0, 0, 0}, true, "stands 1e+19 cm from the origin"},
        {{0, 0, 2e6f}, {0, 0, 0}, true, "stands 2e+08 cm"},
        {{0, 0, 2e6f}, {0, 0, 0}, false, ""}, // already engine units: 20 km
        {{1e38f, 0, 0}, {0, 0, 0}, false, "stands 1e+38 cm"},
        {{3e38f, 3e38f, 0}, {0, 0, 0}, false, "cm from the origin"}, // squares past float range
        {{NaN, 0, 0}, {0, 0, 0}, true, "not a finite number"},
        {{0, 0, 0}, {0, Inf, 0}, false, "not a finite number"},
    };
    for (const FCase& Case : Cases)
    {
        orsem::RequestRender Request;
        // The frame-2 camera has no values and must pass, so any refusal has to name frame 7.
        Request.add_cameras()->set_frame(2);
        orsem::CameraInfo* Camera = Request.add_cameras();
        Camera->set_frame(7);
        for (float Value : Case.Translation) Camera->add_translation(Value);
        for (float Value : Case.Rotation) Camera->add_rotation(Value);
        // CheckRequestCameras returns an empty string when every camera is accepted. Otherwise it
        // returns a message naming the frame and the reason.
        const std::string Refusal = CheckRequestCameras(Request, Case.bConvert);
        SCOPED_TRACE(Refusal);
        if (*Case.Refusal == '\0')
        {
            EXPECT_EQ(Refusal, "");
        }
        else
        {
            EXPECT_NE(Refusal.find("The camera for frame 7"), std::string::npos);
            EXPECT_NE(Refusal.find(Case.Refusal), std::string::npos);
        }
    }
}
