/*
 * Tests the sequence and metadata answers built from level sequences of the example project. Each
 * test gets freshly opened project content and a new world from the fixture, loads a sequence by
 * soft path and hands it to FillSequenceInfo, AppendSequenceMetadata, AppendFormatMetadata,
 * LookUpSequenceInfo or BuildMetadata, then checks the answer fields. A lookup sees edits made to
 * an object returned by Load. For that reason, tests that change a movie scene's playback range,
 * timecode or display rate save the old values and restore them before returning.
 */
#include "Content/LevelSequence.h"
#include "Content/SoftObjectPath.h"
#include "Engine/Actor.h"
#include "Engine/World.h"
#include "ProjectContent.h"
#include "VeltrinCryptomatteMetadata.h"
#include "VeltrinUE4SequenceHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace VeltrinSequenceHelpers;

namespace {
// Per-test fixture. TearDown destroys the world before closing the content, which is the reverse
// of the order SetUp uses.
class SequenceAnswers : public testing::Test
{
protected:
    void SetUp() override
    {
        OpenExampleProjectContent();
        World = NewObject<UWorld>();
    }
    void TearDown() override
    {
        DestroyObject(World);
        CloseProjectContent();
    }
    // Cast gives null both when the path loads nothing and when it loads an asset that is not a
    // level sequence, so every caller checks the result.
    static ULevelSequence* Load(const std::string& Path)
    {
        return Cast<ULevelSequence>(FSoftObjectPath(Path).TryLoad());
    }
    UWorld* World = nullptr;
};
}

TEST_F(SequenceAnswers, Shot0010HasOneCameraPerFrameMatchingItsKeys)
{
    ULevelSequence* Sequence = Load("/Game/Sequences/Shot_0010.Shot_0010");
    ASSERT_NE(Sequence, nullptr);
    orsem::RespondSequenceInfo Info;
    // The last argument asks for client axes and metres. The raw call further down passes false.
    ASSERT_TRUE(FillSequenceInfo(Info, World, Sequence, true));
    EXPECT_EQ(Info.start_frame(), 0);
    // end_frame is inclusive: a range starting at frame 0 that holds 100 frames ends at 99. The
    // empty-range test below shows the same rule as end = upper - 1.
    EXPECT_EQ(Info.end_frame(), 99);
    ASSERT_EQ(Info.camera_infos_size(), 100);
    for (int32 I = 0; I < 100; ++I)
    {
        EXPECT_EQ(Info.camera_infos(I).frame(), I);
    }
    // The keyed frames of the file, in the client's axes and metres: engine
    // (x, y, z) is (x, z, y) / 100; engine (pitch, yaw, roll) is
    // (pitch, -yaw - 90, -roll).
    struct FKey
    {
        int32 Frame;
        float Location[3];
        float Rotation[3];
        float FocalLength;
    };
    // A focal length of -1 marks a key whose focal length is not checked, since only positive
    // values are compared below.
    const FKey Keys[] = {
        {0, {-240, -240, 160}, {-10, 45, 0}, 24.f},
        {50, {-100, -260, 150}, {-8, 70, 0}, -1.f},
    };
    for (const FKey& Key : Keys)
    {
        SCOPED_TRACE(Key.Frame);
        const orsem::CameraInfo& Camera = Info.camera_infos(Key.Frame);
        // Client y is engine z and client z is engine y, each divided by 100. For example, frame
        // 0's engine (-240, -240, 160) cm becomes (-2.4, 1.6, -2.4) m.
        EXPECT_NEAR(Camera.translation(0), Key.Location[0] / 100, 1e-4);
        EXPECT_NEAR(Camera.translation(1), Key.Location[2] / 100, 1e-4);
        EXPECT_NEAR(Camera.translation(2), Key.Location[1] / 100, 1e-4);
        EXPECT_NEAR(Camera.rotation(0), Key.Rotation[0], 1e-3);
        // Yaw is compared through NormalizeAxis, so a result a full turn away still passes. Key
        // yaw 45 expects -45 - 90 = -135, and a returned 225 also gives a zero difference.
        EXPECT_NEAR(NormalizeAxis(Camera.rotation(1) - (-Key.Rotation[1] - 90)), 0, 1e-3);
        // Client roll is the negated engine roll, so their sum must fold to zero.
        EXPECT_NEAR(NormalizeAxis(Camera.rotation(2) + Key.Rotation[2]), 0, 1e-3);
        EXPECT_EQ(Camera.projection_mode(), orsem::PERSPECTIVE);
        // These cameras report a focal length and no field of view, as AddCameraInfo does for cine
        // cameras in the cameras test.
        EXPECT_TRUE(Camera.has_focal_length());
        EXPECT_FALSE(Camera.has_field_of_view());
        if (Key.FocalLength > 0)
        {
            EXPECT_NEAR(Camera.focal_length(), Key.FocalLength, 1e-4);
        }
    }
    // Between keys the camera moves on (no frame repeats its neighbour).
    for (int32 I = 1; I < 100; ++I)
    {
        // Exact inequality on x alone is the check, so a frame holding its neighbour's x would
        // fail here.
        EXPECT_NE(Info.camera_infos(I).translation(0), Info.camera_infos(I - 1).translation(0)) << I;
    }

    // Centimetres without conversion.
    orsem::RespondSequenceInfo Raw;
    ASSERT_TRUE(FillSequenceInfo(Raw, World, Sequence, false));
    // Without conversion only the scale changes. The axes are still swapped, so translation(1) is
    // the engine z of 160.
    EXPECT_NEAR(Raw.camera_infos(0).translation(0), -240.f, 1e-3);
    EXPECT_NEAR(Raw.camera_infos(0).translation(1), 160.f, 1e-3);
}

