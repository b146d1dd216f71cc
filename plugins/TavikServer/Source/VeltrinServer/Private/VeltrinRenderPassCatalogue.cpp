// What produces each pass of the catalogue: the render manager's three pass
// tables, filled once when the manager is made.
#include "Content/Material.h"
#include "Content/PackageLoader.h"
#include "VeltrinCustomRenderManager.h"
#include "VeltrinCustomRenderPasses.h"
#include "VeltrinObjectIdRenderPass.h"

namespace {

struct FMaterialRow
{
    const char* PassName;
    const char* ObjectPath;
    // How the manager gets it: loaded as is, through CreateMaterial, or as a
    // dynamic instance whose parameters each render sets.
    enum EHow
    {
        Loaded,
        Created,
        Dynamic,
    } How;
};

constexpr FMaterialRow MaterialRows[] = {
    {"AmbientOcclusion",
        "/MovieRenderPipeline/Materials/MovieRenderQueue_AmbientOcclusion.MovieRenderQueue_AmbientOcclusion",
        FMaterialRow::Loaded},
    {"BaseColor", "/Engine/BufferVisualization/BaseColor.BaseColor", FMaterialRow::Loaded},
    {"DiffuseColor", "/TavikServer/Materials/DiffuseColor.DiffuseColor", FMaterialRow::Loaded},
    {"MaterialAO", "/Engine/BufferVisualization/MaterialAO.MaterialAO", FMaterialRow::Loaded},
    {"Metallic", "/Engine/BufferVisualization/Metallic.Metallic", FMaterialRow::Loaded},
    {"Opacity", "/Engine/BufferVisualization/Opacity.Opacity", FMaterialRow::Created},
    {"PostTonemapHDRColor", "/Engine/BufferVisualization/PostTonemapHDRColor.PostTonemapHDRColor",
        FMaterialRow::Created},
    {"PreTonemapHDRColor", "/Engine/BufferVisualization/PreTonemapHDRColor.PreTonemapHDRColor", FMaterialRow::Created},
    {"Roughness", "/Engine/BufferVisualization/Roughness.Roughness", FMaterialRow::Created},
    {"SceneColor", "/Engine/BufferVisualization/SceneColor.SceneColor", FMaterialRow::Created},
    {"SceneDepth", "/Engine/BufferVisualization/SceneDepth.SceneDepth", FMaterialRow::Created},
    {"SeparateTranslucencyA", "/Engine/BufferVisualization/SeparateTranslucencyA.SeparateTranslucencyA",
        FMaterialRow::Created},
    {"SeparateTranslucencyRGB", "/Engine/BufferVisualization/SeparateTranslucencyRGB.SeparateTranslucencyRGB",
        FMaterialRow::Created},
    {"Specular", "/Engine/BufferVisualization/Specular.Specular", FMaterialRow::Created},
    {"Velocity", "/MovieRenderPipeline/Materials/MovieRenderQueue_MotionVectors.MovieRenderQueue_MotionVectors",
        FMaterialRow::Created},
    {"WorldDepth", "/TavikServer/Materials/Orsem_WorldDepth.Orsem_WorldDepth", FMaterialRow::Dynamic},
    {"WorldNormal", "/TavikServer/Materials/Orsem_WorldNormal.Orsem_WorldNormal", FMaterialRow::Created},
    {"WorldPosition", "/TavikServer/Materials/Orsem_WorldPos.Orsem_WorldPos", FMaterialRow::Dynamic},
};

UMaterialInterface* LoadMaterial(const std::string& Path)
{
    return static_cast<UMaterialInterface*>(StaticLoadObject(UMaterialInterface::StaticClass(), Path));
}

} // namespace

void UVeltrinCustomRenderManager::PostInitProperties()
{
    // A new manager starts without cached frames.
    EmptyImageCache();
    DeferredPassClasses.Add("DetailLighting", UVeltrinDeferredPass_DetailLighting::StaticClass());
    DeferredPassClasses.Add("LightingOnly", UVeltrinDeferredPass_LightingOnly::StaticClass());
    DeferredPassClasses.Add("PathTracer", UVeltrinDeferredPass_PathTracer::StaticClass());
    DeferredPassClasses.Add("ReflectionsOnly", UVeltrinDeferredPass_ReflectionsOnly::StaticClass());
    DeferredPassClasses.Add("Unlit", UVeltrinDeferredPass_Unlit::StaticClass());
    ObjectIdPassClasses.Add("Cryptomatte", UVeltrinObjectIdRenderPass::StaticClass());

    // A material that does not load stays null: the knob application reports
    // it when the pass is asked for, and the other passes still work.
    for (const FMaterialRow& Row : MaterialRows)
    {
        UMaterialInterface* Material = Row.How == FMaterialRow::Loaded
                                           ? LoadMaterial(Row.ObjectPath)
                                           : CreateMaterial(Row.ObjectPath, Row.How == FMaterialRow::Dynamic);
        PostProcessMaterials.Add(Row.PassName, Material);
    }
    Super::PostInitProperties();
}

UMaterialInterface* UVeltrinCustomRenderManager::CreateMaterial(const std::string& Path, bool bDynamic)
{
    UMaterialInterface* Material = LoadMaterial(Path);
    if (!Material || !bDynamic)
    {
        return Material;
    }
    // One instance per manager, shared by its renders, which set its
    // parameters before each render.
    return UMaterialInstanceDynamic::Create(Material, this, Material->GetName() + "Dynamic");
}
