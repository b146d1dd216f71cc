#include "Content/GltfImport.h"

#include "Content/ContentFiles.h"
#include "Content/GltfTextures.h"
#include "Content/JsonContent.h"
#include "Content/PackageLoader.h"
#include "Core/EngineString.h"
#include "Core/Logging.h"
#include "Core/Paths.h"

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>

// tinygltf is compiled here, once, without image decoding or reading: the
// importer decodes the images materials sample itself (GltfTextures), and
// reads image files through the same checks as buffers.
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-variable"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wtype-limits"
#include <tiny_gltf.h>
#pragma GCC diagnostic pop

namespace {
// An accessor without a buffer view reads as zeros; beyond this many
// elements it is taken for a broken file rather than allocated.
constexpr size_t MaxAccessorElementsWithoutData = size_t(1) << 24;
constexpr int MaxNodeDepth = 1000;
}

namespace {

using JsonContent::json;

class FImportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Column-major 4x4, as glTF stores matrices.
struct FMat4
{
    std::array<double, 16> M{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    double& At(int Row, int Col) { return M[static_cast<size_t>(Col * 4 + Row)]; }
    double At(int Row, int Col) const { return M[static_cast<size_t>(Col * 4 + Row)]; }

    FMat4 operator*(const FMat4& B) const
    {
        FMat4 Out;
        for (int R = 0; R < 4; ++R)
            for (int C = 0; C < 4; ++C)
            {
                double Sum = 0;
                for (int K = 0; K < 4; ++K) Sum += At(R, K) * B.At(K, C);
                Out.At(R, C) = Sum;
            }
        return Out;
    }
    FVector TransformPoint(const FVector& P) const
    {
        return {At(0, 0) * P.X + At(0, 1) * P.Y + At(0, 2) * P.Z + At(0, 3),
            At(1, 0) * P.X + At(1, 1) * P.Y + At(1, 2) * P.Z + At(1, 3),
            At(2, 0) * P.X + At(2, 1) * P.Y + At(2, 2) * P.Z + At(2, 3)};
    }
    double Det3() const
    {
        return At(0, 0) * (At(1, 1) * At(2, 2) - At(1, 2) * At(2, 1)) -
               At(0, 1) * (At(1, 0) * At(2, 2) - At(1, 2) * At(2, 0)) +
               At(0, 2) * (At(1, 0) * At(2, 1) - At(1, 1) * At(2, 0));
    }
    // Normals go through the cofactor matrix (the inverse transpose up to
    // the determinant), signed so that mirroring keeps them outward.
    FVector TransformNormal(const FVector& N) const
    {
        const double A = At(0, 0), B = At(0, 1), C = At(0, 2), D = At(1, 0), E = At(1, 1), F = At(1, 2), G = At(2, 0),
                     H = At(2, 1), I = At(2, 2);
        const double C00 = E * I - F * H, C01 = -(D * I - F * G), C02 = D * H - E * G;
        const double C10 = -(B * I - C * H), C11 = A * I - C * G, C12 = -(A * H - B * G);
        const double C20 = B * F - C * E, C21 = -(A * F - C * D), C22 = A * E - B * D;
        const double Sign = Det3() < 0 ? -1.0 : 1.0;
        return FVector(C00 * N.X + C01 * N.Y + C02 * N.Z, C10 * N.X + C11 * N.Y + C12 * N.Z,
                   C20 * N.X + C21 * N.Y + C22 * N.Z) *
               Sign;
    }
};

FMat4 LocalMatrix(const tinygltf::Node& Node)
{
    FMat4 Out;
    if (Node.matrix.size() == 16)
    {
        for (size_t I = 0; I < 16; ++I) Out.M[I] = Node.matrix[I];
        return Out;
    }
    double T[3] = {0, 0, 0}, S[3] = {1, 1, 1}, Q[4] = {0, 0, 0, 1};
    if (Node.translation.size() == 3)
        for (size_t I = 0; I < 3; ++I) T[I] = Node.translation[I];
    if (Node.scale.size() == 3)
        for (size_t I = 0; I < 3; ++I) S[I] = Node.scale[I];
    if (Node.rotation.size() == 4)
        for (size_t I = 0; I < 4; ++I) Q[I] = Node.rotation[I];
    const double Len = std::sqrt(Q[0] * Q[0] + Q[1] * Q[1] + Q[2] * Q[2] + Q[3] * Q[3]);
    if (Len > 1e-12)
        for (double& V : Q) V /= Len;
    const double X = Q[0], Y = Q[1], Z = Q[2], W = Q[3];
    const double R[3][3] = {{1 - 2 * (Y * Y + Z * Z), 2 * (X * Y - Z * W), 2 * (X * Z + Y * W)},
        {2 * (X * Y + Z * W), 1 - 2 * (X * X + Z * Z), 2 * (Y * Z - X * W)},
        {2 * (X * Z - Y * W), 2 * (Y * Z + X * W), 1 - 2 * (X * X + Y * Y)}};
    for (int Row = 0; Row < 3; ++Row)
    {
        for (int Col = 0; Col < 3; ++Col) Out.At(Row, Col) = R[Row][Col] * S[Col];
        Out.At(Row, 3) = T[Row];
    }
    return Out;
}

// Translation, rotation and scale of a matrix in glTF space, converted to
// the engine's axes and units. Shear, if any, is dropped.
FTransform ToEngineTransform(const FMat4& Matrix)
{
    FVector Cols[3];
    double Scale[3];
    for (int C = 0; C < 3; ++C)
    {
        Cols[C] = FVector(Matrix.At(0, C), Matrix.At(1, C), Matrix.At(2, C));
        Scale[C] = Cols[C].Size();
    }
    if (Matrix.Det3() < 0) Scale[0] = -Scale[0];
    double R[3][3];
    for (int C = 0; C < 3; ++C)
    {
        const FVector Axis = std::abs(Scale[C]) > 1e-12 ? Cols[C] / Scale[C] : FVector(C == 0, C == 1, C == 2);
        R[0][C] = Axis.X;
        R[1][C] = Axis.Y;
        R[2][C] = Axis.Z;
    }
    // Rotation matrix to quaternion.
    double X, Y, Z, W;
    const double Trace = R[0][0] + R[1][1] + R[2][2];
    if (Trace > 0)
    {
        const double S = std::sqrt(Trace + 1.0) * 2;
        W = 0.25 * S;
        X = (R[2][1] - R[1][2]) / S;
        Y = (R[0][2] - R[2][0]) / S;
        Z = (R[1][0] - R[0][1]) / S;
    }
    else if (R[0][0] > R[1][1] && R[0][0] > R[2][2])
    {
        const double S = std::sqrt(1.0 + R[0][0] - R[1][1] - R[2][2]) * 2;
        W = (R[2][1] - R[1][2]) / S;
        X = 0.25 * S;
        Y = (R[0][1] + R[1][0]) / S;
        Z = (R[0][2] + R[2][0]) / S;
    }
    else if (R[1][1] > R[2][2])
    {
        const double S = std::sqrt(1.0 + R[1][1] - R[0][0] - R[2][2]) * 2;
        W = (R[0][2] - R[2][0]) / S;
        X = (R[0][1] + R[1][0]) / S;
        Y = 0.25 * S;
        Z = (R[1][2] + R[2][1]) / S;
    }
    else
    {
        const double S = std::sqrt(1.0 + R[2][2] - R[0][0] - R[1][1]) * 2;
        W = (R[1][0] - R[0][1]) / S;
        X = (R[0][2] + R[2][0]) / S;
        Y = (R[1][2] + R[2][1]) / S;
        Z = 0.25 * S;
    }
    FTransform Out;
    Out.Translation = GltfToEnginePosition(Matrix.At(0, 3), Matrix.At(1, 3), Matrix.At(2, 3));
    Out.Rotation = GltfToEngineRotation(X, Y, Z, W);
    Out.Scale3D = FVector(Scale[2], Scale[0], Scale[1]);
    return Out;
}

// glTF cameras and lights look down local -Z, which the axis change turns
// into the engine's local -X; the engine's look down +X, so a half turn
// about Z is applied first.
FTransform ToEngineViewTransform(const FMat4& Matrix)
{
    FTransform Out = ToEngineTransform(Matrix);
    Out.Rotation = Out.Rotation * FQuat(0, 0, 1, 0);
    Out.Scale3D = FVector::OneVector();
    return Out;
}

FVector GltfToEngineDirection(const FVector& V)
{
    return {V.Z, -V.X, V.Y};
}

// The engine transform of a matrix when it is exactly a translation, a
// rotation and a positive scale: no shear, no mirroring.
std::optional<FTransform> ExactEngineTransform(const FMat4& Matrix)
{
    if (!(Matrix.Det3() > 0)) return std::nullopt;
    const FTransform Transform = ToEngineTransform(Matrix);
    for (const FVector& P : {FVector(0, 0, 0), FVector(1, 0, 0), FVector(0, 1, 0), FVector(0, 0, 1)})
    {
        const FVector Moved = Matrix.TransformPoint(P);
        const FVector Expected = GltfToEnginePosition(Moved.X, Moved.Y, Moved.Z);
        const FVector Got = Transform.TransformPosition(GltfToEnginePosition(P.X, P.Y, P.Z));
        if (!((Got - Expected).Size() <= 1e-6 * (1.0 + Expected.Size()))) return std::nullopt;
    }
    return Transform;
}

json ParseExtras(const std::string& Text, const std::string& Where)
{
    if (Text.empty())
    {
        return json::object();
    }
    json Value = json::parse(Text, nullptr, false);
    if (Value.is_discarded() || !Value.is_object())
    {
        // Exporters put all sorts of things in extras; only an object can
        // carry ours.
        return json::object();
    }
    (void)Where;
    return Value;
}

template <typename T>
std::optional<T> Optional(const json& Object, const char* Key, const std::string& Where)
{
    const auto It = Object.find(Key);
    if (It == Object.end() || It->is_null())
    {
        return std::nullopt;
    }
    if constexpr (std::is_same_v<T, bool>)
    {
        if (!It->is_boolean()) throw FImportError(Where + " extras." + Key + " must be true or false");
    }
    else if constexpr (std::is_same_v<T, std::string>)
    {
        if (!It->is_string()) throw FImportError(Where + " extras." + Key + " must be a string");
    }
    else
    {
        if (!It->is_number()) throw FImportError(Where + " extras." + Key + " must be a number");
    }
    return It->get<T>();
}

struct FNodeExtras
{
    std::optional<bool> bHiddenInEditor, bActorHiddenInGame, bVisible, bHiddenInGame, bCastShadow, bCastHiddenShadow,
        bRenderCustomDepth, bParticleSystem, bCine, bAutoPlay;
    std::optional<double> CustomStencil, SensorWidth, SensorHeight, FocalLength, Aperture, FocusDistance;
    std::optional<ERendererStencilMask> StencilWriteMask;
    std::optional<std::string> LevelSequence;
};

FNodeExtras ReadNodeExtras(const tinygltf::Node& Node, const std::string& Where)
{
    const json Extras = ParseExtras(Node.extras_json_string, Where);
    FNodeExtras Out;
    Out.bHiddenInEditor = Optional<bool>(Extras, "hiddenInEditor", Where);
    Out.bActorHiddenInGame = Optional<bool>(Extras, "actorHiddenInGame", Where);
    Out.bVisible = Optional<bool>(Extras, "visible", Where);
    Out.bHiddenInGame = Optional<bool>(Extras, "hiddenInGame", Where);
    Out.bCastShadow = Optional<bool>(Extras, "castShadow", Where);
    Out.bCastHiddenShadow = Optional<bool>(Extras, "castHiddenShadow", Where);
    Out.bRenderCustomDepth = Optional<bool>(Extras, "renderCustomDepth", Where);
    Out.bParticleSystem = Optional<bool>(Extras, "particleSystem", Where);
    Out.bCine = Optional<bool>(Extras, "cine", Where);
    Out.bAutoPlay = Optional<bool>(Extras, "autoPlay", Where);
    Out.CustomStencil = Optional<double>(Extras, "customStencil", Where);
    if (Out.CustomStencil &&
        (*Out.CustomStencil < 0 || *Out.CustomStencil > 255 || std::floor(*Out.CustomStencil) != *Out.CustomStencil))
    {
        throw FImportError(Where + " extras.customStencil must be an integer from 0 to 255");
    }
    if (const auto Mask = Extras.find("stencilWriteMask"); Mask != Extras.end())
    {
        static const std::map<std::string, ERendererStencilMask> Masks{{"Default", ERendererStencilMask::ERSM_Default},
            {"255", ERendererStencilMask::ERSM_255}, {"1", ERendererStencilMask::ERSM_1},
            {"2", ERendererStencilMask::ERSM_2}, {"4", ERendererStencilMask::ERSM_4},
            {"8", ERendererStencilMask::ERSM_8}, {"16", ERendererStencilMask::ERSM_16},
            {"32", ERendererStencilMask::ERSM_32}, {"64", ERendererStencilMask::ERSM_64},
            {"128", ERendererStencilMask::ERSM_128}};
        const std::string Key =
            Mask->is_string() ? Mask->get<std::string>() : (Mask->is_number_integer() ? Mask->dump() : "");
        const auto Found = Masks.find(Key);
        if (Found == Masks.end())
        {
            throw FImportError(
                Where + " extras.stencilWriteMask must be \"Default\" or one of 255, 1, 2, 4, 8, 16, 32, 64, 128");
        }
        Out.StencilWriteMask = Found->second;
    }
    Out.SensorWidth = Optional<double>(Extras, "sensorWidth", Where);
    Out.SensorHeight = Optional<double>(Extras, "sensorHeight", Where);
    Out.FocalLength = Optional<double>(Extras, "focalLength", Where);
    Out.Aperture = Optional<double>(Extras, "aperture", Where);
    Out.FocusDistance = Optional<double>(Extras, "focusDistance", Where);
    for (const auto& Positive : {std::pair{"sensorWidth", Out.SensorWidth}, {"sensorHeight", Out.SensorHeight},
             {"focalLength", Out.FocalLength}, {"aperture", Out.Aperture}})
    {
        if (Positive.second && !(*Positive.second > 0))
        {
            throw FImportError(Where + " extras." + Positive.first + " must be above 0");
        }
    }
    Out.LevelSequence = Optional<std::string>(Extras, "levelSequence", Where);
    return Out;
}

void ApplyFlags(const FNodeExtras& Extras, FPrimitiveFlags& Flags)
{
    if (Extras.bVisible) Flags.bVisible = *Extras.bVisible;
    if (Extras.bHiddenInGame) Flags.bHiddenInGame = *Extras.bHiddenInGame;
    if (Extras.bCastShadow) Flags.bCastShadow = *Extras.bCastShadow;
    if (Extras.bCastHiddenShadow) Flags.bCastHiddenShadow = *Extras.bCastHiddenShadow;
    if (Extras.bRenderCustomDepth) Flags.bRenderCustomDepth = *Extras.bRenderCustomDepth;
    if (Extras.CustomStencil) Flags.CustomDepthStencilValue = static_cast<int32>(*Extras.CustomStencil);
    if (Extras.StencilWriteMask) Flags.CustomDepthStencilWriteMask = *Extras.StencilWriteMask;
}

// Where Count elements of ElementSize bytes lie in a buffer view, Stride
// apart (0: packed), checked against the view and its buffer. Counts come
// from the file: no product of them is formed before they are known to fit
// what the file holds.
const unsigned char* LocateElements(const tinygltf::Model& Model, int ViewIndex, size_t ByteOffset, size_t ElementSize,
    size_t Count, size_t& InOutStride, const std::string& Name)
{
    if (ViewIndex < 0 || ViewIndex >= static_cast<int>(Model.bufferViews.size()))
    {
        throw FImportError(Name + " names the missing buffer view " + std::to_string(ViewIndex));
    }
    const tinygltf::BufferView& View = Model.bufferViews[static_cast<size_t>(ViewIndex)];
    if (View.buffer < 0 || View.buffer >= static_cast<int>(Model.buffers.size()))
    {
        throw FImportError("buffer view " + std::to_string(ViewIndex) + " names a missing buffer");
    }
    const std::vector<unsigned char>& Data = Model.buffers[static_cast<size_t>(View.buffer)].data;
    const size_t Stride = InOutStride ? InOutStride : ElementSize;
    const bool bViewInBuffer = View.byteOffset <= Data.size() && View.byteLength <= Data.size() - View.byteOffset;
    const bool bFirstInView = ByteOffset <= View.byteLength && ElementSize <= View.byteLength - ByteOffset;
    if (Count > 0 && (!bViewInBuffer || !bFirstInView || Stride == 0 ||
                         Count - 1 > (View.byteLength - ByteOffset - ElementSize) / Stride))
    {
        throw FImportError(Name + " reads past the end of its buffer");
    }
    InOutStride = Stride;
    return Count > 0 ? Data.data() + View.byteOffset + ByteOffset : nullptr;
}

double ReadComponent(int ComponentType, bool bNormalized, const unsigned char* P, const std::string& Name)
{
    switch (ComponentType)
    {
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
    {
        float F;
        std::memcpy(&F, P, 4);
        return F;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return bNormalized ? *P / 255.0 : *P;
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    {
        const double V = static_cast<int8_t>(*P);
        return bNormalized ? std::max(V / 127.0, -1.0) : V;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
    {
        uint16_t V;
        std::memcpy(&V, P, 2);
        return bNormalized ? V / 65535.0 : V;
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    {
        int16_t V;
        std::memcpy(&V, P, 2);
        return bNormalized ? std::max(V / 32767.0, -1.0) : V;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    {
        uint32_t V;
        std::memcpy(&V, P, 4);
        return V;
    }
    }
    throw FImportError(Name + " has an unsupported component type");
}

// Reads Count elements into Out (NumComponents doubles each), element I
// going to Out[Targets ? Targets[I] : I].
void ReadElements(const unsigned char* Base, size_t Stride, size_t Count, int NumComponents, int ComponentType,
    bool bNormalized, const std::vector<size_t>* Targets, std::vector<double>& Out, const std::string& Name)
{
    const size_t ComponentSize =
        static_cast<size_t>(tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(ComponentType)));
    for (size_t Element = 0; Element < Count; ++Element)
    {
        const size_t Target = Targets ? (*Targets)[Element] : Element;
        for (int C = 0; C < NumComponents; ++C)
        {
            const double Value = ReadComponent(
                ComponentType, bNormalized, Base + Element * Stride + static_cast<size_t>(C) * ComponentSize, Name);
            if (!std::isfinite(Value))
            {
                throw FImportError(Name + " holds a value that is not finite");
            }
            Out[Target * static_cast<size_t>(NumComponents) + static_cast<size_t>(C)] = Value;
        }
    }
}

// Reads an accessor as doubles, NumComponents per element, with its sparse
// substitutions applied.
std::vector<double> ReadAccessor(const tinygltf::Model& Model, int Index, int ExpectedType, const std::string& Where)
{
    if (Index < 0 || Index >= static_cast<int>(Model.accessors.size()))
    {
        throw FImportError(Where + " names the missing accessor " + std::to_string(Index));
    }
    const tinygltf::Accessor& Accessor = Model.accessors[static_cast<size_t>(Index)];
    const std::string Name = "accessor " + std::to_string(Index);
    if (Accessor.type != ExpectedType)
    {
        throw FImportError(Name + " (" + Where + ") has the wrong element type");
    }
    const int NumComponents = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(Accessor.type));
    const int ComponentSize = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(Accessor.componentType));
    if (NumComponents <= 0 || ComponentSize <= 0)
    {
        throw FImportError(Name + " has an unknown component type");
    }
    const size_t ElementSize = static_cast<size_t>(NumComponents * ComponentSize);
    std::vector<double> Out;
    if (Accessor.bufferView < 0)
    {
        // Without data the elements are zeros (a sparse accessor then holds
        // the few that are not).
        if (Accessor.count > MaxAccessorElementsWithoutData)
        {
            throw FImportError(Name + " has " + std::to_string(Accessor.count) + " elements and no data");
        }
        Out.assign(Accessor.count * static_cast<size_t>(NumComponents), 0.0);
    }
    else
    {
        size_t Stride = Model.bufferViews.size() > static_cast<size_t>(Accessor.bufferView)
                            ? Model.bufferViews[static_cast<size_t>(Accessor.bufferView)].byteStride
                            : 0;
        const unsigned char* Base =
            LocateElements(Model, Accessor.bufferView, Accessor.byteOffset, ElementSize, Accessor.count, Stride, Name);
        Out.assign(Accessor.count * static_cast<size_t>(NumComponents), 0.0);
        ReadElements(Base, Stride, Accessor.count, NumComponents, Accessor.componentType, Accessor.normalized, nullptr,
            Out, Name);
    }
    if (!Accessor.sparse.isSparse)
    {
        return Out;
    }

    const auto& Sparse = Accessor.sparse;
    const std::string SparseName = Name + " (sparse)";
    if (Sparse.count < 1 || static_cast<size_t>(Sparse.count) > Accessor.count || Sparse.indices.byteOffset < 0 ||
        Sparse.values.byteOffset < 0)
    {
        throw FImportError(
            SparseName + " has a count outside [1, " + std::to_string(Accessor.count) + "] or a negative offset");
    }
    const size_t Count = static_cast<size_t>(Sparse.count);
    const int IndexType = Sparse.indices.componentType;
    if (IndexType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && IndexType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
        IndexType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
    {
        throw FImportError(SparseName + " has indices that are not unsigned integers");
    }
    // Sparse indices and values are packed, whatever their views' strides.
    size_t IndexStride = 0, ValueStride = 0;
    const unsigned char* IndexBase =
        LocateElements(Model, Sparse.indices.bufferView, static_cast<size_t>(Sparse.indices.byteOffset),
            static_cast<size_t>(tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(IndexType))), Count,
            IndexStride, SparseName + " indices");
    const unsigned char* ValueBase = LocateElements(Model, Sparse.values.bufferView,
        static_cast<size_t>(Sparse.values.byteOffset), ElementSize, Count, ValueStride, SparseName + " values");
    std::vector<double> RawIndices(Count);
    ReadElements(IndexBase, IndexStride, Count, 1, IndexType, false, nullptr, RawIndices, SparseName);
    std::vector<size_t> Targets(Count);
    for (size_t I = 0; I < Count; ++I)
    {
        if (RawIndices[I] >= static_cast<double>(Accessor.count))
        {
            throw FImportError(SparseName + " substitutes the element " +
                               std::to_string(static_cast<uint64_t>(RawIndices[I])) + " of " +
                               std::to_string(Accessor.count));
        }
        Targets[I] = static_cast<size_t>(RawIndices[I]);
    }
    ReadElements(ValueBase, ValueStride, Count, NumComponents, Accessor.componentType, Accessor.normalized, &Targets,
        Out, SparseName);
    return Out;
}

// The triangles of a mesh moved by Relative (glTF space, metres) into the
// engine's axes and units.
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
            for (size_t V = 0; V < NumVertices; ++V) Section.Indices.push_back(static_cast<uint32>(V));
        }
        if (Section.Indices.size() % 3 != 0)
        {
            throw FImportError(
                PrimWhere + " has " + std::to_string(Section.Indices.size()) + " indices, not a multiple of 3");
        }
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

FImportedMaterial ConvertMaterial(const tinygltf::Material& Material, size_t Index, FGltfTextures& Textures)
{
    const std::string Where = "material " + std::to_string(Index);
    FImportedMaterial Out;
    Out.Name = Material.name;
    FMaterialData& Data = Out.Data;
    const auto& Pbr = Material.pbrMetallicRoughness;
    if (Pbr.baseColorFactor.size() == 4)
    {
        Data.BaseColor = {static_cast<float>(Pbr.baseColorFactor[0]), static_cast<float>(Pbr.baseColorFactor[1]),
            static_cast<float>(Pbr.baseColorFactor[2]), 1.f};
        Data.Opacity = static_cast<float>(Pbr.baseColorFactor[3]);
    }
    Data.Metallic = static_cast<float>(std::clamp(Pbr.metallicFactor, 0.0, 1.0));
    Data.Roughness = static_cast<float>(std::clamp(Pbr.roughnessFactor, 0.0, 1.0));
    double EmissiveStrength = 1.0;
    const json Extensions = ParseExtras(Material.extensions_json_string, Where);
    if (const auto Strength = Extensions.find("KHR_materials_emissive_strength");
        Strength != Extensions.end() && Strength->is_object())
    {
        EmissiveStrength = Strength->value("emissiveStrength", 1.0);
    }
    if (const auto Specular = Extensions.find("KHR_materials_specular");
        Specular != Extensions.end() && Specular->is_object())
    {
        Data.Specular = static_cast<float>(std::clamp(Specular->value("specularFactor", 1.0) * 0.5, 0.0, 1.0));
    }
    if (Material.emissiveFactor.size() == 3)
    {
        Data.Emissive = {static_cast<float>(Material.emissiveFactor[0] * EmissiveStrength),
            static_cast<float>(Material.emissiveFactor[1] * EmissiveStrength),
            static_cast<float>(Material.emissiveFactor[2] * EmissiveStrength), 1.f};
    }
    if (Material.alphaMode == "MASK")
        Data.BlendMode = EBlendMode::Masked;
    else if (Material.alphaMode == "BLEND")
        Data.BlendMode = EBlendMode::Translucent;
    else if (Material.alphaMode.empty() || Material.alphaMode == "OPAQUE")
        Data.BlendMode = EBlendMode::Opaque;
    else
        throw FImportError(Where + " has the unknown alphaMode \"" + Material.alphaMode + "\"");
    Data.OpacityMaskClipValue = static_cast<float>(Material.alphaCutoff);
    Data.bTwoSided = Material.doubleSided;
    Data.BaseColorTexture =
        Textures.Get(Pbr.baseColorTexture.index, Pbr.baseColorTexture.texCoord, Where + " base colour");
    Data.MetallicRoughnessTexture = Textures.Get(
        Pbr.metallicRoughnessTexture.index, Pbr.metallicRoughnessTexture.texCoord, Where + " metallic-roughness");
    Data.NormalTexture = Textures.Get(Material.normalTexture.index, Material.normalTexture.texCoord, Where + " normal");
    Data.NormalScale = static_cast<float>(Material.normalTexture.scale);
    Data.OcclusionTexture =
        Textures.Get(Material.occlusionTexture.index, Material.occlusionTexture.texCoord, Where + " occlusion");
    Data.OcclusionStrength = static_cast<float>(std::clamp(Material.occlusionTexture.strength, 0.0, 1.0));
    Data.EmissiveTexture =
        Textures.Get(Material.emissiveTexture.index, Material.emissiveTexture.texCoord, Where + " emissive");

    const json Extras = ParseExtras(Material.extras_json_string, Where);
    if (const auto Blend = Optional<std::string>(Extras, "blendMode", Where))
    {
        const auto Mode = ParseBlendMode(*Blend);
        if (!Mode)
            throw FImportError(Where + " extras.blendMode must be Opaque, Masked, Translucent, Additive or Modulate");
        Data.BlendMode = *Mode;
    }
    if (const auto Specular = Optional<double>(Extras, "specular", Where))
    {
        if (*Specular < 0 || *Specular > 1) throw FImportError(Where + " extras.specular must lie in [0, 1]");
        Data.Specular = static_cast<float>(*Specular);
    }
    if (const auto Opacity = Optional<double>(Extras, "opacity", Where))
    {
        if (*Opacity < 0 || *Opacity > 1) throw FImportError(Where + " extras.opacity must lie in [0, 1]");
        Data.Opacity = static_cast<float>(*Opacity);
    }
    Data.bLateTranslucency = Optional<bool>(Extras, "lateTranslucency", Where).value_or(false);
    Data.bTranslucentCustomDepth = Optional<bool>(Extras, "translucentCustomDepth", Where).value_or(false);
    Out.AssetPath = Optional<std::string>(Extras, "material", Where).value_or("");
    return Out;
}

// Object names may not hold the path separators of object paths.
std::string SanitizeName(const std::string& Name)
{
    std::string Out;
    for (const char C : Name)
    {
        Out.push_back(
            (static_cast<unsigned char>(C) < 0x20 || C == '.' || C == ':' || C == '/' || C == '\\') ? '_' : C);
    }
    return Out;
}

class FNameTable
{
public:
    // Name as given when free, else Name_2, Name_3, ...
    std::string MakeUnique(const std::string& Wanted)
    {
        if (Taken.insert(EngineString::ToLower(Wanted)).second)
        {
            return Wanted;
        }
        for (int N = 2;; ++N)
        {
            const std::string Candidate = Wanted + "_" + std::to_string(N);
            if (Taken.insert(EngineString::ToLower(Candidate)).second)
            {
                return Candidate;
            }
        }
    }

private:
    std::set<std::string> Taken;
};

const char* DefaultActorName(EImportedActorKind Kind)
{
    switch (Kind)
    {
    case EImportedActorKind::Empty: return "Actor";
    case EImportedActorKind::StaticMesh: return "StaticMeshActor";
    case EImportedActorKind::Camera: return "CameraActor";
    case EImportedActorKind::CineCamera: return "CineCameraActor";
    case EImportedActorKind::PointLight: return "PointLight";
    case EImportedActorKind::SpotLight: return "SpotLight";
    case EImportedActorKind::DirectionalLight: return "DirectionalLight";
    case EImportedActorKind::Emitter: return "Emitter";
    case EImportedActorKind::LevelSequence: return "LevelSequenceActor";
    }
    return "Actor";
}

class FImporter
{
public:
    FImporter(
        const tinygltf::Model& InModel, FGltfScene& InScene, const std::string& InFilename, FGltfTextures& InTextures)
        : Model(InModel), Scene(InScene), Filename(InFilename), Textures(InTextures)
    {}

