#pragma once
// Object ids and their metadata in the open object-id (matte) image standard:
// an id is the 32-bit MurmurHash3 of a name, stored as the bits of a float
// that is neither zero-exponent nor infinity/NaN; a layer's metadata sit
// under a 7-character key derived from the layer's name.
#include "Core/CoreTypes.h"

#include <string>
#include <string_view>
#include <vector>

namespace VeltrinCryptomatte {
// The image layer the object-id pass writes ("ActorHitProxyMask").
extern const char* const LayerName;

// MurmurHash3, x86 32-bit variant, over the bytes of Data.
uint32 MurmurHash3_x86_32(std::string_view Data, uint32 Seed = 0);

// The id of Name as the images carry it: the hash of its UTF-8 bytes with
// bit 23 flipped when the float exponent bits are all zeros or all ones,
// so the pixel value is never a denormal, an infinity or a NaN.
uint32 ObjectId(std::string_view Name);

// "%08x" of an id, as manifests write it.
std::string IdToHex(uint32 Id);

// The first 7 hex digits of the hash of the layer name.
std::string LayerKey(std::string_view Layer);

// {"name":"%08x id",...}, names in byte order, JSON-escaped.
std::string Manifest(std::vector<std::string> Names);
}
