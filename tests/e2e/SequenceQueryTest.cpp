// Sequence, metadata and stencil-layer render-info answers of the real
// server over real sockets: each opens its map in a play session first and
// is answered from the open world; a request whose map or sequence is
// missing gets an error naming it, and one past the key cap an error naming
// its file and the cap.
#include "TestProject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char* const Shot = "/Game/Sequences/Shot_0010.Shot_0010";

std::vector<std::string> RowNames(const orsem::KnobTable& Table)
{
    std::vector<std::string> Names;
    for (const auto& Row : Table.entries())
    {
        Names.push_back(Row.column_entries_size() == 1 ? Row.column_entries(0)
                                                       : "<row of " + std::to_string(Row.column_entries_size()) + ">");
    }
    return Names;
}

const orsem::KnobTable* StencilTable(const orsem::RespondWrapper& Response)
{
    for (const auto& Knob : Response.render_info().render_pass_knobs())
    {
        if (Knob.name() == "stencilLayers") return &Knob.table();
    }
    return nullptr;
}

TEST(SequenceQuery, ClientPrintsCamerasAndMetadataOfAShot)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    const std::string Port = std::to_string(Server.Port());

    const FRunResult Sequence = RunProgram(ClientBinary(), {"--port", Port, "sequence", "/Game/Maps/LivingRoom", Shot});
    ASSERT_EQ(Sequence.ExitStatus, 0) << Sequence.Stderr << Server.Log();
    EXPECT_NE(Sequence.Stdout.find("(100 cameras)"), std::string::npos) << Sequence.Stdout;

    // The repeat comes from the open session and is the same answer.
    orsem::RequestWrapper Request;
    Request.mutable_sequence()->set_map_name("/Game/Maps/LivingRoom");
    Request.mutable_sequence()->set_sequence_name(Shot);
    const auto First = Server.Send(Request);
    const auto Repeat = Server.Send(Request);
    ASSERT_EQ(First.Status, TavikClient::EStatus::Ok) << First.Detail;
    ASSERT_TRUE(First.Response.has_sequence()) << First.Response.ShortDebugString();
    EXPECT_EQ(First.Response.sequence().camera_infos_size(), 100);
    EXPECT_EQ(First.Response.sequence().end_frame() - First.Response.sequence().start_frame() + 1, 100);
    EXPECT_EQ(Repeat.Response.SerializeAsString(), First.Response.SerializeAsString());

    const FRunResult Metadata = RunProgram(ClientBinary(), {"--port", Port, "metadata", "/Game/Maps/LivingRoom", Shot});
    ASSERT_EQ(Metadata.ExitStatus, 0) << Metadata.Stderr;
    EXPECT_NE(Metadata.Stdout.find("input/starttimecode = 01:00:00:00\n"), std::string::npos) << Metadata.Stdout;
    EXPECT_NE(Metadata.Stdout.find("input/frame_rate = 24\n"), std::string::npos) << Metadata.Stdout;
    // The object ids come from the open map: its actors are in the manifest.
    EXPECT_NE(Metadata.Stdout.find("\"Chair_2\""), std::string::npos) << Metadata.Stdout;
}

TEST(SequenceQuery, MissingMapsAndSequencesAreErrorsNamingThem)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    struct FCase
    {
        std::vector<std::string> Arguments;
        std::string Error;
    };
    const FCase Cases[] = {
        {{"sequence", "/Game/Maps/LivingRoom", "/Game/Sequences/Nope.Nope"}, "Looked for: /Game/Sequences/Nope.Nope"},
        // A map is not a level sequence.
        {{"sequence", "/Game/Maps/LivingRoom", "/Game/Maps/LivingRoom.LivingRoom"},
            "Looked for: /Game/Maps/LivingRoom.LivingRoom"},
        {{"sequence", "/Game/Maps/NoSuchMap", Shot}, "There is no map at /Game/Maps/NoSuchMap."},
        {{"metadata", "/Game/Maps/NoSuchMap", Shot}, "There is no map at /Game/Maps/NoSuchMap."},
        {{"metadata", "/Game/Maps/LivingRoom", "/Game/Sequences/Nope.Nope"}, "Looked for: /Game/Sequences/Nope.Nope"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Arguments[0] + " " + Case.Arguments[2]);
        std::vector<std::string> Arguments = {"--port", std::to_string(Server.Port())};
        Arguments.insert(Arguments.end(), Case.Arguments.begin(), Case.Arguments.end());
        const FRunResult Client = RunProgram(ClientBinary(), Arguments);
        EXPECT_EQ(Client.ExitStatus, 1) << Client.Stdout;
        EXPECT_NE(Client.Stderr.find(Case.Error), std::string::npos) << Client.Stderr;
    }
    // The refusals left nothing waiting: a good request is answered.
    const FRunResult Good = RunProgram(
        ClientBinary(), {"--port", std::to_string(Server.Port()), "sequence", "/Game/Maps/LivingRoom", Shot});
    EXPECT_EQ(Good.ExitStatus, 0) << Good.Stderr;
}