    void Run()
    {
        for (size_t M = 0; M < Model.materials.size(); ++M)
        {
            Scene.Materials.push_back(ConvertMaterial(Model.materials[M], M, Textures));
        }
        for (size_t N = 0; N < Model.nodes.size(); ++N)
        {
            for (const int Child : Model.nodes[N].children)
            {
                if (Child < 0 || Child >= static_cast<int>(Model.nodes.size()))
                {
                    throw FImportError("node " + std::to_string(N) + " has the missing child " + std::to_string(Child));
                }
            }
        }
        std::vector<int> Roots;
        if (!Model.scenes.empty())
        {
            const int SceneIndex = Model.defaultScene >= 0 ? Model.defaultScene : 0;
            if (SceneIndex >= static_cast<int>(Model.scenes.size()))
            {
                throw FImportError("the default scene " + std::to_string(SceneIndex) + " does not exist");
            }
            Roots = Model.scenes[static_cast<size_t>(SceneIndex)].nodes;
            Scene.AmbientSky = ReadAmbientSky(Model.scenes[static_cast<size_t>(SceneIndex)].extras_json_string);
        }
        else
        {
            std::vector<bool> IsChild(Model.nodes.size(), false);
            for (const tinygltf::Node& Node : Model.nodes)
                for (const int Child : Node.children) IsChild[static_cast<size_t>(Child)] = true;
            for (size_t N = 0; N < Model.nodes.size(); ++N)
                if (!IsChild[N]) Roots.push_back(static_cast<int>(N));
        }
        for (const int Root : Roots)
        {
            if (Root < 0 || Root >= static_cast<int>(Model.nodes.size()))
            {
                throw FImportError("the scene names the missing node " + std::to_string(Root));
            }
            ImportRoot(Root);
        }
    }

private:
    const tinygltf::Model& Model;
    FGltfScene& Scene;
    const std::string& Filename;
    FGltfTextures& Textures;
    FNameTable ActorNames;
    std::vector<bool> Visited;
    // Each glTF mesh in its own space, converted once.
    std::vector<std::shared_ptr<const FStaticMeshGeometry>> SharedMeshes;
    // Whether the current root's components may be placed by transforms
    // composed with the actor's: its scale is uniform (so a rotated child
    // composes without shear) and it is not a camera or light, whose actor
    // transform turns away from the node's.
    bool bRootPlacesComponents = true;
    bool bRootScaleUniform = true;

