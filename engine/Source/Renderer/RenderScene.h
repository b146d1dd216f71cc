#pragma once
// The renderer's copy of a world: one Embree scene per world whose
// instances are the primitive components, each instancing the shared
// acceleration structure of its mesh. Keeping in step with the world costs
// what changed: a moved component rewrites its instance transform, a shown
// or hidden one flips its instance mask; a mesh is built once for all the
// components that show it.
#include "Content/Material.h"
#include "Content/StaticMesh.h"
#include "Core/CoreTypes.h"
#include "Core/Math.h"
#include "CoreUObject/WeakObjectPtr.h"
#include "Engine/World.h"
#include "Renderer/TextureSampling.h"

#include <embree3/rtcore.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

class UPrimitiveComponent;

// Instance mask bits: a ray only sees instances that share a bit with it.
namespace ERenderMask {
inline constexpr uint32 Primary = 1u << 0;     // drawn in the game
inline constexpr uint32 Shadow = 1u << 1;      // casts shadows (drawn, or hidden with a hidden shadow)
inline constexpr uint32 CustomDepth = 1u << 2; // drawn into custom depth and stencil
}

// The process's Embree device (made on first use; its errors are logged).
RTCDevice GetEmbreeDevice();

// A row-major 3x4 affine transform in float, as instances carry them.
struct FAffine3f
{
    float M[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

    static FAffine3f FromTransform(const FTransform& Transform);
    FAffine3f Inverse() const;
    void TransformPoint(const float In[3], float Out[3]) const
    {
        for (int R = 0; R < 3; ++R) Out[R] = M[R][0] * In[0] + M[R][1] * In[1] + M[R][2] * In[2] + M[R][3];
    }
    void TransformVector(const float In[3], float Out[3]) const
    {
        for (int R = 0; R < 3; ++R) Out[R] = M[R][0] * In[0] + M[R][1] * In[1] + M[R][2] * In[2];
    }
    // Normals go through the inverse transpose: row R of the inverse is
    // column R of its transpose.
    void TransformNormalWithInverse(const float In[3], float Out[3]) const
    {
        for (int C = 0; C < 3; ++C) Out[C] = M[0][C] * In[0] + M[1][C] * In[1] + M[2][C] * In[2];
    }
    bool operator==(const FAffine3f& Other) const;
};

// A surface material resolved for shading: its factors and textures.
struct FRenderMaterial
{
    FLinearColor BaseColor{0.8f, 0.8f, 0.8f, 1.f};
    FLinearColor Emissive{0, 0, 0, 1};
    float Metallic = 0.f;
    float Roughness = 0.5f;
    float Specular = 0.5f;
    float AmbientOcclusion = 1.f;
    float Opacity = 1.f;
    float OpacityMaskClipValue = 0.3333f;
    EBlendMode BlendMode = EBlendMode::Opaque;
    bool bTwoSided = false;
    bool bTranslucentCustomDepth = false;
    FMaterialTexture BaseColorTexture;
    FMaterialTexture MetallicRoughnessTexture;
    FMaterialTexture NormalTexture;
    FMaterialTexture OcclusionTexture;
    FMaterialTexture EmissiveTexture;
    // The textures' texels decoded to floats, as each is read (sRGB for base
    // colour and emissive); null where a texture is too large for them.
    std::shared_ptr<const FFloatTexels> BaseColorTexels;
    std::shared_ptr<const FFloatTexels> MetallicRoughnessTexels;
    std::shared_ptr<const FFloatTexels> NormalTexels;
    std::shared_ptr<const FFloatTexels> OcclusionTexels;
    std::shared_ptr<const FFloatTexels> EmissiveTexels;
    float NormalScale = 1.f;
    float OcclusionStrength = 1.f;

    static FRenderMaterial FromInterface(const UMaterialInterface* Material);
    bool IsOpaque() const { return BlendMode == EBlendMode::Opaque; }
    bool IsMasked() const { return BlendMode == EBlendMode::Masked; }
    bool IsTranslucent() const { return BlendMode != EBlendMode::Opaque && BlendMode != EBlendMode::Masked; }
};

// One material's triangles, in the mesh's own space. The vertices (and the
// indices, when every triangle is usable) are the static mesh's own buffers:
// the renderer adds no copy of them.
struct FRenderMeshSection
{
    std::span<const FStaticMeshVertex> Vertices;
    std::span<const uint32> Indices;   // three per triangle
    std::span<const float> SecondUVs;  // two per vertex, or empty: textures naming set 1 then read set 0
    std::vector<uint32> UsableIndices; // backs Indices when triangles were left out
};

// A mesh ready to be traced: its sections (Embree geometry i is section i)
// committed into one scene that instances refer to.
class FRenderMesh
{
public:
    FRenderMesh(const FRenderMesh&) = delete;
    FRenderMesh& operator=(const FRenderMesh&) = delete;
    ~FRenderMesh();

