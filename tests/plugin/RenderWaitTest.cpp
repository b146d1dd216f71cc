// The client's wait for a render to disk: the file each frame becomes, and
// watching those files come.
#include "RenderWait.h"
#include "TestProject.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {
TEST(RenderWait, FramePathsFollowTheServersFileNames)
{
    const std::vector<std::tuple<std::string, int32_t, std::string>> Cases = {
        {"/r/shot.####.exr", 12, "/r/shot.0012.exr"},
        {"/r/shot.%05d.exr", 12, "/r/shot.00012.exr"},
        {"/r/shot.exr", 12, "/r/shot.12.exr"},
        {"/r/shot_##", 7, "/r/shot_07.exr"},
        {"/r/a##_b###.exr", 5, "/r/a05_b05#.exr"},
        {"shot.####.exr", 123456, "shot.123456.exr"},
    };
    for (const auto& [Pattern, Frame, Expected] : Cases)
    {
        EXPECT_EQ(RenderWait::FramePath(Pattern, Frame), Expected) << Pattern;
    }
}

void Touch(const std::string& Path)
{
    std::ofstream(Path) << "exr";
}

TEST(RenderWait, WaitsForLateFilesAndNamesTheOnesThatNeverCome)
{
    FTempDir Dir;
    const std::string Pattern = Dir.Path() + "/shot.####.exr";
    // A file of an earlier render does not count as this render's.
    Touch(Dir.Path() + "/shot.0012.exr");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RenderWait::FOptions Options;
    Options.Pattern = Pattern;
    Options.FirstFrame = 10;
    Options.LastFrame = 12;
    Options.Timeout = std::chrono::milliseconds(1500);
    Options.PollInterval = std::chrono::milliseconds(10);
    // File times come from a coarser clock than now(): allow it its lag.
    Options.NotBefore = std::filesystem::file_time_type::clock::now() - std::chrono::milliseconds(100);
    Touch(Dir.Path() + "/shot.0010.exr");
    std::thread Late([&Dir] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Touch(Dir.Path() + "/shot.0011.exr");
    });
    const RenderWait::FResult Result = RenderWait::WaitForFrames(Options, nullptr);
    Late.join();
    EXPECT_EQ(Result.Written, (std::vector<std::string>{Dir.Path() + "/shot.0010.exr", Dir.Path() + "/shot.0011.exr"}));
    EXPECT_EQ(Result.Missing, std::vector<std::string>{Dir.Path() + "/shot.0012.exr"});

    Touch(Dir.Path() + "/shot.0012.exr");
    const RenderWait::FResult Complete = RenderWait::WaitForFrames(Options, nullptr);
    EXPECT_EQ(Complete.Written.size(), 3u);
    EXPECT_TRUE(Complete.Missing.empty());
}
}