    std::string NodeWhere(int Node) const
    {
        const std::string& Name = Model.nodes[static_cast<size_t>(Node)].name;
        return "node " + std::to_string(Node) + (Name.empty() ? std::string() : " (" + Name + ")");
    }

    int LightOf(const tinygltf::Node& Node, const std::string& Where) const
    {
        const json Extensions = ParseExtras(Node.extensions_json_string, Where);
        const auto Punctual = Extensions.find("KHR_lights_punctual");
        if (Punctual == Extensions.end() || !Punctual->is_object() || !Punctual->contains("light"))
        {
            return -1;
        }
        const json& Index = (*Punctual)["light"];
        if (!Index.is_number_integer() || Index.get<int64_t>() < 0 ||
            Index.get<int64_t>() >= static_cast<int64_t>(Model.lights.size()))
        {
            throw FImportError(Where + " names a missing KHR_lights_punctual light");
        }
        return Index.get<int>();
    }

    void FillCamera(FImportedActor& Actor, int CameraIndex, const FNodeExtras& Extras, const std::string& Where) const
    {
        if (CameraIndex >= static_cast<int>(Model.cameras.size()))
        {
            throw FImportError(Where + " names the missing camera " + std::to_string(CameraIndex));
        }
        const tinygltf::Camera& Camera = Model.cameras[static_cast<size_t>(CameraIndex)];
        FImportedCamera& Out = Actor.Camera;
        const bool bCine = Extras.bCine.value_or(false);
        Actor.Kind = bCine ? EImportedActorKind::CineCamera : EImportedActorKind::Camera;
        if (Camera.type == "orthographic")
        {
            const auto& Ortho = Camera.orthographic;
            if (!(Ortho.xmag != 0) || !(Ortho.ymag != 0))
            {
                throw FImportError("camera " + std::to_string(CameraIndex) + " has a zero xmag or ymag");
            }
            Out.bOrthographic = true;
            Out.OrthoWidth = 2.0 * std::abs(Ortho.xmag) * 100.0;
            Out.AspectRatio = std::abs(Ortho.xmag / Ortho.ymag);
        }
        else
        {
            const auto& Persp = Camera.perspective;
            if (!(Persp.yfov > 0) || !(Persp.yfov < PI))
            {
                throw FImportError("camera " + std::to_string(CameraIndex) + " has a yfov outside (0, pi)");
            }
            Out.bConstrainAspectRatio = Persp.aspectRatio > 0;
            Out.AspectRatio = Persp.aspectRatio > 0 ? Persp.aspectRatio : 16.0 / 9.0;
            Out.FieldOfView = 2.0 * std::atan(std::tan(Persp.yfov / 2.0) * Out.AspectRatio) * 180.0 / PI;
            Out.SensorWidth = Extras.SensorWidth.value_or(36.0);
            Out.SensorHeight = Extras.SensorHeight.value_or(Out.SensorWidth / Out.AspectRatio);
            Out.FocalLength = Extras.FocalLength.value_or(Out.SensorHeight / (2.0 * std::tan(Persp.yfov / 2.0)));
            if (bCine)
            {
                // A cine camera's view follows its lens and filmback.
                Out.FieldOfView = 2.0 * std::atan(Out.SensorWidth / (2.0 * Out.FocalLength)) * 180.0 / PI;
                Out.AspectRatio = Out.SensorWidth / Out.SensorHeight;
            }
        }
        Out.Aperture = Extras.Aperture.value_or(2.8);
        Out.FocusDistance = Extras.FocusDistance.value_or(0.0) * 100.0;
    }

