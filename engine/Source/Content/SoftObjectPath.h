#pragma once
// A path to an asset that may not be loaded yet: "/Game/Maps/Level1.Level1"
// (package name, a point, the asset's name). A bare package name stands for
// the package's asset.
#include "CoreUObject/Object.h"

#include <string>

class FSoftObjectPath
{
public:
    FSoftObjectPath() = default;
    explicit FSoftObjectPath(const std::string& Path) { SetPath(Path); }
    // A package's asset by its package and name; an object deeper down by
    // its whole path below its package ("/Engine/Transient.Outer:Inner").
    explicit FSoftObjectPath(const UObject* Object);

    void SetPath(const std::string& Path);
    bool IsValid() const { return !PackageName.empty(); }
    bool IsNull() const { return PackageName.empty(); }
    const std::string& GetLongPackageName() const { return PackageName; }
    const std::string& GetAssetName() const { return AssetName; }
    // "/Game/Maps/Level1.Level1"; empty when null.
    std::string ToString() const;

    // The object when it is loaded (and not dirty), without loading.
    UObject* ResolveObject() const;
    // Loads the object, or finds one that lives only in memory (a transient
    // instance) by its path; null when it does not exist or cannot be loaded.
    UObject* TryLoad() const;

    bool operator==(const FSoftObjectPath&) const = default;

private:
    std::string PackageName;
    std::string AssetName;
};
