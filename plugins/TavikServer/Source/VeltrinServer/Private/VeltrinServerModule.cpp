/*
 * Editor module that puts the Tavik Server panel into the level editor. On startup it subscribes
 * to the level editor's tab-manager change event. Each change registers the panel's tab spawner
 * under a Veltrin menu group. Shutdown removes the subscription when the level editor is still
 * loaded.
 */
#include "VeltrinServerModule.h"

#include "Core/Check.h"
#include "Editor/LevelEditor.h"
#include "Editor/TabManager.h"
#include "Editor/WorkspaceMenu.h"
#include "EditorTab/SVeltrinTavikServer.h"
#include "VeltrinServerLog.h"

DEFINE_LOG_CATEGORY(VeltrinServerLog, Log);

namespace {
const std::string LevelEditorModuleName = "LevelEditor";
const std::string TavikServerTabName = "TavikServer";
}

void FVeltrinServerModule::StartupModule()
{
    FLevelEditorModule& LevelEditor = FModuleManager::LoadModuleChecked<FLevelEditorModule>(LevelEditorModuleName);
    // AddRaw binds a raw this pointer. The handle is kept so that ShutdownModule can remove the
    // binding before the module goes away.
    TabManagerChangedHandle =
        LevelEditor.OnTabManagerChanged().AddRaw(this, &FVeltrinServerModule::HandleTabManagerChanged);
}

void FVeltrinServerModule::ShutdownModule()
{
    // Nothing was subscribed, or the subscription was already removed, so there is nothing to
    // undo.
    if (!TabManagerChangedHandle.IsValid())
    {
        return;
    }
    // An editor shutting down may have unloaded the level editor already;
    // its event went with it.
    if (auto* LevelEditor = static_cast<FLevelEditorModule*>(FModuleManager::Get().GetModule(LevelEditorModuleName)))
    {
        LevelEditor->OnTabManagerChanged().Remove(TabManagerChangedHandle);
    }
    TabManagerChangedHandle.Reset();
}

void FVeltrinServerModule::HandleTabManagerChanged()
{
    FWorkspaceMenuStructureModule& MenuModule =
        FModuleManager::LoadModuleChecked<FWorkspaceMenuStructureModule>("WorkspaceMenuStructure");
    const std::shared_ptr<FWorkspaceItem> Root = MenuModule.GetWorkspaceMenuStructure().GetStructureRoot();

    // The group is held only weakly. It is made again when it has gone or no longer sits under the
    // current root; otherwise a later change reuses it instead of adding a second group.
    std::shared_ptr<FWorkspaceItem> Group = MenuGroup.lock();
    if (!Group || Group->GetParent() != Root)
    {
        Group = Root->AddGroup(NSLOCTEXT("GameEditor", "VeltrinCategory", "Veltrin"), FSlateIcon(), true);
        MenuGroup = Group;
    }

    FLevelEditorModule& LevelEditor = FModuleManager::GetModuleChecked<FLevelEditorModule>(LevelEditorModuleName);
    const std::shared_ptr<FTabManager> TabManager = LevelEditor.GetLevelEditorTabManager();
    CHECK(TabManager != nullptr);

    // Runs on each tab-manager change and registers the spawner with the level editor's current
    // tab manager.
    TabManager->RegisterTabSpawner(TavikServerTabName, &FVeltrinServerModule::SpawnServerTab)
        .SetDisplayName(NSLOCTEXT("GameEditor", "TavikServer", "Tavik Server"))
        .SetTooltipText(NSLOCTEXT("GameEditor", "TavikServerTooltipText", "Open the tavik server panel."))
        .SetIcon(FSlateIcon())
        .SetGroup(Group);
}

std::shared_ptr<SDockTab> FVeltrinServerModule::SpawnServerTab(const FSpawnTabArgs&)
{
    return SNew<SDockTab>()->TabRole(ETabRole::NomadTab)->Content(SNew<SVeltrinTavikServer>());
}

IModuleInterface* VeltrinServer_InitializeModule()
{
    return new FVeltrinServerModule();
}