TEST_F(SequenceAnswers, SequenceWithoutCameraCutKeepsItsRangeAndNoCameras)
{
    ULevelSequence* Sequence = Load("/Game/Sequences/ChairSlide_NoCamera.ChairSlide_NoCamera");
    ASSERT_NE(Sequence, nullptr);
    orsem::RespondSequenceInfo Info;
    // A sequence with no camera cut still fills successfully: the range is reported and the camera
    // list stays empty.
    ASSERT_TRUE(FillSequenceInfo(Info, World, Sequence, true));
    EXPECT_EQ(Info.start_frame(), 0);
    EXPECT_EQ(Info.end_frame(), 59);
    EXPECT_EQ(Info.camera_infos_size(), 0);
}

TEST_F(SequenceAnswers, OpenBoundsAndEmptyRanges)
{
    ULevelSequence* Sequence = Load("/Game/Sequences/Shot_0010.Shot_0010");
    ASSERT_NE(Sequence, nullptr);
    UMovieScene* MovieScene = Sequence->GetMovieScene();
    const FFrameNumberRange Saved = MovieScene->PlaybackRange;

    // Resetting Upper leaves the range with no upper bound. The fill fails and leaves start_frame
    // unset.
    MovieScene->PlaybackRange.Upper.reset();
    orsem::RespondSequenceInfo Open;
    EXPECT_FALSE(FillSequenceInfo(Open, World, Sequence, true));
    EXPECT_FALSE(Open.has_start_frame());

    MovieScene->PlaybackRange = Saved;
    // Upper equal to Lower is an empty range. The fill still succeeds, end_frame comes out one
    // below start_frame and no cameras are added.
    MovieScene->PlaybackRange.Upper = MovieScene->PlaybackRange.Lower;
    orsem::RespondSequenceInfo Empty;
    ASSERT_TRUE(FillSequenceInfo(Empty, World, Sequence, true));
    EXPECT_EQ(Empty.end_frame(), Empty.start_frame() - 1);
    EXPECT_EQ(Empty.camera_infos_size(), 0);
    MovieScene->PlaybackRange = Saved;
}

