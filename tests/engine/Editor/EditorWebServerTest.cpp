// The editor's web front end over real HTTP on loopback: who may call it,
// that events run on the game thread and respect the widget's state, that
// a busy game thread makes a request fail rather than hang, and that tabs
// close when their page closes or stops polling.
#include "Editor/WebFrontEnd/EditorWebServer.h"
#include "Core/GameThread.h"
#include "Core/ModuleManager.h"
#include "Editor/EditorModules.h"
#include "Editor/LevelEditor.h"
#include "Editor/WebFrontEnd/EditorWebTabs.h"
#include "Editor/Widgets/BoxPanel.h"
#include "Editor/Widgets/Button.h"
#include "Editor/Widgets/TextBlock.h"
#include "LoopbackHttp.h"
#include "TestProject.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Each test gets a fresh fixture: the game thread is bound to the test thread, a tab spawner is
// registered whose button reads and writes the fields below, and a server is started on a free
// port.
class EditorWebServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This runs first so that IsInGameThread in the click handler and the pumping in Call both
        // refer to the thread running the test.
        FGameThread::Get().BindToCurrentThread();
        // Modules are registered only when LevelEditor is not already known, so later tests in the
        // same process reuse the registration.
        if (!FModuleManager::Get().IsModuleRegistered("LevelEditor"))
        {
            RegisterEditorModules();
        }
        FLevelEditorModule& LevelEditor = FModuleManager::LoadModuleChecked<FLevelEditorModule>("LevelEditor");
        LevelEditor.CreateLevelEditor();
        // Each spawn overwrites ButtonId and SpawnedContent, so after several opens these fields
        // describe the latest tab only.
        LevelEditor.GetLevelEditorTabManager()->RegisterTabSpawner("TestTab", [this](const FSpawnTabArgs&) {
            // IsEnabled is a lambda attribute, evaluated each time it is read, so flipping
            // bEnabled between requests changes the button's state without spawning it again.
            auto Button = SNew<SButton>()
                              ->Content(SNew<STextBlock>()->Text(FText::FromString("Press")))
                              ->IsEnabled(TAttribute<bool>::CreateLambda([this] { return bEnabled; }))
                              ->OnClicked([this] {
                                  ++Clicks;
                                  // This records whether the most recent click ran on the game
                                  // thread; the click test reads it after the request returns.
                                  bClickOnGameThread = IsInGameThread();
                                  return FReply::Handled();
                              });
            ButtonId = Button->GetId();
            auto Content = SNew<SVerticalBox>()->Add(SVerticalBox::Slot().AutoHeight(), Button);
            // Only a weak reference is kept, so the fixture does not keep the content alive;
            // expiry shows that the tab's widgets were destroyed.
            SpawnedContent = Content;
            return SNew<SDockTab>()->Content(Content);
        });

        FEditorWebServer::FOptions Options;
        Options.Port = FindFreePort();
        // The one-second limits keep two tests short: the busy-thread test expects a 503 well
        // within 5 s, and the idle-tab test polls for 2.5 s, past the 1 s idle limit.
        Options.GameThreadTimeout = std::chrono::milliseconds(1000);
        Options.TabIdleTimeout = std::chrono::milliseconds(1000);
        // An ASSERT in SetUp skips the test body when Start fails; Port is copied from Options
        // only after a successful start.
        ASSERT_TRUE(Server.Start(Options));
        Port = Options.Port;
    }

    void TearDown() override { Server.Stop(); }

    // Sends a request from another thread while the game thread runs.
    FHttpAnswer Call(const std::string& Method, const std::string& Path, const std::string& Body = "",
        const std::vector<std::string>& Headers = {"Content-Type: application/json"}, const std::string& Host = "")
    {
        // The HTTP round trip runs on another thread because the server's handlers need the game
        // thread, which the test thread pumps until the answer is ready or 10 seconds pass; [=]
        // copies the arguments into the task.
        auto Pending =
            std::async(std::launch::async, [=, this] { return Http(Port, Method, Path, Body, Headers, Host); });
        FGameThread::Get().PumpUntil(
            [&] { return Pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(10));
        // If PumpUntil gives up after 10 s, get still blocks until Http returns.
        return Pending.get();
    }

    std::string OpenTestTab()
    {
        // The answer's "instance" field names the opened tab, and value yields an empty string if
        // the field is missing.
        const FHttpAnswer Answer = Call("POST", "/api/tabs", R"({"tab":"TestTab"})");
        EXPECT_EQ(Answer.Status, 200) << Answer.Body;
        return nlohmann::json::parse(Answer.Body).value("instance", "");
    }

    FEditorWebServer Server;
    int Port = 0;
    bool bEnabled = true;
    int Clicks = 0;
    bool bClickOnGameThread = false;
    uint64 ButtonId = 0;
    std::weak_ptr<SWidget> SpawnedContent;
};

