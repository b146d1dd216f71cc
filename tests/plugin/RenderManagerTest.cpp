// The render manager's queueing over real loopback connections, with the
// server singleton running in the test's process: which requests go at once,
// which wait for a map and which wait their turn, and that every client is
// answered exactly once, errors included.
#include "Core/GameThread.h"
#include "Core/Logging.h"
#include "Editor/PlaySession.h"
#include "InProcessServer.h"
#include "RawClient.h"
#include "VeltrinCustomPIEExecutor.h"
#include "VeltrinCustomRenderManager.h"
#include "VeltrinUE4Server.h"
#include "WireFrame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

const char* const LivingRoom = "/Game/Maps/LivingRoom";
const char* const Courtyard = "/Game/Maps/Outdoor/Courtyard";
// Renderable actors of the example maps.
constexpr size_t LivingRoomRows = 12;

class RenderManager : public FInProcessServerTest
{
protected:
    UVeltrinCustomRenderManager* Manager() const { return Server->GetRenderManager(); }
    static std::string ErrorOf(const TavikClient::FResult& Result)
    {
        return Result.Response.has_error() ? Result.Response.error().error_message()
                                           : "<no error: " + Result.Response.ShortDebugString() + ">";
    }
    static size_t RowsOf(const TavikClient::FResult& Result)
    {
        return static_cast<size_t>(Result.Response.map().objects().table().entries_size());
    }
    FLogCapture Log;
};

TEST_F(RenderManager, RequestsForOneClosedMapShareItsStartUp)
{
    const auto Calls = SendTogether({MapRequest(LivingRoom), MapRequest("/game/maps/LIVINGROOM")});
    EXPECT_EQ(Manager()->GetRenderState(), EVeltrinRenderState::WaitingForMap);
    EXPECT_EQ(Manager()->GetNumRequestsWaitingForMap(), 2u);
    for (const auto& Call : Calls)
    {
        const auto Result = Wait(Call);
        ASSERT_EQ(Result.Status, TavikClient::EStatus::Ok) << Result.Detail;
        EXPECT_EQ(RowsOf(Result), LivingRoomRows);
    }
    EXPECT_EQ(Log.Count("Play in editor started: /Game/Maps/LivingRoom"), 1u);
    EXPECT_EQ(Manager()->GetRenderState(), EVeltrinRenderState::Idle);
    EXPECT_EQ(Manager()->GetNumRequestsWaitingForMap(), 0u);

    // The open map is answered within the dispatch, without a new session.
    const auto Again = Send(MapRequest(LivingRoom));
    EXPECT_EQ(Manager()->GetNumRequestsWaitingForMap(), 0u);
    EXPECT_EQ(RowsOf(Wait(Again)), LivingRoomRows);
    EXPECT_EQ(Log.Count("Play in editor started: /Game/Maps/LivingRoom"), 1u);
}

TEST_F(RenderManager, ARequestForAnotherMapWaitsItsTurnThenSwitches)
{
    const auto Calls = SendTogether({MapRequest(LivingRoom), MapRequest(Courtyard), MapRequest(LivingRoom)});
    // The second map waits for the first to open; the third, for the open
    // map, joins the first.
    EXPECT_EQ(Manager()->GetNumPendingRenders(), 1u);
    EXPECT_EQ(RowsOf(Wait(Calls[0])), LivingRoomRows);
    EXPECT_EQ(RowsOf(Wait(Calls[2])), LivingRoomRows);
    EXPECT_EQ(RowsOf(Wait(Calls[1])), 4u);
    EXPECT_TRUE(Manager()->IsMapOpenInPIE(Courtyard));
    EXPECT_FALSE(Manager()->IsMapOpenInPIE(LivingRoom));
    EXPECT_EQ(Manager()->GetNumPendingRenders(), 0u);
}

TEST_F(RenderManager, MapPathsThatCannotOpenAreAnsweredAtOnce)
{
    struct FCase
    {
        orsem::RequestWrapper Request;
        std::string Error;
    };
    const FCase Cases[] = {
        {MapRequest("/Game/Maps/NoSuchMap"), "There is no map at /Game/Maps/NoSuchMap."},
        {MapRequest("Maps/LivingRoom"), "Invalid map path, cannot open PIE: Maps/LivingRoom"},
        {RenderRequest("/Game/Maps/NoSuchMap", "/Game/Sequences/Shot_0010"),
            "There is no map at /Game/Maps/NoSuchMap."},
        {RenderRequest("", "/Game/Sequences/Shot_0010"), "Invalid map path, cannot open PIE: "},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Request.ShortDebugString());
        const auto Call = Send(Case.Request);
        EXPECT_EQ(Manager()->GetRenderState(), EVeltrinRenderState::Idle);
        EXPECT_EQ(ErrorOf(Wait(Call)), Case.Error);
    }
    EXPECT_EQ(Log.Count("Play in editor started: /Game/Maps/LivingRoom"), 0u);
}

