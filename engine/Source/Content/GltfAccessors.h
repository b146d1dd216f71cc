#pragma once
// glTF accessors read as doubles: every element checked against its buffer
// view and buffer before it is read, sparse substitutions applied, and a
// value that is not finite refused.
#include <string>
#include <vector>

namespace tinygltf {
class Model;
}

namespace Gltf {

// Reads accessor Index as doubles, as many per element as ExpectedType (a
// TINYGLTF_TYPE_*) has components, with its sparse substitutions applied.
// Where names the reader for the error.
std::vector<double> ReadAccessor(const tinygltf::Model& Model, int Index, int ExpectedType, const std::string& Where);

} // namespace Gltf
