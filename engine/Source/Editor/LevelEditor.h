#pragma once
// The level editor: the editor's main window, whose tab manager hosts the
// tabs that modules register. Each time the level editor is (re)built it
// gets a new tab manager and announces it; modules register their tab
// spawners in answer.
#include "Core/Delegates.h"
#include "Core/ModuleManager.h"
#include "Editor/TabManager.h"

#include <memory>

class FLevelEditorModule : public IModuleInterface
{
public:
    using FTabManagerChangedEvent = TMulticastDelegate<>;

    void ShutdownModule() override;

    FTabManagerChangedEvent& OnTabManagerChanged() { return TabManagerChanged; }
    std::shared_ptr<FTabManager> GetLevelEditorTabManager() const { return TabManager; }

    // Builds the level editor's tab manager (closing the tabs of a former
    // one) and announces it.
    void CreateLevelEditor();

private:
    FTabManagerChangedEvent TabManagerChanged;
    std::shared_ptr<FTabManager> TabManager;
};