TEST_F(SequenceAnswers, MetadataAttributesByType)
{
    ULevelSequence* Sequence = Load("/Game/Sequences/Shot_0010.Shot_0010");
    ASSERT_NE(Sequence, nullptr);
    UMovieScene* MovieScene = Sequence->GetMovieScene();
    struct FCase
    {
        FTimecode Timecode;
        FFrameRate Rate;
        const char* Text;
        float FrameRate;
    };
    // In these cases a drop-frame timecode separates the frames with ';' and a negative frame
    // count prints as "- " followed by the magnitude. The rate 30000/1001 is expected as the float
    // 29.97003.
    const FCase Cases[] = {
        {{1, 0, 0, 0, false}, {24, 1}, "01:00:00:00", 24.f},
        {{1, 0, 0, 0, true}, {30000, 1001}, "01:00:00;00", 29.97003f},
        {{0, 0, 0, -5, false}, {25, 1}, "- 00:00:00:05", 25.f},
    };
    const FTimecode SavedTimecode = MovieScene->TimecodeSource;
    const FFrameRate SavedRate = MovieScene->DisplayRate;
    for (const FCase& Case : Cases)
    {
        MovieScene->TimecodeSource = Case.Timecode;
        MovieScene->DisplayRate = Case.Rate;
        orsem::RespondMetadata Metadata;
        AppendSequenceMetadata(Metadata, *Sequence);
        // There are exactly two attributes, in a fixed order: the start timecode as a string, then
        // the display rate as a float.
        ASSERT_EQ(Metadata.attributes_size(), 2);
        EXPECT_EQ(Metadata.attributes(0).key(), "input/starttimecode");
        EXPECT_EQ(Metadata.attributes(0).type(), orsem::MetadataAttribute::STRING);
        EXPECT_EQ(Metadata.attributes(0).string_value(), Case.Text);
        EXPECT_EQ(Metadata.attributes(1).key(), "input/frame_rate");
        EXPECT_EQ(Metadata.attributes(1).type(), orsem::MetadataAttribute::FLOAT);
        EXPECT_FLOAT_EQ(Metadata.attributes(1).float_value(), Case.FrameRate);
    }
    MovieScene->TimecodeSource = SavedTimecode;
    MovieScene->DisplayRate = SavedRate;

    FStringFormatNamedArguments Entries;
    // This value needs more than 32 bits, yet the expected integer_value is 0x23456789, its low 32
    // bits.
    Entries.emplace("a/int", FStringFormatArg(int64(0x1'2345'6789)));
    Entries.emplace("b/uint", FStringFormatArg(uint32(7)));
    Entries.emplace("c/double", FStringFormatArg(0.1));
    Entries.emplace("d/string", FStringFormatArg(std::string("text")));
    Entries.emplace("e/literal", FStringFormatArg("literal"));
    orsem::RespondMetadata Metadata;
    AppendFormatMetadata(Metadata, Entries);
    // Five entries go in and four attributes come out, in the order a, c, d, e; the uint32 entry
    // yields none.
    ASSERT_EQ(Metadata.attributes_size(), 4);
    EXPECT_EQ(Metadata.attributes(0).type(), orsem::MetadataAttribute::INT);
    EXPECT_EQ(Metadata.attributes(0).integer_value(), 0x23456789);
    EXPECT_EQ(Metadata.attributes(1).key(), "c/double");
    // The double 0.1 is stored as the float 0.1f and compared exactly.
    EXPECT_EQ(Metadata.attributes(1).float_value(), 0.1f);
    EXPECT_EQ(Metadata.attributes(2).string_value(), "text");
    EXPECT_EQ(Metadata.attributes(3).type(), orsem::MetadataAttribute::STRING);
    EXPECT_EQ(Metadata.attributes(3).string_value(), "literal");
}

