// Play sessions seen from a client, in one run against the real server:
// - a map request for the map already open against a version request, each
//   on a new connection, alternating request by request (goal: within 1.5);
// - opening LivingRoom in a new session: the first map request on a freshly
//   started server (the map's file is read then too);
// - switching between the two example maps: each request ends the running
//   session and opens the other map.
//
// Usage: map_bench [--requests N] [--starts N] [--server PATH] [--log-level L]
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

orsem::RequestWrapper MapRequest(const char* Map)
{
    orsem::RequestWrapper Request;
    Request.mutable_map()->set_map_name(Map);
    return Request;
}

// Microseconds of one answered request; negative on failure.
double Time(const TavikClient::FOptions& Options, const orsem::RequestWrapper& Request, bool (*IsGood)(const orsem::RespondWrapper&))
{
    const auto Start = FClock::now();
    const TavikClient::FResult Result = TavikClient::Send(Options, Request);
    const double Micros = std::chrono::duration<double, std::micro>(FClock::now() - Start).count();
    return Result.Status == TavikClient::EStatus::Ok && IsGood(Result.Response) ? Micros : -1.0;
}

bool IsLivingRoomTable(const orsem::RespondWrapper& Response)
{
    return Response.has_map() && Response.map().objects().table().entries_size() == 8;
}
bool IsCourtyardTable(const orsem::RespondWrapper& Response)
{
    return Response.has_map() && Response.map().objects().table().entries_size() == 4;
}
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
    int Starts = 5;
    std::string ServerPath = TAVIK_SERVER_BINARY;
    std::string LogLevel = "Log";
    for (int I = 1; I + 1 < argc; I += 2)
    {
        const std::string Key = argv[I];
        if (Key == "--requests") Requests = std::atoi(argv[I + 1]);
        else if (Key == "--starts") Starts = std::atoi(argv[I + 1]);
        else if (Key == "--server") ServerPath = argv[I + 1];
        else if (Key == "--log-level") LogLevel = argv[I + 1];
    }
    int Failures = 0;
    auto Keep = [&Failures](std::vector<double>& Into, double Micros) {
        if (Micros < 0) ++Failures;
        else Into.push_back(Micros);
    };
    const orsem::RequestWrapper LivingRoom = MapRequest("/Game/Maps/LivingRoom");
    const orsem::RequestWrapper Courtyard = MapRequest("/Game/Maps/Outdoor/Courtyard");
    orsem::RequestWrapper Version;
    Version.mutable_version();

    std::vector<double> FirstOpen;
    for (int I = 0; I < Starts; ++I)
    {
        FBenchServer Server(ServerPath, LogLevel);
        if (!Server.WaitUntilUp()) return 1;
        Keep(FirstOpen, Time(Server.Options(), LivingRoom, IsLivingRoomTable));
    }

    FBenchServer Server(ServerPath, LogLevel);
    if (!Server.WaitUntilUp()) return 1;
    const TavikClient::FOptions Options = Server.Options();
    std::vector<double> OpenMap, VersionMicros, Switches;
    Keep(OpenMap, Time(Options, LivingRoom, IsLivingRoomTable));
    OpenMap.clear();
    for (int I = 0; I < Requests; ++I)
    {
        Keep(OpenMap, Time(Options, LivingRoom, IsLivingRoomTable));
        Keep(VersionMicros, Time(Options, Version, IsVersion));
    }
    for (int I = 0; I < std::max(Requests / 10, 10); ++I)
    {
        Keep(Switches, Time(Options, I % 2 ? LivingRoom : Courtyard, I % 2 ? IsLivingRoomTable : IsCourtyardTable));
    }

    std::printf("map requests: %d against the open map, %zu switches, %d fresh starts (failures %d), server log level %s\n",
        Requests, Switches.size(), Starts, Failures, LogLevel.c_str());
    Report("version", VersionMicros);
    Report("map, already open", OpenMap);
    Report("map, new session (fresh)", FirstOpen);
    Report("map, switch to the other", Switches);
    if (!OpenMap.empty() && !VersionMicros.empty())
    {
        std::printf("ratio (median open map / median version): %.2f (target: within 1.50)\n",
            Percentile(OpenMap, 0.5) / Percentile(VersionMicros, 0.5));
    }
    return Failures == 0 ? 0 : 1;
}
