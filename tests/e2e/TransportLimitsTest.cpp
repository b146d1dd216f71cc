// The real server and client at their limits: a stop while large requests are
// being read, the connection limit setting, and answers the client refuses.
#include "RawClient.h"
#include "TestProject.h"
#include "WireFrame.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

TEST(TransportLimits, SigtermWhileLargeRequestsAreBeingReadEndsPromptly)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    constexpr int Clients = 8;
    std::vector<std::unique_ptr<FRawClient>> Connections;
    std::atomic<bool> bSending{true};
    std::vector<std::thread> Senders;
    for (int I = 0; I < Clients; ++I)
    {
        // Each client connects before its sender thread starts, and the unique_ptr in Connections
        // keeps the raw pointer that the lambda captures valid until after the joins at the end.
        Connections.push_back(std::make_unique<FRawClient>(Server.Port()));
        FRawClient* Client = Connections.back().get();
        Senders.emplace_back([Client, &bSending] {
            // The header announces WireFrame::MaxRequestSize bytes, then up to 250 chunks of 64
            // KiB follow (16,384,000 bytes per client), so the server is still reading bodies when
            // the signal comes.
            if (!Client->SendBytes(WireFrame::FormatHeader(WireFrame::MaxRequestSize))) return;
            const std::string Chunk(64 * 1024, 'z');
            for (int Sent = 0; bSending.load() && Sent < 250; ++Sent)
            {
                if (!Client->SendBytes(Chunk)) return;
            }
        });
    }
    // Tags count from [0], so the line tagged [7] shows that the eighth connection's header has
    // been read and all eight reads are under way before SIGTERM.
    ASSERT_TRUE(Server.WaitForLog("[7] Received request of size: " + std::to_string(WireFrame::MaxRequestSize)));
    const auto Start = std::chrono::steady_clock::now();
    // Stop sends SIGTERM and waits up to 5 s; the test wants exit status 0 and also an end within
    // 3 s of the signal.
    EXPECT_EQ(Server.Process().Stop(SIGTERM, 5s), 0) << Server.Log();
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 3s);
    // Senders are told to stop and writing is shut down on every socket before the joins, so no
    // thread keeps sending chunks to a server that has ended.
    bSending = false;
    for (auto& Client : Connections) Client->ShutdownWrite();
    for (std::thread& Sender : Senders) Sender.join();
}

TEST(TransportLimits, ConnectionLimitIsASetting)
{
    // TAVIK_MAX_CONNECTIONS=2 is passed to the server, and the two raw clients below fill that
    // limit.
    FServerUnderTest Server({}, true, {"TAVIK_MAX_CONNECTIONS=2"});
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    FRawClient First(Server.Port());
    FRawClient Second(Server.Port());
    // The log line tagged [1] shows that the server has taken the second connection, so the next
    // request is the third and does not race the first two.
    ASSERT_TRUE(Server.WaitForLog("[1] Starting Tcp socket thread"));

    // Status Ok means the exchange itself worked; the refusal arrives as an error answer.
    const auto Busy = Server.Send(orsem::RequestWrapper());
    ASSERT_EQ(Busy.Status, TavikClient::EStatus::Ok) << Busy.Detail;
    EXPECT_EQ(
        Busy.Response.error().error_message(), "The server is busy: too many connections are open. Try again shortly.");
    EXPECT_TRUE(Server.WaitForLog(": 2 connections are open, the limit is 2"));

    // Closing the first client and waiting for the server's log line frees one slot, so the
    // version request is the second open connection and is served.
    First.Close();
    ASSERT_TRUE(Server.WaitForLog("[0] Client closed the connection without a request"));
    orsem::RequestWrapper Version;
    Version.mutable_version();
    const auto Served = Server.Send(Version);
    ASSERT_EQ(Served.Status, TavikClient::EStatus::Ok) << Served.Detail;
    EXPECT_TRUE(Served.Response.has_version());
}

// A peer that answers every connection with fixed bytes.
class FFixedAnswerPeer
{
public:
    explicit FFixedAnswerPeer(std::string InAnswer) : Answer(std::move(InAnswer))
    {
        Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Address is zeroed, so sin_port is 0 and bind takes a free loopback port; getsockname
        // then reads back the port that was chosen.
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address));
        ::listen(Fd, 4);
        socklen_t Length = sizeof(Address);
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length);
        PeerPort = ntohs(Address.sin_port);
        // The thread serves one connection only: it sends Answer, then reads until the client
        // closes.
        Thread = std::thread([this] {
            const int Client = ::accept(Fd, nullptr, nullptr);
            if (Client >= 0)
            {
                ::send(Client, Answer.data(), Answer.size(), MSG_NOSIGNAL);
                // Held open: the client must stop on the header, not on a close.
                char Byte;
                while (::recv(Client, &Byte, 1, 0) > 0)
                {}
                ::close(Client);
            }
        });
    }
    // Shutting down the listening socket lets a still-waiting accept return, so the join does not
    // hang when no client ever connected.
    ~FFixedAnswerPeer()
    {
        ::shutdown(Fd, SHUT_RDWR);
        Thread.join();
        ::close(Fd);
    }
    int Port() const { return PeerPort; }

private:
    std::string Answer;
    int Fd = -1;
    int PeerPort = 0;
    std::thread Thread;
};

TEST(TransportLimits, ClientRefusesBadAnswersWithStatus3)
{
    struct FCase
    {
        const char* Name;
        std::string Answer;
        std::vector<std::string> Options;
        const char* Said;
    };
    // Each case gives the bytes the client must refuse and the text its stderr must contain.
    const FCase Cases[] = {
        {"twelve nines", "999999999999" + std::string(100, 'x'), {},
            "announces 999999999999 bytes, more than the limit of 1610612736"},
        {"negative", "-00000000001", {}, "announces a negative length (-1)"},
        {"over --max-answer", WireFrame::FormatHeader(5000) + std::string(5000, 'x'), {"--max-answer", "4096"},
            "announces 5000 bytes, more than the limit of 4096 (--max-answer)"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FFixedAnswerPeer Peer(Case.Answer);
        // Case options go after the port and timeout but before the version command.
        std::vector<std::string> Arguments = {"--port", std::to_string(Peer.Port()), "--timeout", "5"};
        Arguments.insert(Arguments.end(), Case.Options.begin(), Case.Options.end());
        Arguments.push_back("version");
        const FRunResult Result = RunProgram(ClientBinary(), Arguments, 20s);
        EXPECT_EQ(Result.ExitStatus, 3) << Result.Stderr;
        EXPECT_NE(Result.Stderr.find(Case.Said), std::string::npos) << Result.Stderr;
    }
}

} // namespace
