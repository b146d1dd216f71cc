/*
 * Decodes PNG or JPEG bytes with stb_image into 8-bit RGBA and builds the full mip chain by box
 * filtering. ReadTextureSize reads only the header and enforces MaxTextureDimension. DecodeTexture
 * calls it first, so an oversized image is refused before stb allocates pixels.
 * DecodedTextureBytes predicts the decoded memory using the same halving that DecodeTexture and
 * Downsample follow.
 */
#include "Content/Texture.h"

#include <algorithm>
#include <climits>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#include <stb/stb_image.h>

#include <fmt/format.h>

namespace {
// Each level halves the one above (odd sizes round down), averaging 2x2
// texels (or the one or two there are at an odd edge).
FTextureMip Downsample(const FTextureMip& Above)
{
    FTextureMip Mip;
    // A side that has reached 1 stays 1: 5x1 becomes 2x1.
    Mip.Width = std::max(1, Above.Width / 2);
    Mip.Height = std::max(1, Above.Height / 2);
    Mip.Pixels.resize(static_cast<size_t>(Mip.Width) * Mip.Height * 4);
    for (int32 Y = 0; Y < Mip.Height; ++Y)
    {
        for (int32 X = 0; X < Mip.Width; ++X)
        {
            // The clamps matter when a side of the level above is 1. There X1 equals X0, so one
            // texel counts twice, and 1x4 becomes 1x2 with each texel averaging two.
            const int32 X0 = std::min(X * 2, Above.Width - 1), X1 = std::min(X * 2 + 1, Above.Width - 1);
            const int32 Y0 = std::min(Y * 2, Above.Height - 1), Y1 = std::min(Y * 2 + 1, Above.Height - 1);
            for (int32 C = 0; C < 4; ++C)
            {
                const auto At = [&](int32 PX, int32 PY) {
                    return Above.Pixels[(static_cast<size_t>(PY) * Above.Width + PX) * 4 + C];
                };
                // Adding 2 rounds to nearest: 10, 10, 11 and 11 sum to 42, and 44 / 4 gives 11.
                Mip.Pixels[(static_cast<size_t>(Y) * Mip.Width + X) * 4 + C] =
                    static_cast<uint8>((At(X0, Y0) + At(X1, Y0) + At(X0, Y1) + At(X1, Y1) + 2) / 4);
            }
        }
    }
    return Mip;
}
}

bool ReadTextureSize(const unsigned char* Bytes, size_t Size, const std::string& Name, int32& OutWidth,
    int32& OutHeight, std::string& OutError)
{
    // stb takes the length as an int, so buffers past INT_MAX are refused.
    if (!Bytes || Size == 0 || Size > static_cast<size_t>(INT_MAX))
    {
        OutError = fmt::format("image {} is empty or too large to read", Name);
        return false;
    }
    int Width = 0, Height = 0, Channels = 0;
    if (!stbi_info_from_memory(Bytes, static_cast<int>(Size), &Width, &Height, &Channels))
    {
        OutError =
            fmt::format("image {} is not a PNG or JPEG image that can be read ({})", Name, stbi_failure_reason());
        return false;
    }
    // The size comes from the header alone, so this limit holds before any pixel memory is taken.
    if (Width <= 0 || Height <= 0 || Width > MaxTextureDimension || Height > MaxTextureDimension)
    {
        OutError = fmt::format(
            "image {} is {}x{} pixels; textures are limited to {} on a side", Name, Width, Height, MaxTextureDimension);
        return false;
    }
    OutWidth = Width;
    OutHeight = Height;
    return true;
}

uint64 DecodedTextureBytes(int32 Width, int32 Height)
{
    uint64 Bytes = 0;
    for (;;)
    {
        // Widening to 64 bits before multiplying keeps the sum from overflowing. For 4x2 the
        // levels add 32 + 8 + 4 = 44 bytes.
        Bytes += static_cast<uint64>(Width) * static_cast<uint64>(Height) * 4;
        if (Width <= 1 && Height <= 1) return Bytes;
        Width = std::max(1, Width / 2);
        Height = std::max(1, Height / 2);
    }
}

std::shared_ptr<FTextureData> DecodeTexture(
    const unsigned char* Bytes, size_t Size, const std::string& Name, std::string& OutError)
{
    int Width = 0, Height = 0, Channels = 0;
    if (!ReadTextureSize(Bytes, Size, Name, Width, Height, OutError))
    {
        return nullptr;
    }
    // Asking for four channels makes stb return RGBA whatever the file holds; Width and Height are
    // read again from the decode.
    unsigned char* Decoded = stbi_load_from_memory(Bytes, static_cast<int>(Size), &Width, &Height, &Channels, 4);
    if (!Decoded)
    {
        OutError = fmt::format("image {} could not be decoded ({})", Name, stbi_failure_reason());
        return nullptr;
    }
    auto Texture = std::make_shared<FTextureData>();
    Texture->Name = Name;
    FTextureMip& Top = Texture->Mips.emplace_back();
    Top.Width = Width;
    Top.Height = Height;
    Top.Pixels.assign(Decoded, Decoded + static_cast<size_t>(Width) * Height * 4);
    // The pixels were copied into the texture's own vector, so stb's buffer is released here.
    stbi_image_free(Decoded);
    // Halving stops once a 1x1 level has been added: 4x2 gives 2x1, then 1x1.
    while (Texture->Mips.back().Width > 1 || Texture->Mips.back().Height > 1)
    {
        Texture->Mips.push_back(Downsample(Texture->Mips.back()));
    }
    return Texture;
}
