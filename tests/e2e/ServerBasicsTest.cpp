// The real server over real sockets: answers, errors, the command-line client.
#include "TestProject.h"
#include "VersionInfo.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// True once the process runs the server's own code and holds Signal blocked
// for its signal thread: from then on the signal belongs to the server, not
// to the default action.
bool WaitUntilServerBlocks(int Pid, int Signal, std::chrono::milliseconds Timeout)
{
    // Polls the process's own /proc entries until Deadline; comm gives the executable's short name
    // and status its signal masks, and a file that cannot be read yet leaves Name empty, so that
    // pass is skipped and the next one tries again.
    const std::string Proc = "/proc/" + std::to_string(Pid);
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    while (std::chrono::steady_clock::now() < Deadline)
    {
        std::ifstream Comm(Proc + "/comm");
        std::string Name;
        std::getline(Comm, Name);
        std::ifstream Status(Proc + "/status");
        // The name is checked before the mask, so a process that is not yet running tavik-server
        // is never judged by its blocked set, even if that set already holds Signal.
        for (std::string Line; Name == "tavik-server" && std::getline(Status, Line);)
        {
            // SigBlk holds a hex mask in which bit n-1 stands for signal n; substr(7) drops the
            // "SigBlk:" prefix and stoull skips the tab. The shift binds tighter than the &, so
            // for SIGTERM (15 on Linux) the mask is shifted right by 14 and its low bit kept; a
            // mask of 0x4000 passes.
            if (Line.rfind("SigBlk:", 0) == 0 && (std::stoull(Line.substr(7), nullptr, 16) >> (Signal - 1) & 1))
            {
                return true;
            }
        }
        // The poll step is short so that the caller's smallest delays, down to 100 us, still land
        // close to the moment the signal became blocked.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

TEST(ServerBasics, VersionAndUnknownRequests)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    // --port is for this run: starting the server saved the settings, but
    // the project keeps its own port.
    const auto ReadSettings = [&] {
        std::ifstream In(Server.Project().Dir() + "/Config/DefaultEditor.ini");
        return std::string(std::istreambuf_iterator<char>(In), {});
    };
    // The saved settings keep the project's PortNumber=9000 and never the port this run was
    // started on.
    EXPECT_NE(ReadSettings().find("PortNumber=9000"), std::string::npos) << ReadSettings();
    EXPECT_EQ(ReadSettings().find("PortNumber=" + std::to_string(Server.Port())), std::string::npos);

    orsem::RequestWrapper Version;
    Version.mutable_version();
    const auto Answer = Server.Send(Version);
    ASSERT_EQ(Answer.Status, TavikClient::EStatus::Ok) << Answer.Detail;
    ASSERT_TRUE(Answer.Response.has_version());
    EXPECT_EQ(Answer.Response.version().engine_version(), "Unreal Engine 4.27.1");
    EXPECT_EQ(Answer.Response.version().version(), TestPluginVersionName());

    // An empty RequestWrapper sets no request; the transport still succeeds (Ok) and the answer is
    // an error message.
    const auto Empty = Server.Send(orsem::RequestWrapper());
    ASSERT_EQ(Empty.Status, TavikClient::EStatus::Ok) << Empty.Detail;
    ASSERT_TRUE(Empty.Response.has_error());
    EXPECT_EQ(Empty.Response.error().error_message(),
        "The TavikServer plugin does not know how to handle your request. You may need to update to the latest "
        "TavikServer version to access this feature.");
}

TEST(ServerBasics, ClientCommandLine)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    const std::string Port = std::to_string(Server.Port());

    const FRunResult Version = RunProgram(ClientBinary(), {"--port", Port, "version"});
    EXPECT_EQ(Version.ExitStatus, 0) << Version.Stderr;
    EXPECT_NE(Version.Stdout.find("Unreal Engine 4.27.1"), std::string::npos) << Version.Stdout;
    EXPECT_NE(Version.Stdout.find(TestPluginVersionName()), std::string::npos) << Version.Stdout;

    const FRunResult Verify =
        RunProgram(ClientBinary(), {"--port", Port, "verify-cvars", "r.ScreenPercentage", "r.NoSuchThing"});
    // An unknown name is a failure a script can see.
    EXPECT_EQ(Verify.ExitStatus, 1) << Verify.Stderr;
    EXPECT_NE(
        Verify.Stdout.find("Failed to find a console variable named r.NoSuchThing. Make sure the spelling is correct."),
        std::string::npos)
        << Verify.Stdout;

    const FRunResult Known = RunProgram(ClientBinary(), {"--port", Port, "verify-cvars", "r.ScreenPercentage"});
    EXPECT_EQ(Known.ExitStatus, 0) << Known.Stderr;
    EXPECT_NE(Known.Stdout.find("All console variables exist."), std::string::npos) << Known.Stdout;

    // With --json the answer is printed as JSON, with the field names, rather than as plain lines.
    const FRunResult Json = RunProgram(ClientBinary(), {"--port", Port, "--json", "version"});
    EXPECT_EQ(Json.ExitStatus, 0);
    EXPECT_NE(Json.Stdout.find("\"engine_version\": \"Unreal Engine 4.27.1\""), std::string::npos) << Json.Stdout;

    // An error answer: non-zero with a one-line message.
    FTempDir Temp;
    const std::string RequestFile = Temp.Path() + "/request.txt";
    {
        // The request is written in protobuf text form for the client's send command; its output
        // directory does not exist, so the server answers with an error.
        FILE* Out = fopen(RequestFile.c_str(), "w");
        fputs("render { output_parameters { file_path: \"/no/such/dir/out.exr\" start_frame: 1 end_frame: 2 "
              "compression: ZIP } }\n",
            Out);
        fclose(Out);
    }
    // For an error answer the client prints the whole message on stdout, the error text on stderr,
    // and exits 1.
    const FRunResult Missing = RunProgram(ClientBinary(), {"--port", Port, "send", RequestFile});
    EXPECT_EQ(Missing.ExitStatus, 1);
    EXPECT_NE(Missing.Stdout.find("error {"), std::string::npos) << Missing.Stdout;
    EXPECT_NE(Missing.Stderr.find(
                  "The directory does not exist on the machine running Unreal. Please choose a valid directory."),
        std::string::npos)
        << Missing.Stderr;

    // No server: non-zero, one line.
    const FRunResult Refused = RunProgram(ClientBinary(), {"--port", std::to_string(FindFreePort()), "version"});
    // FindFreePort yields a port that nothing listens on, so the connection is refused; 3 is the
    // status for a connection failure, distinct from 1 and 2.
    EXPECT_EQ(Refused.ExitStatus, 3);
    EXPECT_NE(Refused.Stderr.find("refused"), std::string::npos) << Refused.Stderr;

    // An unknown command is a usage error, status 2.
    const FRunResult Usage = RunProgram(ClientBinary(), {"--port", Port, "no-such-command"});
    EXPECT_EQ(Usage.ExitStatus, 2);

    // A peer that accepts and never answers: the client gives up on time.
    const int Silent = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so the kernel picks one and getsockname reads it
    // back; the listen backlog completes the connection without any accept, so the client connects
    // and then waits for an answer that never comes.
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(Silent, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);
    ASSERT_EQ(::listen(Silent, 4), 0);
    socklen_t Length = sizeof(Address);
    ::getsockname(Silent, reinterpret_cast<sockaddr*>(&Address), &Length);
    // --timeout is in seconds; the client must give up after half a second with status 3, before
    // the socket is closed.
    const FRunResult TimedOut =
        RunProgram(ClientBinary(), {"--port", std::to_string(ntohs(Address.sin_port)), "--timeout", "0.5", "version"});
    ::close(Silent);
    EXPECT_EQ(TimedOut.ExitStatus, 3);
    EXPECT_NE(TimedOut.Stderr.find("timed out"), std::string::npos) << TimedOut.Stderr;
}

