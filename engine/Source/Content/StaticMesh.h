#pragma once
// Static meshes: triangles in the mesh's own space, held once in float and
// shared by every component that shows them. The renderer traces these very
// vertex buffers, so a mesh placed a thousand times costs its triangles once.
#include "Core/CoreTypes.h"
#include "Core/Math.h"
#include "CoreUObject/Object.h"

#include <memory>
#include <vector>

// Everything of one vertex in 32 bytes, so a hit's three vertices cost at
// most three cache lines; the position comes first so that a 16-byte load
// of the last vertex's position stays inside the buffer.
struct FStaticMeshVertex
{
    float Position[3]; // cm
    float Normal[3];   // unit length
    float UV[2];

    FVector GetPosition() const { return {Position[0], Position[1], Position[2]}; }
    FVector GetNormal() const { return {Normal[0], Normal[1], Normal[2]}; }
};
static_assert(sizeof(FStaticMeshVertex) == 32);

// Triangles of one material.
struct FStaticMeshSection
{
    std::vector<FStaticMeshVertex> Vertices;
    std::vector<uint32> Indices; // three per triangle; (P1 - P0) x (P2 - P0) points out of the front face
    int32 MaterialIndex = -1;    // the material slot of the owning asset; -1 is the default material
    // A second set of texture coordinates, two floats per vertex, for
    // textures that name set 1; empty when the mesh has only one set. Kept
    // apart so the vertices the rays fetch stay 32 bytes.
    std::vector<float> SecondUVs;

    void AddVertex(const FVector& Position, const FVector& Normal, const FVector2D& UV);
};

struct FStaticMeshGeometry
{
    std::vector<FStaticMeshSection> Sections;
    FBox LocalBounds;

    size_t NumTriangles() const;
    size_t GetAllocatedBytes() const;
    // Bounds of every vertex.
    void UpdateBounds();
};

// A mesh asset. Its geometry is immutable once set: changing what a mesh
// shows means setting new geometry, which the renderer notices by identity.
class UStaticMesh : public UObject
{
    DECLARE_UCLASS(UStaticMesh, UObject)

public:
    void SetGeometry(std::shared_ptr<const FStaticMeshGeometry> InGeometry) { Geometry = std::move(InGeometry); }
    const std::shared_ptr<const FStaticMeshGeometry>& GetGeometry() const { return Geometry; }
    FBox GetBoundingBox() const { return Geometry ? Geometry->LocalBounds : FBox(); }
    int32 GetNumSections() const { return Geometry ? static_cast<int32>(Geometry->Sections.size()) : 0; }
    size_t GetNumTriangles() const { return Geometry ? Geometry->NumTriangles() : 0; }

private:
    std::shared_ptr<const FStaticMeshGeometry> Geometry;
};
