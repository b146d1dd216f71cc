#pragma once
// Engine strings are std::string holding UTF-8. These helpers give the
// conversions the wire needs and the case-insensitive behaviour of names.
#include <cstddef>
#include <string>
#include <string_view>

namespace EngineString {

// Wire bytes to an engine string, byte by byte: a byte of 0x80 or above
// becomes '?'.
std::string FromWireBytes(std::string_view Bytes);

// Engine string to 7-bit wire text: every code point of 0x80 or above (a
// whole UTF-8 sequence, or a stray byte) becomes one '?'.
std::string ToWire7Bit(std::string_view Utf8);

// Whether Bytes is well-formed UTF-8 (no stray or overlong sequences, no
// surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view Bytes);
// Bytes with every byte that is not part of a well-formed UTF-8 sequence
// written as \xNN, for log lines about names that are not text.
std::string EscapeInvalidUtf8(std::string_view Bytes);

bool EqualsIgnoreCase(std::string_view A, std::string_view B);
bool StartsWithIgnoreCase(std::string_view Text, std::string_view Prefix);
std::string ToLower(std::string_view Text);

struct FCaseInsensitiveHash
{
    size_t operator()(std::string_view Text) const;
};
struct FCaseInsensitiveEqual
{
    bool operator()(std::string_view A, std::string_view B) const { return EqualsIgnoreCase(A, B); }
};
struct FCaseInsensitiveLess
{
    bool operator()(std::string_view A, std::string_view B) const;
};

} // namespace EngineString
