// The server panel's bindings against the real server, step by step through
// its states: each row presses a button or edits the port through the
// panel's own widgets, then reads every bound attribute back.
#include "TestProject.h"
#include "VeltrinServerModule.h"
#include "VeltrinUE4Server.h"

#include "Core/GameThread.h"
#include "Core/ModuleManager.h"
#include "Core/Paths.h"
#include "Editor/DetailsView.h"
#include "Editor/EditorModules.h"
#include "Editor/LevelEditor.h"
#include "Editor/WebFrontEnd/EditorWebTabs.h"
#include "Editor/Widgets/Border.h"
#include "Editor/Widgets/BoxPanel.h"
#include "Editor/Widgets/Button.h"
#include "Editor/Widgets/DockTab.h"
#include "Editor/Widgets/TextBlock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A port held by someone else for the life of the object.
class FBusyPort
{
public:
    // Binds a listening TCP socket to port 0 on all interfaces so the system picks a free port,
    // then reads the chosen number back with getsockname; the port stays taken until the
    // destructor closes the socket.
    FBusyPort()
    {
        Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address));
        ::listen(Fd, 1);
        socklen_t Length = sizeof(Address);
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length);
        Port = ntohs(Address.sin_port);
    }
    ~FBusyPort() { ::close(Fd); }
    int Port = 0;

private:
    int Fd = -1;
};

// Only Collapsed counts as not shown; a hidden widget still counts as shown.
bool IsShown(const SWidget& Widget)
{
    return Widget.GetVisibility() != EVisibility::Collapsed;
}

// What the panel shows, read through its bound attributes.
struct FShown
{
    std::string Status;
    FLinearColor StatusColor;
    bool bStartShown = false;
    bool bStartEnabled = false;
    bool bRestartShown = false;
    bool bStopShown = false;
    bool bStopEnabled = false;
    bool bMessageShown = false;
    FLinearColor IconColor;
    std::string Message;
};

// The panel's widgets, found by their place in its layout.
struct FPanelWidgets
{
    std::shared_ptr<SDetailsView> Details;
    std::shared_ptr<SBorder> MessageBar;
    std::shared_ptr<STextBlock> Icon;
    std::shared_ptr<STextBlock> Message;
    std::shared_ptr<STextBlock> Status;
    std::shared_ptr<SButton> Start;
    std::shared_ptr<SButton> Restart;
    std::shared_ptr<SButton> Stop;

    // Walks a fixed layout: the first child is a vertical box whose slot 0 holds the settings
    // border with the details view, slot 1 the message bar (icon, then text) and slot 2 the status
    // bar, whose slots 1 to 4 are the status text and the Start, Restart and Stop buttons. A
    // change to the panel's layout must be mirrored here, since a failed cast yields a null
    // pointer and a missing slot makes at() throw.
    explicit FPanelWidgets(const SWidget& Panel)
    {
        const auto Rows = std::dynamic_pointer_cast<SVerticalBox>(Panel.GetChildren().at(0));
        const auto Settings = std::dynamic_pointer_cast<SBorder>(Rows->GetSlots().at(0).Widget);
        Details = std::dynamic_pointer_cast<SDetailsView>(Settings->GetContent());
        MessageBar = std::dynamic_pointer_cast<SBorder>(Rows->GetSlots().at(1).Widget);
        const auto MessageRow = std::dynamic_pointer_cast<SHorizontalBox>(MessageBar->GetContent());
        Icon = std::dynamic_pointer_cast<STextBlock>(MessageRow->GetSlots().at(0).Widget);
        Message = std::dynamic_pointer_cast<STextBlock>(MessageRow->GetSlots().at(1).Widget);
        const auto StatusBar = std::dynamic_pointer_cast<SBorder>(Rows->GetSlots().at(2).Widget);
        const auto StatusRow = std::dynamic_pointer_cast<SHorizontalBox>(StatusBar->GetContent());
        Status = std::dynamic_pointer_cast<STextBlock>(StatusRow->GetSlots().at(1).Widget);
        Start = std::dynamic_pointer_cast<SButton>(StatusRow->GetSlots().at(2).Widget);
        Restart = std::dynamic_pointer_cast<SButton>(StatusRow->GetSlots().at(3).Widget);
        Stop = std::dynamic_pointer_cast<SButton>(StatusRow->GetSlots().at(4).Widget);
    }

    FShown Read() const
    {
        FShown Shown;
        Shown.Status = Status->GetText().ToString();
        Shown.StatusColor = Status->GetColorAndOpacity().GetSpecifiedColor();
        Shown.bStartShown = IsShown(*Start);
        Shown.bStartEnabled = Start->IsEnabled();
        Shown.bRestartShown = IsShown(*Restart);
        Shown.bStopShown = IsShown(*Stop);
        Shown.bStopEnabled = Stop->IsEnabled();
        Shown.bMessageShown = IsShown(*MessageBar);
        Shown.IconColor = Icon->GetColorAndOpacity().GetSpecifiedColor();
        Shown.Message = Message->GetText().ToString();
        return Shown;
    }
};