    // False, with a Warning naming the light, when its intensity or
    // colour is negative or not a number: such a light is left out and
    // the rest of the map still loads.
    bool FillLight(
        FImportedActor& Actor, int LightIndex, const FPrimitiveFlags& Flags, const std::string& NodeName) const
    {
        const tinygltf::Light& Light = Model.lights[static_cast<size_t>(LightIndex)];
        const std::string Where =
            "light " + std::to_string(LightIndex) + (Light.name.empty() ? std::string() : " (" + Light.name + ")");
        if (Light.type == "point")
            Actor.Kind = EImportedActorKind::PointLight;
        else if (Light.type == "spot")
            Actor.Kind = EImportedActorKind::SpotLight;
        else if (Light.type == "directional")
            Actor.Kind = EImportedActorKind::DirectionalLight;
        else
            throw FImportError(Where + " has the unknown type \"" + Light.type + "\"");
        bool bGood = std::isfinite(Light.intensity) && Light.intensity >= 0;
        if (Light.color.size() == 3)
        {
            for (const double C : Light.color) bGood = bGood && std::isfinite(C) && C >= 0;
            Actor.Light.Color = {static_cast<float>(Light.color[0]), static_cast<float>(Light.color[1]),
                static_cast<float>(Light.color[2]), 1.f};
        }
        if (!bGood)
        {
            VLOG(LogContent, Warning,
                "{}: {} of node {} has a negative or non-finite intensity or colour; it is left out", Filename, Where,
                NodeName);
            return false;
        }
        if (!(Light.range >= 0))
        {
            throw FImportError(Where + " has a negative range");
        }
        Actor.Light.Intensity = Light.intensity;
        Actor.Light.AttenuationRadius = Light.range * 100.0;
        Actor.Light.InnerConeAngle = Light.spot.innerConeAngle * 180.0 / PI;
        Actor.Light.OuterConeAngle = Light.spot.outerConeAngle * 180.0 / PI;
        Actor.Light.bCastShadows = Flags.bCastShadow;
        return true;
    }

