/*
 * Builds the fixtures for end-to-end server tests. FServerUnderTest owns, in member order, a
 * project copy in its own temporary folder, a log folder and the server process. Its constructor
 * lets the test edit the copy, picks a free port and starts the server binary with output in the
 * log folder. It then waits for a log line before setting IsUp. Members are destroyed after the
 * destructor body, so the SIGTERM sent there ends the server before its folders are removed.
 */
#include "TestProject.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

FTempDir::FTempDir()
{
    char Template[] = "/tmp/tavik-test-XXXXXX";
    // mkdtemp replaces the Xs with a unique suffix and creates the folder.
    Dir = mkdtemp(Template);
}

FTempDir::~FTempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code Error;
    fs::remove_all(Dir, Error);
}

std::string FTestProjectCopy::DefaultProject()
{
    return std::string(TAVIK_SOURCE_ROOT) + "/examples/DemoProject";
}

FTestProjectCopy::FTestProjectCopy(const std::string& Source)
{
    // The copy keeps the source folder's name, for example <temp>/DemoProject. Temp is a member
    // declared earlier, so it already exists here.
    ProjectDir = Temp.Path() + "/" + fs::path(Source).filename().string();
    fs::create_directories(ProjectDir);
    // Only top-level entries are filtered, so a deeper folder named Saved is copied along with its
    // parent.
    for (const auto& Entry : fs::directory_iterator(Source))
    {
        // Logs of earlier runs are not part of the project.
        if (Entry.path().filename() == "Saved")
        {
            continue;
        }
        // fs::copy and the directory iterator throw on errors, so an unreadable source fails
        // construction.
        fs::copy(Entry.path(), ProjectDir + "/" + Entry.path().filename().string(), fs::copy_options::recursive);
    }
}

void FTestProjectCopy::WriteFile(const std::string& Relative, const std::string& Content) const
{
    const fs::path Path = fs::path(ProjectDir) / Relative;
    fs::create_directories(Path.parent_path());
    // trunc replaces any earlier file at Relative entirely.
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out << Content;
}

std::string FTestProjectCopy::ReadFile(const std::string& Relative) const
{
    // A missing file reads as an empty string.
    std::ifstream In(fs::path(ProjectDir) / Relative, std::ios::binary);
    std::stringstream Buffer;
    Buffer << In.rdbuf();
    return Buffer.str();
}

int FindFreePort()
{
    const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel choose a port, and getsockname reads the chosen one back.
    Address.sin_port = 0;
    ::bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address));
    socklen_t Length = sizeof(Address);
    ::getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length);
    ::close(Fd);
    return ntohs(Address.sin_port);
}

bool IsListening(int Port)
{
    const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Address.sin_port = htons(static_cast<uint16_t>(Port));
    // A successful probe is closed at once, so the listener sees a connection that carries no
    // data.
    const bool bConnected = ::connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0;
    ::close(Fd);
    return bConnected;
}

bool WaitForPort(int Port, std::chrono::milliseconds Timeout)
{
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    while (std::chrono::steady_clock::now() < Deadline)
    {
        if (IsListening(Port))
        {
            return true;
        }
        // Probes every 20 ms until the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string ServerBinary()
{
    return TAVIK_SERVER_BINARY;
}
std::string ClientBinary()
{
    return TAVIK_CLIENT_BINARY;
}

FServerUnderTest::FServerUnderTest(
    std::vector<std::string> ExtraArguments, bool bStart, std::vector<std::string> Environment)
    : FServerUnderTest(FServerStartOptions{std::move(ExtraArguments), bStart, std::move(Environment), {}, 0})
{}

FServerUnderTest::FServerUnderTest(const FServerStartOptions& Options)
{
    const std::vector<std::string>& ExtraArguments = Options.ExtraArguments;
    const bool bStart = Options.bStart;
    if (Options.PrepareProject)
    {
        // Runs before the port is picked and the server is started, so the server reads the edited
        // project.
        Options.PrepareProject(ProjectCopy);
    }
    ServerProcess.SetAddressSpaceLimit(Options.AddressSpaceLimit);
    ServerPort = FindFreePort();
    // The fixture's own arguments come first, and ExtraArguments are appended after them.
    std::vector<std::string> Arguments = {"--project", ProjectCopy.Dir(), "--port", std::to_string(ServerPort)};
    if (bStart)
    {
        Arguments.push_back("--start");
    }
    // The editor page is only served when a test asks for it, so that test
    // servers never compete for its default port.
    const bool bWantsPanel =
        std::find_if(ExtraArguments.begin(), ExtraArguments.end(),
            [](const std::string& Argument) { return Argument.rfind("--panel", 0) == 0; }) != ExtraArguments.end();
    // Any extra argument beginning with "--panel" counts as asking for the panel.
    if (!bWantsPanel)
    {
        Arguments.push_back("--no-panel");
    }
    Arguments.insert(Arguments.end(), ExtraArguments.begin(), ExtraArguments.end());
    ServerProcess.Start(ServerBinary(), Arguments, LogDir.Path() + "/server.log", Options.Environment);
    // The log line is written once the listener is up; probing the port
    // would itself be a connection in the server's log.
    bUp = bStart ? WaitForLog("Start listening on " + std::to_string(ServerPort), std::chrono::seconds(30))
                 : WaitForLog("Offline", std::chrono::seconds(30));
}

FServerUnderTest::~FServerUnderTest()
{
    // Waits up to 15 s; Stop falls back to SIGKILL after that.
    ServerProcess.Stop(SIGTERM, std::chrono::seconds(15));
}

bool FServerUnderTest::WaitForLog(const std::string& Text, std::chrono::milliseconds Timeout) const
{
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    // The do-while checks the log at least once, even with a zero Timeout. Each round rereads the
    // whole log file.
    do
    {
        if (Log().find(Text) != std::string::npos)
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < Deadline);
    return false;
}

TavikClient::FOptions FServerUnderTest::ClientOptions(std::chrono::milliseconds Timeout) const
{
    TavikClient::FOptions Options;
    Options.Port = ServerPort;
    Options.Timeout = Timeout;
    return Options;
}

TavikClient::FResult FServerUnderTest::Send(const orsem::RequestWrapper& Request) const
{
    // Uses ClientOptions' default 30 s timeout.
    return TavikClient::Send(ClientOptions(), Request);
}
