// Multi-layer EXR writing: one 1920x1080 frame of ten RGBA half layers with
// PIZ, through the module's EXR output (layer copies, encode into memory,
// save through a temporary file) against a bare OpenEXR encode of the same
// layers straight to a file with the same thread count, alternating in the
// same run.
#include "Core/GameThread.h"
#include "Core/Logging.h"
#include "MovieRenderPipeline/ImageWriteQueue.h"
#include "MovieRenderPipeline/MoviePipeline.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "MovieRenderPipeline/MoviePipelineQueue.h"
#include "MovieRenderPipeline/OpenExrRTTI.h"
#include "VeltrinMoviePipelineEXROutput.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfThreading.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

namespace {
using FClock = std::chrono::steady_clock;
// Shared by MakeLayer, WriteBare and the output's pixel data. One layer is 1920 * 1080 * 8 bytes,
// about 16.6 MB, so ten layers come to about 166 MB before compression.
constexpr int32 Width = 1920;
constexpr int32 Height = 1080;
constexpr int32 NumLayers = 10;

// Smooth shading with a little grain, as rendered passes look; pure noise
// would make PIZ's work unlike a real frame's.
std::vector<FFloat16Color> MakeLayer(int32 Index, std::mt19937& Random)
{
    // A standard deviation of 0.01 adds grain, on top of the wave, to each channel except alpha.
    std::normal_distribution<float> Grain(0.f, 0.01f);
    std::vector<FFloat16Color> Pixels;
    Pixels.reserve(static_cast<size_t>(Width) * Height);
    for (int32 Y = 0; Y < Height; ++Y)
    {
        for (int32 X = 0; X < Width; ++X)
        {
            // U and V run over [0, 1). Index shifts the phase of the waves so that no two layers
            // are identical.
            const float U = static_cast<float>(X) / Width, V = static_cast<float>(Y) / Height;
            // The FLinearColor is stored as four halves, with alpha fixed at 1.
            Pixels.emplace_back(FLinearColor{0.5f + 0.4f * std::sin(U * 6.f + Index) + Grain(Random),
                0.5f + 0.4f * std::cos(V * 5.f + Index) + Grain(Random), U * V + Grain(Random), 1.f});
        }
    }
    return Pixels;
}

void WriteBare(const std::string& Path, const std::vector<std::vector<FFloat16Color>>& Layers, int Threads)
{
    Imf::Header Header(Width, Height);
    Header.compression() = Imf::PIZ_COMPRESSION;
    Imf::FrameBuffer Frame;
    const char* Letters[] = {"R", "G", "B", "A"};
    for (size_t Layer = 0; Layer < Layers.size(); ++Layer)
    {
        // Imf::Slice takes a non-const base pointer; writing the file only reads through it.
        char* Base = reinterpret_cast<char*>(const_cast<FFloat16Color*>(Layers[Layer].data()));
        for (int Channel = 0; Channel < 4; ++Channel)
        {
            const std::string Name = fmt::format("layer{}.{}", Layer, Letters[Channel]);
            Header.channels().insert(Name, Imf::Channel(Imf::HALF));
            // Each FFloat16Color is four 2-byte halves. Channel c therefore starts 2 * c bytes in,
            // the x stride is 8, and the y stride is 8 * 1920 = 15360. For example, "layer3.G"
            // reads from layer 3's base + 2.
            Frame.insert(Name, Imf::Slice(Imf::HALF, Base + Channel * 2, 8, 8 * static_cast<size_t>(Width)));
        }
    }
    // The same thread count as the module's output, so the comparison is not skewed by
    // parallelism.
    Imf::OutputFile File(Path.c_str(), Header, Threads);
    File.setFrameBuffer(Frame);
    // All rows are written in one call.
    File.writePixels(Height);
}

// Returns the upper middle for even sizes: with 10 rounds this is index 5. Rounds is at least 1,
// so the vector is never empty.
double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}
}

