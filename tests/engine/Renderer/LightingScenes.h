#pragma once
// Small lit worlds made in code for the golden cases and the energy checks
// of the lit modes: each names its camera (location, rotation, field of
// view) beside the world.
#include "RendererFixture.h"

#include "Engine/Actor.h"
#include "Engine/World.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// An axis-aligned box of half extent Half, outward normals, centred on the
// origin.
inline std::shared_ptr<FStaticMeshGeometry> MakeBox(const FVector& Half)
{
    auto Geometry = std::make_shared<FStaticMeshGeometry>();
    FStaticMeshSection& Section = Geometry->Sections.emplace_back();
    for (int Axis = 0; Axis < 3; ++Axis)
    {
        for (const double Sign : {-1.0, 1.0})
        {
            FVector N(0, 0, 0), U(0, 0, 0), V(0, 0, 0);
            (&N.X)[Axis] = Sign;
            (&U.X)[(Axis + 1) % 3] = 1;
            (&V.X)[(Axis + 2) % 3] = 1;
            const uint32 Base = static_cast<uint32>(Section.Vertices.size());
            static constexpr double Corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (const auto& Corner : Corners)
            {
                const double SU = Corner[0], SV = Corner[1];
                Section.AddVertex(FVector(N.X * Half.X + U.X * SU * Half.X + V.X * SV * Half.X,
                                      N.Y * Half.Y + U.Y * SU * Half.Y + V.Y * SV * Half.Y,
                                      N.Z * Half.Z + U.Z * SU * Half.Z + V.Z * SV * Half.Z),
                    N, FVector2D{(SU + 1) / 2, (SV + 1) / 2});
            }
            // (U x V) is N for Sign > 0; wind so the face points along N.
            if (Sign > 0)
                Section.Indices.insert(Section.Indices.end(), {Base, Base + 1, Base + 2, Base, Base + 2, Base + 3});
            else
                Section.Indices.insert(Section.Indices.end(), {Base, Base + 2, Base + 1, Base, Base + 3, Base + 2});
        }
    }
    Geometry->UpdateBounds();
    return Geometry;
}

struct FLightingScene
{
    UWorld* World = nullptr;
    FVector CameraLocation;
    FRotator CameraRotation;
    float FieldOfView = 60.f;
};