    // The sky of the scene's extras; black when it has none.
    FLinearColor ReadAmbientSky(const std::string& ExtrasText) const
    {
        const json Extras = ParseExtras(ExtrasText, "the scene");
        const auto Sky = Extras.find("ambientSky");
        if (Sky == Extras.end()) return {0, 0, 0, 1};
        if (!Sky->is_object()) throw FImportError("the scene's extras.ambientSky must be an object");
        const double Intensity = Optional<double>(*Sky, "intensity", "the scene's ambientSky").value_or(1.0);
        double Color[3] = {1, 1, 1};
        if (const auto C = Sky->find("color"); C != Sky->end())
        {
            if (!C->is_array() || C->size() != 3 || !(*C)[0].is_number() || !(*C)[1].is_number() ||
                !(*C)[2].is_number())
            {
                throw FImportError("the scene's extras.ambientSky.color must be three numbers");
            }
            for (int I = 0; I < 3; ++I) Color[I] = (*C)[static_cast<size_t>(I)].get<double>();
        }
        bool bGood = std::isfinite(Intensity) && Intensity >= 0;
        for (const double C : Color) bGood = bGood && std::isfinite(C) && C >= 0;
        if (!bGood)
        {
            VLOG(LogContent, Warning,
                "{}: the scene's ambient sky has a negative or non-finite intensity or colour; it is left out",
                Filename);
            return {0, 0, 0, 1};
        }
        return {static_cast<float>(Color[0] * Intensity), static_cast<float>(Color[1] * Intensity),
            static_cast<float>(Color[2] * Intensity), 1.f};
    }

