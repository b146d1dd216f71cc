/*
 * Keeps a registry of editor tabs opened on behalf of pages, keyed by random tokens, and answers
 * the page's menu, tab and widget requests on the game thread. Open spawns a tab through the level
 * editor's tab manager and records it with a last poll time. Describe, Bindings, Click and
 * EditProperty reach the tab through FindTab, which drops entries whose tab has closed and
 * refreshes the poll time. A repeating game-thread timer, present only while the registry has
 * entries, closes tabs that have not been polled within IdleTimeout. Entries hold their tabs
 * weakly.
 */
#include "Editor/WebFrontEnd/EditorWebTabs.h"

#include "Core/Logging.h"
#include "Core/ModuleManager.h"
#include "Editor/DetailsView.h"
#include "Editor/LevelEditor.h"
#include "Editor/TabManager.h"
#include "Editor/Widgets/Button.h"
#include "Editor/WorkspaceMenu.h"

#include <fmt/format.h>

#include <random>

DEFINE_LOG_CATEGORY(LogEditorWeb, Log);

namespace {

std::string NewInstanceToken()
{
    // The token is the only handle on a tab: it must not be guessable by
    // another page.
    static std::random_device Device;
    std::uniform_int_distribution<uint64> Distribution;
    // Two 64-bit draws, printed as 16 hex digits each, make a 32-character lowercase token, which
    // is the form the server's routes accept.
    return fmt::format("{:016x}{:016x}", Distribution(Device), Distribution(Device));
}

nlohmann::json IconToJson(const FSlateIcon& Icon)
{
    return Icon.IsSet() ? nlohmann::json({{"styleSet", Icon.GetStyleSetName()}, {"style", Icon.GetStyleName()}})
                        : nlohmann::json();
}

// The items under Item that lead to a spawner of TabManager; empty groups
// are left out.
nlohmann::json DescribeMenuItems(const FWorkspaceItem& Item, const FTabManager& TabManager)
{
    nlohmann::json Items = nlohmann::json::array();
    for (const std::shared_ptr<FWorkspaceItem>& Child : Item.GetChildItems())
    {
        // A spawner entry is listed only when this tab manager has it registered, and it is never
        // recursed into.
        if (const std::shared_ptr<FTabSpawnerEntry> Spawner = Child->AsSpawnerEntry())
        {
            if (TabManager.HasTabSpawner(Spawner.get()))
            {
                Items.push_back(
                    {{"kind", "tab"}, {"id", Spawner->GetTabType()}, {"name", Spawner->GetDisplayName().ToString()},
                        {"tooltip", Spawner->GetTooltipText().ToString()}, {"icon", IconToJson(Spawner->GetIcon())}});
            }
            continue;
        }
        // Groups are recursed into first and are kept only if at least one tab is listed below
        // them. A group holding only empty groups is therefore dropped as well.
        nlohmann::json Children = DescribeMenuItems(*Child, TabManager);
        if (!Children.empty())
        {
            Items.push_back({{"kind", "group"}, {"name", Child->GetDisplayName().ToString()},
                {"icon", IconToJson(Child->GetIcon())}, {"children", std::move(Children)}});
        }
    }
    return Items;
}

} // namespace

FEditorWebTabs::FEditorWebTabs(std::chrono::milliseconds InIdleTimeout) : IdleTimeout(InIdleTimeout)
{}

FEditorWebTabs::~FEditorWebTabs()
{
    FGameThread::Get().ClearTimer(IdleTimer);
}

std::shared_ptr<FTabManager> FEditorWebTabs::GetTabManager()
{
    // Null while the LevelEditor module is not loaded. Callers then answer with an empty menu or a
    // 503.
    auto* LevelEditor = static_cast<FLevelEditorModule*>(FModuleManager::Get().GetModule("LevelEditor"));
    return LevelEditor ? LevelEditor->GetLevelEditorTabManager() : nullptr;
}

