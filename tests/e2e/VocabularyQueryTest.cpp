// The render-info and channel answers of the real server over real sockets,
// and how the client prints them.
#include "TestProject.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

// Collects the knob names in the order of the answer, so a test can compare the whole list at
// once.
std::vector<std::string> KnobNames(const google::protobuf::RepeatedPtrField<orsem::KnobAttribute>& Knobs)
{
    std::vector<std::string> Names;
    for (const auto& Knob : Knobs)
    {
        Names.push_back(Knob.name());
    }
    return Names;
}

// Returns the first knob named exactly Name, or nullptr when there is none.
const orsem::KnobAttribute* FindKnob(
    const google::protobuf::RepeatedPtrField<orsem::KnobAttribute>& Knobs, const std::string& Name)
{
    for (const auto& Knob : Knobs)
    {
        if (Knob.name() == Name) return &Knob;
    }
    return nullptr;
}

TEST(VocabularyQuery, RenderInfoInBothModes)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();

    // The request starts with no render mode set; the same Request is later reused with
    // STENCILLAYER.
    orsem::RequestWrapper Request;
    Request.mutable_render_info();
    auto Answer = Server.Send(Request);
    ASSERT_EQ(Answer.Status, TavikClient::EStatus::Ok) << Answer.Detail;
    ASSERT_TRUE(Answer.Response.has_render_info()) << Answer.Response.DebugString();
    const auto& Info = Answer.Response.render_info();
    // Seven render pass knobs in this exact order, among them the renderPasses table of 24 rows,
    // plus 28 render setting knobs.
    EXPECT_EQ(KnobNames(Info.render_pass_knobs()),
        (std::vector<std::string>{"renderAsCubemap", "accumulatorIncludesAlpha", "disableMultiSampleEffects",
            "use32BitPostProcessMaterials", "Render Passes", "updateRenderPassChannels", "renderPasses"}));
    ASSERT_NE(FindKnob(Info.render_pass_knobs(), "renderPasses"), nullptr);
    EXPECT_EQ(FindKnob(Info.render_pass_knobs(), "renderPasses")->table().entries_size(), 24);
    EXPECT_EQ(Info.render_setting_knobs_size(), 28);

    // In stencil mode the answer has 12 pass knobs; stencilLayers has no rows, and renderPasses
    // has one row fewer (23 against 24).
    Request.mutable_render_info()->set_render_mode(orsem::STENCILLAYER);
    Answer = Server.Send(Request);
    ASSERT_EQ(Answer.Status, TavikClient::EStatus::Ok) << Answer.Detail;
    const auto& Stencil = Answer.Response.render_info();
    EXPECT_EQ(Stencil.render_pass_knobs_size(), 12);
    ASSERT_NE(FindKnob(Stencil.render_pass_knobs(), "stencilLayers"), nullptr);
    EXPECT_EQ(FindKnob(Stencil.render_pass_knobs(), "stencilLayers")->table().entries_size(), 0);
    EXPECT_EQ(FindKnob(Stencil.render_pass_knobs(), "renderPasses")->table().entries_size(), 23);

    // The client's table: one line per knob with its type, default and bounds.
    const std::string Port = std::to_string(Server.Port());
    // The text check runs the client with --stencil, so its counts (12 knobs, 23 rows) match the
    // second answer above.
    const FRunResult Client = RunProgram(ClientBinary(), {"--port", Port, "render-info", "--stencil"});
    ASSERT_EQ(Client.ExitStatus, 0) << Client.Stderr;
    for (const char* Line : {"Render pass knobs (12):", "Render setting knobs (28):", "  [TAB] Stencil Layers",
             "  [DIVIDER] Anti-aliasing", "Render Passes (23 rows):", "Stencil Layers (0 rows):"})
    {
        // Each heading is searched together with its newline, so extra text after it on the same
        // line would fail the check.
        EXPECT_NE(Client.Stdout.find(std::string(Line) + "\n"), std::string::npos) << Line << "\n" << Client.Stdout;
    }
    // Each entry is a regex: ' +' allows any column padding between name, type, default and
    // bounds, '\\.\\.' matches a literal '..' range, and the last entry matches a description line
    // indented by two spaces.
    for (const char* Fields : {"renderAsCubemap +BOOL +false\n", "stencilLayers +TABLE +0 rows\n",
             "shadowDistanceScale +INT +10 +0.1 \\.\\. 10\n", "viewDistanceScale +INT +50\n",
             "shutterTiming +ENUM +\"frame center\" +\"frame open\", \"frame center\", \"frame close\"\n",
             "shadowRadiusThreshold +FLOAT +0.001 +0.001 \\.\\. 2000000000\n",
             "  AmbientOcclusion +Ambient occlusion calculations in screen space that are taking place on the "
             "scene\\.\n"})
    {
        EXPECT_TRUE(std::regex_search(Client.Stdout, std::regex(Fields))) << Fields << "\n" << Client.Stdout;
    }
    // The stencil-mode text is expected to have no Cryptomatte at all, while the JSON run below,
    // in the default mode, must contain it.
    EXPECT_EQ(Client.Stdout.find("Cryptomatte"), std::string::npos);

    const FRunResult Json = RunProgram(ClientBinary(), {"--port", Port, "--json", "render-info"});
    ASSERT_EQ(Json.ExitStatus, 0) << Json.Stderr;
    EXPECT_NE(Json.Stdout.find("\"render_setting_knobs\""), std::string::npos) << Json.Stdout;
    EXPECT_NE(Json.Stdout.find("\"Cryptomatte\""), std::string::npos) << Json.Stdout;
}

