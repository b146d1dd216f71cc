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
#include <cstdio>
#include <string>
#include <vector>

namespace {

orsem::RequestWrapper MapRequest(const char* Map)
{
    orsem::RequestWrapper Request;
    Request.mutable_map()->set_map_name(Map);
    return Request;
}

bool IsLivingRoomTable(const orsem::RespondWrapper& Response)
{
    return Response.has_map() && Response.map().objects().table().entries_size() == 12;
}
bool IsCourtyardTable(const orsem::RespondWrapper& Response)
{
    return Response.has_map() && Response.map().objects().table().entries_size() == 4;
}

} // namespace

int main(int argc, char** argv)
{
    int Requests = 1000;
    int Starts = 5;
    const FBenchCommandLine Line = ParseBenchCommandLine(argc, argv,
        "usage: map_bench [--requests N] [--starts N] [--server PATH] [--log-level L]",
        {{"--requests", &Requests}, {"--starts", &Starts}});
    FAnswerTimer Timer;
    const orsem::RequestWrapper LivingRoom = MapRequest("/Game/Maps/LivingRoom");
    const orsem::RequestWrapper Courtyard = MapRequest("/Game/Maps/Outdoor/Courtyard");

    std::vector<double> FirstOpen;
    for (int I = 0; I < Starts; ++I)
    {
        FBenchServer Server(Line.ServerPath, Line.LogLevel);
        if (!Server.WaitUntilUp()) return 1;
        Timer.Time(Server.Options(), LivingRoom, IsLivingRoomTable, &FirstOpen);
    }

    FBenchServer Server(Line.ServerPath, Line.LogLevel);
    if (!Server.WaitUntilUp()) return 1;
    const TavikClient::FOptions Options = Server.Options();
    std::vector<double> OpenMap, VersionMicros, Switches;
    // The first request opens the session; only the ones after it find the
    // map already open.
    Timer.Time(Options, LivingRoom, IsLivingRoomTable);
    Timer.AlternateWithVersion(Options, Requests, LivingRoom, IsLivingRoomTable, OpenMap, VersionMicros);
    for (int I = 0; I < std::max(Requests / 10, 10); ++I)
    {
        Timer.Time(Options, I % 2 ? LivingRoom : Courtyard, I % 2 ? IsLivingRoomTable : IsCourtyardTable, &Switches);
    }

    std::printf(
        "map requests: %d against the open map, %zu switches, %d fresh starts (failures %d), server log level %s\n",
        Requests, Switches.size(), Starts, Timer.Failures(), Line.LogLevel.c_str());
    ReportMicros("version", VersionMicros);
    ReportMicros("map, already open", OpenMap);
    ReportMicros("map, new session (fresh)", FirstOpen);
    ReportMicros("map, switch to the other", Switches);
    ReportRatioToVersion("open map", OpenMap, VersionMicros, 1.5);
    return Timer.Failures() == 0 ? 0 : 1;
}
