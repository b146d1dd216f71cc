#pragma once
// How often each object id was seen in each pixel over the samples of one
// frame, and the ids ranked by that coverage. Ids are never averaged: an
// average of two ids is a third id that names nothing.
#include "Core/CoreTypes.h"
#include "Core/Math.h"

#include <array>
#include <unordered_map>
#include <vector>

class FVeltrinObjectIdCoverage
{
public:
    struct FRank
    {
        uint32 Id = 0;
        float Coverage = 0.f;
    };
    static constexpr int32 NumRanks = 6;
    using FRanks = std::array<FRank, NumRanks>;

    // Sizes the table for Size pixels and forgets every sample.
    void Reset(FIntPoint InSize);
    FIntPoint GetSize() const { return Size; }
    int32 GetNumSamples() const { return NumSamples; }

    // One sample: the id seen in each pixel (rows from the top), 0 for none.
    // A sample of another size is refused (false).
    bool AddSample(const std::vector<uint32>& Ids);

    // The pixel's ids by coverage, largest first (equal coverage: smaller id
    // first); coverage is the share of the samples that saw the id, so a
    // pixel's coverages sum to at most 1 (less where it saw nothing, or more
    // ids than there are ranks). Unused ranks are {0, 0}.
    FRanks Rank(int32 X, int32 Y) const;

private:
    struct FCount
    {
        uint32 Id = 0;
        uint32 Count = 0;
    };

    FIntPoint Size;
    int32 NumSamples = 0;
    // Most pixels see one object: its count sits here, the rare others (at
    // edges) beside it.
    std::vector<FCount> First;
    std::unordered_map<size_t, std::vector<FCount>> Others;
};