TEST_F(RenderManager, WaitersOfASessionThatCannotStartAreAnsweredAndTheQueueGoesOn)
{
    // The map's file goes away after the request passed its check: the
    // session cannot start when its turn comes.
    const auto Calls = SendTogether({MapRequest(LivingRoom), MapRequest(Courtyard)});
    ASSERT_EQ(Manager()->GetRenderState(), EVeltrinRenderState::WaitingForMap);
    Editor->RequestEndPlayMap(); // calls off the requested session
    EXPECT_EQ(ErrorOf(Wait(Calls[0])), "The play session for /Game/Maps/LivingRoom could not start.");
    EXPECT_EQ(RowsOf(Wait(Calls[1])), 4u);
    EXPECT_EQ(Manager()->GetNumRequestsWaitingForMap(), 0u);
    // Nothing of the failed session lingers for a later one.
    const auto Later = Send(MapRequest(LivingRoom));
    EXPECT_EQ(RowsOf(Wait(Later)), LivingRoomRows);
}

TEST_F(RenderManager, RenderRequestsAreRefusedWithTheLoggedTextOnceTheirMapIsOpen)
{
    struct FCase
    {
        orsem::RequestWrapper Request;
        std::string Error;
    };
    const FCase Cases[] = {
        {RenderRequest(LivingRoom, ""), "No Level Sequence was specified to use."},
        {RenderRequest(LivingRoom, "/Game/Sequences/NoSuchShot"),
            "Failed to find Level sequence asset to render. Please note that the /Content/ part of the on-disk "
            "structure is omitted. Looked for: /Game/Sequences/NoSuchShot"},
        {RenderRequest(LivingRoom, "/Game/Maps/LivingRoom"),
            "Failed to find Level sequence asset to render. Please note that the /Content/ part of the on-disk "
            "structure is omitted. Looked for: /Game/Maps/LivingRoom"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Request.ShortDebugString());
        EXPECT_EQ(ErrorOf(Wait(Send(Case.Request))), Case.Error);
        EXPECT_TRUE(Manager()->IsMapOpenInPIE(LivingRoom));
        EXPECT_FALSE(Manager()->IsBusy());
    }
    EXPECT_EQ(Log.Count("There was a failure parsing the render settings and a movie render cannot be started. Check "
                        "the log for more details."),
        3u);
}

TEST_F(RenderManager, ARenderBehindAMapRequestStartsOnceTheMapIsOpen)
{
    const auto Calls = SendTogether({MapRequest(LivingRoom), RenderRequest(LivingRoom, "")});
    EXPECT_EQ(Manager()->GetNumPendingRenders(), 1u);
    EXPECT_EQ(RowsOf(Wait(Calls[0])), LivingRoomRows);
    // Not left queued until some render completes: it goes once nothing
    // waits and nothing renders.
    EXPECT_EQ(ErrorOf(Wait(Calls[1])), "No Level Sequence was specified to use.");
    EXPECT_EQ(Manager()->GetNumPendingRenders(), 0u);
}

TEST_F(RenderManager, AClientGoneWhileItsRequestWaitedIsSkippedQuietly)
{
    // The first client asks for a map and leaves at once; the second asks
    // for another map, which waits behind the first one's start-up.
    FRawClient Leaving(Port);
    ASSERT_TRUE(Leaving.IsConnected());
    std::string Body;
    MapRequest(Courtyard).SerializeToString(&Body);
    ASSERT_TRUE(Leaving.SendBytes(WireFrame::MakeFrame(Body)));
    Leaving.Close();
    for (int I = 0; I < 10000 && Dispatched == 0; ++I)
    {
        if (FGameThread::Get().ProcessTasksUntilIdle() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(Dispatched, 1);
    const auto Calls = SendTogether({MapRequest(LivingRoom)});
    EXPECT_EQ(Manager()->GetNumPendingRenders(), 1u);
    // The first answer was dropped; the queue went on.
    EXPECT_EQ(RowsOf(Wait(Calls[0])), LivingRoomRows);
    EXPECT_EQ(RowsOf(Wait(Send(MapRequest(Courtyard)))), 4u);
    size_t Errors = 0;
    for (const FLogLine& Line : Log.Lines()) Errors += Line.Verbosity == ELogVerbosity::Error ? 1 : 0;
    EXPECT_EQ(Errors, 0u);
}

} // namespace