TEST_F(EditorWebServerTest, RefusesRequestsOfOtherSites)
{
    // Even the page itself must carry a Content-Security-Policy header and load its script from
    // /editor.js.
    const FHttpAnswer Page = Call("GET", "/");
    EXPECT_EQ(Page.Status, 200);
    EXPECT_NE(Page.Headers.find("Content-Security-Policy"), std::string::npos);
    EXPECT_NE(Page.Body.find("/editor.js"), std::string::npos);

    const std::string Open = R"({"tab":"TestTab"})";
    // A Host header naming another site with the server's own port is refused with 403.
    EXPECT_EQ(
        Call("POST", "/api/tabs", Open, {"Content-Type: application/json"}, "attacker.example:" + std::to_string(Port))
            .Status,
        403);
    // A foreign Origin header is refused even though the Host header is the default one.
    EXPECT_EQ(
        Call("POST", "/api/tabs", Open, {"Content-Type: application/json", "Origin: http://attacker.example"}).Status,
        403);
    // A body that is not declared as JSON gets 415.
    EXPECT_EQ(Call("POST", "/api/tabs", Open, {"Content-Type: text/plain"}).Status, 415);
    // None of the three refused requests opened a tab.
    EXPECT_EQ(Server.GetTabs().NumOpenTabs(), 0);
    // An Origin naming the loopback address and the server's own port is accepted.
    EXPECT_EQ(Call("POST", "/api/tabs", Open,
                  {"Content-Type: application/json", "Origin: http://127.0.0.1:" + std::to_string(Port)})
                  .Status,
        200);
}

TEST_F(EditorWebServerTest, ClicksRunOnTheGameThreadOnlyWhileEnabled)
{
    const std::string Instance = OpenTestTab();
    // The widget id is sent as a JSON string, not as a number.
    const std::string Click = R"({"widget":")" + std::to_string(ButtonId) + R"("})";

    bEnabled = false;
    // While the button is disabled, the click is answered with 409 and the OnClicked handler never
    // runs.
    EXPECT_EQ(Call("POST", "/api/tabs/" + Instance + "/click", Click).Status, 409);
    EXPECT_EQ(Clicks, 0);

    bEnabled = true;
    const FHttpAnswer Answer = Call("POST", "/api/tabs/" + Instance + "/click", Click);
    EXPECT_EQ(Answer.Status, 200) << Answer.Body;
    EXPECT_EQ(Clicks, 1);
    EXPECT_TRUE(bClickOnGameThread);
    // The answer carries the evaluated bindings.
    EXPECT_EQ(nlohmann::json::parse(Answer.Body)["widgets"][std::to_string(ButtonId)]["enabled"], true);

    // An unknown widget id and an unknown tab instance each give 404, and a body that is not JSON
    // gives 400.
    EXPECT_EQ(Call("POST", "/api/tabs/" + Instance + "/click", R"({"widget":"999999"})").Status, 404);
    EXPECT_EQ(Call("POST", "/api/tabs/0123abcd/click", Click).Status, 404);
    EXPECT_EQ(Call("POST", "/api/tabs/" + Instance + "/click", "not json").Status, 400);
}

TEST_F(EditorWebServerTest, ABusyGameThreadFailsTheRequestInsteadOfHangingIt)
{
    // Nobody runs the game thread during this request.
    const auto Started = std::chrono::steady_clock::now();
    // Http is called directly instead of through Call, so nothing pumps the game thread; the
    // server must give up after GameThreadTimeout (1 s) and answer 503.
    const FHttpAnswer Answer = Http(Port, "GET", "/api/menu");
    EXPECT_EQ(Answer.Status, 503);
    // The 5 s bound leaves slack above the 1 s timeout while still catching a request that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - Started, std::chrono::seconds(5));
    FGameThread::Get().RunOnce(std::chrono::milliseconds(0)); // the late task finds its requester gone
}

