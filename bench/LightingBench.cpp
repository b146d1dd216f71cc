// (c) the lit image: the renderer's G-buffer with the lighting channels, 4
//     ambient-occlusion rays per pixel and one shadow ray per light, shaded
//     (reflection rays left out, so both sides cast the same rays);
// (c') the floor: a plain Embree loop over the same scene casting the same
//     rays (primary packets, then per hit pixel 4 cosine-distributed
//     occlusion rays within the radius and one shadow ray per light)
//     and writing only whether each was blocked. Goal: (c) within 1.5x.
// (d) path-traced samples per second (one sample per pixel a frame).
#include "LightingBench.h"

#include "Renderer/AmbientOcclusion.h"
#include "Renderer/GBuffer.h"
#include "Renderer/Lighting.h"
#include "Renderer/PathTracer.h"
#include "Renderer/RandomHash.h"
#include "Renderer/RayQueries.h"
#include "Renderer/RenderScene.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace {
using FClock = std::chrono::steady_clock;

// Seconds elapsed from Start to now on the steady clock, which does not jump when the system clock
// is changed.
double Since(FClock::time_point Start)
{
    return std::chrono::duration<double>(FClock::now() - Start).count();
}

// Sorts its own copy and returns the element at size / 2, the upper middle for an even count: four
// times give the third smallest. It expects at least one value.
double MedianOf(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

// Casts one Embree occlusion ray and reports whether anything under Mask blocks it before Far.
// rtcOccluded1 marks a blocked ray by setting tfar to negative infinity, so a negative tfar means
// blocked.
bool Occluded(
    RTCScene Scene, RTCIntersectContext& Context, const FVec3& Origin, const FVec3& Direction, float Far, uint32 Mask)
{
    const float From[3] = {Origin.X, Origin.Y, Origin.Z}, Along[3] = {Direction.X, Direction.Y, Direction.Z};
    RTCRay Ray = MakeRay(From, Along, 0.01f, Far, Mask);
    rtcOccluded1(Scene, &Context, &Ray);
    return Ray.tfar < 0;
}

// The plain loop: rows of pixels on TBB, one primary ray each, then the
// secondary rays from the hit along its geometric normal.
void TraceFloorLit(const FRenderScene& RenderScene, const FViewProjection& View, const FLightEnvironment& Lights,
    std::vector<uint8>& Out)
{
    RTCScene Scene = RenderScene.GetEmbreeScene();
    const FRayBasis Basis = View.MakeRayBasis();
    // One task per row, each with its own intersect context, so rows share only the scene and the
    // output, where each row writes its own pixels.
    tbb::parallel_for(0, View.Height, [&](int32 Y) {
        RTCIntersectContext Context;
        rtcInitIntersectContext(&Context);
        for (int32 X = 0; X < View.Width; ++X)
        {
            float O[3], D[3];
            Basis.Ray(static_cast<float>(X) + 0.5f, static_cast<float>(Y) + 0.5f, O, D);
            RTCRayHit RayHit = MakeRayHit(O, D, 0.f, ERenderMask::Primary);
            rtcIntersect1(Scene, &Context, &RayHit);
            // Row-major pixel index: at 1920 wide, pixel (5, 2) is 2 * 1920 + 5 = 3845. A miss
            // writes 0, whose bit 7 is clear.
            const size_t P = static_cast<size_t>(Y) * View.Width + X;
            if (RayHit.hit.geomID == RTC_INVALID_GEOMETRY_ID)
            {
                Out[P] = 0;
                continue;
            }
            const FVec3 Dir(D[0], D[1], D[2]);
            const FVec3 Hit = FVec3(O[0], O[1], O[2]) + Dir * RayHit.ray.tfar;
            FVec3 N = Normalized(FVec3(RayHit.hit.Ng_x, RayHit.hit.Ng_y, RayHit.hit.Ng_z));
            // The geometric normal is turned to face the incoming ray, so the 0.05 offset and the
            // hemisphere lie on the camera's side whichever way the triangle winds.
            if (Dot(N, Dir) > 0) N = -N;
            const FVec3 Origin = Hit + N * 0.05f;
            FVec3 T, B;
            MakeFrame(N, T, B);
            uint8 Bits = 0;
            for (int32 R = 0; R < 4; ++R)
            {
                // The hash depends only on the pixel index and the ray number, so every frame
                // casts the same directions for a pixel.
                const uint32 H = HashUint32(static_cast<uint32>(P) * 9781u + static_cast<uint32>(R) * 6271u);
                // U1 is stratified into quarters: ray 2 with a unit value of 0.5 gets (2 + 0.5) /
                // 4 = 0.625. U2 rehashes H for the angle.
                const float U1 = (R + UnitFloat(H)) / 4.f, U2 = UnitFloat(HashUint32(H));
                const float Radius = std::sqrt(U1), Phi = TwoPi * U2;
                // Cosine-distributed direction: a disc point at radius sqrt(U1), lifted by sqrt(1
                // - U1) along N. With U1 = 0.25 the radius is 0.5 and the normal part is about
                // 0.866.
                const FVec3 L = T * (Radius * std::cos(Phi)) + B * (Radius * std::sin(Phi)) + N * std::sqrt(1.f - U1);
                Bits |= Occluded(Scene, Context, Origin, L, 100.f, ERenderMask::Primary) ? uint8(1u << R) : uint8(0);
            }
            // Shadow bits start after the four occlusion bits, and Index & 7 wraps: the fifth
            // light facing the surface lands on bit 0, and XOR toggles that bit. A light behind
            // the surface takes no bit.
            int32 Index = 4;
            for (const FRenderLight& Light : Lights.Lights)
            {
                const FLightSample S = SampleLight(Light, Hit);
                if (Dot(S.ToLight, N) <= 0) continue;
                Bits ^= Occluded(Scene, Context, Origin, S.ToLight, S.Distance, ERenderMask::Shadow)
                            ? uint8(1u << (Index & 7))
                            : uint8(0);
                ++Index;
            }
            // OR-ing 0x80 marks a hit even when a wrapped shadow bit toggled bit 7.
            Out[P] = Bits | 0x80;
        }
    });
}
}

