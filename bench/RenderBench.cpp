// Primary rays at 1920x1080 on the same scene and camera, in one run:
// (a) the floor: a plain Embree loop over the scene's triangles flattened
//     into one scene, 16-ray packets over 16x16 tiles on TBB, writing depth
//     and geometry ids; (a') the same loop over the renderer's own scene
//     (its instances), which separates the cost of instancing from that of
//     shading;
// (b) the renderer's G-buffer (depth, position, normal, base colour).
// Prints scene build times, memory and the median frame times; the goal is
// (b) within 2x of (a). Then the lit image and the path tracer
// (LightingBench.cpp).
//
// Usage: render_bench [--frames N] [--lit-frames N] [--path-traced-frames N] [--width W --height H] MAP.gltf [CAMERA_ACTOR]...
// (--lit-frames 0 leaves out the lit image and the path tracer, for profiling
// the primary rays alone.)
#include "BenchCommandLine.h"
#include "Content/GltfImport.h"
#include "Content/PackageName.h"
#include "Core/GameThread.h"
#include "Engine/EngineContent.h"
#include "Engine/World.h"
#include "LightingBench.h"
#include "Renderer/GBuffer.h"
#include "Renderer/RayQueries.h"
#include "Renderer/RenderScene.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {
using FClock = std::chrono::steady_clock;

double Seconds(FClock::time_point Start)
{
    return std::chrono::duration<double>(FClock::now() - Start).count();
}

// The process's CPU time (all threads): on a machine shared with other work a
// parallel loop's wall time stretches with whatever else runs, its CPU time
// much less, so the ratios are printed in both.
double CpuSeconds()
{
    timespec Now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
    return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) * 1e-9;
}

// Returns the upper middle of a sorted copy: 10 frames give index 5, the sixth smallest. It
// expects at least one value.
double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

// Peak resident set size from Linux /proc/self/status. The VmHWM line holds kibibytes after its
// six-character prefix; atol skips the spaces and stops at " kB". Returns 0 when the file or the
// line is missing.
long PeakResidentKiB()
{
    std::ifstream Status("/proc/self/status");
    std::string Line;
    while (std::getline(Status, Line))
    {
        if (Line.rfind("VmHWM:", 0) == 0) return std::atol(Line.c_str() + 6);
    }
    return 0;
}

// The world's drawn triangles in world space, one Embree geometry per
// component: what a renderer without instancing or shading would trace.
struct FFloorScene
{
    RTCScene Scene = nullptr;
    // Embree shares these buffers rather than copying them, so each inner vector must stay
    // unresized while the scene lives. Growing the outer vectors moves the inner ones, which keeps
    // their heap storage in place.
    std::vector<std::vector<float>> Vertices;
    std::vector<std::vector<uint32>> Indices;
    // Triangle count and geometry bytes, padding float included, for the printed report.
    size_t Triangles = 0;
    size_t Bytes = 0;

    explicit FFloorScene(UWorld* World)
    {
        Scene = rtcNewScene(GetEmbreeDevice());
        rtcSetSceneBuildQuality(Scene, RTC_BUILD_QUALITY_HIGH);
        for (AActor* Actor : World->GetActors())
        {
            for (UActorComponent* Base : Actor->GetComponents())
            {
                const auto* Component = Cast<UStaticMeshComponent>(Base);
                // Components that are not static meshes, are not drawn, or have no mesh are left
                // out.
                if (!Component || !Component->ShouldRender() || !Component->GetStaticMesh()) continue;
                const FTransform Transform = Component->GetComponentTransform();
                // Each mesh section becomes its own geometry, with vertices baked into world
                // space, so no instancing is traced.
                for (const FStaticMeshSection& Section : Component->GetStaticMesh()->GetGeometry()->Sections)
                {
                    std::vector<float>& V = Vertices.emplace_back();
                    std::vector<uint32>& I = Indices.emplace_back(Section.Indices);
                    for (const FStaticMeshVertex& Vertex : Section.Vertices)
                    {
                        const FVector W = Transform.TransformPosition(Vertex.GetPosition());
                        V.insert(V.end(), {static_cast<float>(W.X), static_cast<float>(W.Y), static_cast<float>(W.Z)});
                    }
                    // One float of padding, so Embree's 16-byte loads of the last vertex stay
                    // inside the buffer.
                    V.push_back(0.f);
                    RTCGeometry Geometry = rtcNewGeometry(GetEmbreeDevice(), RTC_GEOMETRY_TYPE_TRIANGLE);
                    // A vertex stride of 12 bytes is three floats; the count leaves out the
                    // padding.
                    rtcSetSharedGeometryBuffer(Geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, V.data(), 0, 12,
                        Section.Vertices.size());
                    // An index stride of 12 bytes is three uint32 per triangle, so the count is
                    // I.size() / 3.
                    rtcSetSharedGeometryBuffer(
                        Geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, I.data(), 0, 12, I.size() / 3);
                    rtcCommitGeometry(Geometry);
                    rtcAttachGeometry(Scene, Geometry);
                    // Releasing after attaching leaves the scene's reference as the one that keeps
                    // the geometry alive.
                    rtcReleaseGeometry(Geometry);
                    Triangles += I.size() / 3;
                    Bytes += V.size() * sizeof(float) + I.size() * sizeof(uint32);
                }
            }
        }
        // The commit builds the acceleration structure; the constructor's time is the printed
        // floor build time.
        rtcCommitScene(Scene);
    }
    ~FFloorScene() { rtcReleaseScene(Scene); }
};

