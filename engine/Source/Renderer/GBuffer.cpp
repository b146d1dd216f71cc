#include "Renderer/GBuffer.h"

#include "Renderer/Lanes.h"
#include "Renderer/RayQueries.h"
#include "Renderer/RenderCancel.h"
#include "Renderer/RenderScene.h"
#include "Renderer/SurfaceShading.h"

#include "Core/TaskPool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>

namespace {
// One plane of the G-buffer: the channel bit that asks for it, the plane,
// its values a pixel, what evaluating a hit must give for it (ESurfaceNeeds;
// nothing beyond position, material and opacity where 0), and whether a
// miss leaves it at zero (the surface's own values; depth, velocity,
// custom depth and stencil, translucency and ids are written for a miss
// too).
template <typename T>
struct TGBufferPlane
{
    uint32 Channel;
    TGBufferChannel<T> FGBuffer::*Plane;
    uint32 PerPixel;
    uint32 SurfaceNeeds;
    bool bZeroOnMiss;
};

// Every channel once, with each of its planes (a channel of several planes
// has a row for each): allocating, the tile copy, a miss's zeros and what
// a hit is asked for all read this list. Adding a channel is its bit and
// plane in GBuffer.h, its rows here, and its writes in WriteSurface and
// WriteSurfaceRow.
constexpr auto GBufferPlanes =
    std::make_tuple(TGBufferPlane<float>{EGBufferChannel::Depth, &FGBuffer::Depth, 1, 0, false},
        TGBufferPlane<float>{EGBufferChannel::Position, &FGBuffer::Position, 3, 0, true},
        TGBufferPlane<float>{EGBufferChannel::Normal, &FGBuffer::Normal, 3, ESurfaceNeeds::Normal, true},
        TGBufferPlane<float>{EGBufferChannel::BaseColor, &FGBuffer::BaseColor, 3, ESurfaceNeeds::BaseColor, true},
        TGBufferPlane<float>{EGBufferChannel::Surface, &FGBuffer::Metallic, 1, ESurfaceNeeds::Surface, true},
        TGBufferPlane<float>{EGBufferChannel::Surface, &FGBuffer::Roughness, 1, ESurfaceNeeds::Surface, true},
        TGBufferPlane<float>{EGBufferChannel::Surface, &FGBuffer::Specular, 1, ESurfaceNeeds::Surface, true},
        TGBufferPlane<float>{EGBufferChannel::Surface, &FGBuffer::MaterialAO, 1, ESurfaceNeeds::Surface, true},
        TGBufferPlane<float>{EGBufferChannel::Opacity, &FGBuffer::Opacity, 1, 0, true},
        TGBufferPlane<float>{EGBufferChannel::Emissive, &FGBuffer::Emissive, 3, ESurfaceNeeds::Emissive, true},
        // Velocity moves the hit by the primitive's previous transform.
        TGBufferPlane<float>{EGBufferChannel::Velocity, &FGBuffer::Velocity, 2, ESurfaceNeeds::LocalPosition, false},
        TGBufferPlane<float>{EGBufferChannel::CustomDepthStencil, &FGBuffer::CustomDepth, 1, 0, false},
        TGBufferPlane<uint8>{EGBufferChannel::CustomDepthStencil, &FGBuffer::CustomStencil, 1, 0, false},
        // Translucent layers are composited from their colour and glow.
        TGBufferPlane<float>{EGBufferChannel::Translucency, &FGBuffer::Translucency, 4,
            ESurfaceNeeds::BaseColor | ESurfaceNeeds::Emissive, false},
        TGBufferPlane<uint32>{EGBufferChannel::InstanceId, &FGBuffer::InstanceId, 1, 0, false});

// Calls Visit(row) for each row of GBufferPlanes, in order; the rows are
// constants, so each call compiles to the plane's own code.
template <typename TVisit>
[[gnu::always_inline]] inline void ForEachGBufferPlane(const TVisit& Visit)
{
    std::apply([&](const auto&... Row) { (Visit(Row), ...); }, GBufferPlanes);
}
}

void FGBuffer::Allocate(int32 InWidth, int32 InHeight, uint32 InChannels)
{
    Width = InWidth;
    Height = InHeight;
    Channels = InChannels | EGBufferChannel::Depth;
    const size_t N = NumPixels();
    // Every pixel of every channel is written by the render, so a buffer
    // reused at the same size is not cleared first.
    ForEachGBufferPlane([&](const auto& Row) {
        auto& Plane = this->*Row.Plane;
        if (Has(Row.Channel))
            Plane.resize(N * Row.PerPixel);
        else
        {
            Plane.clear();
            Plane.shrink_to_fit();
        }
    });
}

