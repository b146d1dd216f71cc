/*
 * Keeps a flat list of asset records in Assets, with Index mapping each lower-cased package name
 * to its position, so lookups ignore case while Assets keeps scan order. Scans walk a folder, sort
 * its files by full path and pass each one to AddFile. AddFile asks the package loader for a
 * factory, checks the name and the file, then either refreshes the record already indexed for that
 * same file or appends a new one and broadcasts OnAssetAdded. Removal erases from Assets and
 * rebuilds the whole Index, and queries scan Assets linearly, so answers come out in registry
 * order.
 */
#include "Content/AssetRegistry.h"

#include "Content/ContentFiles.h"
#include "Content/PackageLoader.h"
#include "Content/PackageName.h"
#include "Core/EngineString.h"
#include "Core/Logging.h"
#include "CoreUObject/Class.h"

#include <algorithm>

IAssetRegistry& IAssetRegistry::Get()
{
    // Created once with new and never deleted, so the reference stays valid even during static
    // destruction at exit.
    static IAssetRegistry* Instance = new IAssetRegistry();
    return *Instance;
}

void IAssetRegistry::Clear()
{
    Assets.clear();
    Index.clear();
}

void IAssetRegistry::Reindex()
{
    // Rebuilt from scratch because erasing one record moves every later record down by one
    // position; this costs one pass over Assets.
    Index.clear();
    for (size_t I = 0; I < Assets.size(); ++I)
    {
        // Lower-cased keys make "/Game/Maps/Level1" and "/game/maps/level1" share one entry;
        // AddFile refuses a second file for a key that already exists.
        Index[EngineString::ToLower(Assets[I].PackageName)] = I;
    }
}

void IAssetRegistry::SearchAllAssets(bool)
{
    // The flag is ignored and the scan always runs at once; clearing first drops records whose
    // files are gone.
    Clear();
    for (const FMountPoint& Mount : FPackageName::GetMountPoints())
    {
        ScanFolder(Mount.ContentDir);
    }
    VLOG(LogContent, Display, "Asset registry: {} assets in {} mount points", Assets.size(),
        FPackageName::GetMountPoints().size());
}

void IAssetRegistry::ScanPathsSynchronous(const std::vector<std::string>& Paths, bool)
{
    for (const std::string& Path : Paths)
    {
        std::string Base;
        // One trailing slash is dropped ("/Game/" becomes "/Game"), but a lone "/" is kept; paths
        // that do not convert to a folder are skipped without a message, and nothing is cleared.
        const std::string Package = Path.size() > 1 && Path.back() == '/' ? Path.substr(0, Path.size() - 1) : Path;
        if (FPackageName::TryConvertLongPackageNameToFilenameBase(Package, Base))
        {
            ScanFolder(Base);
        }
    }
}

void IAssetRegistry::ScanFolder(const std::string& Folder)
{
    std::vector<std::string> Files;
    ContentFiles::FFolderSet Visited;
    ContentFiles::WalkFolders(
        Folder, Visited, [](const std::string&) {}, [&Files](const std::string& File) { Files.push_back(File); });
    // Sorting by full path makes the registry order independent of the order in which the walk
    // visits folders.
    std::sort(Files.begin(), Files.end());
    for (const std::string& File : Files)
    {
        AddFile(File);
    }
}

bool IAssetRegistry::AddFile(const std::string& Filename)
{
    FPackageLoader& Loader = FPackageLoader::Get();
    const FAssetFactory* Factory = Loader.FindFactoryForFile(Filename);
    if (!Factory)
    {
        // Files with no factory are simply not assets, so they return before any logging.
        return false;
    }
    // Package names travel as text; a name that is not would reach clients
    // as raw bytes.
    if (!EngineString::IsValidUtf8(Filename))
    {
        VLOG(LogContent, Error, "Skipping {}: its name is not valid UTF-8", EngineString::EscapeInvalidUtf8(Filename));
        return false;
    }
    std::string PackageName;
    if (!FPackageName::TryConvertFilenameToLongPackageName(Filename, Factory->Extension, PackageName))
    {
        return false;
    }
    std::string Reason;
    if (!FPackageName::IsValidLongPackageName(PackageName, false, &Reason))
    {
        VLOG(LogContent, Warning, "Skipping {}: {}", Filename, Reason);
        return false;
    }
    const auto Existing = Index.find(EngineString::ToLower(PackageName));
    // A different file whose name differs only in case is refused, so the first file scanned keeps
    // the package; the same file again falls through as a refresh.
    if (Existing != Index.end() && Assets[Existing->second].Filename != Filename)
    {
        VLOG(LogContent, Warning, "Skipping {}: the package {} is already the file {}", Filename, PackageName,
            Assets[Existing->second].Filename);
        return false;
    }
    // A file that was an asset but no longer passes the loader's check loses its record; this is
    // how a modified file is removed.
    if (!Loader.CheckFile(Filename, *Factory))
    {
        if (Existing != Index.end())
        {
            RemovePackage(PackageName);
        }
        return false;
    }
    FAssetData Data;
    Data.PackageName = PackageName;
    Data.PackagePath = FPackageName::GetLongPackagePath(PackageName);
    Data.AssetName = FPackageName::GetShortName(PackageName);
    Data.AssetClass = Factory->Class ? Factory->Class->GetName() : std::string();
    Data.Filename = Filename;
    if (Existing != Index.end())
    {
        // A refresh keeps the record's position and broadcasts nothing; only new packages raise
        // OnAssetAdded.
        Assets[Existing->second] = Data;
    }
    else
    {
        // The current size is the position the pushed record will take.
        Index[EngineString::ToLower(PackageName)] = Assets.size();
        Assets.push_back(Data);
        OnAssetAdded.Broadcast(Data);
    }
    return true;
}

