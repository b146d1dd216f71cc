/*
 * Keeps spawners in a map keyed by tab identifier, each one also listed as an item under its group
 * in the window menu, and keeps the tabs they build in OpenTabs until each tab's close callback
 * removes it. Replacing, unregistering and destroying the manager all detach the entry from its
 * parent first, so a spawner the manager drops leaves the menu with it.
 */
#include "Editor/TabManager.h"

#include "Core/Logging.h"

#include <algorithm>

DEFINE_LOG_CATEGORY(LogTabManager, Log);

FTabSpawnerEntry::FTabSpawnerEntry(std::string InTabType, FOnSpawnTab InOnSpawnTab)
    : FWorkspaceItem(FText::FromString(InTabType), FSlateIcon(), false), TabType(std::move(InTabType)),
      OnSpawnTab(std::move(InOnSpawnTab))
{}

// shared_from_this needs the entry to be owned by a shared_ptr and throws otherwise; entries made
// by RegisterTabSpawner are. A null group leaves the entry unlisted.
FTabSpawnerEntry& FTabSpawnerEntry::SetGroup(const std::shared_ptr<FWorkspaceItem>& Group)
{
    if (Group)
    {
        Group->AddItem(shared_from_this());
    }
    return *this;
}

std::shared_ptr<FTabSpawnerEntry> FTabSpawnerEntry::AsSpawnerEntry()
{
    return std::static_pointer_cast<FTabSpawnerEntry>(shared_from_this());
}

FTabManager::~FTabManager()
{
    CloseAllTabs();
    // Spawners of a gone tab manager leave the window menu with it.
    for (auto& [Id, Entry] : Spawners)
    {
        if (const std::shared_ptr<FWorkspaceItem> Parent = Entry->GetParent())
        {
            Parent->RemoveItem(Entry);
        }
    }
}

FTabSpawnerEntry& FTabManager::RegisterTabSpawner(const std::string& TabId, FOnSpawnTab OnSpawnTab)
{
    // The old entry leaves its group before the map slot is overwritten; otherwise the menu would
    // keep listing the replaced spawner.
    if (const auto Existing = Spawners.find(TabId); Existing != Spawners.end())
    {
        VLOG(LogTabManager, Warning, "The tab spawner {} is registered again; the new one replaces the old", TabId);
        if (const std::shared_ptr<FWorkspaceItem> Parent = Existing->second->GetParent())
        {
            Parent->RemoveItem(Existing->second);
        }
    }
    auto Entry = std::make_shared<FTabSpawnerEntry>(TabId, std::move(OnSpawnTab));
    Spawners[TabId] = Entry;
    return *Entry;
}

bool FTabManager::UnregisterTabSpawner(const std::string& TabId)
{
    const auto It = Spawners.find(TabId);
    if (It == Spawners.end())
    {
        return false;
    }
    if (const std::shared_ptr<FWorkspaceItem> Parent = It->second->GetParent())
    {
        Parent->RemoveItem(It->second);
    }
    Spawners.erase(It);
    return true;
}

std::shared_ptr<FTabSpawnerEntry> FTabManager::FindTabSpawner(const std::string& TabId) const
{
    const auto It = Spawners.find(TabId);
    return It == Spawners.end() ? nullptr : It->second;
}

bool FTabManager::HasTabSpawner(const FTabSpawnerEntry* Entry) const
{
    return Entry && std::any_of(Spawners.begin(), Spawners.end(),
                        [Entry](const auto& Pair) { return Pair.second.get() == Entry; });
}

std::vector<std::shared_ptr<FTabSpawnerEntry>> FTabManager::GetTabSpawners() const
{
    std::vector<std::shared_ptr<FTabSpawnerEntry>> Result;
    for (const auto& [Id, Entry] : Spawners)
    {
        Result.push_back(Entry);
    }
    return Result;
}

std::shared_ptr<SDockTab> FTabManager::SpawnTab(const std::string& TabId)
{
    const std::shared_ptr<FTabSpawnerEntry> Entry = FindTabSpawner(TabId);
    if (!Entry)
    {
        VLOG(LogTabManager, Warning, "No tab spawner is registered as {}", TabId);
        return nullptr;
    }
    FSpawnTabArgs Args;
    Args.TabId = TabId;
    // A spawner whose function is empty counts as one that built nothing.
    std::shared_ptr<SDockTab> Tab = Entry->GetSpawnFunction() ? Entry->GetSpawnFunction()(Args) : nullptr;
    if (!Tab)
    {
        VLOG(LogTabManager, Error, "The tab spawner {} built no tab", TabId);
        return nullptr;
    }
    // A tab left without a label takes the spawner's display name.
    if (Tab->GetLabel().IsEmpty())
    {
        Tab->Label(Entry->GetDisplayName());
    }
    OpenTabs.push_back(Tab);
    std::weak_ptr<SDockTab> Weak = Tab;
    // The callback holds the tab weakly, so a tab does not keep itself alive through its own
    // callback; erasing by pointer makes a repeated call harmless.
    Tab->OnTabClosed([this, Weak] {
        const std::shared_ptr<SDockTab> Closed = Weak.lock();
        std::erase(OpenTabs, Closed);
    });
    return Tab;
}

void FTabManager::CloseAllTabs()
{
    // Closing edits OpenTabs; work on a copy.
    const std::vector<std::shared_ptr<SDockTab>> Tabs = OpenTabs;
    for (const std::shared_ptr<SDockTab>& Tab : Tabs)
    {
        Tab->RequestCloseTab();
    }
    // Drops any tab whose close did not remove it from the list.
    OpenTabs.clear();
}
