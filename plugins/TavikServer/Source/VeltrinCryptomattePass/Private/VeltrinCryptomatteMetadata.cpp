/*
 * Computes the object-id values and metadata strings that the header declares. MurmurHash3 hashes
 * names. ObjectId adjusts the hash so its bits read as an ordinary float. IdToHex and LayerKey
 * format those values. Manifest pairs each distinct name with its hex id in one JSON object, and
 * AppendJsonString does the escaping for it.
 */
#include "VeltrinCryptomatteMetadata.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace VeltrinCryptomatte {
const char* const LayerName = "ActorHitProxyMask";

namespace {
uint32 RotateLeft(uint32 Value, int Bits)
{
    // Bits must lie in 1..31; here it is only ever 13 or 15.
    return (Value << Bits) | (Value >> (32 - Bits));
}

void AppendJsonString(std::string& Out, std::string_view Text)
{
    Out += '"';
    for (const char C : Text)
    {
        const unsigned char U = static_cast<unsigned char>(C);
        if (C == '"' || C == '\\')
        {
            Out += '\\';
            Out += C;
        }
        else if (U < 0x20)
        {
            char Escape[8];
            // Six characters plus the terminator fit in the eight-byte buffer.
            std::snprintf(Escape, sizeof(Escape), "\\u%04x", U);
            Out += Escape;
        }
        else
        {
            Out += C;
        }
    }
    Out += '"';
}
}

uint32 MurmurHash3_x86_32(std::string_view Data, uint32 Seed)
{
    constexpr uint32 C1 = 0xcc9e2d51;
    constexpr uint32 C2 = 0x1b873593;
    const size_t BlockCount = Data.size() / 4;
    uint32 H = Seed;
    for (size_t I = 0; I < BlockCount; ++I)
    {
        // Little-endian blocks, whatever the host's byte order.
        const unsigned char* B = reinterpret_cast<const unsigned char*>(Data.data()) + I * 4;
        uint32 K = uint32(B[0]) | (uint32(B[1]) << 8) | (uint32(B[2]) << 16) | (uint32(B[3]) << 24);
        K *= C1;
        K = RotateLeft(K, 15);
        K *= C2;
        H ^= K;
        H = RotateLeft(H, 13);
        H = H * 5 + 0xe6546b64;
    }
    const unsigned char* Tail = reinterpret_cast<const unsigned char*>(Data.data()) + BlockCount * 4;
    uint32 K = 0;
    // The one to three tail bytes are mixed into H without the rotate-and-add step that full
    // blocks get.
    switch (Data.size() & 3)
    {
    case 3: K ^= uint32(Tail[2]) << 16; [[fallthrough]];
    case 2: K ^= uint32(Tail[1]) << 8; [[fallthrough]];
    case 1:
        K ^= Tail[0];
        K *= C1;
        K = RotateLeft(K, 15);
        K *= C2;
        H ^= K;
    }
    // Mixes in the length, then avalanches the bits so that nearby inputs spread across the whole
    // word.
    H ^= static_cast<uint32>(Data.size());
    H ^= H >> 16;
    H *= 0x85ebca6b;
    H ^= H >> 13;
    H *= 0xc2b2ae35;
    H ^= H >> 16;
    return H;
}

uint32 ObjectId(std::string_view Name)
{
    uint32 Hash = MurmurHash3_x86_32(Name, 0);
    // Bits 23–30 are the float exponent. For example, a hash of 0x00000001 has exponent 0, so bit
    // 23 is flipped to give 0x00800001.
    const uint32 Exponent = (Hash >> 23) & 0xffu;
    if (Exponent == 0 || Exponent == 0xffu)
    {
        Hash ^= 1u << 23;
    }
    return Hash;
}

std::string IdToHex(uint32 Id)
{
    char Text[9];
    std::snprintf(Text, sizeof(Text), "%08x", Id);
    return Text;
}

std::string LayerKey(std::string_view Layer)
{
    return IdToHex(MurmurHash3_x86_32(Layer, 0)).substr(0, 7);
}

std::string Manifest(std::vector<std::string> Names)
{
    // Duplicate names collapse to a single entry, and an empty list yields "{}".
    std::sort(Names.begin(), Names.end());
    Names.erase(std::unique(Names.begin(), Names.end()), Names.end());
    std::string Out = "{";
    for (const std::string& Name : Names)
    {
        // Puts a comma before every entry except the first.
        if (Out.size() > 1)
        {
            Out += ',';
        }
        AppendJsonString(Out, Name);
        Out += ':';
        AppendJsonString(Out, IdToHex(ObjectId(Name)));
    }
    Out += '}';
    return Out;
}
}
