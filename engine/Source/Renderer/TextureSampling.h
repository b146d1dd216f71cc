#pragma once
// Filtered texture lookups: bilinear within the mip level that matches the
// pixel's footprint, blended with the next level (trilinear), with the
// sampler's wrap modes. sRGB texels are decoded to linear.
#include "Content/Texture.h"
#include "Core/Math.h"

// Level of detail: log2 of texels per pixel footprint along one side.
FLinearColor SampleTexture(const FTextureData& Texture, float U, float V, float Lod, bool bSRGB);
