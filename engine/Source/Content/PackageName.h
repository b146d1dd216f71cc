#pragma once
// Long package names ("/Game/Maps/Level1") and the mount points that map
// their roots to content folders: /Game to the project's Content/, /Engine and
// /MovieRenderPipeline to the engine's content, /<Plugin> to a plugin's
// Content/. A package is one file below its mount's folder; which extensions
// make an asset is decided by the asset factories (PackageLoader.h).
#include <string>
#include <vector>

struct FMountPoint
{
    std::string RootPath;   // "/Game/"
    std::string ContentDir; // absolute, with a trailing '/'
};

class FPackageName
{
public:
    // Adds or replaces the mount of RootPath ("/Game/" or "/Game").
    static void RegisterMountPoint(const std::string& RootPath, const std::string& ContentDir);
    static void UnregisterMountPoint(const std::string& RootPath);
    static void UnregisterAllMountPoints();
    // In registration order.
    static std::vector<FMountPoint> GetMountPoints();
    static bool IsMountedRoot(const std::string& RootPath);

    // A long package name: starts with '/', a registered root, no empty
    // element, no trailing '/', and none of the characters \:*?"<>|' ,.&!~@#
    // or control characters. OutReason says what is wrong.
    static bool IsValidLongPackageName(
        const std::string& Name, bool bIncludeReadOnlyRoots = false, std::string* OutReason = nullptr);
    // The root element, "/Game/" for "/Game/Maps/Level1".
    static std::string GetPackageMountPoint(const std::string& Name);
    // "/Game/Maps" for "/Game/Maps/Level1".
    static std::string GetLongPackagePath(const std::string& Name);
    // "Level1" for "/Game/Maps/Level1".
    static std::string GetShortName(const std::string& Name);
    // "/Game/Maps/Level1" for "/Game/Maps/Level1.Level1"; the name itself when
    // it has no object part.
    static std::string ObjectPathToPackageName(const std::string& ObjectPath);

    // The file path of a package without extension ("<Content>/Maps/Level1");
    // false when the root is not mounted.
    static bool TryConvertLongPackageNameToFilenameBase(const std::string& Name, std::string& OutBase);
    // The package of an asset file below a mount, with the asset extension
    // (given, including its dots, e.g. ".sequence.json") removed; false when
    // the file is below no mount.
    static bool TryConvertFilenameToLongPackageName(
        const std::string& Filename, const std::string& Extension, std::string& OutName);
};
