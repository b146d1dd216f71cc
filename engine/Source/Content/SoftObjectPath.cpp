#include "Content/SoftObjectPath.h"

#include "Content/PackageLoader.h"
#include "Content/PackageName.h"
#include "Core/EngineString.h"

namespace {
// An object that lives only in memory (a transient instance, a subobject),
// found by its path name below its package: "Outer:Inner" or "Asset".
UObject* FindInMemory(const std::string& PackageName, const std::string& SubPath)
{
    UObject* Current = FindObject(nullptr, PackageName);
    size_t Start = 0;
    while (Current && Start <= SubPath.size())
    {
        const size_t End = SubPath.find_first_of(".:", Start);
        const std::string Part = SubPath.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
        Current = Part.empty() ? nullptr : FindObject(Current, Part);
        if (End == std::string::npos)
        {
            return Current;
        }
        Start = End + 1;
    }
    return nullptr;
}
}

FSoftObjectPath::FSoftObjectPath(const UObject* Object)
{
    const UPackage* Package = Object ? Object->GetPackage() : nullptr;
    if (Package && Package != Object)
    {
        // A package's asset keeps its short name; anything deeper (an
        // instance made for a render inside another object) its whole path
        // below the package, so that it can be found again while it lives.
        PackageName = Package->GetName();
        AssetName = Object->GetPathName().substr(PackageName.size() + 1);
    }
}

void FSoftObjectPath::SetPath(const std::string& Path)
{
    std::string Trimmed = Path;
    // "World'/Game/Maps/Level1.Level1'": the export-text form with a class.
    const size_t Quote = Trimmed.find('\'');
    if (Quote != std::string::npos && Trimmed.size() > Quote + 1 && Trimmed.back() == '\'')
    {
        Trimmed = Trimmed.substr(Quote + 1, Trimmed.size() - Quote - 2);
    }
    PackageName = FPackageName::ObjectPathToPackageName(Trimmed);
    AssetName = PackageName.size() < Trimmed.size() ? Trimmed.substr(PackageName.size() + 1)
                                                    : FPackageName::GetShortName(PackageName);
    if (PackageName.empty() || PackageName.front() != '/')
    {
        PackageName.clear();
        AssetName.clear();
    }
}

std::string FSoftObjectPath::ToString() const
{
    return IsNull() ? std::string() : PackageName + "." + AssetName;
}

UObject* FSoftObjectPath::ResolveObject() const
{
    if (IsNull())
    {
        return nullptr;
    }
    UObject* Asset = FPackageLoader::Get().FindLoadedAsset(PackageName);
    return Asset && EngineString::EqualsIgnoreCase(Asset->GetName(), AssetName) ? Asset : nullptr;
}

UObject* FSoftObjectPath::TryLoad() const
{
    if (IsNull())
    {
        return nullptr;
    }
    UObject* Loaded = StaticLoadObject(nullptr, ToString());
    return Loaded ? Loaded : FindInMemory(PackageName, AssetName);
}
