// What each pass of the catalogue is and what produces it, and the render
// manager's pass tables made from it.
#include "VeltrinRenderPassCatalogue.h"

#include "Content/Material.h"
#include "Content/PackageLoader.h"
#include "VeltrinCustomRenderManager.h"
#include "VeltrinCustomRenderPasses.h"
#include "VeltrinObjectIdRenderPass.h"

namespace {

using EBy = ERenderPassProducer;

// Every pass the server offers: its name, a description, its producer, and either a material asset
// path (Material, DynamicMaterial) or a function that returns its class (DeferredPass,
// ObjectIdPass). PostInitProperties turns each name into the key of one of the manager's tables.
constexpr FRenderPassDescription Passes[] = {
    {"AmbientOcclusion", "Ambient occlusion calculations in screen space that are taking place on the scene.",
        EBy::Material,
        "/MovieRenderPipeline/Materials/MovieRenderQueue_AmbientOcclusion.MovieRenderQueue_AmbientOcclusion"},
    {"BaseColor", "Base Color of the Materials in your scene.", EBy::Material,
        "/Engine/BufferVisualization/BaseColor.BaseColor"},
    {"Cryptomatte", "Cryptomatte pass to create object mattes using the Cryptomatte plugin.", EBy::ObjectIdPass,
        nullptr, &UVeltrinObjectIdRenderPass::StaticClass},
    {"DetailLighting", "Lighting combined with normal maps.", EBy::DeferredPass, nullptr,
        &UVeltrinDeferredPass_DetailLighting::StaticClass},
    {"DiffuseColor", "Result of Base Color and the Material's Ambient Occlusion inputs.", EBy::Material,
        "/TavikServer/Materials/DiffuseColor.DiffuseColor"},
    {"LightingOnly", "Only displays lighting.", EBy::DeferredPass, nullptr,
        &UVeltrinDeferredPass_LightingOnly::StaticClass},
    {"MaterialAO", "Specified Ambient Occlusion value set for the material.", EBy::Material,
        "/Engine/BufferVisualization/MaterialAO.MaterialAO"},
    {"Metallic", "Specified Metallic value set for the material: from 0 (nonmetal) to 1 (metal).", EBy::Material,
        "/Engine/BufferVisualization/Metallic.Metallic"},
    {"Opacity", "Specified Opacity value set for the material.", EBy::Material,
        "/Engine/BufferVisualization/Opacity.Opacity"},
    {"PathTracer", "Path tracing data as it accumulates each frame.", EBy::DeferredPass, nullptr,
        &UVeltrinDeferredPass_PathTracer::StaticClass},
    {"PostTonemapHDRColor", "Image right after the Tone Mapping function (HDR to LDR) has been applied.", EBy::Material,
        "/Engine/BufferVisualization/PostTonemapHDRColor.PostTonemapHDRColor"},
    {"PreTonemapHDRColor", "Image right before the Tone Mapping function (HDR to LDR) has been applied.", EBy::Material,
        "/Engine/BufferVisualization/PreTonemapHDRColor.PreTonemapHDRColor"},
    {"ReflectionsOnly", "Displays everything in the world 100% reflective.", EBy::DeferredPass, nullptr,
        &UVeltrinDeferredPass_ReflectionsOnly::StaticClass},
    {"Roughness", "Specified Roughness value set for the material: from 0 (mirror) to 1 (diffuse).", EBy::Material,
        "/Engine/BufferVisualization/Roughness.Roughness"},
    {"SceneColor", "Scene before any post processing is done.", EBy::Material,
        "/Engine/BufferVisualization/SceneColor.SceneColor"},
    {"SceneDepth", "Depth of scene in a repeated gradient from white (farthest away) to black (closest).",
        EBy::Material, "/Engine/BufferVisualization/SceneDepth.SceneDepth"},
    {"SeparateTranslucencyA", "Off-screen render buffer alpha value that will be composited back into the screen",
        EBy::Material, "/Engine/BufferVisualization/SeparateTranslucencyA.SeparateTranslucencyA"},
    {"SeparateTranslucencyRGB", "Off-screen render buffer RGB values that will be composited back into the screen",
        EBy::Material, "/Engine/BufferVisualization/SeparateTranslucencyRGB.SeparateTranslucencyRGB"},
    {"Specular", "Results of texturing or Material Expression nodes fed into Material's Specular input", EBy::Material,
        "/Engine/BufferVisualization/Specular.Specular"},
    {"Unlit", "Removes all lighting from scene, showing Base Color only.", EBy::DeferredPass, nullptr,
        &UVeltrinDeferredPass_Unlit::StaticClass},
    {"Velocity", "Screen space Motion vectors: original values (-2 to 2) normalized into 0 to 1 range.", EBy::Material,
        "/MovieRenderPipeline/Materials/MovieRenderQueue_MotionVectors.MovieRenderQueue_MotionVectors"},
    {"WorldDepth", "Depth written in world units stored in the red channel.", EBy::DynamicMaterial,
        "/TavikServer/Materials/Orsem_WorldDepth.Orsem_WorldDepth"},
    {"WorldNormal", "World space normal of any opaque surfaces.", EBy::Material,
        "/TavikServer/Materials/Orsem_WorldNormal.Orsem_WorldNormal"},
    {"WorldPosition", "3D Position written in world units.", EBy::DynamicMaterial,
        "/TavikServer/Materials/Orsem_WorldPos.Orsem_WorldPos"},
};

// A material names its path and a pass its class, never both.
constexpr bool EveryPassHasOneProducer()
{
    for (const FRenderPassDescription& Pass : Passes)
    {
        // A dynamic material counts as a material for this test.
        const bool bMaterial = Pass.Producer == EBy::Material || Pass.Producer == EBy::DynamicMaterial;
        // Fails when a material lacks a path or has a class, or when a pass has a path or lacks a
        // class. A DeferredPass with a nullptr path and a class passes both tests.
        if (bMaterial != (Pass.MaterialPath != nullptr) || bMaterial == (Pass.PassClass != nullptr))
        {
            return false;
        }
    }
    return true;
}
// Any entry that breaks the rule stops the build.
static_assert(EveryPassHasOneProducer());

UMaterialInterface* LoadMaterial(const std::string& Path)
{
    // The object is requested as UMaterialInterface, so the result is cast to that type; a failed
    // load returns null.
    return static_cast<UMaterialInterface*>(StaticLoadObject(UMaterialInterface::StaticClass(), Path));
}

} // namespace

