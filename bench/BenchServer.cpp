/*
 * Runs the real server as a child process for benchmarks and times it from the client side.
 * ParseBenchCommandLine fills the caller's option variables. FBenchServer then copies the example
 * project into its own temporary directory, picks a loopback port, and forks and execs the server
 * on it. On destruction it sends SIGTERM, reaps the child and deletes the directory. WaitUntilUp
 * should succeed before any timing, since the child may not be listening yet. FAnswerTimer keeps
 * the microseconds of checked answers only and counts everything else as a failure; Percentile and
 * the two report functions summarise those times.
 */
#include "BenchServer.h"

#include "BenchCommandLine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

FBenchCommandLine ParseBenchCommandLine(int argc, char** argv, const char* Usage,
    std::initializer_list<std::pair<const char*, int*>> Counts,
    std::initializer_list<std::pair<const char*, std::string*>> Texts)
{
    // Line starts from its member defaults, so an option that is not given keeps its default.
    FBenchCommandLine Line;
    for (int I = 1; I < argc; ++I)
    {
        const std::string Key = argv[I];
        if (IsBenchHelp(Key))
        {
            std::printf("%s\n", Usage);
            std::exit(0);
        }
        // --server and --log-level are matched first. A Texts or Counts entry with the same name
        // replaces them, and because the loops keep assigning, the last matching entry wins. If a
        // name is in both lists, Text takes precedence.
        std::string* Text = nullptr;
        int* Count = nullptr;
        if (Key == "--server")
            Text = &Line.ServerPath;
        else if (Key == "--log-level")
            Text = &Line.LogLevel;
        for (const auto& [Name, Target] : Texts)
        {
            if (Key == Name) Text = Target;
        }
        for (const auto& [Name, Target] : Counts)
        {
            if (Key == Name) Count = Target;
        }
        // An unknown key, or a known key in last place (for example "--firsts" with nothing after
        // it, so I + 1 == argc), ends the program with exit code 2.
        if ((!Text && !Count) || I + 1 >= argc)
        {
            // The temporary strings live until the end of the full expression, so their c_str
            // pointers stay valid through the fprintf call.
            std::fprintf(stderr, "%s: %s\n%s\n", argv[0],
                (!Text && !Count) ? ("unknown option " + Key).c_str() : (Key + " needs a value").c_str(), Usage);
            std::exit(2);
        }
        const char* Value = argv[++I];
        if (Text)
        {
            *Text = Value;
            continue;
        }
        // Counts accept 0 to 1000000000. For example, "12x" fails because End stops at 'x', and
        // "-1" fails because it is below Least.
        if (!ReadBenchCount(argv[0], Key, Value, 0, 1000000000, Usage, *Count)) std::exit(2);
    }
    return Line;
}

