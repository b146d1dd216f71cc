#pragma once
// Materials: surface materials (what a mesh looks like: base colour,
// metallic, roughness, specular, emissive, opacity, blend mode) and
// post-process materials (which G-buffer output they show, with scalar
// parameters such as UnitScale). A material asset is a *.material.json file;
// glTF materials of a map become materials inside the map's package.
// Dynamic instances override scalar parameters of their parent.
#include "Content/Texture.h"
#include "Core/Math.h"
#include "CoreUObject/Object.h"

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class EMaterialDomain
{
    Surface,
    PostProcess,
};

enum class EBlendMode
{
    Opaque,
    Masked,
    Translucent,
    Additive,
    Modulate,
};

// What a post-process material shows, each once and in order: the
// enumerator is also the output's name in material files. The renderer's
// table of outputs (Renderer/PostProcessOutputs.cpp) gives each its
// channels and evaluator. Constant is a fixed colour (ConstantColor): with
// a stencil test it blanks what lies outside a stencil layer.
#define ENGINE_MATERIAL_OUTPUTS(Output)                                                                                \
    Output(None), Output(SceneColor), Output(SceneDepth), Output(WorldDepth), Output(WorldPosition),                   \
        Output(WorldNormal), Output(BaseColor), Output(DiffuseColor), Output(Metallic), Output(Roughness),             \
        Output(Specular), Output(MaterialAO), Output(AmbientOcclusion), Output(Opacity), Output(Velocity),             \
        Output(PreTonemapHDRColor), Output(PostTonemapHDRColor), Output(SeparateTranslucencyRGB),                      \
        Output(SeparateTranslucencyA), Output(CustomDepth), Output(CustomStencil), Output(Constant)

#define ENGINE_MATERIAL_OUTPUT_ENUMERATOR(Name) Name
enum class EMaterialOutput
{
    ENGINE_MATERIAL_OUTPUTS(ENGINE_MATERIAL_OUTPUT_ENUMERATOR)
};
#undef ENGINE_MATERIAL_OUTPUT_ENUMERATOR

#define ENGINE_MATERIAL_OUTPUT_ONE(Name) 1
inline constexpr int32 MaterialOutputCount =
    static_cast<int32>(std::initializer_list<int>{ENGINE_MATERIAL_OUTPUTS(ENGINE_MATERIAL_OUTPUT_ONE)}.size());
#undef ENGINE_MATERIAL_OUTPUT_ONE

// The engine's post-process stencil compare functions: a pixel passes when
// the reference value compares so with the pixel's custom stencil.
enum class EMaterialStencilCompare : uint8
{
    Less = 0,
    LessEqual = 1,
    Greater = 2,
    GreaterEqual = 3,
    Equal = 4,
    NotEqual = 5,
    Never = 6,
    Always = 7,
};

std::optional<EMaterialStencilCompare> ParseStencilCompare(const std::string& Text);
// Whether Reference compares by Compare with Stencil.
bool PassesStencilTest(EMaterialStencilCompare Compare, uint8 Reference, uint8 Stencil);

const char* LexToString(EBlendMode Mode);
const char* LexToString(EMaterialOutput Output);
std::optional<EBlendMode> ParseBlendMode(const std::string& Text);
std::optional<EMaterialOutput> ParseMaterialOutput(const std::string& Text);

// Where a post-process material runs in the chain.
enum class EBlendableLocation
{
    BeforeTonemapping,
    AfterTonemapping,
    BeforeTranslucency,
};

// A texture a material samples, and which texture coordinates it uses.
struct FMaterialTexture
{
    std::shared_ptr<const FTextureData> Texture;
    int32 TexCoord = 0;
    explicit operator bool() const { return Texture != nullptr; }
};

