// The project answer of the real server over real sockets, and the client's
// project command.
#include "TestProject.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

// mutable_project creates an empty project member, so the request carries it even with no fields
// set.
orsem::RequestWrapper ProjectRequest()
{
    orsem::RequestWrapper Request;
    Request.mutable_project();
    return Request;
}

// A linear search; only presence matters, not position or duplicates.
bool Contains(const google::protobuf::RepeatedPtrField<std::string>& List, const std::string& Value)
{
    return std::find(List.begin(), List.end(), Value) != List.end();
}

// A glTF map of one triangle, written by hand.
const char* DroppedMap = R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
 "nodes": [{"name": "Dropped", "mesh": 0}],
 "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
 "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]}],
 "bufferViews": [{"buffer": 0, "byteLength": 36}],
 "buffers": [{"byteLength": 36, "uri": "data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}]})";

// Maps are listed only from /Game, so the plugin's test map is left out, while sequences come from
// both mounts: three under /Game plus one under /TavikServer make the expected four.
TEST(ProjectQuery, ListsMapsUnderGameAndSequencesUnderEveryMount)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();

    const auto Answer = Server.Send(ProjectRequest());
    ASSERT_EQ(Answer.Status, TavikClient::EStatus::Ok) << Answer.Detail;
    ASSERT_TRUE(Answer.Response.has_project());
    const orsem::RespondProjectInfo& Project = Answer.Response.project();
    EXPECT_EQ(Project.project_path(), Server.Project().Dir() + "/DemoProject.tavikproject");
    // The presence of both counts is checked first, so that a zero read from an unset field is
    // never taken for a real count.
    ASSERT_TRUE(Project.has_num_maps());
    ASSERT_TRUE(Project.has_num_sequences());
    EXPECT_EQ(Project.num_maps(), Project.maps_size());
    EXPECT_EQ(Project.num_sequences(), Project.sequence_names_size());
    EXPECT_EQ(Project.maps_size(), 2);
    EXPECT_TRUE(Contains(Project.maps(), "/Game/Maps/LivingRoom"));
    EXPECT_TRUE(Contains(Project.maps(), "/Game/Maps/Outdoor/Courtyard"));
    EXPECT_FALSE(Contains(Project.maps(), "/TavikServer/Maps/ServerTestMap"));
    EXPECT_EQ(Project.sequence_names_size(), 4);
    EXPECT_TRUE(Contains(Project.sequence_names(), "/Game/Sequences/Shot_0010"));
    EXPECT_TRUE(Contains(Project.sequence_names(), "/Game/Sequences/ChairSlide_NoCamera"));
    EXPECT_TRUE(Contains(Project.sequence_names(), "/Game/Sequences/Approved/Shot_0020_ReadOnly"));
    EXPECT_TRUE(Contains(Project.sequence_names(), "/TavikServer/Sequences/ServerTestSequence"));

    // The example project's content loads without an error.
    EXPECT_EQ(Server.Log().find("Error"), std::string::npos) << Server.Log();

    // The client's project command prints the same listing, and the plugin's map is absent from it
    // as well.
    const FRunResult Client = RunProgram(ClientBinary(), {"--port", std::to_string(Server.Port()), "project"});
    EXPECT_EQ(Client.ExitStatus, 0) << Client.Stderr;
    EXPECT_NE(Client.Stdout.find("/Game/Maps/LivingRoom"), std::string::npos) << Client.Stdout;
    EXPECT_NE(Client.Stdout.find("/TavikServer/Sequences/ServerTestSequence"), std::string::npos) << Client.Stdout;
    EXPECT_EQ(Client.Stdout.find("ServerTestMap"), std::string::npos) << Client.Stdout;
}

TEST(ProjectQuery, AGltfFileDroppedIntoContentIsListed)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    // Written while the server runs: Content/Maps/Dropped.gltf is expected to show up as
    // /Game/Maps/Dropped, with the extension dropped and Content read as /Game.
    Server.Project().WriteFile("Content/Maps/Dropped.gltf", DroppedMap);
    // A malformed drop is reported and skipped; the rest goes on.
    Server.Project().WriteFile("Content/Maps/Broken.gltf", "{ not gltf");

    // The new file may be listed only after some delay, so the request is repeated every 20 ms for
    // up to ten seconds.
    bool bListed = false;
    orsem::RespondProjectInfo Project;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!bListed && std::chrono::steady_clock::now() < Deadline)
    {
        const auto Answer = Server.Send(ProjectRequest());
        ASSERT_EQ(Answer.Status, TavikClient::EStatus::Ok) << Answer.Detail;
        // The last answer is kept so that the checks after the loop still see it when the deadline
        // passes first.
        Project = Answer.Response.project();
        bListed = Contains(Project.maps(), "/Game/Maps/Dropped");
        if (!bListed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(bListed) << Server.Log();
    // Three maps: the two shipped maps plus Dropped; the broken file is not counted.
    EXPECT_EQ(Project.num_maps(), 3);
    EXPECT_FALSE(Contains(Project.maps(), "/Game/Maps/Broken"));
    // Waited for, because the report on the broken file may come after the listing already shows
    // Dropped.
    EXPECT_TRUE(Server.WaitForLog("Broken.gltf: not a valid glTF")) << Server.Log();
}

TEST(ProjectQuery, AProjectWithoutMapsAnswersZeroCounts)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    // Both content folders are removed while the server runs, so the empty state is seen only
    // after the server notices the change.
    std::filesystem::remove_all(Server.Project().Dir() + "/Content/Maps");
    std::filesystem::remove_all(Server.Project().Dir() + "/Content/Sequences");

    orsem::RespondProjectInfo Project;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A do-while sends at least one request, then repeats until the answer shows zero maps and one
    // sequence, or ten seconds pass.
    do
    {
        const auto Answer = Server.Send(ProjectRequest());
        ASSERT_EQ(Answer.Status, TavikClient::EStatus::Ok) << Answer.Detail;
        Project = Answer.Response.project();
    } while ((Project.num_maps() != 0 || Project.num_sequences() != 1) && std::chrono::steady_clock::now() < Deadline);
    // ASSERT that the count is present, so the zero checked next is an explicit count and not an
    // unset field.
    ASSERT_TRUE(Project.has_num_maps());
    EXPECT_EQ(Project.num_maps(), 0);
    EXPECT_EQ(Project.maps_size(), 0);
    // The plugin's sequence is still listed.
    EXPECT_EQ(Project.num_sequences(), 1);
    EXPECT_EQ(Project.sequence_names(0), "/TavikServer/Sequences/ServerTestSequence");
}

} // namespace
