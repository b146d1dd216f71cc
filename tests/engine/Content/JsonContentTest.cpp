/*
 * Checks how JSON content readers report failure: ReadAtBoundary runs a reader and turns whatever
 * it throws into a reason string, and ParseMaterialJson reports bad fields or bad JSON that way
 * while leaving the caller's material data as it was.
 */
#include "Content/JsonContent.h"
#include "Content/Material.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(JsonContent, ReadAtBoundaryTurnsWhatAReaderThrowsIntoAReason)
{
    std::string Reason = "untouched";
    EXPECT_TRUE(JsonContent::ReadAtBoundary("thing", Reason, [] {}));
    EXPECT_EQ(Reason, "untouched");

    EXPECT_FALSE(
        JsonContent::ReadAtBoundary("thing", Reason, [] { throw FJsonContentError("\"a\" must be a number"); }));
    EXPECT_EQ(Reason, "\"a\" must be a number");

    EXPECT_FALSE(JsonContent::ReadAtBoundary("thing", Reason, [] { throw std::out_of_range("index 3"); }));
    EXPECT_EQ(Reason, "invalid thing: index 3");
}

TEST(JsonContent, AFormatsParseReportsItsReaderErrorsAndLeavesItsOutputAlone)
{
    FMaterialData Data;
    Data.ScalarParameters["kept"] = 1.f;
    std::string Reason;
    EXPECT_FALSE(ParseMaterialJson(R"({"scalarParameters": {"UnitScale": "big"}})", Data, Reason));
    EXPECT_EQ(Reason, "scalarParameters.UnitScale must be a number");
    // The failed parse must not have cleared or replaced Data, so the entry set before it is still
    // there.
    EXPECT_EQ(Data.ScalarParameters.count("kept"), 1u);

    EXPECT_FALSE(ParseMaterialJson("{", Data, Reason));
    EXPECT_EQ(Reason.rfind("invalid JSON: ", 0), 0u) << Reason;

    EXPECT_TRUE(ParseMaterialJson(R"({"scalarParameters": {"UnitScale": 2}})", Data, Reason)) << Reason;
    EXPECT_EQ(Data.ScalarParameters.at("UnitScale"), 2.f);
}
