// Movie render pipeline benchmark: the pipeline's own cost per output frame
// (a pass that renders nothing), and the cost of accumulating one 1920x1080
// float RGBA sample against a plain add loop over the same amount of memory,
// measured in the same run.
#include "BenchShotJob.h"
#include "Content/PackageLoader.h"
#include "Core/GameThread.h"
#include "Core/Logging.h"
#include "Core/Paths.h"
#include "Core/PluginManager.h"
#include "Engine/EngineContent.h"
#include "Engine/World.h"
#include "MovieRenderPipeline/MoviePipeline.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "MovieRenderPipeline/MoviePipelineExecutor.h"
#include "MovieRenderPipeline/MoviePipelineQueue.h"
#include "MovieRenderPipeline/MoviePipelineRenderPass.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

namespace {
using FClock = std::chrono::steady_clock;

// Takes part in every sample and produces no image.
class UBenchNullPass : public UMoviePipelineRenderPass
{
    // DECLARE_UCLASS and IMPLEMENT_UCLASS below give the pass the StaticClass that the overhead
    // run uses to add it to the shot's config.
    DECLARE_UCLASS(UBenchNullPass, UMoviePipelineRenderPass)

public:
    // Counts the samples the pipeline hands the pass; the overhead run requires exactly Frames of
    // them, one per output frame.
    int64 Samples = 0;

protected:
    void RenderSample_GameThreadImpl(const FMoviePipelineRenderPassMetrics&) override { ++Samples; }
};
IMPLEMENT_UCLASS(UBenchNullPass, "BenchNullPass", "/Script/PipelineBench", NoClassSetup)

double PerFrameOverheadMicroseconds(int32 Frames)
{
    // A new world rather than a loaded map, so the time holds the pipeline's own per-frame work.
    UWorld* World = NewObject<UWorld>(nullptr, "BenchWorld");
    const FBenchShotJob Shot = MakeBenchShotJob(World, 1920, 1080, 0, Frames);
    UMoviePipelineWorldExecutor* Executor = Shot.Executor;
    UMoviePipelineQueue* Queue = Shot.Queue;
    UMoviePipelineMasterConfig* Config = Shot.Config;
    auto* Pass = static_cast<UBenchNullPass*>(Config->FindOrAddSettingByClass(UBenchNullPass::StaticClass()));

    bool bDone = false;
    // The success flag is ignored here; the sample count below serves as the check instead.
    Executor->OnExecutorFinished().AddLambda([&bDone](UMoviePipelineExecutorBase*, bool) { bDone = true; });
    const auto Start = FClock::now();
    Executor->Execute(Queue);
    FGameThread::Get().PumpUntil([&bDone] { return bDone; }, std::chrono::minutes(5));
    const double Seconds = std::chrono::duration<double>(FClock::now() - Start).count();
    // Exits after five minutes of pumping without finishing, or when the count differs, for
    // example 1999 of 2000 samples.
    if (!bDone || Pass->Samples != Frames)
    {
        fmt::print(stderr, "the overhead run did not finish ({} of {} samples)\n", Pass->Samples, Frames);
        std::exit(1);
    }
    FGameThread::Get().RunOnce(std::chrono::milliseconds(0));
    DestroyObject(Executor);
    DestroyObject(World);
    // Microseconds per output frame: 2000 frames in 1.5 s give 750 us.
    return Seconds * 1e6 / Frames;
}

void CompareAccumulation(int32 Rounds)
{
    const FIntPoint Size(1920, 1080);
    const size_t Pixels = static_cast<size_t>(Size.X) * Size.Y;
    std::vector<FLinearColor> Sample(Pixels);
    // A fixed seed gives every run the same sample values.
    std::mt19937 Random(7);
    std::uniform_real_distribution<float> Value(0.f, 1.f);
    for (FLinearColor& Pixel : Sample) Pixel = {Value(Random), Value(Random), Value(Random), 1.f};

    FMoviePipelineAccumulator Accumulator;
    Accumulator.Reset(Size, true);
    std::vector<float> Plain(Pixels * 4, 0.f);
    // The plain loop reads the samples as Pixels * 4 floats, the same bytes the accumulator reads,
    // relying on each FLinearColor being four packed floats.
    const float* Source = reinterpret_cast<const float*>(Sample.data());

    std::vector<double> AccumulateTimes, PlainTimes;
    for (int32 Round = 0; Round < Rounds; ++Round)
    {
        // Alternating keeps both under the same cache and frequency conditions.
        auto Start = FClock::now();
        // Each round adds one sample at weight 1, alternating with the plain loop.
        Accumulator.AccumulatePixels(Sample.data(), 1.f);
        AccumulateTimes.push_back(std::chrono::duration<double, std::milli>(FClock::now() - Start).count());
        Start = FClock::now();
        float* Target = Plain.data();
        for (size_t I = 0; I < Plain.size(); ++I) Target[I] += Source[I];
        PlainTimes.push_back(std::chrono::duration<double, std::milli>(FClock::now() - Start).count());
    }
    // The medians take the upper middle element: 200 rounds give index 100.
    std::sort(AccumulateTimes.begin(), AccumulateTimes.end());
    std::sort(PlainTimes.begin(), PlainTimes.end());
    const double Accumulate = AccumulateTimes[AccumulateTimes.size() / 2];
    const double Add = PlainTimes[PlainTimes.size() / 2];
    // The volatile read keeps both results in use, so the compiler cannot drop the plain loop or
    // the accumulation.
    volatile float Sink = Plain[Pixels] + static_cast<float>(Accumulator.GetNumSamples());
    (void)Sink;
    fmt::print("accumulate 1920x1080 RGBA float sample: median {:.3f} ms; plain add loop: median {:.3f} ms; ratio "
               "{:.2f} (goal <= 1.5)\n",
        Accumulate, Add, Accumulate / Add);
}
}

int main(int argc, char** argv)
{
    int32 Frames = 2000;
    int32 Rounds = 200;
    // Options come in pairs. Unknown names and a lone last argument are ignored, and a non-number
    // reads as 0 and is raised to 1.
    for (int I = 1; I + 1 < argc; I += 2)
    {
        const std::string Option = argv[I];
        if (Option == "--frames") Frames = std::max(1, std::atoi(argv[I + 1]));
        if (Option == "--rounds") Rounds = std::max(1, std::atoi(argv[I + 1]));
    }
    FLog::Get().SetGlobalVerbosity(ELogVerbosity::Warning);
    OpenBenchExampleProject();

    const double Overhead = PerFrameOverheadMicroseconds(Frames);
    fmt::print("pipeline overhead per output frame (1920x1080, a pass that renders nothing, {} frames): {:.1f} us\n",
        Frames, Overhead);
    CompareAccumulation(Rounds);
    FEngineContent::Shutdown();
    return 0;
}