TEST(SequenceQuery, StencilLayersOfAnExistingMapAreItsRenderableActors)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    struct FCase
    {
        const char* Map; // null: no map named
        std::vector<std::string> Rows;
    };
    const std::vector<std::string> LivingRoom = {"Floor", "Walls", "Table", "Chair", "Chair_2", "Glass", "ChromeBall",
        "ClayBall", "Torus", "LatticeScreen", "Lamp", "DustParticles"};
    // Unopened maps are opened for the request; a map that does not exist or
    // none at all is answered at once without rows.
    const FCase Cases[] = {
        {"/Game/Maps/LivingRoom", LivingRoom},
        {"/Game/Maps/Outdoor/Courtyard", {"Ground", "Crate", "Crate_2", "Pillar"}},
        {"/Game/Maps/LivingRoom", LivingRoom},
        {"/Game/Maps/NoSuchMap", {}},
        {nullptr, {}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Map ? Case.Map : "<no map>");
        orsem::RequestWrapper Request;
        Request.mutable_render_info()->set_render_mode(orsem::STENCILLAYER);
        if (Case.Map) Request.mutable_render_info()->set_map_name(Case.Map);
        const auto Answer = Server.Send(Request);
        ASSERT_EQ(Answer.Status, TavikClient::EStatus::Ok) << Answer.Detail;
        ASSERT_TRUE(Answer.Response.has_render_info()) << Answer.Response.ShortDebugString();
        const orsem::KnobTable* Table = StencilTable(Answer.Response);
        ASSERT_NE(Table, nullptr);
        EXPECT_EQ(RowNames(*Table), Case.Rows);
        ASSERT_EQ(Table->columns_size(), 1);
        EXPECT_EQ(Table->columns(0).title(), "Stencil Layers");
    }
}

// The example's other sequences: one at 30000/1001 fps with a drop-frame
// start timecode, one without a camera-cut track. Their timecode, rate and
// range come back over the wire as the sequence files give them.
TEST(SequenceQuery, DropFrameRatesAndSequencesWithoutCameraCuts)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    struct FCase
    {
        const char* Sequence;
        const char* StartTimecode;
        float FrameRate;
        int32_t StartFrame, EndFrame;
        int Cameras;
    };
    const FCase Cases[] = {
        // Cuts to the map's ViewCamera over its whole range: one camera per
        // frame; ";" marks the drop-frame timecode.
        {"/Game/Sequences/Approved/Shot_0020_ReadOnly.Shot_0020_ReadOnly", "00:59:58;00", 30000.f / 1001.f, 0, 47, 48},
        // No camera-cut track: its range, but no cameras.
        {"/Game/Sequences/ChairSlide_NoCamera.ChairSlide_NoCamera", "00:00:00:00", 30.f, 0, 59, 0},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Sequence);
        orsem::RequestWrapper SequenceRequest;
        SequenceRequest.mutable_sequence()->set_map_name("/Game/Maps/LivingRoom");
        SequenceRequest.mutable_sequence()->set_sequence_name(Case.Sequence);
        const auto Sequence = Server.Send(SequenceRequest);
        ASSERT_EQ(Sequence.Status, TavikClient::EStatus::Ok) << Sequence.Detail;
        ASSERT_TRUE(Sequence.Response.has_sequence()) << Sequence.Response.ShortDebugString();
        EXPECT_EQ(Sequence.Response.sequence().start_frame(), Case.StartFrame);
        EXPECT_EQ(Sequence.Response.sequence().end_frame(), Case.EndFrame);
        EXPECT_EQ(Sequence.Response.sequence().camera_infos_size(), Case.Cameras);

        orsem::RequestWrapper MetadataRequest;
        MetadataRequest.mutable_metadata()->set_map_name("/Game/Maps/LivingRoom");
        MetadataRequest.mutable_metadata()->set_sequence_name(Case.Sequence);
        const auto Metadata = Server.Send(MetadataRequest);
        ASSERT_EQ(Metadata.Status, TavikClient::EStatus::Ok) << Metadata.Detail;
        ASSERT_TRUE(Metadata.Response.has_metadata()) << Metadata.Response.ShortDebugString();
        bool bTimecode = false, bRate = false;
        for (const auto& Attribute : Metadata.Response.metadata().attributes())
        {
            if (Attribute.key() == "input/starttimecode")
            {
                bTimecode = true;
                EXPECT_EQ(Attribute.string_value(), Case.StartTimecode);
            }
            else if (Attribute.key() == "input/frame_rate")
            {
                bRate = true;
                EXPECT_FLOAT_EQ(Attribute.float_value(), Case.FrameRate);
            }
        }
        EXPECT_TRUE(bTimecode && bRate) << Metadata.Response.ShortDebugString();
    }
    // The client prints the drop-frame timecode as it arrived.
    const FRunResult Client = RunProgram(ClientBinary(),
        {"--port", std::to_string(Server.Port()), "metadata", "/Game/Maps/LivingRoom", Cases[0].Sequence});
    ASSERT_EQ(Client.ExitStatus, 0) << Client.Stderr;
    EXPECT_NE(Client.Stdout.find("input/starttimecode = 00:59:58;00\n"), std::string::npos) << Client.Stdout;
    EXPECT_NE(Client.Stdout.find("input/frame_rate = 29.97"), std::string::npos) << Client.Stdout;
}

