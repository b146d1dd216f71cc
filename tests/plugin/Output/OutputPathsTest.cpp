// Where a render to disk may write: never a relative path (the client cannot
// know the server's working directory), and only inside the output roots
// once links are resolved, when roots are set.
#include "TestProject.h"
#include "VeltrinOutputPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(OutputPaths, AllowsOnlyAbsolutePathsInsideTheRootsOnceLinksAreResolved)
{
    FTempDir Temp;
    const std::string Root = Temp.Path() + "/root";
    const std::string Outside = Temp.Path() + "/outside";
    std::filesystem::create_directories(Root + "/shots");
    std::filesystem::create_directories(Outside);
    // A folder inside the root that leads out of it.
    std::filesystem::create_directory_symlink(Outside, Root + "/escape");

    struct FCase
    {
        const char* Name;
        std::string Path;
        std::vector<std::string> Roots;
        const char* ExpectedInError; // nullptr: allowed
    };
    const std::vector<FCase> Cases = {
        {"relative", "out/shot.####.exr", {}, "give an absolute path"},
        {"relative upwards", "../../../x.####.exr", {}, "give an absolute path"},
        {"relative, roots set", "shot.####.exr", {Root}, "give an absolute path"},
        {"absolute, no roots", Outside + "/shot.####.exr", {}, nullptr},
        {"inside a root", Root + "/shots/shot.####.exr", {Root}, nullptr},
        {"inside a root, folder not made yet", Root + "/new/shot.####.exr", {Root}, nullptr},
        {"inside the second root", Root + "/shot.exr", {Outside + "/none", Root + "/"}, nullptr},
        {"outside a root", Outside + "/shot.####.exr", {Root}, Root.c_str()},
        {"a sibling named like the root", Root + "2/shot.exr", {Root}, "OutputRoots"},
        {"upwards out of a root", Root + "/shots/../../outside/shot.exr", {Root}, "OutputRoots"},
        {"upwards through a folder not made yet", Root + "/new/../../x.exr", {Root}, "OutputRoots"},
        {"through a symlinked folder leading out", Root + "/escape/shot.####.exr", {Root}, "OutputRoots"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const std::string Error = VeltrinOutputPaths::CheckOutputPath(Case.Path, Case.Roots);
        if (!Case.ExpectedInError)
        {
            EXPECT_EQ(Error, "");
            continue;
        }
        EXPECT_NE(Error.find(Case.ExpectedInError), std::string::npos) << Error;
        EXPECT_NE(Error.find(Case.Path), std::string::npos) << Error;
    }
}

} // namespace
