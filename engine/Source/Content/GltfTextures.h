#pragma once
// The textures of a glTF map's materials: images decoded once per map
// (embedded ones as the loader hands them over, files beside the map read
// through the content rules), with their samplers. An image that is
// missing, unreadable or too large is an Error line naming it; materials
// that use it keep their factors.
#include "Content/Material.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tinygltf {
class Model;
struct Material;
}

class FGltfTextures
{
public:
    // Reads a file the map names (a URI relative to it); false with a reason.
    using FReadFile = std::function<bool(const std::string& Uri, std::vector<unsigned char>& OutBytes, std::string& OutReason)>;

    // The image loader the glTF reader calls for every embedded image:
    // decodes it, and never fails the map.
    static bool LoadEmbeddedImage(int ImageIndex, const unsigned char* Bytes, int Size, void* Self);

    // Decodes the images that are files beside the map; call once the map
    // has been read.
    void LoadExternalImages(const tinygltf::Model& Model, const std::string& MapName, const FReadFile& ReadFile);

    // Sets the texture slots of Out from a glTF material.
    void Apply(const tinygltf::Model& Model, const tinygltf::Material& Material, FMaterialData& Out) const;

private:
    std::shared_ptr<const FTextureData> TextureOf(const tinygltf::Model& Model, int TextureIndex) const;

    std::string MapName;
    std::map<int, std::shared_ptr<FTextureData>> Images;
    std::map<int, std::string> Failures;
};
