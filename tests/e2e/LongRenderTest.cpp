// A long render against the real server never holds it: queries that need no
// map are answered while it runs, a client that leaves has its render
// cancelled, and SIGTERM ends the server at once, writing no partial file.
// Each render would run for minutes; the tests end well within seconds.
#include "RawClient.h"
#include "RenderCommand.h"
#include "TestProject.h"
#include "WireFrame.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using FClock = std::chrono::steady_clock;

// Shot_0010 at 64x64 with so many spatial samples that it runs for minutes
// (about 8 ms a sample); Change adjusts the arguments first.
orsem::RequestWrapper LongRender(
    const FServerUnderTest& Server, const std::function<void(TavikClient::FRenderArguments&)>& Change = {})
{
    TavikClient::FRenderArguments Arguments;
    Arguments.Map = "/Game/Maps/LivingRoom";
    Arguments.Sequence = "/Game/Sequences/Shot_0010";
    Arguments.Size = "64x64";
    Arguments.SpatialSamples = 100000;
    if (Change) Change(Arguments);
    orsem::RequestWrapper Request;
    std::string Error;
    EXPECT_TRUE(TavikClient::PrepareRenderRequest(Server.ClientOptions(), Arguments, Request, Error)) << Error;
    return Request;
}

// Sends Request on Client without reading the answer.
void SendRaw(FRawClient& Client, const orsem::RequestWrapper& Request)
{
    std::string Body;
    Request.SerializeToString(&Body);
    ASSERT_TRUE(Client.SendBytes(WireFrame::MakeFrame(Body)));
}

const char* const RenderRunning = "(1 temporal x 100000 spatial samples each";

TEST(LongRender, QueriesThatNeedNoMapAreAnsweredWhileItRunsAndItEndsWhenItsClientLeaves)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    FRawClient Waiting(Server.Port());
    SendRaw(Waiting, LongRender(Server));
    ASSERT_TRUE(Server.WaitForLog(RenderRunning)) << Server.Log();

    orsem::RequestWrapper Version, Project;
    Version.mutable_version();
    Project.mutable_project();
    for (const orsem::RequestWrapper& Query : {Version, Project})
    {
        TavikClient::FOptions Options = Server.ClientOptions(2s);
        const auto Start = FClock::now();
        const auto Answer = TavikClient::Send(Options, Query);
        ASSERT_EQ(Answer.Status, TavikClient::EStatus::Ok) << Query.ShortDebugString() << ": " << Answer.Detail;
        EXPECT_FALSE(Answer.Response.has_error()) << Answer.Response.error().error_message();
        EXPECT_LT(FClock::now() - Start, 1s) << Query.ShortDebugString();
    }

    Waiting.Close();
    EXPECT_TRUE(Server.WaitForLog("The render was cancelled: its client closed the connection", 2s)) << Server.Log();
    // The next render goes at once and is answered.
    const auto Start = FClock::now();
    const auto Next = TavikClient::Send(Server.ClientOptions(3s), LongRender(Server, [](auto& Arguments) {
        Arguments.Size = "64x36";
        Arguments.SpatialSamples = 1;
    }));
    ASSERT_EQ(Next.Status, TavikClient::EStatus::Ok) << Next.Detail;
    EXPECT_TRUE(Next.Response.has_render()) << Next.Response.ShortDebugString().substr(0, 300);
    EXPECT_LT(FClock::now() - Start, 2s);
}

TEST(LongRender, SigtermEndsTheServerAtOnceAndLeavesNoPartialFile)
{
    for (const bool bToDisk : {false, true})
    {
        SCOPED_TRACE(bToDisk ? "render to disk" : "render for a waiting client");
        FTempDir Out;
        FServerUnderTest Server;
        ASSERT_TRUE(Server.IsUp()) << Server.Log();
        FRawClient Client(Server.Port());
        SendRaw(Client, LongRender(Server, [&](TavikClient::FRenderArguments& Arguments) {
            if (bToDisk) Arguments.ToDisk = Out.Path() + "/long.####.exr";
        }));
        ASSERT_TRUE(Server.WaitForLog(RenderRunning)) << Server.Log();
        std::this_thread::sleep_for(500ms);

        const auto Start = FClock::now();
        EXPECT_EQ(Server.Process().Stop(SIGTERM, 5s), 0) << Server.Log();
        EXPECT_LT(FClock::now() - Start, 2s);
        std::vector<std::string> Left;
        for (const auto& Entry : std::filesystem::directory_iterator(Out.Path()))
        {
            // The job's status file of a render to disk may stay; no image may.
            if (Entry.path().string().find(".exr") != std::string::npos) Left.push_back(Entry.path().string());
        }
        EXPECT_TRUE(Left.empty()) << Left.front();
    }
}

} // namespace
