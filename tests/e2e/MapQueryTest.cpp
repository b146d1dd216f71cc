// The map answer of the real server over real sockets: a map request opens
// its map in a play session and is answered with the map's renderable
// actors; bad map paths are refused at once; many requests for two maps at
// once each get their own map's table; textures past the map's budget are
// refused by name and the map still opens and renders.
#include "ExrImage.h"
#include "RenderCommand.h"
#include "TestProject.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <vector>

namespace {

const std::vector<std::string> LivingRoomActors = {"Floor", "Walls", "Table", "Chair", "Chair_2", "Glass", "ChromeBall",
    "ClayBall", "Torus", "LatticeScreen", "Lamp", "DustParticles"};
const std::vector<std::string> CourtyardActors = {"Ground", "Crate", "Crate_2", "Pillar"};

orsem::RequestWrapper MapRequest(const std::string& Map)
{
    orsem::RequestWrapper Request;
    Request.mutable_map()->set_map_name(Map);
    return Request;
}

std::vector<std::string> ActorNames(const orsem::RespondWrapper& Response)
{
    std::vector<std::string> Names;
    for (const auto& Row : Response.map().objects().table().entries())
    {
        Names.push_back(Row.column_entries_size() == 1 ? Row.column_entries(0)
                                                       : "<row of " + std::to_string(Row.column_entries_size()) + ">");
    }
    return Names;
}

TEST(MapQuery, ClientPrintsTheLivingRoomActors)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();

    const FRunResult Client =
        RunProgram(ClientBinary(), {"--port", std::to_string(Server.Port()), "map", "/Game/Maps/LivingRoom"});
    ASSERT_EQ(Client.ExitStatus, 0) << Client.Stderr;
    std::string Expected = "Renderable actors (" + std::to_string(LivingRoomActors.size()) + "):\n";
    for (const std::string& Name : LivingRoomActors) Expected += "  " + Name + "\n";
    EXPECT_EQ(Client.Stdout, Expected);

    // The same map again reuses the open session; the table knob is exactly
    // the one the protocol describes.
    const auto Answer = Server.Send(MapRequest("/game/maps/livingroom"));
    ASSERT_EQ(Answer.Status, TavikClient::EStatus::Ok) << Answer.Detail;
    ASSERT_TRUE(Answer.Response.has_map()) << Answer.Response.DebugString();
    const orsem::KnobAttribute& Knob = Answer.Response.map().objects();
    EXPECT_EQ(Knob.name(), "stencilLayers");
    EXPECT_EQ(Knob.type(), orsem::KnobAttribute::TABLE);
    EXPECT_TRUE(Knob.has_should_trigger_rerender());
    EXPECT_FALSE(Knob.should_trigger_rerender());
    EXPECT_FALSE(Knob.has_label());
    EXPECT_EQ(Knob.table().columns_size(), 0);
    EXPECT_EQ(ActorNames(Answer.Response), LivingRoomActors);
    EXPECT_EQ(Server.Log().find("Play in editor started: /game/maps/livingroom"), std::string::npos);

    const FRunResult Json =
        RunProgram(ClientBinary(), {"--port", std::to_string(Server.Port()), "--json", "map", "/Game/Maps/LivingRoom"});
    EXPECT_EQ(Json.ExitStatus, 0) << Json.Stderr;
    EXPECT_NE(Json.Stdout.find("\"stencilLayers\""), std::string::npos) << Json.Stdout;
    EXPECT_NE(Json.Stdout.find("\"Chair_2\""), std::string::npos) << Json.Stdout;
}

TEST(MapQuery, BadMapPathsAreRefusedWithoutASession)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    struct FCase
    {
        std::string Map;
        std::string Error;
    };
    const FCase Cases[] = {
        {"/Game/Maps/NoSuchMap", "There is no map at /Game/Maps/NoSuchMap."},
        {"/Game/Sequences/Shot_0010", "There is no map at /Game/Sequences/Shot_0010."},
        {"Game/Maps/LivingRoom", "Invalid map path, cannot open PIE: Game/Maps/LivingRoom"},
        {"", "Invalid map path, cannot open PIE: "},
        // A byte above 0x7F becomes '?', which no package name holds.
        {"/Game/Maps/Living\xc3\xa9Room", "Invalid map path, cannot open PIE: /Game/Maps/Living??Room"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Map);
        const auto Answer = Server.Send(MapRequest(Case.Map));
        ASSERT_EQ(Answer.Status, TavikClient::EStatus::Ok) << Answer.Detail;
        ASSERT_TRUE(Answer.Response.has_error()) << Answer.Response.DebugString();
        EXPECT_EQ(Answer.Response.error().error_message(), Case.Error);
    }
    const FRunResult Client =
        RunProgram(ClientBinary(), {"--port", std::to_string(Server.Port()), "map", "/Game/Maps/NoSuchMap"});
    EXPECT_EQ(Client.ExitStatus, 1);
    EXPECT_NE(Client.Stderr.find("There is no map at /Game/Maps/NoSuchMap."), std::string::npos) << Client.Stderr;
    EXPECT_EQ(Server.Log().find("Play in editor started"), std::string::npos) << Server.Log();

    // The refusals left nothing waiting: a good map opens and is answered.
    const auto Good = Server.Send(MapRequest("/Game/Maps/Outdoor/Courtyard"));
    ASSERT_EQ(Good.Status, TavikClient::EStatus::Ok) << Good.Detail;
    EXPECT_EQ(ActorNames(Good.Response), CourtyardActors);
}

