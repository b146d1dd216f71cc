/*
 * Shades a G-buffer for the lit view modes. ComputeLighting builds one FShadingSurface per covered
 * pixel, and ShadeSurface sums direct light from AddDirectLight with a sky term whose specular
 * part may use the colour TraceReflection finds along the mirror ray. TraceReflection shades what
 * it hits through ShadeSurface again but with no reflected colour, so reflections stop after one
 * bounce. AddDirectLight is shared with the path tracer, which passes its path throughput as the
 * weight. Rows run in parallel, and each writes only its own pixels of Out.
 */
#include "Renderer/Lighting.h"

#include "Renderer/RayQueries.h"
#include "Renderer/RenderCancel.h"
#include "Renderer/RenderScene.h"

#include "Core/TaskPool.h"

namespace {
// The base colour of the detail-lighting and lighting-only modes, which also force metallic to 0.
constexpr float NeutralBaseColor = 0.5f;

// What a reflection ray sees: the lit surface it meets (its own reflections
// taken from the sky), or the sky.
FVec3 TraceReflection(const FRenderScene& Scene, const FLightEnvironment& Lights, const FVec3& Origin,
    const FVec3& Direction, bool bShadows)
{
    FSurfaceSample Hit;
    // A ray that escapes returns the sky at full strength; no ambient occlusion applies out there.
    if (!TraceSurface(Scene, Origin, Direction, Hit)) return Lights.Sky;
    const FShadingSurface Surface = FShadingSurface::Make(FVec3::Load(Hit.WorldPosition), FVec3::Load(Hit.Normal),
        {Hit.BaseColor.R, Hit.BaseColor.G, Hit.BaseColor.B}, Hit.Metallic, Hit.Roughness, Hit.Specular);
    // Passing nullptr as Reflected makes the hit surface take its specular light from the sky
    // only, which ends the recursion.
    return ShadeSurface(Scene, Lights, Surface, -Direction, bShadows, Hit.AmbientOcclusion, nullptr) +
           FVec3(Hit.Emissive.R, Hit.Emissive.G, Hit.Emissive.B);
}
}

uint32 LightingChannels(ELightingMode Mode)
{
    using namespace EGBufferChannel;
    const uint32 Channels = Depth | Position | Normal | BaseColor | Surface;
    // Only the lit mode adds emissive, so only it needs that channel.
    return Mode == ELightingMode::Lit ? Channels | Emissive : Channels;
}

void AddDirectLight(const FRenderScene& Scene, const FLightEnvironment& Lights, const FShadingSurface& S,
    const FVec3& V, bool bShadows, const FVec3& Weight, FVec3& Radiance)
{
    // The offset lifts shadow-ray origins off the surface so the ray does not hit the surface it
    // starts on.
    const float Offset = SurfaceOffset(S.Position);
    const FVec3 Origin = S.Position + S.Normal * Offset;
    for (const FRenderLight& Light : Lights.Lights)
    {
        const FLightSample L = SampleLight(Light, S.Position);
        const float NoL = Dot(S.Normal, L.ToLight);
        // Lights behind the surface (NoL <= 0), or that give nothing here because of a spot cone
        // or range, take no shadow ray.
        if (NoL <= 0 || L.Irradiance.IsZero()) continue;
        // The shadow ray stops Offset short of the light because it starts Offset above the
        // surface; for a directional light the length stays infinite.
        if (bShadows && Light.bCastShadows && IsShadowed(Scene, Origin, L.ToLight, L.Distance - Offset)) continue;
        Radiance += Weight * EvaluateBrdf(S, V, L.ToLight) * L.Irradiance * NoL;
    }
}

