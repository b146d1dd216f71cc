#pragma once
// The textures a glTF file's materials sample: images (PNG, JPEG) embedded
// as data, held in a buffer view or in a file beside the map, decoded once
// and paired with their samplers. An image that cannot be used is an error
// line naming it, and the materials sampling it keep their factors alone.
// The map's decoded texels stay within the content limits' texture budget:
// each image's size is read from its header first, and one that would pass
// the budget is refused without being decoded.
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
    // Takes Bytes out of what is left of the budget; false, taking nothing,
    // with a reason naming What when they do not fit.
    bool Charge(uint64 Bytes, const std::string& What, std::string& OutReason);

    const tinygltf::Model& Model;
    std::string MapName;
    FReadExternal ReadExternal;
    uint64 BudgetBytes;
    uint64 UsedBytes = 0;
    std::vector<bool> ImageTried;
    std::vector<std::shared_ptr<FTextureData>> Images;
    std::vector<bool> TextureTried;
    std::vector<std::shared_ptr<const FTextureData>> Textures;
};
