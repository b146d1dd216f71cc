// The example project as the server opens it.
#include "ContentFixture.h"

#include "Content/LevelSequence.h"
#include "Content/Material.h"
#include "Engine/World.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

TEST(ExampleProject, EveryMapAndSequenceLoadsWithoutAnError)
{
    // Capture starts before the project opens, so lines logged while opening and while loading
    // each asset all count against the check below.
    FLogCapture Capture;
    OpenExampleProjectContent();

    size_t Maps = 0, Sequences = 0;
    for (const FAssetData& Asset : IAssetRegistry::Get().GetAllAssets())
    {
        UObject* Object = StaticLoadObject(nullptr, Asset.GetObjectPathString());
        EXPECT_NE(Object, nullptr) << Asset.PackageName;
        // Each cast yields null unless the object is of that class, so the comparison adds 1 or 0;
        // the project passes only with exactly three maps and four sequences.
        Maps += Cast<UWorld>(Object) != nullptr;
        Sequences += Cast<ULevelSequence>(Object) != nullptr;
    }
    EXPECT_EQ(Maps, 3u);
    EXPECT_EQ(Sequences, 4u);
    for (const FLogLine& Line : Capture.Lines())
    {
        // A line passes only when its verbosity value is greater than Warning's, so a Warning
        // line, and any level numbered at or below it, fails the test and prints its message.
        EXPECT_GT(static_cast<int>(Line.Verbosity), static_cast<int>(ELogVerbosity::Warning)) << Line.Message;
    }

    UWorld* Room = LoadObject<UWorld>("/Game/Maps/LivingRoom.LivingRoom");
    ASSERT_NE(Room, nullptr);
    for (const char* Name : {"Floor", "Walls", "Table", "Chair", "Chair_2", "Lamp", "LampLight", "Glass", "Sun",
             "ViewCamera", "EditorOnlyMarker", "InvisibleBlocker", "RoomCenter", "DustParticles", "ShotPlayer"})
    {
        EXPECT_NE(Room->FindActor(Name), nullptr) << Name;
    }
    EXPECT_TRUE(Room->FindActor("EditorOnlyMarker")->IsHiddenEd());
    EXPECT_TRUE(Room->FindActor("ViewCamera")->IsA<ACineCameraActor>());
    UMaterialInterface* Glass = Room->FindActor("Glass")->FindComponentByClass<UPrimitiveComponent>()->GetMaterial(0);
    EXPECT_EQ(Glass->GetBlendMode(), EBlendMode::Translucent);
    EXPECT_EQ(Glass->GetPathName(), "/Game/Materials/Glass.Glass");

    const UMovieScene* Shot = LoadObject<ULevelSequence>("/Game/Sequences/Shot_0010")->GetMovieScene();
    // The upper playback bound is stored in tick-resolution units; converting it to the display
    // rate turns the expected end into a frame count at that rate, here frame 100.
    const FFrameTime End = ConvertFrameTime(
        FFrameTime(*Shot->GetPlaybackRange().Upper), Shot->GetTickResolution(), Shot->GetDisplayRate());
    EXPECT_EQ(End.FrameNumber.Value, 100);
    EXPECT_EQ(Shot->TimecodeSource.ToString(), "01:00:00:00");
    EXPECT_TRUE(
        LoadObject<ULevelSequence>("/Game/Sequences/Approved/Shot_0020_ReadOnly")->GetMovieScene()->IsReadOnly());
    EXPECT_FALSE(
        LoadObject<ULevelSequence>("/Game/Sequences/ChairSlide_NoCamera")->GetMovieScene()->HasCameraCutTrack());
    // Each of these materials, taken from three different mount roots, must load and be a
    // post-process material.
    for (const char* Path : {"/Engine/BufferVisualization/BaseColor.BaseColor",
             "/MovieRenderPipeline/Materials/MovieRenderQueue_MotionVectors.MovieRenderQueue_MotionVectors",
             "/TavikServer/Materials/Orsem_WorldPos.Orsem_WorldPos"})
    {
        UMaterial* Material = LoadObject<UMaterial>(Path);
        ASSERT_NE(Material, nullptr) << Path;
        EXPECT_TRUE(Material->IsPostProcessMaterial()) << Path;
    }

    CloseProjectContent();
}

} // namespace
