// `tavik-client render` against the real server: the EXR it writes, the
// PNG preview, following a render to disk with --wait, and the refusals a
// client sees (the work cap, bad arguments).
#include "TestProcess.h"
#include "TestProject.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

const char* const LivingRoom = "/Game/Maps/LivingRoom";
const char* const Shot = "/Game/Sequences/Shot_0010";

FRunResult RunRender(const FServerUnderTest& Server, std::vector<std::string> Arguments)
{
    std::vector<std::string> All = {"--port", std::to_string(Server.Port()), "render", LivingRoom, Shot};
    if (std::find(Arguments.begin(), Arguments.end(), "--size") == Arguments.end())
    {
        All.insert(All.end(), {"--size", "160x90"});
    }
    All.insert(All.end(), Arguments.begin(), Arguments.end());
    return RunProgram(ClientBinary(), All, std::chrono::seconds(120));
}

TEST(RenderCommand, WritesOneExrLayerPerPass)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    FTempDir Out;
    const std::string Path = Out.Path() + "/frame.exr";
    const FRunResult Client = RunRender(Server, {"--pass", "WorldNormal", "--pass", "Cryptomatte", "-o", Path});
    ASSERT_EQ(Client.ExitStatus, 0) << Client.Stderr << Server.Log();
    // The knobs not given go with the render info's defaults, as from a
    // compositor: no warm-up, where a request without knobs keeps the
    // engine's 32 render warm-up samples.
    EXPECT_NE(Server.Log().find("(1 temporal x 1 spatial samples each; warm-up: 0 engine frames, 0 render samples)"),
        std::string::npos)
        << Server.Log();

    Imf::InputFile File(Path.c_str());
    const Imath::Box2i Window = File.header().dataWindow();
    EXPECT_EQ(Window.max.x - Window.min.x + 1, 160);
    EXPECT_EQ(Window.max.y - Window.min.y + 1, 90);
    std::set<std::string> Layers;
    File.header().channels().layers(Layers);
    EXPECT_EQ(Layers, (std::set<std::string>{
                          "rgba", "ActorHitProxyMask00", "ActorHitProxyMask01", "ActorHitProxyMask02", "WorldNormal"}));
    for (const char* Name : {"rgba.R", "rgba.G", "rgba.B", "rgba.A", "WorldNormal.R", "WorldNormal.A"})
    {
        const Imf::Channel* Channel = File.header().channels().findChannel(Name);
        ASSERT_NE(Channel, nullptr) << Name;
        EXPECT_EQ(Channel->type, Imf::FLOAT) << Name;
    }
    // The main image and the normals carry a picture, not zeros.
    std::vector<float> Red(160 * 90);
    std::vector<float> NormalZ(160 * 90);
    Imf::FrameBuffer Frame;
    Frame.insert(
        "rgba.R", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(Red.data()), sizeof(float), 160 * sizeof(float)));
    Frame.insert("WorldNormal.B",
        Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(NormalZ.data()), sizeof(float), 160 * sizeof(float)));
    File.setFrameBuffer(Frame);
    File.readPixels(Window.min.y, Window.max.y);
    const auto NonZero = [](const std::vector<float>& Values) {
        return std::count_if(Values.begin(), Values.end(), [](float V) { return V != 0.f; });
    };
    EXPECT_GT(NonZero(Red), 160 * 90 / 2);
    EXPECT_GT(NonZero(NormalZ), 160 * 90 / 4);

    // One pass as a PNG preview (the one --pass names beside rgba); several
    // named passes make one contact sheet.
    const FRunResult Preview = RunRender(Server, {"-o", Out.Path() + "/frame.png"});
    EXPECT_EQ(Preview.ExitStatus, 0) << Preview.Stderr;
    EXPECT_GT(std::filesystem::file_size(Out.Path() + "/frame.png"), 100u);
    const FRunResult Normals = RunRender(Server, {"--pass", "WorldNormal", "-o", Out.Path() + "/normal.png"});
    EXPECT_EQ(Normals.ExitStatus, 0) << Normals.Stderr;
    EXPECT_TRUE(std::filesystem::exists(Out.Path() + "/normal.png"));
    const FRunResult TwoPasses =
        RunRender(Server, {"--pass", "WorldNormal", "--pass", "BaseColor", "-o", Out.Path() + "/two.png"});
    EXPECT_EQ(TwoPasses.ExitStatus, 0) << TwoPasses.Stderr;
    {
        // rgba, WorldNormal and BaseColor side by side under a title line,
        // each with its caption: 3 x (160 + 8) + 8 by 30 + 90 + 30.
        int SheetWidth = 0, SheetHeight = 0, SheetChannels = 0;
        ASSERT_TRUE(stbi_info((Out.Path() + "/two.png").c_str(), &SheetWidth, &SheetHeight, &SheetChannels));
        EXPECT_EQ(SheetWidth, 3 * (160 + 8) + 8);
        EXPECT_EQ(SheetHeight, 30 + 90 + 30);
    }

    // A wrong pass phrase yields floats no picture holds: nothing is written.
    const FRunResult WrongKey = RunRender(Server, {"--passphrase", "not-the-key", "-o", Out.Path() + "/wrong.exr"});
    EXPECT_EQ(WrongKey.ExitStatus, 4) << WrongKey.Stderr;
    EXPECT_NE(WrongKey.Stderr.find("could not decrypt the image: wrong pass phrase?"), std::string::npos)
        << WrongKey.Stderr;
    EXPECT_FALSE(std::filesystem::exists(Out.Path() + "/wrong.exr"));

    // The server keeps the sequence camera's field of view: a flag that could
    // not act is not offered.
    const FRunResult Fov =
        RunRender(Server, {"--camera", "0,150,300,0,0,0", "--fov", "30", "-o", Out.Path() + "/fov.exr"});
    EXPECT_EQ(Fov.ExitStatus, 2) << Fov.Stderr;
    EXPECT_FALSE(std::filesystem::exists(Out.Path() + "/fov.exr"));
}