// Splits the image into 16x16 tiles spread over TBB, each traced as 4x4 blocks of 16-ray packets,
// and writes depth and ids for each valid lane.
void TraceFloor(RTCScene Scene, const FViewProjection& View, std::vector<float>& Depth, std::vector<uint32>& Ids)
{
    // Tiles round up at the edges: 1920x1080 gives 120 x 68 = 8160 tiles, and the last row of
    // tiles is 8 pixels high.
    const int32 Tiles = ((View.Width + 15) / 16) * ((View.Height + 15) / 16);
    const int32 TilesX = (View.Width + 15) / 16;
    const FRayBasis Basis = View.MakeRayBasis();
    tbb::parallel_for(tbb::blocked_range<int32>(0, Tiles), [&](const tbb::blocked_range<int32>& Range) {
        RTCIntersectContext Context;
        rtcInitIntersectContext(&Context);
        // The coherent flag tells Embree that the rays in a packet come from neighbouring pixels.
        Context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
        for (int32 Tile = Range.begin(); Tile != Range.end(); ++Tile)
        {
            const int32 X0 = (Tile % TilesX) * 16, Y0 = (Tile / TilesX) * 16;
            // std::min clips the blocks of edge tiles to the image.
            for (int32 PY = Y0; PY < std::min(Y0 + 16, View.Height); PY += 4)
            {
                for (int32 PX = X0; PX < std::min(X0 + 16, View.Width); PX += 4)
                {
                    alignas(64) RTCRayHit16 Packet;
                    alignas(64) int Valid[16];
                    // Mask ~0u accepts every geometry; lanes whose Valid is zero are skipped
                    // below.
                    MakePrimaryPacket(Basis, PX, PY, View.Width, View.Height, ~0u, Packet, Valid);
                    rtcIntersect16(Valid, Scene, &Context, &Packet);
                    for (int32 I = 0; I < 16; ++I)
                    {
                        if (!Valid[I]) continue;
                        const size_t P = static_cast<size_t>(PY + I / 4) * View.Width + PX + I % 4;
                        const bool bHit = Packet.hit.geomID[I] != RTC_INVALID_GEOMETRY_ID;
                        // Directions have a unit component along the view axis.
                        Depth[P] = bHit ? Packet.ray.tfar[I] : BackgroundDepth;
                        // Shifts bind before XOR: the instance id plus one goes at bit 24, the
                        // geometry id at bit 20, and the primitive id below. In the flat scene
                        // instID is RTC_INVALID_GEOMETRY_ID, which plus one wraps to 0. Misses
                        // write ~0u.
                        Ids[P] = bHit ? ((Packet.hit.instID[0][I] + 1) << 24 ^ Packet.hit.geomID[I] << 20 ^
                                            Packet.hit.primID[I])
                                      : ~0u;
                    }
                }
            }
        }
    });
}

// Uses the named camera, or else the first camera actor among the world's actors. With no camera,
// the view keeps FViewProjection's defaults for origin, rotation and field of view.
FViewProjection ViewOf(UWorld* World, const std::string& CameraName, int32 Width, int32 Height)
{
    FViewProjection View;
    View.Width = Width;
    View.Height = Height;
    const ACameraActor* Camera = Cast<ACameraActor>(World->FindActor(CameraName));
    if (!Camera)
    {
        for (AActor* Actor : World->GetActors())
        {
            if ((Camera = Cast<ACameraActor>(Actor))) break;
        }
    }
    if (Camera)
    {
        const UCameraComponent* Component = Camera->GetCameraComponent();
        View.Origin = Component->GetComponentLocation();
        View.Rotation = Component->GetComponentQuat();
        // The component's FieldOfView is taken as the horizontal one.
        View.HorizontalFieldOfView = Component->FieldOfView;
    }
    return View;
}

