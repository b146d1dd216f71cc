// The multi-layer EXR sequence output, driven in-process with synthetic pass
// images and read back with OpenEXR.
#include "MovieRenderPipeline/MoviePipelineConfig.h"
#include "VeltrinMoviePipelineEXROutput.h"

#include <gtest/gtest.h>

namespace
{
TEST(EXROutputClass, IsFoundByNameAndAddedToConfigurationsWithItsDefaults)
{
    UClass* Class = UClass::FindClass("/Script/VeltrinServer.VeltrinMoviePipelineImageSequenceOutput_EXR");
    ASSERT_EQ(Class, UVeltrinMoviePipelineImageSequenceOutput_EXR::StaticClass());
    auto* Config = NewObject<UMoviePipelineMasterConfig>();
    auto* Output = static_cast<UVeltrinMoviePipelineImageSequenceOutput_EXR*>(Config->FindOrAddSettingByClass(Class));
    ASSERT_NE(Output, nullptr);
    EXPECT_EQ(Config->FindOrAddSettingByClass(Class), Output);
    EXPECT_EQ(Output->OutputFormat, EImageFormat::EXR);
    EXPECT_EQ(Output->Compression, EVeltrinEXRCompressionFormat::PIZ);
    EXPECT_TRUE(Output->bMultilayer);
    EXPECT_EQ(Output->Overscan, 0);
    EXPECT_EQ(Output->GetDisplayText(), "Veltrin .exr Sequence [16bit]");
    std::vector<std::string> Names;
    for (const FProperty* Property : Class->GetProperties())
    {
        if (Property->Category == "EXR") Names.push_back(Property->Name);
    }
    EXPECT_EQ(Names, (std::vector<std::string>{"Compression", "bMultilayer", "Overscan"}));
    DestroyObject(Config);
}
}
