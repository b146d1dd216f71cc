// Image answers seen from a client, in one run against the real server:
// (a) the first render of a LivingRoom frame at 1920x1080 with the passes
//     rgba, WorldDepth, WorldNormal, BaseColor and Cryptomatte, with the map
//     already open, request to last byte, with the knobs a compositor sends
//     (the server's defaults: one spatial and one temporal sample, no
//     warm-up); each round asks for the next frame of the shot, so that
//     every round is a first render;
// (r) alternating with (a) round by round, the same frame's camera rendered
//     in this process the way render_bench renders it, as many times as the
//     pipeline renders a sample: the lit image (G-buffer with the lighting
//     channels, 4 ambient-occlusion rays per pixel, a shadow ray per light
//     and the reflection rays the pipeline's lit view casts; the main image
//     is always delivered), and a G-buffer of depth and ids for Cryptomatte.
//     The post-process passes read the lit image's G-buffer and add no rays.
//     Goal: (a) within 2x of (r) + (b);
// (b) the same request answered from the image cache, request to last byte,
//     as bytes of image per second, against
// (c) the image cipher (AES-256-CBC) encrypting the same number of bytes in
//     this process (the floor: an answer from the cache costs one copy and
//     one encryption pass besides the transfer). Goal: (b) at least 0.7x (c).
//
// Wall times on a machine shared with other work stretch with its load; the
// same three are also given as CPU seconds (the server's for (a) and (b),
// this process's for (r)), which the load leaves alone.
//
// Usage: image_bench [--knobs defaults|none] [--firsts N] [--answers N] [--width W] [--height H] [--passes A,B,...] [--server PATH] [--log-level L]
#include "BenchServer.h"
#include "BenchShotJob.h"
#include "ImageCipher.h"
#include "LightingBench.h"
#include "RenderCommand.h"

#include "Content/PackageLoader.h"
#include "Core/Logging.h"
#include "Engine/Components.h"
#include "Engine/Engine.h"
#include "Engine/LevelSequencePlayer.h"
#include "Engine/World.h"
#include "Renderer/GBuffer.h"
#include "Renderer/LightScene.h"
#include "Renderer/RenderScene.h"
#include "Renderer/RendererStartup.h"
#include "Renderer/ViewProjection.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

namespace {

using FClock = std::chrono::steady_clock;

double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values.empty() ? 0.0 : Values[Values.size() / 2];
}

// CPU seconds this process has used so far.
double OwnCpuSeconds()
{
    timespec Now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
    return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) * 1e-9;
}

// Seconds of one answered request; negative when it was not an image.
double TimeRequest(
    const TavikClient::FOptions& Options, const orsem::RequestWrapper& Request, size_t* OutBytes = nullptr)
{
    const auto Start = FClock::now();
    const TavikClient::FResult Result = TavikClient::Send(Options, Request);
    const double Seconds = std::chrono::duration<double>(FClock::now() - Start).count();
    if (Result.Status != TavikClient::EStatus::Ok || !Result.Response.has_render())
    {
        std::fprintf(stderr, "not an image answer: %s\n", Result.Detail.c_str());
        return -1.0;
    }
    if (OutBytes) *OutBytes = Result.Response.render().image().size();
    return Seconds;
}

// Seconds to encrypt Plain (whole blocks) with the image cipher, from the
// cipher's set-up to its end.
double TimeEncryption(const std::string& Plain, std::string& Out)
{
    Out.resize(Plain.size());
    const auto Start = FClock::now();
    ImageCipher::FCipher Cipher;
    const bool bEncrypted =
        Cipher.Begin(ImageCipher::EDirection::Encrypt, "bench pass phrase") == ImageCipher::EBeginResult::Ready &&
        Cipher.Update(reinterpret_cast<const uint8_t*>(Plain.data()), static_cast<int64_t>(Plain.size()),
            reinterpret_cast<uint8_t*>(Out.data())) &&
        Cipher.Finish();
    const double Seconds = std::chrono::duration<double>(FClock::now() - Start).count();
    if (!bEncrypted) std::fprintf(stderr, "the image cipher failed\n");
    return Seconds;
}

