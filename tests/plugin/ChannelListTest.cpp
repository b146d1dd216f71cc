// The channel list a choice of knobs yields, and the pass-name rule behind
// it. Each case lists the pass names of the answer in order; every name
// stands for its four pairs R, G, B, A.
#include "KnobValues.h"
#include "VeltrinRenderPassUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row per name, with the pass name first; the second cell is filler.
orsem::KnobAttribute Passes(const std::vector<std::string>& Names)
{
    std::vector<std::vector<std::string>> Rows;
    for (const std::string& Name : Names)
    {
        Rows.push_back({Name, "a description, never read"});
    }
    return TableKnob("renderPasses", Rows);
}

// One-cell rows; the knob name can be changed to show that layer knobs match without regard to
// case.
orsem::KnobAttribute Layers(const std::vector<std::string>& Names, const std::string& KnobName = "stencilLayers")
{
    std::vector<std::vector<std::string>> Rows;
    for (const std::string& Name : Names)
    {
        Rows.push_back({Name});
    }
    return TableKnob(KnobName, Rows);
}

// A true renderAsCubemap knob; tests put it among the re-rendering knobs, where it turns each name
// into six face names.
const orsem::KnobAttribute Cubemap = BoolKnob("renderAsCubemap", true);

// The six face names of Pass.
std::vector<std::string> Faces(const std::string& Pass)
{
    std::vector<std::string> Names;
    // Faces come in the order front, back, right, left, bottom, top, which is the order of face
    // indices 0 to 5 that MakePassNameForms checks.
    for (const char* Face : {"front", "back", "right", "left", "bottom", "top"})
    {
        Names.push_back(Pass + "_cubemap_" + Face);
    }
    return Names;
}

// Concatenates the parts in order, keeping duplicates.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> Parts)
{
    std::vector<std::string> All;
    for (const auto& Part : Parts)
    {
        All.insert(All.end(), Part.begin(), Part.end());
    }
    return All;
}

// The three mask names that an object id selection (Cryptomatte, in either case) yields right
// after the main image, never per face.
const std::vector<std::string> Mattes = {"ActorHitProxyMask00", "ActorHitProxyMask01", "ActorHitProxyMask02"};

// Unset leaves render_mode unset in the request.
enum class EMode
{
    Unset,
    RenderPass,
    Stencil,
};

// Trigger knobs go to knobs_trigger_rerender and NoTrigger knobs to knobs_no_trigger_rerender;
// Expected lists pass names in answer order.
struct FChannelCase
{
    const char* What;
    EMode Mode;
    std::vector<orsem::KnobAttribute> Trigger;
    std::vector<orsem::KnobAttribute> NoTrigger;
    std::vector<std::string> Expected;
};

// Builds the request envelope with render options under available_channels, where
// FillAvailableChannels reads them.
orsem::RequestWrapper Request(const FChannelCase& Case)
{
    orsem::RequestWrapper Request;
    orsem::RenderOptions* Options = Request.mutable_available_channels()->mutable_render_options();
    if (Case.Mode != EMode::Unset)
    {
        // Stencil maps to STENCILLAYER and RenderPass to RENDERPASS.
        Options->set_render_mode(Case.Mode == EMode::Stencil ? orsem::STENCILLAYER : orsem::RENDERPASS);
    }
    for (const auto& Knob : Case.Trigger)
    {
        *Options->mutable_knobs_trigger_rerender()->add_knobs() = Knob;
    }
    for (const auto& Knob : Case.NoTrigger)
    {
        *Options->mutable_knobs_no_trigger_rerender()->add_knobs() = Knob;
    }
    return Request;
}

