/*
 * Resets in-process content and points it at a given project, engine folder and plugin folder,
 * then initialises engine content again. CloseProjectContent tears the same state down. Opening
 * first clears what an earlier open left behind: engine content, loaded packages and mount points.
 * Only then are the paths changed and the plugins refreshed.
 */
#include "ProjectContent.h"

#include "Content/AssetRegistry.h"
#include "Content/PackageLoader.h"
#include "Content/PackageName.h"
#include "Core/GameThread.h"
#include "Core/Paths.h"
#include "Core/PluginManager.h"
#include "Engine/EngineContent.h"

void OpenProjectContent(
    const std::string& ProjectFile, const std::string& EngineDir, const std::string& PluginsDir, bool bWatch)
{
    // Binding comes first, so every call below runs with the test's thread as the game thread.
    FGameThread::Get().BindToCurrentThread();
    FEngineContent::Shutdown();
    FPackageLoader::Get().Reset();
    FPackageName::UnregisterAllMountPoints();
    FPaths::SetProject(ProjectFile);
    FPaths::SetEngineDir(EngineDir);
    FPaths::SetPluginsDir(PluginsDir);
    IPluginManager::Get().Refresh();
    FEngineContent::Initialize(bWatch);
}

void OpenExampleProjectContent()
{
    const std::string Root = TAVIK_SOURCE_ROOT;
    OpenProjectContent(Root + "/examples/DemoProject/DemoProject.tavikproject", Root + "/engine", Root + "/plugins");
}

void CloseProjectContent()
{
    FEngineContent::Shutdown();
    FPackageLoader::Get().Reset();
    // Unlike the open path, closing also clears the asset registry.
    IAssetRegistry::Get().Clear();
    FPackageName::UnregisterAllMountPoints();
}