TEST(VocabularyQuery, ChannelsFromAKnobFile)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    // The knob file is protobuf text using the same knob fields as the render options, written
    // into the project folder for the client's --knobs option.
    Server.Project().WriteFile("knobs.txt", R"pb(
        knobs_trigger_rerender { knobs { name: "renderAsCubemap" type: BOOL boolean_value: false } }
        knobs_no_trigger_rerender {
          knobs { name: "renderPasses" type: TABLE table { entries { column_entries: "Cryptomatte" }
                                                           entries { column_entries: "WorldNormal" } } }
          knobs { name: "stencilLayers" type: TABLE table { entries { column_entries: "Chair" }
                                                            entries { column_entries: "St\303\274hl" } } }
        })pb");
    const std::string Port = std::to_string(Server.Port());
    const std::string Knobs = Server.Project().Dir() + "/knobs.txt";

    const FRunResult Passes = RunProgram(ClientBinary(), {"--port", Port, "channels", "--knobs", Knobs});
    ASSERT_EQ(Passes.ExitStatus, 0) << Passes.Stderr;
    std::string Expected;
    // Without --stencil, the expected passes are rgba, three ActorHitProxyMask passes that the
    // file never names, and WorldNormal; the Cryptomatte row is not listed, and each pass yields
    // R, G, B and A in that order.
    for (const char* Pass :
        {"rgba", "ActorHitProxyMask00", "ActorHitProxyMask01", "ActorHitProxyMask02", "WorldNormal"})
    {
        for (const char* Channel : {"R", "G", "B", "A"})
        {
            Expected += std::string(Pass) + "." + Channel + "\n";
        }
    }
    EXPECT_EQ(Passes.Stdout, Expected);

    const FRunResult Layers = RunProgram(ClientBinary(), {"--port", Port, "channels", "--knobs", Knobs, "--stencil"});
    ASSERT_EQ(Layers.ExitStatus, 0) << Layers.Stderr;
    Expected.clear();
    // With --stencil, the main rgba comes first and each layer then gets its own rgba and
    // WorldNormal pass prefixed stencil_<layer>_; the escaped bytes of the second layer name come
    // out as question marks.
    for (const char* Pass : {"rgba", "stencil_Chair_rgba", "stencil_Chair_WorldNormal", "stencil_St??hl_rgba",
             "stencil_St??hl_WorldNormal"})
    {
        for (const char* Channel : {"R", "G", "B", "A"})
        {
            Expected += std::string(Pass) + "." + Channel + "\n";
        }
    }
    EXPECT_EQ(Layers.Stdout, Expected);

    // No knobs at all: the main image alone.
    orsem::RequestWrapper Request;
    // Calling mutable_render_options creates the options empty, so the request carries no knobs,
    // and the answer is the four channels of rgba alone.
    Request.mutable_available_channels()->mutable_render_options();
    const auto Answer = Server.Send(Request);
    ASSERT_EQ(Answer.Status, TavikClient::EStatus::Ok) << Answer.Detail;
    ASSERT_EQ(Answer.Response.available_channels().channels_size(), 4);
    EXPECT_EQ(Answer.Response.available_channels().channels(0).pass_name(), "rgba");
}

TEST(VocabularyQuery, AnOversizedChannelListIsAnErrorAnswer)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    // 3,000 layers of 25 passes with six faces would be 1.8 million pairs.
    orsem::RequestWrapper Request;
    // Traced: (1 main rgba + 3000 layers × (rgba + 24 passes)) × 6 faces × 4 channels = 75001 × 24
    // = 1,800,024, the count the error must name.
    orsem::RenderOptions* Options = Request.mutable_available_channels()->mutable_render_options();
    Options->set_render_mode(orsem::STENCILLAYER);
    orsem::KnobAttribute* Cubemap = Options->mutable_knobs_trigger_rerender()->add_knobs();
    Cubemap->set_name("renderAsCubemap");
    Cubemap->set_type(orsem::KnobAttribute::BOOL);
    Cubemap->set_boolean_value(true);
    orsem::KnobAttribute* Passes = Options->mutable_knobs_no_trigger_rerender()->add_knobs();
    Passes->set_name("renderPasses");
    Passes->set_type(orsem::KnobAttribute::TABLE);
    for (int Index = 0; Index < 24; ++Index)
    {
        Passes->mutable_table()->add_entries()->add_column_entries("Pass" + std::to_string(Index));
    }
    orsem::KnobAttribute* Layers = Options->mutable_knobs_no_trigger_rerender()->add_knobs();
    Layers->set_name("stencilLayers");
    Layers->set_type(orsem::KnobAttribute::TABLE);
    for (int Index = 0; Index < 3000; ++Index)
    {
        Layers->mutable_table()->add_entries()->add_column_entries("Layer" + std::to_string(Index));
    }
    const auto Answer = Server.Send(Request);
    // The transport succeeds, and the server refuses the size with an error answer.
    ASSERT_EQ(Answer.Status, TavikClient::EStatus::Ok) << Answer.Detail;
    // On failure only the first 200 characters are printed, since a full channel answer of this
    // size would flood the output.
    ASSERT_TRUE(Answer.Response.has_error()) << Answer.Response.ShortDebugString().substr(0, 200);
    EXPECT_NE(Answer.Response.error().error_message().find("1800024 channels"), std::string::npos)
        << Answer.Response.error().error_message();
}

} // namespace
