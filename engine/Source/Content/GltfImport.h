#pragma once
// glTF 2.0 scenes (.gltf, .glb) read into engine units and axes, ready to
// become a world: every root node of the scene is an actor; the meshes of
// its subtree are its primitive components, placed below the actor as the
// nodes are and sharing one static mesh per glTF mesh; cameras and KHR_lights_punctual lights become camera
// and light actors. Node and material "extras" carry what glTF lacks.
//
// Axes and units: a glTF point (x, y, z) in metres is the engine point
// 100 * (z, -x, y) in centimetres. glTF cameras and lights look down their
// local -Z, the engine's down local +X.
#include "Content/Material.h"
#include "Content/StaticMesh.h"
#include "Core/Math.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// UE's custom-depth stencil write masks.
enum class ERendererStencilMask : uint8
{
    ERSM_Default,
    ERSM_255,
    ERSM_1,
    ERSM_2,
    ERSM_4,
    ERSM_8,
    ERSM_16,
    ERSM_32,
    ERSM_64,
    ERSM_128,
};

struct FPrimitiveFlags
{
    bool bVisible = true;
    bool bHiddenInGame = false;
    bool bCastShadow = true;
    bool bCastHiddenShadow = false;
    bool bRenderCustomDepth = false;
    int32 CustomDepthStencilValue = 0;
    ERendererStencilMask CustomDepthStencilWriteMask = ERendererStencilMask::ERSM_Default;
};

struct FImportedComponent
{
    std::string Name;
    // Shared by every component that shows the same glTF mesh, unless the
    // node's place below its actor cannot be a component transform (shear,
    // mirroring): then the component holds a copy baked into actor space.
    // Null for a particle system without a mesh.
    std::shared_ptr<const FStaticMeshGeometry> Mesh;
    std::string MeshName;
    FTransform RelativeTransform; // below the actor's root
    FPrimitiveFlags Flags;
    bool bParticleSystem = false;
};

enum class EImportedActorKind
{
    Empty,
    StaticMesh,
    Camera,
    CineCamera,
    PointLight,
    SpotLight,
    DirectionalLight,
    Emitter,
    LevelSequence,
};

struct FImportedCamera
{
    bool bOrthographic = false;
    double FieldOfView = 90.0; // horizontal, degrees
    double AspectRatio = 16.0 / 9.0;
    bool bConstrainAspectRatio = false;
    double OrthoWidth = 512.0; // cm
    // Cine cameras.
    double SensorWidth = 36.0; // mm
    double SensorHeight = 24.0;
    double FocalLength = 35.0;  // mm
    double Aperture = 2.8;      // f-stop
    double FocusDistance = 0.0; // cm; 0 is infinity
};

struct FImportedLight
{
    FLinearColor Color = FLinearColor::White();
    double Intensity = 1.0;         // candela (point, spot) or lux (directional), as glTF gives them
    double AttenuationRadius = 0.0; // cm; 0 is unbounded
    double InnerConeAngle = 0.0;    // degrees
    double OuterConeAngle = 45.0;   // degrees
    bool bCastShadows = true;
};

struct FImportedActor
{
    std::string Name;
    EImportedActorKind Kind = EImportedActorKind::Empty;
    FTransform Transform; // engine world transform
    bool bHiddenEd = false;
    bool bHiddenInGame = false;
    std::vector<FImportedComponent> Components;
    FImportedCamera Camera;
    FImportedLight Light;
    std::string LevelSequence; // object path, for level sequence actors
    bool bAutoPlay = false;
};

struct FImportedMaterial
{
    std::string Name;
    FMaterialData Data;
    // A material asset that replaces this one ("material" in its extras).
    std::string AssetPath;
};

struct FGltfScene
{
    std::vector<FImportedActor> Actors;
    std::vector<FImportedMaterial> Materials;
    // Material of each section: Actors[a].Components[c].Mesh->Sections[s].MaterialIndex.
    // Meshes are shared between components: compare the pointers.
    // The sky's radiance, from the scene's extras "ambientSky": {"color":
    // [r, g, b], "intensity": i} (colour x intensity, linear); black without.
    FLinearColor AmbientSky{0, 0, 0, 1};
};

// Reads and converts a glTF file with its buffers; false with a reason when
// it is malformed or names a file it may not read.
bool ImportGltfFile(const std::string& Filename, FGltfScene& OutScene, std::string& OutReason);
// The cheap check made when a map is listed: the file's JSON document is a
// glTF 2.0 asset, and the files it names lie inside the mounted content
// folders (the buffers exist and are regular files within the size cap).
// Neither buffers nor geometry are read.
bool CheckGltfFile(const std::string& Filename, std::string& OutReason);

// The engine point of a glTF point in metres.
inline FVector GltfToEnginePosition(double X, double Y, double Z)
{
    return {100.0 * Z, -100.0 * X, 100.0 * Y};
}
// The engine rotation of a glTF rotation (quaternion x, y, z, w).
inline FQuat GltfToEngineRotation(double X, double Y, double Z, double W)
{
    return FQuat(-Z, X, -Y, W).GetNormalized();
}
