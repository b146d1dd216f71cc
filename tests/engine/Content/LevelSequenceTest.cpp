// Level sequences read from their JSON files.
#include "ContentFixture.h"

#include "Content/LevelSequence.h"
#include "Core/FrameRate.h"
#include "Engine/EngineContent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

class LevelSequenceTest : public FContentTestBase, public testing::Test
{};

using nlohmann::json;

// A transform track keyed at Frames (each key moves X to its frame number).
json TransformTrack(const std::vector<int>& Frames)
{
    json Keys = json::array();
    for (const int Frame : Frames)
    {
        // Location is [Frame, 0, 0] and rotation zero, so the X evaluated at any time is the
        // interpolated frame number, which keeps ordering checks readable.
        Keys.push_back({{"frame", Frame}, {"location", {Frame, 0, 0}}, {"rotation", {0, 0, 0}}});
    }
    return {{"type", "transform"}, {"keys", Keys}};
}

// A sequence whose bindings hold one transform track each, keyed at the
// frames given for it.
std::string SequenceWithTracks(const std::vector<std::vector<int>>& TrackFrames)
{
    json Bindings = json::array();
    for (size_t B = 0; B < TrackFrames.size(); ++B)
    {
        // Binding names run Cam0, Cam1 and so on; each binding is spawnable and holds exactly one
        // track.
        Bindings.push_back({{"name", "Cam" + std::to_string(B)}, {"spawnable", "CameraActor"},
            {"tracks", {TransformTrack(TrackFrames[B])}}});
    }
    // displayRate is the string "24" and the range spans frames 0 to 10; no tickResolution is
    // given.
    return json{{"displayRate", "24"}, {"playbackRange", {{"startFrame", 0}, {"endFrame", 10}}}, {"bindings", Bindings}}
        .dump();
}

TEST_F(LevelSequenceTest, SequencesConvertRatesKeepOpenBoundsAndTimecodes)
{
    // At 30000/1001 fps and 60000 ticks per second one frame is 60000 × 1001 / 30000 = 2002 ticks,
    // so frame 10 is tick 20020, the same time at which the focalLength keys, given directly in
    // ticks, end.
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
    // A rate as a bare number, a range in ticks whose upper end is null, a negative timecode, and
    // a binding to a placed actor by name instead of a spawnable.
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
    // Converting the upper bound from ticks back to display frames must land exactly on frame 100
    // with no fraction.
    const FFrameTime End = ConvertFrameTime(
        FFrameTime(*Scene->GetPlaybackRange().Upper), Scene->GetTickResolution(), Scene->GetDisplayRate());
    EXPECT_EQ(End.FrameNumber.Value, 100);
    EXPECT_FLOAT_EQ(End.SubFrame, 0.f);
    // Tick 1001 is half of a 2002-tick frame, so it converts to frame 0 with sub-frame 0.5.
    const FFrameTime Half = ConvertFrameTime(FFrameTime(1001), Scene->GetTickResolution(), Scene->GetDisplayRate());
    EXPECT_EQ(Half.FrameNumber.Value, 0);
    EXPECT_FLOAT_EQ(Half.SubFrame, 0.5f);
    EXPECT_NEAR(Scene->GetDisplayRate().AsDecimal(), 29.97003, 1e-5);
    // A drop-frame timecode prints a semicolon before the frame field.
    EXPECT_EQ(Scene->TimecodeSource.ToString(), "01:00:00;00");
    EXPECT_TRUE(Scene->IsReadOnly());
    EXPECT_TRUE(Scene->HasCameraCutTrack());
    ASSERT_NE(Scene->FindCameraCutAt(FFrameNumber(5000)), nullptr);
    EXPECT_EQ(Scene->FindCameraCutAt(FFrameNumber(5000))->BindingName, "Cam");
    // The cut ends at frame 100, tick 200200, and that tick is no longer inside it: the end is
    // exclusive.
    EXPECT_EQ(Scene->FindCameraCutAt(FFrameNumber(200200)), nullptr);

    const FMovieSceneBinding* Cam = Scene->FindBinding("Cam");
    ASSERT_NE(Cam, nullptr);
    EXPECT_EQ(Cam->Kind, EMovieSceneBindingKind::Spawnable);
    const FMovieSceneTrack* Transform = Cam->FindTrack(EMovieSceneTrackType::Transform);
    ASSERT_NE(Transform, nullptr);
    // Tick 10010 is halfway between the keys at ticks 0 and 20020, and X moves linearly from 0 to
    // 100 between them, giving 50; past the last key, at tick 30000, X holds at 100.
    EXPECT_NEAR(Transform->EvaluateTransform(FFrameTime(10010), FTransform()).Translation.X, 50.0, 1e-9);
    EXPECT_NEAR(Transform->EvaluateTransform(FFrameTime(30000), FTransform()).Translation.X, 100.0, 1e-9);
    double Focal = 0;
    // The focal channel goes from 20 at tick 0 to 40 at tick 20020, so the midpoint gives 30.
    ASSERT_TRUE(Cam->FindTrack(EMovieSceneTrackType::FocalLength)->Channels[0].Evaluate(FFrameTime(10010), Focal));
    EXPECT_NEAR(Focal, 30.0, 1e-9);

    ULevelSequence* Open = LoadObject<ULevelSequence>("/Game/Sequences/Open.Open");
    ASSERT_NE(Open, nullptr);
    EXPECT_EQ(Open->GetMovieScene()->GetDisplayRate(), FFrameRate(25, 1));
    EXPECT_TRUE(Open->GetMovieScene()->GetPlaybackRange().HasLowerBound());
    // endTick null leaves the range without an upper bound while startTick keeps the lower one.
    EXPECT_FALSE(Open->GetMovieScene()->GetPlaybackRange().HasUpperBound());
    EXPECT_FALSE(Open->GetMovieScene()->HasCameraCutTrack());
    EXPECT_FALSE(Open->GetMovieScene()->IsReadOnly());
    // A negative timecode prints with "- " before it.
    EXPECT_EQ(Open->GetMovieScene()->TimecodeSource.ToString(), "- 00:00:00:05");
    EXPECT_EQ(Open->GetMovieScene()->Bindings.at(0).Name, "Chair");
}

