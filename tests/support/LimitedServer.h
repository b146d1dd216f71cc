#pragma once
// The real server on a project copy the test has prepared first (its
// settings, its content), started under an address-space limit: a test of a
// memory bound then fails by the server's allocations being refused, not by
// the machine running short.
#include "TavikClient.h"
#include "TestProject.h"

#include <cstdint>
#include <string>

class FLimitedServer
{
public:
    // Starts the server on Project with --start --no-panel.
    FLimitedServer(const FTestProjectCopy& Project, uint64_t AddressSpaceMiB);
    ~FLimitedServer();
    FLimitedServer(const FLimitedServer&) = delete;
    FLimitedServer& operator=(const FLimitedServer&) = delete;

    bool IsUp() const { return bUp; }
    std::string Log() const { return ServerProcess.ReadOutput(); }
    TavikClient::FOptions ClientOptions() const;
    TavikClient::FResult Send(const orsem::RequestWrapper& Request) const;

private:
    FTempDir LogDir;
    FTestProcess ServerProcess;
    int ServerPort = 0;
    bool bUp = false;
};
