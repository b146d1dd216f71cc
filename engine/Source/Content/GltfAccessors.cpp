/*
 * Turns a glTF accessor into a flat vector of doubles, NumComponents per element. ReadAccessor
 * checks the accessor's index and type, then either fills zeros (when there is no buffer view) or
 * has LocateElements bound the byte range before ReadElements decodes each component through
 * ReadComponent. A sparse accessor then has its index and value blocks located and read the same
 * way, and the values are written over the elements the indices name. Every failure is thrown as
 * an FImportError that names the accessor.
 */
#include "Content/GltfAccessors.h"

#include "Content/GltfModel.h"

#include <cmath>
#include <cstring>

namespace Gltf {

namespace {
// An accessor without a buffer view reads as zeros; beyond this many
// elements it is taken for a broken file rather than allocated.
constexpr size_t MaxAccessorElementsWithoutData = size_t(1) << 24;

// Where Count elements of ElementSize bytes lie in a buffer view, Stride
// apart (0: packed), checked against the view and its buffer. Counts come
// from the file: no product of them is formed before they are known to fit
// what the file holds.
const unsigned char* LocateElements(const tinygltf::Model& Model, int ViewIndex, size_t ByteOffset, size_t ElementSize,
    size_t Count, size_t& InOutStride, const std::string& Name)
{
    // The index comes from the file and may be negative or past the end, so it is checked before
    // any lookup.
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
    // Each subtraction happens only after a comparison shows its left side is the larger, so no
    // unsigned value wraps.
    const bool bViewInBuffer = View.byteOffset <= Data.size() && View.byteLength <= Data.size() - View.byteOffset;
    const bool bFirstInView = ByteOffset <= View.byteLength && ElementSize <= View.byteLength - ByteOffset;
    // The last element starts at ByteOffset + (Count-1)*Stride and must end inside the view.
    // Dividing avoids forming that product. Example: a 100-byte view, offset 4, element 12 bytes,
    // stride 16 gives (100-4-12)/16 = 5, so at most 6 elements fit (the last ends at 96), and a
    // Count of 7 throws.
    if (Count > 0 && (!bViewInBuffer || !bFirstInView || Stride == 0 ||
                         Count - 1 > (View.byteLength - ByteOffset - ElementSize) / Stride))
    {
        throw FImportError(Name + " reads past the end of its buffer");
    }
    // The packed stride is handed back when the view gave none, so ReadElements steps by
    // ElementSize.
    InOutStride = Stride;
    // Count 0 gives nullptr, which ReadElements never dereferences because its loop runs zero
    // times.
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
    // Normalized unsigned values map onto [0, 1]: 255 gives 1.0.
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return bNormalized ? *P / 255.0 : *P;
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    {
        const double V = static_cast<int8_t>(*P);
        // Signed values are clamped at -1, so -128 and -127 both give -1.0.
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
        // Unsigned int is returned as stored, whether or not it is normalized. Every uint32 value
        // is exact in a double.
        return V;
    }
    }
    // Any component type not listed above falls through to here.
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
            // Component C of element E lies at Base + E*Stride + C*ComponentSize. For a float VEC3
            // with stride 16, element 2's z is at 32 + 8 = 40.
            const double Value = ReadComponent(
                ComponentType, bNormalized, Base + Element * Stride + static_cast<size_t>(C) * ComponentSize, Name);
            // Only float components can be NaN or infinite, and such a value aborts the import.
            if (!std::isfinite(Value))
            {
                throw FImportError(Name + " holds a value that is not finite");
            }
            // Out must already hold (largest target + 1) * NumComponents doubles. Both callers
            // size it before reading.
            Out[Target * static_cast<size_t>(NumComponents) + static_cast<size_t>(C)] = Value;
        }
    }
}
} // namespace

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
    // An unknown type or component type is refused here, before ElementSize or any buffer offset
    // is formed from it.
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
        // The cap bounds this allocation: a VEC3 accessor of 2^24 elements still takes 384 MiB of
        // doubles.
        Out.assign(Accessor.count * static_cast<size_t>(NumComponents), 0.0);
    }
    else
    {
        // The stride is read only when the view index is in range. Otherwise LocateElements
        // throws, so the 0 is never used.
        size_t Stride = Model.bufferViews.size() > static_cast<size_t>(Accessor.bufferView)
                            ? Model.bufferViews[static_cast<size_t>(Accessor.bufferView)].byteStride
                            : 0;
        const unsigned char* Base =
            LocateElements(Model, Accessor.bufferView, Accessor.byteOffset, ElementSize, Accessor.count, Stride, Name);
        // Out is sized only after LocateElements has shown that count elements fit in the buffer.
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
    // The sparse count must lie in [1, count], since each entry replaces a distinct slot at most
    // once per index. Offsets are signed in the model, so negatives are refused before the cast to
    // size_t.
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
    // Both strides start at 0, so LocateElements uses the packed element size for each block.
    const unsigned char* IndexBase =
        LocateElements(Model, Sparse.indices.bufferView, static_cast<size_t>(Sparse.indices.byteOffset),
            static_cast<size_t>(tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(IndexType))), Count,
            IndexStride, SparseName + " indices");
    const unsigned char* ValueBase = LocateElements(Model, Sparse.values.bufferView,
        static_cast<size_t>(Sparse.values.byteOffset), ElementSize, Count, ValueStride, SparseName + " values");
    std::vector<double> RawIndices(Count);
    // Indices are decoded as doubles by the same reader, and each uint32 index is exact.
    ReadElements(IndexBase, IndexStride, Count, 1, IndexType, false, nullptr, RawIndices, SparseName);
    std::vector<size_t> Targets(Count);
    for (size_t I = 0; I < Count; ++I)
    {
        // An out-of-range index is refused before it becomes a write target: with count 10, index
        // 10 throws.
        if (RawIndices[I] >= static_cast<double>(Accessor.count))
        {
            throw FImportError(SparseName + " substitutes the element " +
                               std::to_string(static_cast<uint64_t>(RawIndices[I])) + " of " +
                               std::to_string(Accessor.count));
        }
        Targets[I] = static_cast<size_t>(RawIndices[I]);
    }
    // Values are written in index order, so when an index repeats, the later value wins.
    ReadElements(ValueBase, ValueStride, Count, NumComponents, Accessor.componentType, Accessor.normalized, &Targets,
        Out, SparseName);
    return Out;
}

} // namespace Gltf