int Run(const std::string& MapFile, const std::string& CameraName, int32 Width, int32 Height, int32 Frames,
    int32 LitFrames, int32 PathTracedFrames)
{
    // A map reads its images only from mounted content: its own folder is
    // mounted for the run.
    FPackageName::RegisterMountPoint("/Bench/", std::filesystem::absolute(MapFile).parent_path().string());
    FGltfScene Imported;
    std::string Reason;
    if (!ImportGltfFile(MapFile, Imported, Reason))
    {
        std::fprintf(stderr, "%s: %s\n", MapFile.c_str(), Reason.c_str());
        return 1;
    }
    UWorld* World = FEngineContent::CreateWorld(Imported, nullptr, "BenchWorld");
    const FViewProjection View = ViewOf(World, CameraName, Width, Height);

    auto Start = FClock::now();
    // The floor and renderer scenes are built and timed apart, before any frame is traced.
    FFloorScene Floor(World);
    const double FloorBuild = Seconds(Start);

    Start = FClock::now();
    // Get returns the world's render scene and Update builds it; its time is printed as the
    // renderer build.
    FRenderScene& Scene = FRenderScene::Get(World);
    Scene.Update();
    const double SceneBuild = Seconds(Start);
    const FRenderSceneStats Stats = Scene.GetStats();

    std::vector<float> FloorDepth(static_cast<size_t>(Width) * Height);
    std::vector<uint32> FloorIds(FloorDepth.size());
    FGBufferRequest Request;
    Request.View = View;
    Request.PreviousView = View;
    Request.Channels =
        EGBufferChannel::Depth | EGBufferChannel::Position | EGBufferChannel::Normal | EGBufferChannel::BaseColor;
    FGBuffer G;
    std::vector<double> FloorTimes, InstancedTimes, RendererTimes, FloorCpu, InstancedCpu, RendererCpu;
    // Alternating frame by frame so that all see the same machine load.
    for (int32 Frame = -1; Frame < Frames; ++Frame)
    {
        Start = FClock::now();
        double Cpu = CpuSeconds();
        // The instanced trace writes into the floor's buffers, and the flat trace then overwrites
        // them, so the depth check below sees the flat floor's last frame.
        TraceFloor(Scene.GetEmbreeScene(), View, FloorDepth, FloorIds);
        const double Instanced = Seconds(Start), InstancedCpuTime = CpuSeconds() - Cpu;
        Start = FClock::now();
        Cpu = CpuSeconds();
        TraceFloor(Floor.Scene, View, FloorDepth, FloorIds);
        const double A = Seconds(Start), ACpu = CpuSeconds() - Cpu;
        Start = FClock::now();
        Cpu = CpuSeconds();
        if (!RenderGBuffer(Scene, Request, G, Reason))
        {
            std::fprintf(stderr, "G-buffer refused: %s\n", Reason.c_str());
            // A refused G-buffer ends the run with exit code 1.
            return 1;
        }
        const double B = Seconds(Start), BCpu = CpuSeconds() - Cpu;
        if (Frame >= 0)
        {
            FloorTimes.push_back(A);
            InstancedTimes.push_back(Instanced);
            RendererTimes.push_back(B);
            FloorCpu.push_back(ACpu);
            InstancedCpu.push_back(InstancedCpuTime);
            RendererCpu.push_back(BCpu);
        }
    }
    // A pixel agrees when it is within 1% of the floor depth, and never less than 0.01: at depth
    // 200 the tolerance is 2, at depth 0.5 it is 0.01. Hits count pixels nearer than
    // BackgroundDepth.
    size_t Agree = 0, Hits = 0;
    for (size_t P = 0; P < FloorDepth.size(); ++P)
    {
        Hits += FloorDepth[P] < BackgroundDepth;
        Agree += std::abs(FloorDepth[P] - G.Depth[P]) <= 0.01f * std::max(1.f, FloorDepth[P]);
    }
    // One primary ray per pixel, so rays per frame equal pixels.
    const double Rays = static_cast<double>(Width) * Height;
    const double FloorMedian = Median(FloorTimes), InstancedMedian = Median(InstancedTimes),
                 RendererMedian = Median(RendererTimes);
    std::printf("%s (camera %s), %dx%d, %d frames\n", MapFile.c_str(), CameraName.c_str(), Width, Height, Frames);
    std::printf("  triangles drawn           %zu (floor %zu), meshes %zu, instances %zu\n", Stats.NumTriangles,
        Floor.Triangles, Stats.NumMeshes, Stats.NumInstances);
    std::printf("  scene build               floor %.1f ms, renderer %.1f ms\n", FloorBuild * 1e3, SceneBuild * 1e3);
    std::printf("  geometry memory           floor %.1f MiB, renderer %.1f MiB (shared meshes); G-buffer %.1f MiB\n",
        Floor.Bytes / 1048576.0, Stats.MeshBytes / 1048576.0, G.GetAllocatedBytes() / 1048576.0);
    std::printf(
        "  (a) floor, depth + ids    %.2f ms median, %.1f Mrays/s\n", FloorMedian * 1e3, Rays / FloorMedian / 1e6);
    std::printf("  (a') same loop, instanced %.2f ms median, %.1f Mrays/s (the renderer's own scene)\n",
        InstancedMedian * 1e3, Rays / InstancedMedian / 1e6);
    std::printf("  (b) G-buffer              %.2f ms median, %.1f Mrays/s\n", RendererMedian * 1e3,
        Rays / RendererMedian / 1e6);
    std::printf("  ratio (b) / (a)           %.2f (goal: within 2); (b) / (a') %.2f\n", RendererMedian / FloorMedian,
        RendererMedian / InstancedMedian);
    const double FloorCpuMedian = Median(FloorCpu), InstancedCpuMedian = Median(InstancedCpu),
                 RendererCpuMedian = Median(RendererCpu);
    std::printf("  CPU time (a) / (a') / (b) %.2f / %.2f / %.2f ms median, ratio (b) / (a) %.2f, (b) / (a') %.2f\n",
        FloorCpuMedian * 1e3, InstancedCpuMedian * 1e3, RendererCpuMedian * 1e3, RendererCpuMedian / FloorCpuMedian,
        RendererCpuMedian / InstancedCpuMedian);
    std::printf("  depth agreement           %.2f%% of pixels (%.1f%% of pixels hit)\n", 100.0 * Agree / Rays,
        100.0 * Hits / Rays);
    // The lit image and the path tracer run on the same scene and view, after the primary-ray
    // timings.
    if (LitFrames > 0) RunLightingBench(Scene, View, LitFrames, PathTracedFrames);
    // Peak over the whole run, so it includes the lighting bench when that ran.
    std::printf("  peak resident memory      %.1f MiB\n", PeakResidentKiB() / 1024.0);
    // Render scenes are released before the world they were built from is destroyed.
    FRenderScene::ReleaseAll();
    DestroyObject(World);
    return 0;
}
}