void IAssetRegistry::RemovePackage(const std::string& PackageName)
{
    const auto It = Index.find(EngineString::ToLower(PackageName));
    if (It == Index.end())
    {
        return;
    }
    // Copied before the erase so listeners receive the record as it was.
    const FAssetData Removed = Assets[It->second];
    Assets.erase(Assets.begin() + static_cast<std::ptrdiff_t>(It->second));
    Reindex();
    OnAssetRemoved.Broadcast(Removed);
}

void IAssetRegistry::ScanModifiedAssetFiles(const std::vector<std::string>& Filenames)
{
    for (const std::string& Filename : Filenames)
    {
        AddFile(Filename);
    }
}

void IAssetRegistry::OnFileRemoved(const std::string& Filename)
{
    // Only the first record with exactly this filename is removed; returning at once is required
    // because RemovePackage erases from the vector this loop walks.
    for (const FAssetData& Asset : Assets)
    {
        if (Asset.Filename == Filename)
        {
            RemovePackage(Asset.PackageName);
            return;
        }
    }
}

namespace {
bool MatchesAny(const std::vector<std::string>& Candidates, const std::string& Value)
{
    return std::any_of(Candidates.begin(), Candidates.end(),
        [&](const std::string& Candidate) { return EngineString::EqualsIgnoreCase(Candidate, Value); });
}

// Example: filter "/Game/" becomes "/Game"; "/Game/Maps" matches only when bRecursive, since its
// character at index 5 is '/', while "/GameData" fails that test, so a shared prefix alone is not
// enough.
bool PathMatches(const std::string& Filter, const std::string& PackagePath, bool bRecursive)
{
    std::string Path = Filter;
    if (Path.size() > 1 && Path.back() == '/')
    {
        Path.pop_back();
    }
    if (EngineString::EqualsIgnoreCase(Path, PackagePath))
    {
        return true;
    }
    return bRecursive && PackagePath.size() > Path.size() && PackagePath[Path.size()] == '/' &&
           EngineString::StartsWithIgnoreCase(PackagePath, Path);
}

bool ClassMatches(const std::vector<std::string>& ClassNames, const std::string& AssetClass, bool bRecursive)
{
    for (const std::string& Name : ClassNames)
    {
        // Class names may be given as paths ("/Script/Engine.World").
        const size_t Dot = Name.rfind('.');
        const std::string Short = Dot == std::string::npos ? Name : Name.substr(Dot + 1);
        if (EngineString::EqualsIgnoreCase(Short, AssetClass))
        {
            return true;
        }
        if (bRecursive)
        {
            // Both lookups use the names as given; if either class is not found, the subclass test
            // is skipped rather than failing.
            const UClass* Wanted = UClass::FindClass(Name);
            const UClass* Actual = UClass::FindClass(AssetClass);
            if (Wanted && Actual && Actual->IsChildOf(Wanted))
            {
                return true;
            }
        }
    }
    return false;
}
}

bool IAssetRegistry::GetAssets(const FARFilter& Filter, std::vector<FAssetData>& OutAssets) const
{
    // Each non-empty list is a test that at least one of its entries must pass, and all tests must
    // hold; an empty filter returns every asset. Matches are appended to what OutAssets already
    // holds, and the result is always true.
    for (const FAssetData& Asset : Assets)
    {
        if (!Filter.PackageNames.empty() && !MatchesAny(Filter.PackageNames, Asset.PackageName)) continue;
        if (!Filter.ObjectPaths.empty() && !MatchesAny(Filter.ObjectPaths, Asset.GetObjectPathString())) continue;
        if (!Filter.ClassNames.empty() && !ClassMatches(Filter.ClassNames, Asset.AssetClass, Filter.bRecursiveClasses))
            continue;
        if (!Filter.PackagePaths.empty() &&
            std::none_of(Filter.PackagePaths.begin(), Filter.PackagePaths.end(),
                [&](const std::string& Path) { return PathMatches(Path, Asset.PackagePath, Filter.bRecursivePaths); }))
        {
            continue;
        }
        OutAssets.push_back(Asset);
    }
    return true;
}

FAssetData IAssetRegistry::GetAssetByObjectPath(const std::string& ObjectPath) const
{
    // The object path is reduced to its package name; no match returns a default FAssetData, whose
    // IsValid is false.
    const auto It = Index.find(EngineString::ToLower(FPackageName::ObjectPathToPackageName(ObjectPath)));
    return It == Index.end() ? FAssetData() : Assets[It->second];
}
