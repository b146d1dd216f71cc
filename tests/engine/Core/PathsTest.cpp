// Paths: directory and base-name parts, directory existence.
#include "Core/Paths.h"

#include <gtest/gtest.h>

namespace {

TEST(Paths, DirectoryPartAndExistence)
{
    EXPECT_EQ(FPaths::GetPath("/a/b/c.exr"), "/a/b");
    EXPECT_EQ(FPaths::GetPath("c.exr"), "");
    // GetBaseFilename drops the directory and everything from the first dot, so
    // "Room.sequence.json" leaves just "Room".
    EXPECT_EQ(FPaths::GetBaseFilename("/x/Room.sequence.json"), "Room");
    EXPECT_TRUE(FPaths::DirectoryExists("/tmp"));
    EXPECT_FALSE(FPaths::DirectoryExists(""));
    EXPECT_FALSE(FPaths::DirectoryExists("/no/such/dir"));
}

} // namespace
