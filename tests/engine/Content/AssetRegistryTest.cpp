// The asset registry: what the mounted folders hold, and what it leaves out.
#include "ContentFixture.h"

#include "Content/ContentFiles.h"
#include "Core/EngineString.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAre;

class AssetRegistryTest : public FContentTestBase, public testing::Test
{};

TEST_F(AssetRegistryTest, RegistryQueriesByClassPathAndRecursion)
{
    WriteTextFile(Game("Maps/Level1.gltf"), SimpleMap());
    // The .notamap file and Notes/readme.json are expected in none of the queries below.
    WriteTextFile(Game("Maps/Sub/Level2.glb.notamap"), "ignored");
    WriteTextFile(Game("Maps/Sub/Level2.gltf"), SimpleMap());
    WriteTextFile(Game("Sequences/Shot.sequence.json"), SimpleSequence());
    WriteTextFile(Game("Materials/Red.material.json"), R"({"baseColor": [1, 0, 0]})");
    WriteTextFile(Game("Notes/readme.json"), "{}");
    WriteTextFile(EngineContent("Sequences/EngineShot.sequence.json"), SimpleSequence());
    WriteTextFile(PluginContent("Maps/PluginMap.gltf"), SimpleMap());
    WriteTextFile(PluginContent("Sequences/PluginShot.sequence.json"), SimpleSequence());
    Mount();

    // With PackagePaths /Game only project content counts, so the engine and plugin maps are left
    // out; recursive paths add Maps/Sub/Level2.
    FARFilter Maps;
    Maps.ClassNames = {"World"};
    Maps.PackagePaths = {"/Game"};
    Maps.bRecursivePaths = true;
    Maps.bRecursiveClasses = true;
    EXPECT_THAT(PackageNames(Maps), ElementsAre("/Game/Maps/Level1", "/Game/Maps/Sub/Level2"));

    // Without recursive paths, only assets directly in /Game/Maps match, not those in Maps/Sub.
    Maps.bRecursivePaths = false;
    Maps.PackagePaths = {"/Game/Maps"};
    EXPECT_THAT(PackageNames(Maps), ElementsAre("/Game/Maps/Level1"));

    // With no PackagePaths, every mount counts: the project, the engine and the plugin, whose
    // packages start with /TestPlugin.
    FARFilter Sequences;
    Sequences.ClassNames = {"LevelSequence"};
    Sequences.bRecursiveClasses = true;
    EXPECT_THAT(PackageNames(Sequences), UnorderedElementsAre("/Game/Sequences/Shot", "/Engine/Sequences/EngineShot",
                                             "/TestPlugin/Sequences/PluginShot"));

    // Recursive classes: a material is a material interface.
    FARFilter Interfaces;
    // An exact class match finds nothing; bRecursiveClasses widens the filter to subclasses.
    Interfaces.ClassNames = {"MaterialInterface"};
    EXPECT_TRUE(PackageNames(Interfaces).empty());
    Interfaces.bRecursiveClasses = true;
    EXPECT_THAT(PackageNames(Interfaces), ElementsAre("/Game/Materials/Red"));

    // An object path is the package name, a dot and the asset name, here the file's base name.
    const FAssetData Map = IAssetRegistry::Get().GetAssetByObjectPath("/Game/Maps/Level1.Level1");
    EXPECT_EQ(Map.AssetClass, "World");
    EXPECT_EQ(Map.PackagePath, "/Game/Maps");
    EXPECT_EQ(Map.GetObjectPathString(), "/Game/Maps/Level1.Level1");
}

