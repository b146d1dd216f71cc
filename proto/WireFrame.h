#pragma once
// The frame every message travels in, both ways: twelve ASCII decimal digits
// giving the body length, then the body (a serialised RequestWrapper or
// RespondWrapper). One codec for the server, the client, the tests and the
// benchmarks, with the limits the protocol documents (docs/protocol.md).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace google::protobuf {
class MessageLite;
}

namespace WireFrame {

inline constexpr int HeaderSize = 12;

// The largest request the server reads. The largest request a client sends
// is a render request with one camera per frame, about 65 bytes a camera:
// 16 MiB holds over 250,000 frames of cameras besides the knobs.
inline constexpr int64_t MaxRequestSize = 16ll << 20;

// The largest answer the server sends, and the client's default limit. The
// protocol library cannot serialise 2 GiB or more; this leaves room below it.
inline constexpr int64_t MaxAnswerSize = 1536ll << 20;

// Reads a header the way the C library's atoi does (leading white space, one
// sign, digits up to the first non-digit) without overflowing: a value beyond
// the int64 range saturates. Reads exactly HeaderSize bytes.
int64_t ParseLength(const char* Header);

// Twelve zero-padded digits (a length needs at most ten).
std::string FormatHeader(uint64_t Length);

// Header and body.
std::string MakeFrame(std::string_view Body);

// Appends Message as a whole frame to Out. False, with Out as it was, when
// the body would be larger than MaxBody or than the protocol library can
// serialise.
bool AppendFrame(const google::protobuf::MessageLite& Message, int64_t MaxBody, std::string& Out);

// Bytes that grow as they arrive. Small sizes live on the heap; large ones
// get their own mapping, so that freeing a large body gives its memory back
// to the system instead of leaving it in the allocator's free lists.
// Allocation failure is a false result, never an exception.
class FByteBuffer
{
public:
    FByteBuffer() = default;
    ~FByteBuffer();
    FByteBuffer(const FByteBuffer&) = delete;
    FByteBuffer& operator=(const FByteBuffer&) = delete;

    // Grows or shrinks to Size bytes, keeping the first min(Size, old size).
    bool Resize(size_t Size);
    void Release();
    char* Data() { return Bytes; }
    const char* Data() const { return Bytes; }
    size_t Size() const { return Length; }

private:
    char* Bytes = nullptr;
    size_t Length = 0;
    size_t Capacity = 0;
    bool bMapped = false;
};

// Gathers one frame from bytes as they arrive: the header, then a body that
// grows with the bytes received (never with the length announced), up to the
// announced length and never past MaxBody.
class FFrameReader
{
public:
    enum class EStatus
    {
        NeedMore,
        Complete,
        BadLength,   // negative, or more than MaxBody
        OutOfMemory, // the body could not grow
    };

    explicit FFrameReader(int64_t InMaxBody) : MaxBody(InMaxBody) {}

    // Room for up to MaxBytes more bytes of this frame: the rest of the
    // header first, then the body; never past the frame's end. Empty when
    // the frame is complete or refused, or when the body cannot grow
    // (status OutOfMemory).
    std::span<char> Prepare(size_t MaxBytes);
    // Counts Count bytes written into the last prepared room.
    EStatus Commit(size_t Count);

    EStatus GetStatus() const { return Status; }
    int32_t GetHeaderBytes() const { return HeaderGathered; }
    bool HasHeader() const { return HeaderGathered == HeaderSize; }
    // The length the header announced (valid once HasHeader).
    int64_t GetAnnouncedLength() const { return Announced; }
    int64_t GetBodyReceived() const { return Received; }
    const char* GetBody() const { return Body.Data(); }
    // Frees the body and starts over.
    void Reset();

private:
    int64_t MaxBody;
    char Header[HeaderSize] = {};
    int32_t HeaderGathered = 0;
    int64_t Announced = 0;
    int64_t Received = 0;
    FByteBuffer Body;
    EStatus Status = EStatus::NeedMore;
};

} // namespace WireFrame
