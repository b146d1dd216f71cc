#pragma once
// End-to-end fixtures: a temporary copy of a project, a free port, and the
// real tavik-server started on them.
#include "TavikClient.h"
#include "TestProcess.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// A fresh temporary folder, removed with the object.
class FTempDir
{
public:
    FTempDir();
    ~FTempDir();
    FTempDir(const FTempDir&) = delete;
    FTempDir& operator=(const FTempDir&) = delete;
    const std::string& Path() const { return Dir; }

private:
    std::string Dir;
};

// A copy of a project folder (the example project by default) in a temporary
// folder.
class FTestProjectCopy
{
public:
    explicit FTestProjectCopy(const std::string& Source = DefaultProject());
    const std::string& Dir() const { return ProjectDir; }
    static std::string DefaultProject();
    // Writes Content (creating folders) at Relative inside the project.
    void WriteFile(const std::string& Relative, const std::string& Content) const;
    std::string ReadFile(const std::string& Relative) const;

private:
    FTempDir Temp;
    std::string ProjectDir;
};

// A TCP port nothing listens on right now (bound and released).
int FindFreePort();
// True when something accepts connections on 127.0.0.1:Port now.
bool IsListening(int Port);
// True once something accepts connections on 127.0.0.1:Port.
bool WaitForPort(int Port, std::chrono::milliseconds Timeout);

// How a server under test is started, beyond the defaults.
struct FServerStartOptions
{
    // Appended to --project DIR --port N --start.
    std::vector<std::string> ExtraArguments;
    bool bStart = true;
    // "NAME=value" entries added to the server's environment.
    std::vector<std::string> Environment;
    // Runs on the project copy before the server starts (settings, content).
    std::function<void(FTestProjectCopy&)> PrepareProject;
    // The server's address-space limit in bytes (0: none).
    unsigned long long AddressSpaceLimit = 0;
};

// The real server, started on a free port against a project copy.
class FServerUnderTest
{
public:
    // Extra arguments are appended to --project DIR --port N --start;
    // Environment entries ("NAME=value") are added to the server's.
    explicit FServerUnderTest(
        std::vector<std::string> ExtraArguments = {}, bool bStart = true, std::vector<std::string> Environment = {});
    explicit FServerUnderTest(const FServerStartOptions& Options);
    ~FServerUnderTest();

    bool IsUp() const { return bUp; }
    int Port() const { return ServerPort; }
    FTestProjectCopy& Project() { return ProjectCopy; }
    FTestProcess& Process() { return ServerProcess; }
    std::string Log() const { return ServerProcess.ReadOutput(); }
    // Waits until the log holds Text.
    bool WaitForLog(const std::string& Text, std::chrono::milliseconds Timeout = std::chrono::seconds(10)) const;

    TavikClient::FOptions ClientOptions(std::chrono::milliseconds Timeout = std::chrono::seconds(30)) const;
    TavikClient::FResult Send(const orsem::RequestWrapper& Request) const;

private:
    FTestProjectCopy ProjectCopy;
    FTempDir LogDir;
    FTestProcess ServerProcess;
    int ServerPort = 0;
    bool bUp = false;
};

std::string ServerBinary();
std::string ClientBinary();
