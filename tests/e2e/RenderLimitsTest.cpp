// A render's memory and reach are bounded: a request estimated above the
// memory budget is refused before anything is rendered, memory running out
// all the same ends that render (not the server), and a camera or a scene
// beyond the ray tracer's range gets an error answer naming the camera.
#include "RenderCommand.h"
#include "TestProject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

orsem::RequestWrapper RenderRequest(const FServerUnderTest& Server, const std::string& Map, const std::string& Sequence,
    const std::string& Size, int Overscan = 0)
{
    TavikClient::FRenderArguments Arguments;
    Arguments.Map = Map;
    Arguments.Sequence = Sequence;
    Arguments.Size = Size;
    Arguments.Overscan = Overscan;
    orsem::RequestWrapper Request;
    std::string Error;
    // Builds the request through the client's own argument preparation, so each test sends what
    // the command line would. A preparation failure is recorded with EXPECT rather than ASSERT,
    // because gtest's ASSERT needs a void function; the possibly empty request is still returned.
    EXPECT_TRUE(TavikClient::PrepareRenderRequest(Server.ClientOptions(), Arguments, Request, Error)) << Error;
    return Request;
}

// The error answer's text, or a description of what came instead.
std::string ErrorAnswer(const FServerUnderTest& Server, const orsem::RequestWrapper& Request)
{
    const auto Result = Server.Send(Request);
    // A transport failure and a non-error answer both come back as text with a fixed prefix. A
    // caller's find for the expected message then fails with something readable in the log, and an
    // unexpected render answer is cut to 200 characters.
    if (Result.Status != TavikClient::EStatus::Ok) return "no answer: " + Result.Detail;
    if (!Result.Response.has_error()) return "not an error: " + Result.Response.ShortDebugString().substr(0, 200);
    return Result.Response.error().error_message();
}

// A version request is the probe. It passes only if the server still answers and its process is
// alive, which shows that the refused or failed render before it did not end the server.
void ExpectStillServes(FServerUnderTest& Server)
{
    orsem::RequestWrapper Version;
    Version.mutable_version();
    const auto Served = Server.Send(Version);
    ASSERT_EQ(Served.Status, TavikClient::EStatus::Ok) << Served.Detail << Server.Log();
    EXPECT_TRUE(Served.Response.has_version());
    EXPECT_TRUE(Server.Process().IsRunning());
}

std::string ServerSettings(const std::string& Lines)
{
    // Each line the caller passes must end in a newline, as every call here does, so the ini
    // file's last setting is terminated.
    return "[/Script/VeltrinServer.ServerSettings]\nPortNumber=9000\n" + Lines;
}

