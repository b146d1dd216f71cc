#pragma once
// A glTF mesh as engine geometry: one section per triangle primitive, with
// its normals (read or made), texture coordinates and material slot.
#include "Content/GltfMatrix.h"
#include "Content/StaticMesh.h"

#include <memory>

namespace tinygltf {
class Model;
}

namespace Gltf {

// The triangles of a mesh moved by Relative (glTF space, metres) into the
// engine's axes and units.
std::shared_ptr<FStaticMeshGeometry> ConvertMesh(
    const tinygltf::Model& Model, int MeshIndex, const FMat4& Relative, size_t NumMaterials);

} // namespace Gltf