// A sequence of Count transform keys, compact as a tool would write it.
std::string LongSequence(int Count)
{
    std::string Text = R"({"playbackRange": {"startFrame": 0, "endFrame": 10}, "bindings": [{"name": "Cam",
        "spawnable": "CineCameraActor", "tracks": [{"type": "transform", "keys": [)";
    for (int Key = 0; Key < Count; ++Key)
    {
        Text += (Key ? "," : "") + std::string(R"({"tick":)") + std::to_string(Key) + R"(,"location":[)" +
                std::to_string(Key % 500) + R"(,0,150],"rotation":[0,0,0]})";
    }
    return Text + R"(]}]}], "cameraCuts": [{"binding": "Cam", "startFrame": 0, "endFrame": 10}]})";
}

// Past the cap the file is counted, never built: half a million keys, a
// document of several hundred MB once parsed, stay out of an address space
// of 1.5 GiB at start-up and at the request.
TEST(SequenceQuery, ASequencePastTheKeyCapIsRefusedByNameAtStartAndWhenAskedFor)
{
    FServerStartOptions Options;
    Options.PrepareProject = [](FTestProjectCopy& Project) {
        Project.WriteFile("Config/DefaultEditor.ini", "[/Script/VeltrinServer.ServerSettings]\nPortNumber=9000\n"
                                                      "MaxSequenceKeys=1000\n");
        Project.WriteFile("Content/Sequences/Long.sequence.json", LongSequence(500000));
        Project.WriteFile("Content/Sequences/AtCap.sequence.json", LongSequence(1000));
    };
    // The address sanitizer reserves more address space than the limit.
    Options.AddressSpaceLimit = TAVIK_HAS_ASAN ? 0 : 1536ULL << 20;
    FServerUnderTest Server(Options);
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    EXPECT_NE(Server.Log().find("Content/Sequences/Long.sequence.json: the sequence holds more than 1000 keys, the "
                                "most one sequence may hold (MaxSequenceKeys)"),
        std::string::npos)
        << Server.Log();

    orsem::RequestWrapper Listing;
    Listing.mutable_project();
    const auto Listed = Server.Send(Listing);
    ASSERT_EQ(Listed.Status, TavikClient::EStatus::Ok) << Listed.Detail;
    const auto& Names = Listed.Response.project().sequence_names();
    EXPECT_EQ(std::count(Names.begin(), Names.end(), "/Game/Sequences/AtCap"), 1);
    EXPECT_EQ(std::count(Names.begin(), Names.end(), "/Game/Sequences/Long"), 0);

    orsem::RequestWrapper Request;
    Request.mutable_sequence()->set_map_name("/Game/Maps/LivingRoom");
    Request.mutable_sequence()->set_sequence_name("/Game/Sequences/Long.Long");
    const auto Refused = Server.Send(Request);
    ASSERT_EQ(Refused.Status, TavikClient::EStatus::Ok) << Refused.Detail << Server.Log();
    ASSERT_TRUE(Refused.Response.has_error()) << Refused.Response.ShortDebugString();
    EXPECT_EQ(Refused.Response.error().error_message(),
        "The level sequence /Game/Sequences/Long.Long cannot be loaded: Content/Sequences/Long.sequence.json: the "
        "sequence holds more than 1000 keys, the most one sequence may hold (MaxSequenceKeys)");

    Request.mutable_sequence()->set_sequence_name("/Game/Sequences/AtCap.AtCap");
    const auto Answered = Server.Send(Request);
    ASSERT_EQ(Answered.Status, TavikClient::EStatus::Ok) << Answered.Detail;
    EXPECT_EQ(Answered.Response.sequence().camera_infos_size(), 10) << Answered.Response.ShortDebugString();
}

} // namespace