FWebResult FEditorWebTabs::DescribeMenu() const
{
    nlohmann::json Menu = {{"name", "Window"}, {"items", nlohmann::json::array()}};
    const std::shared_ptr<FTabManager> TabManager = GetTabManager();
    auto* MenuModule =
        static_cast<FWorkspaceMenuStructureModule*>(FModuleManager::Get().GetModule("WorkspaceMenuStructure"));
    // Without a tab manager, the answer is an empty menu named Window.
    if (!TabManager)
    {
        return FWebResult::Ok(Menu);
    }
    // Without the menu structure module, only the ungrouped spawners below are listed.
    if (MenuModule)
    {
        const std::shared_ptr<FWorkspaceItem> Root = MenuModule->GetWorkspaceMenuStructure().GetStructureRoot();
        Menu["name"] = Root->GetDisplayName().ToString();
        Menu["items"] = DescribeMenuItems(*Root, *TabManager);
    }
    // Spawners without a group are listed after the groups.
    for (const std::shared_ptr<FTabSpawnerEntry>& Spawner : TabManager->GetTabSpawners())
    {
        if (!Spawner->GetParent())
        {
            Menu["items"].push_back(
                {{"kind", "tab"}, {"id", Spawner->GetTabType()}, {"name", Spawner->GetDisplayName().ToString()},
                    {"tooltip", Spawner->GetTooltipText().ToString()}, {"icon", IconToJson(Spawner->GetIcon())}});
        }
    }
    return FWebResult::Ok(Menu);
}

FWebResult FEditorWebTabs::Open(const std::string& TabId)
{
    const std::shared_ptr<FTabManager> TabManager = GetTabManager();
    if (!TabManager)
    {
        return FWebResult::Error(503, "The level editor is not ready");
    }
    if (!TabManager->FindTabSpawner(TabId))
    {
        return FWebResult::Error(404, "No tab named " + TabId + " is registered");
    }
    // Spawning can still fail for a registered id; that case is a 500, not a 404.
    const std::shared_ptr<SDockTab> Tab = TabManager->SpawnTab(TabId);
    if (!Tab)
    {
        return FWebResult::Error(500, "The tab " + TabId + " could not be opened");
    }
    const std::string Instance = NewInstanceToken();
    // The entry starts out as just polled, so a new tab gets a full IdleTimeout before it must be
    // polled.
    Tabs[Instance] = {Tab, TabId, FClock::now()};
    VLOG(LogEditorWeb, Log, "Tab {} opened ({} open)", TabId, Tabs.size());
    UpdateIdleTimer();
    return FWebResult::Ok({{"instance", Instance}, {"tabId", TabId}, {"tree", Tab->Describe()}});
}

std::shared_ptr<SDockTab> FEditorWebTabs::FindTab(const std::string& Instance, bool bPoll)
{
    const auto It = Tabs.find(Instance);
    if (It == Tabs.end())
    {
        return nullptr;
    }
    std::shared_ptr<SDockTab> Tab = It->second.Tab.lock();
    // A tab that the level editor closed on its own is forgotten here. The timer is updated in
    // case the registry has just become empty.
    if (!Tab || !Tab->IsOpen())
    {
        // Closed from elsewhere (a rebuilt level editor).
        Tabs.erase(It);
        UpdateIdleTimer();
        return nullptr;
    }
    // Every caller here passes true, so any request that names the tab counts as a poll.
    if (bPoll)
    {
        It->second.LastPoll = FClock::now();
    }
    return Tab;
}

FWebResult FEditorWebTabs::Describe(const std::string& Instance)
{
    const std::shared_ptr<SDockTab> Tab = FindTab(Instance, true);
    if (!Tab)
    {
        return FWebResult::Error(404, "This tab is closed");
    }
    // FindTab has just confirmed the entry, so operator[] finds it and inserts nothing.
    return FWebResult::Ok({{"instance", Instance}, {"tabId", Tabs[Instance].TabId}, {"tree", Tab->Describe()}});
}

FWebResult FEditorWebTabs::Bindings(const std::string& Instance)
{
    const std::shared_ptr<SDockTab> Tab = FindTab(Instance, true);
    if (!Tab)
    {
        return FWebResult::Error(404, "This tab is closed");
    }
    nlohmann::json Widgets = nlohmann::json::object();
    Tab->DescribeBindings(Widgets);
    // Sequence grows by one on every Bindings answer across all tabs, including the answers that
    // follow a click or an edit.
    return FWebResult::Ok({{"sequence", ++Sequence}, {"widgets", std::move(Widgets)}});
}

