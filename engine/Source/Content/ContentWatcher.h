#pragma once
// Watches the mounted content folders (inotify, recursively). A content file
// written, added, moved or removed updates the asset registry and marks its
// package dirty (FPackageLoader::PackageMarkedDirtyEvent), so that its next
// load reads it again. The watcher thread only posts to the game thread; all
// handling happens there. Only finished writes count (close after write,
// rename into place), so a half-written file is never read.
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
    std::map<int, std::string> WatchedDirs; // watch descriptor to folder (with '/')
};
