#include "Content/SoftObjectPath.h"

#include "Content/PackageLoader.h"
#include "Content/PackageName.h"
#include "Core/EngineString.h"

#include <algorithm>

namespace {

// Objects made at run time (inside another object, or in a package without a
// file such as the transient package) exist only in memory: the loader knows
// packages' assets only. Their path below the package is "Outer:Inner".
UObject* FindRunTimeObject(const std::string& PackageName, const std::string& AssetName)
{
    UObject* Object = FindObject(nullptr, PackageName);
    if (!Object || (AssetName.find(':') == std::string::npos && !Object->HasAnyFlags(RF_Transient)))
    {
        return nullptr;
    }
    size_t Start = 0;
    while (Object && Start <= AssetName.size())
    {
        const size_t End = std::min(AssetName.find(':', Start), AssetName.size());
        Object = FindObject(Object, AssetName.substr(Start, End - Start));
        Start = End + 1;
    }
    return Object;
}

} // namespace

FSoftObjectPath::FSoftObjectPath(const UObject* Object)
{
    if (Object && Object->GetPackage())
    {
        PackageName = Object->GetPackage()->GetName();
        // "/Package.Object", or "/Package.Outer:Object" below another object.
        const std::string Path = Object->GetPathName();
        AssetName = Path.size() > PackageName.size() + 1 ? Path.substr(PackageName.size() + 1) : Object->GetName();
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
    if (UObject* RunTimeObject = FindRunTimeObject(PackageName, AssetName))
    {
        return RunTimeObject;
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
    if (UObject* RunTimeObject = FindRunTimeObject(PackageName, AssetName))
    {
        return RunTimeObject;
    }
    return StaticLoadObject(nullptr, ToString());
}