TEST_F(LevelSequenceTest, SequencesPastTheKeyCapAreRefusedWhenListedAndWhenLoaded)
{
    // Keys count across tracks and bindings; the numbers inside a key do not.
    WriteTextFile(Game("Sequences/AtCap.sequence.json"), SequenceWithTracks({{0, 1}, {0, 1}}));
    // Over holds 3 + 2 = 5 keys against AtCap's 2 + 2 = 4, so a cap of 4 keeps AtCap and refuses
    // Over.
    WriteTextFile(Game("Sequences/Over.sequence.json"), SequenceWithTracks({{0, 1, 2}, {0, 1}}));
    // Set before Mount, so the listing already applies the cap.
    FContentLimitsScope Limits({.MaxSequenceKeys = 4});
    FLogCapture Capture;
    Mount();

    EXPECT_THAT(PackageNames(FARFilter()), ElementsAre("/Game/Sequences/AtCap"));
    const auto Errors = ErrorsAbout(Capture, "Over.sequence.json");
    ASSERT_EQ(Errors.size(), 1u);
    // The error gives the cap and the name of the setting that holds it.
    EXPECT_THAT(Errors[0], HasSubstr("more than 4 keys, the most one sequence may hold (MaxSequenceKeys)"));
    EXPECT_EQ(LoadObject<ULevelSequence>("/Game/Sequences/Over.Over"), nullptr);
    EXPECT_NE(LoadObject<ULevelSequence>("/Game/Sequences/AtCap.AtCap"), nullptr);
    std::string Filename, Reason;
    // GetRefusal hands back the refused file and the bare reason, which is the logged message with
    // everything up to the first ": " removed.
    ASSERT_TRUE(FPackageLoader::Get().GetRefusal("/Game/Sequences/Over", Filename, Reason));
    EXPECT_EQ(Filename, Game("Sequences/Over.sequence.json"));
    EXPECT_EQ(Reason, Errors[0].substr(Errors[0].find(": ") + 2));
    // A package that was accepted has no refusal to report.
    EXPECT_FALSE(FPackageLoader::Get().GetRefusal("/Game/Sequences/AtCap", Filename, Reason));

    // A new cap (the server's setting, applied at start) lists again what it
    // lets through.
    FEngineContent::SetContentLimits({.MaxSequenceKeys = 5});
    // Raising the cap to 5 lists Over again and lets it load, with no second Mount.
    EXPECT_THAT(PackageNames(FARFilter()), ElementsAre("/Game/Sequences/AtCap", "/Game/Sequences/Over"));
    EXPECT_NE(LoadObject<ULevelSequence>("/Game/Sequences/Over.Over"), nullptr);
    FEngineContent::SetContentLimits({.MaxSequenceKeys = 3});
    // At 3 even AtCap's 4 keys are too many, so nothing is listed.
    EXPECT_THAT(PackageNames(FARFilter()), ElementsAre());
}

