#pragma once
// What glTF lacks, carried in "extras": a node's visibility, shadow, stencil
// and lens settings, a material's overrides, the scene's sky. Exporters put
// all sorts of things in extras; only an object can carry these, and a value
// of the wrong type in one is an import error naming where it stood.
#include "Content/GltfImport.h"
#include "Content/JsonContent.h"

#include <optional>
#include <string>

namespace tinygltf {
class Node;
struct Material;
} // namespace tinygltf

namespace Gltf {

// The object in Text (extras or extensions as the file holds them); an
// empty object for anything else.
JsonContent::json ParseExtras(const std::string& Text);

struct FNodeExtras
{
    std::optional<bool> bHiddenInEditor, bActorHiddenInGame, bVisible, bHiddenInGame, bCastShadow, bCastHiddenShadow,
        bRenderCustomDepth, bParticleSystem, bCine, bAutoPlay;
    std::optional<double> CustomStencil, SensorWidth, SensorHeight, FocalLength, Aperture, FocusDistance;
    std::optional<ERendererStencilMask> StencilWriteMask;
    std::optional<std::string> LevelSequence;
};

FNodeExtras ReadNodeExtras(const tinygltf::Node& Node, const std::string& Where);

// The flags the extras name, over those inherited.
void ApplyFlags(const FNodeExtras& Extras, FPrimitiveFlags& Flags);

// A material's extras over what its glTF fields made of Out.
void ApplyMaterialExtras(const tinygltf::Material& Material, const std::string& Where, FImportedMaterial& Out);

// The sky of the scene's extras; black when it has none, or (with a Warning
// naming Filename) when it is negative or not a number.
FLinearColor ReadAmbientSky(const std::string& ExtrasText, const std::string& Filename);

} // namespace Gltf
