// The content watcher: files changed, added or removed while the server runs.
#include "ContentFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Content/LevelSequence.h"
#include "Core/FrameRate.h"
#include "Engine/World.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;

class ContentWatcherTest : public FContentTestBase, public testing::Test
{};

TEST_F(ContentWatcherTest, ChangedFileMarksItsPackageDirtyAndReloads)
{
    WriteTextFile(Game("Sequences/Shot.sequence.json"), SimpleSequence("24"));
    // Watching is on, so changes made after Mount reach the game thread without another Mount.
    Mount(/*bWatch=*/true);

    ULevelSequence* Before = LoadObject<ULevelSequence>("/Game/Sequences/Shot.Shot");
    ASSERT_NE(Before, nullptr);
    EXPECT_EQ(Before->GetMovieScene()->GetDisplayRate(), FFrameRate(24, 1));
    std::vector<std::string> Dirtied;
    // Records every package the loader marks dirty; the handle is removed once the check is done,
    // before Dirtied goes out of scope.
    const FDelegateHandle Handle = FPackageLoader::Get().PackageMarkedDirtyEvent.AddLambda(
        [&Dirtied](UPackage* Package, bool) { Dirtied.push_back(Package->GetName()); });

    // Rewriting the file is the only change; the pump then runs game-thread work until the watcher
    // has marked the package dirty, for at most 10 s.
    WriteTextFile(Game("Sequences/Shot.sequence.json"), SimpleSequence("30"));
    EXPECT_TRUE(FGameThread::Get().PumpUntil(
        [] { return FPackageLoader::Get().IsPackageDirty("/Game/Sequences/Shot"); }, std::chrono::seconds(10)));
    EXPECT_THAT(Dirtied, testing::Contains("/Game/Sequences/Shot"));
    FPackageLoader::Get().PackageMarkedDirtyEvent.Remove(Handle);

    // Loading again reads the new file: the rate is 30, and the package is no longer dirty.
    ULevelSequence* After = LoadObject<ULevelSequence>("/Game/Sequences/Shot.Shot");
    ASSERT_NE(After, nullptr);
    EXPECT_EQ(After->GetMovieScene()->GetDisplayRate(), FFrameRate(30, 1));
    EXPECT_FALSE(FPackageLoader::Get().IsPackageDirty("/Game/Sequences/Shot"));
}
TEST_F(ContentWatcherTest, AddedAndRemovedFilesUpdateTheRegistry)
{
    // Mounted with no content at all, so the first World can appear only through the watcher.
    Mount(/*bWatch=*/true);
    FARFilter Maps;
    Maps.ClassNames = {"World"};
    EXPECT_TRUE(PackageNames(Maps).empty());

    // Written into a folder that did not exist when watching began.
    WriteTextFile(Game("Maps/New/Dropped.gltf"), SimpleMap());
    EXPECT_TRUE(
        FGameThread::Get().PumpUntil([&Maps] { return !PackageNames(Maps).empty(); }, std::chrono::seconds(10)));
    EXPECT_THAT(PackageNames(Maps), ElementsAre("/Game/Maps/New/Dropped"));
    EXPECT_NE(LoadObject<UWorld>("/Game/Maps/New/Dropped"), nullptr);

    // Removing the file must drop it from the registry and make the load return nullptr.
    std::filesystem::remove(Game("Maps/New/Dropped.gltf"));
    EXPECT_TRUE(FGameThread::Get().PumpUntil([&Maps] { return PackageNames(Maps).empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(LoadObject<UWorld>("/Game/Maps/New/Dropped"), nullptr);
}

TEST_F(ContentWatcherTest, FolderSymlinksBackIntoTheTreeAreNotFollowed)
{
    namespace fs = std::filesystem;
    WriteTextFile(Game("Maps/Level1.gltf"), SimpleMap());
    WriteTextFile(Root + "/Elsewhere/Maps/Outside.gltf", SimpleMap());
    // Two links to the content folder make endless paths
    // (Maps/Loop/Sequences/Loop/Maps/Loop/...); a third leads out.
    fs::create_directories(Game("Sequences"));
    // The links are kept in a list so the guard can delete all three if watching never ends, which
    // breaks the loops.
    const std::vector<std::string> Links = {Game("Maps/Loop"), Game("Sequences/Loop"), Game("Out")};
    fs::create_directory_symlink(Root + "/Project/Content", Links[0]);
    fs::create_directory_symlink(Root + "/Project/Content", Links[1]);
    fs::create_directory_symlink(Root + "/Elsewhere", Links[2]);

    FHangGuard Guard(std::chrono::seconds(20), [&Links] {
        for (const std::string& Link : Links) fs::remove(Link);
    });
    Mount(/*bWatch=*/true);
    // Finish returns false when the guard had to step in.
    ASSERT_TRUE(Guard.Finish()) << "watching the content never finished";

    FARFilter Maps;
    Maps.ClassNames = {"World"};
    // No path through Loop or Out is listed, only the one real map.
    EXPECT_THAT(PackageNames(Maps), ElementsAre("/Game/Maps/Level1"));
    // Changes are still seen, under their one real name.
    WriteTextFile(Game("Maps/Level2.gltf"), SimpleMap());
    EXPECT_TRUE(
        FGameThread::Get().PumpUntil([&Maps] { return PackageNames(Maps).size() >= 2; }, std::chrono::seconds(10)));
    // After two maps appear, one more 100 ms pump lets any late duplicate under a looped path
    // arrive before the exact check.
    FGameThread::Get().RunOnce(std::chrono::milliseconds(100));
    EXPECT_THAT(PackageNames(Maps), ElementsAre("/Game/Maps/Level1", "/Game/Maps/Level2"));
}

TEST_F(ContentWatcherTest, AFifoMovedInIsReportedWithoutBlocking)
{
    std::filesystem::create_directories(Game("Maps"));
    // Maps exists before Mount, so it is already watched when the FIFO arrives.
    Mount(/*bWatch=*/true);
    // The FIFO is made outside the tree and renamed in, so the watcher sees it appear in a single
    // step.
    const std::string Staged = Root + "/Pipe.gltf";
    ASSERT_EQ(::mkfifo(Staged.c_str(), 0600), 0);
    FLogCapture Capture;
    std::filesystem::rename(Staged, Game("Maps/Pipe.gltf"));

    // If handling the FIFO blocks in open, the guard opens its other end read-write after 20 s.
    FHangGuard Guard(std::chrono::seconds(20), [this] { ::close(::open(Game("Maps/Pipe.gltf").c_str(), O_RDWR)); });
    const bool bReported = FGameThread::Get().PumpUntil(
        [&Capture] { return !ErrorsAbout(Capture, "Maps/Pipe.gltf").empty(); }, std::chrono::seconds(10));
    ASSERT_TRUE(Guard.Finish()) << "the game thread waited on a FIFO";
    EXPECT_TRUE(bReported);
    // The FIFO is reported but never registered.
    EXPECT_TRUE(PackageNames(FARFilter()).empty());
}

} // namespace
