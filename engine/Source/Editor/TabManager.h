#pragma once
// Tab spawners and the tabs they open. A spawner is registered under a tab
// identifier with the function that builds the tab, and is listed in the
// window menu under its group. Each spawn builds a new tab, which the tab
// manager keeps until the tab is closed.
#include "Editor/Widgets/DockTab.h"
#include "Editor/WorkspaceMenu.h"

#include <functional>
#include <map>
#include <string>

struct FSpawnTabArgs
{
    std::string TabId;
};

using FOnSpawnTab = std::function<std::shared_ptr<SDockTab>(const FSpawnTabArgs&)>;

class FTabSpawnerEntry : public FWorkspaceItem
{
public:
    FTabSpawnerEntry(std::string InTabType, FOnSpawnTab InOnSpawnTab);

    FTabSpawnerEntry& SetDisplayName(const FText& Text)
    {
        DisplayName = Text;
        return *this;
    }
    FTabSpawnerEntry& SetTooltipText(const FText& Text)
    {
        TooltipText = Text;
        return *this;
    }
    FTabSpawnerEntry& SetIcon(const FSlateIcon& InIcon)
    {
        Icon = InIcon;
        return *this;
    }
    // Lists the spawner under Group in the window menu.
    FTabSpawnerEntry& SetGroup(const std::shared_ptr<FWorkspaceItem>& Group);

    const std::string& GetTabType() const { return TabType; }
    const FOnSpawnTab& GetSpawnFunction() const { return OnSpawnTab; }
    std::shared_ptr<FTabSpawnerEntry> AsSpawnerEntry() override;

private:
    std::string TabType;
    FOnSpawnTab OnSpawnTab;
};

class FTabManager
{
public:
    ~FTabManager();

    // A second registration under the same identifier replaces the first.
    FTabSpawnerEntry& RegisterTabSpawner(const std::string& TabId, FOnSpawnTab OnSpawnTab);
    bool UnregisterTabSpawner(const std::string& TabId);
    std::shared_ptr<FTabSpawnerEntry> FindTabSpawner(const std::string& TabId) const;
    bool HasTabSpawner(const FTabSpawnerEntry* Entry) const;
    std::vector<std::shared_ptr<FTabSpawnerEntry>> GetTabSpawners() const;

    // Builds a new tab through the spawner of TabId; null (with a log line)
    // when there is none or it built nothing.
    std::shared_ptr<SDockTab> SpawnTab(const std::string& TabId);
    const std::vector<std::shared_ptr<SDockTab>>& GetOpenTabs() const { return OpenTabs; }
    void CloseAllTabs();

private:
    std::map<std::string, std::shared_ptr<FTabSpawnerEntry>> Spawners;
    std::vector<std::shared_ptr<SDockTab>> OpenTabs;
};
