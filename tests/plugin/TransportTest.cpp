// The transport over real loopback sockets: framing, ids, lifecycle, a client
// that leaves before its answer, refusal of bad frames, and load.
#include "RawClient.h"
#include "TavikClient.h"
#include "TransportFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using WireFrame::MakeFrame;

// Builds a request with only its version field set; the empty version message serializes to a tag
// byte and a zero length, which is the "size: 2" checked below.
std::string VersionRequestBody()
{
    orsem::RequestWrapper Request;
    Request.mutable_version();
    return Request.SerializePartialAsString();
}

// Returns the answer's error message, which in these tests carries the connection id as "id=N".
// The parse result is ignored, so a bad answer shows up only when the compared text does not
// match.
std::string IdOf(const std::string& ResponseBody)
{
    orsem::RespondWrapper Response;
    Response.ParseFromString(ResponseBody);
    return Response.error().error_message();
}

TEST_F(FTransportTest, AnswersEachConnectionOnceUnderItsOwnId)
{
    FRawClient First(Port);
    FRawClient Second(Port);
    ASSERT_TRUE(First.IsConnected() && Second.IsConnected());
    // Both connected before either speaks: ids are given at accept time.
    ASSERT_TRUE(PumpUntil([&] { return Manager->GetNumConnections() == 2; }));
    // Second speaks first, so ids given in request order would have made it id=0; id=1 shows they
    // follow accept order.
    ASSERT_TRUE(Second.SendBytes(MakeFrame(VersionRequestBody())));
    ASSERT_TRUE(First.SendBytes(MakeFrame(VersionRequestBody())));

    std::string FirstBody, SecondBody;
    ASSERT_TRUE(PumpWhile<bool>([&] { return First.ReadFrame(FirstBody) && Second.ReadFrame(SecondBody); }));
    EXPECT_EQ(IdOf(FirstBody), "id=0");
    EXPECT_EQ(IdOf(SecondBody), "id=1");
    // Received records each request the fixture's handler got. Two entries means each connection's
    // request was dispatched exactly once.
    ASSERT_EQ(Received.size(), 2u);
    EXPECT_TRUE(Received[0].Request.has_version());

    // One exchange per connection: the server closes it after answering.
    EXPECT_TRUE(First.WaitForClose(2s));
    EXPECT_TRUE(Log.Contains("VeltrinServerLog", ELogVerbosity::Log, "[0] Starting Tcp socket thread"));
    EXPECT_TRUE(Log.Contains("VeltrinServerLog", ELogVerbosity::Log, "[0] Received request of size: 2"));
    EXPECT_TRUE(Log.Contains("VeltrinServerLog", ELogVerbosity::Log, "[0] Read message successfully"));
    // The logged size is the body length that ReadFrame returned, without the 12-byte header.
    EXPECT_TRUE(PumpUntil(
        [&] { return Log.Contains("[0] Successfully sent message of size: " + std::to_string(FirstBody.size())); }));
}

TEST_F(FTransportTest, SplitHeaderAndSlowBodyAreGathered)
{
    orsem::RequestWrapper Request;
    Request.mutable_map()->set_map_name(std::string(300, 'm'));
    // A 300-byte map name makes the body long enough for the cut at byte 100 to fall inside it.
    const std::string Frame = MakeFrame(Request.SerializePartialAsString());

    FRawClient Client(Port);
    // Pauses longer than the worker's poll interval, so that receives find
    // nothing pending between the pieces.
    auto SendSlowly = [&] {
        // With a 12-byte header, the pieces are 5 bytes (inside the header), 7 (the header's end),
        // 88 (part of the body) and Frame.size() - 100 (the rest).
        const size_t Cuts[] = {5, 12, 100, Frame.size()};
        size_t From = 0;
        for (const size_t To : Cuts)
        {
            if (!Client.SendBytes(Frame.substr(From, To - From))) return false;
            From = To;
            std::this_thread::sleep_for(300ms);
        }
        std::string Body;
        // The read sits inside the same lambda as the sends, so the whole exchange runs under one
        // PumpWhile.
        return Client.ReadFrame(Body) && IdOf(Body) == "id=0";
    };
    EXPECT_TRUE(PumpWhile<bool>(SendSlowly));
    ASSERT_EQ(Received.size(), 1u);
    EXPECT_EQ(Received[0].Request.map().map_name(), std::string(300, 'm'));
}

