#pragma once
// Makes the editor's own modules known to the module manager by name:
// "LevelEditor", "WorkspaceMenuStructure" and "PropertyEditor". Programs
// call it once, before loading the modules that use them.
void RegisterEditorModules();
