#pragma once
#include "Core/Delegates.h"
#include "Core/ModuleManager.h"

#include <memory>

class FWorkspaceItem;
class SDockTab;
struct FSpawnTabArgs;

// The module object of VeltrinServer: hooks the server panel's tab into the
// level editor. It never starts the server itself.
class FVeltrinServerModule : public IModuleInterface
{
public:
    void StartupModule() override;
    void ShutdownModule() override;

    // Builds the "Tavik Server" tab holding a new server panel.
    static std::shared_ptr<SDockTab> SpawnServerTab(const FSpawnTabArgs& Args);

private:
    // Runs each time the level editor announces a new tab manager.
    void HandleTabManagerChanged();

    FDelegateHandle TabManagerChangedHandle;
    // The "Veltrin" window-menu group, kept so that a rebuilt level editor
    // reuses it instead of adding a second one.
    std::weak_ptr<FWorkspaceItem> MenuGroup;
};

// The module's entry point: a new module object, for the module manager.
IModuleInterface* VeltrinServer_InitializeModule();