// constinit means the span is set before any dynamic initialisation, so code running during static
// start-up already sees the whole table.
constinit const std::span<const FRenderPassDescription> RenderPassDescriptions = Passes;

void UVeltrinCustomRenderManager::PostInitProperties()
{
    // A new manager starts without cached frames.
    EmptyImageCache();
    // A material that does not load stays null: the knob application reports
    // it when the pass is asked for, and the other passes still work.
    for (const FRenderPassDescription& Pass : RenderPassDescriptions)
    {
        const std::string Name(Pass.Name);
        // Each producer kind has its own case. An enumerator without a case would add its passes
        // to none of the tables.
        switch (Pass.Producer)
        {
        case ERenderPassProducer::Material:
        case ERenderPassProducer::DynamicMaterial:
            PostProcessMaterials.Add(
                Name, CreateMaterial(Pass.MaterialPath, Pass.Producer == ERenderPassProducer::DynamicMaterial));
            break;
        // The class function is called here, at runtime, rather than stored in the table.
        case ERenderPassProducer::DeferredPass: DeferredPassClasses.Add(Name, Pass.PassClass()); break;
        case ERenderPassProducer::ObjectIdPass: ObjectIdPassClasses.Add(Name, Pass.PassClass()); break;
        }
    }
    // The base class runs after the tables are filled.
    Super::PostInitProperties();
}

UMaterialInterface* UVeltrinCustomRenderManager::CreateMaterial(const std::string& Path, bool bDynamic)
{
    UMaterialInterface* Material = LoadMaterial(Path);
    // Null and non-dynamic materials are returned as loaded; a dynamic one becomes an instance
    // owned by this manager and named after its parent with a "Dynamic" suffix.
    if (!Material || !bDynamic)
    {
        return Material;
    }
    // One instance per manager, shared by its renders, which set its
    // parameters before each render.
    return UMaterialInstanceDynamic::Create(Material, this, Material->GetName() + "Dynamic");
}