FVec3 ShadeSurface(const FRenderScene& Scene, const FLightEnvironment& Lights, const FShadingSurface& S, const FVec3& V,
    bool bShadows, float Ambient, const FVec3* Reflected)
{
    FVec3 Out;
    // A weight of one leaves every product as it is.
    AddDirectLight(Scene, Lights, S, V, bShadows, FVec3::Splat(1.f), Out);
    // The ambient term is skipped when there is neither sky nor a reflection to add.
    if (!Lights.Sky.IsZero() || Reflected)
    {
        // NoV is clamped above zero so that grazing views, or normals turned away from the camera,
        // still give EnvironmentBrdf a positive cosine.
        const float NoV = std::max(Dot(S.Normal, V), 1e-4f);
        const FVec3 Sky = Lights.Sky * Ambient;
        // A uniform surround of radiance L gives a Lambert surface
        // diffuse colour x L; the specular lobe reflects what its mirror
        // direction sees, blended towards the surround as it roughens.
        Out += S.DiffuseColor * Sky;
        // Roughness 0 takes the reflection whole and roughness 1 takes the sky whole; roughness
        // 0.25 takes three quarters reflection.
        const FVec3 Incoming = Reflected ? Lerp(*Reflected, Sky, S.Roughness) : Sky;
        Out += EnvironmentBrdf(S.SpecularColor, S.Roughness, NoV) * Incoming;
    }
    return Out;
}

void ComputeLighting(const FRenderScene& Scene, const FLightEnvironment& Lights, const FGBuffer& G,
    const FScalarImage& AmbientOcclusion, const FLightingSettings& Settings, FColorImage& Out)
{
    // The image is filled with the sky at alpha 0 first, so background pixels, rows skipped by
    // cancellation and a G-buffer missing channels all show the sky.
    Out.Reset(G.Width, G.Height, FLinearColor{Lights.Sky.X, Lights.Sky.Y, Lights.Sky.Z, 0.f});
    const uint32 Needed = LightingChannels(Settings.Mode);
    // Without every channel the mode reads, the sky-filled image is the result.
    if ((G.Channels & Needed) != Needed) return;
    const bool bNeutral =
        Settings.Mode == ELightingMode::DetailLighting || Settings.Mode == ELightingMode::LightingOnly;
    ParallelFor(G.Height, [&](int32 Y) {
        // A cancelled render leaves the remaining rows as filled above.
        if (IsRenderCancelled()) return;
        for (size_t P = static_cast<size_t>(Y) * G.Width, End = P + G.Width; P != End; ++P)
        {
            if (G.Depth[P] >= BackgroundDepth) continue;
            const FVec3 Position = FVec3::Load(&G.Position[P * 3]);
            const FVec3 Normal = FVec3::Load(&G.Normal[P * 3]);
            // An orthographic camera looks the same way at every pixel; a perspective one looks
            // from the pixel's position towards the camera origin.
            const FVec3 V =
                Settings.bOrthographic ? -Settings.CameraForward : Normalized(Settings.CameraOrigin - Position);
            const FVec3 Origin = Position + Normal * SurfaceOffset(Position);
            FVec3 Radiance;
            if (Settings.Mode == ELightingMode::ReflectionsOnly)
            {
                // In mirror mode the pixel's own material is ignored and the reflection is the
                // whole radiance.
                Radiance = TraceReflection(Scene, Lights, Origin, Reflect(-V, Normal), Settings.bShadows);
            }
            else
            {
                const FVec3 Base = bNeutral ? FVec3::Splat(NeutralBaseColor) : FVec3::Load(&G.BaseColor[P * 3]);
                const float Metallic = bNeutral ? 0.f : G.Metallic[P];
                const FShadingSurface Surface =
                    FShadingSurface::Make(Position, Normal, Base, Metallic, G.Roughness[P], G.Specular[P]);
                // Ambient is the traced occlusion times the material's own AO; with no traced
                // image, only the material AO darkens the sky.
                const float Ambient = (AmbientOcclusion.IsEmpty() ? 1.f : AmbientOcclusion[P]) * G.MaterialAO[P];
                FVec3 Reflected;
                // Surfaces at roughness 0.9 or above take no reflection ray, so their specular
                // light comes from the sky alone.
                const bool bReflect = Settings.bReflections && Surface.Roughness < 0.9f;
                if (bReflect)
                    Reflected = TraceReflection(Scene, Lights, Origin, Reflect(-V, Normal), Settings.bShadows);
                Radiance = ShadeSurface(
                    Scene, Lights, Surface, V, Settings.bShadows, Ambient, bReflect ? &Reflected : nullptr);
                if (Settings.Mode == ELightingMode::Lit && G.Has(EGBufferChannel::Emissive))
                {
                    Radiance += FVec3::Load(&G.Emissive[P * 3]);
                }
            }
            // Alpha 1 marks a shaded surface, against the 0 of the background.
            Out[P] = {Radiance.X, Radiance.Y, Radiance.Z, 1.f};
        }
    });
}
