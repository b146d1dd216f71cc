// The names a render to disk writes under a pattern, and the job status file
// read back as it was written: the server writes it, the client judges a
// render by it, so a drift between the two would go unseen in either alone.
#include "RenderJobFile.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

// Traces each pattern rule by its expected names. A run of # or a printf %0Nd pads to that width,
// so 10 under #### is 0010. A pattern with no token gets the bare frame before its extension, and
// one with no extension gets .exr. Wider numbers are not cut (123456 under ####), and a minus sign
// comes before the padding (-2 under ### is -002). The status file puts First-Last where the token
// was and .tavikjob.json after the name. With a##_b###, each ## is replaced, leaving the last # of
// b### as it stands.
TEST(RenderJobFile, FrameAndStatusPathsFollowThePatternsToken)
{
    // Pattern, first, last, the first frame's file, the status file.
    const std::vector<std::tuple<std::string, int32_t, int32_t, std::string, std::string>> Cases = {
        {"/r/shot.####.exr", 10, 12, "/r/shot.0010.exr", "/r/shot.0010-0012.tavikjob.json"},
        {"/r/shot.%04d.exr", 10, 12, "/r/shot.0010.exr", "/r/shot.0010-0012.tavikjob.json"},
        {"/r/shot.%05d.exr", 12, 12, "/r/shot.00012.exr", "/r/shot.00012-00012.tavikjob.json"},
        {"/r/shot.exr", 10, 12, "/r/shot.10.exr", "/r/shot.10-12.tavikjob.json"},
        {"/r/shot_##", 7, 9, "/r/shot_07.exr", "/r/shot_07-09.tavikjob.json"},
        {"/r/a##_b###.exr", 5, 6, "/r/a05_b05#.exr", "/r/a05-06_b05-06#.tavikjob.json"},
        {"shot.####.exr", 123456, 123457, "shot.123456.exr", "shot.123456-123457.tavikjob.json"},
        {"/r/neg.###.exr", -2, 1, "/r/neg.-002.exr", "/r/neg.-002-001.tavikjob.json"},
    };
    for (const auto& [Pattern, First, Last, Frame, Status] : Cases)
    {
        // All cases share one loop, so streaming the pattern names the case that failed.
        EXPECT_EQ(RenderJobFile::FramePath(Pattern, First), Frame) << Pattern;
        EXPECT_EQ(RenderJobFile::StatusPath(Pattern, First, Last), Status) << Pattern;
    }
}

// One status with a frame in each state: written with an extra file, failed with its reason, and
// one left at its defaults.
RenderJobFile::FJobStatus SampleStatus()
{
    RenderJobFile::FJobStatus Status;
    Status.JobId = "20261214T004501250Z-42-1-0badf00d";
    Status.Request = {"/Game/Maps/LivingRoom", "/Game/Sequences/Shot_0010", "/r/shot.####.exr", 9, 11, 160, 90,
        {"WorldNormal", "Cryptomatte"}};
    Status.Started = "2026-12-14T00:45:01.250Z";
    Status.Updated = "2026-12-14T00:45:03.000Z";
    Status.State = RenderJobFile::EJobState::Failed;
    Status.Reason = "images could not be written";
    Status.Frames[9] = {RenderJobFile::EFrameState::Written, "/r/shot.0009.exr", {"/r/shot.0009_Add.exr"}, ""};
    Status.Frames[10] = {RenderJobFile::EFrameState::Failed, "/r/shot.0010.exr", {}, "the disk is full"};
    Status.Frames[11] = {};
    return Status;
}

TEST(RenderJobFile, ReadsBackWhatItWritesWithFramesInOrder)
{
    const RenderJobFile::FJobStatus Status = SampleStatus();
    const std::string Text = RenderJobFile::ToJson(Status);
    // Frame 9 before 10 and 11: in frame order, not in the order of their text.
    EXPECT_LT(Text.find("\"9\""), Text.find("\"10\"")) << Text;
    // RefusesWhatItCannotJudge searches for this exact spacing when it damages the text.
    EXPECT_NE(Text.find("\"state\": \"failed\""), std::string::npos) << Text;

    RenderJobFile::FJobStatus Read;
    std::string Error;
    ASSERT_TRUE(RenderJobFile::FromJson(Text, Read, Error)) << Error;
    EXPECT_EQ(Read.JobId, Status.JobId);
    EXPECT_EQ(Read.Request.Pattern, Status.Request.Pattern);
    EXPECT_EQ(Read.Request.FirstFrame, 9);
    EXPECT_EQ(Read.Request.LastFrame, 11);
    EXPECT_EQ(Read.Request.Passes, Status.Request.Passes);
    EXPECT_EQ(Read.Started, Status.Started);
    EXPECT_EQ(Read.State, RenderJobFile::EJobState::Failed);
    EXPECT_EQ(Read.Reason, Status.Reason);
    // Frames is keyed by frame number, so the defaulted frame 11 must survive the round trip too.
    // Asserting the count of three first means the lookups below find entries that were read.
    ASSERT_EQ(Read.Frames.size(), 3u);
    EXPECT_EQ(Read.Frames[9].State, RenderJobFile::EFrameState::Written);
    EXPECT_EQ(Read.Frames[9].File, "/r/shot.0009.exr");
    EXPECT_EQ(Read.Frames[9].ExtraFiles, std::vector<std::string>{"/r/shot.0009_Add.exr"});
    EXPECT_EQ(Read.Frames[10].State, RenderJobFile::EFrameState::Failed);
    EXPECT_EQ(Read.Frames[10].Reason, "the disk is full");
    // A frame written from its defaults reads back as Pending.
    EXPECT_EQ(Read.Frames[11].State, RenderJobFile::EFrameState::Pending);
}

TEST(RenderJobFile, RefusesWhatItCannotJudge)
{
    const std::string Good = RenderJobFile::ToJson(SampleStatus());
    const auto Replaced = [&Good](const std::string& From, const std::string& To) {
        std::string Text = Good;
        // From must occur in Good, and only its first occurrence is replaced.
        Text.replace(Text.find(From), From.size(), To);
        return Text;
    };
    // Each case pairs damaged text with a fragment its error must hold: half the text, an unknown
    // version, an unknown job state, an unknown frame state, a frame key that is not a number, and
    // a missing job_id. The paused case includes the two-space indent and the reason key that
    // follows, so it hits the job's own state and not a frame's. The word pending appears only in
    // frame 11.
    const std::vector<std::pair<std::string, std::string>> Cases = {
        {Good.substr(0, Good.size() / 2), "not a JSON object"},
        {Replaced("\"version\": 1", "\"version\": 2"), "version 2"},
        {Replaced("\"state\": \"failed\",\n  \"reason\"", "\"state\": \"paused\",\n  \"reason\""), "\"paused\""},
        {Replaced("\"state\": \"pending\"", "\"state\": \"lost\""), "frame \"11\""},
        {Replaced("\"10\":", "\"ten\":"), "frame \"ten\""},
        {Replaced("\"job_id\": \"", "\"job\": \""), "missing"},
    };
    for (const auto& [Text, Expected] : Cases)
    {
        RenderJobFile::FJobStatus Read;
        std::string Error;
        EXPECT_FALSE(RenderJobFile::FromJson(Text, Read, Error)) << Text;
        // The reason must name what was wrong, not merely report a failure.
        EXPECT_NE(Error.find(Expected), std::string::npos) << Error;
    }
}

} // namespace