TEST(RenderLimits, AnEstimateAboveTheMemoryBudgetIsRefusedBeforeRendering)
{
    FServerStartOptions Options;
    Options.PrepareProject = [](FTestProjectCopy& Project) {
        // The settings file is written into the project copy before the server starts, which is
        // why the budget already shows in the startup log checked below.
        Project.WriteFile("Config/DefaultEditor.ini", ServerSettings("RenderMemoryBudgetMiB=64\n"));
    };
    FServerUnderTest Server(Options);
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    EXPECT_NE(Server.Log().find("Render memory budget: 64 MiB (RenderMemoryBudgetMiB"), std::string::npos)
        << Server.Log();

    // 1024 x 1024 pixels at 160 bytes each.
    const std::string Error =
        ErrorAnswer(Server, RenderRequest(Server, "/Game/Maps/LivingRoom", "/Game/Sequences/Shot_0010", "1024x1024"));
    // 1024 x 1024 pixels x 160 bytes = 167,772,160 bytes, exactly 160 MiB, against the 64 MiB
    // budget.
    EXPECT_NE(Error.find("needs about 160 MiB of memory, above the render memory budget of 64 MiB"), std::string::npos)
        << Error;
    // A render to disk is checked the same way, per frame, before it is
    // acknowledged.
    FTempDir Out;
    TavikClient::FRenderArguments ToDisk;
    ToDisk.Map = "/Game/Maps/LivingRoom";
    ToDisk.Sequence = "/Game/Sequences/Shot_0010";
    ToDisk.Size = "1024x1024";
    ToDisk.ToDisk = Out.Path() + "/shot.####.exr";
    // Frames 0 to 3 are four frames, but the expected text is still 160 MiB because the estimate
    // is made per frame, not for the whole range.
    ToDisk.Frames = "0-3";
    orsem::RequestWrapper ToDiskRequest;
    std::string PrepareError;
    ASSERT_TRUE(TavikClient::PrepareRenderRequest(Server.ClientOptions(), ToDisk, ToDiskRequest, PrepareError))
        << PrepareError;
    const std::string ToDiskError = ErrorAnswer(Server, ToDiskRequest);
    EXPECT_NE(ToDiskError.find("needs about 160 MiB of memory"), std::string::npos) << ToDiskError;
    // No "Initializing render" in the log shows that neither refusal got as far as starting a
    // render.
    EXPECT_EQ(Server.Log().find("Initializing render"), std::string::npos);

    // Under the budget a render runs as ever.
    const auto Small =
        Server.Send(RenderRequest(Server, "/Game/Maps/LivingRoom", "/Game/Sequences/Shot_0010", "64x64"));
    // 64 x 64 x 160 bytes is 655,360 bytes, well under 64 MiB.
    ASSERT_EQ(Small.Status, TavikClient::EStatus::Ok) << Small.Detail;
    EXPECT_TRUE(Small.Response.has_render()) << Small.Response.ShortDebugString().substr(0, 300);
}

TEST(RenderLimits, RunningOutOfMemoryEndsTheRenderNotTheServer)
{
    if (TAVIK_HAS_ASAN) GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
    FServerStartOptions Options;
    // A budget that lets everything through, under an address space of
    // 3 GiB: the padded 16384 x 16356 image below needs far more.
    Options.PrepareProject = [](FTestProjectCopy& Project) {
        // With this budget the estimate never refuses, so only the address space limit can stop
        // the render.
        Project.WriteFile("Config/DefaultEditor.ini", ServerSettings("RenderMemoryBudgetMiB=2000000000\n"));
    };
    // 3ULL << 30 is 3 GiB, applied to the server process.
    Options.AddressSpaceLimit = 3ULL << 30;
    FServerUnderTest Server(Options);
    ASSERT_TRUE(Server.IsUp()) << Server.Log();

    const std::string Error =
        ErrorAnswer(Server, RenderRequest(Server, "/Game/Maps/LivingRoom", "/Game/Sequences/Shot_0010", "64x36", 8160));
    // Only the word "memory" is matched, not a full message.
    EXPECT_NE(Error.find("memory"), std::string::npos) << Error << Server.Log();
    ExpectStillServes(Server);
    // The session was cleaned up: the next render renders.
    const auto Small =
        Server.Send(RenderRequest(Server, "/Game/Maps/LivingRoom", "/Game/Sequences/Shot_0010", "64x64"));
    ASSERT_EQ(Small.Status, TavikClient::EStatus::Ok) << Small.Detail;
    EXPECT_TRUE(Small.Response.has_render()) << Small.Response.ShortDebugString().substr(0, 300) << Server.Log();
}

