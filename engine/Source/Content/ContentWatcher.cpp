/*
 * Runs a background thread that polls an inotify descriptor together with a stop pipe. It turns
 * finished writes, moves and deletions under the mounted content folders into tasks posted to the
 * game thread, and those tasks update the asset registry and mark the package dirty. Start opens
 * both descriptors, adds watches for each mount tree through ContentFiles::WalkFolders, and only
 * then launches the thread. Stop writes to the pipe to wake the poll, joins the thread, then
 * closes the descriptors. WatchedDirs names the folder behind each watch descriptor, and
 * WatchedFolders keeps each walked folder's device and inode so that no folder is watched twice.
 */
#include "Content/ContentWatcher.h"

#include "Content/AssetRegistry.h"
#include "Content/ContentFiles.h"
#include "Content/PackageLoader.h"
#include "Content/PackageName.h"
#include "Core/EngineString.h"
#include "Core/GameThread.h"
#include "Core/Logging.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// IN_CREATE matters only for folders: a file that is created is reported later, at its close after
// write.
constexpr uint32 FileEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE | IN_DELETE_SELF;
}

FContentWatcher& FContentWatcher::Get()
{
    static FContentWatcher Instance;
    return Instance;
}

FContentWatcher::~FContentWatcher()
{
    Stop();
}

bool FContentWatcher::Start()
{
    if (IsRunning())
    {
        return true;
    }
    // Nonblocking, so the inner read loop in Run gets -1 once the queue is drained instead of
    // waiting on it.
    InotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (InotifyFd < 0 || pipe2(StopPipe, O_CLOEXEC) != 0)
    {
        VLOG(LogContent, Warning, "Content folders are not watched: {}", std::strerror(errno));
        // Closes whichever descriptors did open and resets them to -1, so a later Start begins
        // from nothing.
        Stop();
        return false;
    }
    for (const FMountPoint& Mount : FPackageName::GetMountPoints())
    {
        // False: files already present are not posted. Only a folder made or moved in later has
        // its existing files reported.
        AddWatchRecursive(Mount.ContentDir, false);
    }
    Thread = std::thread([this] { Run(); });
    return true;
}

void FContentWatcher::Stop()
{
    if (Thread.joinable())
    {
        const char Byte = 1;
        // The byte's value does not matter: any readable data on the pipe makes Run return.
        [[maybe_unused]] const ssize_t Written = ::write(StopPipe[1], &Byte, 1);
        Thread.join();
    }
    for (int& Fd : {std::ref(InotifyFd), std::ref(StopPipe[0]), std::ref(StopPipe[1])})
    {
        if (Fd >= 0)
        {
            ::close(Fd);
            Fd = -1;
        }
    }
    WatchedDirs.clear();
    WatchedFolders.clear();
}

void FContentWatcher::AddWatchRecursive(const std::string& Dir, bool bReportFiles)
{
    const auto OnFolder = [this, &Dir](const std::string& Folder) {
        // Only the mount's own folder may be reached through a symlink; the
        // walk does not follow the ones below it, nor must the watch.
        const uint32 Follow = Folder == Dir || Folder == Dir + "/" ? 0 : IN_DONT_FOLLOW;
        const int Wd = inotify_add_watch(InotifyFd, Folder.c_str(), FileEvents | IN_ONLYDIR | Follow);
        if (Wd < 0)
        {
            VLOG(LogContent, Warning, "Cannot watch {}: {}", EngineString::EscapeInvalidUtf8(Folder),
                std::strerror(errno));
            return;
        }
        struct stat Info;
        // When stat fails the id is {0, 0}, and that pair is what IN_IGNORED later erases from
        // WatchedFolders.
        const FWatchedFolder Watched{
            Folder, ::stat(Folder.c_str(), &Info) == 0
                        ? std::make_pair(static_cast<uint64>(Info.st_dev), static_cast<uint64>(Info.st_ino))
                        : std::pair<uint64, uint64>()};
        WatchedDirs[Wd] = Watched;
    };
    const auto OnFile = [bReportFiles](const std::string& File) {
        if (bReportFiles)
        {
            // A folder moved or made in: its files arrived before its watch.
            AsyncTask(ENamedThreads::GameThread, [File] { HandleFileChanged(File, false); });
        }
    };
    ContentFiles::WalkFolders(Dir, WatchedFolders, OnFolder, OnFile);
}

