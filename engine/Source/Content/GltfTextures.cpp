#include "Content/GltfTextures.h"

#include "Content/PackageLoader.h"

#include <tiny_gltf.h>

namespace {
ETextureWrap WrapOf(int Mode)
{
    switch (Mode)
    {
    case TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE: return ETextureWrap::Clamp;
    case TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT: return ETextureWrap::Mirror;
    default: return ETextureWrap::Repeat;
    }
}

std::string ImageName(const tinygltf::Model& Model, int Index)
{
    const tinygltf::Image& Image = Model.images[static_cast<size_t>(Index)];
    if (!Image.uri.empty() && !tinygltf::IsDataURI(Image.uri)) return "\"" + Image.uri + "\"";
    return Image.name.empty() ? "image " + std::to_string(Index) : "image " + std::to_string(Index) + " (\"" + Image.name + "\")";
}
}

bool FGltfTextures::LoadEmbeddedImage(int ImageIndex, const unsigned char* Bytes, int Size, void* Self)
{
    FGltfTextures& Textures = *static_cast<FGltfTextures*>(Self);
    std::string Error;
    std::shared_ptr<FTextureData> Texture = DecodeTexture(Bytes, Size > 0 ? static_cast<size_t>(Size) : 0, "image " + std::to_string(ImageIndex), Error);
    if (Texture) Textures.Images[ImageIndex] = std::move(Texture);
    else Textures.Failures[ImageIndex] = Error;
    return true;
}

void FGltfTextures::LoadExternalImages(const tinygltf::Model& Model, const std::string& InMapName, const FReadFile& ReadFile)
{
    MapName = InMapName;
    for (size_t Index = 0; Index < Model.images.size(); ++Index)
    {
        const tinygltf::Image& Image = Model.images[Index];
        const int Key = static_cast<int>(Index);
        if (Image.uri.empty() || tinygltf::IsDataURI(Image.uri) || Images.count(Key) || Failures.count(Key)) continue;
        std::vector<unsigned char> Bytes;
        std::string Reason;
        if (!ReadFile(Image.uri, Bytes, Reason))
        {
            Failures[Key] = Reason;
            continue;
        }
        std::shared_ptr<FTextureData> Texture = DecodeTexture(Bytes.data(), Bytes.size(), Image.uri, Reason);
        if (Texture) Images[Key] = std::move(Texture);
        else Failures[Key] = Reason;
    }
    for (const auto& [Index, Reason] : Failures)
    {
        VLOG(LogContent, Error, "{}: {} cannot be used as a texture ({}); its materials use their factors", MapName, ImageName(Model, Index), Reason);
    }
}

std::shared_ptr<const FTextureData> FGltfTextures::TextureOf(const tinygltf::Model& Model, int TextureIndex) const
{
    if (TextureIndex < 0 || static_cast<size_t>(TextureIndex) >= Model.textures.size()) return nullptr;
    const tinygltf::Texture& Texture = Model.textures[static_cast<size_t>(TextureIndex)];
    const auto Found = Images.find(Texture.source);
    if (Found == Images.end()) return nullptr;
    if (Texture.sampler < 0 || static_cast<size_t>(Texture.sampler) >= Model.samplers.size()) return Found->second;
    // The decoded image carries the default sampler (repeat, trilinear); a
    // texture with another sampler gets a copy of its own.
    const tinygltf::Sampler& Sampler = Model.samplers[static_cast<size_t>(Texture.sampler)];
    FTextureSampler Wanted;
    Wanted.WrapU = WrapOf(Sampler.wrapS);
    Wanted.WrapV = WrapOf(Sampler.wrapT);
    Wanted.bNearestMagnification = Sampler.magFilter == TINYGLTF_TEXTURE_FILTER_NEAREST;
    Wanted.bNoMips = Sampler.minFilter == TINYGLTF_TEXTURE_FILTER_NEAREST || Sampler.minFilter == TINYGLTF_TEXTURE_FILTER_LINEAR;
    const FTextureSampler& Held = Found->second->Sampler;
    if (Held.WrapU == Wanted.WrapU && Held.WrapV == Wanted.WrapV && Held.bNearestMagnification == Wanted.bNearestMagnification &&
        Held.bNoMips == Wanted.bNoMips)
    {
        return Found->second;
    }
    auto Copy = std::make_shared<FTextureData>(*Found->second);
    Copy->Sampler = Wanted;
    return Copy;
}

void FGltfTextures::Apply(const tinygltf::Model& Model, const tinygltf::Material& Material, FMaterialData& Out) const
{
    const auto Slot = [&](int TextureIndex, int TexCoord) {
        FMaterialTexture Result;
        Result.Texture = TextureOf(Model, TextureIndex);
        Result.TexCoord = TexCoord;
        return Result;
    };
    const tinygltf::PbrMetallicRoughness& Pbr = Material.pbrMetallicRoughness;
    Out.BaseColorTexture = Slot(Pbr.baseColorTexture.index, Pbr.baseColorTexture.texCoord);
    Out.MetallicRoughnessTexture = Slot(Pbr.metallicRoughnessTexture.index, Pbr.metallicRoughnessTexture.texCoord);
    Out.NormalTexture = Slot(Material.normalTexture.index, Material.normalTexture.texCoord);
    Out.NormalScale = static_cast<float>(Material.normalTexture.scale);
    Out.OcclusionTexture = Slot(Material.occlusionTexture.index, Material.occlusionTexture.texCoord);
    Out.OcclusionStrength = static_cast<float>(Material.occlusionTexture.strength);
    Out.EmissiveTexture = Slot(Material.emissiveTexture.index, Material.emissiveTexture.texCoord);
}
