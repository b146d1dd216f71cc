/*
 * Reads the engine's own settings from the JSON a glTF file keeps in "extras". ParseExtras turns
 * the text into an object (an empty one for anything else), and Optional fetches one key with a
 * type check. ReadNodeExtras, ApplyMaterialExtras and ReadAmbientSky build on these and throw
 * FImportError for a value of the wrong type or outside its range. ApplyFlags copies onto
 * primitive flags only the node settings that were present.
 */
#include "Content/GltfExtras.h"

#include "Content/GltfModel.h"
#include "Content/Material.h"
#include "Content/PackageLoader.h"
#include "Core/Logging.h"

#include <cmath>
#include <map>

namespace Gltf {

using JsonContent::json;

namespace {
// A missing key and a null both read as absent, and a present value of the wrong kind throws,
// naming Where and the key. For a numeric T any JSON number passes and get<T> converts it, so 3
// reads as 3.0.
template <typename T>
std::optional<T> Optional(const json& Object, const char* Key, const std::string& Where)
{
    const auto It = Object.find(Key);
    if (It == Object.end() || It->is_null())
    {
        return std::nullopt;
    }
    if constexpr (std::is_same_v<T, bool>)
    {
        if (!It->is_boolean()) throw FImportError(Where + " extras." + Key + " must be true or false");
    }
    else if constexpr (std::is_same_v<T, std::string>)
    {
        if (!It->is_string()) throw FImportError(Where + " extras." + Key + " must be a string");
    }
    else
    {
        if (!It->is_number()) throw FImportError(Where + " extras." + Key + " must be a number");
    }
    return It->get<T>();
}
} // namespace

json ParseExtras(const std::string& Text)
{
    // A node or material with no extras has empty text.
    if (Text.empty())
    {
        return json::object();
    }
    // With exceptions off (the third argument), a syntax error yields a discarded value instead of
    // throwing.
    json Value = json::parse(Text, nullptr, false);
    if (Value.is_discarded() || !Value.is_object())
    {
        // Exporters put all sorts of things in extras; only an object can
        // carry ours.
        return json::object();
    }
    return Value;
}

FNodeExtras ReadNodeExtras(const tinygltf::Node& Node, const std::string& Where)
{
    const json Extras = ParseExtras(Node.extras_json_string);
    FNodeExtras Out;
    // Keys are read in this order, and the first with a wrong type ends the import.
    Out.bHiddenInEditor = Optional<bool>(Extras, "hiddenInEditor", Where);
    Out.bActorHiddenInGame = Optional<bool>(Extras, "actorHiddenInGame", Where);
    Out.bVisible = Optional<bool>(Extras, "visible", Where);
    Out.bHiddenInGame = Optional<bool>(Extras, "hiddenInGame", Where);
    Out.bCastShadow = Optional<bool>(Extras, "castShadow", Where);
    Out.bCastHiddenShadow = Optional<bool>(Extras, "castHiddenShadow", Where);
    Out.bRenderCustomDepth = Optional<bool>(Extras, "renderCustomDepth", Where);
    Out.bParticleSystem = Optional<bool>(Extras, "particleSystem", Where);
    Out.bCine = Optional<bool>(Extras, "cine", Where);
    Out.bAutoPlay = Optional<bool>(Extras, "autoPlay", Where);
    Out.CustomStencil = Optional<double>(Extras, "customStencil", Where);
    // The value is read as a double, so 3.0 passes while 3.5, -1 and 256 throw.
    if (Out.CustomStencil &&
        (*Out.CustomStencil < 0 || *Out.CustomStencil > 255 || std::floor(*Out.CustomStencil) != *Out.CustomStencil))
    {
        throw FImportError(Where + " extras.customStencil must be an integer from 0 to 255");
    }
    if (const auto Mask = Extras.find("stencilWriteMask"); Mask != Extras.end())
    {
        static const std::map<std::string, ERendererStencilMask> Masks{{"Default", ERendererStencilMask::ERSM_Default},
            {"255", ERendererStencilMask::ERSM_255}, {"1", ERendererStencilMask::ERSM_1},
            {"2", ERendererStencilMask::ERSM_2}, {"4", ERendererStencilMask::ERSM_4},
            {"8", ERendererStencilMask::ERSM_8}, {"16", ERendererStencilMask::ERSM_16},
            {"32", ERendererStencilMask::ERSM_32}, {"64", ERendererStencilMask::ERSM_64},
            {"128", ERendererStencilMask::ERSM_128}};
        // Both the string "16" and the integer 16 (dumped as "16") match. A float such as 16.0, or
        // a null, becomes "" and throws; unlike Optional, a null here is not treated as absent.
        const std::string Key =
            Mask->is_string() ? Mask->get<std::string>() : (Mask->is_number_integer() ? Mask->dump() : "");
        const auto Found = Masks.find(Key);
        if (Found == Masks.end())
        {
            throw FImportError(
                Where + " extras.stencilWriteMask must be \"Default\" or one of 255, 1, 2, 4, 8, 16, 32, 64, 128");
        }
        Out.StencilWriteMask = Found->second;
    }
    Out.SensorWidth = Optional<double>(Extras, "sensorWidth", Where);
    Out.SensorHeight = Optional<double>(Extras, "sensorHeight", Where);
    Out.FocalLength = Optional<double>(Extras, "focalLength", Where);
    Out.Aperture = Optional<double>(Extras, "aperture", Where);
    Out.FocusDistance = Optional<double>(Extras, "focusDistance", Where);
    // Zero and negatives throw for these four. FocusDistance is not in the list, so it is not
    // range-checked.
    for (const auto& Positive : {std::pair{"sensorWidth", Out.SensorWidth}, {"sensorHeight", Out.SensorHeight},
             {"focalLength", Out.FocalLength}, {"aperture", Out.Aperture}})
    {
        if (Positive.second && !(*Positive.second > 0))
        {
            throw FImportError(Where + " extras." + Positive.first + " must be above 0");
        }
    }
    Out.LevelSequence = Optional<std::string>(Extras, "levelSequence", Where);
    return Out;
}

void ApplyFlags(const FNodeExtras& Extras, FPrimitiveFlags& Flags)
{
    // Each flag is written only when set, so an absent one keeps the value inherited from the
    // parent.
    if (Extras.bVisible) Flags.bVisible = *Extras.bVisible;
    if (Extras.bHiddenInGame) Flags.bHiddenInGame = *Extras.bHiddenInGame;
    if (Extras.bCastShadow) Flags.bCastShadow = *Extras.bCastShadow;
    if (Extras.bCastHiddenShadow) Flags.bCastHiddenShadow = *Extras.bCastHiddenShadow;
    if (Extras.bRenderCustomDepth) Flags.bRenderCustomDepth = *Extras.bRenderCustomDepth;
    // CustomStencil was checked to be a whole number in [0, 255], so the cast keeps it exactly.
    if (Extras.CustomStencil) Flags.CustomDepthStencilValue = static_cast<int32>(*Extras.CustomStencil);
    if (Extras.StencilWriteMask) Flags.CustomDepthStencilWriteMask = *Extras.StencilWriteMask;
}

void ApplyMaterialExtras(const tinygltf::Material& Material, const std::string& Where, FImportedMaterial& Out)
{
    const json Extras = ParseExtras(Material.extras_json_string);
    if (const auto Blend = Optional<std::string>(Extras, "blendMode", Where))
    {
        // An empty result means the name is not one of the five modes.
        const auto Mode = ParseBlendMode(*Blend);
        if (!Mode)
            throw FImportError(Where + " extras.blendMode must be Opaque, Masked, Translucent, Additive or Modulate");
        Out.Data.BlendMode = *Mode;
    }
    if (const auto Specular = Optional<double>(Extras, "specular", Where))
    {
        if (*Specular < 0 || *Specular > 1) throw FImportError(Where + " extras.specular must lie in [0, 1]");
        Out.Data.Specular = static_cast<float>(*Specular);
    }
    if (const auto Opacity = Optional<double>(Extras, "opacity", Where))
    {
        if (*Opacity < 0 || *Opacity > 1) throw FImportError(Where + " extras.opacity must lie in [0, 1]");
        Out.Data.Opacity = static_cast<float>(*Opacity);
    }
    // These two are always written, false when absent. Specular and Opacity keep what the glTF
    // fields set unless extras name them, and AssetPath becomes "" when absent.
    Out.Data.bLateTranslucency = Optional<bool>(Extras, "lateTranslucency", Where).value_or(false);
    Out.Data.bTranslucentCustomDepth = Optional<bool>(Extras, "translucentCustomDepth", Where).value_or(false);
    Out.AssetPath = Optional<std::string>(Extras, "material", Where).value_or("");
}

FLinearColor ReadAmbientSky(const std::string& ExtrasText, const std::string& Filename)
{
    const json Extras = ParseExtras(ExtrasText);
    const auto Sky = Extras.find("ambientSky");
    // With no ambientSky the result is opaque black.
    if (Sky == Extras.end()) return {0, 0, 0, 1};
    if (!Sky->is_object()) throw FImportError("the scene's extras.ambientSky must be an object");
    // Intensity defaults to 1 and the colour to white, so {"ambientSky":{}} gives white at full
    // intensity.
    const double Intensity = Optional<double>(*Sky, "intensity", "the scene's ambientSky").value_or(1.0);
    double Color[3] = {1, 1, 1};
    if (const auto C = Sky->find("color"); C != Sky->end())
    {
        if (!C->is_array() || C->size() != 3 || !(*C)[0].is_number() || !(*C)[1].is_number() || !(*C)[2].is_number())
        {
            throw FImportError("the scene's extras.ambientSky.color must be three numbers");
        }
        for (int I = 0; I < 3; ++I) Color[I] = (*C)[static_cast<size_t>(I)].get<double>();
    }
    // Unlike the other checks in this file, bad values here only warn and drop the sky instead of
    // failing the import.
    bool bGood = std::isfinite(Intensity) && Intensity >= 0;
    for (const double C : Color) bGood = bGood && std::isfinite(C) && C >= 0;
    if (!bGood)
    {
        VLOG(LogContent, Warning,
            "{}: the scene's ambient sky has a negative or non-finite intensity or colour; it is left out", Filename);
        return {0, 0, 0, 1};
    }
    // The colour is scaled by the intensity: colour [0.5, 1, 0.2] at intensity 2 gives (1, 2, 0.4,
    // 1).
    return {static_cast<float>(Color[0] * Intensity), static_cast<float>(Color[1] * Intensity),
        static_cast<float>(Color[2] * Intensity), 1.f};
}

} // namespace Gltf
