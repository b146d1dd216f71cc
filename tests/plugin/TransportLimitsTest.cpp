// What a connection may cost the transport, tried as an attacker would over
// real loopback sockets: memory that follows the bytes, the server-wide
// budget, deadlines, the connection limit, costly parses, oversized answers
// and stopping while requests are being read. Every case is bounded in time
// and in connections.
#include "RawClient.h"
#include "TavikClient.h"
#include "TransportFixture.h"
#include "VeltrinRequestArena.h"
#include "WireFrame.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

bool LogHas(const FLogCapture& Log, const std::string& Part)
{
    for (const FLogLine& Line : Log.Lines())
    {
        if (Line.Message.find(Part) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

// A render-info request carrying Count empty script parameters: two bytes on
// the wire each, an object each once parsed.
std::string ScriptParameterBody(int Count)
{
    std::string Parameters;
    Parameters.reserve(static_cast<size_t>(Count) * 2);
    for (int I = 0; I < Count; ++I)
    {
        Parameters += std::string("\x0a\x00", 2);
    }
    orsem::RequestWrapper Request;
    Request.mutable_render_info()->mutable_script_parameters();
    std::string Body = Request.SerializeAsString();
    // render_info { script_parameters { <Parameters> } }, lengths as varints.
    auto Varint = [](size_t Value) {
        std::string Out;
        do
        {
            Out += static_cast<char>((Value & 0x7f) | (Value > 0x7f ? 0x80 : 0));
            Value >>= 7;
        } while (Value);
        return Out;
    };
    const std::string Inner = "\x0a" + Varint(Parameters.size()) + Parameters;
    return "\x2a" + Varint(Inner.size()) + Inner;
}

class FTransportLimitsTest : public FTransportTest
{
protected:
    void Limit(const std::function<void(FTransportLimits&)>& Change)
    {
        FTransportLimits Limits = Manager->GetLimits();
        Change(Limits);
        Manager->SetLimits(Limits);
    }
};

TEST_F(FTransportLimitsTest, BodyMemoryFollowsTheBytesThatArriveNotTheLengthAnnounced)
{
    constexpr int Clients = 40;
    constexpr int64 Announced = 15ll << 20;
    constexpr int Sent = 1000;
    const long Before = ResidentKiB();
    std::vector<std::unique_ptr<FRawClient>> Connections;
    for (int I = 0; I < Clients; ++I)
    {
        Connections.push_back(std::make_unique<FRawClient>(Port));
        ASSERT_TRUE(Connections.back()->SendBytes(WireFrame::FormatHeader(Announced) + std::string(Sent, 'x')));
    }
    // Counted as they arrive: exactly the bytes sent, not 40 x 15 MiB.
    ASSERT_TRUE(PumpUntil([&] { return Manager->GetRequestBytesInFlight() == int64(Clients) * Sent; }, 10s))
        << Manager->GetRequestBytesInFlight();
    EXPECT_LT(ResidentKiB() - Before, 48 * 1024) << "resident KiB before " << Before;

    Connections.clear();
    EXPECT_TRUE(PumpUntil([&] { return Manager->GetRequestBytesInFlight() == 0; }, 5s));
}

TEST_F(FTransportLimitsTest, BudgetRefusesTheConnectionThatWouldExceedItButNeverASmallRequest)
{
    Limit([](FTransportLimits& L) { L.RequestBudget = 4 << 20; });
    const std::string Header = WireFrame::FormatHeader(3 << 20);

    FRawClient First(Port);
    ASSERT_TRUE(First.SendBytes(Header + std::string(5 << 19, 'a'))); // 2.5 MiB of 3
    ASSERT_TRUE(PumpUntil([&] { return Manager->GetRequestBytesInFlight() == (5 << 19); }));

    FRawClient Second(Port);
    // Sent from another thread: the server stops reading it half-way.
    std::thread Sender([&] { Second.SendBytes(Header + std::string(2 << 20, 'b')); });
    EXPECT_TRUE(PumpWhile<bool>([&] { return Second.WaitForClose(5s); }));
    Sender.join();
    EXPECT_TRUE(LogHas(
        Log, "Refused request of size 3145728: the server's budget of 4194304 bytes for requests being read is spent"));

    // With the budget spent, a small request is still served.
    FRawClient Small(Port);
    ASSERT_TRUE(Small.SendBytes(VersionFrame()));
    std::string Answer;
    EXPECT_TRUE(PumpWhile<bool>([&] { return Small.ReadFrame(Answer, 5s); }));

    // The first connection was never refused; closing it frees its share.
    EXPECT_EQ(Manager->GetRequestBytesInFlight(), 5 << 19);
    First.Close();
    EXPECT_TRUE(PumpUntil([&] { return Manager->GetRequestBytesInFlight() == 0; }, 5s));
}

TEST_F(FTransportLimitsTest, SlowOrSilentClientsAreClosedOnTime)
{
    Limit([](FTransportLimits& L) {
        L.HeaderTimeout = 300ms;
        L.ProgressTimeout = 250ms;
        L.MinBodyBytesPerSecond = 1000;
    });
    struct FCase
    {
        const char* Name;
        std::string Opening; // sent at once
        bool bTrickle;       // then one byte every 100 ms
        const char* Logged;
    };
    const FCase Cases[] = {
        {"silent", "", false, "No request header within 0.3 s; closing the connection"},
        {"part of a header", "00000", false, "No request header within 0.3 s; closing the connection"},
        {"header split and slow", "000", true, "No request header within 0.3 s; closing the connection"},
        {"stalled body", WireFrame::FormatHeader(100) + "0123456789", false, "Unable to read full message"},
        // Progress every 100 ms, but 1,500 bytes at 1,000 a second plus the
        // 0.3 s allowance is 1.8 s in all.
        {"trickled body", WireFrame::FormatHeader(1500) + "x", true,
            "Request of size 1500 not complete within 2 s; closing the connection"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        Log.Clear();
        FRawClient Client(Port);
        ASSERT_TRUE(Client.SendBytes(Case.Opening));
        const auto Start = std::chrono::steady_clock::now();
        const bool bClosed = PumpWhile<bool>([&] {
            for (int I = 0; I < 40; ++I)
            {
                if (Client.WaitForClose(100ms)) return true;
                if (Case.bTrickle) Client.SendBytes("1");
            }
            return false;
        });
        EXPECT_TRUE(bClosed);
        EXPECT_LT(std::chrono::steady_clock::now() - Start, 3s);
        FGameThread::Get().RunOnce(std::chrono::milliseconds(50));
        EXPECT_TRUE(LogHas(Log, Case.Logged));
    }
    EXPECT_TRUE(Received.empty());
}

TEST_F(FTransportLimitsTest, ConnectionsOverTheLimitAreRefusedAtOnceWithOneLogLine)
{
    Limit([](FTransportLimits& L) { L.MaxConnections = 3; });
    std::vector<std::unique_ptr<FRawClient>> Idle;
    for (int I = 0; I < 3; ++I)
    {
        Idle.push_back(std::make_unique<FRawClient>(Port));
    }
    ASSERT_TRUE(PumpUntil([&] { return Log.Contains("[2] Starting Tcp socket thread"); }));

    for (int I = 0; I < 6; ++I)
    {
        SCOPED_TRACE(I);
        FRawClient Excess(Port);
        std::string Answer;
        ASSERT_TRUE(PumpWhile<bool>([&] { return Excess.ReadFrame(Answer, 2s); }));
        orsem::RespondWrapper Busy;
        ASSERT_TRUE(Busy.ParseFromString(Answer));
        EXPECT_EQ(
            Busy.error().error_message(), "The server is busy: too many connections are open. Try again shortly.");
        EXPECT_TRUE(Excess.WaitForClose(1s));
    }
    // Six refusals within a second: one line.
    EXPECT_EQ(LogCount(Log, "connection(s), the last from 127.0.0.1:"), 1u);
    EXPECT_TRUE(LogHas(Log, "Refused 1 connection(s), the last from 127.0.0.1:"));
    EXPECT_TRUE(LogHas(Log, ": 3 connections are open, the limit is 3"));
    EXPECT_FALSE(Log.Contains("[3] Starting Tcp socket thread"));

    // A slot freed by a client that leaves is taken by the next one.
    Idle.pop_back();
    ASSERT_TRUE(PumpUntil([&] { return LogHas(Log, "[2] Client closed the connection without a request"); }));
    // The worker gives its slot back just after it logs the close, so on a
    // loaded machine the first attempt may still meet the full table.
    orsem::RespondWrapper Served;
    for (int Attempt = 0; Attempt < 100; ++Attempt)
    {
        FRawClient Next(Port);
        Next.SendBytes(VersionFrame());
        std::string Answer;
        ASSERT_TRUE(PumpWhile<bool>([&] { return Next.ReadFrame(Answer, 5s); }));
        ASSERT_TRUE(Served.ParseFromString(Answer));
        if (Served.error().error_message().rfind("The server is busy", 0) != 0) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(Served.error().error_message(), "id=3");
}

TEST_F(FTransportLimitsTest, AFinishedWorkerClosesItsDescriptorsWithoutWaitingForTheNextClient)
{
    auto Exchange = [&] {
        FRawClient Client(Port);
        std::string Answer;
        return Client.SendBytes(VersionFrame()) && PumpWhile<bool>([&] { return Client.ReadFrame(Answer, 5s); });
    };
    // The first exchange warms up whatever the process keeps open.
    ASSERT_TRUE(Exchange());
    ASSERT_TRUE(PumpUntil([&] { return LogHas(Log, "[0] Successfully sent message of size: "); }));
    std::this_thread::sleep_for(100ms);
    const int Baseline = CountDescriptors();

    ASSERT_TRUE(Exchange());
    // The finished connection stays listed until the next accept, but holds
    // no descriptor.
    EXPECT_TRUE(PumpUntil([&] { return CountDescriptors() <= Baseline; }, 2s))
        << CountDescriptors() << " vs " << Baseline;
    EXPECT_EQ(Manager->GetNumConnections(), 1);
}

TEST_F(FTransportLimitsTest, ARequestOfMillionsOfTinyPartsIsAnsweredWithAnError)
{
    const std::string Body = ScriptParameterBody(2'000'000);
    FRawClient Client(Port);
    ASSERT_TRUE(Client.SendBytes(WireFrame::MakeFrame(Body)));
    std::string Answer;
    ASSERT_TRUE(PumpWhile<bool>([&] { return Client.ReadFrame(Answer, 20s); }));
    orsem::RespondWrapper Response;
    ASSERT_TRUE(Response.ParseFromString(Answer));
    EXPECT_EQ(Response.error().error_message(),
        "The request is too large for the server to handle: it holds too many parts. Send fewer items per request.");
    EXPECT_TRUE(
        LogHas(Log, "[0] Refused request of size " + std::to_string(Body.size()) + ": parsing it would take about"));
    EXPECT_TRUE(Received.empty());
}

TEST_F(FTransportLimitsTest, MemoryOfLargeRequestsIsGivenBackWhenTheyEnd)
{
    bKeepRequests = false;
    // Warm-up: threads and pools reach their working size.
    {
        TavikClient::FOptions Options;
        Options.Port = Port;
        ASSERT_EQ(
            PumpWhile<TavikClient::FResult>([&] { return TavikClient::Send(Options, orsem::RequestWrapper()); }).Status,
            TavikClient::EStatus::Ok);
    }
    const long Before = ResidentKiB();
    // Five at once, each within the parse bound but tens of megabytes parsed.
    const std::string Frame = WireFrame::MakeFrame(ScriptParameterBody(600'000));
    std::vector<std::unique_ptr<FRawClient>> Clients;
    for (int I = 0; I < 5; ++I)
    {
        Clients.push_back(std::make_unique<FRawClient>(Port));
        ASSERT_TRUE(Clients.back()->SendBytes(Frame));
    }
    for (auto& Client : Clients)
    {
        std::string Answer;
        ASSERT_TRUE(PumpWhile<bool>([&] { return Client->ReadFrame(Answer, 30s); }));
    }
    Clients.clear();
    ASSERT_TRUE(PumpUntil([&] { return Manager->GetRequestBytesInFlight() == 0; }));
    EXPECT_LT(ResidentKiB() - Before, 32 * 1024) << "resident KiB before " << Before;
}

TEST_F(FTransportLimitsTest, AnAnswerOverTheLimitBecomesAnErrorAnswer)
{
    Limit([](FTransportLimits& L) { L.MaxAnswerSize = 1000; });
    AnswerPadding = std::string(5000, 'p');
    FRawClient Client(Port);
    ASSERT_TRUE(Client.SendBytes(VersionFrame()));
    std::string Answer;
    ASSERT_TRUE(PumpWhile<bool>([&] { return Client.ReadFrame(Answer, 5s); }));
    orsem::RespondWrapper Response;
    ASSERT_TRUE(Response.ParseFromString(Answer));
    EXPECT_EQ(Response.error().error_message(),
        "The answer is too large to send. Ask for fewer channels or a smaller image.");
    orsem::RespondWrapper Padded;
    Padded.mutable_error()->set_error_message("id=0" + AnswerPadding);
    EXPECT_TRUE(LogHas(Log, "[0] Answer of " + std::to_string(Padded.ByteSizeLong()) +
                                " bytes is larger than the limit of 1000; sending an error instead"));

    // A refused answer is logged with its connection id.
    orsem::RespondWrapper Late;
    Late.mutable_version();
    EXPECT_FALSE(Manager->SendPacket(std::move(Late), 4711));
    EXPECT_TRUE(Log.Contains("VeltrinServerLog", ELogVerbosity::Warning, "[4711] Answer not sent: no such connection"));
}

TEST_F(FTransportLimitsTest, StopEndsRequestsBeingReadAtOnce)
{
    constexpr int Clients = 8;
    std::vector<std::unique_ptr<FRawClient>> Connections;
    std::atomic<bool> bSending{true};
    std::vector<std::thread> Senders;
    for (int I = 0; I < Clients; ++I)
    {
        Connections.push_back(std::make_unique<FRawClient>(Port));
        FRawClient* Client = Connections.back().get();
        // A large body that keeps coming, so the reads never idle.
        Senders.emplace_back([Client, &bSending] {
            if (!Client->SendBytes(WireFrame::FormatHeader(15 << 20))) return;
            const std::string Chunk(64 * 1024, 'z');
            for (int Sent = 0; bSending.load() && Sent < 200; ++Sent)
            {
                if (!Client->SendBytes(Chunk)) return;
            }
        });
    }
    ASSERT_TRUE(PumpUntil([&] { return Manager->GetRequestBytesInFlight() > Clients * (1 << 20); }, 10s));
    const auto Start = std::chrono::steady_clock::now();
    Manager->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 1s);
    EXPECT_EQ(Manager->GetNumConnections(), 0);
    bSending = false;
    for (auto& Client : Connections)
    {
        Client->ShutdownWrite();
    }
    for (std::thread& Sender : Senders) Sender.join();
    EXPECT_EQ(Manager->GetRequestBytesInFlight(), 0);
}

// The estimate bounds what the parse takes: close to what the arena holds for
// requests of many shapes, never far below it. (Unknown fields live outside
// the arena; the estimate counts them all the same.)
TEST(RequestParseCost, TracksWhatTheArenaHolds)
{
    auto Cameras = [] {
        orsem::RequestWrapper Request;
        for (int I = 0; I < 20000; ++I)
        {
            orsem::CameraInfo* Camera = Request.mutable_render()->add_cameras();
            Camera->set_frame(I);
            for (int A = 0; A < 3; ++A) Camera->add_translation(1.5f * A), Camera->add_rotation(2.5f * A);
            Camera->set_aspect_ratio(1.77f);
            Camera->set_field_of_view(40.0f);
        }
        return Request.SerializePartialAsString();
    };
    auto Names = [] {
        orsem::RequestWrapper Request;
        for (int I = 0; I < 20000; ++I)
        {
            Request.mutable_console_commands()->mutable_commands()->add_start_console_commands(
                "r.Cmd " + std::to_string(I));
        }
        return Request.SerializeAsString();
    };
    struct FCase
    {
        const char* Name;
        std::string Body;
    };
    const FCase Cases[] = {
        {"cameras", Cameras()},
        {"short strings", Names()},
        {"script parameters", ScriptParameterBody(50000)},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FParsedRequest Parsed{FBudgetCharge()};
        Parsed.Parse(reinterpret_cast<const uint8*>(Case.Body.data()), static_cast<int64>(Case.Body.size()));
        const int64 Estimate = EstimateRequestParseCost(
            reinterpret_cast<const uint8*>(Case.Body.data()), static_cast<int64>(Case.Body.size()));
        const int64 Held = Parsed.GetSpaceAllocated();
        EXPECT_GE(Estimate * 2, Held) << Estimate << " estimated, " << Held << " held";
        EXPECT_LE(Estimate, Held * 4) << Estimate << " estimated, " << Held << " held";
    }
}

} // namespace
