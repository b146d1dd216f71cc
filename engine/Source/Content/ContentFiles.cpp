/*
 * Reads and checks content files and walks content folders, under a byte cap held in an atomic so
 * any thread may read or change it. ReadWhole opens the file first and checks its type and size on
 * the open descriptor, then reads until the size seen or the end of the file. CheckContentFile
 * runs the same type and size tests by name with stat, and also requires the resolved path to lie
 * inside a mount point. WalkFolders walks a tree depth-first from an explicit stack, skips folders
 * already seen by device and inode, and hands out each folder's files in name order.
 */
#include "Content/ContentFiles.h"

#include "Content/PackageName.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ContentFiles {

namespace {
std::atomic<uint64> MaxFileBytes{DefaultMaxFileBytes};

std::string SizeText(uint64 Bytes)
{
    // Whole mebibytes print as such: 67108864 gives "64 MiB", while 67108865 gives "67108865
    // bytes".
    return Bytes % (uint64(1) << 20) == 0 ? std::to_string(Bytes >> 20) + " MiB" : std::to_string(Bytes) + " bytes";
}

std::string TooLarge(uint64 Size)
{
    return "the file holds " + std::to_string(Size) + " bytes, more than the cap of " + SizeText(GetMaxFileBytes()) +
           " for a content file";
}

const char* KindOf(mode_t Mode)
{
    if (S_ISDIR(Mode)) return "a folder";
    if (S_ISFIFO(Mode)) return "a FIFO";
    if (S_ISSOCK(Mode)) return "a socket";
    if (S_ISCHR(Mode) || S_ISBLK(Mode)) return "a device";
    return "not a regular file";
}

template <typename Container>
bool ReadWhole(const std::string& Path, Container& OutBytes, std::string& OutReason, uint64 MaxRead)
{
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for
    // one; the type is then checked on what was opened, not on a name that
    // may have been replaced in between.
    const int Fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (Fd < 0)
    {
        OutReason = std::string("cannot open the file: ") + std::strerror(errno);
        return false;
    }
    struct stat Info;
    bool bOk = false;
    if (::fstat(Fd, &Info) != 0)
    {
        OutReason = std::string("cannot read the file: ") + std::strerror(errno);
    }
    else if (!S_ISREG(Info.st_mode))
    {
        OutReason = std::string("it is ") + KindOf(Info.st_mode) + ", not a regular file";
    }
    else if (static_cast<uint64>(Info.st_size) > GetMaxFileBytes())
    {
        OutReason = TooLarge(static_cast<uint64>(Info.st_size));
    }
    else
    {
        // MaxRead lets a caller take only a prefix, yet a file over the cap is rejected above
        // whatever MaxRead is; a file that grows after fstat is read only up to the size seen
        // then.
        OutBytes.resize(static_cast<size_t>(std::min(static_cast<uint64>(Info.st_size), MaxRead)));
        size_t Done = 0;
        bOk = true;
        while (Done < OutBytes.size())
        {
            const ssize_t Read = ::read(Fd, reinterpret_cast<char*>(OutBytes.data()) + Done, OutBytes.size() - Done);
            if (Read < 0 && errno == EINTR) continue;
            if (Read < 0)
            {
                OutReason = std::string("cannot read the file: ") + std::strerror(errno);
                bOk = false;
                break;
            }
            if (Read == 0)
            {
                // Shrunk while being read: what is there is the file.
                OutBytes.resize(Done);
                break;
            }
            Done += static_cast<size_t>(Read);
        }
    }
    ::close(Fd);
    if (!bOk)
    {
        // On any failure the output is emptied, so a caller never sees part of a file.
        OutBytes.clear();
    }
    return bOk;
}

bool IsUnder(const fs::path& Path, const fs::path& Folder)
{
    // Compares path elements, not text, so "/a/bc" is not under "/a/b"; a path equal to the folder
    // counts as under it.
    auto P = Path.begin();
    for (auto F = Folder.begin(); F != Folder.end(); ++F, ++P)
    {
        // A trailing separator leaves an empty last element.
        if (F->empty()) return true;
        if (P == Path.end() || *P != *F) return false;
    }
    return true;
}
}

uint64 GetMaxFileBytes()
{
    return MaxFileBytes.load(std::memory_order_relaxed);
}

void SetMaxFileBytes(uint64 Bytes)
{
    MaxFileBytes.store(Bytes, std::memory_order_relaxed);
}

