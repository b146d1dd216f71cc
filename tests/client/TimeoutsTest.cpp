// The client's two time-outs: reaching the server, and waiting for the
// answer once connected (none at all when zero, as for renders).
#include "TavikClient.h"
#include "WireFrame.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using FClock = std::chrono::steady_clock;

// Binds to loopback with port 0, so the system picks a free port. getsockname reads that port back
// for the client to connect to.
int ListenOnLoopback(int Backlog, int& OutPort)
{
    const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);
    EXPECT_EQ(::listen(Fd, Backlog), 0);
    socklen_t Length = sizeof(Address);
    ::getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length);
    OutPort = ntohs(Address.sin_port);
    return Fd;
}

// Sets only the version request field, the smallest request that gets an answer.
orsem::RequestWrapper VersionRequest()
{
    orsem::RequestWrapper Request;
    Request.mutable_version();
    return Request;
}

TEST(ClientTimeouts, TheAnswerTimeoutBoundsTheWaitAndZeroWaitsForTheAnswer)
{
    orsem::RespondWrapper Answer;
    Answer.mutable_version()->set_version("1.0");
    Answer.mutable_version()->set_engine_version("test");
    // Wraps the serialized answer in the framing that Send reads.
    const std::string Bytes = WireFrame::MakeFrame(Answer.SerializeAsString());
    struct FCase
    {
        std::chrono::milliseconds Timeout;
        TavikClient::EStatus Expected;
    };
    // The peer answers after 600 ms. A 150 ms limit must end in TimedOut, while 0 waits with no
    // limit and gets the answer.
    for (const FCase& Case : {FCase{150ms, TavikClient::EStatus::TimedOut}, FCase{0ms, TavikClient::EStatus::Ok}})
    {
        SCOPED_TRACE(Case.Timeout.count());
        int Port = 0;
        const int Listener = ListenOnLoopback(4, Port);
        // Answers 600 ms after the request: past the short time-out.
        std::thread Peer([&] {
            const int Client = ::accept(Listener, nullptr, nullptr);
            // accept fails if the listener is closed or Send gave up early; the thread just ends.
            if (Client < 0) return;
            char Request[64];
            ::recv(Client, Request, sizeof(Request), 0);
            std::this_thread::sleep_for(600ms);
            ::send(Client, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
            ::close(Client);
        });
        TavikClient::FOptions Options;
        Options.Port = Port;
        Options.Timeout = Case.Timeout;
        const TavikClient::FResult Result = TavikClient::Send(Options, VersionRequest());
        // Joined before the listener closes so the peer's accept has finished with it.
        Peer.join();
        ::close(Listener);
        EXPECT_EQ(Result.Status, Case.Expected) << Result.Detail;
        if (Case.Expected == TavikClient::EStatus::Ok)
        {
            EXPECT_EQ(Result.Response.version().version(), "1.0");
        }
    }
}

TEST(ClientTimeouts, AServerThatNeverAcceptsFailsWithinTheConnectTimeoutEvenWithoutAnAnswerLimit)
{
    int Port = 0;
    // Backlog 0 keeps the accept queue as small as the system allows.
    const int Listener = ListenOnLoopback(0, Port);
    // Fill the accept queue so further handshakes are never answered.
    std::vector<int> Fillers;
    // Eight non-blocking connects fill the queue. Nothing ever accepts them, so the client's later
    // handshake gets no answer.
    for (int I = 0; I < 8; ++I)
    {
        const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Address.sin_port = htons(static_cast<uint16_t>(Port));
        ::connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address));
        Fillers.push_back(Fd);
    }
    std::this_thread::sleep_for(100ms);
    TavikClient::FOptions Options;
    Options.Port = Port;
    // Only the 400 ms connect limit bounds this call, because an answer timeout of 0 means no
    // limit.
    Options.ConnectTimeout = 400ms;
    Options.Timeout = 0ms;
    const auto Start = FClock::now();
    const TavikClient::FResult Result = TavikClient::Send(Options, VersionRequest());
    const auto Took = FClock::now() - Start;
    for (const int Fd : Fillers) ::close(Fd);
    ::close(Listener);
    EXPECT_EQ(Result.Status, TavikClient::EStatus::TimedOut) << Result.Detail;
    // The detail must say the time ran out while connecting, not while waiting for an answer.
    EXPECT_NE(Result.Detail.find("connecting"), std::string::npos) << Result.Detail;
    EXPECT_LT(Took, 5s);
}

} // namespace