// A body over the cap is refused from its announced length: the client sends
// only the head here, so a server that waited for the body would not answer.
TEST_F(EditorWebServerTest, LargeBodiesAreRefusedBeforeTheyAreRead)
{
    // The cap is 1 MiB, that is 1048576 bytes.
    constexpr size_t Cap = 1024 * 1024;
    std::string AtCap = R"({"tab":"TestTab"})";
    // Padding with spaces keeps the body valid JSON whose length is exactly the cap.
    AtCap.resize(Cap, ' ');
    EXPECT_EQ(Call("POST", "/api/tabs", AtCap).Status, 200) << "a body of exactly the cap is served";

    struct FCase
    {
        const char* Name;
        std::vector<std::string> Headers;
        int Status;
    };
    // Each case sends an empty body with an explicit Content-Length, so the status must come from
    // the header alone; a length too large for 64 bits still gets 413, and a length that is not a
    // number gets 400.
    const FCase Cases[] = {
        {"one byte over", {"Content-Type: application/json", "Content-Length: " + std::to_string(Cap + 1)}, 413},
        {"500 MB", {"Content-Type: application/json", "Content-Length: 524288000"}, 413},
        {"500 MB asking to continue",
            {"Content-Type: application/json", "Content-Length: 524288000", "Expect: 100-continue"}, 413},
        {"beyond 64 bits", {"Content-Type: application/json", "Content-Length: 99999999999999999999999"}, 413},
        {"not a number", {"Content-Type: application/json", "Content-Length: 12abc"}, 400},
    };
    for (const FCase& Case : Cases)
    {
        const FHttpAnswer Answer = Call("POST", "/api/tabs", "", Case.Headers);
        EXPECT_EQ(Answer.Status, Case.Status) << Case.Name << ": " << Answer.Headers;
    }
    // Only the at-cap request opened a tab.
    EXPECT_EQ(Server.GetTabs().NumOpenTabs(), 1);
}

// Ten clients sending one byte at a time (and reconnecting when cut off) hold
// connections open; the page still answers, and every slow connection is
// closed by the server instead of staying open.
TEST_F(EditorWebServerTest, SlowClientsNeitherHoldThePageNorStayConnected)
{
    // The fixture's server is replaced by one with a 2 s RequestTimeout; the other options keep
    // their defaults.
    Server.Stop();
    FEditorWebServer::FOptions Options;
    Options.Port = FindFreePort();
    Options.RequestTimeout = std::chrono::seconds(2);
    ASSERT_TRUE(Server.Start(Options));
    Port = Options.Port;

    constexpr int SlowClients = 10;
    // At 6 s, three times the request timeout, a connection that is still open means the server
    // never cut it.
    constexpr auto TrickleFor = std::chrono::seconds(6);
    std::atomic<bool> bStop{false};
    std::atomic<int> Closed{0};
    std::atomic<int> OutlivedTheirTrickle{0};
    std::thread Trickler([&] {
        struct FSlow
        {
            int Fd = -1;
            std::chrono::steady_clock::time_point Opened;
        };
        auto Open = [&] {
            FSlow Slow;
            Slow.Fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in Address{};
            Address.sin_family = AF_INET;
            Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            Address.sin_port = htons(static_cast<uint16_t>(Port));
            ::connect(Slow.Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address));
            Slow.Opened = std::chrono::steady_clock::now();
            return Slow;
        };
        std::vector<FSlow> Slow;
        for (int I = 0; I < SlowClients; ++I)
        {
            Slow.push_back(Open());
        }
        // The head has no terminating blank line, so no request ever completes; only the server's
        // timeout can end these connections.
        const std::string Request = "POST /api/tabs HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        size_t Sent = 0;
        while (!bStop)
        {
            for (FSlow& Client : Slow)
            {
                char Byte;
                // A recv returning 0 means the peer closed; MSG_DONTWAIT keeps recv from blocking
                // when no data arrived, and MSG_NOSIGNAL makes a send on a closed socket fail
                // instead of raising SIGPIPE.
                const bool bServerClosed = ::recv(Client.Fd, &Byte, 1, MSG_DONTWAIT) == 0 ||
                                           ::send(Client.Fd, &Request[Sent % Request.size()], 1, MSG_NOSIGNAL) < 0;
                if (bServerClosed)
                {
                    ++Closed;
                    ::close(Client.Fd);
                    // Reopening at once keeps ten slow connections open for the whole test.
                    Client = Open();
                }
                else if (std::chrono::steady_clock::now() - Client.Opened > TrickleFor)
                {
                    // A connection lands here only if no close was seen for 6 s.
                    ++OutlivedTheirTrickle;
                    ::close(Client.Fd);
                    Client = Open();
                }
            }
            ++Sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        for (FSlow& Client : Slow)
        {
            ::close(Client.Fd);
        }
    });
    // The 300 ms head start lets the slow connections open before the page is requested.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Eight rounds of two requests plus 500 ms of pumping run well past the 2 s timeout, so each
    // first connection should be cut.
    for (int Round = 0; Round < 8; ++Round)
    {
        EXPECT_EQ(Call("GET", "/").Status, 200) << "round " << Round;
        EXPECT_EQ(Call("GET", "/api/menu").Status, 200) << "round " << Round;
        // A predicate that never holds makes PumpUntil simply run the game thread for 500 ms.
        FGameThread::Get().PumpUntil([] { return false; }, std::chrono::milliseconds(500));
    }
    bStop = true;
    Trickler.join();
    // At least one close for each of the ten original connections.
    EXPECT_GE(Closed.load(), SlowClients);
    EXPECT_EQ(OutlivedTheirTrickle.load(), 0);
}