bool ReadRegularFile(const std::string& Path, std::string& OutBytes, std::string& OutReason, uint64 MaxRead)
{
    return ReadWhole(Path, OutBytes, OutReason, MaxRead);
}

bool ReadRegularFile(const std::string& Path, std::vector<unsigned char>& OutBytes, std::string& OutReason)
{
    // All ones means no limit besides the file cap.
    return ReadWhole(Path, OutBytes, OutReason, ~uint64(0));
}

bool IsInsideMounts(const std::string& Path)
{
    std::error_code Error;
    // weakly_canonical resolves symlinks along the part that exists, so a link inside a mount that
    // points outside resolves outside; any error here counts as outside.
    const fs::path Resolved = fs::weakly_canonical(fs::absolute(Path, Error), Error);
    if (Error)
    {
        return false;
    }
    for (const FMountPoint& Mount : FPackageName::GetMountPoints())
    {
        // A mount whose folder fails to resolve is skipped; a successful call clears Error for the
        // next one.
        const fs::path Folder = fs::weakly_canonical(Mount.ContentDir, Error);
        if (!Error && IsUnder(Resolved, Folder))
        {
            return true;
        }
    }
    return false;
}

bool CheckContentFile(const std::string& Path, std::string& OutReason)
{
    struct stat Info;
    // stat follows symlinks, so a link is judged by its target; the mount test below then rejects
    // targets outside the mounts.
    if (::stat(Path.c_str(), &Info) != 0)
    {
        OutReason = std::string("cannot open the file: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(Info.st_mode))
    {
        OutReason = std::string("it is ") + KindOf(Info.st_mode) + ", not a regular file";
        return false;
    }
    if (static_cast<uint64>(Info.st_size) > GetMaxFileBytes())
    {
        OutReason = TooLarge(static_cast<uint64>(Info.st_size));
        return false;
    }
    if (!IsInsideMounts(Path))
    {
        OutReason = "it links to a file outside the mounted content folders";
        return false;
    }
    return true;
}

void WalkFolders(const std::string& Root, FFolderSet& Visited,
    const std::function<void(const std::string& Folder)>& OnFolder,
    const std::function<void(const std::string& File)>& OnFile)
{
    // The root itself may be a symlink (a project's Content/ often is); what
    // lies below it is walked as it is on disk. Iterative, so a deep tree
    // costs heap, not stack.
    std::vector<std::string> Pending{Root};
    bool bRoot = true;
    while (!Pending.empty())
    {
        std::string Folder = std::move(Pending.back());
        Pending.pop_back();
        struct stat Info;
        // Only the root is followed with stat; below it lstat reports a symlinked folder as a
        // link, so it is never entered. The device and inode set stops a folder from being walked
        // twice.
        const int Result = bRoot ? ::stat(Folder.c_str(), &Info) : ::lstat(Folder.c_str(), &Info);
        bRoot = false;
        if (Result != 0 || !S_ISDIR(Info.st_mode) ||
            !Visited.insert({static_cast<uint64>(Info.st_dev), static_cast<uint64>(Info.st_ino)}).second)
        {
            continue;
        }
        if (Folder.back() != '/') Folder.push_back('/');
        OnFolder(Folder);

        std::vector<std::string> Files, Folders;
        std::error_code Error;
        for (fs::directory_iterator It(Folder, fs::directory_options::skip_permission_denied, Error), End;
             !Error && It != End; It.increment(Error))
        {
            // Links are not followed: a link to a folder is left out, any other link is reported
            // as a file; an error on one entry ends the listing of this folder.
            const fs::file_status Status = It->symlink_status(Error);
            if (Error) break;
            const std::string Path = It->path().generic_string();
            if (fs::is_directory(Status))
            {
                Folders.push_back(Path);
            }
            else if (!fs::is_symlink(Status) || !fs::is_directory(It->status(Error)))
            {
                Files.push_back(Path);
            }
            // Clears any error from the link's status lookup so it does not end the loop.
            Error.clear();
        }
        std::sort(Files.begin(), Files.end());
        for (const std::string& File : Files)
        {
            OnFile(File);
        }
        // Reversed onto the stack, so folders are walked in name order.
        std::sort(Folders.rbegin(), Folders.rend());
        for (std::string& Sub : Folders)
        {
            Pending.push_back(std::move(Sub));
        }
    }
}

} // namespace ContentFiles
