// The client's wait for a render to disk: following the job status file the
// server keeps (only this job's frames count, a failed frame ends the wait),
// and watching the frame files of a server that keeps none.
#include "RenderWait.h"
#include "RenderJobFile.h"
#include "TestProject.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using RenderJobFile::EFrameState;
using RenderJobFile::EJobState;

void Touch(const std::string& Path)
{
    std::ofstream(Path) << "exr";
}

// Frames 10 to 12 of Dir/shot.####.exr.
struct FJob
{
    explicit FJob(const FTempDir& Dir) : Pattern(Dir.Path() + "/shot.####.exr")
    {
        Status.Request.Pattern = Pattern;
        Status.Request.FirstFrame = 10;
        Status.Request.LastFrame = 12;
        for (int32_t Frame = 10; Frame <= 12; ++Frame) Status.Frames[Frame] = {};
    }
    std::string Frame(int32_t Number) const { return RenderJobFile::FramePath(Pattern, Number); }
    void Set(int32_t Number, EFrameState State, const std::string& Reason = {})
    {
        Status.Frames[Number] = {State, State == EFrameState::Written ? Frame(Number) : std::string(), {}, Reason};
    }
    // Renamed into place, as the server does.
    void Save() const
    {
        const std::string Path = RenderJobFile::StatusPath(Pattern, 10, 12);
        std::ofstream(Path + ".part") << RenderJobFile::ToJson(Status);
        std::filesystem::rename(Path + ".part", Path);
    }
    RenderWait::FOptions Options() const
    {
        RenderWait::FOptions Wait;
        Wait.Pattern = Pattern;
        Wait.FirstFrame = 10;
        Wait.LastFrame = 12;
        Wait.Timeout = std::chrono::seconds(30);
        Wait.PollInterval = std::chrono::milliseconds(10);
        return Wait;
    }

    std::string Pattern;
    RenderJobFile::FJobStatus Status;
};

// Files of an earlier render at every frame's name, as fresh as the request,
// must not count: only what the status file says was written does. The
// failed frame ends the wait long before its time is up.
TEST(RenderWait, CountsOnlyWhatTheJobWroteAndEndsAtAFailedFrame)
{
    FTempDir Dir;
    FJob Job(Dir);
    for (int32_t Frame = 10; Frame <= 12; ++Frame) Touch(Job.Frame(Frame));
    Job.Status.JobId = "new";
    Job.Set(10, EFrameState::Written);
    Job.Set(11, EFrameState::Failed, "the file cannot be put in place: Is a directory");
    Job.Save();

    const auto Start = std::chrono::steady_clock::now();
    const RenderWait::FResult Result = RenderWait::WaitForFrames(Job.Options(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(5));
    EXPECT_TRUE(Result.bFollowedStatusFile);
    EXPECT_EQ(Result.Written, std::vector<std::string>{Job.Frame(10)});
    ASSERT_EQ(Result.Failed.size(), 1u);
    EXPECT_EQ(Result.Failed[0].Frame, 11);
    EXPECT_EQ(Result.Failed[0].Path, Job.Frame(11));
    EXPECT_EQ(Result.Failed[0].Reason, "the file cannot be put in place: Is a directory");
    EXPECT_EQ(Result.Missing, std::vector<std::string>{Job.Frame(12)});
}

// The status file of the job that was there before the request does not
// speak for this one, however complete; the next job's file does, and a job
// that ends without every frame ends the wait with its reason.
TEST(RenderWait, WaitsForTheNewJobsFileAndEndsWithTheJob)
{
    FTempDir Dir;
    FJob Earlier(Dir);
    Earlier.Status.JobId = "earlier";
    for (int32_t Frame = 10; Frame <= 12; ++Frame) Earlier.Set(Frame, EFrameState::Written);
    Earlier.Status.State = EJobState::Finished;
    Earlier.Save();
    EXPECT_EQ(RenderWait::ReadJobId(Earlier.Pattern, 10, 12), "earlier");

    RenderWait::FOptions Options = Earlier.Options();
    Options.EarlierJobId = "earlier";
    std::thread Server([&Dir] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        FJob Next(Dir);
        Next.Status.JobId = "next";
        Next.Save();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Next.Set(10, EFrameState::Written);
        Next.Set(11, EFrameState::Written);
        Next.Status.State = EJobState::Cancelled;
        Next.Status.Reason = "the server stopped";
        Next.Save();
    });
    const auto Start = std::chrono::steady_clock::now();
    const RenderWait::FResult Result = RenderWait::WaitForFrames(Options, nullptr);
    const auto Took = std::chrono::steady_clock::now() - Start;
    Server.join();
    EXPECT_GE(Took, std::chrono::milliseconds(300)) << "the earlier job's file was taken for this job's";
    EXPECT_LT(Took, std::chrono::seconds(5));
    EXPECT_EQ(Result.Written, (std::vector<std::string>{Earlier.Frame(10), Earlier.Frame(11)}));
    EXPECT_EQ(Result.Missing, std::vector<std::string>{Earlier.Frame(12)});
    EXPECT_TRUE(Result.Failed.empty());
    EXPECT_EQ(Result.JobEnd, "cancelled");
    EXPECT_EQ(Result.JobEndReason, "the server stopped");
}

// A server that keeps no status file: once the grace is over the wait says
// so and watches the frame files, newer than the request, instead.
TEST(RenderWait, WithoutAStatusFileWatchesTheFramesAndNamesTheOnesThatNeverCome)
{
    FTempDir Dir;
    FJob Job(Dir);
    // A file of an earlier render does not count as this render's.
    Touch(Job.Frame(12));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RenderWait::FOptions Options = Job.Options();
    Options.Timeout = std::chrono::milliseconds(1500);
    Options.StatusFileGrace = std::chrono::milliseconds(0);
    // File times come from a coarser clock than now(): allow it its lag.
    Options.NotBefore = std::filesystem::file_time_type::clock::now() - std::chrono::milliseconds(100);
    Touch(Job.Frame(10));
    std::thread Late([&Job] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Touch(Job.Frame(11));
    });
    const RenderWait::FResult Result = RenderWait::WaitForFrames(Options, nullptr);
    Late.join();
    EXPECT_FALSE(Result.bFollowedStatusFile);
    EXPECT_NE(
        Result.Note.find("no job status file " + RenderJobFile::StatusPath(Job.Pattern, 10, 12)), std::string::npos)
        << Result.Note;
    EXPECT_EQ(Result.Written, (std::vector<std::string>{Job.Frame(10), Job.Frame(11)}));
    EXPECT_EQ(Result.Missing, std::vector<std::string>{Job.Frame(12)});

    Touch(Job.Frame(12));
    const RenderWait::FResult Complete = RenderWait::WaitForFrames(Options, nullptr);
    EXPECT_EQ(Complete.Written.size(), 3u);
    EXPECT_TRUE(Complete.Missing.empty());
}

} // namespace
