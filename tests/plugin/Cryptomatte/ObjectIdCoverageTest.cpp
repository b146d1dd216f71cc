// Ranking object ids by how many of a frame's samples saw them per pixel.
#include "VeltrinObjectIdCoverage.h"

#include <gtest/gtest.h>

namespace {
using FRanks = FVeltrinObjectIdCoverage::FRanks;

void ExpectRanks(const FRanks& Actual, const std::vector<std::pair<uint32, float>>& Expected)
{
    for (size_t I = 0; I < Actual.size(); ++I)
    {
        SCOPED_TRACE(I);
        const auto Want = I < Expected.size() ? Expected[I] : std::pair<uint32, float>{0, 0.f};
        EXPECT_EQ(Actual[I].Id, Want.first);
        EXPECT_FLOAT_EQ(Actual[I].Coverage, Want.second);
    }
}
}

TEST(ObjectIdCoverage, RanksIdsByCoverageOverTheSamples)
{
    FVeltrinObjectIdCoverage Coverage;
    Coverage.Reset({3, 1});
    // Pixel 0: 7 three times, 5 once (a tie with 9 goes to the smaller id),
    // 9 once, nothing three times. Pixel 1: eight different ids, one each.
    // Pixel 2: never anything.
    const std::vector<std::vector<uint32>> Samples = {
        {7, 11, 0}, {5, 12, 0}, {7, 13, 0}, {0, 14, 0}, {9, 15, 0}, {7, 16, 0}, {0, 17, 0}, {0, 18, 0}};
    for (const auto& Sample : Samples) ASSERT_TRUE(Coverage.AddSample(Sample));
    EXPECT_EQ(Coverage.GetNumSamples(), 8);

    ExpectRanks(Coverage.Rank(0, 0), {{7, 3 / 8.f}, {5, 1 / 8.f}, {9, 1 / 8.f}});
    // More ids than ranks: the six smallest of the equal ones are kept.
    ExpectRanks(Coverage.Rank(1, 0),
        {{11, 1 / 8.f}, {12, 1 / 8.f}, {13, 1 / 8.f}, {14, 1 / 8.f}, {15, 1 / 8.f}, {16, 1 / 8.f}});
    ExpectRanks(Coverage.Rank(2, 0), {});
    // Outside the image there is nothing.
    ExpectRanks(Coverage.Rank(3, 0), {});

    // A sample of another size is refused and changes nothing.
    EXPECT_FALSE(Coverage.AddSample({7, 7}));
    EXPECT_EQ(Coverage.GetNumSamples(), 8);

    Coverage.Reset({3, 1});
    EXPECT_EQ(Coverage.GetNumSamples(), 0);
    ExpectRanks(Coverage.Rank(0, 0), {});
}
