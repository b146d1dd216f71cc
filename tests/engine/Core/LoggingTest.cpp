// Logging: categories filter by verbosity before the sinks see a line.
#include "Core/Logging.h"

#include <gtest/gtest.h>

namespace {

TEST(Logging, SinksSeeLinesAtOrAboveTheCategoryVerbosity)
{
    FLogCategory LogTestCategory("LogTestCategory", ELogVerbosity::Display);
    FLogCapture Capture;
    VLOG(LogTestCategory, Warning, "warned {}", 1);
    VLOG(LogTestCategory, Log, "dropped");
    EXPECT_TRUE(Capture.Contains("LogTestCategory", ELogVerbosity::Warning, "warned 1"));
    EXPECT_FALSE(Capture.Contains("dropped"));
    EXPECT_EQ(ParseLogVerbosity("verbose"), ELogVerbosity::Verbose);
    EXPECT_FALSE(ParseLogVerbosity("loud").has_value());
}

} // namespace