// The request with only the knobs the arguments name, as the client sent it
// before it filled in the server's defaults: the server then keeps the
// engine's own (32 render warm-up samples among them).
bool PrepareBareRequest(const TavikClient::FOptions& Server, const TavikClient::FRenderArguments& Arguments,
    orsem::RequestWrapper& OutRequest, std::string& OutError)
{
    orsem::RenderOptions RenderOptions;
    if (!TavikClient::BuildRenderOptions(Arguments, RenderOptions, OutError)) return false;
    orsem::RequestWrapper Ask;
    *Ask.mutable_available_channels()->mutable_render_options() = RenderOptions;
    const TavikClient::FResult Answer = TavikClient::Send(Server, Ask);
    if (Answer.Status != TavikClient::EStatus::Ok || !Answer.Response.has_available_channels())
    {
        OutError = "no channels answer";
        return false;
    }
    const auto& Listed = Answer.Response.available_channels().channels();
    return TavikClient::BuildRenderRequest(
        Arguments, RenderOptions, {Listed.begin(), Listed.end()}, OutRequest, OutError);
}

// The value of a knob of the request (either list), or Default.
int32_t KnobValue(const orsem::RenderOptions& Options, const char* Name, int32_t Default, bool bBoolean = false)
{
    for (const orsem::KnobInfo* List : {&Options.knobs_trigger_rerender(), &Options.knobs_no_trigger_rerender()})
    {
        for (const orsem::KnobAttribute& Knob : List->knobs())
        {
            if (Knob.name() == Name) return bBoolean ? int32_t(Knob.boolean_value()) : Knob.integer_value();
        }
    }
    return Default;
}

// How many times the pipeline renders a sample of one output frame: the
// spatial and temporal samples kept, and the warm-ups, which cost as much
// for the image passes and nothing for the object-id pass (it skips them).
struct FSampleCounts
{
    int32_t Kept = 1;
    int32_t WarmUps = 0;
};

FSampleCounts RenderedSamples(const orsem::RenderOptions& Options)
{
    FSampleCounts Counts;
    Counts.Kept = std::max(1, KnobValue(Options, "spatialSampleCount", 1)) *
                  std::max(1, KnobValue(Options, "temporalSampleCount", 1));
    // Without the knob the engine's own default (32) applies.
    Counts.WarmUps =
        std::max(0, KnobValue(Options, "renderWarmUpCount", 32)) +
        (KnobValue(Options, "renderWarmUpFrames", 0, true) ? std::max(0, KnobValue(Options, "engineWarmUpCount", 0))
                                                           : 0);
    return Counts;
}

bool HasPass(const std::vector<std::string>& Passes, const char* Name)
{
    return std::any_of(
        Passes.begin(), Passes.end(), [Name](const std::string& P) { return strcasecmp(P.c_str(), Name) == 0; });
}

// The reference renders of (r), in this process on a copy of the map.
class FReferenceRender
{
public:
    bool Open(int32_t Width, int32_t Height)
    {
        FLog::Get().SetGlobalVerbosity(ELogVerbosity::Error);
        OpenBenchExampleProject();
        StartupEmbreeRenderer();
        const UWorld* Map = LoadObject<UWorld>("/Game/Maps/LivingRoom.LivingRoom");
        World = Map ? DuplicateWorld(Map, nullptr, "ImageBenchWorld") : nullptr;
        ULevelSequence* Sequence = LoadObject<ULevelSequence>("/Game/Sequences/Shot_0010.Shot_0010");
        Player = World && Sequence ? ULevelSequencePlayer::CreateLevelSequencePlayer(World, Sequence) : nullptr;
        if (!Player)
        {
            std::fprintf(stderr, "the LivingRoom map or the Shot_0010 sequence did not load\n");
            return false;
        }
        View.Width = Width;
        View.Height = Height;
        return true;
    }

