// Console variables: lookup without regard to case, set-by priority.
#include "Core/ConsoleManager.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
    EXPECT_FLOAT_EQ(Variable->GetFloat(), 50.0f);
    Variable->ForceSet(Saved, SavedBy);
    EXPECT_EQ(Manager.FindConsoleVariable("stat"), nullptr);
    EXPECT_TRUE(Manager.IsConsoleCommand("stat"));
}

} // namespace
