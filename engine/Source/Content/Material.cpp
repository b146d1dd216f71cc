/*
 * Holds the material types' runtime behaviour and the reading of *.material.json assets. Name
 * tables tie each blend mode, stencil compare and post-process output to its text, and ParseName
 * and NameList use them both to parse files and to build error messages. Scalar parameter lookups
 * go from a dynamic instance's overrides to its parent chain and end at a UMaterial's Data, while
 * the blend mode always comes from the root material. ParseMaterialJson checks and fills a
 * FMaterialData, and RegisterMaterialFactory hands that parser to the package loader, which turns
 * the data into a UMaterial.
 */
#include "Content/Material.h"

#include "Content/JsonContent.h"
#include "Content/PackageLoader.h"
#include "Core/EngineString.h"

#include <array>
#include <atomic>
#include <utility>

IMPLEMENT_ABSTRACT_UCLASS(UMaterialInterface, "MaterialInterface", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(UMaterial, "Material", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(UMaterialInstanceDynamic, "MaterialInstanceDynamic", "/Script/Engine", NoClassSetup)

namespace {
// Entry order is the order NameList prints, and the order LexToString and ParseName search.
constexpr std::array<std::pair<EBlendMode, const char*>, 5> BlendModeNames{{
    {EBlendMode::Opaque, "Opaque"},
    {EBlendMode::Masked, "Masked"},
    {EBlendMode::Translucent, "Translucent"},
    {EBlendMode::Additive, "Additive"},
    {EBlendMode::Modulate, "Modulate"},
}};

constexpr std::array<std::pair<EMaterialStencilCompare, const char*>, 8> StencilCompareNames{{
    {EMaterialStencilCompare::Less, "Less"},
    {EMaterialStencilCompare::LessEqual, "LessEqual"},
    {EMaterialStencilCompare::Greater, "Greater"},
    {EMaterialStencilCompare::GreaterEqual, "GreaterEqual"},
    {EMaterialStencilCompare::Equal, "Equal"},
    {EMaterialStencilCompare::NotEqual, "NotEqual"},
    {EMaterialStencilCompare::Never, "Never"},
    {EMaterialStencilCompare::Always, "Always"},
}};

// Built from the same output list as the EMaterialOutput enum, so each enumerator appears once, in
// enum order, with its own identifier as its name.
constexpr std::array<std::pair<EMaterialOutput, const char*>, MaterialOutputCount> OutputNames{{
#define ENGINE_MATERIAL_OUTPUT_NAME(Name) {EMaterialOutput::Name, #Name}
    ENGINE_MATERIAL_OUTPUTS(ENGINE_MATERIAL_OUTPUT_NAME)
#undef ENGINE_MATERIAL_OUTPUT_NAME
}};

// Case-insensitive lookup that returns the first table entry whose name matches, or nullopt when
// none does; for example "masked" gives EBlendMode::Masked.
template <typename Enum, size_t N>
std::optional<Enum> ParseName(const std::array<std::pair<Enum, const char*>, N>& Names, const std::string& Text)
{
    for (const auto& [Value, Name] : Names)
    {
        if (EngineString::EqualsIgnoreCase(Name, Text)) return Value;
    }
    return std::nullopt;
}

// Joins a table's names with ", " for error messages: BlendModeNames gives "Opaque, Masked,
// Translucent, Additive, Modulate".
template <typename Enum, size_t N>
std::string NameList(const std::array<std::pair<Enum, const char*>, N>& Names)
{
    std::string List;
    for (const auto& [Value, Name] : Names)
    {
        // Only the first name goes in without a separator, so the list never starts or ends with a
        // comma.
        List += List.empty() ? Name : std::string(", ") + Name;
    }
    return List;
}
}

const char* LexToString(EBlendMode Mode)
{
    for (const auto& [Value, Name] : BlendModeNames)
    {
        if (Value == Mode) return Name;
    }
    // A value outside the table prints as Opaque, the same as the default blend mode.
    return "Opaque";
}

const char* LexToString(EMaterialOutput Output)
{
    for (const auto& [Value, Name] : OutputNames)
    {
        if (Value == Output) return Name;
    }
    // Falls back to "None" for values missing from the table.
    return "None";
}

std::optional<EBlendMode> ParseBlendMode(const std::string& Text)
{
    return ParseName(BlendModeNames, Text);
}
std::optional<EMaterialOutput> ParseMaterialOutput(const std::string& Text)
{
    return ParseName(OutputNames, Text);
}
std::optional<EMaterialStencilCompare> ParseStencilCompare(const std::string& Text)
{
    return ParseName(StencilCompareNames, Text);
}

// Compares Reference on the left against Stencil on the right: with Less, Reference 3 and Stencil
// 5 pass because 3 < 5, while Stencil 2 fails.
bool PassesStencilTest(EMaterialStencilCompare Compare, uint8 Reference, uint8 Stencil)
{
    switch (Compare)
    {
    case EMaterialStencilCompare::Less: return Reference < Stencil;
    case EMaterialStencilCompare::LessEqual: return Reference <= Stencil;
    case EMaterialStencilCompare::Greater: return Reference > Stencil;
    case EMaterialStencilCompare::GreaterEqual: return Reference >= Stencil;
    case EMaterialStencilCompare::Equal: return Reference == Stencil;
    case EMaterialStencilCompare::NotEqual: return Reference != Stencil;
    case EMaterialStencilCompare::Never: return false;
    case EMaterialStencilCompare::Always: return true;
    }
    // Reached only by a value outside the eight enumerators, which then passes the same way Always
    // does.
    return true;
}

// The base interface knows no parameters, so every lookup misses and OutValue is left unchanged.
bool UMaterialInterface::GetScalarParameterValue(const std::string&, float&) const
{
    return false;
}

namespace {
// One counter for every material, shared across threads; only its change matters, not its value.
std::atomic<uint64> MaterialRenderStateGeneration{0};
}

void UMaterialInterface::RefreshRenderState()
{
    ++MaterialRenderStateGeneration;
}

uint64 GetMaterialRenderStateGeneration()
{
    return MaterialRenderStateGeneration.load();
}

EBlendMode UMaterialInterface::GetBlendMode() const
{
    const UMaterial* Base = GetMaterial();
    // The blend mode always comes from the root material, so a dynamic instance cannot change it,
    // and a chain without a root reads as Opaque.
    return Base ? Base->Data.BlendMode : EBlendMode::Opaque;
}

bool UMaterial::GetScalarParameterValue(const std::string& Name, float& OutValue) const
{
    const auto It = Data.ScalarParameters.find(Name);
    if (It == Data.ScalarParameters.end())
    {
        // A missing name leaves OutValue as the caller set it.
        return false;
    }
    OutValue = It->second;
    return true;
}

UMaterial* UMaterial::GetDefaultMaterial()
{
    // Created once, on the first call, and rooted in the transient package, so every later call
    // returns the same object; its Data keeps FMaterialData's defaults (0.8 grey, opaque,
    // Surface).
    static UMaterial* Default = [] {
        UMaterial* Material = NewObject<UMaterial>(GetTransientPackage(), "DefaultMaterial", RF_Standalone);
        Material->AddToRoot();
        return Material;
    }();
    return Default;
}

UMaterialInstanceDynamic* UMaterialInstanceDynamic::Create(
    UMaterialInterface* Parent, UObject* Outer, const std::string& Name)
{
    // A null parent creates no object at all, so the caller must check for null.
    if (!Parent)
    {
        return nullptr;
    }
    UMaterialInstanceDynamic* Instance = NewObject<UMaterialInstanceDynamic>(Outer, Name);
    Instance->Parent = Parent;
    return Instance;
}

// Overrides win over the parent; for example, an override of 2 for "UnitScale" hides a parent
// value of 1. Names without an override go up the parent chain until a UMaterial answers or a
// parent is null.
bool UMaterialInstanceDynamic::GetScalarParameterValue(const std::string& Name, float& OutValue) const
{
    const auto It = ScalarOverrides.find(Name);
    if (It != ScalarOverrides.end())
    {
        OutValue = It->second;
        return true;
    }
    return Parent && Parent->GetScalarParameterValue(Name, OutValue);
}

bool ParseMaterialJson(const std::string& Text, FMaterialData& Out, std::string& OutReason)
{
    using namespace JsonContent;
    // Every check below throws FJsonContentError, and ReadAtBoundary turns that into the false
    // result and reason. Out is assigned only on the last line, so a rejected file leaves the
    // caller's data unchanged.
    return ReadAtBoundary("material", OutReason, [&] {
        const json Root = ParseText(Text);
        // These are the keys a material file may use, checked against the root.
        ExpectKeys(Root, "the material",
            {"domain", "blendMode", "baseColor", "opacity", "opacityMaskClipValue", "metallic", "roughness", "specular",
                "ambientOcclusion", "emissive", "twoSided", "lateTranslucency", "translucentCustomDepth", "output",
                "blendableLocation", "scalarParameters", "constantColor", "stencilTest"});
        FMaterialData Data;
        // Domain is case-insensitive and defaults to Surface when the key is absent.
        const std::string Domain = String(Root, "domain", "Surface", "");
        if (EngineString::EqualsIgnoreCase(Domain, "Surface"))
        {
            Data.Domain = EMaterialDomain::Surface;
        }
        else if (EngineString::EqualsIgnoreCase(Domain, "PostProcess"))
        {
            Data.Domain = EMaterialDomain::PostProcess;
        }
        else
        {
            throw FJsonContentError("\"domain\" must be Surface or PostProcess, not \"" + Domain + "\"");
        }
        const std::string Blend = String(Root, "blendMode", "Opaque", "");
        const auto BlendMode = ParseBlendMode(Blend);
        if (!BlendMode)
        {
            throw FJsonContentError(
                "\"blendMode\" must be one of " + NameList(BlendModeNames) + ", not \"" + Blend + "\"");
        }
        Data.BlendMode = *BlendMode;
        Data.BaseColor = Color(Root, "baseColor", Data.BaseColor, "");
        // Without an "opacity" key, opacity takes the alpha read from baseColor, so baseColor
        // alpha 0.5 gives Opacity 0.5. The alpha is then forced to 1 on the next line, which makes
        // Opacity its only carrier.
        Data.Opacity = static_cast<float>(Number(Root, "opacity", Data.BaseColor.A, 0, 1, ""));
        Data.BaseColor.A = 1.f;
        Data.OpacityMaskClipValue =
            static_cast<float>(Number(Root, "opacityMaskClipValue", Data.OpacityMaskClipValue, 0, 1, ""));
        Data.Metallic = static_cast<float>(Number(Root, "metallic", Data.Metallic, 0, 1, ""));
        Data.Roughness = static_cast<float>(Number(Root, "roughness", Data.Roughness, 0, 1, ""));
        Data.Specular = static_cast<float>(Number(Root, "specular", Data.Specular, 0, 1, ""));
        Data.AmbientOcclusion = static_cast<float>(Number(Root, "ambientOcclusion", Data.AmbientOcclusion, 0, 1, ""));
        Data.Emissive = Color(Root, "emissive", Data.Emissive, "");
        Data.bTwoSided = Bool(Root, "twoSided", false, "");
        Data.bLateTranslucency = Bool(Root, "lateTranslucency", false, "");
        Data.bTranslucentCustomDepth = Bool(Root, "translucentCustomDepth", false, "");

        const std::string OutputName = String(Root, "output", "None", "");
        const auto Output = ParseMaterialOutput(OutputName);
        if (!Output)
        {
            throw FJsonContentError(
                "\"output\" must be one of " + NameList(OutputNames) + ", not \"" + OutputName + "\"");
        }
        Data.Output = *Output;
        // The domain and output must agree: a PostProcess material needs an output other than
        // None, and a Surface material must leave output at None.
        if (Data.Domain == EMaterialDomain::PostProcess && Data.Output == EMaterialOutput::None)
        {
            throw FJsonContentError("a PostProcess material needs an \"output\"");
        }
        if (Data.Domain == EMaterialDomain::Surface && Data.Output != EMaterialOutput::None)
        {
            throw FJsonContentError("\"output\" is only for PostProcess materials");
        }
        // Defaults to AfterTonemapping and is read for either domain.
        const std::string Location = String(Root, "blendableLocation", "AfterTonemapping", "");
        if (EngineString::EqualsIgnoreCase(Location, "BeforeTonemapping"))
            Data.BlendableLocation = EBlendableLocation::BeforeTonemapping;
        else if (EngineString::EqualsIgnoreCase(Location, "AfterTonemapping"))
            Data.BlendableLocation = EBlendableLocation::AfterTonemapping;
        else if (EngineString::EqualsIgnoreCase(Location, "BeforeTranslucency"))
            Data.BlendableLocation = EBlendableLocation::BeforeTranslucency;
        else
            throw FJsonContentError(
                "\"blendableLocation\" must be BeforeTonemapping, AfterTonemapping or BeforeTranslucency");

        Data.ConstantColor = Color(Root, "constantColor", Data.ConstantColor, "");
        // Writing a stencilTest object turns the test on; without it, bEnableStencilTest keeps its
        // default of false.
        if (const auto Test = Root.find("stencilTest"); Test != Root.end())
        {
            if (!Test->is_object())
            {
                throw FJsonContentError("\"stencilTest\" must be an object with \"compare\" and \"reference\"");
            }
            ExpectKeys(*Test, "stencilTest", {"compare", "reference"});
            // Compare defaults to Always, so an empty object enables a test that every pixel
            // passes.
            const std::string CompareName = String(*Test, "compare", "Always", "stencilTest.");
            const auto Compare = ParseStencilCompare(CompareName);
            if (!Compare)
            {
                throw FJsonContentError("stencilTest.compare must be one of " + NameList(StencilCompareNames) +
                                        ", not \"" + CompareName + "\"");
            }
            Data.bEnableStencilTest = true;
            Data.StencilCompare = *Compare;
            // Integer bounds the reference to 0..255, which the uint8 cast can hold.
            Data.StencilRefValue = static_cast<uint8>(Integer(*Test, "reference", 0, 0, 255, "stencilTest."));
        }
        if (const auto Params = Root.find("scalarParameters"); Params != Root.end())
        {
            if (!Params->is_object())
            {
                throw FJsonContentError("\"scalarParameters\" must be an object of names to numbers");
            }
            // Each value must be a JSON number and is stored as a float under its name.
            for (const auto& [Name, Value] : Params->items())
            {
                if (!Value.is_number())
                {
                    throw FJsonContentError("scalarParameters." + Name + " must be a number");
                }
                Data.ScalarParameters[Name] = Value.get<float>();
            }
        }
        Out = std::move(Data);
    });
}

void RegisterMaterialFactory()
{
    // Registering again replaces any earlier ".material.json" factory, because RegisterFactory
    // matches factories by extension.
    FPackageLoader::Get().RegisterFactory(MakeTextAssetFactory<FMaterialData>(
        ".material.json", UMaterial::StaticClass(), &ParseMaterialJson,
        [](FMaterialData&& Data, UPackage* Package, const std::string& AssetName) -> UObject* {
            // The material takes the asset name inside the loader's package, and the parsed data
            // is moved into it.
            UMaterial* Material = NewObject<UMaterial>(Package, AssetName, RF_Standalone);
            Material->Data = std::move(Data);
            return Material;
        },
        &JsonContent::LoadTextFile));
}
