#pragma once
// Images materials sample (glTF textures): 8-bit RGBA pixels with their mip
// chain and sampler. Decoded from PNG or JPEG bytes; an image larger than
// MaxTextureDimension on a side is refused before anything is allocated.
#include "Core/CoreTypes.h"

#include <memory>
#include <string>
#include <vector>

inline constexpr int32 MaxTextureDimension = 8192;

enum class ETextureWrap : uint8
{
    Repeat,
    Clamp,
    Mirror,
};

struct FTextureSampler
{
    ETextureWrap WrapU = ETextureWrap::Repeat;
    ETextureWrap WrapV = ETextureWrap::Repeat;
    // Magnification: nearest texel instead of bilinear.
    bool bNearestMagnification = false;
    // Minification without mip maps.
    bool bNoMips = false;

    bool operator==(const FTextureSampler&) const = default;
};

struct FTextureMip
{
    int32 Width = 0;
    int32 Height = 0;
    std::vector<uint8> Pixels; // RGBA, rows from the top
};

struct FTextureData
{
    std::string Name;
    std::vector<FTextureMip> Mips; // level 0 first, halving down to 1x1
    FTextureSampler Sampler;
    int32 Width() const { return Mips.empty() ? 0 : Mips[0].Width; }
    int32 Height() const { return Mips.empty() ? 0 : Mips[0].Height; }
};

// The size of an encoded image (PNG, JPEG) from its header alone, so that
// what it would take decoded is known before anything is allocated; false
// with a reason when it cannot be read or is too large on a side.
bool ReadTextureSize(const unsigned char* Bytes, size_t Size, const std::string& Name, int32& OutWidth,
    int32& OutHeight, std::string& OutError);

// The bytes a decoded texture of this size holds, its mip chain included.
uint64 DecodedTextureBytes(int32 Width, int32 Height);

// Decodes an encoded image (PNG, JPEG) into a texture with its mip chain;
// null with a reason when it cannot be read or is too large.
std::shared_ptr<FTextureData> DecodeTexture(
    const unsigned char* Bytes, size_t Size, const std::string& Name, std::string& OutError);
