#pragma once
// The asset registry: what assets the mounted content folders hold, found by
// scanning them, kept up to date by the content watcher, and answered by
// filter queries (class names, package names and paths, recursion). The
// order of answers is the registry's: mounts in mount order, each folder's
// files by name, later additions at the end. Game thread only.
#include "Core/Delegates.h"

#include <string>
#include <unordered_map>
#include <vector>

struct FAssetData
{
    std::string PackageName; // "/Game/Maps/Level1"
    std::string PackagePath; // "/Game/Maps"
    std::string AssetName;   // "Level1"
    std::string AssetClass;  // "World"
    std::string Filename;    // the file on disk

    bool IsValid() const { return !PackageName.empty(); }
    // "/Game/Maps/Level1.Level1".
    std::string GetObjectPathString() const { return PackageName + "." + AssetName; }
};

struct FARFilter
{
    std::vector<std::string> PackageNames;
    std::vector<std::string> PackagePaths;
    std::vector<std::string> ObjectPaths;
    std::vector<std::string> ClassNames;
    bool bRecursivePaths = false;
    bool bRecursiveClasses = false;
    // Every asset here is on disk; kept for the engine's filter shape.
    bool bIncludeOnlyOnDiskAssets = false;
};

class IAssetRegistry
{
public:
    static IAssetRegistry& Get();

    // Scans every mount point again from scratch.
    void SearchAllAssets(bool bSynchronousSearch = true);
    // Scans the given long package paths ("/Game", "/Game/Maps").
    void ScanPathsSynchronous(const std::vector<std::string>& Paths, bool bForceRescan = false);
    // Adds, updates or (when it is no longer a valid asset) removes the asset
    // of one file; from the content watcher.
    void ScanModifiedAssetFiles(const std::vector<std::string>& Filenames);
    void OnFileRemoved(const std::string& Filename);
    void Clear();

    // Appends the assets that pass every non-empty part of the filter.
    bool GetAssets(const FARFilter& Filter, std::vector<FAssetData>& OutAssets) const;
    FAssetData GetAssetByObjectPath(const std::string& ObjectPath) const;
    std::vector<FAssetData> GetAllAssets() const { return Assets; }
    bool IsLoadingAssets() const { return false; }

    TMulticastDelegate<const FAssetData&> OnAssetAdded;
    TMulticastDelegate<const FAssetData&> OnAssetRemoved;

private:
    IAssetRegistry() = default;
    void ScanFolder(const std::string& Folder);
    // Adds or refreshes; false when the file is no asset.
    bool AddFile(const std::string& Filename);
    void RemovePackage(const std::string& PackageName);
    void Reindex();

    std::vector<FAssetData> Assets;
    // Lower-case package name to index in Assets.
    std::unordered_map<std::string, size_t> Index;
};

// The engine's module name for the registry ("AssetRegistry").
class FAssetRegistryModule
{
public:
    static IAssetRegistry& GetRegistry() { return IAssetRegistry::Get(); }
};
