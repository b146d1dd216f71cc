#pragma once
// The real tavik-server for a benchmark: started on a free loopback port
// against a temporary copy of the example project, stopped with SIGTERM.
#include "TavikClient.h"

#include <initializer_list>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// The command line every server benchmark takes: --server PATH and
// --log-level L, the counts it names (each "--name N") and its text options
// ("--name TEXT"), which keep their defaults unless given. --help prints
// Usage and exits 0; an unknown option or one without its value prints Usage
// to standard error and exits 2.
struct FBenchCommandLine
{
    std::string ServerPath = TAVIK_SERVER_BINARY;
    std::string LogLevel = "Log";
};
FBenchCommandLine ParseBenchCommandLine(int argc, char** argv, const char* Usage,
    std::initializer_list<std::pair<const char*, int*>> Counts,
    std::initializer_list<std::pair<const char*, std::string*>> Texts = {});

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
    // CPU seconds (user and system) the server process has used so far.
    double CpuSeconds() const;

private:
    std::string Temp;
    int ServerPort = 0;
    pid_t Pid = -1;
};

// A loopback port nothing listens on now; with a listening socket when
// OutListenFd is given (the caller owns it), else released.
int FindBenchPort(int* OutListenFd = nullptr);

// Client-side times of answered requests. A request that fails, or whose
// answer does not pass its check, counts as a failure and stays out of the
// times, so a broken answer cannot pass for a fast one.
class FAnswerTimer
{
public:
    using FCheck = bool (*)(const orsem::RespondWrapper&);

    // Sends Request on a new connection; its microseconds go into Into
    // (when given) if the answer passes Check.
    bool Time(const TavikClient::FOptions& Options, const orsem::RequestWrapper& Request, FCheck Check,
        std::vector<double>* Into = nullptr);

    // Request against a version request, alternating request by request,
    // each on a new connection: both meet the same machine load, so their
    // ratio shows what the request itself costs.
    void AlternateWithVersion(const TavikClient::FOptions& Options, int Rounds, const orsem::RequestWrapper& Request,
        FCheck Check, std::vector<double>& Micros, std::vector<double>& VersionMicros);

    int Failures() const { return FailureCount; }

private:
    int FailureCount = 0;
};

double Percentile(std::vector<double> Values, double P);
// One line: the median and 90th percentile of Micros under Name.
void ReportMicros(const char* Name, const std::vector<double>& Micros);
// The ratio of the medians of Micros and VersionMicros against its target;
// nothing when either is empty.
void ReportRatioToVersion(
    const char* What, const std::vector<double>& Micros, const std::vector<double>& VersionMicros, double Target);