    void ImportRoot(int Root)
    {
        Visited.assign(Model.nodes.size(), false);
        SharedMeshes.resize(Model.meshes.size());
        const tinygltf::Node& Node = Model.nodes[static_cast<size_t>(Root)];
        const std::string Where = NodeWhere(Root);
        const FNodeExtras Extras = ReadNodeExtras(Node, Where);
        const FMat4 Local = LocalMatrix(Node);

        FImportedActor Actor;
        Actor.Transform = ToEngineTransform(Local);
        const FVector& RootScale = Actor.Transform.Scale3D;
        const double Sx = std::abs(RootScale.X), Sy = std::abs(RootScale.Y), Sz = std::abs(RootScale.Z);
        bRootScaleUniform = std::abs(Sx - Sy) <= 1e-9 * Sx && std::abs(Sx - Sz) <= 1e-9 * Sx;
        bRootPlacesComponents = Node.camera < 0 && LightOf(Node, Where) < 0;
        Actor.bHiddenEd = Extras.bHiddenInEditor.value_or(false);
        Actor.bHiddenInGame = Extras.bActorHiddenInGame.value_or(false);
        FPrimitiveFlags Flags;
        ApplyFlags(Extras, Flags);

        std::vector<FImportedActor> Extra;
        FNameTable ComponentNames;
        CollectSubtree(Root, FMat4(), Local, Flags, Actor, ComponentNames, Extra, true, 0);

        if (Node.camera >= 0)
        {
            FillCamera(Actor, Node.camera, Extras, Where);
            Actor.Transform = ToEngineViewTransform(Local);
        }
        else if (const int Light = LightOf(Node, Where); Light >= 0 && FillLight(Actor, Light, Flags, Node.name))
        {
            Actor.Transform = ToEngineViewTransform(Local);
        }
        else if (Extras.bParticleSystem.value_or(false))
        {
            Actor.Kind = EImportedActorKind::Emitter;
        }
        else if (Extras.LevelSequence)
        {
            Actor.Kind = EImportedActorKind::LevelSequence;
            Actor.LevelSequence = *Extras.LevelSequence;
            Actor.bAutoPlay = Extras.bAutoPlay.value_or(false);
        }
        else
        {
            Actor.Kind = Actor.Components.empty() ? EImportedActorKind::Empty : EImportedActorKind::StaticMesh;
        }
        Actor.Name = ActorNames.MakeUnique(Node.name.empty() ? DefaultActorName(Actor.Kind) : SanitizeName(Node.name));
        Scene.Actors.push_back(std::move(Actor));
        for (FImportedActor& Other : Extra)
        {
            Other.Name = ActorNames.MakeUnique(Other.Name.empty() ? DefaultActorName(Other.Kind) : Other.Name);
            Scene.Actors.push_back(std::move(Other));
        }
    }

