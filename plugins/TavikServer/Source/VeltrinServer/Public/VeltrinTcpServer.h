#pragma once
// The transport: listens on one TCP port, gives each accepted connection a
// worker thread that reads one framed request and writes one framed response,
// and hands requests to the game thread.
//
// Frame: 12 ASCII decimal digits giving the body length, then the body (a
// serialised RequestWrapper or RespondWrapper).
#include "Core/CoreTypes.h"
#include "Core/Delegates.h"
#include "Core/RunnableThread.h"
#include "Core/Sockets.h"
#include "Core/SpscQueue.h"
#include "CoreUObject/Object.h"
#include "CoreUObject/WeakObjectPtr.h"

#include "message.pb.h"

#include <atomic>
#include <functional>
#include <vector>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace VeltrinTransport {
inline constexpr int32 HeaderSize = 12;
inline constexpr int32 ChunkSize = 4096;
inline constexpr int32 PollIntervalMs = 200;
inline constexpr double SendTimeoutSeconds = 10.0;
// A body that makes no progress for this long is given up.
inline constexpr double ReceiveTimeoutSeconds = 10.0;
inline constexpr int32 ListenReceiveBufferSize = 65536;
// A queue of 8 pending connections overflowed under a burst of clients, who
// then waited on the kernel's handshake retransmissions for up to a minute.
inline constexpr int32 ListenBacklog = 256;
inline constexpr int32 AcceptWaitMs = 1000;
// Requests are small; a header announcing more than this is refused before
// anything is allocated.
inline constexpr int64 MaxRequestSize = 64ll * 1024 * 1024;
// The worker's stack. It has to hold a request parse nested as deep as the
// protocol library allows (100 levels), which takes about 36 KiB: 32 KiB
// overflows. 128 KiB leaves room to spare; sanitizer builds have far larger
// frames.
#if defined(__SANITIZE_ADDRESS__)
#define VELTRIN_SANITIZED_STACKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRIN_SANITIZED_STACKS 1
#endif
#endif
#ifdef VELTRIN_SANITIZED_STACKS
inline constexpr uint32 WorkerStackSize = 0x100000;
#else
inline constexpr uint32 WorkerStackSize = 0x20000;
#endif

// Reads the header the way the C library's atoi does (leading white space,
// one sign, digits up to the first non-digit) without overflowing: any value
// beyond the int64 range saturates.
int64 ParseFrameLength(const char* Header, int32 Size = HeaderSize);
// Twelve zero-padded digits.
std::string FormatFrameHeader(uint64 Length);
}

class UNetworkManager;

class FTcpWorker : public FRunnable, public std::enable_shared_from_this<FTcpWorker>
{
public:
    FTcpWorker(FSocket* InSocket, TWeakObjectPtr<UNetworkManager> InOwner, int32 InConnectionId);
    ~FTcpWorker() override;

    bool Init() override;
    uint32 Run() override;
    void Stop() override;
    void Exit() override;

    // Logs "Starting Tcp socket thread" and starts the thread, once.
    void StartThread();

    bool IsActive() const;
    int32 GetConnectionId() const { return ConnectionId; }

    // Game thread.
    void QueueResponse(orsem::RespondWrapper&& Response);
    bool DequeueRequest(orsem::RequestWrapper& Out);

private:
    class FSocketHelper;
    enum class ESocketEvent
    {
        Readable,
        Writable,
        ErrorOnly,
    };
    enum class EWait
    {
        Ready,
        TimedOut,
        Stopped,
    };

    // Writes "[id] text" to the log.
    void PostLog(const std::string& Message) const;
    // Waits until the socket has the event (or an error), the wake signal is
    // raised, or the time-out passes.
    EWait WaitForSocket(ESocketEvent Event, int32 TimeoutMs);
    void DrainWake();
    void Wake();
    bool ReadRequest(FSocketHelper& Helper);
    bool SendResponse(FSocketHelper& Helper);

    std::unique_ptr<FRunnableThread> Thread;
    TWeakObjectPtr<UNetworkManager> Owner;
    TSpscQueue<orsem::RequestWrapper> Requests;
    TSpscQueue<orsem::RespondWrapper> Responses;
    std::unique_ptr<FSocket> Socket;
    int32 ConnectionId;
    std::atomic<int32> bRunning{0};
    std::atomic<int32> bActive{0};
    // Set by the worker when its peer is gone: nothing more can be read or
    // written on this connection.
    bool bPeerGone = false;
    int WakeFd = -1;
};

using FReceivedEvent = TMulticastDelegate<const orsem::RequestWrapper&, int32>;
using FErrorEvent = TMulticastDelegate<const std::string&, int32>;
using FConnectedEvent = TMulticastDelegate<const std::string&, int32>;

class UNetworkManager : public UObject
{
    DECLARE_UCLASS(UNetworkManager, UObject)

public:
    UNetworkManager() = default;
    ~UNetworkManager() override;

    bool Start(int32 Port);
    bool Stop();
    bool IsRunning() const { return bRunning; }
    // Takes the answer by move: an image answer reaches the worker without a
    // copy on the game thread. A refused answer is logged with the id.
    bool SendPacket(orsem::RespondWrapper&& Response, int32 ConnectionId);

    FConnectedEvent& OnConnection() { return ConnectionEvent; }
    FErrorEvent& OnError() { return ErrorEvent; }
    FReceivedEvent& OnReceived() { return ReceivedEvent; }

    void ExecuteOnMessageReceived(int32 ConnectionId, TWeakObjectPtr<UNetworkManager> Manager);
    static void PrintToConsole(const std::string& Message, int32 ConnectionId);

    // The port actually listened on (the one asked for, or the system's pick
    // when asked for 0); -1 when stopped.
    int32 GetListeningPort() const;
    int32 GetNumConnections() const;

private:
    bool Connected(FSocket* Socket, const FIPv4Endpoint& Endpoint);
    void Disconnect(int32 ConnectionId);
    void BroadcastConnected(const std::string& Endpoint, int32 ConnectionId);
    void BroadcastError(const std::string& Message, int32 ConnectionId);
    void BroadcastReceived(const orsem::RequestWrapper& Request, int32 ConnectionId);

    // Guards Connections and NextConnectionId: the listener thread inserts,
    // the game thread looks up and removes.
    mutable std::mutex ConnectionsMutex;
    int32 NextConnectionId = 0;
    std::map<int32, std::shared_ptr<FTcpWorker>> Connections;
    std::unique_ptr<FTcpListener> Listener;
    std::unique_ptr<FSocket> ListenSocket;
    int32 CurrentPort = -1;
    bool bRunning = false;
    FReceivedEvent ReceivedEvent;
    FErrorEvent ErrorEvent;
    FConnectedEvent ConnectionEvent;
};
