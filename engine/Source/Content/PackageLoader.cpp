/*
 * Finds, checks and loads content packages through factories picked by file extension, and tracks
 * each package's object, asset and dirty flag in a map keyed by lower-case name. Verdicts
 * remember, for each file and its size and modification time, whether it was valid and why it was
 * not, so an unchanged bad file is logged once and then refused quietly. LoadPackageAsset ties the
 * steps together: cached asset, file lookup, cached failure, replacing a stale package, content
 * check, factory build. MarkPackageDirty forces the next load to rebuild, and Reset drops every
 * package and verdict.
 */
#include "Content/PackageLoader.h"

#include "Content/ContentFiles.h"
#include "Content/PackageName.h"
#include "Core/EngineString.h"
#include "Core/Logging.h"

#include <sys/stat.h>

DEFINE_LOG_CATEGORY(LogContent, Log);

FPackageLoader& FPackageLoader::Get()
{
    // Allocated once and never deleted, so it stays alive until the program ends.
    static FPackageLoader* Instance = new FPackageLoader();
    return *Instance;
}

void FPackageLoader::RegisterFactory(FAssetFactory Factory)
{
    // Extensions are stored lower case, which makes the file-name matching below case-insensitive.
    Factory.Extension = EngineString::ToLower(Factory.Extension);
    for (FAssetFactory& Existing : Factories)
    {
        if (Existing.Extension == Factory.Extension)
        {
            // Replacing in place keeps the factory's position, and FindPackageFile tries factories
            // in that order.
            Existing = std::move(Factory);
            return;
        }
    }
    Factories.push_back(std::move(Factory));
}

const FAssetFactory* FPackageLoader::FindFactoryForFile(const std::string& Filename) const
{
    const std::string Lower = EngineString::ToLower(Filename);
    const FAssetFactory* Best = nullptr;
    for (const FAssetFactory& Factory : Factories)
    {
        // The file name must be strictly longer than the extension, so a file named just ".json"
        // matches nothing. With both ".json" and ".sequence.json" registered,
        // "Intro.Sequence.JSON" picks ".sequence.json" because it is longer.
        if (Lower.size() > Factory.Extension.size() &&
            Lower.compare(Lower.size() - Factory.Extension.size(), Factory.Extension.size(), Factory.Extension) == 0 &&
            (!Best || Factory.Extension.size() > Best->Extension.size()))
        {
            Best = &Factory;
        }
    }
    // "Chair.json" is no asset even though ".sequence.json" ends in ".json":
    // extensions are whole suffixes, checked above, so nothing more to do.
    return Best;
}

bool FPackageLoader::FindPackageFile(
    const std::string& PackageName, std::string& OutFilename, const FAssetFactory** OutFactory) const
{
    std::string Base;
    if (!FPackageName::TryConvertLongPackageNameToFilenameBase(PackageName, Base))
    {
        return false;
    }
    // The first factory in registration order whose file exists wins; only regular files count, so
    // a directory with that name is skipped.
    for (const FAssetFactory& Factory : Factories)
    {
        struct stat Info;
        const std::string Candidate = Base + Factory.Extension;
        if (::stat(Candidate.c_str(), &Info) == 0 && S_ISREG(Info.st_mode))
        {
            OutFilename = Candidate;
            if (OutFactory) *OutFactory = &Factory;
            return true;
        }
    }
    return false;
}

FPackageLoader::FFileStamp FPackageLoader::StampOf(const std::string& Filename)
{
    struct stat Info;
    if (::stat(Filename.c_str(), &Info) != 0)
    {
        // A file that cannot be stat'ed gets the default stamp (size -1, time 0), which still
        // compares equal to another missing-file stamp.
        return {};
    }
    // Modification time in nanoseconds: 12 s plus 500 ns gives 12000000500.
    return {static_cast<int64>(Info.st_size),
        static_cast<int64>(Info.st_mtim.tv_sec) * 1000000000 + static_cast<int64>(Info.st_mtim.tv_nsec)};
}

void FPackageLoader::ReportFailure(const std::string& Filename, const FFileStamp& Stamp, const std::string& Reason)
{
    // The verdict is stored before logging, so the same file version is never reported again.
    Verdicts[Filename] = {Stamp, false, Reason};
    VLOG(LogContent, Error, "Skipping {}: {}", Filename, Reason);
}

bool FPackageLoader::CheckFile(const std::string& Filename, const FAssetFactory& Factory)
{
    const FFileStamp Stamp = StampOf(Filename);
    const auto Known = Verdicts.find(Filename);
    // The cached verdict is reused only while size and modification time are unchanged; any edit
    // forces a full recheck.
    if (Known != Verdicts.end() && Known->second.Stamp == Stamp)
    {
        return Known->second.bValid;
    }
    std::string Reason;
    // The generic content check runs first, and the factory's Validate runs only when the factory
    // has one.
    if (ContentFiles::CheckContentFile(Filename, Reason) && (!Factory.Validate || Factory.Validate(Filename, Reason)))
    {
        Verdicts[Filename] = {Stamp, true};
        return true;
    }
    ReportFailure(Filename, Stamp, Reason);
    return false;
}

bool FPackageLoader::GetRefusal(const std::string& PackageName, std::string& OutFilename, std::string& OutReason) const
{
    std::string Filename;
    if (!FindPackageFile(PackageName, Filename)) return false;
    const auto Known = Verdicts.find(Filename);
    // A refusal is reported only while the file on disk is still the version that failed.
    if (Known == Verdicts.end() || Known->second.bValid || !(Known->second.Stamp == StampOf(Filename))) return false;
    OutFilename = Filename;
    OutReason = Known->second.Reason;
    return true;
}