size_t FGBuffer::GetAllocatedBytes() const
{
    size_t Bytes = 0;
    ForEachGBufferPlane([&](const auto& Row) {
        const auto& Plane = this->*Row.Plane;
        Bytes += Plane.capacity() * sizeof(Plane[0]);
    });
    return Bytes;
}

namespace {
constexpr int32 TileSize = 16;
constexpr int32 PacketSize = PrimaryPacketSide;

struct FFrameContext
{
    const FRenderScene& Scene;
    const FGBufferRequest& Request;
    FGBuffer& Out;
    // Previous transform per instance id, null for "did not move".
    std::vector<const FAffine3f*> PreviousTransforms;
    FRayBasis Basis;
    FPixelFootprint Footprint;
    // What the written channels read of a surface (no texture is sampled
    // for a channel nobody asked for).
    uint32 Needs = ESurfaceNeeds::All;
    // Which render this is (every render has its own): a thread's kept
    // triangles are good for the render they were found in only.
    uint64 Render = 0;
};

std::atomic<uint64> RenderCount{0};

// Pixel velocity of a point that was at Previous in the previous frame.
void WriteVelocity(const FFrameContext& Frame, const FVector& Now, const FVector& Previous, float* Out)
{
    double X0, Y0, X1, Y1;
    const bool bNow = Frame.Request.View.ProjectToNdc(Now, X1, Y1);
    const bool bBefore = Frame.Request.PreviousView.ProjectToNdc(Previous, X0, Y0);
    if (!bNow || !bBefore)
    {
        Out[0] = Out[1] = 0.f;
        return;
    }
    Out[0] = static_cast<float>(std::clamp(X1 - X0, -2.0, 2.0));
    Out[1] = static_cast<float>(std::clamp(Y1 - Y0, -2.0, 2.0));
}

// The depth of a point: its distance from the camera along the view axis.
float DepthOf(const FFrameContext& Frame, const float P[3])
{
    const FRayBasis& B = Frame.Basis;
    return (P[0] - B.Origin[0]) * B.Forward[0] + (P[1] - B.Origin[1]) * B.Forward[1] +
           (P[2] - B.Origin[2]) * B.Forward[2];
}

// The background is infinitely far: only the camera's turn moves it.
void WriteBackgroundVelocity(const FFrameContext& Frame, const float Direction[3], float* Out)
{
    const FVector Unit = FVector(Direction[0], Direction[1], Direction[2]).GetSafeNormal();
    const FVector Far = Frame.Request.View.Origin + Unit * 1e7;
    const FVector FarBefore = Frame.Request.PreviousView.Origin + Unit * 1e7;
    WriteVelocity(Frame, Far, FarBefore, Out);
}

// A surface point's velocity: where the primitive's previous transform had
// its local point.
void WriteSurfaceVelocity(const FFrameContext& Frame, const FPrimitiveSceneInfo& Primitive, const float World[3],
    const float Local[3], float* Out)
{
    const FVector Now(World[0], World[1], World[2]);
    FVector Previous = Now;
    if (const FAffine3f* Before = Frame.PreviousTransforms[Primitive.InstanceId])
    {
        float Moved[3];
        Before->TransformPoint(Local, Moved);
        Previous = FVector(Moved[0], Moved[1], Moved[2]);
    }
    WriteVelocity(Frame, Now, Previous, Out);
}

// Calls Visit(plane, values per pixel) for each plane a miss leaves at
// zero.
template <typename TVisit>
[[gnu::always_inline]] inline void ForEachZeroOnMissPlane(FGBuffer& G, const TVisit& Visit)
{
    ForEachGBufferPlane([&](const auto& Row) {
        if constexpr (std::is_same_v<decltype(Row), const TGBufferPlane<float>&>)
        {
            if (Row.bZeroOnMiss) Visit(G.*Row.Plane, Row.PerPixel);
        }
    });
}

void WriteBackground(const FFrameContext& Frame, FGBuffer& G, size_t Pixel, const FRay3f& Ray)
{
    G.Depth[Pixel] = BackgroundDepth;
    if (G.Has(EGBufferChannel::Velocity)) WriteBackgroundVelocity(Frame, Ray.Direction, &G.Velocity[Pixel * 2]);
    const auto Zero = [Pixel](TGBufferChannel<float>& Channel, size_t PerPixel) {
        if (!Channel.empty()) std::fill_n(Channel.begin() + static_cast<ptrdiff_t>(Pixel * PerPixel), PerPixel, 0.f);
    };
    ForEachZeroOnMissPlane(G, Zero);
    if (G.Has(EGBufferChannel::InstanceId)) G.InstanceId[Pixel] = ~0u;
}

// Inlined into the one-ray path: the per-pixel channel tests fold into it.
[[gnu::always_inline]] inline void WriteSurface(
    const FFrameContext& Frame, FGBuffer& G, size_t Pixel, const FSurfaceSample& S)
{
    G.Depth[Pixel] = DepthOf(Frame, S.WorldPosition);
    const auto Put3 = [Pixel](TGBufferChannel<float>& Channel, const float* Value) {
        float* Out = &Channel[Pixel * 3];
        Out[0] = Value[0];
        Out[1] = Value[1];
        Out[2] = Value[2];
    };
    if (G.Has(EGBufferChannel::Position)) Put3(G.Position, S.WorldPosition);
    if (G.Has(EGBufferChannel::Normal)) Put3(G.Normal, S.Normal);
    if (G.Has(EGBufferChannel::BaseColor)) Put3(G.BaseColor, &S.BaseColor.R);
    if (G.Has(EGBufferChannel::Surface))
    {
        G.Metallic[Pixel] = S.Metallic;
        G.Roughness[Pixel] = S.Roughness;
        G.Specular[Pixel] = S.Specular;
        G.MaterialAO[Pixel] = S.AmbientOcclusion;
    }
    if (G.Has(EGBufferChannel::Opacity)) G.Opacity[Pixel] = S.Opacity;
    if (G.Has(EGBufferChannel::Emissive)) Put3(G.Emissive, &S.Emissive.R);
    if (G.Has(EGBufferChannel::Velocity))
        WriteSurfaceVelocity(Frame, *S.Primitive, S.WorldPosition, S.LocalPosition, &G.Velocity[Pixel * 2]);
    if (G.Has(EGBufferChannel::InstanceId)) G.InstanceId[Pixel] = S.Primitive->InstanceId;
}

// A row of four hits on one opaque surface into pixels Pixel..Pixel+3 (the
// values WriteSurface writes for each).
void WriteSurfaceRow(const FFrameContext& Frame, FGBuffer& G, size_t Pixel, const FSurfaceRow& S)
{
    using namespace Lanes;
    const FRayBasis& B = Frame.Basis;
    const FFloat4 Depth = (S.WorldPosition[0] - Splat(B.Origin[0])) * Splat(B.Forward[0]) +
                          (S.WorldPosition[1] - Splat(B.Origin[1])) * Splat(B.Forward[1]) +
                          (S.WorldPosition[2] - Splat(B.Origin[2])) * Splat(B.Forward[2]);
    StoreUnaligned(&G.Depth[Pixel], Depth);
    if (G.Has(EGBufferChannel::Position)) StorePixels3(S.WorldPosition, &G.Position[Pixel * 3]);
    if (G.Has(EGBufferChannel::Normal)) StorePixels3(S.Normal, &G.Normal[Pixel * 3]);
    if (G.Has(EGBufferChannel::BaseColor)) StorePixels3(S.BaseColor, &G.BaseColor[Pixel * 3]);
    if (G.Has(EGBufferChannel::Surface))
    {
        StoreUnaligned(&G.Metallic[Pixel], S.Metallic);
        StoreUnaligned(&G.Roughness[Pixel], S.Roughness);
        StoreUnaligned(&G.Specular[Pixel], S.Specular);
        StoreUnaligned(&G.MaterialAO[Pixel], S.AmbientOcclusion);
    }
    if (G.Has(EGBufferChannel::Opacity)) StoreUnaligned(&G.Opacity[Pixel], S.Opacity);
    if (G.Has(EGBufferChannel::Emissive)) StorePixels3(S.Emissive, &G.Emissive[Pixel * 3]);
    if (G.Has(EGBufferChannel::Velocity))
    {
        alignas(16) float World[3][4], Local[3][4];
        for (int32 C = 0; C < 3; ++C)
        {
            Store(World[C], S.WorldPosition[C]);
            Store(Local[C], S.LocalPosition[C]);
        }
        for (int32 K = 0; K < 4; ++K)
        {
            const float W[3] = {World[0][K], World[1][K], World[2][K]}, L[3] = {Local[0][K], Local[1][K], Local[2][K]};
            WriteSurfaceVelocity(Frame, *S.Primitive, W, L, &G.Velocity[(Pixel + K) * 2]);
        }
    }
    if (G.Has(EGBufferChannel::InstanceId)) std::fill_n(&G.InstanceId[Pixel], 4, S.Primitive->InstanceId);
}

// A row of four misses into pixels Pixel..Pixel+3 (what WriteBackground
// writes for each).
void WriteBackgroundRow(const FFrameContext& Frame, FGBuffer& G, size_t Pixel, const RTCRayHit16& Packet, int32 Lane)
{
    Lanes::StoreUnaligned(&G.Depth[Pixel], Lanes::Splat(BackgroundDepth));
    if (G.Has(EGBufferChannel::Velocity))
    {
        for (int32 K = 0; K < 4; ++K)
        {
            const FRay3f Ray = RayOfLane(Packet, Lane + K);
            WriteBackgroundVelocity(Frame, Ray.Direction, &G.Velocity[(Pixel + K) * 2]);
        }
    }
    const FFloat4 Zero = Lanes::Splat(0.f);
    const auto Zero4 = [&](TGBufferChannel<float>& Channel, size_t PerPixel) {
        if (Channel.empty()) return;
        for (size_t I = 0; I < PerPixel; ++I) Lanes::StoreUnaligned(&Channel[Pixel * PerPixel + I * 4], Zero);
    };
    ForEachZeroOnMissPlane(G, Zero4);
    if (G.Has(EGBufferChannel::InstanceId)) std::fill_n(&G.InstanceId[Pixel], 4, ~0u);
}

// Whether lanes Lane..Lane+3 are all valid and all miss.
inline bool RowMisses(const RTCRayHit16& Packet, const int Valid[16], int32 Lane)
{
    using namespace Lanes;
    const FInt4 Missed = Equal(LoadInt(Packet.hit.geomID + Lane), SplatInt(-1));
    return AllSet(And(Missed, Equal(LoadInt(Valid + Lane), SplatInt(-1))));
}

// Follows one ray from its first hit through cut-out and translucent
// surfaces to the first opaque one, compositing translucency on the way.
// Sample is scratch space the caller keeps for its tile: clearing a fresh
// one for every pixel costs as much as the rest of the hit.
void ResolvePixel(const FFrameContext& Frame, FGBuffer& G, size_t Pixel, const FRay3f& Ray, const RTCHit& FirstHit,
    float FirstT, FSurfaceSample& Sample, FSurfaceTriangleCache& Triangles)
{
    RTCHit Hit = FirstHit;
    float T = FirstT;
    float TransRGB[3] = {0, 0, 0};
    float TransA = 0;
    bool bSurface = false;
    for (int32 Layer = 0; Layer < MaxSurfaceLayers && Hit.geomID != RTC_INVALID_GEOMETRY_ID; ++Layer)
    {
        if (!EvaluateSurface(Frame.Scene, Hit, Ray, T, Frame.Footprint, Sample, Frame.Request.bNormalMaps, Frame.Needs,
                &Triangles.For(Hit)))
        {
            break;
        }
        const FRenderMaterial& Material = *Sample.Material;
        if (Material.IsTranslucent())
        {
            const float A = Sample.Opacity * (1.f - TransA);
            TransRGB[0] += (Sample.BaseColor.R + Sample.Emissive.R) * A;
            TransRGB[1] += (Sample.BaseColor.G + Sample.Emissive.G) * A;
            TransRGB[2] += (Sample.BaseColor.B + Sample.Emissive.B) * A;
            TransA += A;
        }
        else if (!Material.IsMasked() || Sample.Opacity >= Material.OpacityMaskClipValue)
        {
            WriteSurface(Frame, G, Pixel, Sample);
            bSurface = true;
            break;
        }
        if (!TraceFurther(Frame.Scene, Ray, T, ERenderMask::Primary, Hit, T)) Hit.geomID = RTC_INVALID_GEOMETRY_ID;
    }
    if (!bSurface) WriteBackground(Frame, G, Pixel, Ray);
    if (G.Has(EGBufferChannel::Translucency))
    {
        float* Out = &G.Translucency[Pixel * 4];
        Out[0] = TransRGB[0];
        Out[1] = TransRGB[1];
        Out[2] = TransRGB[2];
        Out[3] = TransA;
    }
}

// Custom depth sees only custom-depth surfaces, through everything else.
void ResolveCustomDepth(const FFrameContext& Frame, FGBuffer& G, size_t Pixel, const FRay3f& Ray,
    FSurfaceSample& Sample, FSurfaceTriangleCache& Triangles)
{
    G.CustomDepth[Pixel] = BackgroundDepth;
    G.CustomStencil[Pixel] = 0;
    RTCHit Hit;
    float T = 0;
    if (!TraceFurther(Frame.Scene, Ray, -1.f, ERenderMask::CustomDepth, Hit, T)) return;
    for (int32 Layer = 0; Layer < MaxSurfaceLayers; ++Layer)
    {
        if (!EvaluateSurface(Frame.Scene, Hit, Ray, T, Frame.Footprint, Sample, false, 0, &Triangles.For(Hit))) return;
        const FRenderMaterial& Material = *Sample.Material;
        const bool bWrites = Material.IsOpaque() || (Sample.Opacity >= Material.OpacityMaskClipValue &&
                                                        (Material.IsMasked() || Material.bTranslucentCustomDepth));
        if (bWrites)
        {
            G.CustomDepth[Pixel] = DepthOf(Frame, Sample.WorldPosition);
            G.CustomStencil[Pixel] = Sample.Primitive->CustomStencil;
            return;
        }
        if (!TraceFurther(Frame.Scene, Ray, T, ERenderMask::CustomDepth, Hit, T)) return;
    }
}

// Rows of a tile into the frame. Streaming stores write the frame's lines
// without reading them first (every byte of the row is overwritten), which
// is most of what writing the channels costs.
void CopyRow(float* Target, const float* Source, size_t Count)
{
    size_t I = 0;
    for (; I < Count && (reinterpret_cast<uintptr_t>(Target + I) & 15) != 0; ++I) Target[I] = Source[I];
    for (; I + 4 <= Count; I += 4) Lanes::StoreStreaming(Target + I, Lanes::LoadUnaligned(Source + I));
    for (; I < Count; ++I) Target[I] = Source[I];
}

template <typename T>
void CopyRow(T* Target, const T* Source, size_t Count)
{
    std::memcpy(Target, Source, Count * sizeof(T));
}

template <typename T>
void CopyTileChannel(const TGBufferChannel<T>& Tile, TGBufferChannel<T>& Frame, int32 FrameWidth, size_t PerPixel,
    int32 X0, int32 Y0, int32 X1, int32 Y1)
{
    if (Tile.empty()) return;
    for (int32 Y = Y0; Y < Y1; ++Y)
    {
        CopyRow(&Frame[(static_cast<size_t>(Y) * static_cast<size_t>(FrameWidth) + static_cast<size_t>(X0)) * PerPixel],
            &Tile[static_cast<size_t>(Y - Y0) * TileSize * PerPixel], static_cast<size_t>(X1 - X0) * PerPixel);
    }
}

void CopyTile(const FGBuffer& Tile, FGBuffer& G, int32 X0, int32 Y0, int32 X1, int32 Y1)
{
    ForEachGBufferPlane([&](const auto& Row) {
        CopyTileChannel(Tile.*Row.Plane, G.*Row.Plane, G.Width, Row.PerPixel, X0, Y0, X1, Y1);
    });
    Lanes::FenceStreamingStores();
}

// A tile is rendered into a small buffer of its own (a thread's, kept
// between tiles) and copied into the frame row by row.
void RenderTile(const FFrameContext& Frame, int32 X0, int32 Y0)
{
    const FGBuffer& G = Frame.Out;
    thread_local FGBuffer Tile;
    Tile.Allocate(TileSize, TileSize, G.Channels);
    RTCIntersectContext Context;
    rtcInitIntersectContext(&Context);
    Context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
    const int32 X1 = std::min(X0 + TileSize, G.Width);
    const int32 Y1 = std::min(Y0 + TileSize, G.Height);
    const bool bCustomDepth = G.Has(EGBufferChannel::CustomDepthStencil);
    FSurfaceSample Sample;
    FSurfaceRow Rows[4];
    bool Evaluated[4];
    // The triangles each kind of query met last: neighbouring rays mostly
    // meet the same few. Kept by the thread from tile to tile of one render,
    // and emptied for another (the scene may have changed since).
    thread_local FSurfaceTriangleCache Triangles, CustomDepthTriangles;
    thread_local uint64 TrianglesRender = 0;
    if (TrianglesRender != Frame.Render)
    {
        Triangles.Reset();
        CustomDepthTriangles.Reset();
        TrianglesRender = Frame.Render;
    }
    const bool bTranslucency = Tile.Has(EGBufferChannel::Translucency);
    for (int32 PY = Y0; PY < Y1; PY += PacketSize)
    {
        for (int32 PX = X0; PX < X1; PX += PacketSize)
        {
            alignas(64) RTCRayHit16 Packet;
            alignas(64) int Valid[16];
            MakePrimaryPacket(Frame.Basis, PX, PY, X1, Y1, ERenderMask::Primary, Packet, Valid);
            rtcIntersect16(Valid, Frame.Scene.GetEmbreeScene(), &Context, &Packet);
            // Rows of four rays meeting one opaque triangle (most of them)
            // are evaluated and written together, rows of four misses are
            // written together; the rest go one by one through whatever
            // they pass.
            EvaluateOpaqueRows(Frame.Scene, Packet, Valid, Frame.Footprint, Frame.Request.bNormalMaps, Frame.Needs,
                Triangles, Rows, Evaluated);
            for (int32 Row = 0; Row < PacketSize; ++Row)
            {
                const int32 Lane = Row * PacketSize;
                const size_t RowPixel = static_cast<size_t>(PY - Y0 + Row) * TileSize + static_cast<size_t>(PX - X0);
                const bool bWhole = Evaluated[Row] || RowMisses(Packet, Valid, Lane);
                if (bWhole)
                {
                    if (Evaluated[Row])
                        WriteSurfaceRow(Frame, Tile, RowPixel, Rows[Row]);
                    else
                        WriteBackgroundRow(Frame, Tile, RowPixel, Packet, Lane);
                    if (bTranslucency)
                    {
                        for (int32 K = 0; K < 4; ++K)
                            Lanes::StoreUnaligned(&Tile.Translucency[(RowPixel + K) * 4], Lanes::Splat(0.f));
                    }
                    if (!bCustomDepth) continue;
                }
                for (int32 K = 0; K < PacketSize; ++K)
                {
                    const int32 I = Lane + K;
                    if (!Valid[I]) continue;
                    const FRay3f Ray = RayOfLane(Packet, I);
                    if (!bWhole)
                        ResolvePixel(Frame, Tile, RowPixel + K, Ray, HitOfLane(Packet, I), Packet.ray.tfar[I], Sample,
                            Triangles);
                    if (bCustomDepth) ResolveCustomDepth(Frame, Tile, RowPixel + K, Ray, Sample, CustomDepthTriangles);
                }
            }
        }
    }
    CopyTile(Tile, Frame.Out, X0, Y0, X1, Y1);
}
}

