#include "TavikClient.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TavikClient {

namespace {
using FClock = std::chrono::steady_clock;

class FConnection
{
public:
    ~FConnection()
    {
        if (Fd >= 0) ::close(Fd);
    }
    int Fd = -1;
};

// A deadline of time_point::max() never passes: poll waits without limit.
int RemainingMs(FClock::time_point Deadline)
{
    if (Deadline == FClock::time_point::max()) return -1;
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - FClock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(Left, 0, std::numeric_limits<int>::max()));
}

bool WaitFor(int Fd, short Events, FClock::time_point Deadline)
{
    pollfd Poll{Fd, Events, 0};
    for (;;)
    {
        const int Ready = ::poll(&Poll, 1, RemainingMs(Deadline));
        if (Ready > 0) return true;
        if (Ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

FResult Fail(EStatus Status, std::string Detail)
{
    FResult Result;
    Result.Status = Status;
    Result.Detail = std::move(Detail);
    return Result;
}

FResult Connect(const FOptions& Options, FClock::time_point Deadline, FConnection& Connection)
{
    addrinfo Hints{};
    Hints.ai_family = AF_INET;
    Hints.ai_socktype = SOCK_STREAM;
    addrinfo* Addresses = nullptr;
    const std::string Port = std::to_string(Options.Port);
    if (const int Error = ::getaddrinfo(Options.Host.c_str(), Port.c_str(), &Hints, &Addresses); Error != 0)
    {
        return Fail(EStatus::Unreachable, fmt::format("cannot resolve {}: {}", Options.Host, gai_strerror(Error)));
    }
    const std::string Where = fmt::format("{}:{}", Options.Host, Options.Port);
    int LastError = 0;
    for (addrinfo* Address = Addresses; Address; Address = Address->ai_next)
    {
        const int Fd =
            ::socket(Address->ai_family, Address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, Address->ai_protocol);
        if (Fd < 0) continue;
        if (::connect(Fd, Address->ai_addr, Address->ai_addrlen) != 0 && errno != EINPROGRESS)
        {
            LastError = errno;
            ::close(Fd);
            continue;
        }
        if (!WaitFor(Fd, POLLOUT, Deadline))
        {
            ::close(Fd);
            ::freeaddrinfo(Addresses);
            return Fail(EStatus::TimedOut, fmt::format("timed out connecting to {}", Where));
        }
        int Error = 0;
        socklen_t Length = sizeof(Error);
        ::getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Error, &Length);
        if (Error != 0)
        {
            LastError = Error;
            ::close(Fd);
            continue;
        }
        const int One = 1;
        ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof(One));
        Connection.Fd = Fd;
        ::freeaddrinfo(Addresses);
        return {};
    }
    ::freeaddrinfo(Addresses);
    if (LastError == ECONNREFUSED)
    {
        return Fail(EStatus::Refused, fmt::format("connection refused by {} (is the server started?)", Where));
    }
    return Fail(EStatus::Unreachable, fmt::format("cannot connect to {}: {}", Where, std::strerror(LastError)));
}

FResult WriteAll(int Fd, const std::string& Bytes, FClock::time_point Deadline)
{
    size_t Sent = 0;
    while (Sent < Bytes.size())
    {
        const ssize_t N = ::send(Fd, Bytes.data() + Sent, Bytes.size() - Sent, MSG_NOSIGNAL);
        if (N > 0)
        {
            Sent += static_cast<size_t>(N);
            continue;
        }
        if (N < 0 && (errno == EAGAIN || errno == EINTR))
        {
            if (!WaitFor(Fd, POLLOUT, Deadline))
            {
                return Fail(EStatus::TimedOut, "timed out sending the request");
            }
            continue;
        }
        return Fail(EStatus::Closed,
            fmt::format("the server closed the connection while the request was sent: {}", std::strerror(errno)));
    }
    return {};
}

// One receive into Room, waiting for bytes until the deadline: OutCount
// bytes arrived (at least one), or the peer closed, the deadline passed or
// the socket failed.
FResult ReceiveSome(int Fd, std::span<char> Room, FClock::time_point Deadline, size_t& OutCount)
{
    for (;;)
    {
        const ssize_t N = ::recv(Fd, Room.data(), Room.size(), 0);
        if (N > 0)
        {
            OutCount = static_cast<size_t>(N);
            return {};
        }
        if (N == 0)
        {
            return Fail(EStatus::Closed, "the server closed the connection without a whole answer");
        }
        if (errno != EAGAIN && errno != EINTR)
        {
            return Fail(EStatus::Closed, fmt::format("reading the answer failed: {}", std::strerror(errno)));
        }
        if (!WaitFor(Fd, POLLIN, Deadline))
        {
            return Fail(EStatus::TimedOut, "timed out waiting for the answer");
        }
    }
}

// Reads into Room until it is full, the peer closes, or the deadline passes.
FResult ReadInto(int Fd, std::span<char> Room, FClock::time_point Deadline)
{
    for (size_t Done = 0; Done < Room.size();)
    {
        size_t Count = 0;
        if (FResult Result = ReceiveSome(Fd, Room.subspan(Done), Deadline, Count); Result.Status != EStatus::Ok)
        {
            return Result;
        }
        Done += Count;
    }
    return {};
}

// Reads the frame until its body holds UntilBody bytes (or is complete); the
// body grows with the bytes that arrive, never with the length announced.
FResult ReadFrame(int Fd, int64_t MaxAnswer, WireFrame::FFrameReader& Reader, FClock::time_point Deadline,
    int64_t UntilBody = INT64_MAX)
{
    using EFrame = WireFrame::FFrameReader::EStatus;
    while (Reader.GetStatus() == EFrame::NeedMore && !(Reader.HasHeader() && Reader.GetBodyReceived() >= UntilBody))
    {
        const size_t Step =
            Reader.HasHeader()
                ? static_cast<size_t>(std::min<int64_t>(256 * 1024, UntilBody - Reader.GetBodyReceived()))
                : 256 * 1024;
        const std::span<char> Room = Reader.Prepare(Step);
        if (Room.empty())
        {
            break;
        }
        size_t Count = 0;
        if (FResult Result = ReceiveSome(Fd, Room, Deadline, Count); Result.Status != EStatus::Ok)
        {
            return Result;
        }
        Reader.Commit(Count);
    }
    switch (Reader.GetStatus())
    {
    case EFrame::BadLength:
        return Fail(EStatus::BadAnswer,
            Reader.GetAnnouncedLength() < 0
                ? fmt::format("the answer announces a negative length ({})", Reader.GetAnnouncedLength())
                : fmt::format("the answer announces {} bytes, more than the limit of {} (--max-answer)",
                      Reader.GetAnnouncedLength(), MaxAnswer));
    case EFrame::OutOfMemory:
        return Fail(
            EStatus::BadAnswer, fmt::format("no memory for an answer of {} bytes", Reader.GetAnnouncedLength()));
    default: return {};
    }
}

// Enough of a body to hold the envelope's and the render's fields before
// the image bytes.
constexpr int64_t ImagePrefixBytes = 256;
// How much of an image field is made ready (and zeroed) ahead of the bytes
// received into it.
constexpr size_t ImageReceivePiece = size_t{1} << 20;

// Asks for huge pages under a large buffer that is about to be written. An
// image answer is hundreds of megabytes of fresh memory, and on a virtual
// machine faulting that in 4 KiB pages costs more than receiving the bytes.
// Only advice: the kernel may keep small pages.
void AdviseHugePages(char* Data, size_t Size)
{
    constexpr size_t HugePage = size_t{2} << 20;
    if (Size < 2 * HugePage)
    {
        return;
    }
    const size_t Page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t Begin = (reinterpret_cast<uintptr_t>(Data) + Page - 1) / Page * Page;
    const uintptr_t End = (reinterpret_cast<uintptr_t>(Data) + Size) / Page * Page;
    if (End > Begin)
    {
        ::madvise(reinterpret_cast<void*>(Begin), End - Begin, MADV_HUGEPAGE);
    }
}

// Reads the answer. An image answer's pixels are most of it: they are read
// straight into the answer's image field, instead of into the body and then
// copied again by the parse.
FResult ReadAnswer(int Fd, int64_t MaxAnswer, FClock::time_point Deadline)
{
    WireFrame::FFrameReader Reader(MaxAnswer);
    if (FResult Result = ReadFrame(Fd, MaxAnswer, Reader, Deadline, ImagePrefixBytes); Result.Status != EStatus::Ok)
    {
        return Result;
    }
    const int64_t BodySize = Reader.GetAnnouncedLength();
    FTrailingImage Image;
    if (Reader.GetStatus() == WireFrame::FFrameReader::EStatus::NeedMore &&
        FindTrailingImage(
            std::string_view(Reader.GetBody(), static_cast<size_t>(Reader.GetBodyReceived())), BodySize, Image))
    {
        FResult Result;
        orsem::RespondRender* Render = Result.Response.mutable_render();
        if (!Render->ParsePartialFromArray(
                Reader.GetBody() + Image.RenderStart, static_cast<int>(Image.ImageTagStart - Image.RenderStart)))
        {
            return Fail(EStatus::BadAnswer, "the answer is not a RespondWrapper");
        }
        // The image is as large as the frame announced, within the limit
        // checked on the header.
        const size_t ImageBytes = static_cast<size_t>(BodySize - Image.ImageStart);
        std::string& Bytes = *Render->mutable_image();
        Bytes.reserve(ImageBytes);
        AdviseHugePages(Bytes.data(), ImageBytes);
        Bytes.assign(
            Reader.GetBody() + Image.ImageStart, static_cast<size_t>(Reader.GetBodyReceived() - Image.ImageStart));
        Reader.Reset();
        // The field grows a piece at a time as the bytes arrive: the zeros
        // of each piece are overwritten while they are still in the cache,
        // and its pages are faulted in while the server goes on sending,
        // not all before the first byte is read.
        while (Bytes.size() < ImageBytes)
        {
            const size_t Done = Bytes.size();
            const size_t Piece = std::min(ImageBytes - Done, ImageReceivePiece);
            Bytes.resize(Done + Piece);
            if (FResult Read = ReadInto(Fd, std::span<char>(Bytes.data() + Done, Piece), Deadline);
                Read.Status != EStatus::Ok)
            {
                return Read;
            }
        }
        return Result;
    }
    if (FResult Result = ReadFrame(Fd, MaxAnswer, Reader, Deadline); Result.Status != EStatus::Ok)
    {
        return Result;
    }
    FResult Result;
    if (!Result.Response.ParsePartialFromArray(Reader.GetBody(), static_cast<int>(BodySize)))
    {
        return Fail(EStatus::BadAnswer, "the answer is not a RespondWrapper");
    }
    return Result;
}
}

