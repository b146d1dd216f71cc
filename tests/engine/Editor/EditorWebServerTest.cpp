// The editor's web front end over real HTTP on loopback: who may call it,
// that events run on the game thread and respect the widget's state, that
// a busy game thread makes a request fail rather than hang, and that tabs
// close when their page closes or stops polling.
#include "Core/GameThread.h"
#include "Core/ModuleManager.h"
#include "Editor/EditorModules.h"
#include "Editor/LevelEditor.h"
#include "Editor/PlaySession.h"
#include "Editor/SlateApplication.h"
#include "Editor/WebFrontEnd/EditorWebServer.h"
#include "Editor/WebFrontEnd/EditorWebTabs.h"
#include "Editor/Widgets/BoxPanel.h"
#include "Editor/Widgets/Button.h"
#include "Editor/Widgets/TextBlock.h"
#include "Engine/GameViewport.h"
#include "ProjectContent.h"
#include "TestProject.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct FHttpAnswer
{
    int Status = 0;
    std::string Headers;
    std::string Body;
};

// One request on its own connection.
FHttpAnswer Http(int Port, const std::string& Method, const std::string& Path, const std::string& Body = "",
    const std::vector<std::string>& Headers = {"Content-Type: application/json"}, const std::string& Host = "")
{
    const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Address.sin_port = htons(static_cast<uint16_t>(Port));
    FHttpAnswer Answer;
    const timeval Patience{3, 0}; // a page that has not answered by then is not answering
    ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Patience, sizeof(Patience));
    if (::connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0)
    {
        ::close(Fd);
        return Answer;
    }
    std::string Request = Method + " " + Path + " HTTP/1.1\r\nHost: " + (Host.empty() ? "127.0.0.1:" + std::to_string(Port) : Host) +
        "\r\nConnection: close\r\n";
    if (std::none_of(Headers.begin(), Headers.end(), [](const std::string& Header) { return Header.rfind("Content-Length:", 0) == 0; }))
    {
        Request += "Content-Length: " + std::to_string(Body.size()) + "\r\n";
    }
    for (const std::string& Header : Headers)
    {
        Request += Header + "\r\n";
    }
    Request += "\r\n" + Body;
    ::send(Fd, Request.data(), Request.size(), MSG_NOSIGNAL);
    std::string Raw;
    char Buffer[4096];
    for (ssize_t Read; (Read = ::recv(Fd, Buffer, sizeof(Buffer), 0)) > 0;)
    {
        Raw.append(Buffer, static_cast<size_t>(Read));
    }
    ::close(Fd);
    const size_t Split = Raw.find("\r\n\r\n");
    if (Raw.size() > 12 && Split != std::string::npos)
    {
        Answer.Status = std::stoi(Raw.substr(9, 3));
        Answer.Headers = Raw.substr(0, Split);
        Answer.Body = Raw.substr(Split + 4);
    }
    return Answer;
}

class EditorWebServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FGameThread::Get().BindToCurrentThread();
        if (!FModuleManager::Get().IsModuleRegistered("LevelEditor"))
        {
            RegisterEditorModules();
        }
        FLevelEditorModule& LevelEditor = FModuleManager::LoadModuleChecked<FLevelEditorModule>("LevelEditor");
        LevelEditor.CreateLevelEditor();
        LevelEditor.GetLevelEditorTabManager()->RegisterTabSpawner("TestTab", [this](const FSpawnTabArgs&) {
            auto Button = SNew<SButton>()
                              ->Content(SNew<STextBlock>()->Text(FText::FromString("Press")))
                              ->IsEnabled(TAttribute<bool>::CreateLambda([this] { return bEnabled; }))
                              ->OnClicked([this] {
                                  ++Clicks;
                                  bClickOnGameThread = IsInGameThread();
                                  return FReply::Handled();
                              });
            ButtonId = Button->GetId();
            auto Content = SNew<SVerticalBox>()->Add(SVerticalBox::Slot().AutoHeight(), Button);
            SpawnedContent = Content;
            return SNew<SDockTab>()->Content(Content);
        });

        FEditorWebServer::FOptions Options;
        Options.Port = FindFreePort();
        Options.GameThreadTimeout = std::chrono::milliseconds(1000);
        Options.TabIdleTimeout = std::chrono::milliseconds(1000);
        ASSERT_TRUE(Server.Start(Options));
        Port = Options.Port;
    }

    void TearDown() override { Server.Stop(); }

    // Sends a request from another thread while the game thread runs.
    FHttpAnswer Call(const std::string& Method, const std::string& Path, const std::string& Body = "",
        const std::vector<std::string>& Headers = {"Content-Type: application/json"}, const std::string& Host = "")
    {
        auto Pending = std::async(std::launch::async, [=, this] { return Http(Port, Method, Path, Body, Headers, Host); });
        FGameThread::Get().PumpUntil([&] { return Pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(10));
        return Pending.get();
    }

    std::string OpenTestTab()
    {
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
    const FHttpAnswer Page = Call("GET", "/");
    EXPECT_EQ(Page.Status, 200);
    EXPECT_NE(Page.Headers.find("Content-Security-Policy"), std::string::npos);
    EXPECT_NE(Page.Body.find("/editor.js"), std::string::npos);

    const std::string Open = R"({"tab":"TestTab"})";
    EXPECT_EQ(Call("POST", "/api/tabs", Open, {"Content-Type: application/json"}, "attacker.example:" + std::to_string(Port)).Status, 403);
    EXPECT_EQ(Call("POST", "/api/tabs", Open, {"Content-Type: application/json", "Origin: http://attacker.example"}).Status, 403);
    EXPECT_EQ(Call("POST", "/api/tabs", Open, {"Content-Type: text/plain"}).Status, 415);
    EXPECT_EQ(Server.GetTabs().NumOpenTabs(), 0);
    EXPECT_EQ(Call("POST", "/api/tabs", Open, {"Content-Type: application/json", "Origin: http://127.0.0.1:" + std::to_string(Port)}).Status, 200);
}

TEST_F(EditorWebServerTest, ClicksRunOnTheGameThreadOnlyWhileEnabled)
{
    const std::string Instance = OpenTestTab();
    const std::string Click = R"({"widget":")" + std::to_string(ButtonId) + R"("})";

    bEnabled = false;
    EXPECT_EQ(Call("POST", "/api/tabs/" + Instance + "/click", Click).Status, 409);
    EXPECT_EQ(Clicks, 0);

    bEnabled = true;
    const FHttpAnswer Answer = Call("POST", "/api/tabs/" + Instance + "/click", Click);
    EXPECT_EQ(Answer.Status, 200) << Answer.Body;
    EXPECT_EQ(Clicks, 1);
    EXPECT_TRUE(bClickOnGameThread);
    // The answer carries the evaluated bindings.
    EXPECT_EQ(nlohmann::json::parse(Answer.Body)["widgets"][std::to_string(ButtonId)]["enabled"], true);

    EXPECT_EQ(Call("POST", "/api/tabs/" + Instance + "/click", R"({"widget":"999999"})").Status, 404);
    EXPECT_EQ(Call("POST", "/api/tabs/0123abcd/click", Click).Status, 404);
    EXPECT_EQ(Call("POST", "/api/tabs/" + Instance + "/click", "not json").Status, 400);
}

TEST_F(EditorWebServerTest, ABusyGameThreadFailsTheRequestInsteadOfHangingIt)
{
    // Nobody runs the game thread during this request.
    const auto Started = std::chrono::steady_clock::now();
    const FHttpAnswer Answer = Http(Port, "GET", "/api/menu");
    EXPECT_EQ(Answer.Status, 503);
    EXPECT_LT(std::chrono::steady_clock::now() - Started, std::chrono::seconds(5));
    FGameThread::Get().RunOnce(std::chrono::milliseconds(0)); // the late task finds its requester gone
}

// A body over the cap is refused from its announced length: the client sends
// only the head here, so a server that waited for the body would not answer.
TEST_F(EditorWebServerTest, LargeBodiesAreRefusedBeforeTheyAreRead)
{
    constexpr size_t Cap = 1024 * 1024;
    std::string AtCap = R"({"tab":"TestTab"})";
    AtCap.resize(Cap, ' ');
    EXPECT_EQ(Call("POST", "/api/tabs", AtCap).Status, 200) << "a body of exactly the cap is served";

    struct FCase
    {
        const char* Name;
        std::vector<std::string> Headers;
        int Status;
    };
    const FCase Cases[] = {
        {"one byte over", {"Content-Type: application/json", "Content-Length: " + std::to_string(Cap + 1)}, 413},
        {"500 MB", {"Content-Type: application/json", "Content-Length: 524288000"}, 413},
        {"500 MB asking to continue", {"Content-Type: application/json", "Content-Length: 524288000", "Expect: 100-continue"}, 413},
        {"beyond 64 bits", {"Content-Type: application/json", "Content-Length: 99999999999999999999999"}, 413},
        {"not a number", {"Content-Type: application/json", "Content-Length: 12abc"}, 400},
    };
    for (const FCase& Case : Cases)
    {
        const FHttpAnswer Answer = Call("POST", "/api/tabs", "", Case.Headers);
        EXPECT_EQ(Answer.Status, Case.Status) << Case.Name << ": " << Answer.Headers;
    }
    EXPECT_EQ(Server.GetTabs().NumOpenTabs(), 1);
}

// Ten clients sending one byte at a time (and reconnecting when cut off) hold
// connections open; the page still answers, and every slow connection is
// closed by the server instead of staying open.
TEST_F(EditorWebServerTest, SlowClientsNeitherHoldThePageNorStayConnected)
{
    Server.Stop();
    FEditorWebServer::FOptions Options;
    Options.Port = FindFreePort();
    Options.RequestTimeout = std::chrono::seconds(2);
    ASSERT_TRUE(Server.Start(Options));
    Port = Options.Port;

    constexpr int SlowClients = 10;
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
        const std::string Request = "POST /api/tabs HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        size_t Sent = 0;
        while (!bStop)
        {
            for (FSlow& Client : Slow)
            {
                char Byte;
                const bool bServerClosed = ::recv(Client.Fd, &Byte, 1, MSG_DONTWAIT) == 0 ||
                    ::send(Client.Fd, &Request[Sent % Request.size()], 1, MSG_NOSIGNAL) < 0;
                if (bServerClosed)
                {
                    ++Closed;
                    ::close(Client.Fd);
                    Client = Open();
                }
                else if (std::chrono::steady_clock::now() - Client.Opened > TrickleFor)
                {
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
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int Round = 0; Round < 8; ++Round)
    {
        EXPECT_EQ(Call("GET", "/").Status, 200) << "round " << Round;
        EXPECT_EQ(Call("GET", "/api/menu").Status, 200) << "round " << Round;
        FGameThread::Get().PumpUntil([] { return false; }, std::chrono::milliseconds(500));
    }
    bStop = true;
    Trickler.join();
    EXPECT_GE(Closed.load(), SlowClients);
    EXPECT_EQ(OutlivedTheirTrickle.load(), 0);
}

// A stop that comes before the HTTP thread has begun to listen (a signal
// during start-up) still ends the server instead of waiting for it forever.
TEST_F(EditorWebServerTest, StopRightAfterStartEndsTheServer)
{
    std::atomic<bool> bDone{false};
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
    for (int Cycle = 0; Cycle < 40; ++Cycle)
    {
        Server.Stop();
        FEditorWebServer::FOptions Options;
        Options.Port = FindFreePort();
        ASSERT_TRUE(Server.Start(Options));
        Server.Stop();
        EXPECT_FALSE(IsListening(Options.Port)) << "cycle " << Cycle;
        ASSERT_TRUE(Server.Start(Options));
    }
    bDone = true;
    Watchdog.join();
}

TEST_F(EditorWebServerTest, TabsCloseWithTheirPageOrWhenNoLongerPolled)
{
    const std::string Closed = OpenTestTab();
    ASSERT_FALSE(SpawnedContent.expired());
    EXPECT_EQ(Call("POST", "/api/tabs/" + Closed + "/close", "{}").Status, 200);
    EXPECT_TRUE(SpawnedContent.expired()) << "closing the tab must destroy its widget";
    EXPECT_EQ(Call("GET", "/api/tabs/" + Closed + "/bindings").Status, 404);

    const std::string Polled = OpenTestTab();
    const std::weak_ptr<SWidget> PolledContent = SpawnedContent;
    const std::string Forgotten = OpenTestTab();
    const std::weak_ptr<SWidget> ForgottenContent = SpawnedContent;
    const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (std::chrono::steady_clock::now() < Until)
    {
        EXPECT_EQ(Call("GET", "/api/tabs/" + Polled + "/bindings").Status, 200);
        FGameThread::Get().PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(PolledContent.expired());
    EXPECT_TRUE(ForgottenContent.expired());
    EXPECT_EQ(Server.GetTabs().NumOpenTabs(), 1);
}

class FFixedViewportImage final : public IViewportImage
{
public:
    int32 GetWidth() const override { return 4; }
    int32 GetHeight() const override { return 2; }
    int32 GetFrameNumber() const override { return 17; }
    bool EncodePng(std::vector<uint8>& OutBytes, std::string&) const override
    {
        OutBytes.assign(Bytes.begin(), Bytes.end());
        return true;
    }
    const std::string Bytes = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of the file";
};

// The page's Play viewport: the running session with its player camera and
// last image, and presses routed inside the game (which holds the input
// while the listeners hear of the press) or to the editor.
TEST_F(EditorWebServerTest, PlayViewportShowsTheSessionAndRoutesPresses)
{
    OpenExampleProjectContent();
    UEditorEngine* Editor = UEditorEngine::Initialize();
    const auto State = [this] { return nlohmann::json::parse(Call("GET", "/api/play").Body); };

    EXPECT_EQ(State()["running"], false);
    EXPECT_EQ(Call("GET", "/api/play/image.png").Status, 404);
    // Without a session a press meant for the game lands on the editor.
    EXPECT_EQ(nlohmann::json::parse(Call("POST", "/api/play/press", R"({"target":"game"})").Body)["game"], false);

    FRequestPlaySessionParams Params;
    Params.GlobalMapOverride = "/Game/Maps/LivingRoom";
    Editor->RequestPlaySession(Params);
    FGameThread::Get().PumpUntil([Editor] { return Editor->PlayWorld != nullptr; }, std::chrono::seconds(10));
    ASSERT_NE(Editor->PlayWorld, nullptr);
    UGameViewportClient* Client = Editor->GameViewport;
    ASSERT_NE(Client, nullptr);

    nlohmann::json Running = State();
    EXPECT_EQ(Running["running"], true);
    EXPECT_EQ(Running["world"], Editor->PlayWorld->GetName());
    EXPECT_EQ(Running["camera"]["name"], "DefaultPawn_0");
    EXPECT_EQ(Running["camera"]["fov"], 90.0);
    EXPECT_EQ(Running["viewport"]["width"], 1280);
    EXPECT_TRUE(Running["image"].is_null());

    std::vector<bool> CapturedAtPress;
    const FDelegateHandle Listener = FSlateApplication::Get().OnApplicationMousePreInputButtonDownListener().AddLambda(
        [&CapturedAtPress, Client](const FPointerEvent&) { CapturedAtPress.push_back(Client->GetGameViewport()->HasMouseCapture()); });
    struct FPress
    {
        const char* Body;
        int Status;
        bool bGame;
    };
    const FPress Presses[] = {
        {R"({"target":"game","x":10,"y":20,"button":0})", 200, true},
        {R"({"target":"editor","x":900,"y":20})", 200, false},
        {R"({"target":"window"})", 400, false},
        {R"({})", 400, false},
        {"[1]", 400, false},
    };
    for (const FPress& Press : Presses)
    {
        SCOPED_TRACE(Press.Body);
        const FHttpAnswer Answer = Call("POST", "/api/play/press", Press.Body);
        ASSERT_EQ(Answer.Status, Press.Status) << Answer.Body;
        if (Press.Status == 200) EXPECT_EQ(nlohmann::json::parse(Answer.Body)["game"], Press.bGame);
    }
    FSlateApplication::Get().OnApplicationMousePreInputButtonDownListener().Remove(Listener);
    // Only the two good presses reached the listeners; the game held the
    // mouse during its own press only, and keeps the focus.
    EXPECT_EQ(CapturedAtPress, (std::vector<bool>{true, false}));
    EXPECT_FALSE(Client->GetGameViewport()->HasMouseCapture());
    EXPECT_TRUE(State()["viewport"]["focus"]);

    auto Image = std::make_shared<FFixedViewportImage>();
    Client->SetLastRenderedImage(Image);
    Running = State();
    EXPECT_EQ(Running["image"]["version"], Client->GetLastRenderedImageVersion());
    EXPECT_EQ(Running["image"]["frame"], 17);
    EXPECT_EQ(Running["image"]["width"], 4);
    const FHttpAnswer Png = Call("GET", "/api/play/image.png?v=1");
    EXPECT_EQ(Png.Status, 200);
    EXPECT_NE(Png.Headers.find("Content-Type: image/png"), std::string::npos) << Png.Headers;
    EXPECT_EQ(Png.Body, Image->Bytes);

    Editor->RequestEndPlayMap();
    FGameThread::Get().PumpUntil([Editor] { return Editor->PlayWorld == nullptr; }, std::chrono::seconds(10));
    EXPECT_EQ(State()["running"], false);
    EXPECT_EQ(Call("GET", "/api/play/image.png").Status, 404);
    UEditorEngine::Shutdown();
    CloseProjectContent();
}

} // namespace