TEST(ServerBasics, SignalsStopCleanly)
{
    // Each signal gets its own server, since the first one is stopped by it.
    for (const int Signal : {SIGINT, SIGTERM})
    {
        FServerUnderTest Server;
        ASSERT_TRUE(Server.IsUp()) << Server.Log();
        EXPECT_EQ(Server.Process().Stop(Signal), 0) << Server.Log();
        // The logged "Stop Server" shows the server's own shutdown path ran, not the signal's
        // default action.
        EXPECT_NE(Server.Log().find("Stop Server"), std::string::npos);
    }
}

// SIGTERM at any moment of start-up (content, modules, the listener, the
// editor page, the loop) ends the process with status 0 within the stop's
// time-out.
TEST(ServerBasics, SignalDuringStartUpStopsCleanly)
{
    // One project copy and log directory serve every run; each run takes fresh game and panel
    // ports.
    FTestProjectCopy Project;
    FTempDir Logs;
    // Delays spread from 0 to 150 ms so that SIGTERM falls into different stages of start-up.
    for (const int DelayMicros :
        {0, 100, 300, 1000, 2000, 4000, 7000, 10000, 15000, 20000, 30000, 45000, 60000, 80000, 100000, 150000})
    {
        FTestProcess Server;
        ASSERT_TRUE(Server.Start(ServerBinary(),
            {"--project", Project.Dir(), "--port", std::to_string(FindFreePort()), "--start", "--panel-port",
                std::to_string(FindFreePort())},
            Logs.Path() + "/server.log"));
        // Sending SIGTERM before the server blocks it would let the default action end the process
        // by signal rather than with status 0, so each run waits for the block first.
        ASSERT_TRUE(WaitUntilServerBlocks(Server.GetPid(), SIGTERM, std::chrono::seconds(10))) << Server.ReadOutput();
        std::this_thread::sleep_for(std::chrono::microseconds(DelayMicros));
        EXPECT_EQ(Server.Stop(SIGTERM, std::chrono::seconds(5)), 0)
            << "SIGTERM " << DelayMicros << " us into start-up\n"
            << Server.ReadOutput();
    }
}