    // Seconds of LitImages lit images and IdImages G-buffers of depth and
    // ids of Frame's camera.
    double Time(int32_t Frame, int32_t LitImages, int32_t IdImages)
    {
        Player->SetPlaybackPosition({FFrameTime(FFrameNumber(Frame)), EUpdatePositionMethod::Jump});
        const UCameraComponent* Camera = Player->GetActiveCameraComponent();
        if (!Camera) return -1.0;
        View.Origin = Camera->GetComponentLocation();
        View.Rotation = Camera->GetComponentQuat();
        const auto* Cine = Cast<UCineCameraComponent>(Camera);
        View.HorizontalFieldOfView = Cine ? Cine->GetHorizontalFieldOfView() : Camera->FieldOfView;
        FRenderScene& Scene = FRenderScene::Get(World);
        Scene.Update();
        const FLightEnvironment Lights = GatherLights(*World);
        FGBufferRequest Ids;
        Ids.View = View;
        Ids.PreviousView = View;
        Ids.Channels = EGBufferChannel::Depth | EGBufferChannel::InstanceId;
        double Seconds = 0.0;
        for (int32_t Image = 0; Image < LitImages; ++Image)
        {
            const double Lit = TimeLitImage(Scene, View, Lights, true, Buffers);
            if (Lit < 0) return -1.0;
            Seconds += Lit;
        }
        for (int32_t Image = 0; Image < IdImages; ++Image)
        {
            std::string Error;
            const auto Start = FClock::now();
            if (!RenderGBuffer(Scene, Ids, IdBuffer, Error)) return -1.0;
            Seconds += std::chrono::duration<double>(FClock::now() - Start).count();
        }
        return Seconds;
    }

private:
    UWorld* World = nullptr;
    ULevelSequencePlayer* Player = nullptr;
    FViewProjection View;
    FLitImageBuffers Buffers;
    FGBuffer IdBuffer;
};

} // namespace

