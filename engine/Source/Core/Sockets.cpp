/*
 * Wraps POSIX TCP descriptors. FSocket owns one descriptor and closes it on destruction.
 * FTcpSocketBuilder creates, configures, binds and puts a socket to listening, in that order.
 * ConnectTcp makes a client connection with a timeout. FTcpListener runs Run on a pooled
 * FRunnableThread: it polls the listening socket and an eventfd that Stop writes to, then accepts
 * each pending client and passes it to the delegate. Addresses are kept in host byte order and
 * converted only at the sockaddr_in boundary.
 */
#include "Core/Sockets.h"

#include "Core/Logging.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

const FIPv4Address FIPv4Address::Any{0};
const FIPv4Address FIPv4Address::Loopback{0x7F000001u};

bool FIPv4Address::Parse(const std::string& Text, FIPv4Address& Out)
{
    in_addr Address{};
    // inet_pton returns 1 only for a valid dotted address; on failure Out is left unchanged.
    if (inet_pton(AF_INET, Text.c_str(), &Address) != 1)
    {
        return false;
    }
    Out.Value = ntohl(Address.s_addr);
    return true;
}

std::string FIPv4Address::ToString() const
{
    return fmt::format("{}.{}.{}.{}", (Value >> 24) & 0xFF, (Value >> 16) & 0xFF, (Value >> 8) & 0xFF, Value & 0xFF);
}

std::string FIPv4Endpoint::ToString() const
{
    return fmt::format("{}:{}", Address.ToString(), Port);
}

namespace {
sockaddr_in ToSockAddr(const FIPv4Endpoint& Endpoint)
{
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(Endpoint.Port);
    Address.sin_addr.s_addr = htonl(Endpoint.Address.Value);
    return Address;
}

FIPv4Endpoint FromSockAddr(const sockaddr_in& Address)
{
    return FIPv4Endpoint(FIPv4Address{ntohl(Address.sin_addr.s_addr)}, ntohs(Address.sin_port));
}
}

FSocket::FSocket(int InDescriptor, std::string InDescription)
    : Descriptor(InDescriptor), Description(std::move(InDescription))
{}

FSocket::~FSocket()
{
    Close();
}