    // Null with a reason when no section has a usable triangle or a vertex
    // is not a finite number. Triangles without area are left out and
    // counted in OutSkippedTriangles.
    static std::shared_ptr<FRenderMesh> Build(
        std::shared_ptr<const FStaticMeshGeometry> Geometry, size_t& OutSkippedTriangles, std::string& OutReason);

    RTCScene GetScene() const { return Scene; }
    const std::vector<FRenderMeshSection>& GetSections() const { return Sections; }
    const FStaticMeshGeometry& GetSource() const { return *Source; }
    size_t NumTriangles() const;
    // The box of every vertex, in the mesh's space.
    const FBox& GetLocalBounds() const { return LocalBounds; }
    // What the renderer adds to the static mesh: left-out triangles' index
    // copies (Embree's own structure is not counted).
    size_t GetAllocatedBytes() const;

private:
    FRenderMesh() = default;
    RTCScene Scene = nullptr;
    std::shared_ptr<const FStaticMeshGeometry> Source;
    std::vector<FRenderMeshSection> Sections;
    FBox LocalBounds;
};

// What the renderer holds of one primitive component.
struct FPrimitiveSceneInfo
{
    TWeakObjectPtr<UPrimitiveComponent> Component;
    // Unique over the process's life: keys the history a view state keeps.
    uint64 PrimitiveSerial = 0;
    std::shared_ptr<FRenderMesh> Mesh;
    const FStaticMeshGeometry* Geometry = nullptr; // what Mesh was built from
    RTCGeometry Instance = nullptr;
    uint32 InstanceId = RTC_INVALID_GEOMETRY_ID;
    FAffine3f LocalToWorld;
    FAffine3f WorldToLocal;
    uint32 Mask = 0;
    uint8 CustomStencil = 0;
    std::vector<FRenderMaterial> Materials; // one per mesh section
    uint64 RenderStateSerial = 0;
    FTransform ComponentTransform;
};

struct FRenderSceneStats
{
    size_t NumInstances = 0;
    size_t NumMeshes = 0;
    size_t NumTriangles = 0; // as drawn: a mesh counts once per instance
    size_t MeshBytes = 0;    // vertex and index buffers of the shared meshes (the static meshes' own)
    double LastUpdateSeconds = 0;
    uint64 MeshesBuilt = 0; // over the scene's life
    uint64 TopLevelCommits = 0;
};

class FRenderScene
{
public:
    explicit FRenderScene(UWorld* InWorld);
    ~FRenderScene();
    FRenderScene(const FRenderScene&) = delete;
    FRenderScene& operator=(const FRenderScene&) = delete;

    // The scene of World, made on first use; scenes of destroyed worlds are
    // released here too.
    static FRenderScene& Get(UWorld* World);
    // Releases every scene (the renderer's shutdown).
    static void ReleaseAll();

    // Brings the scene in step with the world's components.
    void Update();

    RTCScene GetEmbreeScene() const { return TopScene; }
    // The box holding every primitive's vertices as last updated; false for
    // an empty scene.
    bool GetBounds(FVector& OutMin, FVector& OutMax) const;
    UWorld* GetWorld() const { return World.Get(); }
    // The primitive behind an instance id of a hit; null for none.
    const FPrimitiveSceneInfo* GetPrimitive(uint32 InstanceId) const
    {
        return InstanceId < ByInstanceId.size() ? ByInstanceId[InstanceId] : nullptr;
    }
    const FPrimitiveSceneInfo* FindPrimitive(const UPrimitiveComponent* Component) const;
    const FRenderSceneStats& GetStats() const { return Stats; }
    // Largest instance id in use plus one.
    uint32 GetInstanceIdLimit() const { return static_cast<uint32>(ByInstanceId.size()); }

private:
    void AddPrimitive(UPrimitiveComponent* Component);
    void RemovePrimitive(const UPrimitiveComponent* Key);
    bool SyncPrimitive(FPrimitiveSceneInfo& Info, UPrimitiveComponent* Component, bool bMaterialsStale);
    std::shared_ptr<FRenderMesh> FindOrBuildMesh(
        const std::shared_ptr<const FStaticMeshGeometry>& Geometry, const std::string& Name);

    TWeakObjectPtr<UWorld> World;
    RTCScene TopScene = nullptr;
    std::unordered_map<const UPrimitiveComponent*, std::unique_ptr<FPrimitiveSceneInfo>> Primitives;
    std::vector<FPrimitiveSceneInfo*> ByInstanceId;
    // A render mesh holds its geometry, so a live entry's key is never reused.
    std::unordered_map<const FStaticMeshGeometry*, std::weak_ptr<FRenderMesh>> MeshCache;
    FRenderSceneStats Stats;
    // The material generation the primitives' material copies were made at.
    uint64 MaterialGeneration = 0;
};
