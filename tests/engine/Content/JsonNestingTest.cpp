// Documents nested too deeply to walk without running out of stack are
// refused before they are parsed, with an Error line naming the file.
#include "ContentFixture.h"

#include "Content/GltfImport.h"
#include "Content/LevelSequence.h"
#include "Content/Material.h"
#include "Core/JsonNesting.h"
#include "Engine/World.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Exceeds is true only when the deepest array or object nesting goes past Limit: "[]" reaches 1
// and passes at limit 1, while "[[1]]" reaches 2 and fails. Brackets inside strings do not count,
// an escaped quote does not end a string, and "\\" is one whole escaped backslash, so the last
// string case reaches 3 through the outer array plus [[]].
TEST(JsonNesting, CountsArraysAndObjectsOutsideStrings)
{
    struct FCase
    {
        const char* Text;
        int Limit;
        bool bExceeds;
    };
    // Stray closers before any opener do not let the later "[[" count past 2, and empty text at
    // limit 0 exceeds nothing.
    const FCase Cases[] = {
        {"[]", 1, false},
        {"[[1]]", 1, true},
        {R"({"a": {"b": [1]}})", 3, false},
        {R"({"a": {"b": [1]}})", 2, true},
        {R"({"a": "[[[[{{{{"})", 1, false},
        {R"(["\"[[[[", "\\", [[]]])", 3, false},
        {R"(["\"[[[[", "\\", [[]]])", 2, true},
        {"]]]][[", 2, false},
        {"", 0, false},
    };
    for (const FCase& Case : Cases)
    {
        EXPECT_EQ(JsonNesting::Exceeds(Case.Text, Case.Limit), Case.bExceeds) << Case.Text << " at " << Case.Limit;
    }
}

class JsonNestingContentTest : public FContentTestBase, public testing::Test
{};

std::string Nested(int Depth)
{
    // Depth opening brackets followed by as many closing ones, a valid array nested Depth levels;
    // Nested(2) is "[[]]".
    return std::string(static_cast<size_t>(Depth), '[') + std::string(static_cast<size_t>(Depth), ']');
}

// A binary glTF holding Document as its only chunk.
std::string BinaryGltf(std::string Document)
{
    while (Document.size() % 4) Document += ' ';
    // The padding above brings Document to a multiple of 4 with spaces; the third word is the
    // whole file's length and the fourth the chunk's, both after padding, so a 10-byte document
    // pads to 12 and gives 32 and 12.
    const uint32_t Words[5] = {0x46546C67u, 2, static_cast<uint32_t>(20 + Document.size()),
        static_cast<uint32_t>(Document.size()), 0x4E4F534Au};
    std::string Bytes(20, '\0');
    // Copies the five words as they lie in memory, exactly 20 bytes, over the zeroed header.
    std::memcpy(Bytes.data(), Words, 20);
    return Bytes + Document;
}

TEST_F(JsonNestingContentTest, DeepDocumentsAreRefusedWithAnErrorNamingTheFile)
{
    // 200000 levels, far past JsonNesting::MaxDepth, so every file below must be refused by the
    // depth check.
    const int Deep = 200000;
    // Made as text: nlohmann's writer recurses once per level too.
    auto MapWithExtras = [](const std::string& Extras) {
        FGltfWriter Writer;
        Writer.AddNode({{"name", "Cube"}, {"mesh", Writer.AddBox(0.5f)}, {"extras", {{"deep", "DEEP"}}}});
        std::string Document = Writer.ToString();
        // 6 is the length of "DEEP" with its quotes, so the whole string value is swapped for the
        // raw nested text.
        Document.replace(Document.find("\"DEEP\""), 6, Extras);
        return Document;
    };
    const std::string DeepMap = MapWithExtras(Nested(Deep));
    WriteTextFile(Game("Maps/DeepExtras.gltf"), DeepMap);
    WriteTextFile(Game("Maps/DeepBinary.glb"), BinaryGltf(DeepMap));
    // The glTF document itself puts extras four levels down (root object, nodes array, node
    // object, extras object), so MaxDepth - 4 more levels make this file exactly MaxDepth deep.
    WriteTextFile(Game("Maps/AtTheBound.gltf"), MapWithExtras(Nested(JsonNesting::MaxDepth - 4)));
    // Sequence and material files hold the deep array one level under their root object.
    WriteTextFile(Game("Sequences/Deep.sequence.json"), R"({"displayRate": )" + Nested(Deep) + "}");
    WriteTextFile(Game("Materials/Deep.material.json"), R"({"domain": )" + Nested(Deep) + "}");

    FLogCapture Capture;
    Mount();
    struct FCase
    {
        const char* File;
        std::function<bool()> Loads;
    };
    const FCase Cases[] = {
        {"Maps/DeepExtras.gltf", [] { return LoadObject<UWorld>("/Game/Maps/DeepExtras.DeepExtras") != nullptr; }},
        {"Maps/DeepBinary.glb", [] { return LoadObject<UWorld>("/Game/Maps/DeepBinary.DeepBinary") != nullptr; }},
        {"Sequences/Deep.sequence.json",
            [] { return LoadObject<ULevelSequence>("/Game/Sequences/Deep.Deep") != nullptr; }},
        {"Materials/Deep.material.json",
            [] { return LoadObject<UMaterialInterface>("/Game/Materials/Deep.Deep") != nullptr; }},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.File);
        EXPECT_FALSE(Case.Loads());
        // The first Error line naming each file must carry the shared refusal text, whatever the
        // file's format.
        const auto Errors = ErrorsAbout(Capture, Case.File);
        ASSERT_FALSE(Errors.empty());
        EXPECT_NE(Errors[0].find(JsonNesting::Refusal()), std::string::npos) << Errors[0];
    }
    // Opening checks again, whatever the listing found.
    FGltfScene Scene;
    std::string Reason;
    // ImportGltfFile reports through Reason rather than the log, with the same refusal text.
    EXPECT_FALSE(ImportGltfFile(Game("Maps/DeepBinary.glb"), Scene, Reason));
    EXPECT_NE(Reason.find(JsonNesting::Refusal()), std::string::npos) << Reason;

    // A document exactly at the bound loads and logs no Error line.
    EXPECT_NE(LoadObject<UWorld>("/Game/Maps/AtTheBound.AtTheBound"), nullptr);
    EXPECT_TRUE(ErrorsAbout(Capture, "AtTheBound").empty());
}

} // namespace
