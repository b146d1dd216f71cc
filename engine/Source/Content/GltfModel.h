#pragma once
// What the parts of the glTF importer share: tinygltf's model, whose header
// is included here alone with the warnings it raises switched off (the
// implementation is compiled once, in GltfImport.cpp), and the error that
// ends an import with its reason. Only the importer's own sources include
// it: tinygltf is private to the content library.
#include <stdexcept>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-variable"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wtype-limits"
#include <tiny_gltf.h>
#pragma GCC diagnostic pop

namespace Gltf {
// ImportGltfFile turns it into the map's one error line.
class FImportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
} // namespace Gltf
