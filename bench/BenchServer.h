#pragma once
// The real tavik-server for a benchmark: started on a free loopback port
// against a temporary copy of the example project, stopped with SIGTERM.
#include "TavikClient.h"

#include <string>
#include <sys/types.h>

class FBenchServer
{
public:
    FBenchServer(const std::string& ServerPath, const std::string& LogLevel);
    ~FBenchServer();
    FBenchServer(const FBenchServer&) = delete;
    FBenchServer& operator=(const FBenchServer&) = delete;

    // Waits until the server answers a version request; false (with the
    // reason on stderr) when it does not within five seconds.
    bool WaitUntilUp(TavikClient::FResult* OutFirstAnswer = nullptr);
    TavikClient::FOptions Options() const;
    int Port() const { return ServerPort; }

private:
    std::string Temp;
    int ServerPort = 0;
    pid_t Pid = -1;
};

// A loopback port nothing listens on now; with a listening socket when
// OutListenFd is given (the caller owns it), else released.
int FindBenchPort(int* OutListenFd = nullptr);
