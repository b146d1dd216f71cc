/*
 * Counts, per pixel, how many samples saw each object id, and turns those counts into coverage
 * fractions. Reset sizes the buffers and must come before AddSample, and each AddSample is one
 * full-image sample. Rank reads back the sorted ids. A pixel's first id lives in First and any
 * later ids go in the Others map, so pixels that see one object allocate nothing.
 */
#include "VeltrinObjectIdCoverage.h"

#include <algorithm>

void FVeltrinObjectIdCoverage::Reset(FIntPoint InSize)
{
    // Negative sizes are clamped to zero.
    Size = {std::max(0, InSize.X), std::max(0, InSize.Y)};
    NumSamples = 0;
    First.assign(static_cast<size_t>(Size.X) * static_cast<size_t>(Size.Y), FCount{});
    Others.clear();
}

bool FVeltrinObjectIdCoverage::AddSample(const std::vector<uint32>& Ids)
{
    // A sample of the wrong size is refused and NumSamples does not change.
    if (Ids.size() != First.size())
    {
        return false;
    }
    for (size_t Pixel = 0; Pixel < Ids.size(); ++Pixel)
    {
        const uint32 Id = Ids[Pixel];
        // Id 0 means the sample hit nothing. It adds no count, but NumSamples still grows, so the
        // pixel's coverage drops.
        if (Id == 0)
        {
            continue;
        }
        FCount& Main = First[Pixel];
        // The first non-zero id to arrive claims the pixel's main slot.
        if (Main.Id == Id || Main.Id == 0)
        {
            Main.Id = Id;
            ++Main.Count;
            continue;
        }
        std::vector<FCount>& Rest = Others[Pixel];
        const auto Found = std::find_if(Rest.begin(), Rest.end(), [Id](const FCount& C) { return C.Id == Id; });
        if (Found != Rest.end())
        {
            ++Found->Count;
        }
        else
        {
            Rest.push_back({Id, 1});
        }
    }
    ++NumSamples;
    return true;
}

FVeltrinObjectIdCoverage::FRanks FVeltrinObjectIdCoverage::Rank(int32 X, int32 Y) const
{
    FRanks Ranks{};
    // Out-of-range pixels and a buffer with no samples return all-zero ranks.
    if (X < 0 || Y < 0 || X >= Size.X || Y >= Size.Y || NumSamples == 0)
    {
        return Ranks;
    }
    const size_t Pixel = static_cast<size_t>(Y) * static_cast<size_t>(Size.X) + static_cast<size_t>(X);
    const float Samples = static_cast<float>(NumSamples);
    const auto Rest = Others.find(Pixel);
    if (Rest == Others.end())
    {
        // The common case, without sorting: one object or none.
        if (First[Pixel].Id != 0)
        {
            Ranks[0] = {First[Pixel].Id, static_cast<float>(First[Pixel].Count) / Samples};
        }
        return Ranks;
    }
    std::vector<FCount> Counts = Rest->second;
    Counts.push_back(First[Pixel]);
    // Sorted by count, highest first, with ties going to the smaller id so output is repeatable.
    // For example, over 3 samples, id A seen twice and B once gives A 0.667 and B 0.333.
    std::sort(Counts.begin(), Counts.end(),
        [](const FCount& A, const FCount& B) { return A.Count != B.Count ? A.Count > B.Count : A.Id < B.Id; });
    // Ids beyond the number of rank slots are dropped.
    for (size_t I = 0; I < Counts.size() && I < Ranks.size(); ++I)
    {
        Ranks[I] = {Counts[I].Id, static_cast<float>(Counts[I].Count) / Samples};
    }
    return Ranks;
}
