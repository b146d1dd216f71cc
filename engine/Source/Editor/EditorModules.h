#pragma once
// Makes the editor's own modules known to the module manager by name:
// "LevelEditor", "WorkspaceMenuStructure", "PropertyEditor" and
// "LevelSequenceEditor". Programs call it once, before loading the modules
// that use them.
void RegisterEditorModules();
