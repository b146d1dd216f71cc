// The job status file of a render to disk as the server keeps it: written
// when the job is accepted, each frame's state as its files finish, the
// job's end, and one running job per file.
#include "RenderJobFile.h"
#include "TestProject.h"
#include "VeltrinRenderJobStatus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
namespace fs = std::filesystem;

orsem::RequestRender ToDisk(const std::string& Pattern, int32 First, int32 Last)
{
    orsem::RequestRender Render;
    Render.mutable_info()->set_unreal_map_name("/Game/Maps/LivingRoom");
    Render.mutable_info()->set_unreal_sequence_name("/Game/Sequences/Shot_0010");
    Render.mutable_info()->set_output_width(160);
    Render.mutable_info()->set_output_height(90);
    Render.mutable_output_parameters()->set_file_path(Pattern);
    Render.mutable_output_parameters()->set_start_frame(First);
    Render.mutable_output_parameters()->set_end_frame(Last);
    return Render;
}

// The file as a reader finds it on disk.
RenderJobFile::FJobStatus ReadStatus(const std::string& Path)
{
    std::stringstream Text;
    Text << std::ifstream(Path).rdbuf();
    RenderJobFile::FJobStatus Status;
    std::string Error;
    EXPECT_TRUE(RenderJobFile::FromJson(Text.str(), Status, Error)) << Path << ": " << Error;
    return Status;
}

TEST(RenderJobStatus, FollowsEveryFrameOnDiskAndEndsWithTheJob)
{
    FTempDir Dir;
    const std::string Pattern = Dir.Path() + "/shot.####.exr";
    const std::string Path = Dir.Path() + "/shot.0010-0012.tavikjob.json";
    std::string Error;
    std::shared_ptr<FVeltrinRenderJobStatus> Job =
        FVeltrinRenderJobStatus::Begin(ToDisk(Pattern, 10, 12), {"WorldNormal"}, Error);
    ASSERT_TRUE(Job) << Error;
    EXPECT_EQ(Job->GetPath(), Path);

    // Accepted: every frame pending, the request described.
    RenderJobFile::FJobStatus OnDisk = ReadStatus(Path);
    EXPECT_FALSE(OnDisk.JobId.empty());
    EXPECT_EQ(OnDisk.State, RenderJobFile::EJobState::Running);
    EXPECT_EQ(OnDisk.Request.Pattern, Pattern);
    EXPECT_EQ(OnDisk.Request.Sequence, "/Game/Sequences/Shot_0010");
    EXPECT_EQ(OnDisk.Request.Passes, std::vector<std::string>{"WorldNormal"});
    ASSERT_EQ(OnDisk.Frames.size(), 3u);
    for (const auto& [Frame, Entry] : OnDisk.Frames) EXPECT_EQ(Entry.State, RenderJobFile::EFrameState::Pending);

    // A frame of two files is written only once both are; a failure is on
    // disk at once, naming the file when it is not the frame's main one.
    Job->AddFile(10, Dir.Path() + "/shot.0010.exr");
    Job->AddFile(10, Dir.Path() + "/shot.0010_Add.exr");
    Job->OnFileWritten(10);
    EXPECT_EQ(ReadStatus(Path).Frames[10].State, RenderJobFile::EFrameState::Pending);
    Job->OnFileWritten(10);
    Job->AddFile(11, Dir.Path() + "/shot.0011.exr");
    Job->AddFile(11, Dir.Path() + "/shot.0011_Add.exr");
    Job->OnFileWritten(11);
    Job->OnFileFailed(11, Dir.Path() + "/shot.0011_Add.exr", "the disk is full");
    OnDisk = ReadStatus(Path);
    EXPECT_EQ(OnDisk.State, RenderJobFile::EJobState::Running);
    EXPECT_EQ(OnDisk.Frames[10].State, RenderJobFile::EFrameState::Written);
    EXPECT_EQ(OnDisk.Frames[10].File, Dir.Path() + "/shot.0010.exr");
    EXPECT_EQ(OnDisk.Frames[10].ExtraFiles, std::vector<std::string>{Dir.Path() + "/shot.0010_Add.exr"});
    EXPECT_EQ(OnDisk.Frames[11].State, RenderJobFile::EFrameState::Failed);
    EXPECT_EQ(OnDisk.Frames[11].Reason, Dir.Path() + "/shot.0011_Add.exr: the disk is full");

    Job->OnRenderError("images could not be written");
    Job->End();
    OnDisk = ReadStatus(Path);
    EXPECT_EQ(OnDisk.State, RenderJobFile::EJobState::Failed);
    EXPECT_EQ(OnDisk.Reason, "images could not be written");
    EXPECT_EQ(OnDisk.Frames[12].State, RenderJobFile::EFrameState::Pending);
    EXPECT_GE(OnDisk.Updated, OnDisk.Started);
    // Nothing half-written or temporary beside it.
    size_t Files = 0;
    for ([[maybe_unused]] const auto& Entry : fs::directory_iterator(Dir.Path())) ++Files;
    EXPECT_EQ(Files, 1u);
}