TEST(ChannelList, PassNamesInOrder)
{
    const std::string Wo = "W\xc3\xb6rld"; // UTF-8 of an o with diaeresis
    const FChannelCase Cases[] = {
        {"no knobs", EMode::Unset, {}, {}, {"rgba"}},
        {"cubemap, nothing selected", EMode::Unset, {Cubemap}, {}, Faces("rgba")},
        {"cubemap among the knobs that do not re-render is not read", EMode::Unset, {}, {Cubemap, Passes({"Unlit"})},
            {"rgba", "Unlit"}},
        {"the first cubemap knob decides", EMode::Unset, {BoolKnob("renderAsCubemap", false), Cubemap}, {}, {"rgba"}},
        {"a cubemap knob of another case is another knob", EMode::Unset, {BoolKnob("RenderAsCubemap", true)}, {},
            {"rgba"}},
        {"object ids give three mattes after the main image", EMode::RenderPass, {},
            {Passes({"WorldDepth", "Cryptomatte"})}, Join({{"rgba"}, Mattes, {"WorldDepth"}})},
        {"mattes never get faces", EMode::RenderPass, {Cubemap}, {Passes({"WorldDepth", "cryptomatte"})},
            Join({Faces("rgba"), Mattes, Faces("WorldDepth")})},
        {"a pass selected twice counts once, spelled as the later row, where the earlier stood", EMode::RenderPass, {},
            {Passes({"worlddepth", "Unlit", "WorldDepth"})}, {"rgba", "WorldDepth", "Unlit"}},
        {"the selection comes from every selector knob, in order", EMode::RenderPass, {},
            {Passes({"Unlit"}), BoolKnob("disableToneCurve", true), Passes({"BaseColor"})},
            {"rgba", "Unlit", "BaseColor"}},
        {"names are not checked against the catalogue", EMode::RenderPass, {}, {Passes({"NoSuchPass"})},
            {"rgba", "NoSuchPass"}},
        {"rows without cells are skipped", EMode::RenderPass, {}, {TableKnob("renderPasses", {{}, {"Unlit"}, {}})},
            {"rgba", "Unlit"}},
        {"a selector sent as a true boolean selects its own name", EMode::RenderPass, {},
            {BoolKnob("renderPasses", true), BoolKnob("renderPasses", false)}, {"rgba", "renderPasses"}},
        {"selectors are named exactly", EMode::RenderPass, {}, {TableKnob("RenderPasses", {{"Unlit"}})}, {"rgba"}},
        {"selectors are read only from the knobs that do not re-render", EMode::RenderPass, {Passes({"Unlit"})}, {},
            {"rgba"}},
        {"layers in render-pass mode are ignored", EMode::RenderPass, {}, {Passes({"Unlit"}), Layers({"Chair"})},
            {"rgba", "Unlit"}},
        {"stencil layers: each layer's passes, then its main image", EMode::Stencil, {},
            {Passes({"WorldNormal"}), Layers({"Chair", "Lamp"})},
            {"rgba", "stencil_Chair_WorldNormal", "stencil_Chair_rgba", "stencil_Lamp_WorldNormal",
                "stencil_Lamp_rgba"}},
        {"the main image takes the place of object ids, which give nothing per layer", EMode::Stencil, {},
            {Passes({"Cryptomatte", "WorldNormal"}), Layers({"Chair", "Lamp"})},
            {"rgba", "stencil_Chair_rgba", "stencil_Chair_WorldNormal", "stencil_Lamp_rgba",
                "stencil_Lamp_WorldNormal"}},
        {"layer names are used unchanged", EMode::Stencil, {}, {Layers({"Big_Chair", "stencil_x"})},
            {"rgba", "stencil_Big_Chair_rgba", "stencil_stencil_x_rgba"}},
        {"stencil layers with cubemap faces", EMode::Stencil, {Cubemap}, {Layers({"Chair"}), Passes({"Unlit"})},
            Join({Faces("rgba"), Faces("stencil_Chair_Unlit"), Faces("stencil_Chair_rgba")})},
        {"stencil mode without a layer knob", EMode::Stencil, {}, {Passes({"Unlit"})}, {"rgba"}},
        {"stencil mode with a layer table without rows", EMode::Stencil, {}, {Passes({"Unlit"}), Layers({})}, {"rgba"}},
        {"every layer knob counts, named without regard to case; duplicates stay", EMode::Stencil, {},
            {Layers({"Chair"}), Layers({"Lamp", "Chair"}, "STENCILLAYERS")},
            {"rgba", "stencil_Chair_rgba", "stencil_Lamp_rgba", "stencil_Chair_rgba"}},
        {"the main image selected by the client keeps its place", EMode::Stencil, {},
            {Passes({"RGBA", "Unlit"}), Layers({"Chair"})}, {"rgba", "stencil_Chair_rgba", "stencil_Chair_Unlit"}},
        {"non-ASCII bytes become question marks", EMode::Stencil, {}, {Passes({Wo}), Layers({"St\xc3\xbchl"})},
            {"rgba", "stencil_St??hl_W??rld", "stencil_St??hl_rgba"}},
    };
    for (const FChannelCase& Case : Cases)
    {
        SCOPED_TRACE(Case.What);
        orsem::RespondAvailableChannels Answer;
        std::string Error;
        ASSERT_TRUE(FillAvailableChannels(Request(Case), Answer, Error)) << Error;
        // Every name stands for four pairs, so n names need 4n pairs.
        ASSERT_EQ(Answer.channels_size(), static_cast<int>(Case.Expected.size() * 4));
        std::vector<std::string> Names;
        for (int Index = 0; Index < Answer.channels_size(); ++Index)
        {
            const orsem::ChannelPair& Pair = Answer.channels(Index);
            // The pair at position k carries channel k % 4, so each name's group runs R, G, B, A.
            EXPECT_EQ(Pair.channel(), static_cast<orsem::Channel>(Index % 4)) << Pair.pass_name();
            // The first pair of a group gives its name; the three after it must repeat it.
            if (Index % 4 == 0)
            {
                Names.push_back(Pair.pass_name());
            }
            else
            {
                EXPECT_EQ(Pair.pass_name(), Names.back());
            }
        }
        // Names gathers one entry per group, so it is compared with Expected as a whole, order
        // included.
        EXPECT_EQ(Names, Case.Expected);
    }
}

