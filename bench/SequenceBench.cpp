// Sequence answers seen from a client, in one run against the real server,
// with LivingRoom open in its session:
// - the first answer for Shot_0010 (100 frames, one camera per frame) in a
//   session: the sequence is evaluated at every frame; each round switches
//   to Courtyard and back, which ends the session and its cache of answers;
// - the cached answer: the same request again in the same session, against a
//   version request, each on a new connection, alternating request by
//   request (goal: within 2).
//
// Usage: sequence_bench [--requests N] [--firsts N] [--server PATH] [--log-level L]
#include "BenchServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using FClock = std::chrono::steady_clock;

double Percentile(std::vector<double> Values, double P)
{
    std::sort(Values.begin(), Values.end());
    return Values[static_cast<size_t>(P * static_cast<double>(Values.size() - 1))];
}

// Microseconds of one answered request; negative on failure.
double Time(const TavikClient::FOptions& Options, const orsem::RequestWrapper& Request, bool (*IsGood)(const orsem::RespondWrapper&))
{
    const auto Start = FClock::now();
    const TavikClient::FResult Result = TavikClient::Send(Options, Request);
    const double Micros = std::chrono::duration<double, std::micro>(FClock::now() - Start).count();
    return Result.Status == TavikClient::EStatus::Ok && IsGood(Result.Response) ? Micros : -1.0;
}

bool IsShot(const orsem::RespondWrapper& Response)
{
    return Response.has_sequence() && Response.sequence().camera_infos_size() == 100;
}
bool IsMap(const orsem::RespondWrapper& Response) { return Response.has_map(); }
bool IsVersion(const orsem::RespondWrapper& Response) { return Response.has_version(); }

void Report(const char* Name, const std::vector<double>& Micros)
{
    if (Micros.empty())
    {
        std::printf("%-28s no successful requests\n", Name);
        return;
    }
    std::printf("%-28s median %9.1f us   p90 %9.1f us   (%zu)\n", Name, Percentile(Micros, 0.5), Percentile(Micros, 0.9), Micros.size());
}

} // namespace

int main(int argc, char** argv)
{
    int Requests = 1000;
    int Firsts = 20;
    std::string ServerPath = TAVIK_SERVER_BINARY;
    std::string LogLevel = "Log";
    for (int I = 1; I + 1 < argc; I += 2)
    {
        const std::string Key = argv[I];
        if (Key == "--requests") Requests = std::atoi(argv[I + 1]);
        else if (Key == "--firsts") Firsts = std::atoi(argv[I + 1]);
        else if (Key == "--server") ServerPath = argv[I + 1];
        else if (Key == "--log-level") LogLevel = argv[I + 1];
    }
    int Failures = 0;
    auto Keep = [&Failures](std::vector<double>& Into, double Micros) {
        if (Micros < 0) ++Failures;
        else Into.push_back(Micros);
    };
    orsem::RequestWrapper Shot;
    Shot.mutable_sequence()->set_map_name("/Game/Maps/LivingRoom");
    Shot.mutable_sequence()->set_sequence_name("/Game/Sequences/Shot_0010.Shot_0010");
    orsem::RequestWrapper LivingRoom, Courtyard, Version;
    LivingRoom.mutable_map()->set_map_name("/Game/Maps/LivingRoom");
    Courtyard.mutable_map()->set_map_name("/Game/Maps/Outdoor/Courtyard");
    Version.mutable_version();

    FBenchServer Server(ServerPath, LogLevel);
    if (!Server.WaitUntilUp()) return 1;
    const TavikClient::FOptions Options = Server.Options();

    std::vector<double> First, Cached, VersionMicros;
    for (int I = 0; I < Firsts; ++I)
    {
        // A new session: its cache of sequence answers starts empty.
        Failures += Time(Options, Courtyard, IsMap) < 0 ? 1 : 0;
        Failures += Time(Options, LivingRoom, IsMap) < 0 ? 1 : 0;
        Keep(First, Time(Options, Shot, IsShot));
    }
    for (int I = 0; I < Requests; ++I)
    {
        Keep(Cached, Time(Options, Shot, IsShot));
        Keep(VersionMicros, Time(Options, Version, IsVersion));
    }

    std::printf("sequence requests for Shot_0010 (100 frames): %zu first in a session, %d cached (failures %d), server log level %s\n",
        First.size(), Requests, Failures, LogLevel.c_str());
    Report("version", VersionMicros);
    Report("sequence, cached", Cached);
    Report("sequence, first in session", First);
    if (!Cached.empty() && !VersionMicros.empty())
    {
        std::printf("ratio (median cached sequence / median version): %.2f (target: within 2.00)\n",
            Percentile(Cached, 0.5) / Percentile(VersionMicros, 0.5));
    }
    return Failures == 0 ? 0 : 1;
}
