/*
 * Turns sequence-info and metadata answers into aligned text: a header of the frame range, then
 * one row per camera. Missing optional lens values appear as "-". FindManifest returns the first
 * cryptomatte manifest attribute.
 */
#include "SequencePrinting.h"

#include <fmt/format.h>

namespace TavikClient {

namespace {
// Always three columns, 10 wide with 4 decimals. Missing components print as zero and extra ones
// are ignored, so [1, 2] gives "    1.0000    2.0000    0.0000".
std::string Triple(const google::protobuf::RepeatedField<float>& Values)
{
    std::string Out;
    for (int I = 0; I < 3; ++I)
    {
        Out += fmt::format("{:>10.4f}", I < Values.size() ? Values.Get(I) : 0.0f);
    }
    return Out;
}

bool EndsWith(const std::string& Text, const std::string& Suffix)
{
    return Text.size() >= Suffix.size() && Text.compare(Text.size() - Suffix.size(), Suffix.size(), Suffix) == 0;
}
}

std::string FormatSequence(const orsem::RespondSequenceInfo& Info)
{
    std::string Out =
        fmt::format("Frames {} to {} ({} cameras)\n", Info.start_frame(), Info.end_frame(), Info.camera_infos_size());
    // With no cameras only the summary line is returned, without column headings.
    if (Info.camera_infos_size() == 0)
    {
        return Out;
    }
    Out += fmt::format("{:>6} {:>30} {:>30} {:>12} {:>7} {:>8} {:>8} {:>8}\n", "frame", "translation", "rotation",
        "projection", "aspect", "focal", "aperture", "fov");
    for (const orsem::CameraInfo& Camera : Info.camera_infos())
    {
        const auto Optional = [](bool bHas, float Value) {
            return bHas ? fmt::format("{:>8.3f}", Value) : fmt::format("{:>8}", "-");
        };
        Out += fmt::format("{:>6} {} {} {:>12} {:>7.4f} {} {} {}\n", Camera.frame(), Triple(Camera.translation()),
            Triple(Camera.rotation()), Camera.projection_mode() == orsem::ORTHOGRAPHIC ? "orthographic" : "perspective",
            Camera.aspect_ratio(), Optional(Camera.has_focal_length(), Camera.focal_length()),
            Optional(Camera.has_aperture(), Camera.aperture()),
            Optional(Camera.has_field_of_view(), Camera.field_of_view()));
    }
    return Out;
}

std::string FormatMetadata(const orsem::RespondMetadata& Metadata)
{
    std::string Out;
    for (const orsem::MetadataAttribute& Attribute : Metadata.attributes())
    {
        switch (Attribute.type())
        {
        case orsem::MetadataAttribute::INT:
            Out += fmt::format("{} = {}\n", Attribute.key(), Attribute.integer_value());
            break;
        case orsem::MetadataAttribute::FLOAT:
            Out += fmt::format("{} = {}\n", Attribute.key(), Attribute.float_value());
            break;
        // Any type other than INT and FLOAT is printed as its string value.
        default: Out += fmt::format("{} = {}\n", Attribute.key(), Attribute.string_value()); break;
        }
    }
    return Out;
}

std::optional<std::string> FindManifest(const orsem::RespondMetadata& Metadata)
{
    for (const orsem::MetadataAttribute& Attribute : Metadata.attributes())
    {
        // The first key that starts with "cryptomatte/" and ends with "/manifest" wins; later
        // matches are ignored.
        if (Attribute.key().rfind("cryptomatte/", 0) == 0 && EndsWith(Attribute.key(), "/manifest"))
        {
            return Attribute.string_value();
        }
    }
    return std::nullopt;
}

} // namespace TavikClient
