/*
 * Builds the light environment that shading reads. GatherLights walks every actor's components
 * once, filters each light component and converts it into a flat FRenderLight, and SampleLight
 * later evaluates one such light at a point. Gathering fixes the units that SampleLight relies on:
 * positions in cm, a unit travel direction, colour already multiplied by intensity, and spot cones
 * stored as cosines so sampling needs no trigonometry.
 */
#include "Renderer/LightScene.h"

#include "Engine/Components.h"
#include "Engine/World.h"

#include <cmath>
#include <limits>

namespace {
// A colour is usable only when all three channels are finite and non-negative; alpha is not
// checked.
bool IsGoodColor(const FLinearColor& C)
{
    return std::isfinite(C.R) && std::isfinite(C.G) && std::isfinite(C.B) && C.R >= 0 && C.G >= 0 && C.B >= 0;
}
}

FLightEnvironment GatherLights(const UWorld& World)
{
    FLightEnvironment Out;
    // A sky colour that fails the check leaves Sky at its default, so NaN or negative light does
    // not spread into every shaded pixel.
    if (IsGoodColor(World.AmbientSky)) Out.Sky = {World.AmbientSky.R, World.AmbientSky.G, World.AmbientSky.B};
    for (const AActor* Actor : World.GetActors())
    {
        if (!IsValid(Actor) || Actor->IsHidden()) continue;
        for (const UActorComponent* Component : Actor->GetComponents())
        {
            const ULightComponent* Light = Cast<ULightComponent>(Component);
            if (!Light || !Light->IsVisible() || Light->IsHiddenInGame()) continue;
            // A negative or non-finite intensity, or a bad colour, drops the light entirely rather
            // than clamping it.
            if (!std::isfinite(Light->Intensity) || Light->Intensity < 0 || !IsGoodColor(Light->LightColor)) continue;
            FRenderLight R;
            R.Name = Actor->GetName();
            const FVector Location = Light->GetComponentLocation();
            // Point lights carry a direction too, but SampleLight reads it only for spot and
            // directional lights.
            const FVector Direction = Light->GetDirection().GetSafeNormal();
            R.Position = {
                static_cast<float>(Location.X), static_cast<float>(Location.Y), static_cast<float>(Location.Z)};
            R.Direction = {
                static_cast<float>(Direction.X), static_cast<float>(Direction.Y), static_cast<float>(Direction.Z)};
            R.Intensity = FVec3(Light->LightColor.R, Light->LightColor.G, Light->LightColor.B) * Light->Intensity;
            R.bCastShadows = Light->CastShadows;
            // A finite double position can overflow when converted to float, and colour times
            // intensity can overflow, so the values are checked again here and such a light is
            // dropped.
            if (!R.Position.IsFinite() || !R.Direction.IsFinite() || !R.Intensity.IsFinite()) continue;
            if (const USpotLightComponent* Spot = Cast<USpotLightComponent>(Light))
            {
                R.Type = ERenderLightType::Spot;
                // The outer half angle stays below 90 degrees so its cosine stays positive, and
                // inner never exceeds outer, so CosInner >= CosOuter; 0.0174532925 converts
                // degrees to radians. Example: outer 45 and inner 30 give CosOuter ≈ 0.707 and
                // CosInner ≈ 0.866.
                const float Outer = std::clamp(Spot->OuterConeAngle, 0.f, 89.9f);
                const float Inner = std::clamp(Spot->InnerConeAngle, 0.f, Outer);
                R.CosOuter = std::cos(Outer * 0.0174532925f);
                R.CosInner = std::cos(Inner * 0.0174532925f);
            }
            else if (Cast<UPointLightComponent>(Light))
            {
                R.Type = ERenderLightType::Point;
            }
            else if (Cast<UDirectionalLightComponent>(Light))
            {
                R.Type = ERenderLightType::Directional;
            }
            else
            {
                // Light components of any other class are skipped.
                continue;
            }
            // This runs after the type is chosen, so it sets a range for every light this cast
            // accepts; a radius that is zero, negative or not finite becomes 0, which SampleLight
            // treats as unbounded.
            if (const UPointLightComponent* Point = Cast<UPointLightComponent>(Light))
            {
                R.Range = std::isfinite(Point->AttenuationRadius) && Point->AttenuationRadius > 0
                              ? Point->AttenuationRadius
                              : 0.f;
            }
            // Black lights would cost shadow rays and add nothing, so they are not kept.
            if (R.Intensity.IsZero()) continue;
            Out.Lights.push_back(std::move(R));
        }
    }
    return Out;
}

FLightSample SampleLight(const FRenderLight& Light, const FVec3& Position)
{
    FLightSample S;
    // A directional light has no position: its light arrives from against its travel direction,
    // from infinitely far away, and its intensity already is the irradiance.
    if (Light.Type == ERenderLightType::Directional)
    {
        S.ToLight = -Light.Direction;
        S.Distance = std::numeric_limits<float>::infinity();
        S.Irradiance = Light.Intensity;
        return S;
    }
    const FVec3 Delta = Light.Position - Position;
    // Clamping d² to 1e-4 cm² (d = 0.01 cm) keeps a point at the light's own position from
    // dividing by zero.
    const float DistanceSquared = std::max(Dot(Delta, Delta), 1e-4f);
    S.Distance = std::sqrt(DistanceSquared);
    S.ToLight = Delta * (1.f / S.Distance);
    // Candela over square metres; positions are in cm.
    float Falloff = 1e4f / DistanceSquared;
    // 1e4 / d² turns cm² into m²: at 200 cm, 1e4 / 40000 = 0.25 = 1 / (2 m)². The window then
    // falls to zero at Range: with range 1000 cm and d 500 cm, ratio⁴ is 0.0625, the window is
    // 0.9375 and the factor is ≈ 0.879.
    if (Light.Range > 0)
    {
        const float Ratio = S.Distance / Light.Range;
        const float Window = std::clamp(1.f - Ratio * Ratio * Ratio * Ratio, 0.f, 1.f);
        Falloff *= Window * Window;
    }
    if (Light.Type == ERenderLightType::Spot)
    {
        // Cosine compares the light's travel direction with the direction from the light to the
        // point; with the 45/30 cone above, Cosine 0.8 scales the light by (0.8 − 0.707) / 0.159 ≈
        // 0.58.
        const float Cosine = Dot(-S.ToLight, Light.Direction);
        // When inner and outer are equal the span is near zero, so the cone gets a hard edge
        // instead of a division by zero.
        const float Span = Light.CosInner - Light.CosOuter;
        Falloff *= Span > 1e-6f ? std::clamp((Cosine - Light.CosOuter) / Span, 0.f, 1.f)
                                : (Cosine >= Light.CosOuter ? 1.f : 0.f);
    }
    S.Irradiance = Light.Intensity * Falloff;
    return S;
}
