#pragma once
// Bounds on the memory content takes once read: the decoded textures of one
// map and the keys of one level sequence. A file cannot say how large it will
// be once decoded (a PNG of a few hundred KB may hold 8192x8192 texels), so
// both are checked against what the file's header or a count of its keys
// says before anything is built. The server sets them from its settings when
// it starts; tools and tests that never do are bounded by the defaults.
#include "Core/CoreTypes.h"

#include <string>

struct FContentLimits
{
    static constexpr uint64 DefaultTextureMemoryBudgetMiB = 1024;
    static constexpr int64 DefaultMaxSequenceKeys = 200000;

    // Decoded texels of one map's textures, mip chains included.
    uint64 TextureMemoryBudgetBytes = DefaultTextureMemoryBudgetMiB << 20;
    // Keys of one level sequence, every track's together.
    int64 MaxSequenceKeys = DefaultMaxSequenceKeys;

    bool operator==(const FContentLimits&) const = default;
};

namespace ContentLimits {
FContentLimits Get();
void Set(const FContentLimits& Limits);
// A size for log lines: "1 MiB", "1.5 MiB", or bytes below one MiB.
std::string BytesText(uint64 Bytes);
} // namespace ContentLimits