TEST_F(AssetRegistryTest, NamesThatAreNotUtf8AreSkippedWithTheirBytesEscaped)
{
    struct FCase
    {
        std::string File;
        std::string Package; // empty: skipped
        std::string Logged;
    };
    // The first three names hold bytes that are not valid UTF-8, the third one in a folder name;
    // the last one is valid and must be listed with its own bytes.
    const FCase Cases[] = {
        {"Maps/Caf\xE9.gltf", "", "Maps/Caf\\xE9.gltf"},
        {"Maps/Bad\xC0\xAF"
         "Overlong.gltf",
            "", "Maps/Bad\\xC0\\xAFOverlong.gltf"},
        {"Odd\xFF/Level.gltf", "", "Odd\\xFF/Level.gltf"},
        {"Maps/Caf\xC3\xA9.gltf", "/Game/Maps/Caf\xC3\xA9", ""},
    };
    for (const FCase& Case : Cases) WriteTextFile(Game(Case.File), SimpleMap());
    // The capture starts before Mount, so the errors from the scan are recorded.
    FLogCapture Capture;
    Mount();

    std::vector<std::string> Listed;
    for (const FCase& Case : Cases)
    {
        if (!Case.Package.empty())
        {
            Listed.push_back(Case.Package);
            continue;
        }
        const auto Errors = ErrorsAbout(Capture, Case.Logged);
        ASSERT_EQ(Errors.size(), 1u) << Case.Logged;
        EXPECT_NE(Errors[0].find("not valid UTF-8"), std::string::npos) << Errors[0];
        // The error line itself must be valid UTF-8, which the escaping of the bad bytes allows.
        EXPECT_TRUE(EngineString::IsValidUtf8(Errors[0])) << Errors[0];
    }
    // Exactly the listed packages must come back, so no skipped file may appear under any name.
    EXPECT_EQ(PackageNames(FARFilter()), Listed);
}

TEST_F(AssetRegistryTest, OnlyRegularFilesInsideTheMountsAreListed)
{
    namespace fs = std::filesystem;
    WriteTextFile(Game("Maps/Level.gltf"), SimpleMap());
    WriteTextFile(Root + "/Elsewhere/Secret.gltf", SimpleMap());
    WriteTextFile(Root + "/Elsewhere/Maps/Hidden.gltf", SimpleMap());
    // Alias links to a file inside the mount, Secret to a file outside it and Linked to a folder
    // outside it; a FIFO and a folder named like a map follow.
    fs::create_symlink(Game("Maps/Level.gltf"), Game("Maps/Alias.gltf"));
    fs::create_symlink(Root + "/Elsewhere/Secret.gltf", Game("Maps/Secret.gltf"));
    fs::create_symlink(Root + "/Elsewhere/Maps", Game("Linked"));
    ASSERT_EQ(::mkfifo(Game("Maps/Pipe.gltf").c_str(), 0600), 0);
    fs::create_directories(Game("Maps/Folder.gltf"));

    FLogCapture Capture;
    // If the scan opens the FIFO and blocks, the guard opens its other end after 10 s, so Mount
    // returns and Finish reports the hang.
    FHangGuard Guard(std::chrono::seconds(10), [this] { ::close(::open(Game("Maps/Pipe.gltf").c_str(), O_RDWR)); });
    Mount();
    EXPECT_TRUE(Guard.Finish()) << "the scan waited on a FIFO";

    // A link to a file inside the mounts is that file under another name;
    // one out of them is refused; a folder link is not followed.
    EXPECT_THAT(PackageNames(FARFilter()), ElementsAre("/Game/Maps/Alias", "/Game/Maps/Level"));
    const auto Secret = ErrorsAbout(Capture, "Maps/Secret.gltf");
    ASSERT_EQ(Secret.size(), 1u);
    EXPECT_NE(Secret[0].find("outside the mounted content folders"), std::string::npos) << Secret[0];
    const auto Pipe = ErrorsAbout(Capture, "Maps/Pipe.gltf");
    ASSERT_EQ(Pipe.size(), 1u);
    EXPECT_NE(Pipe[0].find("FIFO"), std::string::npos) << Pipe[0];
    // The folder link is not entered, so the file behind it causes not even an error.
    EXPECT_TRUE(ErrorsAbout(Capture, "Hidden.gltf").empty());
}

TEST_F(AssetRegistryTest, ContentFilesOverTheSizeCapAreRefused)
{
    WriteTextFile(Game("Sequences/Small.sequence.json"), SimpleSequence());
    // The 4096 extra spaces put Large well over the 1024-byte cap set below.
    WriteTextFile(Game("Sequences/Large.sequence.json"), SimpleSequence() + std::string(4096, ' '));
    // The cap is global: it is saved, lowered for this Mount only, and restored before any
    // assertion can end the test.
    const uint64 Saved = ContentFiles::GetMaxFileBytes();
    ContentFiles::SetMaxFileBytes(1024);
    FLogCapture Capture;
    Mount();
    ContentFiles::SetMaxFileBytes(Saved);

    EXPECT_THAT(PackageNames(FARFilter()), ElementsAre("/Game/Sequences/Small"));
    const auto Errors = ErrorsAbout(Capture, "Large.sequence.json");
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("cap"), std::string::npos) << Errors[0];
}

} // namespace