namespace LightingScenes {
inline UMaterial* Material(
    UWorld* World, const FLinearColor& Base, float Metallic = 0.f, float Roughness = 0.5f, float Specular = 0.5f)
{
    UMaterial* Out = NewObject<UMaterial>(World);
    Out->Data.BaseColor = Base;
    Out->Data.Metallic = Metallic;
    Out->Data.Roughness = Roughness;
    Out->Data.Specular = Specular;
    return Out;
}

inline UStaticMeshComponent* AddMesh(UWorld* World, const std::string& Name,
    std::shared_ptr<const FStaticMeshGeometry> Geometry, const FTransform& Transform, UMaterialInterface* Material)
{
    UStaticMesh* Mesh = NewObject<UStaticMesh>(World);
    Mesh->SetGeometry(std::move(Geometry));
    AActor* Actor = World->SpawnActor<AStaticMeshActor>(Name);
    UStaticMeshComponent* Component = Actor->CreateComponent<UStaticMeshComponent>("Mesh");
    Component->SetRelativeTransform(Transform);
    Component->SetStaticMesh(Mesh);
    Component->SetMaterial(0, Material);
    return Component;
}

template <typename T>
T* AddLight(UWorld* World, const std::string& Name, const FTransform& Transform, float Intensity)
{
    T* Actor = World->SpawnActor<T>(Name, Transform);
    Actor->GetLightComponent()->Intensity = Intensity;
    return Actor;
}

// A floor of 4 m with a box of 80 cm standing on it, seen from above at
// an angle, lit by one light of Kind ("Directional", "Point", "Spot") that
// throws the box's shadow onto the floor, and a faint sky.
inline std::optional<FLightingScene> ShadowBox(UWorld* World, const std::string& Kind)
{
    World->AmbientSky = {0.02f, 0.025f, 0.03f, 1.f};
    AddMesh(World, "Floor", MakeQuad(200), FTransform(FRotator(-90, 0, 0), FVector(0, 0, 0)),
        Material(World, {0.8f, 0.8f, 0.8f, 1}));
    AddMesh(World, "Box", MakeBox(FVector(40, 40, 40)), FTransform(FRotator(0, 0, 0), FVector(0, 0, 40)),
        Material(World, {0.7f, 0.25f, 0.2f, 1}, 0.f, 0.4f));
    if (Kind == "Directional")
    {
        AddLight<ADirectionalLight>(World, "Sun", FTransform(FRotator(-50, 30, 0), FVector(0, 0, 300)), 3.f);
    }
    else if (Kind == "Point")
    {
        AddLight<APointLight>(World, "Bulb", FTransform(FRotator(0, 0, 0), FVector(-60, -90, 180)), 12.f);
    }
    else if (Kind == "Spot")
    {
        ASpotLight* Spot =
            AddLight<ASpotLight>(World, "Spot", FTransform(FRotator(-70, 20, 0), FVector(-110, -60, 220)), 15.f);
        auto* Component = static_cast<USpotLightComponent*>(Spot->GetLightComponent());
        Component->InnerConeAngle = 15.f;
        Component->OuterConeAngle = 30.f;
    }
    else
    {
        return std::nullopt;
    }
    return FLightingScene{World, FVector(-380, 120, 260), FRotator(-32, -15, 0), 60.f};
}

// A corner of three faces (floor and two walls), lit by the sky alone.
inline FLightingScene Corner(UWorld* World)
{
    World->AmbientSky = {1.f, 1.f, 1.f, 1.f};
    UMaterial* White = Material(World, {0.8f, 0.8f, 0.8f, 1});
    AddMesh(World, "Floor", MakeQuad(100), FTransform(FRotator(-90, 0, 0), FVector(0, 0, 0)), White);
    AddMesh(World, "BackWall", MakeQuad(100), FTransform(FRotator(0, 0, 0), FVector(100, 0, 100)), White);
    AddMesh(World, "SideWall", MakeQuad(100), FTransform(FRotator(0, 90, 0), FVector(0, 100, 100)), White);
    return FLightingScene{World, FVector(-120, -120, 130), FRotator(-25, 40, 0), 70.f};
}

// A red ball and a blue box on a grey floor in front of a wall, sun and
// sky; in reflections only, every surface mirrors the others.
inline FLightingScene Mirror(UWorld* World)
{
    World->AmbientSky = {0.3f, 0.35f, 0.45f, 1.f};
    AddMesh(World, "Floor", MakeQuad(200), FTransform(FRotator(-90, 0, 0), FVector(0, 0, 0)),
        Material(World, {0.5f, 0.5f, 0.5f, 1}));
    AddMesh(World, "Wall", MakeQuad(200), FTransform(FRotator(0, 0, 0), FVector(150, 0, 100)),
        Material(World, {0.6f, 0.6f, 0.5f, 1}));
    AddMesh(World, "Ball", MakeSphere(35, 48, 24), FTransform(FRotator(0, 0, 0), FVector(40, -40, 35)),
        Material(World, {0.9f, 0.1f, 0.1f, 1}));
    AddMesh(World, "Box", MakeBox(FVector(25, 25, 25)), FTransform(FRotator(0, 30, 0), FVector(20, 70, 25)),
        Material(World, {0.1f, 0.2f, 0.9f, 1}));
    AddLight<ADirectionalLight>(World, "Sun", FTransform(FRotator(-45, 20, 0), FVector(0, 0, 300)), 3.f);
    return FLightingScene{World, FVector(-250, 0, 120), FRotator(-15, 0, 0), 60.f};
}

// The white furnace: a diffuse ball of albedo 0.8 (no specular) inside a
// uniform sky of radiance 1 and nothing else. The ball is convex, so
// every bounce off it leaves into the sky: its radiance is exactly 0.8,
// the sky's 1.
inline FLightingScene Furnace(UWorld* World)
{
    World->AmbientSky = {1.f, 1.f, 1.f, 1.f};
    AddMesh(World, "Ball", MakeSphere(50, 64, 32), FTransform(FRotator(0, 0, 0), FVector(200, 0, 0)),
        Material(World, {0.8f, 0.8f, 0.8f, 1}, 0.f, 0.5f, 0.f));
    return FLightingScene{World, FVector(0, 0, 0), FRotator(0, 0, 0), 40.f};
}

// Builds the scene a golden case names ("scene", with "light" for the
// shadow box) in a new world.
inline std::optional<FLightingScene> Build(const nlohmann::json& Case)
{
    const std::string Name = Case.at("scene").get<std::string>();
    UWorld* World = NewObject<UWorld>(nullptr, "Golden_" + Name);
    std::optional<FLightingScene> Scene;
    if (Name == "ShadowBox")
        Scene = ShadowBox(World, Case.value("light", "Directional"));
    else if (Name == "Corner")
        Scene = Corner(World);
    else if (Name == "Mirror")
        Scene = Mirror(World);
    else if (Name == "Furnace")
        Scene = Furnace(World);
    if (!Scene) DestroyObject(World);
    return Scene;
}
}