TEST(ServerBasics, OfflineWithoutStart)
{
    // Without --start nothing listens on the game port, yet the process is up; a version request
    // must therefore be refused.
    FServerUnderTest Server({}, /*bStart=*/false);
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    orsem::RequestWrapper Version;
    Version.mutable_version();
    TavikClient::FOptions Options = Server.ClientOptions(std::chrono::seconds(2));
    EXPECT_EQ(TavikClient::Send(Options, Version).Status, TavikClient::EStatus::Refused);
}

// A port another process holds: with nothing left to serve, or the panel
// port asked for by name, the run ends non-zero with the reason instead of
// staying up. A second server never shares the first one's panel port.
TEST(ServerBasics, TakenPortsEndARunThatCannotServe)
{
    FTestProjectCopy Project;
    FTempDir Logs;
    const int PanelPort = FindFreePort();
    FTestProcess First;
    ASSERT_TRUE(First.Start(ServerBinary(),
        {"--project", Project.Dir(), "--port", std::to_string(FindFreePort()), "--start", "--panel-port",
            std::to_string(PanelPort)},
        Logs.Path() + "/first.log"));
    // Waits up to 30 seconds for "Server panel:" so the first server surely holds PanelPort before
    // the second run asks for it.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (First.ReadOutput().find("Server panel:") == std::string::npos && std::chrono::steady_clock::now() < Deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(First.ReadOutput().find("Server panel:"), std::string::npos) << First.ReadOutput();
    // Holder binds and listens on GamePort so the second case finds its game port taken.
    const int GamePort = FindFreePort();
    const int Holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(static_cast<uint16_t>(GamePort));
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(Holder, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);
    ASSERT_EQ(listen(Holder, 1), 0);

    struct FCase
    {
        const char* Name;
        std::vector<std::string> Arguments;
        const char* Logged;
    };
    // The first case names the panel port outright, so losing it ends the run even though the game
    // port is free; the second has no panel and no game port, leaving nothing to serve.
    const FCase Cases[] = {
        {"panel port held by another server",
            {"--port", std::to_string(FindFreePort()), "--start", "--panel-port", std::to_string(PanelPort)},
            "Cannot serve the editor page"},
        {"game port taken, no panel", {"--port", std::to_string(GamePort), "--start", "--no-panel"},
            "The server could not start"},
    };
    for (const FCase& Case : Cases)
    {
        std::vector<std::string> Arguments = {"--project", Project.Dir()};
        Arguments.insert(Arguments.end(), Case.Arguments.begin(), Case.Arguments.end());
        const FRunResult Result = RunProgram(ServerBinary(), Arguments, std::chrono::seconds(30));
        // Each run must end by itself with status 1 and print its reason, instead of staying up.
        EXPECT_EQ(Result.ExitStatus, 1) << Case.Name << "\n" << Result.Stdout << Result.Stderr;
        EXPECT_NE((Result.Stdout + Result.Stderr).find(Case.Logged), std::string::npos)
            << Case.Name << "\n"
            << Result.Stdout << Result.Stderr;
    }
    // Holder is closed only after both cases ran; the first server is then stopped and must still
    // exit with status 0.
    close(Holder);
    EXPECT_EQ(First.Stop(SIGTERM), 0) << First.ReadOutput();
}

TEST(ServerBasics, BadProjectIsAUsageError)
{
    // A project directory that does not exist is a usage error, status 2, while --help exits 0 and
    // lists --start.
    const FRunResult Result = RunProgram(ServerBinary(), {"--project", "/no/such/project"});
    EXPECT_EQ(Result.ExitStatus, 2);
    EXPECT_NE(Result.Stderr.find("does not exist"), std::string::npos) << Result.Stderr;
    const FRunResult Help = RunProgram(ServerBinary(), {"--help"});
    EXPECT_EQ(Help.ExitStatus, 0);
    EXPECT_NE(Help.Stdout.find("--start"), std::string::npos);
}

} // namespace
