// The in-memory stream EXR files are encoded through.
#include "MovieRenderPipeline/ExrMemoryStream.h"

#include <gtest/gtest.h>

#include <string>

namespace {
TEST(ExrMemoryStream, GrowsToTheFurthestWriteAndOverwritesAfterASeek)
{
    FExrMemoryStream Stream;
    Stream.write("abcdef", 6);
    Stream.seekp(2);
    Stream.write("XY", 2);
    EXPECT_EQ(Stream.tellp(), 4u);
    Stream.seekp(8);
    Stream.write("Z", 1);
    const std::vector<uint8>& Data = Stream.GetData();
    ASSERT_EQ(Data.size(), 9u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Data.data()), 6), "abXYef");
    EXPECT_EQ(Data[8], 'Z');

    // Taken, the bytes leave the stream, which starts over.
    const std::vector<uint8> Taken = Stream.TakeData();
    EXPECT_EQ(Taken.size(), 9u);
    EXPECT_TRUE(Stream.GetData().empty());
    EXPECT_EQ(Stream.tellp(), 0u);
}
} // namespace