// How a job ends: every frame written, or cut short (its object let go of
// before the end, as when the render stops), with the frames left pending.
TEST(RenderJobStatus, EndsFinishedOrCancelled)
{
    FTempDir Dir;
    const std::string Pattern = Dir.Path() + "/shot.%04d.exr";
    std::string Error;
    {
        auto Job = FVeltrinRenderJobStatus::Begin(ToDisk(Pattern, 1, 1), {}, Error);
        ASSERT_TRUE(Job) << Error;
        Job->AddFile(1, Dir.Path() + "/shot.0001.exr");
        Job->OnFileWritten(1);
        Job->End();
        EXPECT_EQ(ReadStatus(Job->GetPath()).State, RenderJobFile::EJobState::Finished);
    }
    auto Job = FVeltrinRenderJobStatus::Begin(ToDisk(Pattern, 2, 3), {}, Error);
    ASSERT_TRUE(Job) << Error;
    const std::string Path = Job->GetPath();
    Job->AddFile(2, Dir.Path() + "/shot.0002.exr");
    Job->OnFileWritten(2);
    Job.reset();
    const RenderJobFile::FJobStatus OnDisk = ReadStatus(Path);
    EXPECT_EQ(OnDisk.State, RenderJobFile::EJobState::Cancelled);
    EXPECT_EQ(OnDisk.Frames.at(2).State, RenderJobFile::EFrameState::Written);
    EXPECT_EQ(OnDisk.Frames.at(3).State, RenderJobFile::EFrameState::Pending);
}

// A running job's file is refused to a second job, naming it; once the job
// ends the next one takes the file over with an id of its own. Another frame
// range of the same pattern has a file of its own.
TEST(RenderJobStatus, ARunningJobsFileIsRefusedToASecondJob)
{
    FTempDir Dir;
    const std::string Pattern = Dir.Path() + "/shot.####.exr";
    std::string Error;
    auto First = FVeltrinRenderJobStatus::Begin(ToDisk(Pattern, 10, 12), {}, Error);
    ASSERT_TRUE(First) << Error;
    const std::string FirstId = First->GetStatus().JobId;

    // Written differently, the same file.
    const orsem::RequestRender Again = ToDisk(Dir.Path() + "/./shot.####.exr", 10, 12);
    const std::string Held = "shot.0010-0012.tavikjob.json belongs to a render to disk still running";
    EXPECT_NE(FVeltrinRenderJobStatus::CheckNotHeld(Again).find(Held), std::string::npos);
    EXPECT_FALSE(FVeltrinRenderJobStatus::Begin(Again, {}, Error));
    EXPECT_NE(Error.find(Held), std::string::npos) << Error;
    EXPECT_EQ(ReadStatus(First->GetPath()).JobId, FirstId);

    auto OtherRange = FVeltrinRenderJobStatus::Begin(ToDisk(Pattern, 13, 14), {}, Error);
    EXPECT_TRUE(OtherRange) << Error;

    First->End();
    EXPECT_EQ(FVeltrinRenderJobStatus::CheckNotHeld(Again), "");
    auto Next = FVeltrinRenderJobStatus::Begin(Again, {}, Error);
    ASSERT_TRUE(Next) << Error;
    EXPECT_NE(Next->GetStatus().JobId, FirstId);
    EXPECT_EQ(ReadStatus(Next->GetPath()).JobId, Next->GetStatus().JobId);
    // The ended job's late news never overwrites the next job's file.
    First->OnFileFailed(10, Dir.Path() + "/shot.0010.exr", "late");
    EXPECT_EQ(ReadStatus(Next->GetPath()).Frames[10].State, RenderJobFile::EFrameState::Pending);
}

// A job whose status file cannot be written is not started, and the file
// is not held afterwards.
TEST(RenderJobStatus, AFileThatCannotBeWrittenRefusesTheJob)
{
    FTempDir Dir;
    const std::string Pattern = Dir.Path() + "/shot.####.exr";
    fs::create_directory(Dir.Path() + "/shot.0001-0002.tavikjob.json");
    std::string Error;
    EXPECT_FALSE(FVeltrinRenderJobStatus::Begin(ToDisk(Pattern, 1, 2), {}, Error));
    EXPECT_NE(Error.find("The job status file " + Dir.Path() + "/shot.0001-0002.tavikjob.json cannot be written"),
        std::string::npos)
        << Error;
    EXPECT_NE(Error.find("Is a directory"), std::string::npos) << Error;
    EXPECT_EQ(FVeltrinRenderJobStatus::CheckNotHeld(ToDisk(Pattern, 1, 2)), "");
}

} // namespace
