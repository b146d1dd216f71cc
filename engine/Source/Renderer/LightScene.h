#pragma once
// The lights of a world as shading reads them, gathered once per render:
// directional, point and spot lights from the light components of the
// actors shown in the game, and the world's uniform ambient sky.
//
// Units: a directional light's intensity is the illuminance (lux) it gives
// a surface facing it; a point or spot light's is its luminous intensity
// (candela), so a surface d metres away facing it receives intensity / d²
// (distances are in cm, converted). A finite range fades the light to zero
// at that distance (the (1 - (d / range)^4)² window). A spot light's cone
// fades linearly in the cosine from the inner to the outer half angle. The
// sky is a radiance (colour x intensity) arriving from every direction not
// blocked within the ambient-occlusion radius.
#include "Renderer/ShadingModel.h"

#include <string>
#include <vector>

class UWorld;

enum class ERenderLightType : uint8
{
    Directional,
    Point,
    Spot,
};

struct FRenderLight
{
    ERenderLightType Type = ERenderLightType::Point;
    FVec3 Position;     // cm
    FVec3 Direction;    // unit, the way the light travels (spot, directional)
    FVec3 Intensity;    // colour x intensity: lux or candela
    float Range = 0;    // cm; 0 is unbounded
    float CosInner = 1; // spot cone, cosines of the half angles
    float CosOuter = 0;
    bool bCastShadows = true;
    std::string Name; // the owning actor's
};

struct FLightEnvironment
{
    std::vector<FRenderLight> Lights;
    FVec3 Sky;
};

// The lights that shine in World: lights of hidden actors, invisible or
// hidden-in-game light components, and lights whose values are negative or
// not finite are left out.
FLightEnvironment GatherLights(const UWorld& World);

// What a light gives a point: the unit direction towards the light, the
// distance to it (infinite for directional lights) and the irradiance it
// delivers to a surface facing it there (zero outside range or cone).
struct FLightSample
{
    FVec3 ToLight;
    float Distance = 0;
    FVec3 Irradiance;
};
FLightSample SampleLight(const FRenderLight& Light, const FVec3& Position);
