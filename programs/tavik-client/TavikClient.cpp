#include "TavikClient.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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

int RemainingMs(FClock::time_point Deadline)
{
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - FClock::now()).count();
    return Left > 0 ? static_cast<int>(Left) : 0;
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
        const int Fd = ::socket(Address->ai_family, Address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, Address->ai_protocol);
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
        return Fail(EStatus::Closed, fmt::format("the server closed the connection while the request was sent: {}", std::strerror(errno)));
    }
    return {};
}

// Reads one frame; its body grows with the bytes that arrive, never with the
// length announced.
FResult ReadFrame(int Fd, int64_t MaxAnswer, WireFrame::FFrameReader& Reader, FClock::time_point Deadline)
{
    using EFrame = WireFrame::FFrameReader::EStatus;
    while (Reader.GetStatus() == EFrame::NeedMore)
    {
        const std::span<char> Room = Reader.Prepare(256 * 1024);
        if (Room.empty())
        {
            break;
        }
        const ssize_t N = ::recv(Fd, Room.data(), Room.size(), 0);
        if (N > 0)
        {
            Reader.Commit(static_cast<size_t>(N));
            continue;
        }
        if (N == 0)
        {
            return Fail(EStatus::Closed, "the server closed the connection without a whole answer");
        }
        if (errno == EAGAIN || errno == EINTR)
        {
            if (!WaitFor(Fd, POLLIN, Deadline))
            {
                return Fail(EStatus::TimedOut, "timed out waiting for the answer");
            }
            continue;
        }
        return Fail(EStatus::Closed, fmt::format("reading the answer failed: {}", std::strerror(errno)));
    }
    switch (Reader.GetStatus())
    {
    case EFrame::BadLength:
        return Fail(EStatus::BadAnswer, Reader.GetAnnouncedLength() < 0
                ? fmt::format("the answer announces a negative length ({})", Reader.GetAnnouncedLength())
                : fmt::format("the answer announces {} bytes, more than the limit of {} (--max-answer)",
                      Reader.GetAnnouncedLength(), MaxAnswer));
    case EFrame::OutOfMemory:
        return Fail(EStatus::BadAnswer, fmt::format("no memory for an answer of {} bytes", Reader.GetAnnouncedLength()));
    default:
        return {};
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
    const auto Deadline = FClock::now() + Options.Timeout;
    FConnection Connection;
    if (FResult Result = Connect(Options, Deadline, Connection); Result.Status != EStatus::Ok)
    {
        return Result;
    }
    if (FResult Result = WriteAll(Connection.Fd, Bytes, Deadline); Result.Status != EStatus::Ok)
    {
        return Result;
    }
    WireFrame::FFrameReader Reader(Options.MaxAnswer);
    if (FResult Result = ReadFrame(Connection.Fd, Options.MaxAnswer, Reader, Deadline); Result.Status != EStatus::Ok)
    {
        return Result;
    }
    FResult Result;
    if (!Result.Response.ParsePartialFromArray(Reader.GetBody(), static_cast<int>(Reader.GetAnnouncedLength())))
    {
        return Fail(EStatus::BadAnswer, "the answer is not a RespondWrapper");
    }
    return Result;
}

FResult Send(const FOptions& Options, const orsem::RequestWrapper& Request)
{
    return SendRaw(Options, WireFrame::MakeFrame(Request.SerializePartialAsString()));
}

} // namespace TavikClient