int main(int argc, char** argv)
{
    int Answers = 30;
    int Firsts = 3;
    int Width = 1920;
    int Height = 1080;
    std::string Passes = "rgba,WorldDepth,WorldNormal,BaseColor,Cryptomatte";
    std::string Knobs = "defaults";
    const char* Usage = "usage: image_bench [--knobs defaults|none] [--firsts N] [--answers N] [--width W] [--height H]"
                        " [--passes A,B,...] [--server PATH] [--log-level L]";
    const FBenchCommandLine Line = ParseBenchCommandLine(argc, argv, Usage,
        {{"--answers", &Answers}, {"--firsts", &Firsts}, {"--width", &Width}, {"--height", &Height}},
        {{"--passes", &Passes}, {"--knobs", &Knobs}});
    if (Knobs != "defaults" && Knobs != "none")
    {
        std::fprintf(stderr, "image_bench: --knobs takes defaults or none, not \"%s\"\n%s\n", Knobs.c_str(), Usage);
        return 2;
    }
    Answers = std::max(1, Answers);
    Firsts = std::max(1, Firsts);
    const bool bBareKnobs = Knobs == "none";

    FBenchServer Server(Line.ServerPath, Line.LogLevel);
    if (!Server.WaitUntilUp()) return 1;
    TavikClient::FOptions Options = Server.Options();
    Options.Timeout = std::chrono::seconds(600);

    // The map opens first, so that the render is timed on its own.
    orsem::RequestWrapper Map;
    Map.mutable_map()->set_map_name("/Game/Maps/LivingRoom");
    if (TavikClient::Send(Options, Map).Status != TavikClient::EStatus::Ok) return 1;

    TavikClient::FRenderArguments Arguments;
    Arguments.Map = "/Game/Maps/LivingRoom";
    Arguments.Sequence = "/Game/Sequences/Shot_0010";
    Arguments.Size = std::to_string(Width) + "x" + std::to_string(Height);
    for (size_t Start = 0; Start < Passes.size();)
    {
        const size_t Comma = std::min(Passes.find(',', Start), Passes.size());
        Arguments.Passes.push_back(Passes.substr(Start, Comma - Start));
        Start = Comma + 1;
    }
    const bool bIds = HasPass(Arguments.Passes, "Cryptomatte");

    FReferenceRender Reference;
    if (!Reference.Open(Width, Height)) return 1;
    // The in-process scene is built once before anything is timed, as the
    // server's was when its map opened.
    Reference.Time(0, 1, bIds ? 1 : 0);

    orsem::RequestWrapper Request;
    FSampleCounts Samples;
    size_t Bytes = 0;
    std::vector<double> FirstRenders, References, FirstRenderCpu, ReferenceCpu;
    for (int Round = 0; Round < Firsts; ++Round)
    {
        Arguments.Frame = Round;
        std::string Error;
        if (!(bBareKnobs ? PrepareBareRequest(Options, Arguments, Request, Error)
                         : TavikClient::PrepareRenderRequest(Options, Arguments, Request, Error)))
        {
            std::fprintf(stderr, "no render request: %s\n", Error.c_str());
            return 1;
        }
        Samples = RenderedSamples(Request.render().render_options());
        const double ServerCpuBefore = Server.CpuSeconds();
        const double First = TimeRequest(Options, Request, &Bytes);
        if (First < 0) return 1;
        FirstRenders.push_back(First);
        FirstRenderCpu.push_back(Server.CpuSeconds() - ServerCpuBefore);
        // The main image is rendered whatever the passes: it is always
        // delivered. The post-process passes read its G-buffer.
        const double OwnCpuBefore = OwnCpuSeconds();
        const double Own = Reference.Time(Round, Samples.Kept + Samples.WarmUps, bIds ? Samples.Kept : 0);
        ReferenceCpu.push_back(OwnCpuSeconds() - OwnCpuBefore);
        if (Own < 0)
        {
            std::fprintf(stderr, "the reference render failed\n");
            return 1;
        }
        References.push_back(Own);
    }
    const int Channels = Request.render().channel_list_size();

    const std::string Plain(Bytes, '\x3f');
    std::string Cipher;
    std::vector<double> Cached, Encryption, CachedCpu;
    for (int I = 0; I < Answers; ++I)
    {
        // Alternating, so that both see the same machine.
        const double ServerCpuBefore = Server.CpuSeconds();
        const double Seconds = TimeRequest(Options, Request);
        if (Seconds < 0) return 1;
        Cached.push_back(Seconds);
        CachedCpu.push_back(Server.CpuSeconds() - ServerCpuBefore);
        Encryption.push_back(TimeEncryption(Plain, Cipher));
    }
    const double CachedRate = static_cast<double>(Bytes) / Median(Cached);
    const double FloorRate = static_cast<double>(Bytes) / Median(Encryption);
    std::printf("image answers: %dx%d, passes %s, %d float channels, %zu bytes, server log level %s\n", Width, Height,
        Passes.c_str(), Channels, Bytes, Line.LogLevel.c_str());
    std::printf("samples per frame: %d kept + %d warm-up (as the request's knobs ask%s)\n", Samples.Kept,
        Samples.WarmUps, bBareKnobs ? "; none sent, so the engine's defaults" : "");
    std::printf("%-48s %9.1f ms   (median of %d frames)\n", "(a) first render (map open), to last byte",
        Median(FirstRenders) * 1e3, Firsts);
    std::printf("%-48s %9.1f ms   (%d lit images%s)\n", "(r) same renders in process, render_bench's way",
        Median(References) * 1e3, Samples.Kept + Samples.WarmUps,
        bIds ? fmt::format(", {} ids G-buffers", Samples.Kept).c_str() : "");
    std::printf("%-48s %9.1f ms   %8.1f MB/s  (median of %d)\n", "(b) cached answer, to last byte",
        Median(Cached) * 1e3, CachedRate / 1e6, Answers);
    std::printf("%-48s %9.1f ms   %8.1f MB/s\n", "(c) AES-256-CBC in process (median)", Median(Encryption) * 1e3,
        FloorRate / 1e6);
    std::printf("ratio (a) / ((r) + (b)): %.2f (target: within 2)\n",
        Median(FirstRenders) / (Median(References) + Median(Cached)));
    std::printf("CPU seconds (medians): (a) server %.2f, (r) this process %.2f, (b) server %.2f; ratio (a) / ((r) + "
                "(b)): %.2f\n",
        Median(FirstRenderCpu), Median(ReferenceCpu), Median(CachedCpu),
        Median(FirstRenderCpu) / (Median(ReferenceCpu) + Median(CachedCpu)));
    std::printf("ratio (b) / (c): %.2f (target: at least 0.70)\n", CachedRate / FloorRate);
    return 0;
}