TEST_F(FTransportTest, RefusesImpossibleLengthsAndGoesOnServing)
{
    struct FCase
    {
        const char* Header;
        const char* Logged;
    };
    // Each case is a header with no body, so the refusal must come from the length alone: a
    // negative value, one over the cap, and the largest twelve-digit value.
    const FCase Cases[] = {
        {"-00000000001", "Received request of size: -1"},
        {"000100000000", "Received request of size: 100000000"}, // above the 64 MiB cap
        {"999999999999", "Received request of size: 999999999999"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Header);
        // Clearing per case keeps the log checks from matching lines left by an earlier
        // connection.
        Log.Clear();
        FRawClient Client(Port);
        ASSERT_TRUE(Client.SendBytes(Case.Header));
        EXPECT_TRUE(PumpWhile<bool>([&] { return Client.WaitForClose(5s); }));
        FGameThread::Get().RunOnce(std::chrono::milliseconds(50));
        bool bRefusedLogged = false;
        for (const FLogLine& Line : Log.Lines())
        {
            // The refusal line is checked separately from the size line, because the refusal text
            // alone does not say how the header was read.
            bRefusedLogged |= Line.Message.find("Refused request of size") != std::string::npos;
        }
        EXPECT_TRUE(bRefusedLogged);
        bool bSizeLogged = false;
        for (const FLogLine& Line : Log.Lines())
        {
            // The logged size is the parsed value. For "-00000000001" it is -1, so a negative sign
            // is read rather than rejected as a non-digit.
            bSizeLogged |= Line.Message.find(Case.Logged) != std::string::npos;
        }
        EXPECT_TRUE(bSizeLogged);
    }
    // No refused header reaches the dispatcher.
    EXPECT_TRUE(Received.empty());

    // Still serving.
    const auto Answer = PumpWhile<TavikClient::FResult>([&] {
        TavikClient::FOptions Options;
        Options.Port = Port;
        Options.Timeout = 5s;
        // A default request over the normal client: an Ok status shows the listener still accepts
        // after three refused connections.
        return TavikClient::Send(Options, orsem::RequestWrapper());
    });
    EXPECT_EQ(Answer.Status, TavikClient::EStatus::Ok) << Answer.Detail;
}

TEST_F(FTransportTest, EmptyAndGarbageBodiesReachTheDispatcher)
{
    const std::string Bodies[] = {
        std::string(), std::string("\xff\xff\xff\xff garbage", 13), std::string("\x0a\x05\x01", 3)};
    for (const std::string& Body : Bodies)
    {
        FRawClient Client(Port);
        ASSERT_TRUE(Client.SendBytes(MakeFrame(Body)));
        std::string Answer;
        EXPECT_TRUE(PumpWhile<bool>([&] { return Client.ReadFrame(Answer); }));
    }
    ASSERT_EQ(Received.size(), 3u);
    // The empty body parses to a request with neither field set.
    EXPECT_FALSE(Received[0].Request.has_project() || Received[0].Request.has_version());
}

TEST_F(FTransportTest, SecondRequestOnAnsweredConnectionIsNeverRead)
{
    FRawClient Client(Port);
    // Both frames go out in one send, so the second is already waiting on the socket when the
    // first is answered.
    ASSERT_TRUE(Client.SendBytes(MakeFrame(VersionRequestBody()) + MakeFrame(VersionRequestBody())));
    std::string Body;
    ASSERT_TRUE(PumpWhile<bool>([&] { return Client.ReadFrame(Body); }));
    EXPECT_TRUE(PumpWhile<bool>([&] { return Client.WaitForClose(3s); }));
    // Only one request is dispatched: the server closes after its answer without reading the
    // second frame.
    EXPECT_EQ(Received.size(), 1u);
}