bool RenderGBuffer(const FRenderScene& Scene, const FGBufferRequest& Request, FGBuffer& Out, std::string& OutError)
{
    if (!Request.View.Validate(OutError)) return false;
    if (Request.Channels & EGBufferChannel::Velocity)
    {
        std::string PreviousError;
        if (!Request.PreviousView.Validate(PreviousError))
        {
            OutError = "previous view: " + PreviousError;
            return false;
        }
    }
    Out.Allocate(Request.View.Width, Request.View.Height, Request.Channels);
    FFrameContext Frame{Scene, Request, Out, {}, Request.View.MakeRayBasis(), {}};
    Frame.Render = ++RenderCount;
    Frame.Needs = 0;
    ForEachGBufferPlane([&](const auto& Row) {
        if (Out.Has(Row.Channel)) Frame.Needs |= Row.SurfaceNeeds;
    });
    const double PixelExtent = 2.0 * Request.View.HalfWidthExtent() / Request.View.Width;
    if (Request.View.bOrthographic)
        Frame.Footprint.Base = static_cast<float>(PixelExtent);
    else
        Frame.Footprint.PerDistance = static_cast<float>(PixelExtent);
    Frame.PreviousTransforms.assign(Scene.GetInstanceIdLimit(), nullptr);
    if (Request.PreviousLocalToWorld)
    {
        for (uint32 Id = 0; Id < Scene.GetInstanceIdLimit(); ++Id)
        {
            if (const FPrimitiveSceneInfo* Primitive = Scene.GetPrimitive(Id))
            {
                Frame.PreviousTransforms[Id] = Request.PreviousLocalToWorld(*Primitive);
            }
        }
    }
    const int32 TilesX = (Out.Width + TileSize - 1) / TileSize;
    const int32 TilesY = (Out.Height + TileSize - 1) / TileSize;
    ParallelFor(TilesX * TilesY, [&](int32 Tile) {
        if (!IsRenderCancelled()) RenderTile(Frame, (Tile % TilesX) * TileSize, (Tile / TilesX) * TileSize);
    });
    return true;
}