// The named channels of an EXR file, rows from the top.
std::map<std::string, std::vector<float>> ReadChannels(const std::string& Path, const std::vector<std::string>& Names)
{
    Imf::InputFile File(Path.c_str());
    const Imath::Box2i Window = File.header().dataWindow();
    const int Width = Window.max.x - Window.min.x + 1, Height = Window.max.y - Window.min.y + 1;
    std::map<std::string, std::vector<float>> Out;
    Imf::FrameBuffer Frame;
    for (const std::string& Name : Names)
    {
        std::vector<float>& Values = Out[Name];
        Values.resize(static_cast<size_t>(Width) * Height);
        Frame.insert(Name, Imf::Slice(Imf::FLOAT,
                               reinterpret_cast<char*>(Values.data()) - Window.min.x * sizeof(float) -
                                   Window.min.y * Width * sizeof(float),
                               sizeof(float), Width * sizeof(float)));
    }
    File.setFrameBuffer(Frame);
    File.readPixels(Window.min.y, Window.max.y);
    return Out;
}

TEST(RenderCommand, StencilLayersBecomeExrLayers)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    FTempDir Out;
    const std::string Path = Out.Path() + "/layers.exr";
    // The name of no actor is sent unchecked: what the server makes of it.
    const FRunResult Client =
        RunRender(Server, {"--no-check", "--layer", "Chair", "--layer", "Table", "--layer", "Nobody", "--pass",
                              "WorldNormal", "--remove-occluders", "--warm-up", "0", "-o", Path});
    ASSERT_EQ(Client.ExitStatus, 0) << Client.Stderr << Server.Log();

    // What the channel list announced: the main image, then each named
    // actor's image and pass; the name of no actor gives no layer.
    std::set<std::string> Layers;
    Imf::InputFile(Path.c_str()).header().channels().layers(Layers);
    EXPECT_EQ(
        Layers, (std::set<std::string>{"rgba", "stencil_Chair_rgba", "stencil_Chair_WorldNormal", "stencil_Table_rgba",
                    "stencil_Table_WorldNormal", "stencil_Nobody_rgba", "stencil_Nobody_WorldNormal"}));
    const auto Channels =
        ReadChannels(Path, {"rgba.A", "stencil_Chair_rgba.R", "stencil_Chair_rgba.A", "stencil_Table_rgba.A",
                               "stencil_Nobody_rgba.A", "stencil_Chair_WorldNormal.A"});
    const auto Covered = [](const std::vector<float>& Alpha) {
        return std::count_if(Alpha.begin(), Alpha.end(), [](float V) { return V != 0.f; });
    };
    const long Chair = Covered(Channels.at("stencil_Chair_rgba.A")),
               Table = Covered(Channels.at("stencil_Table_rgba.A"));
    // Each actor covers part of the frame; outside it its layer is
    // transparent black, so an announced layer of no actor is empty.
    EXPECT_GT(Chair, 50);
    EXPECT_LT(Chair, 160 * 90 / 2);
    EXPECT_GT(Table, 50);
    EXPECT_LT(Table, 160 * 90 / 2);
    EXPECT_EQ(Covered(Channels.at("stencil_Nobody_rgba.A")), 0);
    EXPECT_EQ(Covered(Channels.at("stencil_Chair_WorldNormal.A")), Chair);
    for (size_t I = 0; I < Channels.at("rgba.A").size(); ++I)
    {
        if (Channels.at("stencil_Chair_rgba.A")[I] == 0.f)
        {
            ASSERT_EQ(Channels.at("stencil_Chair_rgba.R")[I], 0.f) << I;
        }
    }

    // Rendered to disk, the server's own EXR holds the same layers.
    const FRunResult ToDisk = RunRender(Server, {"--layer", "Table", "--warm-up", "0", "--to-disk",
                                                    Out.Path() + "/disk.####.exr", "--frames", "3-3", "--wait", "100"});
    ASSERT_EQ(ToDisk.ExitStatus, 0) << ToDisk.Stdout << ToDisk.Stderr << Server.Log();
    Layers.clear();
    Imf::InputFile((Out.Path() + "/disk.0003.exr").c_str()).header().channels().layers(Layers);
    EXPECT_EQ(Layers.count("stencil_Table_rgba"), 1u) << Server.Log();
}