// Everything a surface or post-process material says, as plain data.
struct FMaterialData
{
    EMaterialDomain Domain = EMaterialDomain::Surface;
    EBlendMode BlendMode = EBlendMode::Opaque;
    FLinearColor BaseColor{0.8f, 0.8f, 0.8f, 1.f};
    float Opacity = 1.f;
    float OpacityMaskClipValue = 0.3333f;
    float Metallic = 0.f;
    float Roughness = 0.5f;
    float Specular = 0.5f;
    float AmbientOcclusion = 1.f;
    FLinearColor Emissive{0.f, 0.f, 0.f, 1.f};
    bool bTwoSided = false;
    // Textures multiply the factors above (glTF's metallic-roughness model:
    // base colour and emissive in sRGB; roughness in green and metallic in
    // blue; occlusion in red; tangent-space normals).
    FMaterialTexture BaseColorTexture;
    FMaterialTexture MetallicRoughnessTexture;
    FMaterialTexture NormalTexture;
    FMaterialTexture OcclusionTexture;
    FMaterialTexture EmissiveTexture;
    float NormalScale = 1.f;
    float OcclusionStrength = 1.f;
    // Translucency options: drawn after the motion-blur pass, and allowed to
    // write custom depth and stencil where opacity exceeds the clip value.
    bool bLateTranslucency = false;
    bool bTranslucentCustomDepth = false;
    // Post-process materials.
    EMaterialOutput Output = EMaterialOutput::None;
    EBlendableLocation BlendableLocation = EBlendableLocation::AfterTonemapping;
    std::map<std::string, float> ScalarParameters;
    FLinearColor ConstantColor{0.f, 0.f, 0.f, 0.f};
    // Post-process stencil test: the material applies only where it passes.
    bool bEnableStencilTest = false;
    EMaterialStencilCompare StencilCompare = EMaterialStencilCompare::Always;
    uint8 StencilRefValue = 0;
};

class UMaterial;

class UMaterialInterface : public UObject
{
    DECLARE_UCLASS(UMaterialInterface, UObject)

public:
    // The material at the root of an instance chain.
    virtual UMaterial* GetMaterial() { return nullptr; }
    const UMaterial* GetMaterial() const { return const_cast<UMaterialInterface*>(this)->GetMaterial(); }
    UMaterial* GetBaseMaterial() { return GetMaterial(); }
    virtual bool GetScalarParameterValue(const std::string& Name, float& OutValue) const;
    EBlendMode GetBlendMode() const;
    // Tells renderers that what they copied of materials is stale (after a
    // change to a material's data during a render, such as its translucency
    // options).
    virtual void RefreshRenderState();
};

// Counts RefreshRenderState calls: a renderer holding copies of material data
// re-reads them when the count has moved.
uint64 GetMaterialRenderStateGeneration();

class UMaterial : public UMaterialInterface
{
    DECLARE_UCLASS(UMaterial, UMaterialInterface)

public:
    UMaterial* GetMaterial() override { return this; }
    bool GetScalarParameterValue(const std::string& Name, float& OutValue) const override;

    bool IsPostProcessMaterial() const { return Data.Domain == EMaterialDomain::PostProcess; }

    // The surface material of meshes that name none (a light grey, opaque).
    static UMaterial* GetDefaultMaterial();

    FMaterialData Data;
};

class UMaterialInstanceDynamic : public UMaterialInterface
{
    DECLARE_UCLASS(UMaterialInstanceDynamic, UMaterialInterface)

public:
    // A new instance of Parent in Outer (the transient package when null).
    static UMaterialInstanceDynamic* Create(UMaterialInterface* Parent, UObject* Outer, const std::string& Name = {});

    UMaterial* GetMaterial() override { return Parent ? Parent->GetMaterial() : nullptr; }
    bool GetScalarParameterValue(const std::string& Name, float& OutValue) const override;
    void SetScalarParameterValue(const std::string& Name, float Value) { ScalarOverrides[Name] = Value; }
    UMaterialInterface* GetParent() const { return Parent; }

private:
    UMaterialInterface* Parent = nullptr;
    std::map<std::string, float> ScalarOverrides;
};

// Reads a *.material.json text; false with a reason when malformed.
bool ParseMaterialJson(const std::string& Text, FMaterialData& OutData, std::string& OutReason);
// Registers the factory of *.material.json assets.
void RegisterMaterialFactory();
