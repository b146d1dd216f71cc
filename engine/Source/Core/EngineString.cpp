/*
 * Byte-level string helpers: two lossy conversions to 7-bit text, a UTF-8 validator and an escaper
 * built on one sequence decoder, and ASCII-only case folding. The comparison, prefix, lowering,
 * hash and ordering helpers all share that folding. Only 'A' to 'Z' are folded, so every other
 * byte, including each byte of a multi-byte character, compares as it is.
 */
#include "Core/EngineString.h"

#include <algorithm>
#include <cstdint>

namespace EngineString {

namespace {
inline unsigned char LowerAscii(unsigned char C)
{
    return (C >= 'A' && C <= 'Z') ? static_cast<unsigned char>(C - 'A' + 'a') : C;
}
}

std::string FromWireBytes(std::string_view Bytes)
{
    std::string Out(Bytes);
    for (char& C : Out)
    {
        if (static_cast<unsigned char>(C) >= 0x80)
        {
            C = '?';
        }
    }
    return Out;
}

std::string ToWire7Bit(std::string_view Utf8)
{
    std::string Out;
    Out.reserve(Utf8.size());
    size_t I = 0;
    while (I < Utf8.size())
    {
        const unsigned char C = static_cast<unsigned char>(Utf8[I]);
        if (C < 0x80)
        {
            Out.push_back(static_cast<char>(C));
            ++I;
            continue;
        }
        // A continuation byte, or a lead of 0xF8 or above, keeps length 1 and becomes one '?' by
        // itself.
        size_t Length = 1;
        if ((C & 0xE0) == 0xC0)
            Length = 2;
        else if ((C & 0xF0) == 0xE0)
            Length = 3;
        else if ((C & 0xF8) == 0xF0)
            Length = 4;
        // A sequence only counts when all its continuation bytes are there;
        // otherwise the lead byte alone is one unreadable character.
        size_t Taken = 1;
        while (
            Taken < Length && I + Taken < Utf8.size() && (static_cast<unsigned char>(Utf8[I + Taken]) & 0xC0) == 0x80)
        {
            ++Taken;
        }
        Out.push_back('?');
        // With lead 0xC3 followed by 'A', only one byte is taken: the lead becomes '?', and 'A' is
        // kept on the next pass.
        I += (Taken == Length) ? Length : 1;
    }
    return Out;
}

namespace {
// The length of the well-formed UTF-8 sequence at Bytes[I], 0 when there is none.
size_t Utf8SequenceLength(std::string_view Bytes, size_t I)
{
    const unsigned char C = static_cast<unsigned char>(Bytes[I]);
    if (C < 0x80) return 1;
    size_t Length = 0;
    uint32_t CodePoint = 0;
    // 0xC0 and 0xC1 are excluded because they could only start overlong two-byte forms; leads
    // above 0xF4 would decode above U+10FFFF.
    if (C >= 0xC2 && C <= 0xDF)
    {
        Length = 2;
        CodePoint = C & 0x1F;
    }
    else if ((C & 0xF0) == 0xE0)
    {
        Length = 3;
        CodePoint = C & 0x0F;
    }
    else if (C >= 0xF0 && C <= 0xF4)
    {
        Length = 4;
        CodePoint = C & 0x07;
    }
    else
        return 0;
    if (I + Length > Bytes.size()) return 0;
    for (size_t K = 1; K < Length; ++K)
    {
        const unsigned char Next = static_cast<unsigned char>(Bytes[I + K]);
        if ((Next & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six payload bits: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
        CodePoint = (CodePoint << 6) | (Next & 0x3F);
    }
    // Overlong three- and four-byte forms are caught by their decoded value: 0xE0 0x80 0x80
    // decodes to 0, which is below 0x800. Likewise, 0xED 0xA0 0x80 decodes to 0xD800, a surrogate.
    const bool bOverlong = (Length == 3 && CodePoint < 0x800) || (Length == 4 && CodePoint < 0x10000);
    const bool bSurrogate = CodePoint >= 0xD800 && CodePoint <= 0xDFFF;
    return bOverlong || bSurrogate || CodePoint > 0x10FFFF ? 0 : Length;
}
}

bool IsValidUtf8(std::string_view Bytes)
{
    for (size_t I = 0; I < Bytes.size();)
    {
        const size_t Length = Utf8SequenceLength(Bytes, I);
        if (Length == 0) return false;
        I += Length;
    }
    return true;
}

std::string EscapeInvalidUtf8(std::string_view Bytes)
{
    static const char* Hex = "0123456789ABCDEF";
    std::string Out;
    for (size_t I = 0; I < Bytes.size();)
    {
        const size_t Length = Utf8SequenceLength(Bytes, I);
        if (Length == 0)
        {
            // Only the offending byte is escaped and decoding restarts at the next one, so a valid
            // character after a stray lead stays intact.
            const unsigned char C = static_cast<unsigned char>(Bytes[I]);
            Out += "\\x";
            Out.push_back(Hex[C >> 4]);
            Out.push_back(Hex[C & 15]);
            ++I;
            continue;
        }
        Out.append(Bytes.substr(I, Length));
        I += Length;
    }
    return Out;
}

bool EqualsIgnoreCase(std::string_view A, std::string_view B)
{
    if (A.size() != B.size())
    {
        return false;
    }
    for (size_t I = 0; I < A.size(); ++I)
    {
        if (LowerAscii(static_cast<unsigned char>(A[I])) != LowerAscii(static_cast<unsigned char>(B[I])))
        {
            return false;
        }
    }
    return true;
}

bool StartsWithIgnoreCase(std::string_view Text, std::string_view Prefix)
{
    return Text.size() >= Prefix.size() && EqualsIgnoreCase(Text.substr(0, Prefix.size()), Prefix);
}

std::string ToLower(std::string_view Text)
{
    std::string Out(Text);
    for (char& C : Out)
    {
        C = static_cast<char>(LowerAscii(static_cast<unsigned char>(C)));
    }
    return Out;
}

size_t FCaseInsensitiveHash::operator()(std::string_view Text) const
{
    // FNV-1a over the lower-cased bytes.
    size_t Hash = 14695981039346656037ull;
    for (char C : Text)
    {
        Hash ^= LowerAscii(static_cast<unsigned char>(C));
        Hash *= 1099511628211ull;
    }
    return Hash;
}

bool FCaseInsensitiveLess::operator()(std::string_view A, std::string_view B) const
{
    // Compares the lower-cased bytes, so two strings are equivalent under this order exactly when
    // EqualsIgnoreCase holds. That is what lets the case-insensitive maps treat "R.SHADOW.ENABLED"
    // and "r.Shadow.Enabled" as the same key.
    return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(), [](char X, char Y) {
        return LowerAscii(static_cast<unsigned char>(X)) < LowerAscii(static_cast<unsigned char>(Y));
    });
}

} // namespace EngineString
