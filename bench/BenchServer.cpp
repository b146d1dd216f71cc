#include "BenchServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

int FindBenchPort(int* OutListenFd)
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
    if (OutListenFd)
    {
        *OutListenFd = Fd;
    }
    else
    {
        ::close(Fd);
    }
    return ntohs(Address.sin_port);
}

FBenchServer::FBenchServer(const std::string& ServerPath, const std::string& LogLevel)
{
    static int Instance = 0;
    Temp = std::filesystem::temp_directory_path() / ("tavik-bench-" + std::to_string(::getpid()) + "-" + std::to_string(Instance++));
    std::filesystem::create_directories(Temp);
    std::filesystem::copy(std::string(TAVIK_SOURCE_ROOT) + "/examples/DemoProject", Temp + "/DemoProject",
        std::filesystem::copy_options::recursive);
    ServerPort = FindBenchPort();
    Pid = ::fork();
    if (Pid == 0)
    {
        const std::string Log = Temp + "/server.out";
        std::freopen(Log.c_str(), "w", stdout);
        std::freopen(Log.c_str(), "a", stderr);
        const std::string Port = std::to_string(ServerPort);
        ::execl(ServerPath.c_str(), ServerPath.c_str(), "--project", (Temp + "/DemoProject").c_str(), "--port", Port.c_str(),
            "--start", "--no-panel", "--log-level", LogLevel.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

FBenchServer::~FBenchServer()
{
    if (Pid > 0)
    {
        ::kill(Pid, SIGTERM);
        ::waitpid(Pid, nullptr, 0);
    }
    std::filesystem::remove_all(Temp);
}

TavikClient::FOptions FBenchServer::Options() const
{
    TavikClient::FOptions Options;
    Options.Port = ServerPort;
    Options.Timeout = std::chrono::seconds(10);
    return Options;
}

bool FBenchServer::WaitUntilUp(TavikClient::FResult* OutFirstAnswer)
{
    orsem::RequestWrapper Request;
    Request.mutable_version();
    TavikClient::FResult First;
    for (int Try = 0; Try < 500; ++Try)
    {
        First = TavikClient::Send(Options(), Request);
        if (First.Status == TavikClient::EStatus::Ok) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (First.Status != TavikClient::EStatus::Ok)
    {
        std::fprintf(stderr, "the server did not answer: %s\n", First.Detail.c_str());
        return false;
    }
    if (OutFirstAnswer) *OutFirstAnswer = First;
    return true;
}