// The G-buffer is allocated here, where FGBuffer is complete; the header only forward-declares it,
// which is also why the destructor is defined in this file.
FLitImageBuffers::FLitImageBuffers() : GBuffer(std::make_unique<FGBuffer>())
{}
FLitImageBuffers::~FLitImageBuffers() = default;

double TimeLitImage(const FRenderScene& Scene, const FViewProjection& View, const FLightEnvironment& Lights,
    bool bReflections, FLitImageBuffers& Buffers)
{
    FGBufferRequest Request;
    Request.View = View;
    Request.PreviousView = View;
    Request.Channels = LightingChannels(ELightingMode::Lit);
    FLightingSettings Settings;
    Settings.bReflections = bReflections;
    Settings.CameraOrigin = {
        static_cast<float>(View.Origin.X), static_cast<float>(View.Origin.Y), static_cast<float>(View.Origin.Z)};
    const FVector Forward = View.Forward();
    Settings.CameraForward = {
        static_cast<float>(Forward.X), static_cast<float>(Forward.Y), static_cast<float>(Forward.Z)};
    FAmbientOcclusionSettings Ambient;
    Ambient.RaysPerPixel = 4;
    std::string Error;
    // The clock covers only the G-buffer, occlusion and lighting calls. They run in that order
    // because each reads what the one before wrote into Buffers.
    const auto Start = FClock::now();
    if (!RenderGBuffer(Scene, Request, *Buffers.GBuffer, Error))
    {
        std::fprintf(stderr, "G-buffer refused: %s\n", Error.c_str());
        return -1.0;
    }
    ComputeAmbientOcclusion(Scene, *Buffers.GBuffer, Ambient, Buffers.Occlusion);
    ComputeLighting(Scene, Lights, *Buffers.GBuffer, Buffers.Occlusion, Settings, Buffers.Picture);
    return Since(Start);
}

void RunLightingBench(const FRenderScene& Scene, const FViewProjection& View, int32 Frames, int32 PathTracedFrames)
{
    // Lights are gathered once. A scene without a world gets none, so neither side casts shadow
    // rays.
    const FLightEnvironment Lights = Scene.GetWorld() ? GatherLights(*Scene.GetWorld()) : FLightEnvironment{};
    FLitImageBuffers Buffers;
    std::vector<uint8> FloorBits(static_cast<size_t>(View.Width) * View.Height);
    std::vector<double> LitTimes, FloorTimes;
    // Frame -1 renders both sides without recording them; with Frames = 3 the loop runs four times
    // and keeps three.
    for (int32 Frame = -1; Frame < Frames; ++Frame)
    {
        const auto Start = FClock::now();
        TraceFloorLit(Scene, View, Lights, FloorBits);
        const double Floor = Since(Start);
        // Reflection rays left out, so that both sides cast the same rays.
        const double Lit = TimeLitImage(Scene, View, Lights, false, Buffers);
        if (Lit < 0) return;
        if (Frame >= 0)
        {
            FloorTimes.push_back(Floor);
            LitTimes.push_back(Lit);
        }
    }
    const double Pixels = static_cast<double>(View.Width) * View.Height;
    const double LitMedian = MedianOf(LitTimes), FloorMedian = MedianOf(FloorTimes);
    std::printf("  lights                    %zu (one shadow ray each), 4 ambient-occlusion rays per pixel\n",
        Lights.Lights.size());
    std::printf("  (c') floor, same rays     %.2f ms median\n", FloorMedian * 1e3);
    std::printf("  (c) lit image             %.2f ms median\n", LitMedian * 1e3);
    std::printf("  ratio (c) / (c')          %.2f (goal: within 1.5)\n", LitMedian / FloorMedian);

    // Path tracing has no warm-up frame, so its first frame is timed too.
    if (PathTracedFrames <= 0) return;
    std::vector<double> TracedTimes;
    FColorImage Traced;
    for (int32 Frame = 0; Frame < PathTracedFrames; ++Frame)
    {
        FPathTracingSettings Path;
        Path.FirstSample = static_cast<uint32>(Frame);
        const auto Start = FClock::now();
        RenderPathTraced(Scene, Lights, View, Path, Traced);
        TracedTimes.push_back(Since(Start));
    }
    const double TracedMedian = MedianOf(TracedTimes);
    // One sample per pixel a frame: 2,073,600 pixels at a 0.5 s median gives about 4.15 M
    // samples/s.
    std::printf("  (d) path tracing          %.2f s per sample per pixel median, %.2f M samples/s (4 bounces)\n",
        TracedMedian, Pixels / TracedMedian / 1e6);
}
