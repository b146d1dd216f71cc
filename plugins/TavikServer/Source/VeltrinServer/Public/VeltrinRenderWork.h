#pragma once
// The work cap: the most work one render request may ask for, in
// sample-pixels. Each rendered sample (spatial x temporal, plus warm-up
// samples and frames) of every output pixel counts one. Catalogue bounds
// allow billions of samples; the cap answers such a request with an error
// instead of rendering for years.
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