    // Relative: from this node to the actor's root; World: glTF world matrix.
    void CollectSubtree(int NodeIndex, const FMat4& Relative, const FMat4& World, FPrimitiveFlags Flags,
        FImportedActor& Actor, FNameTable& ComponentNames, std::vector<FImportedActor>& Extra, bool bRoot, int Depth)
    {
        // The walk recurses once per level: a hierarchy deeper than any
        // scene needs is a broken file, not a reason to run out of stack.
        if (Depth > MaxNodeDepth)
        {
            throw FImportError(
                NodeWhere(NodeIndex) + " lies more than " + std::to_string(MaxNodeDepth) + " levels deep");
        }
        if (Visited[static_cast<size_t>(NodeIndex)])
        {
            throw FImportError(NodeWhere(NodeIndex) + " is reached twice below one root (a cycle or a shared child)");
        }
        Visited[static_cast<size_t>(NodeIndex)] = true;
        const tinygltf::Node& Node = Model.nodes[static_cast<size_t>(NodeIndex)];
        const std::string Where = NodeWhere(NodeIndex);
        const FNodeExtras Extras = ReadNodeExtras(Node, Where);
        ApplyFlags(Extras, Flags);
        if (Node.skin >= 0)
        {
            VLOG(LogContent, Log, "{}: {} is skinned; it is imported in its bind pose", Filename, Where);
        }

        if (Node.mesh >= 0)
        {
            if (Node.mesh >= static_cast<int>(Model.meshes.size()))
            {
                throw FImportError(Where + " names the missing mesh " + std::to_string(Node.mesh));
            }
            FImportedComponent Component;
            const std::string& MeshName = Model.meshes[static_cast<size_t>(Node.mesh)].name;
            Component.Name = ComponentNames.MakeUnique(SanitizeName(
                !bRoot && !Node.name.empty() ? Node.name
                                             : (!MeshName.empty() ? MeshName : std::string("StaticMeshComponent"))));
            Component.MeshName = SanitizeName(!MeshName.empty() ? MeshName : "Mesh" + std::to_string(Node.mesh));
            std::optional<FTransform> Placement = bRootPlacesComponents ? ExactEngineTransform(Relative) : std::nullopt;
            if (Placement && !bRootScaleUniform && !Placement->Rotation.Equals(FQuat::Identity(), 1e-12))
                Placement.reset();
            if (Placement)
            {
                std::shared_ptr<const FStaticMeshGeometry>& Shared = SharedMeshes[static_cast<size_t>(Node.mesh)];
                if (!Shared) Shared = ConvertMesh(Model, Node.mesh, FMat4(), Model.materials.size());
                Component.Mesh = Shared;
                Component.RelativeTransform = *Placement;
            }
            else
            {
                Component.Mesh = ConvertMesh(Model, Node.mesh, Relative, Model.materials.size());
            }
            Component.Flags = Flags;
            Component.bParticleSystem = Extras.bParticleSystem.value_or(false);
            Actor.Components.push_back(std::move(Component));
        }
        else if (Extras.bParticleSystem.value_or(false))
        {
            FImportedComponent Component;
            Component.Name =
                ComponentNames.MakeUnique(Node.name.empty() ? "ParticleSystemComponent" : SanitizeName(Node.name));
            Component.Flags = Flags;
            Component.bParticleSystem = true;
            Actor.Components.push_back(std::move(Component));
        }
        if (!bRoot)
        {
            if (Node.camera >= 0)
            {
                FImportedActor Camera;
                Camera.Name = SanitizeName(Node.name);
                FillCamera(Camera, Node.camera, Extras, Where);
                Camera.Transform = ToEngineViewTransform(World);
                Extra.push_back(std::move(Camera));
            }
            else if (const int Light = LightOf(Node, Where); Light >= 0)
            {
                FImportedActor LightActor;
                LightActor.Name = SanitizeName(Node.name);
                if (FillLight(LightActor, Light, Flags, Node.name))
                {
                    LightActor.Transform = ToEngineViewTransform(World);
                    Extra.push_back(std::move(LightActor));
                }
            }
        }
        for (const int Child : Node.children)
        {
            const FMat4 ChildLocal = LocalMatrix(Model.nodes[static_cast<size_t>(Child)]);
            CollectSubtree(Child, Relative * ChildLocal, World * ChildLocal, Flags, Actor, ComponentNames, Extra, false,
                Depth + 1);
        }
    }
};

// Keeps the encoded bytes of an image embedded as data. An image in a buffer
// view is left alone: the loader hands its range over unchecked, and the
// importer reads it from the buffer with the range checked.
bool AcceptImage(tinygltf::Image* Image, const int, std::string*, std::string*, int, int, const unsigned char* Bytes,
    int Size, void*)
{
    if (Image && Image->bufferView < 0 && Bytes && Size > 0) Image->image.assign(Bytes, Bytes + Size);
    return true;
}

std::string FirstLine(std::string Text)
{
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' ')) Text.pop_back();
    const size_t Newline = Text.find('\n');
    return Newline == std::string::npos ? Text : Text.substr(0, Newline);
}

std::string PercentDecode(const std::string& Uri)
{
    auto HexValue = [](char C) -> int {
        if (C >= '0' && C <= '9') return C - '0';
        if (C >= 'a' && C <= 'f') return C - 'a' + 10;
        if (C >= 'A' && C <= 'F') return C - 'A' + 10;
        return -1;
    };
    std::string Out;
    for (size_t I = 0; I < Uri.size(); ++I)
    {
        if (Uri[I] == '%' && I + 2 < Uri.size() && HexValue(Uri[I + 1]) >= 0 && HexValue(Uri[I + 2]) >= 0)
        {
            Out.push_back(static_cast<char>(HexValue(Uri[I + 1]) * 16 + HexValue(Uri[I + 2])));
            I += 2;
        }
        else
        {
            Out.push_back(Uri[I]);
        }
    }
    return Out;
}

// The files a map names besides itself (buffers, images), looked up beside
// the map and nowhere else, and read only when they are regular files
// inside the mounted content folders. The first refusal is kept, so the
// map's one error line says why rather than "file not found".
class FExternalFiles
{
public:
    explicit FExternalFiles(const std::string& MapFilename)
        : Folder(FPaths::GetPath(FPaths::ConvertToAbsolute(MapFilename)))
    {}

    const std::string& GetFolder() const { return Folder; }
    const std::string& GetRefusal() const { return Refusal; }

    // Checks the file of a URI taken from the map (percent-encoded, relative
    // to the map). bMustExist: it is to be read, not only named.
    bool CheckUri(const std::string& Uri, bool bMustExist)
    {
        return CheckPath(Folder + "/" + PercentDecode(Uri), bMustExist);
    }

    // Path: the map's folder joined with a decoded URI.
    bool CheckPath(const std::string& Path, bool bMustExist)
    {
        std::string Reason;
        return CheckPath(Path, bMustExist, Reason);
    }

    bool CheckPath(const std::string& Path, bool bMustExist, std::string& Reason)
    {
        if (!Path.starts_with(Folder + "/"))
        {
            // The loader's fall-back to the working directory.
            Reason = "the file lies outside the map's folder";
            return false;
        }
        const std::string Named = EngineString::EscapeInvalidUtf8(Path.substr(Folder.size() + 1));
        if (!ContentFiles::IsInsideMounts(Path))
        {
            Reason = "the external file \"" + Named + "\" lies outside the project's content folders";
        }
        else if (bMustExist && !ContentFiles::CheckContentFile(Path, Reason))
        {
            Reason = "the external file \"" + Named + "\": " + Reason;
        }
        if (!Reason.empty() && Refusal.empty())
        {
            Refusal = Reason;
        }
        return Reason.empty();
    }