int main(int Argc, char** Argv)
{
    static const char* Usage =
        "usage: render_bench [--frames N] [--lit-frames N] [--path-traced-frames N] [--width W --height H] MAP.gltf "
        "[CAMERA_ACTOR]\n"
        "  Renders MAP at W x H (1920 x 1080) from CAMERA_ACTOR (the map's first camera when left out): the plain\n"
        "  Embree floor (a), the same loop over the renderer's scene (a'), the G-buffer (b), the lit image and the\n"
        "  path tracer (--lit-frames 0 leaves those two out).";
    // LitFrames -1 means "follow --frames" and is resolved when Run is called.
    int32 Frames = 10, Width = 1920, Height = 1080, PathTracedFrames = 3, LitFrames = -1;
    std::vector<std::string> Args;
    for (int I = 1; I < Argc; ++I)
    {
        const std::string Arg = Argv[I];
        if (IsBenchHelp(Arg))
        {
            std::printf("%s\n", Usage);
            return 0;
        }
        // Count points at the variable an option sets; it is null for a positional argument or an
        // unknown option.
        int32* Count = Arg == "--frames"               ? &Frames
                       : Arg == "--width"              ? &Width
                       : Arg == "--height"             ? &Height
                       : Arg == "--lit-frames"         ? &LitFrames
                       : Arg == "--path-traced-frames" ? &PathTracedFrames
                                                       : nullptr;
        if (!Count)
        {
            // An unknown option that starts with a dash exits with code 2; anything else is
            // positional.
            if (Arg.starts_with("-"))
            {
                std::fprintf(stderr, "render_bench: unknown option %s\n%s\n", Arg.c_str(), Usage);
                return 2;
            }
            Args.push_back(Arg);
            continue;
        }
        // Frames, sizes at least one; lit and path-traced frames may be zero.
        const long Least = Count == &LitFrames || Count == &PathTracedFrames ? 0 : 1;
        // ReadBenchCount gets the next argument, or null when there is none, with bounds Least and
        // 100000, and writes into *Count; false exits with code 2.
        if (!ReadBenchCount("render_bench", Arg, I + 1 < Argc ? Argv[I + 1] : nullptr, Least, 100000, Usage, *Count))
            return 2;
        // Skips the value just read.
        ++I;
    }
    // The positional arguments are the map file and an optional camera name.
    if (Args.empty() || Args.size() > 2)
    {
        std::fprintf(stderr, "%s\n", Usage);
        return 2;
    }
    // The game thread is bound to this thread before any engine work.
    FGameThread::Get().BindToCurrentThread();
    // Without a camera argument an empty name goes to ViewOf, which falls back when the name finds
    // no camera.
    return Run(Args[0], Args.size() > 1 ? Args[1] : std::string(), Width, Height, Frames,
        LitFrames < 0 ? Frames : LitFrames, PathTracedFrames);
}
