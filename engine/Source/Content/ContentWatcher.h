#pragma once
// Watches the mounted content folders (inotify, recursively). A content file
// written, added, moved or removed updates the asset registry and marks its
// package dirty (FPackageLoader::PackageMarkedDirtyEvent), so that its next
// load reads it again. The watcher thread only posts to the game thread; all
// handling happens there. Only finished writes count (close after write,
// rename into place), so a half-written file is never read. Folder symlinks
// below a mount are not followed (see ContentFiles::WalkFolders).
#include "Content/ContentFiles.h"

#include <atomic>
#include <map>
#include <string>
#include <thread>

class FContentWatcher
{
public:
    static FContentWatcher& Get();

    // Starts watching every mount point's folder; false when inotify is not
    // available (the registry then only changes on a rescan).
    bool Start();
    void Stop();
    bool IsRunning() const { return Thread.joinable(); }

    // What one file's change does, on the game thread.
    static void HandleFileChanged(const std::string& Filename, bool bRemoved);

    ~FContentWatcher();

private:
    FContentWatcher() = default;
    void AddWatchRecursive(const std::string& Dir, bool bReportFiles);
    void Run();

    int InotifyFd = -1;
    int StopPipe[2] = {-1, -1};
    std::thread Thread;
    struct FWatchedFolder
    {
        std::string Folder;           // with '/'
        std::pair<uint64, uint64> Id; // device and inode
    };
    std::map<int, FWatchedFolder> WatchedDirs; // by watch descriptor
    // Every folder watched, so that no folder is walked twice.
    ContentFiles::FFolderSet WatchedFolders;
};