constexpr FLinearColor Green(0.2f, 0.8f, 0.2f, 1.0f);
constexpr FLinearColor Red(0.8f, 0.2f, 0.2f, 1.0f);
const std::string Warning = "The settings have been changed since the server started. You need to restart the server "
                            "to use your latest changes.";

class ServerPanelTest : public ::testing::Test
{
protected:
    // Registration is guarded because it survives from one test to the next in the process;
    // loading the modules and creating the level editor happen for every test.
    void SetUp() override
    {
        FGameThread::Get().BindToCurrentThread();
        FPaths::SetProject(Project.Dir() + "/DemoProject.tavikproject");
        FPaths::SetPluginsDir(std::string(TAVIK_SOURCE_ROOT) + "/plugins");
        FModuleManager& Modules = FModuleManager::Get();
        if (!Modules.IsModuleRegistered("LevelEditor"))
        {
            RegisterEditorModules();
            Modules.RegisterModule("VeltrinServer", &VeltrinServer_InitializeModule);
        }
        LevelEditor = &FModuleManager::LoadModuleChecked<FLevelEditorModule>("LevelEditor");
        Modules.LoadModuleChecked("VeltrinServer");
        LevelEditor->CreateLevelEditor();
    }

    void TearDown() override
    {
        // The server is process-wide: leave it stopped for the next test.
        FVeltrinUE4Server::Get().StopServer();
        // Runs one pass of the game thread's pending work without waiting, so whatever stopping
        // the server queued is done before the next test.
        FGameThread::Get().RunOnce(std::chrono::milliseconds(0));
    }

    // Opens the panel's tab as the window menu would.
    void OpenPanel()
    {
        Tab = LevelEditor->GetLevelEditorTabManager()->SpawnTab("TavikServer");
        ASSERT_NE(Tab, nullptr);
        Panel = Tab->GetContent();
        ASSERT_NE(Panel, nullptr);
        // Confirms the tab holds the server panel before its layout is walked by FPanelWidgets.
        ASSERT_STREQ(Panel->GetTypeName(), "SVeltrinTavikServer");
        // Rebuilt on every opening, because it holds pointers into one particular panel instance.
        Widgets = std::make_unique<FPanelWidgets>(*Panel);
    }

    void EditPort(int Port)
    {
        std::string Error;
        // Sets the port through the details view, the way an edit in the panel would, so the
        // panel's bindings see the change.
        ASSERT_TRUE(Widgets->Details->SetPropertyValueFromText("PortNumber", std::to_string(Port), Error)) << Error;
    }

    FTestProjectCopy Project;
    FLevelEditorModule* LevelEditor = nullptr;
    std::shared_ptr<SDockTab> Tab;
    std::shared_ptr<SWidget> Panel;
    std::unique_ptr<FPanelWidgets> Widgets;
};

