#pragma once
// Readable forms of the sequence and metadata answers.
#include "message.pb.h"

#include <optional>
#include <string>

namespace TavikClient {

// The frame range, then one camera a line: frame, translation, rotation,
// projection and lens (focal length and aperture, or field of view).
std::string FormatSequence(const orsem::RespondSequenceInfo& Info);

// One "key = value" line per attribute, in the answer's order.
std::string FormatMetadata(const orsem::RespondMetadata& Metadata);

// The object-id manifest (the value of the "cryptomatte/<key>/manifest"
// attribute), or nothing when the answer has none.
std::optional<std::string> FindManifest(const orsem::RespondMetadata& Metadata);

} // namespace TavikClient
