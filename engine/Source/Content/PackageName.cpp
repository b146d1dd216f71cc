/*
 * Keeps one process-wide table of mount points and uses it to check long package names and to
 * convert between package names and file paths. Each entry pairs a root such as "/Game/" with an
 * absolute content folder ending in '/'. Every function that reads or changes the table holds
 * MountsMutex, and GetMountPoints hands out a copy. Roots compare case-insensitively, so "/game"
 * and "/Game/" name one mount. GetPackageMountPoint, GetLongPackagePath, GetShortName and
 * ObjectPathToPackageName only split text and never look at the table.
 */
#include "Content/PackageName.h"

#include "Core/EngineString.h"
#include "Core/Paths.h"

#include <mutex>

namespace {
std::mutex MountsMutex;
// The table is a function-local static, so it is built on first use whichever static initializer
// reaches it first.
std::vector<FMountPoint>& Mounts()
{
    static std::vector<FMountPoint> Instance;
    return Instance;
}

std::string NormalizeRoot(std::string Root)
{
    // "Game" and "/Game" both become "/Game/"; an empty root becomes "/", so a normalized root is
    // never empty.
    if (Root.empty() || Root.front() != '/') Root.insert(Root.begin(), '/');
    if (Root.back() != '/') Root.push_back('/');
    return Root;
}

std::string WithSlash(std::string Dir)
{
    // An empty folder stays empty rather than becoming "/".
    if (!Dir.empty() && Dir.back() != '/') Dir.push_back('/');
    return Dir;
}

constexpr std::string_view InvalidCharacters = "\\:*?\"<>|' ,.&!~@#";
}

void FPackageName::RegisterMountPoint(const std::string& RootPath, const std::string& ContentDir)
{
    const std::string Root = NormalizeRoot(RootPath);
    const std::string Dir = WithSlash(FPaths::ConvertToAbsolute(ContentDir));
    std::lock_guard Lock(MountsMutex);
    // Registering a root that is already present replaces its folder in place and keeps its
    // position, so the table never holds a root twice.
    for (FMountPoint& Mount : Mounts())
    {
        if (EngineString::EqualsIgnoreCase(Mount.RootPath, Root))
        {
            Mount.ContentDir = Dir;
            return;
        }
    }
    Mounts().push_back({Root, Dir});
}

void FPackageName::UnregisterMountPoint(const std::string& RootPath)
{
    const std::string Root = NormalizeRoot(RootPath);
    std::lock_guard Lock(MountsMutex);
    // An unknown root removes nothing.
    std::erase_if(
        Mounts(), [&](const FMountPoint& Mount) { return EngineString::EqualsIgnoreCase(Mount.RootPath, Root); });
}

void FPackageName::UnregisterAllMountPoints()
{
    std::lock_guard Lock(MountsMutex);
    Mounts().clear();
}

std::vector<FMountPoint> FPackageName::GetMountPoints()
{
    std::lock_guard Lock(MountsMutex);
    // The copy is made under the lock, so the caller can walk it while other threads change the
    // table.
    return Mounts();
}

bool FPackageName::IsMountedRoot(const std::string& RootPath)
{
    const std::string Root = NormalizeRoot(RootPath);
    std::lock_guard Lock(MountsMutex);
    for (const FMountPoint& Mount : Mounts())
    {
        if (EngineString::EqualsIgnoreCase(Mount.RootPath, Root)) return true;
    }
    return false;
}

bool FPackageName::IsValidLongPackageName(const std::string& Name, bool bIncludeReadOnlyRoots, std::string* OutReason)
{
    (void)bIncludeReadOnlyRoots; // every mount here may hold packages
    auto Fail = [OutReason](std::string Reason) {
        if (OutReason) *OutReason = std::move(Reason);
        return false;
    };
    // The checks run in order and only the first failure is reported in OutReason.
    if (Name.empty())
    {
        return Fail("the package name is empty");
    }
    if (Name.front() != '/')
    {
        return Fail("the package name '" + Name + "' does not start with '/'");
    }
    if (Name.back() == '/')
    {
        return Fail("the package name '" + Name + "' ends with '/'");
    }
    // Catches an empty element in the middle, as in "/Game//Maps".
    if (Name.find("//") != std::string::npos)
    {
        return Fail("the package name '" + Name + "' holds an empty path element");
    }
    for (const char C : Name)
    {
        // The cast keeps bytes above 0x7F from reading as negative, so UTF-8 letters are not
        // refused as control characters.
        if (static_cast<unsigned char>(C) < 0x20 || InvalidCharacters.find(C) != std::string_view::npos)
        {
            return Fail(std::string("the package name '") + Name + "' holds the invalid character '" + C + "'");
        }
    }
    const std::string Root = GetPackageMountPoint(Name);
    // A bare root such as "/Game" yields "/Game/", which equals Name plus '/', so it is refused
    // even when mounted. IsMountedRoot takes the lock itself, which is why none is held here.
    if (Root == Name + "/" || !IsMountedRoot(Root))
    {
        return Fail("the package name '" + Name + "' does not start with a mounted root such as /Game/");
    }
    return true;
}

