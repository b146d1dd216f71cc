/*
 * Runs the server fixture in the test's own process. SetUp copies the project, opens its content,
 * brings up the editor engine and modules, and starts the server; TearDown undoes them in reverse.
 * A delegate on the network manager counts each received request in Dispatched. Send and
 * SendTogether launch client calls on std::async threads and pump the game thread until that count
 * rises, while Wait and AnsweredWithin pump until the client's future is ready.
 */
#include "InProcessServer.h"

#include "Core/GameThread.h"
#include "Core/ModuleManager.h"
#include "Editor/EditorModules.h"
#include "Editor/PlaySession.h"
#include "ProjectContent.h"
#include "VeltrinTcpServer.h"
#include "VeltrinUE4Server.h"

#include <thread>

void FInProcessServerTest::SetUp()
{
    Project = std::make_unique<FTestProjectCopy>();
    const std::string Root = TAVIK_SOURCE_ROOT;
    OpenProjectContent(Project->Dir() + "/DemoProject.tavikproject", Root + "/engine", Root + "/plugins");
    Editor = UEditorEngine::Initialize();
    RegisterEditorModules();
    FModuleManager::Get().LoadModule("LevelSequenceEditor");
    Server = &FVeltrinUE4Server::Get();
    // Port 0 lets the system pick a free port. It must be set before StartServer, and the port
    // chosen is read back afterwards.
    GetMutableDefault<UServerSettings>()->PortNumber = 0;
    ASSERT_TRUE(Server->StartServer());
    Port = Server->GetNetworkManager()->GetListeningPort();
    // The lambda captures this, so TearDown removes it before the engine shuts down.
    DispatchCounter = Server->GetNetworkManager()->OnReceived().AddLambda(
        [this](const orsem::RequestWrapper&, int32) { ++Dispatched; });
}

void FInProcessServerTest::TearDown()
{
    Server->StopServer();
    // The session ends on the next tick; log lines of finished workers drain.
    PumpUntil(
        [this] { return Editor->PlayWorld == nullptr && !Editor->IsEndPlayMapQueued(); }, std::chrono::seconds(5));
    Tick();
    Server->GetNetworkManager()->OnReceived().Remove(DispatchCounter);
    // The engine goes first, then the content it used, then the project copy's files.
    UEditorEngine::Shutdown();
    CloseProjectContent();
    Project.reset();
}

bool FInProcessServerTest::PumpUntil(const std::function<bool()>& Predicate, std::chrono::milliseconds Timeout)
{
    return FGameThread::Get().PumpUntil(Predicate, Timeout);
}

void FInProcessServerTest::Tick()
{
    FGameThread::Get().RunOnce(std::chrono::milliseconds(0));
}

FInProcessServerTest::FCall FInProcessServerTest::Send(const orsem::RequestWrapper& Request)
{
    // Read before launching, so a dispatch that happens at once still shows as a rise.
    const int Before = Dispatched;
    TavikClient::FOptions Options;
    Options.Port = Port;
    Options.Timeout = std::chrono::seconds(20);
    // The lambda copies Options and Request, so the thread owns what it sends. A shared future
    // lets Wait and AnsweredWithin both read the result, and destroying its last copy waits for
    // the client thread.
    FCall Call =
        std::async(std::launch::async, [Options, Request] { return TavikClient::Send(Options, Request); }).share();
    // A failure here is recorded but not fatal, so the call is returned either way.
    EXPECT_TRUE(PumpUntil([&] { return Dispatched > Before; })) << "the request was not dispatched";
    return Call;
}

std::vector<FInProcessServerTest::FCall> FInProcessServerTest::SendTogether(
    const std::vector<orsem::RequestWrapper>& Requests)
{
    TavikClient::FOptions Options;
    Options.Port = Port;
    Options.Timeout = std::chrono::seconds(20);
    std::vector<FCall> Calls;
    for (const orsem::RequestWrapper& Request : Requests)
    {
        const int Before = Dispatched;
        Calls.push_back(
            std::async(std::launch::async, [Options, Request] { return TavikClient::Send(Options, Request); }).share());
        // Only posted tasks run: what the dispatch scheduled for the next
        // tick (a session start) waits, and the next request comes after.
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Dispatched == Before && std::chrono::steady_clock::now() < Deadline)
        {
            // Sleeps only when no task ran, so the loop neither spins while idle nor delays queued
            // work.
            if (FGameThread::Get().ProcessTasksUntilIdle() == 0)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        EXPECT_GT(Dispatched, Before) << "the request was not dispatched";
    }
    return Calls;
}

TavikClient::FResult FInProcessServerTest::Wait(const FCall& Call)
{
    EXPECT_TRUE(PumpUntil(
        [&] { return Call.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(20)));
    // If pumping gave up, get blocks until the client's own 20-second timeout.
    return Call.get();
}

bool FInProcessServerTest::AnsweredWithin(const FCall& Call, std::chrono::milliseconds Time)
{
    // Readiness is checked again after pumping, so an answer that arrives at the deadline still
    // counts.
    PumpUntil([&] { return Call.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, Time);
    return Call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

orsem::RequestWrapper FInProcessServerTest::MapRequest(const std::string& Map)
{
    orsem::RequestWrapper Request;
    Request.mutable_map()->set_map_name(Map);
    return Request;
}

orsem::RequestWrapper FInProcessServerTest::RenderRequest(const std::string& Map, const std::string& Sequence)
{
    orsem::RequestWrapper Request;
    orsem::RequiredRenderInfo* Info = Request.mutable_render()->mutable_info();
    Info->set_unreal_map_name(Map);
    Info->set_unreal_sequence_name(Sequence);
    Info->set_frame(0);
    Info->set_output_width(8);
    Info->set_output_height(8);
    Info->set_overscan(0);
    Info->set_convert_to_tavik_units(false);
    // Creates the empty options message so that the field is present in the request.
    Request.mutable_render()->mutable_render_options();
    return Request;
}