FWebResult FEditorWebTabs::Click(const std::string& Instance, uint64 WidgetId)
{
    const std::shared_ptr<SDockTab> Tab = FindTab(Instance, true);
    if (!Tab)
    {
        return FWebResult::Error(404, "This tab is closed");
    }
    const std::shared_ptr<SButton> Button = std::dynamic_pointer_cast<SButton>(Tab->FindWidget(WidgetId));
    if (!Button)
    {
        return FWebResult::Error(404, "No button with that id in this tab");
    }
    // A click the button does not handle is answered with 409. A handled click is answered with
    // fresh bindings, just as an edit is.
    if (!Button->Click().IsEventHandled())
    {
        return FWebResult::Error(409, "The button is disabled or hidden");
    }
    return Bindings(Instance);
}

FWebResult FEditorWebTabs::EditProperty(
    const std::string& Instance, uint64 WidgetId, const std::string& Property, const std::string& Text)
{
    const std::shared_ptr<SDockTab> Tab = FindTab(Instance, true);
    if (!Tab)
    {
        return FWebResult::Error(404, "This tab is closed");
    }
    const std::shared_ptr<SDetailsView> View = std::dynamic_pointer_cast<SDetailsView>(Tab->FindWidget(WidgetId));
    if (!View)
    {
        return FWebResult::Error(404, "No details view with that id in this tab");
    }
    std::string Error;
    // The details view's own error text becomes the body of the 400.
    if (!View->SetPropertyValueFromText(Property, Text, Error))
    {
        return FWebResult::Error(400, Error);
    }
    return Bindings(Instance);
}

FWebResult FEditorWebTabs::Close(const std::string& Instance)
{
    const auto It = Tabs.find(Instance);
    if (It == Tabs.end())
    {
        return FWebResult::Error(404, "This tab is closed");
    }
    const std::string TabId = It->second.TabId;
    const std::shared_ptr<SDockTab> Tab = It->second.Tab.lock();
    // The entry is erased before the tab is asked to close. A token whose tab is already gone is
    // still closed with success.
    Tabs.erase(It);
    if (Tab)
    {
        Tab->RequestCloseTab();
    }
    VLOG(LogEditorWeb, Log, "Tab {} closed ({} open)", TabId, Tabs.size());
    UpdateIdleTimer();
    return FWebResult::Ok({{"closed", true}});
}

int32 FEditorWebTabs::CloseIdleTabs(FClock::time_point Now)
{
    // Tokens are gathered first because Close erases from the map, which would break a loop over
    // it.
    std::vector<std::string> Idle;
    for (const auto& [Instance, Open] : Tabs)
    {
        // With an IdleTimeout of 30 s, a tab last polled 31 s before Now is closed. One polled
        // exactly 30 s before is kept, since the test is strict.
        if (Now - Open.LastPoll > IdleTimeout)
        {
            Idle.push_back(Instance);
        }
    }
    for (const std::string& Instance : Idle)
    {
        VLOG(LogEditorWeb, Log, "Tab {} was not polled for {} ms; closing it", Tabs[Instance].TabId,
            IdleTimeout.count());
        Close(Instance);
    }
    return static_cast<int32>(Idle.size());
}

void FEditorWebTabs::CloseAll()
{
    // Each Close erases one entry, so the loop ends. The last Close also clears the timer.
    while (!Tabs.empty())
    {
        Close(Tabs.begin()->first);
    }
}

void FEditorWebTabs::UpdateIdleTimer()
{
    // The check runs only while some tab is open, so an editor without open
    // panels sleeps undisturbed.
    FGameThread& GameThread = FGameThread::Get();
    if (Tabs.empty())
    {
        GameThread.ClearTimer(IdleTimer);
        return;
    }
    // One timer serves every tab, so opening a second tab leaves the running timer alone.
    if (GameThread.IsTimerActive(IdleTimer))
    {
        return;
    }
    // The timer holds only a weak pointer, so it never keeps the registry alive. The destructor
    // also clears the timer.
    std::weak_ptr<FEditorWebTabs> Weak = weak_from_this();
    // The check runs every quarter of IdleTimeout, but no more often than every 50 ms. With 30 s
    // the interval is 7.5 s, so an idle tab closes between 30 and 37.5 s after its last poll. With
    // 100 ms, a quarter would be 25 ms, so the interval becomes 0.05 s.
    const double Interval = std::max(0.05, std::chrono::duration<double>(IdleTimeout).count() / 4.0);
    IdleTimer = GameThread.SetTimer(
        [Weak] {
            if (const std::shared_ptr<FEditorWebTabs> Self = Weak.lock())
            {
                Self->CloseIdleTabs();
            }
        },
        Interval, true);
}