TEST(RenderCommand, WaitFollowsARenderToDiskUntilItsFilesAreWritten)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    FTempDir Out;
    const std::string Pattern = Out.Path() + "/shot.####.exr";
    const FRunResult Client =
        RunRender(Server, {"--warm-up", "0", "--to-disk", Pattern, "--frames", "3-4", "--wait", "100"});
    ASSERT_EQ(Client.ExitStatus, 0) << Client.Stdout << Client.Stderr << Server.Log();
    EXPECT_NE(Client.Stdout.find(
                  "2 of 2 frames written\n  " + Out.Path() + "/shot.0003.exr\n  " + Out.Path() + "/shot.0004.exr\n"),
        std::string::npos)
        << Client.Stdout;
    // The wait returned only once the frames were there, whole.
    for (const char* Name : {"/shot.0003.exr", "/shot.0004.exr"})
    {
        Imf::InputFile File((Out.Path() + Name).c_str());
        const Imath::Box2i Window = File.header().dataWindow();
        EXPECT_EQ(Window.max.x - Window.min.x + 1, 160) << Name;
        EXPECT_EQ(Window.max.y - Window.min.y + 1, 90) << Name;
    }

    // A frame the server cannot put in place (a directory holds its name)
    // ends the wait as soon as it fails, named with the reason, with its own
    // exit status, long before the wait's time is up (the client would be
    // killed at 120 s); the frame that could be written counts.
    std::filesystem::create_directory(Out.Path() + "/shot.0006.exr");
    const FRunResult Failed =
        RunRender(Server, {"--warm-up", "0", "--to-disk", Pattern, "--frames", "5-6", "--wait", "600"});
    EXPECT_EQ(Failed.ExitStatus, 5) << Failed.Stdout << Failed.Stderr << Server.Log();
    EXPECT_NE(Failed.Stdout.find("1 of 2 frames written\n  " + Out.Path() + "/shot.0005.exr\n"), std::string::npos)
        << Failed.Stdout;
    EXPECT_NE(Failed.Stderr.find(
                  "frame 6 failed (" + Out.Path() + "/shot.0006.exr): the file cannot be put in place: Is a directory"),
        std::string::npos)
        << Failed.Stderr;
}