TEST_F(LevelSequenceTest, KeysListedInAnyOrderPlayInTimeOrderAndTheLastListedAtATimeHolds)
{
    // The second key at frame 10 moves X to 99, not 10.
    json Sequence = json::parse(SequenceWithTracks({{20, 0, 10}}));
    // Appends a second key at frame 10 after the keys 20, 0, 10, so two keys share frame 10 and
    // the one listed later, with X 99, must be the one kept.
    Sequence["bindings"][0]["tracks"][0]["keys"].push_back({{"frame", 10}, {"location", {99, 0, 0}}});
    // At the key cap, listed backwards: loads at once rather than in time
    // growing with the square of the count.
    constexpr int Count = 50000;
    std::vector<int> Backwards(Count);
    // Frames run 50000, 49999 down to 1, strictly descending.
    for (int I = 0; I < Count; ++I) Backwards[static_cast<size_t>(I)] = Count - I;
    WriteTextFile(Game("Sequences/Shuffled.sequence.json"), Sequence.dump());
    WriteTextFile(Game("Sequences/Backwards.sequence.json"), SequenceWithTracks({Backwards}));
    // The cap equals Count, so the 50000-key file sits exactly at the limit and is listed.
    FContentLimitsScope Limits({.MaxSequenceKeys = Count});
    const auto Start = std::chrono::steady_clock::now();
    Mount();
    ULevelSequence* Loaded = LoadObject<ULevelSequence>("/Game/Sequences/Backwards.Backwards");
    // Mounting and loading the reversed 50000 keys must take under 10 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(10));
    ASSERT_NE(Loaded, nullptr);
    const auto& BackwardsKeys = Loaded->GetMovieScene()->Bindings[0].Tracks[0].Channels[0].Keys;
    ASSERT_EQ(BackwardsKeys.size(), static_cast<size_t>(Count));
    // std::is_sorted with < checks that no key is earlier than the one before it.
    EXPECT_TRUE(std::is_sorted(BackwardsKeys.begin(), BackwardsKeys.end(),
        [](const FMovieSceneFloatValue& A, const FMovieSceneFloatValue& B) { return A.Time < B.Time; }));

    ULevelSequence* Shuffled = LoadObject<ULevelSequence>("/Game/Sequences/Shuffled.Shuffled");
    ASSERT_NE(Shuffled, nullptr);
    const FMovieSceneTrack& Track = Shuffled->GetMovieScene()->Bindings[0].Tracks[0];
    std::vector<std::pair<int32, double>> Keys;
    // Collects each key's tick and value from the first channel, which holds X here.
    for (const FMovieSceneFloatValue& Key : Track.Channels[0].Keys) Keys.emplace_back(Key.Time.Value, Key.Value);
    // Frames at 24 fps in ticks of 1/24000 s.
    EXPECT_THAT(Keys, ElementsAre(std::pair<int32, double>(0, 0), std::pair<int32, double>(10000, 99),
                          std::pair<int32, double>(20000, 20)));
    // Tick 15000 lies halfway between 10000 (X 99) and 20000 (X 20), so X is (99 + 20) / 2 = 59.5.
    EXPECT_NEAR(Track.EvaluateTransform(FFrameTime(15000), FTransform()).Translation.X, 59.5, 1e-9);
}

} // namespace