// With no available_channels member at all, the answer is still the main image's four pairs,
// ending with A.
TEST(ChannelList, AnEnvelopeWithoutChannelMemberListsTheMainImage)
{
    orsem::RespondAvailableChannels Answer;
    std::string Error;
    ASSERT_TRUE(FillAvailableChannels(orsem::RequestWrapper(), Answer, Error));
    ASSERT_EQ(Answer.channels_size(), 4);
    EXPECT_EQ(Answer.channels(0).pass_name(), "rgba");
    EXPECT_EQ(Answer.channels(3).channel(), orsem::A);
}

TEST(ChannelList, AListLargerThanTheBoundIsRefusedBeforeItIsBuilt)
{
    // Every pass of the catalogue: object ids give nothing per layer, the
    // other 23 and the main image give 24 * 24 = 576 pairs per layer, and
    // the main image without a layer 24.
    std::vector<std::string> AllPasses;
    for (const FRenderPassDescription& Pass : RenderPassDescriptions)
    {
        AllPasses.emplace_back(Pass.Name);
    }
    // A stencil-mode cubemap request selecting every catalogue pass for LayerCount layers named
    // Layer0, Layer1 and so on.
    auto RequestWithLayers = [&AllPasses](int64 LayerCount) {
        std::vector<std::string> LayerNames;
        for (int64 Index = 0; Index < LayerCount; ++Index)
        {
            LayerNames.push_back("Layer" + std::to_string(Index));
        }
        // Passes and layers go among the knobs that do not re-render, where selectors are read;
        // the cubemap goes among the re-rendering ones.
        return Request({"", EMode::Stencil, {Cubemap}, {Passes(AllPasses), Layers(LayerNames)}, {}});
    };
    struct FBoundCase
    {
        int64 Layers;
        int64 Bound;
    };
    // 24 + 576 * 3 = 1752, exactly the three-layer count, so three layers fit and four, at 2328
    // pairs, do not.
    const int64 SmallBound = 24 + 576 * 3;
    // The third case is the fewest layers whose count passes MaxChannelPairs; 100000 layers ask
    // for 57,600,024 pairs.
    for (const FBoundCase Case : {FBoundCase{3, SmallBound}, FBoundCase{4, SmallBound},
             FBoundCase{(MaxChannelPairs - 24) / 576 + 1, MaxChannelPairs}, FBoundCase{100000, MaxChannelPairs}})
    {
        SCOPED_TRACE(Case.Layers);
        orsem::RespondAvailableChannels Answer;
        std::string Error;
        const bool bFilled = FillAvailableChannels(RequestWithLayers(Case.Layers), Answer, Error, Case.Bound);
        // The main image without a layer, plus 576 per layer: 24 + 576 * 4 = 2328 for four layers.
        const int64 Pairs = 24 + 576 * Case.Layers;
        // The fill succeeds exactly when the pair count is within the bound.
        ASSERT_EQ(bFilled, Pairs <= Case.Bound);
        if (bFilled)
        {
            EXPECT_EQ(Answer.channels_size(), Pairs);
            // Only the three-layer case gets here; its last pair belongs to Layer2 on the top
            // face, the last of the six.
            EXPECT_EQ(
                Answer.channels(Answer.channels_size() - 1).pass_name(), "stencil_Layer2_WorldPosition_cubemap_top");
        }
        else
        {
            // A refused list leaves the answer empty, and the error gives the count, e.g. 2328
            // channels for four layers.
            EXPECT_EQ(Answer.channels_size(), 0);
            EXPECT_NE(Error.find(std::to_string(Pairs) + " channels"), std::string::npos) << Error;
        }
    }
}

