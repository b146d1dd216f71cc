/*
 * Keeps the project file, engine folder and plugins folder in file-scope strings guarded by one
 * mutex. The setters store absolute forms, and the derived folder getters build on the locked
 * getters. The remaining helpers are pure string operations; the filename helpers accept both '/'
 * and '\\' as separators.
 */
#include "Core/Paths.h"

#include <filesystem>
#include <mutex>

namespace {
std::mutex PathsMutex;
std::string ProjectFile;
std::string EngineFolder;
std::string PluginsFolder;

std::string WithSlash(std::string Dir)
{
    // An empty folder stays empty, so an unset folder reads as "" rather than "/".
    if (!Dir.empty() && Dir.back() != '/')
    {
        Dir.push_back('/');
    }
    return Dir;
}
}

void FPaths::SetProject(const std::string& ProjectFilePath)
{
    std::lock_guard Lock(PathsMutex);
    ProjectFile = ConvertToAbsolute(ProjectFilePath);
}

std::string FPaths::GetProjectFilePath()
{
    std::lock_guard Lock(PathsMutex);
    return ProjectFile;
}

std::string FPaths::ProjectDir()
{
    // "/p/Game.uproject" gives "/p" and then "/p/"; with no project set the result is "".
    return WithSlash(GetPath(GetProjectFilePath()));
}

std::string FPaths::ProjectContentDir()
{
    return ProjectDir() + "Content/";
}
std::string FPaths::ProjectConfigDir()
{
    return ProjectDir() + "Config/";
}
std::string FPaths::ProjectSavedDir()
{
    return ProjectDir() + "Saved/";
}
std::string FPaths::ProjectLogDir()
{
    return ProjectSavedDir() + "Logs/";
}

std::string FPaths::GetProjectName()
{
    return GetBaseFilename(GetProjectFilePath());
}

void FPaths::SetEngineDir(const std::string& Dir)
{
    std::lock_guard Lock(PathsMutex);
    EngineFolder = WithSlash(ConvertToAbsolute(Dir));
}

std::string FPaths::EngineDir()
{
    std::lock_guard Lock(PathsMutex);
    return EngineFolder;
}

std::string FPaths::EngineContentDir()
{
    return EngineDir() + "Content/";
}

void FPaths::SetPluginsDir(const std::string& Dir)
{
    std::lock_guard Lock(PathsMutex);
    PluginsFolder = WithSlash(ConvertToAbsolute(Dir));
}

std::string FPaths::PluginsDir()
{
    std::lock_guard Lock(PathsMutex);
    return PluginsFolder;
}

std::string FPaths::GetPath(const std::string& Path)
{
    // Both separators count, so Windows-style input splits too.
    const size_t Slash = Path.find_last_of("/\\");
    return Slash == std::string::npos ? std::string() : Path.substr(0, Slash);
}

std::string FPaths::GetCleanFilename(const std::string& Path)
{
    const size_t Slash = Path.find_last_of("/\\");
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

std::string FPaths::GetBaseFilename(const std::string& Path)
{
    const std::string Name = GetCleanFilename(Path);
    // This cuts at the first dot, while GetExtension uses the last: "a.tar.gz" has base name "a"
    // and extension "gz".
    const size_t Dot = Name.find('.');
    return Dot == std::string::npos ? Name : Name.substr(0, Dot);
}

std::string FPaths::GetExtension(const std::string& Path, bool bIncludeDot)
{
    const std::string Name = GetCleanFilename(Path);
    const size_t Dot = Name.rfind('.');
    if (Dot == std::string::npos)
    {
        return {};
    }
    return Name.substr(bIncludeDot ? Dot : Dot + 1);
}

// Joins with exactly one '/' at the seam when either side has one there: "a/" and "/b" give "a/b",
// and "a" and "b" also give "a/b". Backslashes are not looked at.
std::string FPaths::Combine(const std::string& A, const std::string& B)
{
    if (A.empty()) return B;
    if (B.empty()) return A;
    const bool bASlash = A.back() == '/';
    const bool bBSlash = B.front() == '/';
    if (bASlash && bBSlash) return A + B.substr(1);
    if (bASlash || bBSlash) return A + B;
    return A + "/" + B;
}

bool FPaths::DirectoryExists(const std::string& Path)
{
    std::error_code Error;
    // The error_code overload returns false for missing or unreadable paths instead of throwing.
    return !Path.empty() && std::filesystem::is_directory(Path, Error);
}

bool FPaths::FileExists(const std::string& Path)
{
    std::error_code Error;
    return !Path.empty() && std::filesystem::is_regular_file(Path, Error);
}

std::string FPaths::ConvertToAbsolute(const std::string& Path)
{
    if (Path.empty())
    {
        return Path;
    }
    std::error_code Error;
    // On failure the input comes back unchanged, still relative.
    std::filesystem::path Absolute = std::filesystem::absolute(Path, Error);
    if (Error)
    {
        return Path;
    }
    // Removes "." and ".." parts and switches to '/' separators, then drops a trailing '/' unless
    // the result is the root "/". For example, "/a/b/../c/" gives "/a/c".
    std::string Result = Absolute.lexically_normal().generic_string();
    if (Result.size() > 1 && Result.back() == '/')
    {
        Result.pop_back();
    }
    return Result;
}
