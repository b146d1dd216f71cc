#pragma once
// The one rule that names every image on the wire, and the words it uses.
#include "Core/CoreTypes.h"

#include <array>
#include <string>
#include <string_view>

// Pass-name words and the cube-face names by face index 0 to 5.
namespace VeltrinPassNames {
inline constexpr std::string_view MainImage = "rgba";
inline constexpr std::string_view Cryptomatte = "Cryptomatte";
inline constexpr std::array<std::string_view, 3> CryptomatteMattes = {
    "ActorHitProxyMask00", "ActorHitProxyMask01", "ActorHitProxyMask02"};
inline constexpr std::array<std::string_view, 6> CubeFaces = {"front", "back", "right", "left", "bottom", "top"};
} // namespace VeltrinPassNames

// The name of one rendered image: [stencil_<Layer>_]<Pass>[_cubemap_<face>].
// Nothing is escaped; FaceIndex (0 to 5) is read only when bCubemap is set.
std::string MakePassName(const std::string& Layer, const std::string& Pass, bool bCubemap, int32 FaceIndex);
