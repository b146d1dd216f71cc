#pragma once
// POSIX TCP sockets with the operations the transport calls: a builder for
// listening sockets, a listener thread that accepts clients, and non-blocking
// client sockets that can also be waited on.
#include "Core/CoreTypes.h"
#include "Core/Delegates.h"
#include "Core/RunnableThread.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

struct FIPv4Address
{
    uint32 Value = 0; // host byte order: 127.0.0.1 is 0x7F000001
    static const FIPv4Address Any;
    static const FIPv4Address Loopback;
    static bool Parse(const std::string& Text, FIPv4Address& Out);
    std::string ToString() const;
};

struct FIPv4Endpoint
{
    FIPv4Address Address;
    uint16 Port = 0;
    FIPv4Endpoint() = default;
    FIPv4Endpoint(FIPv4Address InAddress, uint16 InPort) : Address(InAddress), Port(InPort) {}
    // Dotted address, a colon, the port.
    std::string ToString() const;
};

enum class ESocketShutdownMode
{
    Read,
    Write,
    ReadWrite,
};

enum class ESocketWaitConditions
{
    WaitForRead,
    WaitForWrite,
    WaitForReadOrWrite,
};

class FSocket
{
public:
    FSocket(int InDescriptor, std::string InDescription);
    ~FSocket();
    FSocket(const FSocket&) = delete;
    FSocket& operator=(const FSocket&) = delete;

    // Receives at most BufferSize bytes. False on an error or when the peer
    // has closed the stream (BytesRead 0); true with BytesRead 0 when a
    // non-blocking socket has nothing pending.
    bool Recv(uint8* Data, int32 BufferSize, int32& BytesRead);
    // Sends at most Count bytes. False when nothing could be sent (a
    // non-blocking socket whose buffer is full, or an error).
    bool Send(const uint8* Data, int32 Count, int32& BytesSent);
    bool Shutdown(ESocketShutdownMode Mode);
    bool Close();
    bool SetNonBlocking(bool bNonBlocking = true);
    bool SetReceiveBufferSize(int32 Size, int32& NewSize);
    bool SetReuseAddr(bool bReuse = true);
    bool SetNoDelay(bool bNoDelay = true);
    // True when the condition holds within WaitTime (a zero time polls).
    bool Wait(ESocketWaitConditions Condition, std::chrono::milliseconds WaitTime);
    // True once the peer has closed its end (or the connection failed).
    bool HasPeerClosed();
    // True when the connection is in error (reset by the peer, for one).
    bool HasFailed();
    bool GetPeerAddress(FIPv4Endpoint& Out) const;
    uint16 GetPortNo() const;

    int GetDescriptor() const { return Descriptor; }
    const std::string& GetDescription() const { return Description; }

private:
    int Descriptor;
    std::string Description;
};

class FTcpSocketBuilder
{
public:
    explicit FTcpSocketBuilder(std::string InDescription) : Description(std::move(InDescription)) {}

    FTcpSocketBuilder& AsReusable()
    {
        bReusable = true;
        return *this;
    }
    FTcpSocketBuilder& AsNonBlocking()
    {
        bBlocking = false;
        return *this;
    }
    FTcpSocketBuilder& AsBlocking()
    {
        bBlocking = true;
        return *this;
    }
    FTcpSocketBuilder& BoundToEndpoint(const FIPv4Endpoint& Endpoint)
    {
        BoundEndpoint = Endpoint;
        bBound = true;
        return *this;
    }
    FTcpSocketBuilder& Listening(int32 MaxBacklog)
    {
        bListen = true;
        Backlog = MaxBacklog;
        return *this;
    }
    FTcpSocketBuilder& WithReceiveBufferSize(int32 Size)
    {
        ReceiveBufferSize = Size;
        return *this;
    }

    // The socket, or null when it cannot be created, bound or put to
    // listening (the reason is logged in LogSockets).
    std::unique_ptr<FSocket> Build() const;

private:
    std::string Description;
    bool bReusable = false;
    bool bBlocking = true;
    bool bBound = false;
    FIPv4Endpoint BoundEndpoint;
    bool bListen = false;
    int32 Backlog = 0;
    int32 ReceiveBufferSize = 0;
};

// Connects a blocking client socket; null on failure.
std::unique_ptr<FSocket> ConnectTcp(const FIPv4Endpoint& Endpoint, std::chrono::milliseconds Timeout);

// Accepts clients of a listening socket on its own thread ("FTcpListener").
// The delegate receives each accepted socket (non-blocking) with the peer's
// endpoint; when it returns true it owns the socket, when false the listener
// closes it.
class FTcpListener : private FRunnable
{
public:
    using FOnConnectionAccepted = TDelegate<bool(FSocket*, const FIPv4Endpoint&)>;

    // The listener does not own InSocket.
    FTcpListener(FSocket& InSocket, std::chrono::milliseconds InWaitTime);
    ~FTcpListener() override;

    FOnConnectionAccepted& OnConnectionAccepted() { return ConnectionAccepted; }
    // Starts the accept thread; false when it cannot be created.
    bool Start();
    void Stop() override;
    bool IsActive() const { return bRunning.load(); }

private:
    uint32 Run() override;

    FSocket& Socket;
    std::chrono::milliseconds WaitTime;
    FOnConnectionAccepted ConnectionAccepted;
    std::atomic<bool> bRunning{false};
    std::atomic<bool> bStopping{false};
    std::unique_ptr<FRunnableThread> Thread;
    int WakeFd = -1;
};
