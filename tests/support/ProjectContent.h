#pragma once
// Opens a project's content the way the server does (mount points, asset
// registry, optionally the file watcher), and closes it again, for tests that
// work on content in-process.
#include <string>

void OpenProjectContent(
    const std::string& ProjectFile, const std::string& EngineDir, const std::string& PluginsDir, bool bWatch = false);
// The example project with the repository's engine and plugins.
void OpenExampleProjectContent();
void CloseProjectContent();
