#pragma once
// The names a render command line gives (passes, stencil layers, console
// variables) checked against what the server knows, before the render: the
// server takes an unknown name without complaint and renders nothing for it.
#include "RenderCommand.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace TavikClient {

// Up to MaxCount names of Known, closest to Name first by an edit distance
// that ignores case (so a wrong case is suggested first); names at the same
// distance keep Known's order. Known's duplicates are offered once.
std::vector<std::string> ClosestNames(
    std::string_view Name, const std::vector<std::string>& Known, size_t MaxCount = 3);

// "unknown pass 'WorldNormals'; did you mean WorldNormal?": What names the
// kind of name, Known the names that exist.
std::string DescribeUnknownName(const char* What, const std::string& Name, const std::vector<std::string>& Known);

// The pass names the render-info answer offers (its "renderPasses" table)
// and the main image's.
std::vector<std::string> OfferedPassNames(const orsem::RespondRenderInfo& Info);

// Checks the passes, layers and console variables of Request (as
// PrepareRenderRequest built it from Arguments, with Info its render-info
// answer) against the server: the layers against the map's renderable
// actors, the console variables with the verify request. Names must match
// exactly, as the server's pass lookup does. Returns the messages for the
// unknown names (empty when all are known); false when a question went
// unanswered, with the message in OutError and why in OutFailure.
bool FindUnknownNames(const FOptions& Server, const FRenderArguments& Arguments, const orsem::RespondRenderInfo& Info,
    const orsem::RequestWrapper& Request, std::vector<std::string>& OutUnknown, std::string& OutError,
    ERequestFailure& OutFailure);

} // namespace TavikClient
