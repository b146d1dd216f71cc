#pragma once
// The game-thread side of the web front end: the window menu, and the tabs
// that pages have opened, each known by an unguessable instance token. Every
// member runs on the game thread; the HTTP thread only posts calls here.
//
// A page polls its open tabs several times a second. A tab no page has
// polled for IdleTimeout is closed, so a page that vanished without saying
// so (a crashed or killed browser) does not keep its panel alive.
#include "Core/GameThread.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>

class SDockTab;
class FTabManager;

// A JSON answer with its HTTP status.
struct FWebResult
{
    int Status = 200;
    nlohmann::json Body;

    static FWebResult Ok(nlohmann::json InBody) { return {200, std::move(InBody)}; }
    static FWebResult Error(int InStatus, const std::string& Message) { return {InStatus, {{"error", Message}}}; }
};

class FEditorWebTabs : public std::enable_shared_from_this<FEditorWebTabs>
{
public:
    using FClock = std::chrono::steady_clock;

    explicit FEditorWebTabs(std::chrono::milliseconds InIdleTimeout = std::chrono::seconds(30));
    ~FEditorWebTabs();

    // The groups and tabs of the level editor's tab manager, as the
    // workspace menu arranges them.
    FWebResult DescribeMenu() const;

    // Spawns a new tab through its spawner; answers the instance token and
    // the tab's widget tree.
    FWebResult Open(const std::string& TabId);
    FWebResult Describe(const std::string& Instance);
    // The current values of the tab's bound attributes; counts as a poll.
    FWebResult Bindings(const std::string& Instance);
    // A press on a button of the tab. Refused (409) when the button is
    // disabled or not visible at the moment it arrives.
    FWebResult Click(const std::string& Instance, uint64 WidgetId);
    // An edit of a property shown by a details view of the tab.
    FWebResult EditProperty(
        const std::string& Instance, uint64 WidgetId, const std::string& Property, const std::string& Text);
    FWebResult Close(const std::string& Instance);

    // Closes tabs that no page polled for the idle time-out.
    int32 CloseIdleTabs(FClock::time_point Now = FClock::now());
    void CloseAll();
    int32 NumOpenTabs() const { return static_cast<int32>(Tabs.size()); }

private:
    struct FOpenTab
    {
        std::weak_ptr<SDockTab> Tab;
        std::string TabId;
        FClock::time_point LastPoll;
    };

    // The tab behind Instance, still open; null otherwise (and forgotten).
    std::shared_ptr<SDockTab> FindTab(const std::string& Instance, bool bPoll);
    void UpdateIdleTimer();
    static std::shared_ptr<FTabManager> GetTabManager();

    std::chrono::milliseconds IdleTimeout;
    // Counts answers in the order the game thread made them; the page drops
    // an answer older than one it already applied (requests travel on
    // several connections and may arrive out of order).
    uint64 Sequence = 0;
    std::map<std::string, FOpenTab> Tabs;
    FTimerHandle IdleTimer;
};
