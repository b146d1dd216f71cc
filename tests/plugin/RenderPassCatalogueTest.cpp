// The pass catalogue and what produces each pass: the render manager's
// tables, the materials they load, and a manager whose plugin lacks one.
#include "Content/Material.h"
#include "Content/PackageLoader.h"
#include "ProjectContent.h"
#include "TestProject.h"
#include "VeltrinCustomRenderManager.h"
#include "VeltrinCustomRenderPasses.h"
#include "VeltrinObjectIdRenderPass.h"
#include "VeltrinRenderPassUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Every catalogue row in order with what produces it: a material path, or a
// pass class and whether it is the object-id pass.
struct FCatalogueRow
{
    // Must equal the Name of RenderPassDescriptions at the same index, since the first test walks
    // the catalogue and that list in step.
    const char* Name;
    // Object path handed to StaticLoadObject; null for rows made by a pass class, which the
    // material-loading test skips.
    const char* MaterialPath;
    // Set where the manager's table holds a dynamic instance parented to the loaded material
    // rather than the material itself.
    bool bDynamic = false;
    // Returns the class the manager must map this name to; when set, the row is checked against a
    // class table instead of the material table.
    UClass* (*PassClass)() = nullptr;
    // Chooses the object-id table over the deferred table for a class row, and keeps the row out
    // of the deferred order.
    bool bObjectId = false;
};

// The order matters twice: index by index against RenderPassDescriptions, and as the iteration
// order of each manager table. Of the 24 rows, 6 name a pass class, which leaves 18 material rows;
// the missing-material test expects that same 18.
const FCatalogueRow Catalogue[] = {
    {"AmbientOcclusion",
        "/MovieRenderPipeline/Materials/MovieRenderQueue_AmbientOcclusion.MovieRenderQueue_AmbientOcclusion"},
    {"BaseColor", "/Engine/BufferVisualization/BaseColor.BaseColor"},
    {"Cryptomatte", nullptr, false, &UVeltrinObjectIdRenderPass::StaticClass, true},
    {"DetailLighting", nullptr, false, &UVeltrinDeferredPass_DetailLighting::StaticClass},
    {"DiffuseColor", "/TavikServer/Materials/DiffuseColor.DiffuseColor"},
    {"LightingOnly", nullptr, false, &UVeltrinDeferredPass_LightingOnly::StaticClass},
    {"MaterialAO", "/Engine/BufferVisualization/MaterialAO.MaterialAO"},
    {"Metallic", "/Engine/BufferVisualization/Metallic.Metallic"},
    {"Opacity", "/Engine/BufferVisualization/Opacity.Opacity"},
    {"PathTracer", nullptr, false, &UVeltrinDeferredPass_PathTracer::StaticClass},
    {"PostTonemapHDRColor", "/Engine/BufferVisualization/PostTonemapHDRColor.PostTonemapHDRColor"},
    {"PreTonemapHDRColor", "/Engine/BufferVisualization/PreTonemapHDRColor.PreTonemapHDRColor"},
    {"ReflectionsOnly", nullptr, false, &UVeltrinDeferredPass_ReflectionsOnly::StaticClass},
    {"Roughness", "/Engine/BufferVisualization/Roughness.Roughness"},
    {"SceneColor", "/Engine/BufferVisualization/SceneColor.SceneColor"},
    {"SceneDepth", "/Engine/BufferVisualization/SceneDepth.SceneDepth"},
    {"SeparateTranslucencyA", "/Engine/BufferVisualization/SeparateTranslucencyA.SeparateTranslucencyA"},
    {"SeparateTranslucencyRGB", "/Engine/BufferVisualization/SeparateTranslucencyRGB.SeparateTranslucencyRGB"},
    {"Specular", "/Engine/BufferVisualization/Specular.Specular"},
    {"Unlit", nullptr, false, &UVeltrinDeferredPass_Unlit::StaticClass},
    {"Velocity", "/MovieRenderPipeline/Materials/MovieRenderQueue_MotionVectors.MovieRenderQueue_MotionVectors"},
    {"WorldDepth", "/TavikServer/Materials/Orsem_WorldDepth.Orsem_WorldDepth", true},
    {"WorldNormal", "/TavikServer/Materials/Orsem_WorldNormal.Orsem_WorldNormal"},
    {"WorldPosition", "/TavikServer/Materials/Orsem_WorldPos.Orsem_WorldPos", true},
};

