// Stencil layers: what one layer adds to a frame, against the main lit image
// alone, at 1920x1080 on the example LivingRoom through the module's
// deferred pass, in process. Three kinds of run alternate round by round so
// that all see the same machine load: the main image only (render-pass
// mode), the main image and a layer of one actor, and the same with the
// layer's occluders removed. A layer's cost is the difference between a
// run with it and the main-only run; the goal is at most 1.2x the main
// image. The process's CPU time is compared (the renderer's loops run on
// every core, and a shared machine stretches wall time unevenly); wall
// times are printed beside it.
//
// Usage: layer_bench [--rounds N] [--frames N] [--width W --height H] [--actor NAME]
#include "BenchShotJob.h"
#include "Content/PackageLoader.h"
#include "Core/GameThread.h"
#include "Core/Logging.h"
#include "Core/Paths.h"
#include "Core/PluginManager.h"
#include "CoreUObject/Object.h"
#include "Engine/Engine.h"
#include "Engine/EngineContent.h"
#include "Engine/World.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "MovieRenderPipeline/MoviePipelineExecutor.h"
#include "MovieRenderPipeline/MoviePipelineQueue.h"
#include "Renderer/RendererStartup.h"
#include "VeltrinCustomDeferredPass.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {
using FClock = std::chrono::steady_clock;

struct FBenchOptions
{
    int32 Rounds = 5;
    int32 Frames = 2;
    int32 Width = 1920;
    int32 Height = 1080;
    std::string Actor = "Chair";
};

enum class ERun
{
    MainOnly,
    Layer,
    LayerWithoutOccluders,
};

struct FTimes
{
    double Wall = 0;
    double Cpu = 0;
};

double ProcessCpuSeconds()
{
    timespec Now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
    return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) * 1e-9;
}

// Seconds per output frame of one run of Options.Frames frames.
FTimes TimeRun(UWorld* World, const FBenchOptions& Options, ERun Kind)
{
    const FBenchShotJob Shot = MakeBenchShotJob(World, Options.Width, Options.Height, 10, 10 + Options.Frames);
    UMoviePipelineWorldExecutor* Executor = Shot.Executor;
    UMoviePipelineQueue* Queue = Shot.Queue;
    UMoviePipelineMasterConfig* Config = Shot.Config;
    auto* Pass = static_cast<UVeltrinCustomDeferredPass*>(
        Config->FindOrAddSettingByClass(UVeltrinCustomDeferredPass::StaticClass()));
    if (Kind != ERun::MainOnly)
    {
        Pass->RenderMode = ERenderMode::StencilLayer;
        Pass->StencilActorNames = {Options.Actor};
        Pass->bRemoveOcclusionFromStencils = Kind == ERun::LayerWithoutOccluders;
    }

    bool bDone = false;
    bool bSuccess = false;
    Executor->OnExecutorFinished().AddLambda([&](UMoviePipelineExecutorBase*, bool bInSuccess) {
        bDone = true;
        bSuccess = bInSuccess;
    });
    const auto Start = FClock::now();
    const double CpuStart = ProcessCpuSeconds();
    Executor->Execute(Queue);
    FGameThread::Get().PumpUntil([&bDone] { return bDone; }, std::chrono::minutes(10));
    const FTimes Times{std::chrono::duration<double>(FClock::now() - Start).count() / Options.Frames,
        (ProcessCpuSeconds() - CpuStart) / Options.Frames};
    FGameThread::Get().RunOnce(std::chrono::milliseconds(0));
    DestroyObject(Executor);
    if (!bDone || !bSuccess)
    {
        fmt::print(stderr, "a benchmark render did not finish\n");
        std::exit(1);
    }
    return Times;
}

double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}
}

int main(int argc, char** argv)
{
    FBenchOptions Options;
    for (int I = 1; I + 1 < argc; I += 2)
    {
        const std::string Option = argv[I];
        if (Option == "--rounds")
            Options.Rounds = std::max(1, std::atoi(argv[I + 1]));
        else if (Option == "--frames")
            Options.Frames = std::max(1, std::atoi(argv[I + 1]));
        else if (Option == "--width")
            Options.Width = std::max(16, std::atoi(argv[I + 1]));
        else if (Option == "--height")
            Options.Height = std::max(16, std::atoi(argv[I + 1]));
        else if (Option == "--actor")
            Options.Actor = argv[I + 1];
    }
    FLog::Get().SetGlobalVerbosity(ELogVerbosity::Error);
    OpenBenchExampleProject();
    StartupEmbreeRenderer();

    // Renders run in a copy of the map, as in a play session.
    const UWorld* Map = LoadObject<UWorld>("/Game/Maps/LivingRoom.LivingRoom");
    UWorld* World = Map ? DuplicateWorld(Map, nullptr, "LayerBenchWorld") : nullptr;
    if (!World)
    {
        fmt::print(stderr, "the LivingRoom map did not load\n");
        return 1;
    }
    // The first render builds the scene; it is not timed.
    TimeRun(World, Options, ERun::Layer);

    std::vector<double> Wall[3], Cpu[3];
    for (int32 Round = 0; Round < Options.Rounds; ++Round)
    {
        for (ERun Kind : {ERun::MainOnly, ERun::Layer, ERun::LayerWithoutOccluders})
        {
            const FTimes Times = TimeRun(World, Options, Kind);
            Wall[static_cast<int>(Kind)].push_back(Times.Wall);
            Cpu[static_cast<int>(Kind)].push_back(Times.Cpu);
        }
    }
    fmt::print("LivingRoom {}x{}, layer of {}, {} rounds of {} frames (medians per frame)\n", Options.Width,
        Options.Height, Options.Actor, Options.Rounds, Options.Frames);
    const double MainCpu = Median(Cpu[0]);
    const char* const Names[3] = {
        "main lit image alone          ", "main + one layer              ", "main + one layer, no occluders"};
    for (int Kind = 0; Kind < 3; ++Kind)
    {
        const double C = Median(Cpu[Kind]);
        fmt::print("  {}  cpu {:7.1f} ms, wall {:7.1f} ms", Names[Kind], C * 1e3, Median(Wall[Kind]) * 1e3);
        if (Kind > 0) fmt::print(": the layer costs {:.2f}x the main image (goal <= 1.2)", (C - MainCpu) / MainCpu);
        fmt::print("\n");
    }

    DestroyObject(World);
    ShutdownEmbreeRenderer();
    FEngineContent::Shutdown();
    return 0;
}