TEST_F(FTransportTest, WorkerOfAClosedPeerEndsAtOnce)
{
    {
        FRawClient Client(Port);
        ASSERT_TRUE(PumpUntil([&] { return Manager->GetNumConnections() == 1; }));
        // Five of the twelve header bytes go out, then the client is destroyed at the end of the
        // block and its connection closes.
        Client.SendBytes("00000"); // part of a header, then gone
    }
    // Well before the server's next sweep (at the next accept), the worker
    // has noticed and finished: a response for it is refused.
    EXPECT_TRUE(PumpUntil(
        [&] { return Log.Contains("[0] Client closed the connection in the middle of a request header"); }, 2s));
    orsem::RespondWrapper Late;
    Late.mutable_version();
    // SendPacket returns false once connection 0 has no live worker. Each try gets a fresh copy of
    // Late, and PumpUntil retries for up to a second.
    EXPECT_TRUE(PumpUntil([&] { return !Manager->SendPacket(orsem::RespondWrapper(Late), 0); }, 1s));
    EXPECT_TRUE(Received.empty());
}

TEST_F(FTransportTest, HalfClosedClientStillGetsItsAnswer)
{
    FRawClient Client(Port);
    ASSERT_TRUE(Client.SendBytes(MakeFrame(VersionRequestBody())));
    // Only the client's sending side is shut; the answer must still arrive on the receiving side.
    Client.ShutdownWrite();
    std::string Body;
    EXPECT_TRUE(PumpWhile<bool>([&] { return Client.ReadFrame(Body); }));
    EXPECT_EQ(IdOf(Body), "id=0");
}

TEST_F(FTransportTest, AClientThatClosesBeforeItsAnswerIsReportedAndRaisesItsFlag)
{
    bAnswer = false;
    std::vector<int32> Left;
    // Collects the id given to each OnClientLeft broadcast.
    Manager->OnClientLeft().AddLambda([&Left](int32 Id) { Left.push_back(Id); });
    const auto Flag = std::make_shared<FCancelFlag>();
    {
        FRawClient Client(Port);
        ASSERT_TRUE(Client.SendBytes(VersionFrame()));
        ASSERT_TRUE(PumpUntil([&] { return Received.size() == 1; }));
        // The flag is registered while connection 0 is still waiting for an answer, since the
        // fixture does not answer here.
        Manager->CancelOnClientLeft(0, Flag);
        // Waiting for its answer is not leaving.
        PumpUntil([] { return false; }, 300ms);
        EXPECT_FALSE(Flag->IsRaised());
        EXPECT_FALSE(Manager->HasClientLeft(0));
        EXPECT_TRUE(Left.empty());
    }
    // Raised from the connection's own thread: the game thread is not pumped
    // (a render would be holding it).
    const auto Deadline = std::chrono::steady_clock::now() + 2s;
    while (!Flag->IsRaised() && std::chrono::steady_clock::now() < Deadline) std::this_thread::sleep_for(5ms);
    // The flag is checked again only after the client's scope has closed its socket.
    EXPECT_TRUE(Flag->IsRaised());
    EXPECT_TRUE(Manager->HasClientLeft(0));
    EXPECT_TRUE(PumpUntil([&] { return !Left.empty(); }, 2s));
    EXPECT_EQ(Left, std::vector<int32>{0});
    // The log names the case: the client closed while an answer was still owed.
    EXPECT_TRUE(Log.Contains("[0] Client closed the connection before its answer"));

    // Handed over once the client has left, a flag is raised at once; an
    // unknown connection has no client that could leave.
    const auto Late = std::make_shared<FCancelFlag>();
    Manager->CancelOnClientLeft(0, Late);
    EXPECT_TRUE(Late->IsRaised());
    EXPECT_FALSE(Manager->HasClientLeft(12345));
    // The lambda captures the local Left by reference, and Left dies with this test body.
    Manager->OnClientLeft().Clear();
}

