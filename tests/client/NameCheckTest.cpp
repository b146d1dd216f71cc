// The suggestions the render command makes for a name the server does not
// know, and the pass names it reads from a render-info answer.
#include "NameCheck.h"

#include <gtest/gtest.h>

namespace {

using TavikClient::ClosestNames;

const std::vector<std::string> Passes = {
    "rgba", "WorldNormal", "WorldPosition", "WorldDepth", "AmbientOcclusion", "Cryptomatte", "Velocity"};

TEST(NameCheck, SuggestsTheClosestNamesFirst)
{
    struct FCase
    {
        const char* Name;
        size_t MaxCount;
        std::vector<std::string> Expected;
    };
    const FCase Cases[] = {
        // A trailing typo: the one-edit name first.
        {"WorldNormals", 1, {"WorldNormal"}},
        // A wrong case costs nothing, so the right spelling leads.
        {"worldnormal", 1, {"WorldNormal"}},
        {"WORLDDEPTH", 2, {"WorldDepth", "WorldNormal"}},
        {"velocty", 1, {"Velocity"}},
        // Never more than asked for, nor more than are known.
        {"Cryptomate", 0, {}},
        {"x", 10,
            {"rgba", "Velocity", "WorldDepth", "WorldNormal", "Cryptomatte", "WorldPosition", "AmbientOcclusion"}},
    };
    for (const FCase& Case : Cases)
    {
        EXPECT_EQ(ClosestNames(Case.Name, Passes, Case.MaxCount), Case.Expected) << Case.Name;
    }
    EXPECT_TRUE(ClosestNames("Anything", {}).empty());
    // Ties keep the known names' order, not the alphabet's.
    EXPECT_EQ(ClosestNames("Lamp", {"Lamp_2", "Lamp_1", "Table", "Lamps"}),
        (std::vector<std::string>{"Lamps", "Lamp_2", "Lamp_1"}));
    // A name listed twice is offered once.
    EXPECT_EQ(ClosestNames("Chair", {"Chair_1", "Chair_1", "Table"}), (std::vector<std::string>{"Chair_1", "Table"}));
}

TEST(NameCheck, MessageListsUpToThreeSuggestions)
{
    EXPECT_EQ(TavikClient::DescribeUnknownName("pass", "WorldNormals", {"WorldNormal"}),
        "unknown pass 'WorldNormals'; did you mean WorldNormal?");
    EXPECT_EQ(TavikClient::DescribeUnknownName("layer actor", "Lamp", {"Lamp_2", "Lamp_1", "Table", "Lamps"}),
        "unknown layer actor 'Lamp'; did you mean Lamps, Lamp_2 or Lamp_1?");
    EXPECT_EQ(TavikClient::DescribeUnknownName("layer actor", "Sofa", {}),
        "unknown layer actor 'Sofa' (the server offers none)");
}

TEST(NameCheck, ReadsThePassTableOfTheRenderInfo)
{
    orsem::RespondRenderInfo Info;
    orsem::KnobAttribute& Other = *Info.add_render_pass_knobs();
    Other.set_name("stencilLayers");
    Other.mutable_table()->add_entries()->add_column_entries("Sofa");
    orsem::KnobAttribute& Table = *Info.add_render_pass_knobs();
    Table.set_name("renderPasses");
    for (const char* Name : {"WorldNormal", "Velocity"})
    {
        orsem::TableEntry& Row = *Table.mutable_table()->add_entries();
        Row.add_column_entries(Name);
        Row.add_column_entries("a description, not a name");
    }
    // The main image is always there, whether the table names it or not.
    EXPECT_EQ(TavikClient::OfferedPassNames(Info), (std::vector<std::string>{"rgba", "WorldNormal", "Velocity"}));
}

} // namespace
