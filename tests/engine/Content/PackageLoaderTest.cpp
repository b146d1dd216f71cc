// Package names, object paths and loading, and files that cannot be loaded.
#include "ContentFixture.h"

#include "Content/LevelSequence.h"
#include "Content/Material.h"
#include "Content/SoftObjectPath.h"
#include "Engine/World.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using testing::ElementsAre;

class PackageLoaderTest : public FContentTestBase, public testing::Test
{};

TEST_F(PackageLoaderTest, PackageNamesAndSoftObjectPaths)
{
    WriteTextFile(Game("Maps/Level1.gltf"), SimpleMap());
    WriteTextFile(Game("Sequences/Shot.sequence.json"), SimpleSequence());
    Mount();

    std::string Reason;
    EXPECT_TRUE(FPackageName::IsValidLongPackageName("/Game/Maps/Level1"));
    EXPECT_FALSE(FPackageName::IsValidLongPackageName("", false, &Reason));
    EXPECT_FALSE(FPackageName::IsValidLongPackageName("Game/Maps/Level1", false, &Reason));
    EXPECT_FALSE(FPackageName::IsValidLongPackageName("/Nowhere/Level1", false, &Reason));
    EXPECT_NE(Reason.find("mounted root"), std::string::npos) << Reason;
    EXPECT_FALSE(FPackageName::IsValidLongPackageName("/Game/Maps/Level1.Level1", false, &Reason));
    EXPECT_FALSE(FPackageName::IsValidLongPackageName("/Game/Maps/", false, &Reason));
    EXPECT_FALSE(FPackageName::IsValidLongPackageName("/Game//Level1", false, &Reason));
    EXPECT_FALSE(FPackageName::IsValidLongPackageName("/Game/My Map", false, &Reason));
    EXPECT_FALSE(FPackageName::IsValidLongPackageName("/Game", false, &Reason));

    const FSoftObjectPath Path("/Game/Maps/Level1.Level1");
    EXPECT_EQ(Path.GetLongPackageName(), "/Game/Maps/Level1");
    EXPECT_EQ(Path.GetAssetName(), "Level1");
    EXPECT_EQ(Path.ResolveObject(), nullptr);
    UWorld* World = Cast<UWorld>(Path.TryLoad());
    ASSERT_NE(World, nullptr);
    EXPECT_EQ(World->GetPathName(), "/Game/Maps/Level1.Level1");
    EXPECT_EQ(Path.ResolveObject(), World);
    EXPECT_EQ(FSoftObjectPath("/Game/Maps/Level1").TryLoad(), World);
    EXPECT_EQ(FSoftObjectPath(World).ToString(), "/Game/Maps/Level1.Level1");

    // An object that lives only in memory, inside another one, is found again
    // by its path while it lives, and not after.
    UObject* Holder = NewObject<UObject>(nullptr, "Holder");
    UObject* Inner = NewObject<UObject>(Holder, "Inner");
    const FSoftObjectPath InnerPath(Inner);
    EXPECT_EQ(InnerPath.ToString(), "/Engine/Transient.Holder:Inner");
    EXPECT_EQ(InnerPath.TryLoad(), Inner);
    EXPECT_EQ(FSoftObjectPath("/Engine/Transient.Holder:Other").TryLoad(), nullptr);
    DestroyObject(Holder);
    EXPECT_EQ(InnerPath.TryLoad(), nullptr);

    // Loading with a class test.
    EXPECT_EQ(LoadObject<UWorld>("/Game/Maps/Level1.Level1"), World);
    EXPECT_EQ(LoadObject<ULevelSequence>("/Game/Maps/Level1.Level1"), nullptr);
    EXPECT_NE(LoadObject<ULevelSequence>("/Game/Sequences/Shot.Shot"), nullptr);
    EXPECT_EQ(LoadObject<UWorld>("/Game/Maps/Level1.Other"), nullptr);
    EXPECT_EQ(LoadObject<UWorld>("/Game/Maps/Missing.Missing"), nullptr);
}
TEST_F(PackageLoaderTest, MalformedFilesAreSkippedWithOneErrorLine)
{
    WriteTextFile(Game("Maps/Good.gltf"), SimpleMap());
    WriteTextFile(Game("Maps/Broken.gltf"), "{ this is not json");
    FGltfWriter BadIndex;
    BadIndex.AddNode({{"name", "Tri"}, {"mesh", BadIndex.AddMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 7})}});
    WriteTextFile(Game("Maps/BadIndex.gltf"), BadIndex.ToString());
    // A count whose byte size wraps around 64 bits: it must be refused, not
    // believed to fit its buffer.
    json HugeCount = json::parse(SimpleMap());
    for (json& Accessor : HugeCount["accessors"])
    {
        if (Accessor["type"] == "VEC3") Accessor["count"] = 6148914691236517206ull;
    }
    WriteTextFile(Game("Maps/HugeCount.gltf"), HugeCount.dump());
    // A chain of nodes far deeper than any scene.
    json Deep = json::parse(SimpleMap());
    const size_t FirstChained = Deep["nodes"].size();
    for (size_t I = 0; I < 200000; ++I)
    {
        Deep["nodes"].push_back(json{{"name", "Link"}});
        (I == 0 ? Deep["nodes"][0] : Deep["nodes"][FirstChained + I - 1])["children"] = json::array({FirstChained + I});
    }
    WriteTextFile(Game("Maps/Deep.gltf"), Deep.dump());
    WriteTextFile(Game("Sequences/BadRate.sequence.json"), R"({"displayRate": "fast"})");
    WriteTextFile(Game("Sequences/Good.sequence.json"), SimpleSequence());
    WriteTextFile(Game("Materials/BadBlend.material.json"), R"({"blendMode": "Glowing"})");

    FLogCapture Capture;
    Mount();

    // What the listing checks (the document) is reported at once and the
    // asset is left out; what only opening a map reads (its geometry) is
    // reported at the first load. Either way one line, and no second one
    // when the same version is loaded again.
    struct FCase
    {
        const char* File;
        const char* Package;
        const char* Reason;
        bool bListed;
    };
    const FCase Cases[] = {
        {"Maps/Broken.gltf", "/Game/Maps/Broken", "not a valid glTF", false},
        {"Maps/BadIndex.gltf", "/Game/Maps/BadIndex", "index 7", true},
        {"Maps/HugeCount.gltf", "/Game/Maps/HugeCount", "past the end", true},
        {"Maps/Deep.gltf", "/Game/Maps/Deep", "levels deep", true},
        {"BadRate.sequence.json", "/Game/Sequences/BadRate", "displayRate", false},
        {"BadBlend.material.json", "/Game/Materials/BadBlend", "blendMode", false},
    };
    for (const FCase& Case : Cases)
    {
        EXPECT_EQ(ErrorsAbout(Capture, Case.File).size(), Case.bListed ? 0u : 1u) << Case.File;
    }
    FARFilter All;
    EXPECT_THAT(PackageNames(All), ElementsAre("/Game/Maps/BadIndex", "/Game/Maps/Deep", "/Game/Maps/Good",
                                       "/Game/Maps/HugeCount", "/Game/Sequences/Good"));
    for (const FCase& Case : Cases)
    {
        for (int Attempt = 0; Attempt < 2; ++Attempt)
        {
            EXPECT_EQ(StaticLoadObject(nullptr, Case.Package), nullptr) << Case.File;
        }
        const auto Errors = ErrorsAbout(Capture, Case.File);
        ASSERT_EQ(Errors.size(), 1u) << Case.File;
        EXPECT_NE(Errors[0].find(Case.Reason), std::string::npos) << Errors[0];
    }
    EXPECT_NE(LoadObject<UWorld>("/Game/Maps/Good.Good"), nullptr);
}

} // namespace
