#include "WireFrame.h"

#include <google/protobuf/message_lite.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace WireFrame {

namespace {
// From this size on a buffer gets its own mapping.
constexpr size_t MappedFrom = 256 * 1024;
constexpr size_t PageSize = 4096;
// Growth step of a body: a small first step, then half again of what is held.
constexpr size_t FirstBodyStep = 64 * 1024;
// MADV_POPULATE_WRITE, which older C library headers lack; a kernel that
// does not know it refuses it and the pages are faulted in as before.
constexpr int PopulateWrite = 23;

size_t RoundToPages(size_t Size)
{
    return (Size + PageSize - 1) / PageSize * PageSize;
}
}

int64_t ParseLength(const char* Header)
{
    int I = 0;
    while (I < HeaderSize && std::isspace(static_cast<unsigned char>(Header[I])))
    {
        ++I;
    }
    bool bNegative = false;
    if (I < HeaderSize && (Header[I] == '+' || Header[I] == '-'))
    {
        bNegative = Header[I] == '-';
        ++I;
    }
    int64_t Value = 0;
    for (; I < HeaderSize && Header[I] >= '0' && Header[I] <= '9'; ++I)
    {
        const int Digit = Header[I] - '0';
        if (Value > (LLONG_MAX - Digit) / 10)
        {
            return bNegative ? LLONG_MIN : LLONG_MAX;
        }
        Value = Value * 10 + Digit;
    }
    return bNegative ? -Value : Value;
}

std::string FormatHeader(uint64_t Length)
{
    char Text[32];
    std::snprintf(Text, sizeof(Text), "%012llu", static_cast<unsigned long long>(Length));
    return Text;
}

std::string MakeFrame(std::string_view Body)
{
    std::string Frame = FormatHeader(Body.size());
    Frame.append(Body);
    return Frame;
}

bool AppendFrame(const google::protobuf::MessageLite& Message, int64_t MaxBody, std::string& Out)
{
    const size_t Size = Message.ByteSizeLong();
    if (Size > static_cast<size_t>(INT_MAX) || static_cast<int64_t>(Size) > MaxBody)
    {
        return false;
    }
    const size_t Start = Out.size();
    Out += FormatHeader(Size);
    // The size was just measured; serialising without measuring again.
    Out.resize(Start + HeaderSize + Size);
    uint8_t* Target = reinterpret_cast<uint8_t*>(Out.data() + Start + HeaderSize);
    if (Message.SerializeWithCachedSizesToArray(Target) != Target + Size)
    {
        Out.resize(Start);
        return false;
    }
    return true;
}

FByteBuffer::~FByteBuffer()
{
    Release();
}

void FByteBuffer::Release()
{
    if (bMapped)
    {
        ::munmap(Bytes, Capacity);
    }
    else
    {
        std::free(Bytes);
    }
    Bytes = nullptr;
    Length = Capacity = 0;
    bMapped = false;
}

bool FByteBuffer::Resize(size_t Size)
{
    if (Size <= Capacity)
    {
        Length = Size;
        return true;
    }
    if (Size < MappedFrom && !bMapped)
    {
        void* Grown = std::realloc(Bytes, Size);
        if (!Grown)
        {
            return false;
        }
        Bytes = static_cast<char*>(Grown);
        Length = Capacity = Size;
        return true;
    }
    const size_t NewCapacity = RoundToPages(Size);
    // Pages of an earlier mapping are in already.
    const size_t Kept = bMapped ? Capacity : 0;
    void* Grown = bMapped ? ::mremap(Bytes, Capacity, NewCapacity, MREMAP_MAYMOVE)
                          : ::mmap(nullptr, NewCapacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Grown == MAP_FAILED)
    {
        return false;
    }
    if (!bMapped)
    {
        if (Length > 0)
        {
            std::memcpy(Grown, Bytes, Length);
        }
        std::free(Bytes);
        bMapped = true;
    }
    // The new pages are about to be written as bytes arrive: asking for
    // them at once costs the kernel far less than a fault per page.
    ::madvise(static_cast<char*>(Grown) + Kept, NewCapacity - Kept, PopulateWrite);
    Bytes = static_cast<char*>(Grown);
    Capacity = NewCapacity;
    Length = Size;
    return true;
}

std::span<char> FFrameReader::Prepare(size_t MaxBytes)
{
    if (Status != EStatus::NeedMore)
    {
        return {};
    }
    if (!HasHeader())
    {
        return {Header + HeaderGathered, std::min<size_t>(MaxBytes, HeaderSize - HeaderGathered)};
    }
    const size_t Want = std::min<size_t>(MaxBytes, static_cast<size_t>(Announced - Received));
    const size_t Needed = static_cast<size_t>(Received) + Want;
    if (Needed > Body.Size())
    {
        const size_t Step = std::max(FirstBodyStep, Body.Size() / 2);
        const size_t Grown = std::min(static_cast<size_t>(Announced), std::max(Needed, Body.Size() + Step));
        if (!Body.Resize(Grown))
        {
            Status = EStatus::OutOfMemory;
            return {};
        }
    }
    return {Body.Data() + Received, Want};
}

FFrameReader::EStatus FFrameReader::Commit(size_t Count)
{
    if (!HasHeader())
    {
        HeaderGathered += static_cast<int32_t>(Count);
        if (!HasHeader())
        {
            return Status;
        }
        Announced = ParseLength(Header);
        if (Announced < 0 || Announced > MaxBody)
        {
            Status = EStatus::BadLength;
            return Status;
        }
    }
    else
    {
        Received += static_cast<int64_t>(Count);
    }
    if (Received == Announced)
    {
        // The body is exactly its length (growth may have left it longer).
        Body.Resize(static_cast<size_t>(Announced));
        Status = EStatus::Complete;
    }
    return Status;
}

void FFrameReader::Reset()
{
    Body.Release();
    HeaderGathered = 0;
    Announced = Received = 0;
    Status = EStatus::NeedMore;
}

} // namespace WireFrame
