#pragma once
// A glTF material as the engine's material data: its metallic-roughness
// factors and textures, the extensions read (emissive strength, specular),
// then its extras.
#include "Content/GltfImport.h"

#include <cstddef>

class FGltfTextures;

namespace tinygltf {
struct Material;
}

namespace Gltf {

// Index names the material in errors.
FImportedMaterial ConvertMaterial(const tinygltf::Material& Material, size_t Index, FGltfTextures& Textures);

} // namespace Gltf
