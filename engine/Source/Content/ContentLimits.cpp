/*
 * Keeps the current limits in two relaxed atomics, seeded from FContentLimits' defaults, so Get
 * and Set may be called from any thread. The two fields are stored one after the other, not as one
 * unit.
 */
#include "Content/ContentLimits.h"

#include <fmt/format.h>

#include <atomic>

namespace {
std::atomic<uint64> TextureMemoryBudgetBytes{FContentLimits().TextureMemoryBudgetBytes};
std::atomic<int64> MaxSequenceKeys{FContentLimits().MaxSequenceKeys};
}

namespace ContentLimits {
FContentLimits Get()
{
    FContentLimits Limits;
    Limits.TextureMemoryBudgetBytes = TextureMemoryBudgetBytes.load(std::memory_order_relaxed);
    Limits.MaxSequenceKeys = MaxSequenceKeys.load(std::memory_order_relaxed);
    return Limits;
}

void Set(const FContentLimits& Limits)
{
    TextureMemoryBudgetBytes.store(Limits.TextureMemoryBudgetBytes, std::memory_order_relaxed);
    MaxSequenceKeys.store(Limits.MaxSequenceKeys, std::memory_order_relaxed);
}

std::string BytesText(uint64 Bytes)
{
    constexpr uint64 MiB = uint64(1) << 20;
    // A whole number of MiB prints bare ("2 MiB"). Any other size from one MiB up gets one
    // decimal: 1572864 gives "1.5 MiB". Zero and anything smaller print as bytes, so 0 gives "0
    // bytes".
    if (Bytes != 0 && Bytes % MiB == 0) return fmt::format("{} MiB", Bytes / MiB);
    if (Bytes >= MiB) return fmt::format("{:.1f} MiB", static_cast<double>(Bytes) / MiB);
    return fmt::format("{} bytes", Bytes);
}
} // namespace ContentLimits
