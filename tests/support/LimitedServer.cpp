#include "LimitedServer.h"
#include "TestProcess.h"

#include <csignal>
#include <thread>

FLimitedServer::FLimitedServer(const FTestProjectCopy& Project, uint64_t AddressSpaceMiB)
{
    ServerPort = FindFreePort();
    // The address sanitizer reserves more address space than any such limit
    // allows: under it the server runs unlimited, and the test still checks
    // what the server's own budgets refuse.
    const std::string Limit = TAVIK_HAS_ASAN ? "unlimited" : std::to_string(AddressSpaceMiB * 1024);
    // The shell sets the limit and becomes the server, so the process
    // stopped at the end is the server itself.
    ServerProcess.Start("/bin/sh",
        {"-c", "ulimit -v \"$1\" && shift && exec \"$@\"", "sh", Limit, ServerBinary(), "--project", Project.Dir(),
            "--port", std::to_string(ServerPort), "--start", "--no-panel"},
        LogDir.Path() + "/server.log");
    const std::string Listening = "Start listening on " + std::to_string(ServerPort);
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!bUp && std::chrono::steady_clock::now() < Deadline)
    {
        bUp = Log().find(Listening) != std::string::npos;
        if (!bUp) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

FLimitedServer::~FLimitedServer()
{
    ServerProcess.Stop(SIGTERM, std::chrono::seconds(15));
}

TavikClient::FOptions FLimitedServer::ClientOptions() const
{
    TavikClient::FOptions Options;
    Options.Port = ServerPort;
    Options.Timeout = std::chrono::seconds(60);
    return Options;
}

TavikClient::FResult FLimitedServer::Send(const orsem::RequestWrapper& Request) const
{
    return TavikClient::Send(ClientOptions(), Request);
}