TEST_F(FTransportTest, ResponseToAFinishedConnectionIsRefused)
{
    FRawClient Client(Port);
    ASSERT_TRUE(Client.SendBytes(MakeFrame(VersionRequestBody())));
    std::string Body;
    ASSERT_TRUE(PumpWhile<bool>([&] { return Client.ReadFrame(Body); }));
    orsem::RespondWrapper Late;
    Late.mutable_version();
    // Connection 0 has been answered, so sending to it again is refused once its worker is done.
    EXPECT_TRUE(PumpUntil([&] { return !Manager->SendPacket(orsem::RespondWrapper(Late), 0); }));
    // An id that was never given is refused at once.
    EXPECT_FALSE(Manager->SendPacket(orsem::RespondWrapper(Late), 12345));
}

TEST_F(FTransportTest, StartStopRestartKeepsIdsGoing)
{
    // Start on a running server returns true and only logs a warning; the current listener and
    // port stay.
    EXPECT_TRUE(Manager->Start(0));
    EXPECT_TRUE(Log.Contains("VeltrinServerLog", ELogVerbosity::Warning, "Server already running"));

    {
        FRawClient Client(Port);
        ASSERT_TRUE(Client.SendBytes(MakeFrame(VersionRequestBody())));
        std::string Body;
        ASSERT_TRUE(PumpWhile<bool>([&] { return Client.ReadFrame(Body); }));
        EXPECT_EQ(IdOf(Body), "id=0");
    }
    // The idle connection is the second accepted, so it is logged as [1].
    FRawClient Idle(Port);
    ASSERT_TRUE(PumpUntil([&] { return Log.Contains("[1] Starting Tcp socket thread"); }));

    // Another port: the old listener and every connection go.
    const int OtherPort = [] {
        // A socket bound to loopback port 0 gets a port from the system, which is then used for
        // the restart.
        FTcpSocketBuilder Probe("probe");
        auto Socket = Probe.BoundToEndpoint(FIPv4Endpoint(FIPv4Address::Loopback, 0)).Build();
        return static_cast<int>(Socket->GetPortNo());
    }();
    // Starting on another port stops the running server first: its listener closes and so does
    // every connection, including Idle.
    ASSERT_TRUE(Manager->Start(OtherPort));
    EXPECT_TRUE(Log.Contains("VeltrinServerLog", ELogVerbosity::Warning, "Stopping running server"));
    EXPECT_TRUE(Log.Contains("VeltrinServerLog", ELogVerbosity::Display, "Stop Server"));
    EXPECT_TRUE(
        Log.Contains("VeltrinServerLog", ELogVerbosity::Display, "Start listening on " + std::to_string(OtherPort)));
    EXPECT_EQ(Manager->GetNumConnections(), 0);
    EXPECT_TRUE(Idle.WaitForClose(2s));
    EXPECT_FALSE(FRawClient(Port).IsConnected());

    Manager->Stop();
    EXPECT_FALSE(Manager->IsRunning());
    ASSERT_TRUE(Manager->Start(OtherPort));
    FRawClient Later(OtherPort);
    ASSERT_TRUE(Later.SendBytes(MakeFrame(VersionRequestBody())));
    std::string Body;
    ASSERT_TRUE(PumpWhile<bool>([&] { return Later.ReadFrame(Body); }));
    // Ids 0 and 1 were used before the Stop and the restarts, so the next connection gets id 2;
    // the counter does not reset.
    EXPECT_EQ(IdOf(Body), "id=2");
}

