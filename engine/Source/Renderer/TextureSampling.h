#pragma once
// Filtered texture lookups: bilinear within the mip level that matches the
// pixel's footprint, blended with the next level (trilinear), with the
// sampler's wrap modes. sRGB texels are decoded to linear.
#include "Content/Texture.h"
#include "Core/Math.h"
#include "Renderer/Lanes.h"

#include <cstddef>
#include <memory>
#include <vector>

// A texture's mips as linear float RGBA, decoded once: a sample then reads
// each texel with one load instead of converting its four bytes. The values
// are the ones the byte path computes (sRGB through the same table, the
// rest byte / 255), so either path gives the same picture.
struct FFloatTexels
{
    std::vector<std::vector<float>> Mips; // the source's mips, same sizes, four floats a texel
    // Repeating both ways, filtered when magnified, every mip a power of
    // two on each side: SampleTexture4 works these out four lanes at a time.
    bool bLaneFriendly = false;
    size_t Bytes = 0; // counted against the budget until released

    FFloatTexels() = default;
    FFloatTexels(const FFloatTexels&) = delete;
    FFloatTexels& operator=(const FFloatTexels&) = delete;
    ~FFloatTexels();
};

// Float texels take four times the bytes of the source: only textures up to
// this many texels on their larger side get them, and all of them together
// stay within the budget (first come, first served); the others are sampled
// from their bytes.
inline constexpr int32 MaxFloatTexelsSide = 2048;
inline constexpr size_t FloatTexelBudgetBytes = size_t(512) << 20;

// The float texels of a texture read as sRGB or linear, shared by every
// material that samples it the same way while any of them holds them; null
// for a texture larger than MaxFloatTexelsSide, without mips, or whose
// texels would take the float texels alive past BudgetBytes.
std::shared_ptr<const FFloatTexels> GetFloatTexels(
    const std::shared_ptr<const FTextureData>& Texture, bool bSRGB, size_t BudgetBytes = FloatTexelBudgetBytes);

// Bytes the float texels alive take.
size_t GetFloatTexelBytes();

// Level of detail: log2 of texels per pixel footprint along one side.
// Texels, when given, are Texture's own from GetFloatTexels with the same
// sRGB flag.
FLinearColor SampleTexture(
    const FTextureData& Texture, float U, float V, float Lod, bool bSRGB, const FFloatTexels* Texels = nullptr);

// Four samples of one texture, one a lane, as four registers (R, G, B and A
// of the four lanes): lane by lane the values SampleTexture gives, with the
// footprints and weights of all four worked out together where Texels
// allow (bLaneFriendly).
void SampleTexture4(const FTextureData& Texture, const float U[4], const float V[4], const float Lod[4], bool bSRGB,
    const FFloatTexels* Texels, FFloat4 OutChannels[4]);
