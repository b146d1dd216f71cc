// Console variables: lookup without regard to case, set-by priority.
#include "Core/ConsoleManager.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The manager is shared by the whole process, so every value changed here is put back with
// ForceSet before the test ends.
TEST(ConsoleManager, VariablesAreFoundWithoutRegardToCaseAndHonourPriority)
{
    IConsoleManager& Manager = IConsoleManager::Get();
    for (const char* Name : {"r.ScreenPercentage", "r.CustomDepth", "r.MotionBlurQuality", "r.MotionBlur.Amount",
             "r.MotionBlur.Max", "r.BufferVisualizationDumpFramesAsHDR", "r.PostProcessingColorFormat"})
    {
        EXPECT_NE(Manager.FindConsoleVariable(Name), nullptr) << Name;
    }
    IConsoleVariable* Variable = Manager.FindConsoleVariable("R.SCREENPERCENTAGE");
    ASSERT_NE(Variable, nullptr);
    const std::string Saved = Variable->GetString();
    const EConsoleVariableSetBy SavedBy = Variable->GetSetBy();
    EXPECT_TRUE(Variable->Set(50.0f, EConsoleVariableSetBy::Console));
    EXPECT_FLOAT_EQ(Variable->GetFloat(), 50.0f);
    EXPECT_FALSE(Variable->Set(75.0f, EConsoleVariableSetBy::Code)); // lower priority
    // A refused Set leaves the value at 50, not 75.
    EXPECT_FLOAT_EQ(Variable->GetFloat(), 50.0f);
    // Restores the saved text and setter; a plain Set at a priority below Console would be
    // refused, as the check above shows.
    Variable->ForceSet(Saved, SavedBy);
    EXPECT_EQ(Manager.FindConsoleVariable("stat"), nullptr);
    // "stat" is a console command but not a variable, so a variable lookup of it returns null.
    EXPECT_TRUE(Manager.IsConsoleCommand("stat"));
}

TEST(ConsoleManager, ValueLookupsFallBackToTheDefaultOnlyWithoutAVariable)
{
    IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable("r.ScreenPercentage");
    ASSERT_NE(Variable, nullptr);
    const std::string Saved = Variable->GetString();
    const EConsoleVariableSetBy SavedBy = Variable->GetSetBy();
    Variable->ForceSet("37.5", EConsoleVariableSetBy::Console);
    EXPECT_FLOAT_EQ(GetConsoleFloat("r.screenpercentage", 100.f), 37.5f);
    // The int lookup of 37.5 gives 37, with the fraction dropped.
    EXPECT_EQ(GetConsoleInt("r.ScreenPercentage", 100), 37);
    Variable->ForceSet(Saved, SavedBy);
    // A command of that name is not a variable.
    EXPECT_EQ(GetConsoleInt("stat", 7), 7);
    // Only a name with no variable falls back to the given default.
    EXPECT_FLOAT_EQ(GetConsoleFloat("r.NoSuchVariable", 2.5f), 2.5f);
}

} // namespace
