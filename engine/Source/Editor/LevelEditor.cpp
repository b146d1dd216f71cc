#include "Editor/LevelEditor.h"

#include "Core/Logging.h"

DEFINE_LOG_CATEGORY(LogLevelEditor, Log);

void FLevelEditorModule::CreateLevelEditor()
{
    // The old manager goes first, so its spawners leave the window menu
    // before the handlers register the new ones.
    TabManager.reset();
    TabManager = std::make_shared<FTabManager>();
    VLOG(LogLevelEditor, Log, "Level editor tab manager created");
    TabManagerChanged.Broadcast();
}

void FLevelEditorModule::ShutdownModule()
{
    TabManager.reset();
    TabManagerChanged.Clear();
}
