#pragma once
// What content may be read from disk: regular files only (a FIFO or device
// would block the game thread), no larger than a cap, and lying inside the
// mounted content folders once every symlink is resolved. Folder trees are
// walked without following directory symlinks, each real folder once, so a
// link back into the tree cannot make a walk endless.
#include "Core/CoreTypes.h"

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ContentFiles {

// The largest content file read (a map, one of its buffers, a sequence or a
// material): 512 MiB unless the server is told otherwise.
constexpr uint64 DefaultMaxFileBytes = uint64(512) << 20;
uint64 GetMaxFileBytes();
void SetMaxFileBytes(uint64 Bytes);

// Reads a regular file whole (or its first MaxRead bytes); false with a
// reason for anything else (a FIFO, a device, a folder, a file over the
// cap). Never blocks on open.
bool ReadRegularFile(
    const std::string& Path, std::string& OutBytes, std::string& OutReason, uint64 MaxRead = ~uint64(0));
bool ReadRegularFile(const std::string& Path, std::vector<unsigned char>& OutBytes, std::string& OutReason);

// Whether Path, with its symlinks resolved (as far as it exists), lies in a
// mounted content folder.
bool IsInsideMounts(const std::string& Path);

// Checks a content file before it is read: it exists, is a regular file (or
// a symlink to one) inside the mounts, and is within the cap.
bool CheckContentFile(const std::string& Path, std::string& OutReason);

// Real folders already visited, by device and inode.
using FFolderSet = std::set<std::pair<uint64, uint64>>;

// Walks the folder Root and the folders below it, calling OnFolder for each
// (with a trailing '/') before its entries, and OnFile for each entry that is
// not a folder (files and symlinks to files; the caller checks them). Folder
// symlinks are not followed; a folder already in Visited is skipped with
// everything below it. Entries of a folder come sorted by name.
void WalkFolders(const std::string& Root, FFolderSet& Visited,
    const std::function<void(const std::string& Folder)>& OnFolder,
    const std::function<void(const std::string& File)>& OnFile);

} // namespace ContentFiles
