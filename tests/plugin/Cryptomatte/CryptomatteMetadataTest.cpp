/*
 * Checks the Cryptomatte helpers against fixed values and traced cases: the 32-bit MurmurHash3,
 * the object ids derived from it, the layer key, the JSON manifest, and the metadata that the
 * object-id render pass writes for a list of actors.
 */
#include "Engine/Actor.h"
#include "Engine/World.h"
#include "VeltrinCryptomatteMetadata.h"
#include "VeltrinObjectIdRenderPass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

namespace {
// Reinterprets the 32 id bits as a float without numeric conversion; memcpy avoids the aliasing
// problems of a pointer cast.
float AsFloat(uint32 Bits)
{
    float Value;
    std::memcpy(&Value, &Bits, sizeof(Value));
    return Value;
}
}

TEST(CryptomatteMetadata, HashesMatchPublishedValues)
{
    struct FCase
    {
        const char* Text;
        uint32 Hash;
    };
    // Reference values of MurmurHash3_x86_32 with seed 0, covering every
    // tail length.
    const FCase Cases[] = {
        {"", 0x00000000},
        {"a", 0x3c2569b2},
        {"ab", 0x9bbfd75f},
        {"abc", 0xb3dd93fa},
        {"abcd", 0x43ed676a},
        {"hello", 0x248bfa47},
        {"Hello, world!", 0xc0363e43},
        {"The quick brown fox jumps over the lazy dog", 0x2e4ff723},
    };
    for (const FCase& Case : Cases)
    {
        EXPECT_EQ(VeltrinCryptomatte::MurmurHash3_x86_32(Case.Text), Case.Hash) << Case.Text;
    }
    // A nonzero seed changes even the empty string's hash, which shows the seed argument reaches
    // the hash.
    EXPECT_EQ(VeltrinCryptomatte::MurmurHash3_x86_32("", 1), 0x514e28b7u);
}

TEST(CryptomatteMetadata, IdsMatchTheStandardsManifestExamples)
{
    // The standard's own manifest examples.
    EXPECT_EQ(VeltrinCryptomatte::IdToHex(VeltrinCryptomatte::ObjectId("bunny")), "13851a76");
    EXPECT_EQ(VeltrinCryptomatte::IdToHex(VeltrinCryptomatte::ObjectId("default")), "42c9679f");
    EXPECT_EQ(VeltrinCryptomatte::IdToHex(VeltrinCryptomatte::ObjectId("bunny_porcelain_mat")), "b24b26d4");
}

TEST(CryptomatteMetadata, IdsAreAlwaysFiniteNormalFloats)
{
    int Fixed = 0;
    // At the rate of about 2 in 256, 20000 names give roughly 156 hashes whose exponent needs the
    // fix, so both branches below run.
    for (int I = 0; I < 20000; ++I)
    {
        const std::string Name = "Actor_" + std::to_string(I);
        const uint32 Raw = VeltrinCryptomatte::MurmurHash3_x86_32(Name);
        const uint32 Id = VeltrinCryptomatte::ObjectId(Name);
        const float Value = AsFloat(Id);
        ASSERT_TRUE(std::isfinite(Value)) << Name;
        ASSERT_TRUE(std::isnormal(Value)) << Name;
        // Only bit 23 may differ, and only when the exponent needed it.
        const uint32 Exponent = (Raw >> 23) & 0xff;
        // An exponent field of 0 means zero or a subnormal, and 255 means infinity or NaN;
        // flipping its lowest bit (bit 23) turns 0 into 1 and 255 into 254, both normal exponents.
        if (Exponent == 0 || Exponent == 0xff)
        {
            EXPECT_EQ(Id, Raw ^ (1u << 23)) << Name;
            ++Fixed;
        }
        else
        {
            EXPECT_EQ(Id, Raw) << Name;
        }
    }
    // About 2 in 256 hashes need the fix; the sample must have exercised it.
    EXPECT_GT(Fixed, 0);
}

TEST(CryptomatteMetadata, LayerKeyIsTheFirstSevenHexDigitsOfTheNameHash)
{
    EXPECT_EQ(VeltrinCryptomatte::LayerKey("hello"), "248bfa4");
    // Compared with the hash itself rather than a fixed string, so the key always tracks the
    // hash's first seven hex digits.
    EXPECT_EQ(VeltrinCryptomatte::LayerKey("ActorHitProxyMask"),
        VeltrinCryptomatte::IdToHex(VeltrinCryptomatte::MurmurHash3_x86_32("ActorHitProxyMask")).substr(0, 7));
}

TEST(CryptomatteMetadata, ManifestIsValidJsonForAnyName)
{
    // Quotes, a backslash, a tab and non-ASCII text all need escaping in JSON; the repeated "Sofa"
    // makes five names yield four keys.
    const std::vector<std::string> Names = {"Sofa", "quote\"and\\slash", "tab\there", "Ünïcødé", "Sofa"};
    const nlohmann::json Manifest = nlohmann::json::parse(VeltrinCryptomatte::Manifest(Names));
    ASSERT_EQ(Manifest.size(), 4u);
    for (const std::string& Name : Names)
    {
        ASSERT_TRUE(Manifest.contains(Name)) << Name;
        EXPECT_EQ(Manifest[Name], VeltrinCryptomatte::IdToHex(VeltrinCryptomatte::ObjectId(Name)));
    }
    // No names still give a valid, empty JSON object.
    EXPECT_EQ(VeltrinCryptomatte::Manifest({}), "{}");
}

TEST(CryptomatteMetadata, GenerateMetadataNamesEveryActorUnderTheLayerKey)
{
    UWorld* World = NewObject<UWorld>();
    // The null entry must be skipped, so only the two spawned actors reach the manifest.
    std::vector<AActor*> Actors = {World->SpawnActor<AActor>("bunny"), nullptr, World->SpawnActor<AActor>("default")};

    FStringFormatNamedArguments Metadata;
    UVeltrinObjectIdRenderPass::GenerateMetadata(Metadata, Actors);
    const std::string Prefix = "cryptomatte/" + VeltrinCryptomatte::LayerKey("ActorHitProxyMask") + "/";
    // Exactly name, hash, conversion and manifest, each under the layer prefix.
    ASSERT_EQ(Metadata.size(), 4u);
    const auto Text = [&](const std::string& Key) {
        const FStringFormatArg& Arg = Metadata.at(Prefix + Key);
        // A value may be held as a literal pointer or as an owned string, so both kinds are read.
        return Arg.Type == FStringFormatArg::StringLiteral ? std::string(Arg.StringLiteralValue) : Arg.StringValue;
    };
    EXPECT_EQ(Text("name"), "ActorHitProxyMask");
    EXPECT_EQ(Text("hash"), "MurmurHash3_32");
    EXPECT_EQ(Text("conversion"), "uint32_to_float32");
    EXPECT_EQ(
        nlohmann::json::parse(Text("manifest")), nlohmann::json::parse(R"({"bunny":"13851a76","default":"42c9679f"})"));

    FStringFormatNamedArguments Empty;
    UVeltrinObjectIdRenderPass::GenerateMetadata(Empty, {});
    // With no actors the manifest key is still written, holding an empty object.
    EXPECT_EQ(Empty.at(Prefix + "manifest").StringValue, "{}");
    DestroyObject(World);
}