bool FindTrailingImage(std::string_view Prefix, int64_t BodySize, FTrailingImage& Out)
{
    using google::protobuf::internal::WireFormatLite;
    google::protobuf::io::CodedInputStream Input(
        reinterpret_cast<const uint8_t*>(Prefix.data()), static_cast<int>(Prefix.size()));
    uint32_t Length = 0;
    if (Input.ReadTag() != WireFormatLite::MakeTag(
                               orsem::RespondWrapper::kRenderFieldNumber, WireFormatLite::WIRETYPE_LENGTH_DELIMITED) ||
        !Input.ReadVarint32(&Length) || Input.CurrentPosition() + static_cast<int64_t>(Length) != BodySize)
    {
        return false;
    }
    Out.RenderStart = Input.CurrentPosition();
    const uint32_t ImageTag =
        WireFormatLite::MakeTag(orsem::RespondRender::kImageFieldNumber, WireFormatLite::WIRETYPE_LENGTH_DELIMITED);
    for (;;)
    {
        const int64_t TagStart = Input.CurrentPosition();
        const uint32_t Tag = Input.ReadTag();
        if (Tag == 0)
        {
            return false;
        }
        if (Tag == ImageTag)
        {
            if (!Input.ReadVarint32(&Length) || Input.CurrentPosition() + static_cast<int64_t>(Length) != BodySize)
            {
                return false;
            }
            Out.ImageTagStart = TagStart;
            Out.ImageStart = Input.CurrentPosition();
            return true;
        }
        // Fields before the image are small; one that runs past the prefix
        // leaves the answer to the whole parse.
        if (!WireFormatLite::SkipField(&Input, Tag))
        {
            return false;
        }
    }
}

const char* Describe(EStatus Status)
{
    switch (Status)
    {
    case EStatus::Ok: return "ok";
    case EStatus::Refused: return "refused";
    case EStatus::Unreachable: return "unreachable";
    case EStatus::TimedOut: return "timed out";
    case EStatus::Closed: return "closed";
    case EStatus::BadAnswer: return "bad answer";
    }
    return "unknown";
}

FResult SendRaw(const FOptions& Options, const std::string& Bytes)
{
    FConnection Connection;
    if (FResult Result = Connect(Options, FClock::now() + Options.ConnectTimeout, Connection);
        Result.Status != EStatus::Ok)
    {
        return Result;
    }
    const auto Deadline = Options.Timeout.count() > 0 ? FClock::now() + Options.Timeout : FClock::time_point::max();
    if (FResult Result = WriteAll(Connection.Fd, Bytes, Deadline); Result.Status != EStatus::Ok)
    {
        return Result;
    }
    return ReadAnswer(Connection.Fd, Options.MaxAnswer, Deadline);
}

FResult Send(const FOptions& Options, const orsem::RequestWrapper& Request)
{
    return SendRaw(Options, WireFrame::MakeFrame(Request.SerializePartialAsString()));
}

} // namespace TavikClient
