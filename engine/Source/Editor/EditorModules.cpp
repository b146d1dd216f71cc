/*
 * Registers factory lambdas under the four editor module names. Each lambda returns a new module
 * object when called; "LevelSequenceEditor" is served by ILevelSequenceEditorModule itself.
 */
#include "Editor/EditorModules.h"

#include "Core/ModuleManager.h"
#include "Editor/DetailsView.h"
#include "Editor/LevelEditor.h"
#include "Editor/LevelSequenceEditor.h"
#include "Editor/WorkspaceMenu.h"

void RegisterEditorModules()
{
    FModuleManager& Modules = FModuleManager::Get();
    Modules.RegisterModule("LevelEditor", [] { return new FLevelEditorModule(); });
    Modules.RegisterModule("WorkspaceMenuStructure", [] { return new FWorkspaceMenuStructureModule(); });
    Modules.RegisterModule("PropertyEditor", [] { return new FPropertyEditorModule(); });
    Modules.RegisterModule("LevelSequenceEditor", [] { return new ILevelSequenceEditorModule(); });
}
