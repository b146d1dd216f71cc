#pragma once
// The G-buffer: what the nearest surface seen through each pixel is, filled
// by primary rays in parallel over tiles. Only the channels asked for are
// allocated and written; depth always is.
//
// Units and axes (engine: cm, X forward, Y right, Z up):
// - Depth: distance from the camera along its view axis, cm; pixels that
//   see nothing hold BackgroundDepth.
// - Position: world position, cm. Normal: world shading normal (normal maps
//   applied), unit length, turned towards the camera.
// - Velocity: NDC of the surface now minus its NDC in the previous frame
//   (x right, y up, each -2..2; jitter left out).
// - CustomDepth: depth of the nearest custom-depth surface, even behind
//   others; BackgroundDepth where there is none. CustomStencil: its stencil
//   value, 0 where there is none.
// - Translucency: translucent surfaces in front of the opaque one,
//   composited front to back: premultiplied RGB and coverage alpha.
#include "Core/CoreTypes.h"
#include "Renderer/ViewProjection.h"

#include <functional>
#include <new>
#include <string>
#include <vector>

class FRenderScene;
struct FAffine3f;
struct FPrimitiveSceneInfo;

namespace EGBufferChannel {
inline constexpr uint32 Depth = 1u << 0;
inline constexpr uint32 Position = 1u << 1;
inline constexpr uint32 Normal = 1u << 2;
inline constexpr uint32 BaseColor = 1u << 3;
inline constexpr uint32 Surface = 1u << 4; // metallic, roughness, specular, material AO
inline constexpr uint32 Opacity = 1u << 5;
inline constexpr uint32 Emissive = 1u << 6;
inline constexpr uint32 Velocity = 1u << 7;
inline constexpr uint32 CustomDepthStencil = 1u << 8;
inline constexpr uint32 Translucency = 1u << 9;
inline constexpr uint32 InstanceId = 1u << 10;
inline constexpr uint32 All = (1u << 11) - 1;
}

inline constexpr float BackgroundDepth = 65504.f;

// Storage that starts on a cache line: a tile's rows then reach the frame
// in whole lines (where the width is a multiple of 16), which streaming
// stores write without reading them first.
template <typename T>
struct TCacheLineAllocator
{
    using value_type = T;
    static constexpr std::align_val_t Alignment{64};

    TCacheLineAllocator() = default;
    template <typename U>
    TCacheLineAllocator(const TCacheLineAllocator<U>&)
    {}
    T* allocate(size_t Count) { return static_cast<T*>(::operator new(Count * sizeof(T), Alignment)); }
    void deallocate(T* Pointer, size_t) { ::operator delete(Pointer, Alignment); }
    template <typename U>
    bool operator==(const TCacheLineAllocator<U>&) const
    {
        return true;
    }
};

template <typename T>
using TGBufferChannel = std::vector<T, TCacheLineAllocator<T>>;

struct FGBuffer
{
    int32 Width = 0;
    int32 Height = 0;
    uint32 Channels = 0;
    // The planes, interleaved a pixel at a time (x y z, r g b): GBuffer.cpp
    // lists each once (GBufferPlanes) with the channel bit that asks for it
    // and its values a pixel.
    TGBufferChannel<float> Depth;
    TGBufferChannel<float> Position;
    TGBufferChannel<float> Normal;
    TGBufferChannel<float> BaseColor;
    TGBufferChannel<float> Metallic;
    TGBufferChannel<float> Roughness;
    TGBufferChannel<float> Specular;
    TGBufferChannel<float> MaterialAO;
    TGBufferChannel<float> Opacity; // coverage of the opaque surface (0 where nothing is hit)
    TGBufferChannel<float> Emissive;
    TGBufferChannel<float> Velocity;
    TGBufferChannel<float> CustomDepth;
    TGBufferChannel<uint8> CustomStencil;
    TGBufferChannel<float> Translucency; // premultiplied RGB, alpha
    TGBufferChannel<uint32> InstanceId;  // scene instance id, ~0u for none

    void Allocate(int32 InWidth, int32 InHeight, uint32 InChannels);
    bool Has(uint32 Channel) const { return (Channels & Channel) != 0; }
    size_t NumPixels() const { return static_cast<size_t>(Width) * static_cast<size_t>(Height); }
    size_t GetAllocatedBytes() const;
};

struct FGBufferRequest
{
    FViewProjection View;
    // The previous frame's view, for velocity; the current one when none.
    FViewProjection PreviousView;
    uint32 Channels = EGBufferChannel::Depth;
    // A primitive's transform in the previous frame; null (or a null
    // result) means it did not move.
    std::function<const FAffine3f*(const FPrimitiveSceneInfo&)> PreviousLocalToWorld;
    // Normal maps bend the shading normal (off: the lighting-only mode).
    bool bNormalMaps = true;
};

// Fills Out for the view; false with a reason when the view is refused.
bool RenderGBuffer(const FRenderScene& Scene, const FGBufferRequest& Request, FGBuffer& Out, std::string& OutError);
