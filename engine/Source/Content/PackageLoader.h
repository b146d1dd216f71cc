#pragma once
// Loading content packages. Each asset kind has a factory keyed by file
// extension (".gltf", ".sequence.json", ...) that checks a file and makes the
// asset object inside its package. Loaded packages stay in memory; a package
// marked dirty (its file changed on disk) is loaded afresh at its next load.
//
// A file that cannot be read as its kind is skipped with one Error line
// naming the file and the reason; the same version of the file (same size
// and modification time) is not reported again. Game thread only.
#include "Core/Delegates.h"
#include "Core/Logging.h"
#include "CoreUObject/Object.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

DECLARE_LOG_CATEGORY_EXTERN(LogContent);

struct FAssetFactory
{
    // Lower case, with its dots: ".gltf", ".sequence.json".
    std::string Extension;
    UClass* Class = nullptr;
    // Reads the file without creating objects; false with a reason when it
    // is not a valid asset of this kind. The registry calls it when scanning.
    std::function<bool(const std::string& Filename, std::string& OutReason)> Validate;
    // Makes the asset object named AssetName inside Package; null with a
    // reason on failure.
    std::function<UObject*(
        const std::string& Filename, UPackage* Package, const std::string& AssetName, std::string& OutReason)>
        Create;
};

// A factory for a text format read in two steps: Parse(Text, Data&, Reason&)
// checks and reads a file's text into DataType; Build(DataType&&, Package,
// AssetName) makes the asset. Validation is a parse without the build.
template <typename DataType, typename ParseFunction, typename BuildFunction>
FAssetFactory MakeTextAssetFactory(std::string Extension, UClass* Class, ParseFunction Parse, BuildFunction Build,
    bool (*LoadText)(const std::string& Filename, std::string& OutText, std::string& OutReason))
{
    auto Read = [Parse, LoadText](const std::string& Filename, DataType& Data, std::string& OutReason) {
        std::string Text;
        return LoadText(Filename, Text, OutReason) && Parse(Text, Data, OutReason);
    };
    FAssetFactory Factory;
    Factory.Extension = std::move(Extension);
    Factory.Class = Class;
    Factory.Validate = [Read](const std::string& Filename, std::string& OutReason) {
        DataType Data;
        return Read(Filename, Data, OutReason);
    };
    Factory.Create = [Read, Build](const std::string& Filename, UPackage* Package, const std::string& AssetName,
                         std::string& OutReason) -> UObject* {
        DataType Data;
        return Read(Filename, Data, OutReason) ? Build(std::move(Data), Package, AssetName) : nullptr;
    };
    return Factory;
}

class FPackageLoader
{
public:
    static FPackageLoader& Get();

    // Replaces a factory of the same extension.
    void RegisterFactory(FAssetFactory Factory);
    // The factory whose extension ends the file name (the longest wins).
    const FAssetFactory* FindFactoryForFile(const std::string& Filename) const;
    const std::vector<FAssetFactory>& GetFactories() const { return Factories; }

    // The existing file of a package (any factory's extension); false when
    // there is none.
    bool FindPackageFile(
        const std::string& PackageName, std::string& OutFilename, const FAssetFactory** OutFactory = nullptr) const;

    // Checks Filename with its factory, reporting a bad file once per version.
    bool CheckFile(const std::string& Filename, const FAssetFactory& Factory);

    // The asset of a package, loading it when needed (again when dirty); null
    // when the package has no file or the file is malformed.
    UObject* LoadPackageAsset(const std::string& PackageName);
    // Why the file of a package was refused when its present version was
    // (OutFilename names it); false when it has none or it was not refused.
    bool GetRefusal(const std::string& PackageName, std::string& OutFilename, std::string& OutReason) const;
    // The loaded, clean asset of a package, without loading.
    UObject* FindLoadedAsset(const std::string& PackageName) const;
    // The package object of a name, created (empty) when unknown.
    UPackage* FindOrCreatePackage(const std::string& PackageName);

    // Marks a package dirty and raises PackageMarkedDirtyEvent; its next load
    // reads the file again.
    void MarkPackageDirty(const std::string& PackageName);
    bool IsPackageDirty(const std::string& PackageName) const;

    // The editor's package-marked-dirty event: (package, whether it was
    // already dirty).
    TMulticastDelegate<UPackage*, bool> PackageMarkedDirtyEvent;

    // Forgets every loaded package (marking them as garbage) and every
    // remembered bad file; for tests and project switches.
    void Reset();
    // Forgets what was found of every file, so that each is checked again
    // (after the limits it was checked within changed).
    void ForgetVerdicts() { Verdicts.clear(); }

private:
    FPackageLoader() = default;

    struct FFileStamp
    {
        int64 Size = -1;
        int64 ModifiedNs = 0;
        bool operator==(const FFileStamp&) const = default;
    };
    struct FFileVerdict
    {
        FFileStamp Stamp;
        bool bValid = false;
        std::string Reason = {}; // when not valid
    };
    struct FPackageState
    {
        UPackage* Package = nullptr;
        UObject* Asset = nullptr;
        bool bDirty = false;
    };

    static FFileStamp StampOf(const std::string& Filename);
    void ReportFailure(const std::string& Filename, const FFileStamp& Stamp, const std::string& Reason);
    FPackageState& StateOf(const std::string& PackageName);

    std::vector<FAssetFactory> Factories;
    // Keyed by lower-case package name.
    std::map<std::string, FPackageState> Packages;
    std::map<std::string, FFileVerdict> Verdicts;
};

// Loads the object at an object path ("/Game/Maps/Level1.Level1", or the
// package name alone) when it is of Class (or derived); null otherwise.
UObject* StaticLoadObject(UClass* Class, const std::string& ObjectPath);

template <typename T>
T* LoadObject(const std::string& ObjectPath)
{
    return static_cast<T*>(StaticLoadObject(T::StaticClass(), ObjectPath));
}
