#include "Core/EngineString.h"

#include <algorithm>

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
        size_t Length = 1;
        if ((C & 0xE0) == 0xC0) Length = 2;
        else if ((C & 0xF0) == 0xE0) Length = 3;
        else if ((C & 0xF8) == 0xF0) Length = 4;
        // A sequence only counts when all its continuation bytes are there;
        // otherwise the lead byte alone is one unreadable character.
        size_t Taken = 1;
        while (Taken < Length && I + Taken < Utf8.size() &&
               (static_cast<unsigned char>(Utf8[I + Taken]) & 0xC0) == 0x80)
        {
            ++Taken;
        }
        Out.push_back('?');
        I += (Taken == Length) ? Length : 1;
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
    return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(), [](char X, char Y) {
        return LowerAscii(static_cast<unsigned char>(X)) < LowerAscii(static_cast<unsigned char>(Y));
    });
}

} // namespace EngineString
