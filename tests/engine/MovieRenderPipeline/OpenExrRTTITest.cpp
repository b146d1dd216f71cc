// Metadata turned into EXR header attributes.
#include "MovieRenderPipeline/OpenExrRTTI.h"

#include <ImfCompressionAttribute.h>
#include <ImfFloatAttribute.h>
#include <ImfHeader.h>
#include <ImfIntAttribute.h>
#include <ImfStringAttribute.h>

#include <gtest/gtest.h>

namespace {
TEST(OpenExrRTTI, TypesEachValueAndNeverTouchesTheRequiredAttributes)
{
    RegisterOpenExrRTTIModule();
    auto* Module =
        static_cast<IUEOpenExrRTTIModule*>(FModuleManager::Get().LoadModule(IUEOpenExrRTTIModule::ModuleName));
    ASSERT_NE(Module, nullptr);
    Imf::Header Header(4, 4);
    // PIZ is set so the final check can show the "compression" metadata entry did not change it.
    Header.compression() = Imf::PIZ_COMPRESSION;
    // Stored as an int, so the test shows that a string entry of the same name replaces it.
    Header.insert("owner", Imf::IntAttribute(3));
    FStringFormatNamedArguments Metadata;
    Metadata.emplace("unreal/camera", FStringFormatArg(std::string("CineCamera")));
    Metadata.emplace("unreal/frame", FStringFormatArg(int32(42)));
    Metadata.emplace("unreal/fov", FStringFormatArg(45.5));
    Metadata.emplace("owner", FStringFormatArg("studio"));
    Metadata.emplace("compression", FStringFormatArg("none"));
    // An entry with an empty name must produce no attribute.
    Metadata.emplace("", FStringFormatArg("unnamed"));
    Module->AddFileMetadata(Metadata, Header);

    EXPECT_EQ(Header.typedAttribute<Imf::StringAttribute>("unreal/camera").value(), "CineCamera");
    EXPECT_EQ(Header.typedAttribute<Imf::IntAttribute>("unreal/frame").value(), 42);
    EXPECT_FLOAT_EQ(Header.typedAttribute<Imf::FloatAttribute>("unreal/fov").value(), 45.5f);
    // An entry of another type replaces an existing attribute.
    EXPECT_EQ(Header.typedAttribute<Imf::StringAttribute>("owner").value(), "studio");
    EXPECT_EQ(Header.compression(), Imf::PIZ_COMPRESSION);
    // The nameless entry was skipped, not inserted.
    EXPECT_EQ(Header.find(""), Header.end());
}
}
