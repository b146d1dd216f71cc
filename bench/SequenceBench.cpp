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

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool IsShot(const orsem::RespondWrapper& Response)
{
    return Response.has_sequence() && Response.sequence().camera_infos_size() == 100;
}
bool IsMap(const orsem::RespondWrapper& Response)
{
    return Response.has_map();
}

} // namespace

int main(int argc, char** argv)
{
    int Requests = 1000;
    int Firsts = 20;
    const FBenchCommandLine Line = ParseBenchCommandLine(argc, argv,
        "usage: sequence_bench [--requests N] [--firsts N] [--server PATH] [--log-level L]",
        {{"--requests", &Requests}, {"--firsts", &Firsts}});
    FAnswerTimer Timer;
    orsem::RequestWrapper Shot;
    Shot.mutable_sequence()->set_map_name("/Game/Maps/LivingRoom");
    Shot.mutable_sequence()->set_sequence_name("/Game/Sequences/Shot_0010.Shot_0010");
    orsem::RequestWrapper LivingRoom, Courtyard;
    LivingRoom.mutable_map()->set_map_name("/Game/Maps/LivingRoom");
    Courtyard.mutable_map()->set_map_name("/Game/Maps/Outdoor/Courtyard");

    FBenchServer Server(Line.ServerPath, Line.LogLevel);
    if (!Server.WaitUntilUp()) return 1;
    const TavikClient::FOptions Options = Server.Options();

    std::vector<double> First, Cached, VersionMicros;
    for (int I = 0; I < Firsts; ++I)
    {
        // A new session: its cache of sequence answers starts empty.
        Timer.Time(Options, Courtyard, IsMap);
        Timer.Time(Options, LivingRoom, IsMap);
        Timer.Time(Options, Shot, IsShot, &First);
    }
    Timer.AlternateWithVersion(Options, Requests, Shot, IsShot, Cached, VersionMicros);

    std::printf("sequence requests for Shot_0010 (100 frames): %zu first in a session, %d cached (failures %d), server "
                "log level %s\n",
        First.size(), Requests, Timer.Failures(), Line.LogLevel.c_str());
    ReportMicros("version", VersionMicros);
    ReportMicros("sequence, cached", Cached);
    ReportMicros("sequence, first in session", First);
    ReportRatioToVersion("cached sequence", Cached, VersionMicros, 2.0);
    return Timer.Failures() == 0 ? 0 : 1;
}
