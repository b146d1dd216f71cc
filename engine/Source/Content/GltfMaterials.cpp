/*
 * Converts one glTF material into engine material data: core metallic-roughness factors, two
 * extensions read from the material's extensions JSON, its alpha mode and five texture slots
 * resolved through the shared FGltfTextures cache. Extras are applied last, after every other
 * field is set.
 */
#include "Content/GltfMaterials.h"

#include "Content/GltfExtras.h"
#include "Content/GltfModel.h"
#include "Content/GltfTextures.h"

#include <algorithm>

namespace Gltf {

using JsonContent::json;

FImportedMaterial ConvertMaterial(const tinygltf::Material& Material, size_t Index, FGltfTextures& Textures)
{
    // Where prefixes every error and log message, e.g. "material 3 base colour".
    const std::string Where = "material " + std::to_string(Index);
    FImportedMaterial Out;
    Out.Name = Material.name;
    FMaterialData& Data = Out.Data;
    const auto& Pbr = Material.pbrMetallicRoughness;
    // Only a full RGBA factor is read; otherwise BaseColor and Opacity keep their defaults. The
    // factor's alpha goes to Opacity while the colour's own alpha is fixed at 1.
    if (Pbr.baseColorFactor.size() == 4)
    {
        Data.BaseColor = {static_cast<float>(Pbr.baseColorFactor[0]), static_cast<float>(Pbr.baseColorFactor[1]),
            static_cast<float>(Pbr.baseColorFactor[2]), 1.f};
        Data.Opacity = static_cast<float>(Pbr.baseColorFactor[3]);
    }
    // Factors outside 0..1 are clamped, e.g. a metallic factor of 1.5 becomes 1.
    Data.Metallic = static_cast<float>(std::clamp(Pbr.metallicFactor, 0.0, 1.0));
    Data.Roughness = static_cast<float>(std::clamp(Pbr.roughnessFactor, 0.0, 1.0));
    double EmissiveStrength = 1.0;
    const json Extensions = ParseExtras(Material.extensions_json_string);
    if (const auto Strength = Extensions.find("KHR_materials_emissive_strength");
        Strength != Extensions.end() && Strength->is_object())
    {
        EmissiveStrength = Strength->value("emissiveStrength", 1.0);
    }
    if (const auto Specular = Extensions.find("KHR_materials_specular");
        Specular != Extensions.end() && Specular->is_object())
    {
        // The extension's specularFactor is halved and clamped: its default of 1 gives 0.5, and 2
        // or more gives 1.
        Data.Specular = static_cast<float>(std::clamp(Specular->value("specularFactor", 1.0) * 0.5, 0.0, 1.0));
    }
    if (Material.emissiveFactor.size() == 3)
    {
        // The strength multiplies each channel, so a factor of (1, 0.5, 0) with strength 4 gives
        // (4, 2, 0); the result is not clamped.
        Data.Emissive = {static_cast<float>(Material.emissiveFactor[0] * EmissiveStrength),
            static_cast<float>(Material.emissiveFactor[1] * EmissiveStrength),
            static_cast<float>(Material.emissiveFactor[2] * EmissiveStrength), 1.f};
    }
    // An empty alphaMode counts as opaque; any other unlisted string ends the import with an
    // FImportError.
    if (Material.alphaMode == "MASK")
        Data.BlendMode = EBlendMode::Masked;
    else if (Material.alphaMode == "BLEND")
        Data.BlendMode = EBlendMode::Translucent;
    else if (Material.alphaMode.empty() || Material.alphaMode == "OPAQUE")
        Data.BlendMode = EBlendMode::Opaque;
    else
        throw FImportError(Where + " has the unknown alphaMode \"" + Material.alphaMode + "\"");
    Data.OpacityMaskClipValue = static_cast<float>(Material.alphaCutoff);
    Data.bTwoSided = Material.doubleSided;
    // A texture index below zero gives a slot with no texture but the given texCoord; a bad index
    // is logged and also leaves the texture empty.
    Data.BaseColorTexture =
        Textures.Get(Pbr.baseColorTexture.index, Pbr.baseColorTexture.texCoord, Where + " base colour");
    Data.MetallicRoughnessTexture = Textures.Get(
        Pbr.metallicRoughnessTexture.index, Pbr.metallicRoughnessTexture.texCoord, Where + " metallic-roughness");
    Data.NormalTexture = Textures.Get(Material.normalTexture.index, Material.normalTexture.texCoord, Where + " normal");
    Data.NormalScale = static_cast<float>(Material.normalTexture.scale);
    Data.OcclusionTexture =
        Textures.Get(Material.occlusionTexture.index, Material.occlusionTexture.texCoord, Where + " occlusion");
    Data.OcclusionStrength = static_cast<float>(std::clamp(Material.occlusionTexture.strength, 0.0, 1.0));
    Data.EmissiveTexture =
        Textures.Get(Material.emissiveTexture.index, Material.emissiveTexture.texCoord, Where + " emissive");

    ApplyMaterialExtras(Material, Where, Out);
    return Out;
}

} // namespace Gltf