int main(int argc, char** argv)
{
    int32 Rounds = 10;
    // Arguments are read in pairs, and only --rounds is recognised. A value that is not a number
    // gives 0 from atoi, which max raises to 1.
    for (int I = 1; I + 1 < argc; I += 2)
    {
        if (std::string(argv[I]) == "--rounds") Rounds = std::max(1, std::atoi(argv[I + 1]));
    }
    // Only fatal messages are logged, so log output does not add to the timed work.
    FLog::Get().SetGlobalVerbosity(ELogVerbosity::Fatal);
    FGameThread::Get().BindToCurrentThread();
    RegisterOpenExrRTTIModule();
    // hardware_concurrency may report 0; max makes sure at least one thread is used.
    const int Threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    Imf::setGlobalThreadCount(Threads);

    // The pid in the name keeps concurrent runs in separate directories.
    const std::filesystem::path Dir = std::filesystem::temp_directory_path() / fmt::format("exr-bench-{}", ::getpid());
    std::filesystem::create_directories(Dir);

    // The fixed seed gives the same layer contents on every run, so PIZ compresses the same data
    // each time.
    std::mt19937 Random(11);
    std::vector<std::vector<FFloat16Color>> Layers;
    for (int32 Index = 0; Index < NumLayers; ++Index) Layers.push_back(MakeLayer(Index, Random));

    // The output resolves its file names through a pipeline's job; a
    // pipeline without a world never renders, but it keeps its job.
    auto* Queue = NewObject<UMoviePipelineQueue>();
    UMoviePipelineExecutorJob* Job = Queue->AllocateNewJob();
    UMoviePipelineMasterConfig* Config = Job->GetConfiguration();
    auto* OutputSetting = static_cast<UMoviePipelineOutputSetting*>(
        Config->FindOrAddSettingByClass(UMoviePipelineOutputSetting::StaticClass()));
    OutputSetting->OutputDirectory.Path = Dir.string();
    // The existence and size checks at the end expect this name to become output.0000.exr.
    OutputSetting->FileNameFormat = "output.{frame_number}";
    auto* Output = static_cast<UVeltrinMoviePipelineImageSequenceOutput_EXR*>(
        Config->FindOrAddSettingByClass(UVeltrinMoviePipelineImageSequenceOutput_EXR::StaticClass()));
    // PIZ, the same compression WriteBare uses.
    Output->Compression = EVeltrinEXRCompressionFormat::PIZ;
    auto* Pipeline = NewObject<UMoviePipeline>();
    Pipeline->Initialize(Job);
    // The output is tied to the pipeline, and through it to the job's output directory and file
    // name, before it receives any frame.
    Output->OnMoviePipelineInitialized(Pipeline);

    FMoviePipelineMergerOutputFrame Frame;
    for (int32 Index = 0; Index < NumLayers; ++Index)
    {
        // The pass names layer0 to layer9 match the channel prefixes WriteBare uses.
        Frame.ImageOutputData.Add(FMoviePipelinePassIdentifier(fmt::format("layer{}", Index)),
            std::make_unique<TImagePixelData<FFloat16Color>>(FIntPoint(Width, Height), Layers[Index]));
    }

    std::vector<double> OutputTimes, BareTimes;
    for (int32 Round = 0; Round < Rounds; ++Round)
    {
        auto Start = FClock::now();
        Output->OnReceiveImageData(&Frame);
        // The fence wait keeps the clock running until the write queue has finished the work
        // queued so far, so the file's encode and save are timed.
        IImageWriteQueue::Get().CreateFence().wait();
        OutputTimes.push_back(std::chrono::duration<double, std::milli>(FClock::now() - Start).count());
        Start = FClock::now();
        // bare.exr is rewritten every round.
        WriteBare((Dir / "bare.exr").string(), Layers, Threads);
        BareTimes.push_back(std::chrono::duration<double, std::milli>(FClock::now() - Start).count());
    }
    const bool bWritten = Output->GetNumFailedFiles() == 0 && std::filesystem::exists(Dir / "output.0000.exr");
    // Sizes are read before remove_all deletes the directory. A missing output file gives 0.
    const auto OutputBytes = bWritten ? std::filesystem::file_size(Dir / "output.0000.exr") : 0;
    const auto BareBytes = std::filesystem::file_size(Dir / "bare.exr");
    Output->OnMoviePipelineShutdown(Pipeline);
    // The pipeline is destroyed before Queue, since it was initialised with Queue's job.
    DestroyObject(Pipeline);
    DestroyObject(Queue);
    // The directory is removed before the result check, so a failed run also cleans up.
    std::filesystem::remove_all(Dir);
    if (!bWritten)
    {
        fmt::print(stderr, "the output did not write its file\n");
        return 1;
    }
    // For example, an output median of 120 ms against a bare median of 100 ms gives a ratio of
    // 1.20, exactly the goal.
    const double Through = Median(OutputTimes), Bare = Median(BareTimes);
    fmt::print("EXR 1920x1080, {} RGBA half layers, PIZ, {} threads, {} rounds: output median {:.1f} ms ({:.1f} MB); "
               "bare OpenEXR median {:.1f} ms ({:.1f} MB); ratio {:.2f} (goal <= 1.2)\n",
        NumLayers, Threads, Rounds, Through, OutputBytes / 1e6, Bare, BareBytes / 1e6, Through / Bare);
    return 0;
}