TEST_F(SequenceAnswers, CacheAnswersRepeatsAndRefusesMissingSequences)
{
    FSequenceInfoCache Cache;
    orsem::RequestSequenceInfo Request;
    Request.set_sequence_name("/Game/Sequences/Shot_0010.Shot_0010");
    Request.set_map_name("/Game/Maps/LivingRoom");
    // The conversion flag takes part in the cache key: flipping it further down adds a second
    // entry.
    Request.set_convert_to_tavik_units(true);
    orsem::RespondSequenceInfo First;
    std::string Error;
    ASSERT_TRUE(LookUpSequenceInfo(Cache, World, Request, First, Error)) << Error;
    ASSERT_EQ(First.camera_infos_size(), 100);

    // A changed range shows only in a new entry: the repeat is the cached one.
    ULevelSequence* Sequence = Load("/Game/Sequences/Shot_0010.Shot_0010");
    UMovieScene* MovieScene = Sequence->GetMovieScene();
    const FFrameNumberRange Saved = MovieScene->PlaybackRange;
    // The upper end is set 24000 ticks past the lower end, and the fresh entry below reports
    // end_frame 23. That is 24 frames, so 1000 ticks per frame in this asset.
    MovieScene->PlaybackRange.Upper = FFrameNumber(MovieScene->PlaybackRange.Lower->Value + 24000);
    orsem::RespondSequenceInfo Repeat;
    ASSERT_TRUE(LookUpSequenceInfo(Cache, World, Request, Repeat, Error));
    // Byte-equal serializations show the repeat came from the cache, not from the edited range.
    EXPECT_EQ(Repeat.SerializeAsString(), First.SerializeAsString());
    Request.set_convert_to_tavik_units(false);
    orsem::RespondSequenceInfo Other;
    ASSERT_TRUE(LookUpSequenceInfo(Cache, World, Request, Other, Error));
    EXPECT_EQ(Other.end_frame(), 23);
    // One entry per conversion setting.
    EXPECT_EQ(Cache.size(), 2u);
    MovieScene->PlaybackRange = Saved;

    // The three cases are a path that loads nothing, a map asset that is not a level sequence, and
    // an empty name. Each one fails with the path named in the error.
    for (const char* Missing : {"/Game/Sequences/Nope.Nope", "/Game/Maps/LivingRoom.LivingRoom", ""})
    {
        Request.set_sequence_name(Missing);
        orsem::RespondSequenceInfo None;
        Error.clear();
        EXPECT_FALSE(LookUpSequenceInfo(Cache, World, Request, None, Error)) << Missing;
        EXPECT_NE(Error.find("Failed to find Level sequence asset to render."), std::string::npos) << Error;
        EXPECT_NE(Error.find(std::string("Looked for: ") + Missing), std::string::npos) << Error;
    }
    // The count is still 2, so failed lookups add no cache entries.
    EXPECT_EQ(Cache.size(), 2u);
}

TEST_F(SequenceAnswers, MetadataAnswerWithAndWithoutASequence)
{
    std::vector<AActor*> Actors = {World->SpawnActor<AActor>("Sofa"), World->SpawnActor<AActor>("Lamp")};
    orsem::RequestMetadata Request;
    Request.set_map_name("/Game/Maps/LivingRoom");
    Request.set_sequence_name("/Game/Sequences/Shot_0010.Shot_0010");
    orsem::RespondMetadata Metadata;
    std::string Error;
    ASSERT_TRUE(BuildMetadata(Request, Actors, Metadata, Error)) << Error;
    // Six attributes: the two sequence attributes first, then the four object-id entries that the
    // no-sequence case returns on their own.
    ASSERT_EQ(Metadata.attributes_size(), 6);
    EXPECT_EQ(Metadata.attributes(0).string_value(), "01:00:00:00");
    EXPECT_FLOAT_EQ(Metadata.attributes(1).float_value(), 24.f);
    bool bManifest = false;
    for (const orsem::MetadataAttribute& Attribute : Metadata.attributes())
    {
        if (Attribute.key().ends_with("/manifest"))
        {
            bManifest = true;
            // The manifest is a JSON object keyed by actor name in sorted order, Lamp before Sofa
            // although Sofa was spawned first. Each value is the hex form of that name's ObjectId.
            EXPECT_EQ(Attribute.string_value(),
                "{\"Lamp\":\"" + VeltrinCryptomatte::IdToHex(VeltrinCryptomatte::ObjectId("Lamp")) + "\",\"Sofa\":\"" +
                    VeltrinCryptomatte::IdToHex(VeltrinCryptomatte::ObjectId("Sofa")) + "\"}");
        }
    }
    EXPECT_TRUE(bManifest);

    // No sequence: only the object-id entries.
    Request.set_sequence_name("");
    orsem::RespondMetadata Only;
    // Even with no actors, four cryptomatte entries come back.
    ASSERT_TRUE(BuildMetadata(Request, {}, Only, Error)) << Error;
    ASSERT_EQ(Only.attributes_size(), 4);
    EXPECT_EQ(Only.attributes(0).key().rfind("cryptomatte/", 0), 0u);

    // A sequence that does not load is the sequence request's error, not the
    // map's attributes alone.
    Request.set_sequence_name("/Game/Sequences/Nope.Nope");
    orsem::RespondMetadata None;
    EXPECT_FALSE(BuildMetadata(Request, Actors, None, Error));
    // The error text is the same one LookUpSequenceInfo gives for a missing sequence.
    EXPECT_NE(Error.find("Failed to find Level sequence asset to render."), std::string::npos) << Error;
    EXPECT_NE(Error.find("Looked for: /Game/Sequences/Nope.Nope"), std::string::npos) << Error;
}