// An empty layer adds no stencil_ prefix, and the face index matters only with bCubemap set (face
// 3 is ignored in the first case).
TEST(ChannelList, MakePassNameForms)
{
    struct FNameCase
    {
        const char* Layer;
        const char* Pass;
        bool bCubemap;
        int32 Face;
        const char* Expected;
    };
    const FNameCase Cases[] = {
        {"", "WorldNormal", false, 3, "WorldNormal"},
        {"Chair_2", "WorldNormal", false, 0, "stencil_Chair_2_WorldNormal"},
        {"", "rgba", true, 4, "rgba_cubemap_bottom"},
        {"Chair_2", "WorldNormal", true, 3, "stencil_Chair_2_WorldNormal_cubemap_left"},
        {"", "rgba", true, 5, "rgba_cubemap_top"},
    };
    for (const FNameCase& Case : Cases)
    {
        EXPECT_EQ(MakePassName(Case.Layer, Case.Pass, Case.bCubemap, Case.Face), Case.Expected);
    }
}

// Selection names match without regard to case, and a freed place is filled by the next new name.
TEST(ChannelList, SelectionReusesAFreedPlace)
{
    FVeltrinSelectedPasses Selection;
    for (const char* Name : {"A", "B", "C"})
    {
        Selection.Add(Name);
    }
    // b finds B; once it is gone, a second removal finds nothing.
    EXPECT_TRUE(Selection.Remove("b"));
    EXPECT_FALSE(Selection.Remove("B"));
    EXPECT_FALSE(Selection.Contains("B"));
    // D takes the place B left, between A and C; E finds no free place and goes at the end.
    Selection.Add("D");
    Selection.Add("E");
    // a matches A, so it replaces that spelling in place instead of adding a fifth name.
    Selection.Add("a");
    EXPECT_EQ(Selection.Names(), (std::vector<std::string>{"a", "D", "C", "E"}));
    EXPECT_TRUE(Selection.Contains("d"));
    EXPECT_EQ(Selection.Num(), 4);
}

} // namespace