TEST_F(ServerPanelTest, StatesAndTransitions)
{
    FBusyPort Busy;
    const int First = FindFreePort();
    int Second = FindFreePort();
    // FindFreePort holds nothing, so it can return the same number twice; the loop keeps the two
    // test ports distinct from each other and from the busy one.
    while (Second == First || Second == Busy.Port)
    {
        Second = FindFreePort();
    }
    // The first Start reads this setting, so it must try the busy port and fail.
    GetMutableDefault<UServerSettings>()->PortNumber = Busy.Port;
    const std::string InUse =
        "Cannot start listening on port " + std::to_string(Busy.Port) + ". The port might already be in use.";

    struct FStep
    {
        const char* Name;
        std::function<void()> Act;
        FShown Expected;
        int ListeningPort; // 0: none of the test's ports listens
    };
    //                          status    colour start  enabled restart stop  enabled msg    icon                  text
    const FShown Offline{"Offline", Red, true, true, false, true, false, false, FLinearColor::Yellow, ""};
    // Running disables Start rather than hiding it, and keeps Restart hidden until the settings
    // change.
    const FShown Running{"Running", Green, true, false, false, true, true, false, FLinearColor::Yellow, ""};
    // Changed swaps Start for Restart and shows the warning, while the server stays up on its old
    // port.
    const FShown Changed{"Running", Green, false, false, true, true, true, true, FLinearColor::Yellow, Warning};
    // Failed looks like Offline but shows the in-use message with a red icon.
    const FShown Failed{"Offline", Red, true, true, false, true, false, true, FLinearColor::Red, InUse};

    // The member pointer is resolved when the step runs, so the click reaches whatever Widgets
    // holds then, including the widgets of a reopened panel; a disabled button reports the click
    // as not handled.
    auto Click = [this](std::shared_ptr<SButton> FPanelWidgets::*Button, bool bExpectHandled = true) {
        return [this, Button, bExpectHandled] {
            EXPECT_EQ(((*Widgets).*Button)->Click().IsEventHandled(), bExpectHandled);
        };
    };
    // Edits each port in turn, so a step can pass through another port before settling on the last
    // one.
    auto Edit = [this](std::vector<int> Ports) {
        return [this, Ports] {
            for (int Port : Ports) EditPort(Port);
        };
    };

    // Each step builds on the state the previous one left. A running panel compares the edited
    // port with the port the server started on: editing back to First while running on First
    // clears the warning. The edit after the failed start keeps the error and shows no warning.
    const std::vector<FStep> Steps = {
        {"first opening", [] {}, Offline, 0},
        {"start on a port in use", Click(&FPanelWidgets::Start), Failed, 0},
        {"edit while offline keeps the error and shows no warning", Edit({First}), Failed, 0},
        {"start", Click(&FPanelWidgets::Start), Running, First},
        {"a disabled Start ignores a press", Click(&FPanelWidgets::Start, false), Running, First},
        {"edit while running", Edit({Second}), Changed, First},
        {"edit back to the port in use", Edit({First}), Running, First},
        {"edit again", Edit({Second}), Changed, First},
        {"restart on the new port", Click(&FPanelWidgets::Restart), Running, Second},
        {"stop", Click(&FPanelWidgets::Stop), Offline, 0},
        {"edit while offline", Edit({First}), Offline, 0},
        {"start uses the edited port", Click(&FPanelWidgets::Start), Running, First},
        {"reopened panel while running",
            [this] {
                // Panel and Widgets are released first so that the test's own references cannot
                // keep the panel alive; the weak pointer then shows whether closing the tab
                // destroyed it.
                const std::weak_ptr<SWidget> Old = Panel;
                Panel.reset();
                Widgets.reset();
                Tab->RequestCloseTab();
                EXPECT_TRUE(Old.expired()) << "closing the tab must destroy the panel";
                OpenPanel();
            },
            Running, First},
        // Its StartedPortNumber is 0: even the port in use counts as changed.
        {"edit back to the port in use in the reopened panel", Edit({Second, First}), Changed, First},
    };

    OpenPanel();
    for (const FStep& Step : Steps)
    {
        SCOPED_TRACE(Step.Name);
        Step.Act();
        const FShown Shown = Widgets->Read();
        const FShown& Expected = Step.Expected;
        EXPECT_EQ(Shown.Status, Expected.Status);
        EXPECT_EQ(Shown.StatusColor, Expected.StatusColor);
        EXPECT_EQ(Shown.bStartShown, Expected.bStartShown);
        EXPECT_EQ(Shown.bStartEnabled, Expected.bStartEnabled);
        EXPECT_EQ(Shown.bRestartShown, Expected.bRestartShown);
        EXPECT_EQ(Shown.bStopShown, Expected.bStopShown);
        EXPECT_EQ(Shown.bStopEnabled, Expected.bStopEnabled);
        EXPECT_EQ(Shown.bMessageShown, Expected.bMessageShown);
        EXPECT_EQ(Shown.Message, Expected.Message);
        // The icon colour matters only while the message bar is visible.
        if (Expected.bMessageShown)
        {
            EXPECT_EQ(Shown.IconColor, Expected.IconColor);
        }
        // The busy port is held by the test itself, so only the two free ports are checked for a
        // listener.
        for (int Port : {First, Second})
        {
            EXPECT_EQ(IsListening(Port), Port == Step.ListeningPort) << "port " << Port;
        }
        // Lets deferred work from this step run before the next one acts.
        FGameThread::Get().RunOnce(std::chrono::milliseconds(0));
    }
}

// A rebuilt level editor gets the spawner again, under the one "Veltrin"
// group of the window menu.
TEST_F(ServerPanelTest, WindowMenuListsTheTabOnceAfterTheLevelEditorIsRebuilt)
{
    // SetUp already built the level editor once; building it again must not register the tab
    // spawner a second time.
    LevelEditor->CreateLevelEditor();
    const FWebResult Menu = FEditorWebTabs().DescribeMenu();
    ASSERT_EQ(Menu.Status, 200);
    const nlohmann::json Expected =
        nlohmann::json::parse(R"([{"kind": "group", "name": "Veltrin", "icon": null, "children": [
        {"kind": "tab", "id": "TavikServer", "name": "Tavik Server", "tooltip": "Open the tavik server panel.", "icon": null}]}])");
    EXPECT_EQ(Menu.Body["items"], Expected) << Menu.Body.dump(2);
    // The spawner registered by the rebuilt editor still opens the tab.
    EXPECT_NE(LevelEditor->GetLevelEditorTabManager()->SpawnTab("TavikServer"), nullptr);
}

} // namespace
