#pragma once
// `tavik-client render` from arguments to files: the requests it makes in
// turn, the image it writes or the frames it waits for, and what it prints.
#include "RenderCommand.h"

namespace TavikClient {

// Renders one frame and writes its passes to a file, or asks the server to
// render a frame range to files of its own (and follows them with --wait).
// Unless bCheckNames is false, the passes, layers and console variables are
// checked against the server first and an unknown one renders nothing
// (NameCheck.h). Returns the exit status (ExitCodes.h); messages go to stderr.
int RunRender(const FOptions& Server, const FRenderArguments& Arguments, bool bCheckNames = true);

} // namespace TavikClient
