/*
 * Drives a server's socket from a test, one raw write at a time. Each instance holds one loopback
 * socket in Fd, and every call uses that descriptor. The class offers raw writes, a frame read
 * bounded by a deadline, and a wait for the peer to close. Close and a failed connect set Fd to
 * -1, which IsConnected then reports.
 */
#include "RawClient.h"

#include "WireFrame.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

FRawClient::FRawClient(int Port)
{
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Address.sin_port = htons(static_cast<uint16_t>(Port));
    // On a failed connect the socket is closed and Fd ends at -1, so the test can see the failure
    // through IsConnected.
    if (::connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0)
    {
        ::close(Fd);
        Fd = -1;
        return;
    }
    // Nagle's algorithm is turned off, so each small write is sent at once rather than held and
    // merged with later ones.
    const int One = 1;
    ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof(One));
}

FRawClient::~FRawClient()
{
    Close();
}

void FRawClient::Close()
{
    if (Fd >= 0)
    {
        ::close(Fd);
        Fd = -1;
    }
}

void FRawClient::ShutdownWrite()
{
    ::shutdown(Fd, SHUT_WR);
}

bool FRawClient::SendBytes(const std::string& Bytes)
{
    size_t Sent = 0;
    while (Sent < Bytes.size())
    {
        // send may accept only part of the buffer, so the loop resumes after what was taken.
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
        const ssize_t N = ::send(Fd, Bytes.data() + Sent, Bytes.size() - Sent, MSG_NOSIGNAL);
        if (N <= 0)
        {
            // Some bytes may already have gone out when this returns false.
            return false;
        }
        Sent += static_cast<size_t>(N);
    }
    return true;
}

bool FRawClient::ReadFrame(std::string& Body, std::chrono::milliseconds Timeout)
{
    // One deadline covers the whole frame, and each poll gets only the time left. A server that
    // trickles bytes therefore cannot stretch the wait past Timeout.
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    WireFrame::FFrameReader Reader(WireFrame::MaxAnswerSize);
    while (Reader.GetStatus() == WireFrame::FFrameReader::EStatus::NeedMore)
    {
        const std::span<char> Room = Reader.Prepare(64 * 1024);
        const auto Left =
            std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count();
        pollfd Poll{Fd, POLLIN, 0};
        // An empty Room, a passed deadline, or a poll that times out or fails all end the read
        // with false.
        if (Room.empty() || Left <= 0 || ::poll(&Poll, 1, static_cast<int>(Left)) <= 0)
        {
            return false;
        }
        // A recv of 0 is the server's EOF arriving before the frame completed.
        const ssize_t N = ::recv(Fd, Room.data(), Room.size(), 0);
        if (N <= 0)
        {
            return false;
        }
        Reader.Commit(static_cast<size_t>(N));
    }
    // The loop ends on any status other than NeedMore, and only Complete yields a body.
    if (Reader.GetStatus() != WireFrame::FFrameReader::EStatus::Complete)
    {
        return false;
    }
    // Exactly the announced length is copied. Anything else the local Reader received is dropped
    // with it.
    Body.assign(Reader.GetBody(), static_cast<size_t>(Reader.GetAnnouncedLength()));
    return true;
}

bool FRawClient::WaitForClose(std::chrono::milliseconds Timeout)
{
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    for (;;)
    {
        const auto Left =
            std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count();
        pollfd Poll{Fd, POLLIN, 0};
        if (Left <= 0 || ::poll(&Poll, 1, static_cast<int>(Left)) <= 0)
        {
            return false;
        }
        char Byte;
        const ssize_t N = ::recv(Fd, &Byte, 1, 0);
        // Both an orderly close (0) and a reset count as closed. A data byte that arrives instead
        // is discarded, and the wait goes on.
        if (N == 0 || (N < 0 && errno == ECONNRESET))
        {
            return true;
        }
        if (N < 0)
        {
            return false;
        }
    }
}
