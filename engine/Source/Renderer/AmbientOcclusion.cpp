/*
 * Estimates, for every G-buffer pixel, the share of rays that leave its surface without hitting
 * anything within Settings.Radius, row by row in parallel with one Embree intersect context per
 * row. The output is first filled with 1, so background pixels, missing channels, a ray count of 0
 * and rows skipped after cancellation all read as fully open.
 */
#include "Renderer/AmbientOcclusion.h"

#include "Renderer/GBuffer.h"
#include "Renderer/RandomHash.h"
#include "Renderer/RayQueries.h"
#include "Renderer/RenderCancel.h"
#include "Renderer/RenderScene.h"

#include "Core/TaskPool.h"

#include <cmath>

void ComputeAmbientOcclusion(
    const FRenderScene& Scene, const FGBuffer& G, const FAmbientOcclusionSettings& Settings, FScalarImage& Out)
{
    Out.Reset(G.Width, G.Height, 1.f);
    if (!G.Has(EGBufferChannel::Position) || !G.Has(EGBufferChannel::Normal) || Settings.RaysPerPixel <= 0) return;
    ParallelFor(G.Height, [&](int32 Y) {
        if (IsRenderCancelled()) return;
        RTCIntersectContext Context;
        rtcInitIntersectContext(&Context);
        {
            for (int32 X = 0; X < G.Width; ++X)
            {
                const size_t P = static_cast<size_t>(Y) * G.Width + X;
                if (G.Depth[P] >= BackgroundDepth) continue;
                const float* N = &G.Normal[P * 3];
                const float* Pos = &G.Position[P * 3];
                // An orthonormal frame around the normal.
                const float Sign = std::copysign(1.f, N[2]);
                // The sign keeps Sign + N[2] at a magnitude of 1 or more for a unit normal, so the
                // division never blows up; for N = (0, 0, 1) it gives A = -0.5, B = 0, T = (1, 0,
                // 0) and Bt = (0, 1, 0).
                const float A = -1.f / (Sign + N[2]);
                const float B = N[0] * N[1] * A;
                const float T[3] = {1.f + Sign * N[0] * N[0] * A, Sign * B, -Sign * N[0]};
                const float Bt[3] = {B, Sign + N[1] * N[1] * A, -N[1]};
                int32 Open = 0;
                for (int32 R = 0; R < Settings.RaysPerPixel; ++R)
                {
                    // The hash mixes pixel, ray and seed, so neighbouring pixels and successive
                    // renders (the seed) get different directions.
                    const uint32 H = HashUint32(
                        static_cast<uint32>(P) * 9781u + static_cast<uint32>(R) * 6271u + Settings.Seed * 26699u);
                    // Stratified over the rays of a pixel, cosine-weighted.
                    const float U1 = (static_cast<float>(R) + UnitFloat(H)) / static_cast<float>(Settings.RaysPerPixel);
                    const float U2 = UnitFloat(HashUint32(H));
                    // The square roots turn the disc sample into a cosine-weighted direction: U1 =
                    // 0.25 gives radius 0.5 and LZ of about 0.87 along the normal.
                    const float Radius = std::sqrt(U1);
                    const float Phi = 6.2831853f * U2;
                    const float LX = Radius * std::cos(Phi), LY = Radius * std::sin(Phi),
                                LZ = std::sqrt(std::max(0.f, 1.f - U1));
                    // Starting 0.05 off the surface, on top of the 0.01 near distance, keeps a ray
                    // from hitting the surface it leaves.
                    const float From[3] = {Pos[0] + N[0] * 0.05f, Pos[1] + N[1] * 0.05f, Pos[2] + N[2] * 0.05f};
                    const float Along[3] = {T[0] * LX + Bt[0] * LY + N[0] * LZ, T[1] * LX + Bt[1] * LY + N[1] * LZ,
                        T[2] * LX + Bt[2] * LY + N[2] * LZ};
                    RTCRay Ray = MakeRay(From, Along, 0.01f, Settings.Radius, ERenderMask::Primary);
                    rtcOccluded1(Scene.GetEmbreeScene(), &Context, &Ray);
                    // rtcOccluded1 sets tfar negative when something blocks the ray.
                    if (Ray.tfar >= 0) ++Open;
                }
                // For example, 12 open rays out of 16 give 0.75.
                Out[P] = static_cast<float>(Open) / static_cast<float>(Settings.RaysPerPixel);
            }
        }
    });
}
