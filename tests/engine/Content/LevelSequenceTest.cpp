// Level sequences read from their JSON files.
#include "ContentFixture.h"

#include "Content/LevelSequence.h"
#include "Core/FrameRate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

class LevelSequenceTest : public FContentTestBase, public testing::Test
{};

TEST_F(LevelSequenceTest, SequencesConvertRatesKeepOpenBoundsAndTimecodes)
{
    WriteTextFile(Game("Sequences/Ntsc.sequence.json"), R"({
        "displayRate": "30000/1001", "tickResolution": "60000",
        "playbackRange": {"startFrame": 0, "endFrame": 100},
        "timecodeSource": {"timecode": "01:00:00:00", "dropFrame": true},
        "readOnly": true,
        "bindings": [{"name": "Cam", "spawnable": "CineCameraActor", "tracks": [
            {"type": "transform", "keys": [{"frame": 0, "location": [0, 0, 0]},
                                           {"frame": 10, "location": [100, 0, 0], "interp": "constant"}]},
            {"type": "focalLength", "keys": [{"tick": 0, "value": 20}, {"tick": 20020, "value": 40}]}]}],
        "cameraCuts": [{"binding": "Cam", "startFrame": 0, "endFrame": 100}]})");
    WriteTextFile(Game("Sequences/Open.sequence.json"), R"({
        "displayRate": 25, "playbackRange": {"startTick": 1000, "endTick": null},
        "timecodeSource": {"timecode": "-00:00:00:05"},
        "bindings": [{"actor": "Chair"}]})");
    Mount();

    ULevelSequence* Ntsc = LoadObject<ULevelSequence>("/Game/Sequences/Ntsc.Ntsc");
    ASSERT_NE(Ntsc, nullptr);
    const UMovieScene* Scene = Ntsc->GetMovieScene();
    EXPECT_EQ(Scene->GetDisplayRate(), FFrameRate(30000, 1001));
    EXPECT_EQ(Scene->GetTickResolution(), FFrameRate(60000, 1));
    ASSERT_TRUE(Scene->GetPlaybackRange().HasLowerBound() && Scene->GetPlaybackRange().HasUpperBound());
    EXPECT_EQ(Scene->GetPlaybackRange().Lower->Value, 0);
    EXPECT_EQ(Scene->GetPlaybackRange().Upper->Value, 200200); // 100 frames of 2002 ticks
    const FFrameTime End = ConvertFrameTime(
        FFrameTime(*Scene->GetPlaybackRange().Upper), Scene->GetTickResolution(), Scene->GetDisplayRate());
    EXPECT_EQ(End.FrameNumber.Value, 100);
    EXPECT_FLOAT_EQ(End.SubFrame, 0.f);
    const FFrameTime Half = ConvertFrameTime(FFrameTime(1001), Scene->GetTickResolution(), Scene->GetDisplayRate());
    EXPECT_EQ(Half.FrameNumber.Value, 0);
    EXPECT_FLOAT_EQ(Half.SubFrame, 0.5f);
    EXPECT_NEAR(Scene->GetDisplayRate().AsDecimal(), 29.97003, 1e-5);
    EXPECT_EQ(Scene->TimecodeSource.ToString(), "01:00:00;00");
    EXPECT_TRUE(Scene->IsReadOnly());
    EXPECT_TRUE(Scene->HasCameraCutTrack());
    ASSERT_NE(Scene->FindCameraCutAt(FFrameNumber(5000)), nullptr);
    EXPECT_EQ(Scene->FindCameraCutAt(FFrameNumber(5000))->BindingName, "Cam");
    EXPECT_EQ(Scene->FindCameraCutAt(FFrameNumber(200200)), nullptr);

    const FMovieSceneBinding* Cam = Scene->FindBinding("Cam");
    ASSERT_NE(Cam, nullptr);
    EXPECT_EQ(Cam->Kind, EMovieSceneBindingKind::Spawnable);
    const FMovieSceneTrack* Transform = Cam->FindTrack(EMovieSceneTrackType::Transform);
    ASSERT_NE(Transform, nullptr);
    EXPECT_NEAR(Transform->EvaluateTransform(FFrameTime(10010), FTransform()).Translation.X, 50.0, 1e-9);
    EXPECT_NEAR(Transform->EvaluateTransform(FFrameTime(30000), FTransform()).Translation.X, 100.0, 1e-9);
    double Focal = 0;
    ASSERT_TRUE(Cam->FindTrack(EMovieSceneTrackType::FocalLength)->Channels[0].Evaluate(FFrameTime(10010), Focal));
    EXPECT_NEAR(Focal, 30.0, 1e-9);

    ULevelSequence* Open = LoadObject<ULevelSequence>("/Game/Sequences/Open.Open");
    ASSERT_NE(Open, nullptr);
    EXPECT_EQ(Open->GetMovieScene()->GetDisplayRate(), FFrameRate(25, 1));
    EXPECT_TRUE(Open->GetMovieScene()->GetPlaybackRange().HasLowerBound());
    EXPECT_FALSE(Open->GetMovieScene()->GetPlaybackRange().HasUpperBound());
    EXPECT_FALSE(Open->GetMovieScene()->HasCameraCutTrack());
    EXPECT_FALSE(Open->GetMovieScene()->IsReadOnly());
    EXPECT_EQ(Open->GetMovieScene()->TimecodeSource.ToString(), "- 00:00:00:05");
    EXPECT_EQ(Open->GetMovieScene()->Bindings.at(0).Name, "Chair");
}

} // namespace
