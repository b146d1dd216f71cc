// The level sequence player over the example project's Shot_0010: keyed
// transforms and lens tracks at sub-frame times, camera cuts, playback.
#include "Engine/LevelSequencePlayer.h"
#include "Content/LevelSequence.h"
#include "Content/PackageLoader.h"
#include "Core/App.h"
#include "Engine/World.h"
#include "ProjectContent.h"

#include <gtest/gtest.h>

namespace {
// The fixture loads Shot_0010, creates an empty world and a player for the sequence in that world;
// TearDown destroys the world before closing the content.
class LevelSequencePlayerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        OpenExampleProjectContent();
        Sequence = LoadObject<ULevelSequence>("/Game/Sequences/Shot_0010.Shot_0010");
        ASSERT_NE(Sequence, nullptr);
        World = NewObject<UWorld>(nullptr, "PlayerTestWorld");
        Player = ULevelSequencePlayer::CreateLevelSequencePlayer(World, Sequence);
        ASSERT_NE(Player, nullptr);
    }
    void TearDown() override
    {
        DestroyObject(World);
        CloseProjectContent();
    }

    // What the sequence's own track says at a display-frame time.
    FTransform Expected(double DisplayFrame) const
    {
        // The display frame is converted to the tick resolution, then the ShotCam binding's
        // transform track is evaluated directly, giving a reference value that does not go through
        // the player.
        const UMovieScene* Scene = Sequence->GetMovieScene();
        const FFrameTime Ticks = ConvertFrameTime(
            FFrameTime::FromDecimal(DisplayFrame), Scene->GetDisplayRate(), Scene->GetTickResolution());
        return Scene->FindBinding("ShotCam")
            ->FindTrack(EMovieSceneTrackType::Transform)
            ->EvaluateTransform(Ticks, FTransform());
    }

    ULevelSequence* Sequence = nullptr;
    UWorld* World = nullptr;
    ULevelSequencePlayer* Player = nullptr;
};

TEST_F(LevelSequencePlayerTest, EvaluatesSpawnedCameraTransformAndLensAtSubFrameTimes)
{
    // The fractional frames test interpolation between keys; at frame 49.5 the focal length is 24
    // + 26 × 49.5 / 99 = 37 mm.
    for (double Frame : {0.0, 12.25, 49.5, 98.75})
    {
        Player->SetPlaybackPosition({FFrameTime::FromDecimal(Frame), EUpdatePositionMethod::Jump});
        ACameraActor* Camera = Player->GetActiveCameraActor();
        ASSERT_NE(Camera, nullptr) << Frame;
        EXPECT_EQ(Camera->GetName(), "ShotCam");
        EXPECT_EQ(Camera->GetWorld(), World);
        EXPECT_TRUE(Camera->GetActorLocation().Equals(Expected(Frame).Translation, 1e-3)) << Frame;
        EXPECT_TRUE(Camera->GetActorRotation().Equals(Expected(Frame).Rotator(), 1e-3)) << Frame;
        auto* Cine = Cast<UCineCameraComponent>(Camera->GetCameraComponent());
        ASSERT_NE(Cine, nullptr);
        // Focal length keys 24 mm at 0 and 50 mm at 99, linear.
        EXPECT_NEAR(Cine->CurrentFocalLength, 24.0 + 26.0 * Frame / 99.0, 1e-3) << Frame;
        // FieldOfView must agree with the horizontal field of view derived from the lens.
        EXPECT_NEAR(Cine->FieldOfView, Cine->GetHorizontalFieldOfView(), 1e-4);
    }
    // Keys are hit exactly.
    Player->SetPlaybackPosition({FFrameTime(50), EUpdatePositionMethod::Jump});
    EXPECT_TRUE(Player->GetActiveCameraActor()->GetActorLocation().Equals({-100, -260, 150}, 1e-6));
    EXPECT_EQ(World->GetActors().size(), 1u); // one spawned camera, reused
}

TEST_F(LevelSequencePlayerTest, PlaysWithWorldTicksToTheEndAndStopRemovesSpawnedCameras)
{
    // The default range is 0 to 100; SetFrameRange(90, 5) gives a start of 90 and an end of 95.
    EXPECT_EQ(Player->GetStartFrame().Value, 0);
    EXPECT_EQ(Player->GetEndFrame().Value, 100);
    Player->SetFrameRange(90, 5);
    EXPECT_EQ(Player->GetStartFrame().Value, 90);
    EXPECT_EQ(Player->GetEndFrame().Value, 95);
    int Finished = 0;
    Player->OnFinished.AddLambda([&Finished] { ++Finished; });
    Player->Play();
    EXPECT_TRUE(Player->IsPlaying());
    // Tick takes seconds, so 1/24 s advances one frame at this rate (90 to 91) and half of that
    // advances half a frame (to 91.5).
    World->Tick(1.0 / 24.0);
    EXPECT_NEAR(Player->GetCurrentTime().Time.AsDecimal(), 91.0, 1e-4);
    World->Tick(0.5 / 24.0);
    EXPECT_NEAR(Player->GetCurrentTime().Time.AsDecimal(), 91.5, 1e-4);
    EXPECT_TRUE(Player->GetActiveCameraActor()->GetActorLocation().Equals(Expected(91.5).Translation, 1e-3));
    // Ten more frames would pass 95, so playback stops, OnFinished fires once, and the time rests
    // at 94, one frame before the end frame.
    for (int I = 0; I < 10; ++I) World->Tick(1.0 / 24.0);
    EXPECT_EQ(Finished, 1);
    EXPECT_FALSE(Player->IsPlaying());
    EXPECT_NEAR(Player->GetCurrentTime().Time.AsDecimal(), 94.0, 1e-6);
    // Stop removes the spawned camera from the world, which ends up empty.
    Player->Stop();
    EXPECT_TRUE(World->GetActors().empty());
    EXPECT_EQ(Player->GetActiveCameraComponent(), nullptr);
}

// When fixed time steps are on, GetDeltaTime returns the fixed delta instead of the measured one;
// the saved settings are restored afterwards so other tests see the clock as it was.
TEST(EngineClockTest, FixedTimeStepReplacesTheMeasuredDelta)
{
    const bool bSaved = FApp::UseFixedTimeStep();
    const double Saved = FApp::GetFixedDeltaTime();
    EXPECT_DOUBLE_EQ(FApp::GetDeltaTime(0.5), bSaved ? Saved : 0.5);
    FApp::SetUseFixedTimeStep(true);
    FApp::SetFixedDeltaTime(1.0 / 24.0);
    EXPECT_DOUBLE_EQ(FApp::GetDeltaTime(0.5), 1.0 / 24.0);
    FApp::SetUseFixedTimeStep(bSaved);
    FApp::SetFixedDeltaTime(Saved);
}
}