bool FSocket::Recv(uint8* Data, int32 BufferSize, int32& BytesRead)
{
    BytesRead = 0;
    if (Descriptor < 0)
    {
        return false;
    }
    const ssize_t Result = ::recv(Descriptor, Data, static_cast<size_t>(BufferSize), 0);
    if (Result > 0)
    {
        BytesRead = static_cast<int32>(Result);
        return true;
    }
    if (Result == 0)
    {
        return false; // orderly close by the peer
    }
    // An interrupted or would-block call is not treated as an error: it returns true with
    // BytesRead 0.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

bool FSocket::Send(const uint8* Data, int32 Count, int32& BytesSent)
{
    BytesSent = 0;
    if (Descriptor < 0)
    {
        return false;
    }
    // With MSG_NOSIGNAL, a peer that has gone away makes send fail with EPIPE instead of raising
    // SIGPIPE. A partial send still returns true, so callers must loop on BytesSent.
    const ssize_t Result = ::send(Descriptor, Data, static_cast<size_t>(Count), MSG_NOSIGNAL);
    if (Result < 0)
    {
        return false;
    }
    BytesSent = static_cast<int32>(Result);
    return true;
}

bool FSocket::Shutdown(ESocketShutdownMode Mode)
{
    if (Descriptor < 0)
    {
        return false;
    }
    const int How = Mode == ESocketShutdownMode::Read    ? SHUT_RD
                    : Mode == ESocketShutdownMode::Write ? SHUT_WR
                                                         : SHUT_RDWR;
    return ::shutdown(Descriptor, How) == 0;
}

bool FSocket::Close()
{
    // A second Close returns false, so the destructor's Close after an explicit one does nothing.
    if (Descriptor < 0)
    {
        return false;
    }
    ::close(Descriptor);
    Descriptor = -1;
    return true;
}

bool FSocket::SetNonBlocking(bool bNonBlocking)
{
    const int Flags = fcntl(Descriptor, F_GETFL, 0);
    if (Flags < 0)
    {
        return false;
    }
    // Read-modify-write, so every other status flag is kept.
    return fcntl(Descriptor, F_SETFL, bNonBlocking ? (Flags | O_NONBLOCK) : (Flags & ~O_NONBLOCK)) == 0;
}

bool FSocket::SetReceiveBufferSize(int32 Size, int32& NewSize)
{
    const bool bOk = setsockopt(Descriptor, SOL_SOCKET, SO_RCVBUF, &Size, sizeof(Size)) == 0;
    socklen_t Length = sizeof(NewSize);
    // NewSize reports what the kernel actually applied, which can differ from Size. It is read
    // even when setting the size failed.
    getsockopt(Descriptor, SOL_SOCKET, SO_RCVBUF, &NewSize, &Length);
    return bOk;
}

bool FSocket::SetReuseAddr(bool bReuse)
{
    const int Value = bReuse ? 1 : 0;
    return setsockopt(Descriptor, SOL_SOCKET, SO_REUSEADDR, &Value, sizeof(Value)) == 0;
}

bool FSocket::SetNoDelay(bool bNoDelay)
{
    const int Value = bNoDelay ? 1 : 0;
    return setsockopt(Descriptor, IPPROTO_TCP, TCP_NODELAY, &Value, sizeof(Value)) == 0;
}

bool FSocket::Wait(ESocketWaitConditions Condition, std::chrono::milliseconds WaitTime)
{
    pollfd Poll{};
    Poll.fd = Descriptor;
    Poll.events = Condition == ESocketWaitConditions::WaitForRead    ? POLLIN
                  : Condition == ESocketWaitConditions::WaitForWrite ? POLLOUT
                                                                     : (POLLIN | POLLOUT);
    const int Result = ::poll(&Poll, 1, static_cast<int>(WaitTime.count()));
    // A hang-up or error also counts as ready, so a waiter wakes and then finds the failure on its
    // next Recv or Send.
    return Result > 0 && (Poll.revents & (Poll.events | POLLHUP | POLLERR)) != 0;
}

bool FSocket::HasPeerClosed()
{
    uint8 Byte;
    // Peeks one byte without consuming it or blocking. Pending data or EAGAIN means the peer is
    // still there; a result of 0 means an orderly close.
    const ssize_t Result = ::recv(Descriptor, &Byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (Result == 0)
    {
        return true;
    }
    return Result < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

bool FSocket::HasFailed()
{
    int Error = 0;
    socklen_t Length = sizeof(Error);
    // Reading SO_ERROR also clears the pending error, so a second call can return false.
    if (getsockopt(Descriptor, SOL_SOCKET, SO_ERROR, &Error, &Length) != 0)
    {
        return true;
    }
    if (Error != 0)
    {
        return true;
    }
    pollfd Poll{Descriptor, 0, 0};
    // Polling with no requested events still reports POLLERR, POLLHUP and POLLNVAL.
    return ::poll(&Poll, 1, 0) > 0 && (Poll.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

bool FSocket::GetPeerAddress(FIPv4Endpoint& Out) const
{
    sockaddr_in Address{};
    socklen_t Length = sizeof(Address);
    if (getpeername(Descriptor, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
    {
        return false;
    }
    Out = FromSockAddr(Address);
    return true;
}

uint16 FSocket::GetPortNo() const
{
    sockaddr_in Address{};
    socklen_t Length = sizeof(Address);
    if (getsockname(Descriptor, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
    {
        return 0;
    }
    // Useful after binding to port 0, to learn the port the kernel assigned; 0 when the lookup
    // fails.
    return ntohs(Address.sin_port);
}

std::unique_ptr<FSocket> FTcpSocketBuilder::Build() const
{
    const int Descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Descriptor < 0)
    {
        VLOG(LogSockets, Warning, "{}: cannot create a socket: {}", Description, std::strerror(errno));
        return nullptr;
    }
    auto Socket = std::make_unique<FSocket>(Descriptor, Description);
    if (bReusable)
    {
        // Set before bind, so the reuse option applies to this bind.
        Socket->SetReuseAddr(true);
    }
    if (ReceiveBufferSize > 0)
    {
        int32 NewSize = 0;
        Socket->SetReceiveBufferSize(ReceiveBufferSize, NewSize);
    }
    if (bBound)
    {
        const sockaddr_in Address = ToSockAddr(BoundEndpoint);
        if (::bind(Descriptor, reinterpret_cast<const sockaddr*>(&Address), sizeof(Address)) != 0)
        {
            VLOG(LogSockets, Warning, "{}: cannot bind to {}: {}", Description, BoundEndpoint.ToString(),
                std::strerror(errno));
            // Returning drops Socket, whose destructor closes the descriptor; the same holds for
            // each later failure.
            return nullptr;
        }
    }
    if (bListen && ::listen(Descriptor, Backlog) != 0)
    {
        VLOG(LogSockets, Warning, "{}: cannot listen: {}", Description, std::strerror(errno));
        return nullptr;
    }
    if (!bBlocking && !Socket->SetNonBlocking(true))
    {
        return nullptr;
    }
    return Socket;
}

std::unique_ptr<FSocket> ConnectTcp(const FIPv4Endpoint& Endpoint, std::chrono::milliseconds Timeout)
{
    const int Descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Descriptor < 0)
    {
        return nullptr;
    }
    auto Socket = std::make_unique<FSocket>(Descriptor, "client");
    // Non-blocking for the connect only, so that Timeout can bound the wait.
    Socket->SetNonBlocking(true);
    const sockaddr_in Address = ToSockAddr(Endpoint);
    if (::connect(Descriptor, reinterpret_cast<const sockaddr*>(&Address), sizeof(Address)) != 0)
    {
        if (errno != EINPROGRESS || !Socket->Wait(ESocketWaitConditions::WaitForWrite, Timeout))
        {
            return nullptr;
        }
        int Error = 0;
        socklen_t Length = sizeof(Error);
        // Once the socket is writable, SO_ERROR holds the connect result. errno is set to it so
        // the caller can read the reason.
        getsockopt(Descriptor, SOL_SOCKET, SO_ERROR, &Error, &Length);
        if (Error != 0)
        {
            errno = Error;
            return nullptr;
        }
    }
    // The returned socket is blocking again, with Nagle's algorithm off.
    Socket->SetNonBlocking(false);
    Socket->SetNoDelay(true);
    return Socket;
}

FTcpListener::FTcpListener(FSocket& InSocket, std::chrono::milliseconds InWaitTime)
    : Socket(InSocket), WaitTime(InWaitTime)
{}

FTcpListener::~FTcpListener()
{
    Stop();
    // Destroying the thread handle calls Kill, which calls Stop again and writes to WakeFd, so
    // WakeFd is closed only afterwards.
    Thread.reset();
    if (WakeFd >= 0)
    {
        ::close(WakeFd);
    }
}

bool FTcpListener::Start()
{
    // If eventfd fails, WakeFd stays -1. poll ignores a negative descriptor, so a stop is then
    // noticed only when WaitTime runs out.
    WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Set before the thread exists, so IsActive is already true when Start returns true.
    bRunning = true;
    Thread = FRunnableThread::Create(this, "FTcpListener", 128 * 1024);
    if (!Thread)
    {
        bRunning = false;
        return false;
    }
    return true;
}

void FTcpListener::Stop()
{
    bStopping = true;
    if (WakeFd >= 0)
    {
        const uint64_t One = 1;
        // Adds 1 to the eventfd counter. The counter is never read back, so the descriptor stays
        // readable and every later poll in Run returns at once.
        [[maybe_unused]] ssize_t Ignored = ::write(WakeFd, &One, sizeof(One));
    }
    if (Thread)
    {
        Thread->WaitForCompletion();
    }
}

uint32 FTcpListener::Run()
{
    std::chrono::steady_clock::time_point LastAcceptErrorLog{};
    int AcceptErrorsSinceLog = 0;
    while (!bStopping.load())
    {
        // Wait up to WaitTime for a pending connection; a stop request wakes
        // the wait at once.
        pollfd Polls[2] = {{Socket.GetDescriptor(), POLLIN, 0}, {WakeFd, POLLIN, 0}};
        const int Ready = ::poll(Polls, 2, static_cast<int>(WaitTime.count()));
        // Zero or less covers a timeout and an interrupted poll; the loop condition then checks
        // bStopping again.
        if (Ready <= 0 || bStopping.load())
        {
            continue;
        }
        if (!(Polls[0].revents & POLLIN))
        {
            continue;
        }
        // Take every pending connection before waiting again, so a burst of
        // clients does not sit in the (short) listen queue.
        while (!bStopping.load())
        {
            sockaddr_in PeerAddress{};
            socklen_t Length = sizeof(PeerAddress);
            const int Client = ::accept4(Socket.GetDescriptor(), reinterpret_cast<sockaddr*>(&PeerAddress), &Length,
                SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (Client < 0)
            {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                {
                    // Out of descriptors: back off instead of spinning on a
                    // listen socket that stays readable, and say so once in
                    // a while rather than at every retry.
                    const int Error = errno;
                    const auto Now = std::chrono::steady_clock::now();
                    if (Now - LastAcceptErrorLog >= std::chrono::seconds(5))
                    {
                        VLOG(LogSockets, Warning,
                            "{}: cannot accept a connection: {} ({} more since the last such line)",
                            Socket.GetDescription(), std::strerror(Error), AcceptErrorsSinceLog);
                        LastAcceptErrorLog = Now;
                        AcceptErrorsSinceLog = 0;
                    }
                    else
                    {
                        ++AcceptErrorsSinceLog;
                    }
                    ::poll(nullptr, 0, 100);
                }
                break;
            }
            // Accepted with SOCK_NONBLOCK and close-on-exec, so the delegate receives a
            // non-blocking socket.
            FSocket* ClientSocket = new FSocket(Client, "FTcpListener client");
            ClientSocket->SetNoDelay(true);
            const FIPv4Endpoint Peer = FromSockAddr(PeerAddress);
            if (!ConnectionAccepted.IsBound() || !ConnectionAccepted.Execute(ClientSocket, Peer))
            {
                // Deleting the socket closes the client's connection.
                delete ClientSocket;
            }
        }
    }
    bRunning = false;
    return 0;
}