// A one-triangle map whose buffer lives in Maps/NAME.bin: Positions in
// metres, the node moved by Translation.
void WriteTriangleMap(
    FTestProjectCopy& Project, const std::string& Name, const std::vector<float>& Positions, double Translation)
{
    // Four indices are stored though the accessor reads three. The bufferView at offset 36 covers
    // 6 bytes, so the fourth index only lengthens the buffer to 44 bytes.
    const uint16_t Indices[4] = {0, 1, 2, 0};
    // Positions must be exactly nine floats: the first bufferView and the index offset are fixed
    // at 36 bytes.
    std::string Buffer(Positions.size() * sizeof(float), '\0');
    std::memcpy(Buffer.data(), Positions.data(), Buffer.size());
    Buffer.append(reinterpret_cast<const char*>(Indices), sizeof(Indices));
    Project.WriteFile("Content/Maps/" + Name + ".bin", Buffer);
    // componentType 5126 and 5123 are glTF's FLOAT and UNSIGNED_SHORT, matching the float
    // positions and uint16_t indices. Translation moves the node along x only.
    const std::string Gltf = R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
        "nodes": [{"name": "Far", "mesh": 0, "translation": [)" +
                             std::to_string(Translation) + R"(, 0, 0]}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
        "buffers": [{"byteLength": )" +
                             std::to_string(Buffer.size()) + R"(, "uri": ")" + Name + R"(.bin"}],
        "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36},
                        {"buffer": 0, "byteOffset": 36, "byteLength": 6}],
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"},
                      {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}]})";
    Project.WriteFile("Content/Maps/" + Name + ".gltf", Gltf);
}

TEST(RenderLimits, FarCamerasAndScenesGetAnErrorNamingTheCamera)
{
    FServerStartOptions Options;
    Options.PrepareProject = [](FTestProjectCopy& Project) {
        // The only camera key puts FarCam 1e17 units from the origin on x, which the first case
        // expects to be reported as 1e+17 cm.
        Project.WriteFile("Content/Sequences/FarShot.sequence.json", R"({
            "displayName": "Far Shot", "displayRate": "24", "tickResolution": "24000",
            "playbackRange": {"startFrame": 0, "endFrame": 10},
            "bindings": [{"name": "FarCam", "spawnable": "CineCameraActor", "tracks": [{"type": "transform",
                "keys": [{"frame": 0, "location": [1e17, 0, 0], "rotation": [0, 0, 0]}]}]}],
            "cameraCuts": [{"binding": "FarCam", "startFrame": 0, "endFrame": 10}]})");
        // FarVertex reaches far through one vertex at x = 1e20, while FarNode's triangle is small
        // but its node is translated by 1e17. Both must be caught as the scene reaching too far.
        WriteTriangleMap(Project, "FarVertex", {0, 0, 0, 1, 0, 0, 1e20f, 1, 0}, 0);
        WriteTriangleMap(Project, "FarNode", {0, 0, 0, 1, 0, 0, 0, 1, 0}, 1e17);
    };
    FServerUnderTest Server(Options);
    ASSERT_TRUE(Server.IsUp()) << Server.Log();

    const struct
    {
        const char* Map;
        const char* Sequence;
        const char* Expected;
    } Cases[] = {
        {"/Game/Maps/LivingRoom", "/Game/Sequences/FarShot",
            "The camera FarCam at frame 0 cannot be rendered: the "
            "camera stands 1e+17 cm from the origin"},
        {"/Game/Maps/FarVertex", "/Game/Sequences/Shot_0010",
            "The camera ShotCam at frame 0 cannot be rendered: the "
            "scene reaches"},
        {"/Game/Maps/FarNode", "/Game/Sequences/Shot_0010",
            "The camera ShotCam at frame 0 cannot be rendered: the "
            "scene reaches"},
    };
    for (const auto& Case : Cases)
    {
        // Labels any failure with the case's map and sequence, since all three cases share the
        // same checks.
        SCOPED_TRACE(Case.Map + std::string(" ") + Case.Sequence);
        const std::string Error = ErrorAnswer(Server, RenderRequest(Server, Case.Map, Case.Sequence, "64x36"));
        EXPECT_NE(Error.find(Case.Expected), std::string::npos) << Error;
        // Every case must also state the range limit of 1e+08 cm.
        EXPECT_NE(Error.find("1e+08 cm (1,000 km)"), std::string::npos) << Error;
        // Checked after each case, so the server is shown still answering after every refusal, not
        // just the last.
        ExpectStillServes(Server);
    }
}

}
