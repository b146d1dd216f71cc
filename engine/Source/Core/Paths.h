#pragma once
// Paths of the running program: the open project, the engine's own folders,
// and small path helpers. Paths use '/' as separator.
#include <string>

class FPaths
{
public:
    // The project folder and its project file; set once at start-up.
    static void SetProject(const std::string& ProjectFilePath);
    static std::string GetProjectFilePath();
    static std::string ProjectDir();        // with a trailing '/'
    static std::string ProjectContentDir(); // <project>/Content/
    static std::string ProjectConfigDir();  // <project>/Config/
    static std::string ProjectSavedDir();   // <project>/Saved/
    static std::string ProjectLogDir();     // <project>/Saved/Logs/
    static std::string GetProjectName();    // the project file's base name

    // The engine's folder (holding Content/ and Plugins/) and the plugins'.
    static void SetEngineDir(const std::string& Dir);
    static std::string EngineDir();
    static std::string EngineContentDir();
    static void SetPluginsDir(const std::string& Dir);
    static std::string PluginsDir();

    // Everything before the last path separator ("" when there is none).
    static std::string GetPath(const std::string& Path);
    static std::string GetCleanFilename(const std::string& Path);
    static std::string GetBaseFilename(const std::string& Path);
    static std::string GetExtension(const std::string& Path, bool bIncludeDot = false);
    static std::string Combine(const std::string& A, const std::string& B);
    static bool DirectoryExists(const std::string& Path);
    static bool FileExists(const std::string& Path);
    // An absolute, normalised form of Path (relative paths against the
    // working directory).
    static std::string ConvertToAbsolute(const std::string& Path);
};
