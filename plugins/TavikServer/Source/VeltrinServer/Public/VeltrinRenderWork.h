#pragma once
// What one render request may cost, checked before anything is allocated.
// The work cap: the most work one render may ask for, in sample-pixels. Each
// rendered sample (spatial x temporal, plus warm-up samples and frames) of
// every output pixel counts one. Catalogue bounds allow billions of samples;
// the cap answers such a request with an error instead of rendering for
// years. The memory budget: the render's estimated peak memory, which the
// work cap does not bound (one sample of a huge padded image), against
// RenderMemoryBudgetMiB.
#include "Core/CoreTypes.h"

#include <string>

class UMoviePipelineMasterConfig;

// TAVIK_MAX_RENDER_WORK in the server's environment sets another cap.
inline constexpr int64 DefaultMaxRenderWork = 100'000'000'000LL;
int64 GetMaxRenderWork();

// The work Configuration asks for at Width x Height (each image widened by
// the deferred passes' overdraw on every side); false with the client's
// error text when it is above MaxWork, or when the overdraw is negative or
// makes images larger than the largest output size.
bool CheckRenderWork(
    const UMoviePipelineMasterConfig& Configuration, int32 Width, int32 Height, int64 MaxWork, std::string& OutError);

// What the budget is resolved from when RenderMemoryBudgetMiB is 0, in
// bytes; 0 where there is no such limit.
struct FRenderMemoryLimits
{
    int64 PhysicalBytes = 0;
    // The address-space limit less what the process has mapped already.
    int64 AddressSpaceLeftBytes = 0;
    int64 ControlGroupBytes = 0;
};
FRenderMemoryLimits ReadRenderMemoryLimits();
// The budget in MiB: SettingMiB when above 0, else half the smallest of
// Limits (the other half is the process's own: content, the answer on the
// wire, other connections).
int64 ResolveRenderMemoryBudgetMiB(int32 SettingMiB, const FRenderMemoryLimits& Limits);

// The peak memory, in bytes, a render of Configuration at Width x Height
// needs (each image widened by the overscan on every side).
double EstimateRenderMemoryBytes(const UMoviePipelineMasterConfig& Configuration, int32 Width, int32 Height);
// False with the client's error text when the estimate is above BudgetMiB.
bool CheckRenderMemory(
    const UMoviePipelineMasterConfig& Configuration, int32 Width, int32 Height, int64 BudgetMiB, std::string& OutError);
