#pragma once
// The textures a glTF file's materials sample: images (PNG, JPEG) embedded
// as data, held in a buffer view or in a file beside the map, decoded once
// and paired with their samplers. An image that cannot be used is an error
// line naming it, and the materials sampling it keep their factors alone.
#include "Content/Material.h"
#include "Content/Texture.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tinygltf {
class Model;
}

class FGltfTextures
{
public:
    // Reads a file named by an image URI (percent-encoded, relative to the
    // map), within the same limits as the map's buffers.
    using FReadExternal =
        std::function<bool(const std::string& Uri, std::vector<unsigned char>& OutBytes, std::string& OutReason)>;

    FGltfTextures(const tinygltf::Model& InModel, std::string InMapName, FReadExternal InReadExternal);

    // The texture of a material's texture slot; empty when there is none or
    // it cannot be used. Where names the slot for the error line.
    FMaterialTexture Get(int TextureIndex, int TexCoord, const std::string& Where);

private:
    std::shared_ptr<FTextureData> DecodeImage(int ImageIndex);
    std::string ImageName(int ImageIndex) const;

    const tinygltf::Model& Model;
    std::string MapName;
    FReadExternal ReadExternal;
    std::vector<bool> ImageTried;
    std::vector<std::shared_ptr<FTextureData>> Images;
    std::vector<bool> TextureTried;
    std::vector<std::shared_ptr<const FTextureData>> Textures;
};
