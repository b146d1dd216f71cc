/*
 * Builds a pass name from an optional stencil layer, the pass and an optional cubemap face, joined
 * by underscores: layer "Hero", pass "Depth" and a cubemap give "stencil_Hero_Depth_cubemap_"
 * followed by CubeFaces[FaceIndex].
 */
#include "VeltrinPassNames.h"

#include "Core/Check.h"

namespace {
constexpr std::string_view StencilWord = "stencil";
constexpr std::string_view CubemapWord = "cubemap";
constexpr std::string_view Separator = "_";
} // namespace

std::string MakePassName(const std::string& Layer, const std::string& Pass, bool bCubemap, int32 FaceIndex)
{
    std::string Name;
    if (!Layer.empty())
    {
        Name.append(StencilWord).append(Separator).append(Layer).append(Separator);
    }
    Name += Pass;
    if (bCubemap)
    {
        CHECK(FaceIndex >= 0 && FaceIndex < static_cast<int32>(VeltrinPassNames::CubeFaces.size()));
        Name.append(Separator).append(CubemapWord).append(Separator).append(VeltrinPassNames::CubeFaces[FaceIndex]);
    }
    return Name;
}