// The cast gives null both when the load fails and when the object is not a material, so one
// non-null check at each caller covers both cases.
UMaterialInterface* Load(const std::string& Path)
{
    return Cast<UMaterialInterface>(StaticLoadObject(UMaterialInterface::StaticClass(), Path));
}

class RenderPassCatalogue : public testing::Test
{
protected:
    // Each test starts with the example project's content open; the missing-material test closes
    // it and opens its own, which TearDown then closes.
    void SetUp() override { OpenExampleProjectContent(); }
    void TearDown() override { CloseProjectContent(); }
};

TEST_F(RenderPassCatalogue, EveryPassHasOneProducerInCatalogueOrder)
{
    // Checked first because the loop below indexes RenderPassDescriptions by catalogue index and
    // would run past its end if it were shorter.
    ASSERT_EQ(RenderPassDescriptions.size(), std::size(Catalogue));
    UVeltrinCustomRenderManager* Manager = NewObject<UVeltrinCustomRenderManager>();
    const auto& Materials = Manager->GetPostProcessMaterials();

    std::vector<std::string> MaterialOrder;
    std::vector<std::string> DeferredOrder;
    for (size_t Index = 0; Index < std::size(Catalogue); ++Index)
    {
        const FCatalogueRow& Row = Catalogue[Index];
        SCOPED_TRACE(Row.Name);
        EXPECT_EQ(RenderPassDescriptions[Index].Name, Row.Name);
        EXPECT_FALSE(RenderPassDescriptions[Index].Description.empty());
        // Each Contains counts 0 or 1, so a sum of 1 means the name sits in exactly one of the
        // three tables.
        const int Tables = Manager->GetDeferredPassClasses().Contains(Row.Name) +
                           Manager->GetObjectIdPassClasses().Contains(Row.Name) + Materials.Contains(Row.Name);
        EXPECT_EQ(Tables, 1) << "in how many tables";
        if (Row.PassClass)
        {
            const auto& Classes = Row.bObjectId ? Manager->GetObjectIdPassClasses() : Manager->GetDeferredPassClasses();
            // Asserted before the dereference on the next line, so a missing entry stops the test
            // instead of crashing it.
            ASSERT_NE(Classes.Find(Row.Name), nullptr);
            EXPECT_EQ(*Classes.Find(Row.Name), Row.PassClass());
            if (!Row.bObjectId)
            {
                DeferredOrder.push_back(Row.Name);
            }
            // Class rows have no material path, so the material checks below do not apply to them.
            continue;
        }
        MaterialOrder.push_back(Row.Name);
        UMaterialInterface* Loaded = Load(Row.MaterialPath);
        ASSERT_NE(Loaded, nullptr);
        UMaterialInterface* Value = *Materials.Find(Row.Name);
        if (Row.bDynamic)
        {
            // Each render sets the instance's parameters; the loaded
            // material stays as its file says.
            const auto* Instance = Cast<UMaterialInstanceDynamic>(Value);
            ASSERT_NE(Instance, nullptr);
            // For example, a loaded Orsem_WorldDepth gives an instance named
            // Orsem_WorldDepthDynamic, owned by the manager.
            EXPECT_EQ(Instance->GetName(), Loaded->GetName() + "Dynamic");
            EXPECT_EQ(Instance->GetOuter(), Manager);
            EXPECT_EQ(Instance->GetParent(), Loaded);
        }
        else
        {
            EXPECT_EQ(Value, Loaded);
        }
    }
    // Each table keeps the catalogue's order: the knob application walks it.
    auto Keys = [](const auto& Table) {
        std::vector<std::string> Names;
        for (const auto& Entry : Table)
        {
            Names.push_back(Entry.first);
        }
        return Names;
    };
    EXPECT_EQ(Keys(Materials), MaterialOrder);
    EXPECT_EQ(Keys(Manager->GetDeferredPassClasses()), DeferredOrder);
    // Cryptomatte is the only object-id row, so this table must hold that one key.
    EXPECT_EQ(Keys(Manager->GetObjectIdPassClasses()), std::vector<std::string>{"Cryptomatte"});
    DestroyObject(Manager);
}

