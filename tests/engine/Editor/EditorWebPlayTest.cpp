// The page's Play viewport over real HTTP on loopback: what the running
// play session shows, and where the page's presses go.
#include "Core/GameThread.h"
#include "Editor/PlaySession.h"
#include "Editor/SlateApplication.h"
#include "Editor/WebFrontEnd/EditorWebServer.h"
#include "Engine/GameViewport.h"
#include "Engine/World.h"
#include "LoopbackHttp.h"
#include "ProjectContent.h"
#include "TestProject.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

namespace {

class EditorWebPlayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FGameThread::Get().BindToCurrentThread();
        OpenExampleProjectContent();
        Editor = UEditorEngine::Initialize();
        FEditorWebServer::FOptions Options;
        Options.Port = FindFreePort();
        Options.GameThreadTimeout = std::chrono::milliseconds(1000);
        ASSERT_TRUE(Server.Start(Options));
        Port = Options.Port;
    }

    void TearDown() override
    {
        Server.Stop();
        UEditorEngine::Shutdown();
        CloseProjectContent();
    }

    // Sends a request from another thread while the game thread runs.
    FHttpAnswer Call(const std::string& Method, const std::string& Path, const std::string& Body = "")
    {
        auto Pending = std::async(std::launch::async, [=, this] { return Http(Port, Method, Path, Body); });
        FGameThread::Get().PumpUntil(
            [&] { return Pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(10));
        return Pending.get();
    }

    FEditorWebServer Server;
    UEditorEngine* Editor = nullptr;
    int Port = 0;
};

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
TEST_F(EditorWebPlayTest, ShowsTheSessionAndRoutesPresses)
{
    const auto State = [this] { return nlohmann::json::parse(Call("GET", "/api/play").Body); };

    EXPECT_EQ(State()["running"], false);
    EXPECT_EQ(Call("GET", "/api/play/image.png").Status, 404);
    // Without a session a press meant for the game lands on the editor.
    EXPECT_EQ(nlohmann::json::parse(Call("POST", "/api/play/press", R"({"target":"game"})").Body)["game"], false);

    FRequestPlaySessionParams Params;
    Params.GlobalMapOverride = "/Game/Maps/LivingRoom";
    Editor->RequestPlaySession(Params);
    FGameThread::Get().PumpUntil([this] { return Editor->PlayWorld != nullptr; }, std::chrono::seconds(10));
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
        [&CapturedAtPress, Client](
            const FPointerEvent&) { CapturedAtPress.push_back(Client->GetGameViewport()->HasMouseCapture()); });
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
        if (Press.Status == 200)
        {
            EXPECT_EQ(nlohmann::json::parse(Answer.Body)["game"], Press.bGame);
        }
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
    FGameThread::Get().PumpUntil([this] { return Editor->PlayWorld == nullptr; }, std::chrono::seconds(10));
    EXPECT_EQ(State()["running"], false);
    EXPECT_EQ(Call("GET", "/api/play/image.png").Status, 404);
}

} // namespace