// A stop that comes before the HTTP thread has begun to listen (a signal
// during start-up) still ends the server instead of waiting for it forever.
TEST_F(EditorWebServerTest, StopRightAfterStartEndsTheServer)
{
    std::atomic<bool> bDone{false};
    // A hang in Stop would block the test run forever, so after 30 s this thread prints a message
    // and ends the process with _Exit(1).
    std::thread Watchdog([&] {
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!bDone && std::chrono::steady_clock::now() < Deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!bDone)
        {
            std::fprintf(stderr, "Stop right after Start did not return\n");
            std::_Exit(1);
        }
    });
    // Forty cycles of Start followed at once by Stop, to hit the moment before the HTTP thread
    // begins listening.
    for (int Cycle = 0; Cycle < 40; ++Cycle)
    {
        // This ends whichever server SetUp or the previous cycle left running.
        Server.Stop();
        FEditorWebServer::FOptions Options;
        Options.Port = FindFreePort();
        ASSERT_TRUE(Server.Start(Options));
        Server.Stop();
        // IsListening confirms the port stopped accepting connections once Stop returned.
        EXPECT_FALSE(IsListening(Options.Port)) << "cycle " << Cycle;
        // Each cycle ends with a running server, which the next cycle's Stop or TearDown ends.
        ASSERT_TRUE(Server.Start(Options));
    }
    bDone = true;
    Watchdog.join();
}

TEST_F(EditorWebServerTest, TabsCloseWithTheirPageOrWhenNoLongerPolled)
{
    const std::string Closed = OpenTestTab();
    ASSERT_FALSE(SpawnedContent.expired());
    // Closing through the page must destroy the spawned content, so the weak pointer expires.
    EXPECT_EQ(Call("POST", "/api/tabs/" + Closed + "/close", "{}").Status, 200);
    EXPECT_TRUE(SpawnedContent.expired()) << "closing the tab must destroy its widget";
    // A closed tab's bindings are answered with 404.
    EXPECT_EQ(Call("GET", "/api/tabs/" + Closed + "/bindings").Status, 404);

    const std::string Polled = OpenTestTab();
    // The content is copied right after each open because the spawner overwrites SpawnedContent on
    // the next spawn.
    const std::weak_ptr<SWidget> PolledContent = SpawnedContent;
    const std::string Forgotten = OpenTestTab();
    const std::weak_ptr<SWidget> ForgottenContent = SpawnedContent;
    // 2.5 s is more than twice the 1 s TabIdleTimeout; only Polled is polled, so Forgotten sits
    // idle long enough to be closed.
    const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (std::chrono::steady_clock::now() < Until)
    {
        EXPECT_EQ(Call("GET", "/api/tabs/" + Polled + "/bindings").Status, 200);
        // 100 ms of pumping between polls gives the game thread time to run the idle close.
        FGameThread::Get().PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(PolledContent.expired());
    EXPECT_TRUE(ForgottenContent.expired());
    EXPECT_EQ(Server.GetTabs().NumOpenTabs(), 1);
}

} // namespace