TEST_F(FTransportTest, PortInUseIsReported)
{
    std::vector<std::pair<std::string, int32>> Errors;
    // A second manager tries to bind the port the fixture's manager already holds.
    UNetworkManager* Other = NewObject<UNetworkManager>();
    Other->OnError().AddLambda([&](const std::string& Message, int32 Id) { Errors.emplace_back(Message, Id); });
    EXPECT_FALSE(Other->Start(Port));
    EXPECT_FALSE(Other->IsRunning());
    const std::string Expected =
        "Cannot start listening on port " + std::to_string(Port) + ". The port might already be in use.";
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0].first, Expected);
    // The error carries -1 as its id because it belongs to no connection.
    EXPECT_EQ(Errors[0].second, -1);
    EXPECT_TRUE(Log.Contains("VeltrinServerLog", ELogVerbosity::Error, Expected));
    DestroyObject(Other);
}

// Unknown groups nest as deep as the client likes; the parser follows them
// up to its recursion limit on the worker's own (small) stack.
TEST_F(FTransportTest, DeeplyNestedBodyIsParsedOnTheWorkerStack)
{
    // Depths on either side of 100 and one far past it. Every case must still get an answer frame,
    // so the worker survives even when the parser gives up.
    for (const int Depth : {99, 100, 101, 5000})
    {
        std::string Body;
        for (int I = 0; I < Depth; ++I) Body += "\xa3\x06"; // field 100, start group
        for (int I = 0; I < Depth; ++I) Body += "\xa4\x06"; // field 100, end group
        Body += "\x42\x00";                                 // version {}
        FRawClient Client(Port);
        ASSERT_TRUE(Client.SendBytes(MakeFrame(Body)));
        std::string Answer;
        EXPECT_TRUE(PumpWhile<bool>([&] { return Client.ReadFrame(Answer); })) << Depth;
    }
    // All four bodies, including those past the parser's depth, reach the dispatcher.
    EXPECT_EQ(Received.size(), 4u);
}

TEST_F(FTransportTest, TwoHundredClientsAtOnce)
{
    constexpr int Clients = 200;
    std::vector<std::string> Answers(Clients);
    std::atomic<int> Done{0};
    std::vector<std::thread> Threads;
    for (int I = 0; I < Clients; ++I)
    {
        Threads.emplace_back([&, I] {
            TavikClient::FOptions Options;
            Options.Port = Port;
            Options.Timeout = 60s;
            orsem::RequestWrapper Request;
            Request.mutable_version();
            const auto Result = TavikClient::Send(Options, Request);
            if (Result.Status == TavikClient::EStatus::Ok)
            {
                Answers[I] = Result.Response.error().error_message();
            }
            ++Done;
        });
    }
    // The main thread pumps until every client has finished, and only then joins them.
    EXPECT_TRUE(PumpUntil([&] { return Done.load() == Clients; }, 120s));
    for (std::thread& Thread : Threads) Thread.join();

    std::set<std::string> Distinct(Answers.begin(), Answers.end());
    // 200 distinct messages means every connection got its own id. A client whose send failed
    // leaves "", which the next line rules out.
    EXPECT_EQ(Distinct.size(), static_cast<size_t>(Clients));
    EXPECT_EQ(Distinct.count(""), 0u);
    EXPECT_EQ(Received.size(), static_cast<size_t>(Clients));
}

} // namespace

