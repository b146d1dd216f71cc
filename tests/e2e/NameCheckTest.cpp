// `tavik-client render` checks the names it is given against the real
// server before rendering: an unknown pass, layer actor or console variable
// renders nothing, exits 2 and names the closest known names.
#include "TestProcess.h"
#include "TestProject.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

FRunResult Render(const FServerUnderTest& Server, std::vector<std::string> Arguments)
{
    std::vector<std::string> All = {"--port", std::to_string(Server.Port()), "render", "/Game/Maps/LivingRoom",
        "/Game/Sequences/Shot_0010", "--size", "160x90", "--warm-up", "0"};
    All.insert(All.end(), Arguments.begin(), Arguments.end());
    return RunProgram(ClientBinary(), All, std::chrono::seconds(120));
}

TEST(NameCheck, AnUnknownNameRendersNothingAndNamesTheClosest)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    FTempDir Out;
    const std::string Path = Out.Path() + "/frame.exr";

    const struct
    {
        std::vector<std::string> Arguments;
        std::vector<std::string> Messages;
    } Cases[] = {
        // The message the README shows.
        {{"--pass", "WorldNormals"},
            {"unknown pass 'WorldNormals'; did you mean WorldNormal, WorldDepth or WorldPosition?\n"
             "tavik-client: nothing rendered; --no-check renders with these names anyway\n"}},
        // The server's pass lookup is exact: a wrong case would give an
        // empty layer.
        {{"--pass", "worldnormal"}, {"unknown pass 'worldnormal'; did you mean WorldNormal, "}},
        // Stencil layers offer no object ids.
        {{"--layer", "Chair", "--pass", "Cryptomatte"}, {"unknown pass for --layer 'Cryptomatte'"}},
        {{"--layer", "Chairs", "--layer", "Table"}, {"unknown layer actor 'Chairs'; did you mean Chair, "}},
        // Every unknown name is listed, not only the first the server finds.
        {{"--cvar", "r.ScreenPercentage=100", "--cvar", "r.NoSuch=1", "--cvar", "r.NoSuchEither=2"},
            {"unknown console variable 'r.NoSuch'", "unknown console variable 'r.NoSuchEither'"}},
    };
    for (const auto& Case : Cases)
    {
        std::vector<std::string> Arguments = Case.Arguments;
        Arguments.insert(Arguments.end(), {"-o", Path});
        const FRunResult Client = Render(Server, Arguments);
        EXPECT_EQ(Client.ExitStatus, 2) << Case.Arguments.back() << "\n" << Client.Stderr;
        for (const std::string& Message : Case.Messages)
        {
            EXPECT_NE(Client.Stderr.find(Message), std::string::npos) << Client.Stderr;
        }
        EXPECT_EQ(Client.Stderr.find("'r.ScreenPercentage'"), std::string::npos) << Client.Stderr;
        EXPECT_FALSE(std::filesystem::exists(Path)) << Case.Arguments.back();
        // Nothing was asked to render either.
        EXPECT_EQ(Server.Log().find("Rendering "), std::string::npos) << Server.Log();
    }

    // Known names pass the check; --no-check sends unknown ones as given.
    const FRunResult Known = Render(Server, {"--pass", "WorldNormal", "--layer", "Chair", "--cvar",
                                                "r.ScreenPercentage=100", "-o", Out.Path() + "/known.exr"});
    EXPECT_EQ(Known.ExitStatus, 0) << Known.Stderr << Server.Log();
    EXPECT_NE(Server.Log().find("Rendering "), std::string::npos) << Server.Log();
    const FRunResult Unchecked = Render(Server, {"--no-check", "--pass", "worldnormal", "-o", Path});
    EXPECT_EQ(Unchecked.ExitStatus, 0) << Unchecked.Stderr << Server.Log();
    EXPECT_TRUE(std::filesystem::exists(Path));
}

} // namespace
