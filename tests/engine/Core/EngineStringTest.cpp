// Engine strings: widening from and narrowing to the wire, case-insensitive
// compare and hash.
#include "Core/EngineString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EngineString, WireConversions)
{
    struct FCase
    {
        std::string Input;
        std::string FromWire;
        std::string To7Bit;
    };
    const FCase Cases[] = {
        {"plain", "plain", "plain"}, {"caf\xc3\xa9", "caf??", "caf?"}, // one two-byte character
        {"\xe2\x82\xac"
         "5",
            "???5", "?5"},                 // a three-byte character
        {"\xf0\x9f\x8e\xac", "????", "?"}, // four bytes
        {"bad\xff"
         "x",
            "bad?x", "bad?x"},             // a stray byte
        {"cut\xe2\x82", "cut??", "cut??"}, // a sequence cut short
    };
    for (const FCase& Case : Cases)
    {
        EXPECT_EQ(EngineString::FromWireBytes(Case.Input), Case.FromWire) << Case.Input;
        EXPECT_EQ(EngineString::ToWire7Bit(Case.Input), Case.To7Bit) << Case.Input;
    }
    EXPECT_TRUE(EngineString::EqualsIgnoreCase("DefaultPawn_0", "defaultpawn_0"));
    EXPECT_EQ(EngineString::FCaseInsensitiveHash()("ABC"), EngineString::FCaseInsensitiveHash()("abc"));
}

} // namespace
