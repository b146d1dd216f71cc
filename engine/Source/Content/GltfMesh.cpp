/*
 * Converts one glTF mesh into static-mesh geometry, one section per triangle primitive. Each
 * primitive's positions and normals are moved by Relative and mapped into engine axes, texture
 * coordinates and indices are read and checked against the vertex count, winding is flipped to
 * undo the axis mirror, and normals are generated from the triangles when the file has none.
 * Bounds are updated once after all sections. Malformed data throws FImportError; non-triangle
 * primitives are only logged and skipped, so there can be fewer sections than primitives.
 */
#include "Content/GltfMesh.h"

#include "Content/GltfAccessors.h"
#include "Content/GltfImport.h"
#include "Content/GltfModel.h"
#include "Content/PackageLoader.h"
#include "Core/Logging.h"

namespace Gltf {

std::shared_ptr<FStaticMeshGeometry> ConvertMesh(
    const tinygltf::Model& Model, int MeshIndex, const FMat4& Relative, size_t NumMaterials)
{
    const tinygltf::Mesh& Mesh = Model.meshes[static_cast<size_t>(MeshIndex)];
    const std::string Where = "mesh " + std::to_string(MeshIndex);
    auto Geometry = std::make_shared<FStaticMeshGeometry>();
    // The axis change mirrors; a mirroring node transform mirrors back.
    const bool bSwapWinding = Relative.Det3() >= 0;
    for (size_t P = 0; P < Mesh.primitives.size(); ++P)
    {
        const tinygltf::Primitive& Primitive = Mesh.primitives[P];
        const std::string PrimWhere = Where + " primitive " + std::to_string(P);
        // A mode of -1 is accepted alongside explicit triangles and read the same way.
        if (Primitive.mode != TINYGLTF_MODE_TRIANGLES && Primitive.mode != -1)
        {
            VLOG(LogContent, Log, "{} is not made of triangles; it is not imported", PrimWhere);
            continue;
        }
        const auto Position = Primitive.attributes.find("POSITION");
        if (Position == Primitive.attributes.end())
        {
            throw FImportError(PrimWhere + " has no POSITION attribute");
        }
        const std::vector<double> Positions =
            ReadAccessor(Model, Position->second, TINYGLTF_TYPE_VEC3, PrimWhere + " POSITION");
        // The vertex count comes from the position accessor alone; every other attribute must
        // match it.
        const size_t NumVertices = Positions.size() / 3;
        // Converted in double (node transforms, generated normals), stored
        // in float.
        struct
        {
            std::vector<FVector> Positions;
            std::vector<FVector> Normals;
            std::vector<FVector2D> UVs;
            std::vector<float> SecondUVs;
            std::vector<uint32> Indices;
            int32 MaterialIndex = -1;
        } Section;
        // A negative material leaves MaterialIndex at -1; an index at or past NumMaterials ends
        // the import.
        if (Primitive.material >= 0)
        {
            if (static_cast<size_t>(Primitive.material) >= NumMaterials)
            {
                throw FImportError(PrimWhere + " names the missing material " + std::to_string(Primitive.material));
            }
            Section.MaterialIndex = Primitive.material;
        }
        Section.Positions.reserve(NumVertices);
        for (size_t V = 0; V < NumVertices; ++V)
        {
            const FVector Moved =
                Relative.TransformPoint({Positions[V * 3], Positions[V * 3 + 1], Positions[V * 3 + 2]});
            Section.Positions.push_back(GltfToEnginePosition(Moved.X, Moved.Y, Moved.Z));
        }
        if (const auto Normal = Primitive.attributes.find("NORMAL"); Normal != Primitive.attributes.end())
        {
            const std::vector<double> Normals =
                ReadAccessor(Model, Normal->second, TINYGLTF_TYPE_VEC3, PrimWhere + " NORMAL");
            if (Normals.size() != Positions.size())
            {
                throw FImportError(PrimWhere + " has " + std::to_string(Normals.size() / 3) + " normals for " +
                                   std::to_string(NumVertices) + " positions");
            }
            for (size_t V = 0; V < NumVertices; ++V)
            {
                // Normals take the cofactor transform so that non-uniform scale keeps them
                // perpendicular, then the axis swizzle; they are renormalised because the cofactor
                // also changes their length.
                Section.Normals.push_back(GltfToEngineDirection(
                    Relative.TransformNormal({Normals[V * 3], Normals[V * 3 + 1], Normals[V * 3 + 2]}))
                                              .GetSafeNormal());
            }
        }
        const auto ReadUVs = [&](const char* Attribute) {
            std::vector<double> UVs;
            if (const auto UV = Primitive.attributes.find(Attribute); UV != Primitive.attributes.end())
            {
                UVs = ReadAccessor(Model, UV->second, TINYGLTF_TYPE_VEC2, PrimWhere + " " + Attribute);
                if (UVs.size() / 2 != NumVertices)
                {
                    throw FImportError(PrimWhere + " has " + std::to_string(UVs.size() / 2) + " " + Attribute +
                                       " texture coordinates for " + std::to_string(NumVertices) + " positions");
                }
            }
            return UVs;
        };
        // A missing TEXCOORD_0 becomes a zero UV per vertex so every vertex has one, while
        // TEXCOORD_1 stays empty when absent and is stored flat as U, V pairs.
        if (const std::vector<double> UVs = ReadUVs("TEXCOORD_0"); !UVs.empty())
        {
            for (size_t V = 0; V < NumVertices; ++V) Section.UVs.push_back({UVs[V * 2], UVs[V * 2 + 1]});
        }
        else
        {
            Section.UVs.assign(NumVertices, FVector2D{});
        }
        for (const double UV : ReadUVs("TEXCOORD_1")) Section.SecondUVs.push_back(static_cast<float>(UV));
        if (Primitive.indices >= 0)
        {
            // The index falls back to 0 only so that at() cannot throw before the range check
            // below reports the import error.
            const tinygltf::Accessor& Accessor = Model.accessors.at(static_cast<size_t>(
                Primitive.indices < static_cast<int>(Model.accessors.size()) ? Primitive.indices : 0));
            if (Primitive.indices >= static_cast<int>(Model.accessors.size()) ||
                (Accessor.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
                    Accessor.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
                    Accessor.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT))
            {
                throw FImportError(PrimWhere + " has indices that are not unsigned integers");
            }
            for (const double Index :
                ReadAccessor(Model, Primitive.indices, TINYGLTF_TYPE_SCALAR, PrimWhere + " indices"))
            {
                // Compared in double before the cast, so an out-of-range index cannot wrap into a
                // valid uint32.
                if (Index >= static_cast<double>(NumVertices))
                {
                    throw FImportError(PrimWhere + " has the index " + std::to_string(static_cast<uint64_t>(Index)) +
                                       " beyond its " + std::to_string(NumVertices) + " vertices");
                }
                Section.Indices.push_back(static_cast<uint32>(Index));
            }
        }
        else
        {
            // Without indices, vertices form triangles in order: 0,1,2 then 3,4,5 and so on.
            for (size_t V = 0; V < NumVertices; ++V) Section.Indices.push_back(static_cast<uint32>(V));
        }
        if (Section.Indices.size() % 3 != 0)
        {
            throw FImportError(
                PrimWhere + " has " + std::to_string(Section.Indices.size()) + " indices, not a multiple of 3");
        }
        // Swapping the second and third index reverses each triangle, e.g. (0,1,2) becomes
        // (0,2,1).
        if (bSwapWinding)
        {
            for (size_t T = 0; T + 2 < Section.Indices.size(); T += 3)
                std::swap(Section.Indices[T + 1], Section.Indices[T + 2]);
        }
        if (Section.Normals.empty())
        {
            // Area-weighted vertex normals from the (already engine-wound)
            // triangles.
            Section.Normals.assign(NumVertices, FVector());
            for (size_t T = 0; T + 2 < Section.Indices.size(); T += 3)
            {
                const FVector& A = Section.Positions[Section.Indices[T]];
                const FVector& B = Section.Positions[Section.Indices[T + 1]];
                const FVector& C = Section.Positions[Section.Indices[T + 2]];
                // The cross product's length is twice the triangle's area, so larger faces weigh
                // more in each shared vertex's sum; a vertex touched only by degenerate triangles
                // keeps a zero sum, left to GetSafeNormal.
                const FVector Face = FVector::CrossProduct(B - A, C - A);
                for (int K = 0; K < 3; ++K) Section.Normals[Section.Indices[T + static_cast<size_t>(K)]] += Face;
            }
            for (FVector& N : Section.Normals) N = N.GetSafeNormal();
        }
        FStaticMeshSection& Out = Geometry->Sections.emplace_back();
        Out.MaterialIndex = Section.MaterialIndex;
        Out.Indices = std::move(Section.Indices);
        Out.Vertices.reserve(NumVertices);
        for (size_t V = 0; V < NumVertices; ++V)
            Out.AddVertex(Section.Positions[V], Section.Normals[V], Section.UVs[V]);
        Out.SecondUVs = std::move(Section.SecondUVs);
    }
    Geometry->UpdateBounds();
    return Geometry;
}

} // namespace Gltf