// A file of an earlier render at a frame's name, dated after the request (a
// clock ahead on shared storage), is not this render's: when the frame's
// own write fails (a full disk, here a file-size limit on the server) the
// wait names the failure and counts nothing.
TEST(RenderCommand, AnEarlierFrameFileNeverStandsInForAFailedWrite)
{
    // Past the limit a write fails with EFBIG instead of the signal killing
    // the server: an ignored signal stays ignored across exec.
    const auto OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    FServerUnderTest Server;
    std::signal(SIGXFSZ, OldHandler);
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    FTempDir Out;
    const std::string Stale = Out.Path() + "/shot.0008.exr";
    std::ofstream(Stale) << "an earlier render's frame";
    std::filesystem::last_write_time(Stale, std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));

    // Room for the status file, not for a frame.
    rlimit Limit{}, Saved{};
    ASSERT_EQ(prlimit(Server.Process().GetPid(), RLIMIT_FSIZE, nullptr, &Saved), 0);
    Limit = Saved;
    Limit.rlim_cur = 8192;
    ASSERT_EQ(prlimit(Server.Process().GetPid(), RLIMIT_FSIZE, &Limit, nullptr), 0);
    const FRunResult Client = RunRender(
        Server, {"--warm-up", "0", "--to-disk", Out.Path() + "/shot.####.exr", "--frames", "8-8", "--wait", "600"});
    prlimit(Server.Process().GetPid(), RLIMIT_FSIZE, &Saved, nullptr);

    EXPECT_EQ(Client.ExitStatus, 5) << Client.Stdout << Client.Stderr << Server.Log();
    EXPECT_NE(Client.Stdout.find("0 of 1 frames written"), std::string::npos) << Client.Stdout;
    EXPECT_NE(Client.Stderr.find("frame 8 failed (" + Stale + "): the file cannot be written: File too large"),
        std::string::npos)
        << Client.Stderr;
    std::stringstream Bytes;
    Bytes << std::ifstream(Stale).rdbuf();
    EXPECT_EQ(Bytes.str(), "an earlier render's frame");
}

TEST(RenderCommand, RefusalsReachTheUserWithTheirExitStatus)
{
    // A small work cap: 160 x 90 pixels at 4 samples is 57,600 sample-pixels.
    FServerUnderTest Server({}, true, {"TAVIK_MAX_RENDER_WORK=50000"});
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    FTempDir Out;
    const std::string Path = Out.Path() + "/frame.exr";

    const FRunResult OverCap = RunRender(Server, {"--spatial-samples", "4", "--warm-up", "0", "-o", Path});
    EXPECT_EQ(OverCap.ExitStatus, 1) << OverCap.Stderr;
    EXPECT_NE(OverCap.Stderr.find("The render asks for 4 samples of 14400 pixels, more than the server's limit of "
                                  "50000 sample-pixels per frame."),
        std::string::npos)
        << OverCap.Stderr;
    EXPECT_FALSE(std::filesystem::exists(Path));

    // Below the cap the same server renders; a sample count below its
    // bounds is clamped (with a warning in the server's log), not refused.
    const FRunResult Clamped = RunRender(Server, {"--spatial-samples", "0", "--warm-up", "0", "-o", Path});
    EXPECT_EQ(Clamped.ExitStatus, 0) << Clamped.Stderr << Server.Log();
    EXPECT_TRUE(Server.WaitForLog("The knob spatialSampleCount has the value 0, outside its bounds 1 to 2000000000; "
                                  "1 is used instead."));

    const struct
    {
        std::vector<std::string> Arguments;
        const char* Error;
    } Usage[] = {
        {{"--size", "160", "-o", Path}, "--size must be WIDTHxHEIGHT"},
        {{"-o", Out.Path() + "/frame.tiff"}, "-o must name an .exr or .png file"},
        {{}, "render needs -o FILE"},
        {{"--cvar", "r.X", "-o", Path}, "--cvar must be NAME=NUMBER"},
        {{"--wait", "5", "-o", Path}, "--wait follows a render to disk"},
        {{"--to-disk", Out.Path() + "/s.####.exr", "--wait", "soon"}, "SECONDS must be a number of seconds"},
        {{"--to-disk", Out.Path() + "/s.####.exr", "--frames", "0-2000000", "--wait"}, "--wait follows at most"},
    };
    for (const auto& Case : Usage)
    {
        const FRunResult Client = RunRender(Server, Case.Arguments);
        EXPECT_EQ(Client.ExitStatus, 2) << Case.Error;
        EXPECT_NE(Client.Stderr.find(Case.Error), std::string::npos) << Client.Stderr;
    }
}

} // namespace