TEST_F(RenderPassCatalogue, EveryMaterialOfThePassesLoadsAsAPostProcessMaterial)
{
    // The stencil cut-out and background of the stencil layers too.
    std::vector<std::string> Paths = {
        "/MovieRenderPipeline/Materials/MoviePipeline_StencilCutout.MoviePipeline_StencilCutout",
        "/TavikServer/Materials/Orsem_StencilBackground.Orsem_StencilBackground",
    };
    // Adds the 18 material rows to the two stencil materials, so 20 paths are checked.
    for (const FCatalogueRow& Row : Catalogue)
    {
        if (Row.MaterialPath)
        {
            Paths.push_back(Row.MaterialPath);
        }
    }
    for (const std::string& Path : Paths)
    {
        SCOPED_TRACE(Path);
        UMaterialInterface* Material = Load(Path);
        ASSERT_NE(Material, nullptr);
        ASSERT_NE(Material->GetMaterial(), nullptr);
        EXPECT_TRUE(Material->GetMaterial()->IsPostProcessMaterial());
        // A post-process material with no output would load but produce nothing for its pass.
        EXPECT_NE(Material->GetMaterial()->Data.Output, EMaterialOutput::None);
    }
    // These are the two rows marked dynamic; their parent materials must expose UnitScale with a
    // default of 1.
    for (const char* Scaled : {"/TavikServer/Materials/Orsem_WorldDepth.Orsem_WorldDepth",
             "/TavikServer/Materials/Orsem_WorldPos.Orsem_WorldPos"})
    {
        float UnitScale = 0.f;
        EXPECT_TRUE(Load(Scaled)->GetScalarParameterValue("UnitScale", UnitScale)) << Scaled;
        EXPECT_EQ(UnitScale, 1.f);
    }
}

TEST_F(RenderPassCatalogue, AMaterialMissingFromThePluginLeavesANullEntry)
{
    // The plugin's descriptor and content without the world-depth material.
    FTempDir Plugins;
    // The plugin is copied into a temporary directory so the source tree keeps its material.
    const std::filesystem::path Source = std::filesystem::path(TAVIK_SOURCE_ROOT) / "plugins/TavikServer";
    const std::filesystem::path Copy = std::filesystem::path(Plugins.Path()) / "TavikServer";
    std::filesystem::create_directories(Copy);
    std::filesystem::copy_file(Source / "TavikServer.uplugin", Copy / "TavikServer.uplugin");
    std::filesystem::copy(Source / "Content", Copy / "Content", std::filesystem::copy_options::recursive);
    // remove returns false when nothing was deleted, so this also proves the copy really contained
    // the file.
    ASSERT_TRUE(std::filesystem::remove(Copy / "Content/Materials/Orsem_WorldDepth.material.json"));
    // The example content has to be closed before the same project is opened against the copied
    // plugin directory.
    CloseProjectContent();
    const std::string Root = TAVIK_SOURCE_ROOT;
    OpenProjectContent(Root + "/examples/DemoProject/DemoProject.tavikproject", Root + "/engine", Plugins.Path());

    UVeltrinCustomRenderManager* Manager = NewObject<UVeltrinCustomRenderManager>();
    const auto& Materials = Manager->GetPostProcessMaterials();
    // The name keeps its entry with a null value instead of being dropped, which is why the table
    // still counts 18.
    ASSERT_TRUE(Materials.Contains("WorldDepth"));
    EXPECT_EQ(*Materials.Find("WorldDepth"), nullptr);
    // The other dynamic row is still an instance, so one missing material leaves only its own row
    // empty.
    EXPECT_NE(Cast<UMaterialInstanceDynamic>(*Materials.Find("WorldPosition")), nullptr);
    EXPECT_NE(*Materials.Find("WorldNormal"), nullptr);
    EXPECT_EQ(Materials.Num(), 18);
    DestroyObject(Manager);
}

} // namespace