int FindBenchPort(int* OutListenFd)
{
    const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int One = 1;
    ::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof(One));
    // Value-initialisation leaves sin_port at 0, so bind lets the kernel pick a free port, and
    // getsockname reads that port back.
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address));
    ::listen(Fd, 256);
    socklen_t Length = sizeof(Address);
    ::getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length);
    // Without OutListenFd the socket is closed, which leaves the port for the server to bind.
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
    // The counter keeps several servers in one process apart. For example, the second server of
    // process 4242 uses tavik-bench-4242-1.
    static int Instance = 0;
    Temp = std::filesystem::temp_directory_path() /
           ("tavik-bench-" + std::to_string(::getpid()) + "-" + std::to_string(Instance++));
    std::filesystem::create_directories(Temp);
    // The server works on this copy, so anything it writes under its project stays in Temp and is
    // removed by remove_all in the destructor.
    std::filesystem::copy(std::string(TAVIK_SOURCE_ROOT) + "/examples/DemoProject", Temp + "/DemoProject",
        std::filesystem::copy_options::recursive);
    ServerPort = FindBenchPort();
    Pid = ::fork();
    // Child branch: the server's output goes to Temp/server.out.
    if (Pid == 0)
    {
        const std::string Log = Temp + "/server.out";
        // stdout truncates the log and stderr then appends to it, so both streams share one file.
        std::freopen(Log.c_str(), "w", stdout);
        std::freopen(Log.c_str(), "a", stderr);
        // execl returns only on failure; the child then ends with status 127 through _exit, which
        // skips the parent's exit handlers.
        const std::string Port = std::to_string(ServerPort);
        ::execl(ServerPath.c_str(), ServerPath.c_str(), "--project", (Temp + "/DemoProject").c_str(), "--port",
            Port.c_str(), "--start", "--no-panel", "--log-level", LogLevel.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

FBenchServer::~FBenchServer()
{
    // Pid stays -1 when fork failed. waitpid reaps the child, so it does not linger after the
    // benchmark.
    if (Pid > 0)
    {
        ::kill(Pid, SIGTERM);
        ::waitpid(Pid, nullptr, 0);
    }
    std::filesystem::remove_all(Temp);
}

double FBenchServer::CpuSeconds() const
{
    // Linux-specific: reads /proc/<pid>/stat.
    std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string Text((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which ends at the last ')': state
    // is field 3, utime and stime are fields 14 and 15.
    const size_t End = Text.rfind(')');
    // When the file cannot be read, Text is empty, and the result is 0.0.
    if (End == std::string::npos) return 0.0;
    // End + 2 skips ") ", so the first token read is the state, field 3.
    std::istringstream Fields(Text.substr(End + 2));
    std::string Field;
    double Ticks = 0.0;
    // Index is the field number, and only fields 14 (utime) and 15 (stime) are summed. For
    // example, 250 + 50 ticks at 100 ticks per second gives 3.0 seconds.
    for (int Index = 3; Index <= 15 && (Fields >> Field); ++Index)
    {
        if (Index >= 14) Ticks += std::stod(Field);
    }
    return Ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

TavikClient::FOptions FBenchServer::Options() const
{
    TavikClient::FOptions Options;
    Options.Port = ServerPort;
    // Each request times out after 10 seconds; callers may raise this on their copy.
    Options.Timeout = std::chrono::seconds(10);
    return Options;
}

bool FBenchServer::WaitUntilUp(TavikClient::FResult* OutFirstAnswer)
{
    orsem::RequestWrapper Request;
    Request.mutable_version();
    TavikClient::FResult First;
    // 500 tries with a 10 ms pause between them is about the five seconds the header promises,
    // plus the time each failed Send takes.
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

bool FAnswerTimer::Time(
    const TavikClient::FOptions& Options, const orsem::RequestWrapper& Request, FCheck Check, std::vector<double>* Into)
{
    // The span covers connecting, sending and receiving the whole answer.
    const auto Start = std::chrono::steady_clock::now();
    const TavikClient::FResult Result = TavikClient::Send(Options, Request);
    const double Micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - Start).count();
    // On a failure neither vector grows.
    if (Result.Status != TavikClient::EStatus::Ok || !Check(Result.Response))
    {
        ++FailureCount;
        return false;
    }
    if (Into) Into->push_back(Micros);
    return true;
}

void FAnswerTimer::AlternateWithVersion(const TavikClient::FOptions& Options, int Rounds,
    const orsem::RequestWrapper& Request, FCheck Check, std::vector<double>& Micros, std::vector<double>& VersionMicros)
{
    orsem::RequestWrapper Version;
    Version.mutable_version();
    for (int I = 0; I < Rounds; ++I)
    {
        // Return values are ignored because failures are already in FailureCount, so Micros and
        // VersionMicros can end up with different sizes.
        Time(Options, Request, Check, &Micros);
        // The lambda captures nothing, so it converts to the FCheck function pointer.
        Time(
            Options, Version, [](const orsem::RespondWrapper& Response) { return Response.has_version(); },
            &VersionMicros);
    }
}

// Values is taken by copy, so sorting leaves the caller's vector alone. The index is floor(P * (n
// - 1)): with n = 11 and P = 0.9 this is 9, and with n = 10 and P = 0.5 it is 4, the lower middle.
// Values must not be empty, and both report functions check this first.
double Percentile(std::vector<double> Values, double P)
{
    std::sort(Values.begin(), Values.end());
    return Values[static_cast<size_t>(P * static_cast<double>(Values.size() - 1))];
}

void ReportMicros(const char* Name, const std::vector<double>& Micros)
{
    if (Micros.empty())
    {
        std::printf("%-28s no successful requests\n", Name);
        return;
    }
    std::printf("%-28s median %9.1f us   p90 %9.1f us   (%zu)\n", Name, Percentile(Micros, 0.5),
        Percentile(Micros, 0.9), Micros.size());
}

void ReportRatioToVersion(
    const char* What, const std::vector<double>& Micros, const std::vector<double>& VersionMicros, double Target)
{
    if (Micros.empty() || VersionMicros.empty()) return;
    // For example, medians of 300 us and 100 us print 3.00.
    std::printf("ratio (median %s / median version): %.2f (target: within %.2f)\n", What,
        Percentile(Micros, 0.5) / Percentile(VersionMicros, 0.5), Target);
}
