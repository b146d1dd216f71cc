#include "Content/SoftObjectPath.h"

#include "Content/PackageLoader.h"
#include "Content/PackageName.h"
#include "Core/EngineString.h"

FSoftObjectPath::FSoftObjectPath(const UObject* Object)
{
    if (Object && Object->GetPackage())
    {
        PackageName = Object->GetPackage()->GetName();
        AssetName = Object->GetName();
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
    return IsNull() ? nullptr : StaticLoadObject(nullptr, ToString());
}