FPackageLoader::FPackageState& FPackageLoader::StateOf(const std::string& PackageName)
{
    // operator[] creates an empty state for an unknown name, and lower-casing makes names that
    // differ only in case share one state.
    return Packages[EngineString::ToLower(PackageName)];
}

UPackage* FPackageLoader::FindOrCreatePackage(const std::string& PackageName)
{
    FPackageState& State = StateOf(PackageName);
    if (!IsValid(State.Package))
    {
        State.Package = NewObject<UPackage>(nullptr, PackageName, RF_Standalone);
        // A new package has no asset yet, so any asset pointer left from an earlier package is
        // dropped.
        State.Asset = nullptr;
    }
    return State.Package;
}

UObject* FPackageLoader::FindLoadedAsset(const std::string& PackageName) const
{
    const auto It = Packages.find(EngineString::ToLower(PackageName));
    // A dirty package reads as not loaded even while its old asset is still alive.
    if (It == Packages.end() || It->second.bDirty || !IsValid(It->second.Asset))
    {
        return nullptr;
    }
    return It->second.Asset;
}

UObject* FPackageLoader::LoadPackageAsset(const std::string& PackageName)
{
    if (UObject* Loaded = FindLoadedAsset(PackageName))
    {
        return Loaded;
    }
    std::string Filename;
    const FAssetFactory* Factory = nullptr;
    if (!FPackageName::IsValidLongPackageName(PackageName) || !FindPackageFile(PackageName, Filename, &Factory))
    {
        VLOG(LogContent, Log, "No package {} to load", PackageName);
        return nullptr;
    }
    const FFileStamp Stamp = StampOf(Filename);
    const auto Known = Verdicts.find(Filename);
    // A known-bad version of the file is refused here without logging it again.
    if (Known != Verdicts.end() && Known->second.Stamp == Stamp && !Known->second.bValid)
    {
        return nullptr; // reported already
    }

    FPackageState& State = StateOf(PackageName);
    // An empty, clean package is reused; one that holds an asset or is dirty is replaced by a
    // fresh package.
    if (IsValid(State.Package) && (State.Asset || State.bDirty))
    {
        // The old version stays alive for whoever still holds it, as garbage
        // for the next collection.
        State.Package->MarkAsGarbage();
        State.Package = nullptr;
    }
    State.Asset = nullptr;
    State.bDirty = false;
    // std::map keeps State valid across the StateOf call inside FindOrCreatePackage, so both refer
    // to the same entry.
    UPackage* Package = FindOrCreatePackage(PackageName);

    std::string Reason;
    UObject* Asset = ContentFiles::CheckContentFile(Filename, Reason)
                         ? Factory->Create(Filename, Package, FPackageName::GetShortName(PackageName), Reason)
                         : nullptr;
    if (!Asset)
    {
        // Gives a generic reason when the factory fails without one.
        ReportFailure(Filename, Stamp, Reason.empty() ? "it could not be loaded" : Reason);
        return nullptr;
    }
    // Recording success lets a later CheckFile of the same version skip validation.
    Verdicts[Filename] = {Stamp, true};
    State.Asset = Asset;
    VLOG(LogContent, Log, "Loaded {} from {}", Asset->GetPathName(), Filename);
    return Asset;
}

void FPackageLoader::MarkPackageDirty(const std::string& PackageName)
{
    // Creating the package first means the event always receives a package object, even for a name
    // that was never loaded.
    UPackage* Package = FindOrCreatePackage(PackageName);
    FPackageState& State = StateOf(PackageName);
    const bool bWasDirty = State.bDirty;
    State.bDirty = true;
    VLOG(LogContent, Log, "Package {} changed on disk", PackageName);
    PackageMarkedDirtyEvent.Broadcast(Package, bWasDirty);
}

bool FPackageLoader::IsPackageDirty(const std::string& PackageName) const
{
    const auto It = Packages.find(EngineString::ToLower(PackageName));
    return It != Packages.end() && It->second.bDirty;
}

void FPackageLoader::Reset()
{
    for (auto& [Name, State] : Packages)
    {
        if (IsValid(State.Package))
        {
            State.Package->MarkAsGarbage();
        }
    }
    // Dropping the map after marking garbage leaves no pointer to the old packages.
    Packages.clear();
    Verdicts.clear();
}

UObject* StaticLoadObject(UClass* Class, const std::string& ObjectPath)
{
    const std::string PackageName = FPackageName::ObjectPathToPackageName(ObjectPath);
    // When the path has an object part, the character after the package name is skipped as the
    // separator. For "/Game/Maps/Level1.Level1" this leaves "Level1", which must match the
    // package's short name, ignoring case.
    if (PackageName.size() < ObjectPath.size())
    {
        // The object part must name the package's asset.
        const std::string ObjectName = ObjectPath.substr(PackageName.size() + 1);
        if (!EngineString::EqualsIgnoreCase(ObjectName, FPackageName::GetShortName(PackageName)))
        {
            VLOG(LogContent, Log, "No object {} in package {}", ObjectName, PackageName);
            return nullptr;
        }
    }
    UObject* Asset = FPackageLoader::Get().LoadPackageAsset(PackageName);
    // A null Class accepts an asset of any class.
    if (!Asset || (Class && !Asset->IsA(Class)))
    {
        return nullptr;
    }
    return Asset;
}
