/*
 * Checks the client's text output. FormatSequence prints a RespondSequenceInfo as a table headed
 * by the frame range and camera count. FindManifest returns the string value of the attribute
 * whose key ends in /manifest, and nothing when no such attribute exists. FormatMetadata writes
 * each attribute as "key = value" on its own line.
 */
#include "SequencePrinting.h"

#include <gtest/gtest.h>

TEST(SequencePrinting, TableAndManifest)
{
    orsem::RespondSequenceInfo Info;
    Info.set_start_frame(0);
    Info.set_end_frame(99);
    orsem::CameraInfo* Camera = Info.add_camera_infos();
    Camera->set_frame(0);
    for (float V : {1.f, 2.f, 3.f}) Camera->add_translation(V);
    for (float V : {-10.f, -135.f, 0.f}) Camera->add_rotation(V);
    Camera->set_projection_mode(orsem::PERSPECTIVE);
    Camera->set_aspect_ratio(1.5f);
    Camera->set_focal_length(24.f);
    Camera->set_aperture(36.f);
    const std::string Table = TavikClient::FormatSequence(Info);
    EXPECT_NE(Table.find("Frames 0 to 99 (1 cameras)"), std::string::npos) << Table;
    // The table prints rotation with four decimals and focal length with three.
    EXPECT_NE(Table.find("-135.0000"), std::string::npos) << Table;
    EXPECT_NE(Table.find("24.000"), std::string::npos) << Table;

    orsem::RespondMetadata Metadata;
    // Empty metadata yields no manifest.
    EXPECT_FALSE(TavikClient::FindManifest(Metadata).has_value());
    const auto Add = [&](const char* Key, const char* Value) {
        orsem::MetadataAttribute* Attribute = Metadata.add_attributes();
        Attribute->set_key(Key);
        Attribute->set_type(orsem::MetadataAttribute::STRING);
        Attribute->set_string_value(Value);
    };
    Add("input/starttimecode", "01:00:00:00");
    Add("cryptomatte/abcdef0/name", "ActorHitProxyMask");
    Add("cryptomatte/abcdef0/manifest", R"({"Sofa":"0a1b2c3d"})");
    EXPECT_EQ(TavikClient::FindManifest(Metadata).value_or(""), R"({"Sofa":"0a1b2c3d"})");
    EXPECT_NE(TavikClient::FormatMetadata(Metadata).find("input/starttimecode = 01:00:00:00\n"), std::string::npos);
}
