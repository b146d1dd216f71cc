#include "Renderer/GBuffer.h"

#include "Renderer/RenderScene.h"
#include "Renderer/SurfaceShading.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

void FGBuffer::Allocate(int32 InWidth, int32 InHeight, uint32 InChannels)
{
    Width = InWidth;
    Height = InHeight;
    Channels = InChannels | EGBufferChannel::Depth;
    const size_t N = NumPixels();
    const auto Size = [&](auto& Vector, uint32 Channel, size_t PerPixel) {
        if (Has(Channel)) Vector.assign(N * PerPixel, {});
        else { Vector.clear(); Vector.shrink_to_fit(); }
    };
    Size(Depth, EGBufferChannel::Depth, 1);
    Size(Position, EGBufferChannel::Position, 3);
    Size(Normal, EGBufferChannel::Normal, 3);
    Size(BaseColor, EGBufferChannel::BaseColor, 3);
    Size(Metallic, EGBufferChannel::Surface, 1);
    Size(Roughness, EGBufferChannel::Surface, 1);
    Size(Specular, EGBufferChannel::Surface, 1);
    Size(MaterialAO, EGBufferChannel::Surface, 1);
    Size(Opacity, EGBufferChannel::Opacity, 1);
    Size(Emissive, EGBufferChannel::Emissive, 3);
    Size(Velocity, EGBufferChannel::Velocity, 2);
    Size(CustomDepth, EGBufferChannel::CustomDepthStencil, 1);
    Size(CustomStencil, EGBufferChannel::CustomDepthStencil, 1);
    Size(Translucency, EGBufferChannel::Translucency, 4);
    Size(InstanceId, EGBufferChannel::InstanceId, 1);
}

size_t FGBuffer::GetAllocatedBytes() const
{
    return (Depth.capacity() + Position.capacity() + Normal.capacity() + BaseColor.capacity() + Metallic.capacity() +
               Roughness.capacity() + Specular.capacity() + MaterialAO.capacity() + Opacity.capacity() + Emissive.capacity() +
               Velocity.capacity() + CustomDepth.capacity() + Translucency.capacity()) * sizeof(float) +
        CustomStencil.capacity() + InstanceId.capacity() * sizeof(uint32);
}

