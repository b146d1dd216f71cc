/*
 * Narrows double-precision vertex input into the 32-byte float layout, and derives a mesh's
 * triangle count, its reserved memory and its local bounds from its sections.
 */
#include "Content/StaticMesh.h"

IMPLEMENT_UCLASS(UStaticMesh, "StaticMesh", "/Script/Engine", NoClassSetup)

void FStaticMeshSection::AddVertex(const FVector& Position, const FVector& Normal, const FVector2D& UV)
{
    // Each component is narrowed to float, so far-off positions lose precision.
    Vertices.push_back(
        {{static_cast<float>(Position.X), static_cast<float>(Position.Y), static_cast<float>(Position.Z)},
            {static_cast<float>(Normal.X), static_cast<float>(Normal.Y), static_cast<float>(Normal.Z)},
            {static_cast<float>(UV.X), static_cast<float>(UV.Y)}});
}

size_t FStaticMeshGeometry::NumTriangles() const
{
    size_t Count = 0;
    // Integer division ignores one or two trailing indices that do not make a full triangle.
    for (const FStaticMeshSection& Section : Sections) Count += Section.Indices.size() / 3;
    return Count;
}

size_t FStaticMeshGeometry::GetAllocatedBytes() const
{
    size_t Bytes = 0;
    for (const FStaticMeshSection& Section : Sections)
    {
        // Capacity rather than size is used, so reserved but unused room counts too.
        Bytes += Section.Vertices.capacity() * sizeof(FStaticMeshVertex) + Section.Indices.capacity() * sizeof(uint32) +
                 Section.SecondUVs.capacity() * sizeof(float);
    }
    return Bytes;
}

void FStaticMeshGeometry::UpdateBounds()
{
    // The box is reset first so bounds from earlier geometry do not linger; a mesh without
    // vertices keeps the empty default box.
    LocalBounds = FBox();
    for (const FStaticMeshSection& Section : Sections)
    {
        for (const FStaticMeshVertex& Vertex : Section.Vertices) LocalBounds += Vertex.GetPosition();
    }
}
