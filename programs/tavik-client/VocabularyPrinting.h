#pragma once
// Readable forms of the render-vocabulary answers: the knobs as tables, the
// channel list one pair a line.
#include "message.pb.h"

#include <string>

namespace TavikClient {

// The pass knobs and the setting knobs, one line each (name, type, default,
// bounds) under the tabs and dividers that head their groups, followed by
// the rows of the knobs' tables.
std::string FormatRenderInfo(const orsem::RespondRenderInfo& Info);

// One "<pass>.<channel>" line per pair, in the answer's order.
std::string FormatChannels(const orsem::RespondAvailableChannels& Channels);

} // namespace TavikClient