void FContentWatcher::Run()
{
    alignas(inotify_event) char Buffer[16384];
    for (;;)
    {
        pollfd Fds[2] = {{InotifyFd, POLLIN, 0}, {StopPipe[0], POLLIN, 0}};
        if (::poll(Fds, 2, -1) < 0)
        {
            // A signal restarts the poll. Any other failure ends the thread, and Stop still joins
            // it and closes the descriptors.
            if (errno == EINTR) continue;
            return;
        }
        if (Fds[1].revents)
        {
            return;
        }
        for (;;)
        {
            const ssize_t Length = ::read(InotifyFd, Buffer, sizeof(Buffer));
            // With IN_NONBLOCK, a return of -1 (EAGAIN) or 0 means the queue is empty, so control
            // goes back to poll.
            if (Length <= 0)
            {
                break;
            }
            for (ssize_t Offset = 0; Offset < Length;)
            {
                const auto* Event = reinterpret_cast<const inotify_event*>(Buffer + Offset);
                // The offset is advanced before Event is used, so every continue below moves on to
                // the next event. len counts the name with its padding.
                Offset += static_cast<ssize_t>(sizeof(inotify_event) + Event->len);
                const auto Dir = WatchedDirs.find(Event->wd);
                if (Event->mask & IN_IGNORED)
                {
                    if (Dir != WatchedDirs.end())
                    {
                        // The folder is gone; a new one may take its inode.
                        WatchedFolders.erase(Dir->second.Id);
                        WatchedDirs.erase(Dir);
                    }
                    continue;
                }
                // len 0 is an event on the watched folder itself rather than an entry in it, so
                // there is no name to join.
                if (Dir == WatchedDirs.end() || Event->len == 0)
                {
                    continue;
                }
                // Folder ends in '/', so "Content/Maps/" plus "A.gltf" gives the full path.
                const std::string Path = Dir->second.Folder + Event->name;
                if (Event->mask & IN_ISDIR)
                {
                    if (Event->mask & (IN_CREATE | IN_MOVED_TO))
                    {
                        // Subfolders already in WatchedFolders are skipped by the walk.
                        AddWatchRecursive(Path, true);
                    }
                    continue;
                }
                if (Event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO))
                {
                    // Path is captured by value, because Buffer is reused by the next read.
                    AsyncTask(ENamedThreads::GameThread, [Path] { HandleFileChanged(Path, false); });
                }
                else if (Event->mask & (IN_DELETE | IN_MOVED_FROM))
                {
                    AsyncTask(ENamedThreads::GameThread, [Path] { HandleFileChanged(Path, true); });
                }
            }
        }
    }
}

void FContentWatcher::HandleFileChanged(const std::string& Filename, bool bRemoved)
{
    const FAssetFactory* Factory = FPackageLoader::Get().FindFactoryForFile(Filename);
    std::string PackageName;
    // A file with no factory, or one that maps to no package name under a mount, is ignored.
    if (!Factory || !FPackageName::TryConvertFilenameToLongPackageName(Filename, Factory->Extension, PackageName))
    {
        return;
    }
    if (bRemoved)
    {
        IAssetRegistry::Get().OnFileRemoved(Filename);
    }
    else
    {
        IAssetRegistry::Get().ScanModifiedAssetFiles({Filename});
    }
    // The package is marked dirty only after the registry has been updated, so its next load sees
    // the registry's new state.
    FPackageLoader::Get().MarkPackageDirty(PackageName);
}
