// Materials read from their JSON files.
#include "ContentFixture.h"

#include "Content/Material.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

class MaterialTest : public FContentTestBase, public testing::Test
{};

TEST_F(MaterialTest, MaterialsAndPostProcessMaterials)
{
    // A post-process material whose output is WorldDepth and which declares one scalar parameter,
    // UnitScale, with the value 1.
    WriteTextFile(Game("Materials/Depth.material.json"),
        R"({"domain": "PostProcess", "output": "WorldDepth", "scalarParameters": {"UnitScale": 1.0}})");
    WriteTextFile(Game("Materials/Glass.material.json"),
        R"({"blendMode": "Translucent", "opacity": 0.2, "lateTranslucency": true})");
    Mount();

    UMaterial* Depth = LoadObject<UMaterial>("/Game/Materials/Depth.Depth");
    ASSERT_NE(Depth, nullptr);
    EXPECT_TRUE(Depth->IsPostProcessMaterial());
    EXPECT_EQ(Depth->Data.Output, EMaterialOutput::WorldDepth);
    // A dynamic instance starts with its parent's parameter values; setting one changes the
    // instance's value, while GetMaterial still returns the parent and the given name is kept.
    UMaterialInstanceDynamic* Dynamic = UMaterialInstanceDynamic::Create(Depth, nullptr, "Orsem_WorldDepthDynamic");
    float Scale = 0;
    ASSERT_TRUE(Dynamic->GetScalarParameterValue("UnitScale", Scale));
    EXPECT_FLOAT_EQ(Scale, 1.f);
    Dynamic->SetScalarParameterValue("UnitScale", 0.01f);
    ASSERT_TRUE(Dynamic->GetScalarParameterValue("UnitScale", Scale));
    EXPECT_FLOAT_EQ(Scale, 0.01f);
    EXPECT_EQ(Dynamic->GetMaterial(), Depth);
    EXPECT_EQ(Dynamic->GetName(), "Orsem_WorldDepthDynamic");

    UMaterialInterface* Glass = LoadObject<UMaterialInterface>("/Game/Materials/Glass.Glass");
    ASSERT_NE(Glass, nullptr);
    EXPECT_EQ(Glass->GetBlendMode(), EBlendMode::Translucent);
    EXPECT_TRUE(Glass->GetMaterial()->Data.bLateTranslucency);
    // Loading a path with no file behind it gives null.
    EXPECT_EQ(LoadObject<UMaterialInterface>("/Game/Materials/Missing.Missing"), nullptr);
}

} // namespace