namespace {

TEST(FrameHeader, ReadsLikeAtoiWithoutOverflow)
{
    struct FCase
    {
        const char* Header;
        int64 Length;
    };
    // The cases follow atoi: leading blanks are skipped, a sign is taken, and reading stops at the
    // first non-digit ("12ab…" gives 12, all letters give 0). The full twelve nines fit in int64
    // without overflow.
    const FCase Cases[] = {
        {"000000001234", 1234},
        {"000000000000", 0},
        {"   12       ", 12},
        {"+00000000007", 7},
        {"-00000000001", -1},
        {"12ab34567890", 12},
        {"abcdefghijkl", 0},
        {"999999999999", 999999999999},
    };
    for (const FCase& Case : Cases)
    {
        EXPECT_EQ(WireFrame::ParseLength(Case.Header), Case.Length) << Case.Header;
    }
    EXPECT_EQ(WireFrame::FormatHeader(1234), "000000001234");
    // Lengths are at most ten digits; the twelve-digit header always fits.
    EXPECT_EQ(WireFrame::FormatHeader(4294967295u), "004294967295");
}

// The reader's body follows the bytes that arrive, not the length announced,
// and a frame fed in any pieces comes out whole.
TEST(FrameReader, GrowsWithTheBytesAndRefusesBadLengths)
{
    using EStatus = WireFrame::FFrameReader::EStatus;
    const std::string Body(300000, 'x');
    const std::string Frame = WireFrame::MakeFrame(Body);
    // Pieces of 1, 5 and 4096 bytes, and one as large as the frame. In that last case Prepare
    // first offers only the 12 header bytes, then the body.
    for (const size_t Piece : {size_t(1), size_t(5), size_t(4096), Frame.size()})
    {
        WireFrame::FFrameReader Reader(WireFrame::MaxRequestSize);
        size_t Offset = 0;
        while (Reader.GetStatus() == EStatus::NeedMore)
        {
            // Prepare may offer less than Piece. The loop copies exactly Room.size() bytes, so
            // Offset tracks what was committed.
            const std::span<char> Room = Reader.Prepare(Piece);
            ASSERT_FALSE(Room.empty());
            std::memcpy(Room.data(), Frame.data() + Offset, Room.size());
            Offset += Room.size();
            Reader.Commit(Room.size());
        }
        EXPECT_EQ(Reader.GetStatus(), EStatus::Complete) << Piece;
        EXPECT_EQ(Offset, Frame.size()) << Piece;
        // GetBody points at the received bytes, and the announced length bounds the copy.
        EXPECT_EQ(std::string(Reader.GetBody(), Reader.GetAnnouncedLength()), Body) << Piece;
    }

    struct FCase
    {
        const char* Header;
        int64 MaxBody;
        EStatus Status;
    };
    // -1 is negative, 101 is one over a MaxBody of 100, and the twelve nines exceed MaxAnswerSize.
    // Exactly 100 is allowed and waits for the body, and 0 completes with an empty body straight
    // after the header.
    const FCase Cases[] = {
        {"-00000000001", 100, EStatus::BadLength},
        {"000000000101", 100, EStatus::BadLength},
        {"999999999999", WireFrame::MaxAnswerSize, EStatus::BadLength},
        {"000000000100", 100, EStatus::NeedMore},
        {"000000000000", 100, EStatus::Complete},
    };
    for (const FCase& Case : Cases)
    {
        WireFrame::FFrameReader Reader(Case.MaxBody);
        const std::span<char> Room = Reader.Prepare(64);
        // Before the header is complete the room offered is the 12 header bytes, though 64 were
        // asked for.
        ASSERT_EQ(Room.size(), 12u);
        std::memcpy(Room.data(), Case.Header, 12);
        EXPECT_EQ(Reader.Commit(12), Case.Status) << Case.Header;
    }

    // A header announcing the largest answer takes memory only as the body
    // arrives: ten bytes in, the room offered is one read's worth.
    WireFrame::FFrameReader Large(WireFrame::MaxAnswerSize);
    const std::string Header = WireFrame::FormatHeader(WireFrame::MaxAnswerSize);
    std::memcpy(Large.Prepare(12).data(), Header.data(), 12);
    Large.Commit(12);
    EXPECT_EQ(Large.Prepare(10).size(), 10u);
    Large.Commit(10);
    // Ten bytes committed count as ten received, while the announced length keeps the status at
    // NeedMore.
    EXPECT_EQ(Large.GetBodyReceived(), 10);
    EXPECT_EQ(Large.GetStatus(), EStatus::NeedMore);
}

} // namespace
