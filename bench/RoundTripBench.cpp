// Round trip of a version request on a new connection (connect, send, read
// the whole answer, close), against tavik-server and against a minimal
// blocking TCP server on loopback that answers a fixed frame: the floor any
// server on this machine could reach. Both are measured in the same run with
// the same client, alternating request by request.
//
// Usage: roundtrip_bench [--requests N] [--server PATH] [--log-level L]
#include "BenchServer.h"
#include "WireFrame.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using FClock = std::chrono::steady_clock;

bool ReadFrame(int Fd)
{
    WireFrame::FFrameReader Reader(WireFrame::MaxRequestSize);
    while (Reader.GetStatus() == WireFrame::FFrameReader::EStatus::NeedMore)
    {
        const std::span<char> Room = Reader.Prepare(64 * 1024);
        if (Room.empty()) return false;
        const ssize_t N = ::recv(Fd, Room.data(), Room.size(), 0);
        if (N <= 0) return false;
        Reader.Commit(static_cast<size_t>(N));
    }
    return Reader.GetStatus() == WireFrame::FFrameReader::EStatus::Complete;
}

// The floor: accept, read one frame, write a fixed frame, close.
void RunFloorServer(int ListenFd, std::string Answer, std::atomic<bool>& bStop)
{
    while (!bStop.load())
    {
        const int Client = ::accept(ListenFd, nullptr, nullptr);
        if (Client < 0) continue;
        const int One = 1;
        ::setsockopt(Client, IPPROTO_TCP, TCP_NODELAY, &One, sizeof(One));
        if (ReadFrame(Client))
        {
            ::send(Client, Answer.data(), Answer.size(), MSG_NOSIGNAL);
        }
        ::close(Client);
    }
}

} // namespace

int main(int argc, char** argv)
{
    int Requests = 2000;
    const FBenchCommandLine Line = ParseBenchCommandLine(argc, argv,
        "usage: roundtrip_bench [--requests N] [--server PATH] [--log-level L]", {{"--requests", &Requests}});

    // The real server, on a temporary copy of the example project; its first
    // answer is also the fixed frame of the floor.
    FBenchServer Server(Line.ServerPath, Line.LogLevel);
    TavikClient::FResult First;
    if (!Server.WaitUntilUp(&First))
    {
        return 1;
    }
    const TavikClient::FOptions TavikOptions = Server.Options();
    orsem::RequestWrapper Request;
    Request.mutable_version();
    const std::string Answer = WireFrame::MakeFrame(First.Response.SerializeAsString());

    int FloorFd = -1;
    const int FloorPort = FindBenchPort(&FloorFd);
    std::atomic<bool> bStop{false};
    std::thread Floor(RunFloorServer, FloorFd, Answer, std::ref(bStop));
    TavikClient::FOptions FloorOptions = TavikOptions;
    FloorOptions.Port = FloorPort;

    std::vector<double> TavikMicros, FloorMicros;
    int Failures = 0;
    for (int I = 0; I < Requests; ++I)
    {
        for (const bool bTavik : {true, false})
        {
            const auto Start = FClock::now();
            const auto Result = TavikClient::Send(bTavik ? TavikOptions : FloorOptions, Request);
            const double Micros = std::chrono::duration<double, std::micro>(FClock::now() - Start).count();
            if (Result.Status != TavikClient::EStatus::Ok || !Result.Response.has_version())
            {
                ++Failures;
                continue;
            }
            (bTavik ? TavikMicros : FloorMicros).push_back(Micros);
        }
    }

    bStop = true;
    TavikClient::Send(FloorOptions, Request); // wakes the floor's accept
    Floor.join();
    ::close(FloorFd);

    if (TavikMicros.empty() || FloorMicros.empty())
    {
        std::fprintf(stderr, "roundtrip_bench: no successful requests\n");
        return 1;
    }
    const double TavikMedian = Percentile(TavikMicros, 0.5);
    const double FloorMedian = Percentile(FloorMicros, 0.5);
    std::printf(
        "requests per server: %d (failures %d), server log level %s\n", Requests, Failures, Line.LogLevel.c_str());
    std::printf("%-14s median %8.1f us   p90 %8.1f us   p99 %8.1f us\n", "tavik-server", TavikMedian,
        Percentile(TavikMicros, 0.9), Percentile(TavikMicros, 0.99));
    std::printf("%-14s median %8.1f us   p90 %8.1f us   p99 %8.1f us\n", "floor", FloorMedian,
        Percentile(FloorMicros, 0.9), Percentile(FloorMicros, 0.99));
    std::printf("ratio (median tavik-server / median floor): %.2f (target: within 2.00)\n", TavikMedian / FloorMedian);
    return Failures == 0 ? 0 : 1;
}
