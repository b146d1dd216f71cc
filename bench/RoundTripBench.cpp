// Round trip of a version request on a new connection (connect, send, read
// the whole answer, close), against tavik-server and against a minimal
// blocking TCP server on loopback that answers a fixed frame: the floor any
// server on this machine could reach. Both are measured in the same run with
// the same client, alternating request by request.
//
// Usage: roundtrip_bench [--requests N] [--server PATH] [--log-level L]
#include "TavikClient.h"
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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using FClock = std::chrono::steady_clock;

int ListenOnFreePort(int& Port)
{
    const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int One = 1;
    ::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof(One));
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address));
    ::listen(Fd, 256);
    socklen_t Length = sizeof(Address);
    ::getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length);
    Port = ntohs(Address.sin_port);
    return Fd;
}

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

double Percentile(std::vector<double> Values, double P)
{
    std::sort(Values.begin(), Values.end());
    return Values[static_cast<size_t>(P * static_cast<double>(Values.size() - 1))];
}

} // namespace

int main(int argc, char** argv)
{
    int Requests = 2000;
    std::string ServerPath = TAVIK_SERVER_BINARY;
    std::string LogLevel = "Log";
    for (int I = 1; I + 1 < argc; I += 2)
    {
        const std::string Key = argv[I];
        if (Key == "--requests") Requests = std::atoi(argv[I + 1]);
        else if (Key == "--server") ServerPath = argv[I + 1];
        else if (Key == "--log-level") LogLevel = argv[I + 1];
    }

    // The real server, on a temporary copy of the example project.
    const std::string Temp = std::filesystem::temp_directory_path() / ("tavik-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Temp);
    std::filesystem::copy(std::string(TAVIK_SOURCE_ROOT) + "/examples/DemoProject", Temp + "/DemoProject",
        std::filesystem::copy_options::recursive);
    int ServerPort = 0;
    ::close(ListenOnFreePort(ServerPort));
    const pid_t Server = ::fork();
    if (Server == 0)
    {
        const std::string Log = Temp + "/server.out";
        std::freopen(Log.c_str(), "w", stdout);
        std::freopen(Log.c_str(), "a", stderr);
        const std::string Port = std::to_string(ServerPort);
        ::execl(ServerPath.c_str(), ServerPath.c_str(), "--project", (Temp + "/DemoProject").c_str(), "--port", Port.c_str(),
            "--start", "--no-panel", "--log-level", LogLevel.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }

    TavikClient::FOptions TavikOptions;
    TavikOptions.Port = ServerPort;
    TavikOptions.Timeout = std::chrono::seconds(10);
    orsem::RequestWrapper Request;
    Request.mutable_version();
    // Wait for the server; its first answer is also the fixed frame of the floor.
    TavikClient::FResult First;
    for (int Try = 0; Try < 500; ++Try)
    {
        First = TavikClient::Send(TavikOptions, Request);
        if (First.Status == TavikClient::EStatus::Ok) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (First.Status != TavikClient::EStatus::Ok)
    {
        std::fprintf(stderr, "roundtrip_bench: the server did not answer: %s\n", First.Detail.c_str());
        ::kill(Server, SIGKILL);
        return 1;
    }
    const std::string Answer = WireFrame::MakeFrame(First.Response.SerializeAsString());

    int FloorPort = 0;
    const int FloorFd = ListenOnFreePort(FloorPort);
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
    ::kill(Server, SIGTERM);
    ::waitpid(Server, nullptr, 0);
    std::filesystem::remove_all(Temp);

    if (TavikMicros.empty() || FloorMicros.empty())
    {
        std::fprintf(stderr, "roundtrip_bench: no successful requests\n");
        return 1;
    }
    const double TavikMedian = Percentile(TavikMicros, 0.5);
    const double FloorMedian = Percentile(FloorMicros, 0.5);
    std::printf("requests per server: %d (failures %d), server log level %s\n", Requests, Failures, LogLevel.c_str());
    std::printf("%-14s median %8.1f us   p90 %8.1f us   p99 %8.1f us\n", "tavik-server", TavikMedian,
        Percentile(TavikMicros, 0.9), Percentile(TavikMicros, 0.99));
    std::printf("%-14s median %8.1f us   p90 %8.1f us   p99 %8.1f us\n", "floor", FloorMedian,
        Percentile(FloorMicros, 0.9), Percentile(FloorMicros, 0.99));
    std::printf("ratio (median tavik-server / median floor): %.2f (target: within 2.00)\n", TavikMedian / FloorMedian);
    return Failures == 0 ? 0 : 1;
}