std::string FPackageName::GetPackageMountPoint(const std::string& Name)
{
    if (Name.empty() || Name.front() != '/') return {};
    // The search starts at 1 to skip the leading slash: "/Game/Maps/Level1" finds the slash at 5
    // and gives "/Game/".
    const size_t Slash = Name.find('/', 1);
    return Slash == std::string::npos ? Name + "/" : Name.substr(0, Slash + 1);
}

std::string FPackageName::GetLongPackagePath(const std::string& Name)
{
    const size_t Slash = Name.rfind('/');
    // A name with no slash, or with only the leading one ("/Game"), has no path and gives an empty
    // string.
    return Slash == std::string::npos || Slash == 0 ? std::string() : Name.substr(0, Slash);
}

std::string FPackageName::GetShortName(const std::string& Name)
{
    const size_t Slash = Name.rfind('/');
    // The object part after a dot is dropped: "/Game/Maps/Level1.Level1" gives "Level1".
    const std::string Last = Slash == std::string::npos ? Name : Name.substr(Slash + 1);
    const size_t Dot = Last.find('.');
    return Dot == std::string::npos ? Last : Last.substr(0, Dot);
}

std::string FPackageName::ObjectPathToPackageName(const std::string& ObjectPath)
{
    const size_t Slash = ObjectPath.rfind('/');
    // The dot is searched for only from the last '/' on, so the object part is taken from the
    // final element alone.
    const size_t Dot = ObjectPath.find('.', Slash == std::string::npos ? 0 : Slash);
    return Dot == std::string::npos ? ObjectPath : ObjectPath.substr(0, Dot);
}

bool FPackageName::TryConvertLongPackageNameToFilenameBase(const std::string& Name, std::string& OutBase)
{
    // A name not starting with '/' gives an empty root, which matches no registered root.
    const std::string Root = GetPackageMountPoint(Name);
    std::lock_guard Lock(MountsMutex);
    for (const FMountPoint& Mount : Mounts())
    {
        if (EngineString::EqualsIgnoreCase(Mount.RootPath, Root))
        {
            // With "/Game/" mounted at "/p/Content/", "/Game/Maps/Level1" drops its six root
            // characters and becomes "/p/Content/Maps/Level1"; both sides carry the joining slash.
            OutBase = Mount.ContentDir + Name.substr(Root.size());
            return true;
        }
    }
    return false;
}

bool FPackageName::TryConvertFilenameToLongPackageName(
    const std::string& Filename, const std::string& Extension, std::string& OutName)
{
    const std::string Absolute = FPaths::ConvertToAbsolute(Filename);
    // The extension is matched case-insensitively. A path that is no longer than the extension has
    // no name left and is refused.
    if (Absolute.size() <= Extension.size() ||
        !EngineString::EqualsIgnoreCase(
            std::string_view(Absolute).substr(Absolute.size() - Extension.size()), Extension))
    {
        return false;
    }
    const std::string Base = Absolute.substr(0, Absolute.size() - Extension.size());
    std::lock_guard Lock(MountsMutex);
    // The longest matching folder wins (a plugin mount may sit below another).
    const FMountPoint* Best = nullptr;
    for (const FMountPoint& Mount : Mounts())
    {
        // The folder must be a strict prefix with something after it. This prefix test is
        // case-sensitive, unlike root matching.
        if (Base.size() > Mount.ContentDir.size() && Base.compare(0, Mount.ContentDir.size(), Mount.ContentDir) == 0 &&
            (!Best || Mount.ContentDir.size() > Best->ContentDir.size()))
        {
            Best = &Mount;
        }
    }
    if (!Best)
    {
        return false;
    }
    // "/p/Content/Maps/Level1" below "/p/Content/" mounted as "/Game/" gives "/Game/Maps/Level1".
    OutName = Best->RootPath + Base.substr(Best->ContentDir.size());
    return true;
}