    tinygltf::FsCallbacks Callbacks()
    {
        tinygltf::FsCallbacks Out;
        Out.FileExists = [](const std::string& Path, void* Self) {
            return static_cast<FExternalFiles*>(Self)->CheckPath(Path, true);
        };
        Out.ExpandFilePath = [](const std::string& Path, void*) { return Path; };
        Out.ReadWholeFile = [](std::vector<unsigned char>* Bytes, std::string* Error, const std::string& Path,
                                void* Self) {
            std::string Reason;
            if (!static_cast<FExternalFiles*>(Self)->CheckPath(Path, true) ||
                !ContentFiles::ReadRegularFile(Path, *Bytes, Reason))
            {
                if (Error) *Error = Reason;
                return false;
            }
            return true;
        };
        Out.WriteWholeFile = [](std::string* Error, const std::string&, const std::vector<unsigned char>&, void*) {
            if (Error) *Error = "content is never written";
            return false;
        };
        Out.user_data = this;
        return Out;
    }

private:
    std::string Folder;
    std::string Refusal;
};

bool IsBinaryGltf(const std::string& Filename)
{
    return EngineString::ToLower(Filename).ends_with(".glb");
}

// The JSON document of a glTF file without its binary chunk.
bool ReadGltfDocument(const std::string& Filename, json& OutDocument, std::string& OutReason)
{
    std::string Text;
    if (IsBinaryGltf(Filename))
    {
        // Header (magic, version, length) and the first chunk's header.
        std::string Header;
        if (!ContentFiles::ReadRegularFile(Filename, Header, OutReason, 20))
        {
            return false;
        }
        uint32_t Words[5] = {};
        if (Header.size() == 20) std::memcpy(Words, Header.data(), 20);
        if (Header.size() < 20 || Header.compare(0, 4, "glTF") != 0 || Words[1] != 2 || Words[4] != 0x4E4F534Au)
        {
            OutReason = "not a valid glTF 2.0 file: no binary glTF 2.0 header with a JSON chunk";
            return false;
        }
        std::string Head;
        if (!ContentFiles::ReadRegularFile(Filename, Head, OutReason, uint64(20) + Words[3]))
        {
            return false;
        }
        if (Head.size() < uint64(20) + Words[3])
        {
            OutReason = "not a valid glTF 2.0 file: the JSON chunk runs past the end of the file";
            return false;
        }
        Text = Head.substr(20);
    }
    else if (!ContentFiles::ReadRegularFile(Filename, Text, OutReason))
    {
        return false;
    }
    OutDocument = json::parse(Text, nullptr, false);
    if (OutDocument.is_discarded() || !OutDocument.is_object())
    {
        OutReason = "not a valid glTF 2.0 file: the document is not a JSON object";
        return false;
    }
    const auto Asset = OutDocument.find("asset");
    if (Asset == OutDocument.end() || !Asset->is_object() || !Asset->contains("version") ||
        !(*Asset)["version"].is_string() || !(*Asset)["version"].get<std::string>().starts_with("2."))
    {
        OutReason = "not a valid glTF 2.0 file: its asset.version is not 2.x";
        return false;
    }
    return true;
}

// Every buffer and image URI that names a file; Visit(Uri, bIsBuffer).
template <typename VisitFunction>
bool ForEachExternalUri(const json& Document, VisitFunction Visit)
{
    for (const char* Key : {"buffers", "images"})
    {
        const auto List = Document.find(Key);
        if (List == Document.end() || !List->is_array()) continue;
        for (const json& Entry : *List)
        {
            if (!Entry.is_object() || !Entry.contains("uri") || !Entry["uri"].is_string()) continue;
            const std::string Uri = Entry["uri"].get<std::string>();
            if (tinygltf::IsDataURI(Uri)) continue;
            if (!Visit(Uri, std::strcmp(Key, "buffers") == 0)) return false;
        }
    }
    return true;
}

} // namespace

bool CheckGltfFile(const std::string& Filename, std::string& OutReason)
{
    json Document;
    if (!ReadGltfDocument(Filename, Document, OutReason))
    {
        return false;
    }
    FExternalFiles Files(Filename);
    if (!ForEachExternalUri(
            Document, [&Files](const std::string& Uri, bool bBuffer) { return Files.CheckUri(Uri, bBuffer); }))
    {
        OutReason = Files.GetRefusal();
        return false;
    }
    return true;
}

bool ImportGltfFile(const std::string& Filename, FGltfScene& OutScene, std::string& OutReason)
{
    std::string Bytes;
    if (!ContentFiles::ReadRegularFile(Filename, Bytes, OutReason))
    {
        return false;
    }
    if (Bytes.size() > std::numeric_limits<unsigned int>::max())
    {
        OutReason = "the file is larger than 4 GiB";
        return false;
    }
    FExternalFiles Files(Filename);
    tinygltf::TinyGLTF Loader;
    Loader.SetImageLoader(&AcceptImage, nullptr);
    Loader.SetStoreOriginalJSONForExtrasAndExtensions(true);
    Loader.SetFsCallbacks(Files.Callbacks());
    tinygltf::Model Model;
    std::string Error, Warning;
    bool bLoaded = false;
    try
    {
        const unsigned int Size = static_cast<unsigned int>(Bytes.size());
        bLoaded = IsBinaryGltf(Filename)
                      ? Loader.LoadBinaryFromMemory(&Model, &Error, &Warning,
                            reinterpret_cast<const unsigned char*>(Bytes.data()), Size, Files.GetFolder())
                      : Loader.LoadASCIIFromString(&Model, &Error, &Warning, Bytes.data(), Size, Files.GetFolder());
    }
    catch (const std::exception& Exception)
    {
        Error = Exception.what();
    }
    Bytes = std::string();
    if (bLoaded)
    {
        // Images are named, not read; they must still lie in the project.
        for (const tinygltf::Image& Image : Model.images)
        {
            if (!Image.uri.empty() && !tinygltf::IsDataURI(Image.uri) && !Files.CheckUri(Image.uri, false))
                bLoaded = false;
        }
    }
    if (!bLoaded)
    {
        OutReason = !Files.GetRefusal().empty() ? Files.GetRefusal()
                                                : "not a valid glTF 2.0 file: " +
                                                      (Error.empty() ? std::string("unknown error") : FirstLine(Error));
        return false;
    }
    try
    {
        FGltfScene Scene;
        FGltfTextures Textures(Model, Filename,
            [&Files](const std::string& Uri, std::vector<unsigned char>& OutBytes, std::string& OutReason) {
                const std::string Path = Files.GetFolder() + "/" + PercentDecode(Uri);
                return Files.CheckPath(Path, true, OutReason) &&
                       ContentFiles::ReadRegularFile(Path, OutBytes, OutReason);
            });
        FImporter(Model, Scene, Filename, Textures).Run();
        OutScene = std::move(Scene);
        return true;
    }
    catch (const FImportError& Exception)
    {
        OutReason = Exception.what();
    }
    catch (const std::exception& Exception)
    {
        OutReason = std::string("cannot import: ") + Exception.what();
    }
    return false;
}