TEST(MapQuery, TwentyRequestsForTwoMapsAtOnceEachGetTheirOwnTable)
{
    FServerUnderTest Server({"--log-level", "Display"});
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    const int Pid = Server.Process().GetPid();
    const long IdleThreads = ReadProcessStatus(Pid).Threads;
    const std::string Maps[] = {"/Game/Maps/LivingRoom", "/Game/Maps/Outdoor/Courtyard"};

    auto RunBatch = [&] {
        std::vector<std::future<TavikClient::FResult>> Answers;
        for (int I = 0; I < 20; ++I)
        {
            Answers.push_back(std::async(std::launch::async, [&, I] { return Server.Send(MapRequest(Maps[I % 2])); }));
        }
        for (int I = 0; I < 20; ++I)
        {
            SCOPED_TRACE(I);
            const auto Result = Answers[static_cast<size_t>(I)].get();
            ASSERT_EQ(Result.Status, TavikClient::EStatus::Ok) << Result.Detail;
            EXPECT_EQ(ActorNames(Result.Response), I % 2 ? CourtyardActors : LivingRoomActors);
        }
    };
    RunBatch();
    ASSERT_TRUE(WaitForThreadCount(Pid, IdleThreads))
        << ReadProcessStatus(Pid).Threads << " threads, idle " << IdleThreads;
    const long WarmKiB = ReadProcessStatus(Pid).ResidentKiB;
    for (int Round = 0; Round < 5; ++Round)
    {
        RunBatch();
    }
    EXPECT_TRUE(WaitForThreadCount(Pid, IdleThreads))
        << ReadProcessStatus(Pid).Threads << " threads, idle " << IdleThreads;
    const long AfterKiB = ReadProcessStatus(Pid).ResidentKiB;
    // A play session that leaked its world copy would hold several hundred
    // KiB per switch; a hundred requests switch maps dozens of times.
    RecordProperty("resident_kib_growth", std::to_string(AfterKiB - WarmKiB));
    if (!TAVIK_HAS_ASAN)
    {
        EXPECT_LT(AfterKiB - WarmKiB, 2048) << "resident " << WarmKiB << " KiB -> " << AfterKiB << " KiB";
    }
}

// Six images of 8192 x 8192 would take 2 GiB decoded: with a budget of
// 64 MiB they are refused from their headers alone, so the room opens and
// renders in an address space of 1.5 GiB with its own small textures.
TEST(MapQuery, TexturesPastTheBudgetAreRefusedByNameAndTheMapOpensAndRenders)
{
    FServerStartOptions Options;
    Options.PrepareProject = [](FTestProjectCopy& Project) {
        Project.WriteFile("Config/DefaultEditor.ini", "[/Script/VeltrinServer.ServerSettings]\nPortNumber=9000\n"
                                                      "TextureMemoryBudgetMiB=64\n");
        nlohmann::json Map = nlohmann::json::parse(Project.ReadFile("Content/Maps/LivingRoom.gltf"));
        const std::string Huge = EncodeBlackPng(8192, 8192);
        for (int I = 0; I < 6; ++I)
        {
            const std::string Name = "Textures/Huge" + std::to_string(I) + ".png";
            Project.WriteFile("Content/Maps/" + Name, Huge);
            Map["images"].push_back({{"uri", Name}});
            Map["textures"].push_back({{"source", Map["images"].size() - 1}});
            Map["materials"].push_back(
                {{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", Map["textures"].size() - 1}}}}}});
        }
        Project.WriteFile("Content/Maps/LivingRoom.gltf", Map.dump());
    };
    // The address sanitizer reserves more address space than the limit.
    Options.AddressSpaceLimit = TAVIK_HAS_ASAN ? 0 : 1536ULL << 20;
    FServerUnderTest Server(Options);
    ASSERT_TRUE(Server.IsUp()) << Server.Log();

    const auto Answer = Server.Send(MapRequest("/Game/Maps/LivingRoom"));
    ASSERT_EQ(Answer.Status, TavikClient::EStatus::Ok) << Answer.Detail;
    EXPECT_EQ(ActorNames(Answer.Response), LivingRoomActors) << Server.Log();
    const std::string Log = Server.Log();
    for (int I = 0; I < 6; ++I)
    {
        const std::string Refusal = "LivingRoom.gltf: image \"Textures/Huge" + std::to_string(I) +
                                    ".png\" (8192x8192) would take 341.3 MiB decoded, more than the";
        EXPECT_NE(Log.find(Refusal), std::string::npos) << Refusal << "\n" << Log;
    }
    EXPECT_NE(Log.find("of the map's texture memory budget of 64 MiB (TextureMemoryBudgetMiB); materials sampling "
                       "it use their factors alone"),
        std::string::npos)
        << Log;
    // The room's own textures fit: no Error line names them.
    EXPECT_EQ(Log.find("FloorPlanks.png\" ("), std::string::npos) << Log;

    TavikClient::FRenderArguments Arguments;
    Arguments.Map = "/Game/Maps/LivingRoom";
    Arguments.Sequence = "/Game/Sequences/Shot_0010";
    Arguments.Size = "64x36";
    orsem::RequestWrapper Render;
    std::string Error;
    ASSERT_TRUE(TavikClient::PrepareRenderRequest(Server.ClientOptions(), Arguments, Render, Error)) << Error;
    const auto Rendered = Server.Send(Render);
    ASSERT_EQ(Rendered.Status, TavikClient::EStatus::Ok) << Rendered.Detail << Server.Log();
    ASSERT_TRUE(Rendered.Response.has_render()) << Rendered.Response.ShortDebugString().substr(0, 300);
    EXPECT_EQ(Rendered.Response.render().width(), 64);
}

} // namespace