namespace {
constexpr int32 TileSize = 16;
constexpr int32 PacketSize = 4; // 4 x 4 rays per packet of 16

struct FFrameContext
{
    const FRenderScene& Scene;
    const FGBufferRequest& Request;
    FGBuffer& Out;
    // Previous transform per instance id, null for "did not move".
    std::vector<const FAffine3f*> PreviousTransforms;
    FVector Forward;
};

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

void WriteBackground(const FFrameContext& Frame, size_t Pixel, const FVector& Direction)
{
    FGBuffer& G = Frame.Out;
    G.Depth[Pixel] = BackgroundDepth;
    if (G.Has(EGBufferChannel::Velocity))
    {
        // The background is infinitely far: only the camera's turn moves it.
        const FVector Far = Frame.Request.View.Origin + Direction * 1e7;
        const FVector FarBefore = Frame.Request.PreviousView.Origin + Direction * 1e7;
        WriteVelocity(Frame, Far, FarBefore, &G.Velocity[Pixel * 2]);
    }
    if (G.Has(EGBufferChannel::InstanceId)) G.InstanceId[Pixel] = ~0u;
    // Every other channel was cleared to zero when allocated.
}

void WriteSurface(const FFrameContext& Frame, size_t Pixel, const FSurfaceSample& S)
{
    FGBuffer& G = Frame.Out;
    G.Depth[Pixel] = static_cast<float>(FVector::DotProduct(S.WorldPosition - Frame.Request.View.Origin, Frame.Forward));
    const auto Put3 = [](std::vector<float>& Channel, size_t P, float X, float Y, float Z) {
        Channel[P * 3] = X;
        Channel[P * 3 + 1] = Y;
        Channel[P * 3 + 2] = Z;
    };
    if (G.Has(EGBufferChannel::Position))
    {
        Put3(G.Position, Pixel, static_cast<float>(S.WorldPosition.X), static_cast<float>(S.WorldPosition.Y), static_cast<float>(S.WorldPosition.Z));
    }
    if (G.Has(EGBufferChannel::Normal)) Put3(G.Normal, Pixel, S.Normal[0], S.Normal[1], S.Normal[2]);
    if (G.Has(EGBufferChannel::BaseColor)) Put3(G.BaseColor, Pixel, S.BaseColor.R, S.BaseColor.G, S.BaseColor.B);
    if (G.Has(EGBufferChannel::Surface))
    {
        G.Metallic[Pixel] = S.Metallic;
        G.Roughness[Pixel] = S.Roughness;
        G.Specular[Pixel] = S.Specular;
        G.MaterialAO[Pixel] = S.AmbientOcclusion;
    }
    if (G.Has(EGBufferChannel::Opacity)) G.Opacity[Pixel] = 1.f;
    if (G.Has(EGBufferChannel::Emissive)) Put3(G.Emissive, Pixel, S.Emissive.R, S.Emissive.G, S.Emissive.B);
    if (G.Has(EGBufferChannel::Velocity))
    {
        FVector Previous = S.WorldPosition;
        if (const FAffine3f* Before = Frame.PreviousTransforms[S.Primitive->InstanceId])
        {
            float Out[3];
            Before->TransformPoint(S.LocalPosition, Out);
            Previous = FVector(Out[0], Out[1], Out[2]);
        }
        WriteVelocity(Frame, S.WorldPosition, Previous, &G.Velocity[Pixel * 2]);
    }
    if (G.Has(EGBufferChannel::InstanceId)) G.InstanceId[Pixel] = S.Primitive->InstanceId;
}

// Follows one ray from its first hit through cut-out and translucent
// surfaces to the first opaque one, compositing translucency on the way.
void ResolvePixel(const FFrameContext& Frame, size_t Pixel, const FVector& Origin, const FVector& Direction, const RTCHit& FirstHit,
    float FirstT)
{
    FGBuffer& G = Frame.Out;
    RTCHit Hit = FirstHit;
    float T = FirstT;
    float TransRGB[3] = {0, 0, 0};
    float TransA = 0;
    bool bSurface = false;
    for (int32 Layer = 0; Layer < MaxSurfaceLayers; ++Layer)
    {
        if (Hit.geomID == RTC_INVALID_GEOMETRY_ID) break;
        FSurfaceSample Sample;
        if (!EvaluateSurface(Frame.Scene, Hit, Origin, Direction, T, Sample)) break;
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
            WriteSurface(Frame, Pixel, Sample);
            bSurface = true;
            break;
        }
        if (!TraceFurther(Frame.Scene, Origin, Direction, T, ERenderMask::Primary, Hit, T))
        {
            Hit.geomID = RTC_INVALID_GEOMETRY_ID;
        }
    }
    if (!bSurface) WriteBackground(Frame, Pixel, Direction);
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
void ResolveCustomDepth(const FFrameContext& Frame, size_t Pixel, const FVector& Origin, const FVector& Direction)
{
    FGBuffer& G = Frame.Out;
    G.CustomDepth[Pixel] = BackgroundDepth;
    G.CustomStencil[Pixel] = 0;
    RTCHit Hit;
    float T = 0;
    if (!TraceFurther(Frame.Scene, Origin, Direction, -1.f, ERenderMask::CustomDepth, Hit, T)) return;
    for (int32 Layer = 0; Layer < MaxSurfaceLayers; ++Layer)
    {
        FSurfaceSample Sample;
        if (!EvaluateSurface(Frame.Scene, Hit, Origin, Direction, T, Sample)) return;
        const FRenderMaterial& Material = *Sample.Material;
        const bool bWrites = Material.IsOpaque() || (Sample.Opacity >= Material.OpacityMaskClipValue &&
            (Material.IsMasked() || Material.bTranslucentCustomDepth));
        if (bWrites)
        {
            G.CustomDepth[Pixel] = static_cast<float>(FVector::DotProduct(Sample.WorldPosition - Frame.Request.View.Origin, Frame.Forward));
            G.CustomStencil[Pixel] = Sample.Primitive->CustomStencil;
            return;
        }
        if (!TraceFurther(Frame.Scene, Origin, Direction, T, ERenderMask::CustomDepth, Hit, T)) return;
    }
}

void RenderTile(const FFrameContext& Frame, int32 X0, int32 Y0)
{
    const FViewProjection& View = Frame.Request.View;
    FGBuffer& G = Frame.Out;
    RTCIntersectContext Context;
    rtcInitIntersectContext(&Context);
    Context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
    const int32 X1 = std::min(X0 + TileSize, G.Width);
    const int32 Y1 = std::min(Y0 + TileSize, G.Height);
    for (int32 PY = Y0; PY < Y1; PY += PacketSize)
    {
        for (int32 PX = X0; PX < X1; PX += PacketSize)
        {
            alignas(64) RTCRayHit16 Packet;
            alignas(64) int Valid[16];
            FVector Origins[16], Directions[16];
            for (int32 I = 0; I < 16; ++I)
            {
                const int32 X = PX + I % PacketSize, Y = PY + I / PacketSize;
                Valid[I] = X < X1 && Y < Y1 ? -1 : 0;
                View.PixelRay(std::min(X, X1 - 1) + 0.5, std::min(Y, Y1 - 1) + 0.5, Origins[I], Directions[I]);
                Packet.ray.org_x[I] = static_cast<float>(Origins[I].X);
                Packet.ray.org_y[I] = static_cast<float>(Origins[I].Y);
                Packet.ray.org_z[I] = static_cast<float>(Origins[I].Z);
                Packet.ray.dir_x[I] = static_cast<float>(Directions[I].X);
                Packet.ray.dir_y[I] = static_cast<float>(Directions[I].Y);
                Packet.ray.dir_z[I] = static_cast<float>(Directions[I].Z);
                Packet.ray.tnear[I] = 0.f;
                Packet.ray.tfar[I] = std::numeric_limits<float>::infinity();
                Packet.ray.time[I] = 0.f;
                Packet.ray.mask[I] = ERenderMask::Primary;
                Packet.ray.id[I] = static_cast<unsigned>(I);
                Packet.ray.flags[I] = 0;
                Packet.hit.geomID[I] = RTC_INVALID_GEOMETRY_ID;
                Packet.hit.instID[0][I] = RTC_INVALID_GEOMETRY_ID;
            }
            rtcIntersect16(Valid, Frame.Scene.GetEmbreeScene(), &Context, &Packet);
            for (int32 I = 0; I < 16; ++I)
            {
                if (!Valid[I]) continue;
                const size_t Pixel = static_cast<size_t>(PY + I / PacketSize) * static_cast<size_t>(G.Width) + static_cast<size_t>(PX + I % PacketSize);
                RTCHit Hit;
                Hit.geomID = Packet.hit.geomID[I];
                Hit.primID = Packet.hit.primID[I];
                Hit.instID[0] = Packet.hit.instID[0][I];
                Hit.u = Packet.hit.u[I];
                Hit.v = Packet.hit.v[I];
                ResolvePixel(Frame, Pixel, Origins[I], Directions[I], Hit, Packet.ray.tfar[I]);
                if (G.Has(EGBufferChannel::CustomDepthStencil)) ResolveCustomDepth(Frame, Pixel, Origins[I], Directions[I]);
            }
        }
    }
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
    FFrameContext Frame{Scene, Request, Out, {}, Request.View.Forward()};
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
    tbb::parallel_for(tbb::blocked_range<int32>(0, TilesX * TilesY), [&](const tbb::blocked_range<int32>& Range) {
        for (int32 Tile = Range.begin(); Tile != Range.end(); ++Tile)
        {
            RenderTile(Frame, (Tile % TilesX) * TileSize, (Tile / TilesX) * TileSize);
        }
    });
    return true;
}
