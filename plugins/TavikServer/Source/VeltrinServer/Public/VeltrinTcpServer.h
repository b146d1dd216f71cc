#pragma once
// The transport: listens on one TCP port, gives each accepted connection a
// worker thread that reads one framed request and writes one framed response,
// and hands requests to the game thread.
//
// Frames are those of WireFrame.h; what a connection may cost is bounded by
// FTransportLimits.
#include "Core/CoreTypes.h"
#include "Core/Delegates.h"
#include "Core/RunnableThread.h"
#include "Core/Sockets.h"
#include "Core/SpscQueue.h"
#include "CoreUObject/Object.h"
#include "CoreUObject/WeakObjectPtr.h"

#include "WireFrame.h"
#include "message.pb.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace VeltrinTransport {
// Reads move at most this much per call.
inline constexpr int32 ChunkSize = 4096;
// Writes move up to this much per call: a 33 MB image answer in 4 KiB
// writes spent a third of its time in the socket layer's per-call cost.
inline constexpr int32 SendChunkSize = 1 << 20;
// A streamed answer is produced into this many slots of this size while the
// slots produced before it are sent.
inline constexpr int32 StreamSlotCount = 3;
inline constexpr int32 StreamSlotSize = 1 << 20;
inline constexpr int32 PollIntervalMs = 200;
inline constexpr double SendTimeoutSeconds = 10.0;
inline constexpr int32 ListenReceiveBufferSize = 65536;
// A queue of 8 pending connections overflowed under a burst of clients, who
// then waited on the kernel's handshake retransmissions for up to a minute.
inline constexpr int32 ListenBacklog = 256;
inline constexpr int32 AcceptWaitMs = 1000;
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
}

// What one connection, and all of them together, may cost the server. The
// defaults are the documented ones (docs/protocol.md); a new limit applies to
// the connections accepted after it is set.
struct FTransportLimits
{
    // Connections served at once; the excess is refused at accept.
    int32 MaxConnections = 256;
    // The largest request body read, and the largest answer body sent.
    int64 MaxRequestSize = WireFrame::MaxRequestSize;
    int64 MaxAnswerSize = WireFrame::MaxAnswerSize;
    // Request memory of all connections together, counted as bytes arrive
    // and as requests are parsed. A request whose body is at most
    // SmallRequestSize and whose parse costs at most SmallParseCost is never
    // counted, so it is never refused because large ones are pending.
    int64 RequestBudget = 256ll << 20;
    int64 SmallRequestSize = 64 * 1024;
    int64 SmallParseCost = 256 * 1024;
    // The most one request's parse may take (its objects, strings and
    // unknown fields); more is answered with an error.
    int64 MaxParseCost = 64ll << 20;
    // The header must be in this long after the connection is accepted.
    std::chrono::milliseconds HeaderTimeout{10000};
    // A body that makes no progress for this long is given up.
    std::chrono::milliseconds ProgressTimeout{10000};
    // And the whole body must be in within HeaderTimeout plus its announced
    // length at this rate.
    int64 MinBodyBytesPerSecond = 32 * 1024;
};

// Request bytes in flight, shared by the manager and its workers (which may
// outlive it for a moment).
class FRequestBudget
{
public:
    // Adds Bytes when the total stays within Limit.
    bool TryCharge(int64 Bytes, int64 Limit);
    void Release(int64 Bytes);
    int64 GetInFlight() const { return InFlight.load(); }

private:
    std::atomic<int64> InFlight{0};
};

// What one request holds of a budget; released when it goes.
class FBudgetCharge
{
public:
    FBudgetCharge() = default;
    explicit FBudgetCharge(std::shared_ptr<FRequestBudget> InBudget) : Budget(std::move(InBudget)) {}
    FBudgetCharge(FBudgetCharge&& Other) noexcept;
    FBudgetCharge& operator=(FBudgetCharge&& Other) noexcept;
    ~FBudgetCharge() { Release(); }

    bool TryAdd(int64 Bytes, int64 Limit);
    void Release();
    int64 GetCharged() const { return Charged; }

private:
    std::shared_ptr<FRequestBudget> Budget;
    int64 Charged = 0;
};

class UNetworkManager;
class FParsedRequest;

// An answer whose frame is produced while it is sent, by a thread of its
// connection: a large answer (an image) never exists whole in memory, and
// producing it (encryption) overlaps writing it to the socket.
class FAnswerStream
{
public:
    virtual ~FAnswerStream() = default;
    // Bytes of the whole frame, header included.
    virtual int64 GetFrameSize() const = 0;
    // Writes the next bytes of the frame to Out and returns their count: at
    // least one while the frame is not complete (Out holds at least 64
    // bytes), 0 once it is. -1 when the rest cannot be produced (the stream
    // logs why); the connection then ends.
    virtual int64 Produce(std::span<uint8> Out) = 0;
};

// What the game thread hands to a worker: a message, or a stream.
struct FOutgoingAnswer
{
    orsem::RespondWrapper Message;
    std::unique_ptr<FAnswerStream> Stream;
};

// The state every worker of a manager shares with it.
struct FTransportShared
{
    FRequestBudget Budget;
    std::atomic<int32> ActiveConnections{0};
};

class FTcpWorker : public FRunnable, public std::enable_shared_from_this<FTcpWorker>
{
public:
    FTcpWorker(FSocket* InSocket, TWeakObjectPtr<UNetworkManager> InOwner, int32 InConnectionId,
        const FTransportLimits& InLimits, std::shared_ptr<FTransportShared> InShared);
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
    void QueueResponse(FOutgoingAnswer&& Answer);
    // The oldest request, with the arena it was parsed into; null if none.
    std::unique_ptr<FParsedRequest> DequeueRequest();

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
    void CloseWake();
    // Reads one request and hands it to the game thread (true), or prepares
    // the worker's own answer in LocalAnswer (true); false ends the
    // connection.
    bool ReadRequest();
    // Parses a complete body and hands the request over.
    bool HandOver(const WireFrame::FFrameReader& Reader, FBudgetCharge& BodyCharge);
    bool SendResponse(FSocketHelper& Helper);
    // Sends a streamed answer; false when it could not be sent whole.
    bool SendStream(FSocketHelper& Helper, FAnswerStream& Stream);
    // An answer of the transport itself, in place of the server's.
    void AnswerError(const std::string& Message);
    void Finish();

    std::unique_ptr<FRunnableThread> Thread;
    TWeakObjectPtr<UNetworkManager> Owner;
    TSpscQueue<std::unique_ptr<FParsedRequest>> Requests;
    TSpscQueue<FOutgoingAnswer> Responses;
    std::unique_ptr<FSocket> Socket;
    int32 ConnectionId;
    FTransportLimits Limits;
    std::shared_ptr<FTransportShared> Shared;
    std::optional<orsem::RespondWrapper> LocalAnswer;
    std::atomic<int32> bRunning{0};
    std::atomic<int32> bActive{0};
    // Set by the worker when its peer is gone: nothing more can be read or
    // written on this connection.
    bool bPeerGone = false;
    // Raised to end a wait at once; closed when the worker finishes, under
    // the lock, so a late wake never writes to a reused descriptor.
    std::mutex WakeMutex;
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
    // The same for an answer produced while it is sent.
    bool SendStream(std::unique_ptr<FAnswerStream> Stream, int32 ConnectionId);

    FConnectedEvent& OnConnection() { return ConnectionEvent; }
    FErrorEvent& OnError() { return ErrorEvent; }
    FReceivedEvent& OnReceived() { return ReceivedEvent; }

    void ExecuteOnMessageReceived(int32 ConnectionId, TWeakObjectPtr<UNetworkManager> Manager);
    static void PrintToConsole(const std::string& Message, int32 ConnectionId);

    // The port actually listened on (the one asked for, or the system's pick
    // when asked for 0); -1 when stopped.
    int32 GetListeningPort() const;
    int32 GetNumConnections() const;

    // The limits for connections accepted from now on.
    void SetLimits(const FTransportLimits& InLimits);
    FTransportLimits GetLimits() const;
    // Request bytes held by all connections, as counted against the budget.
    int64 GetRequestBytesInFlight() const { return Shared->Budget.GetInFlight(); }

private:
    bool Connected(FSocket* Socket, const FIPv4Endpoint& Endpoint);
    bool QueueAnswer(FOutgoingAnswer&& Answer, int32 ConnectionId);
    // Tells a client over the limit so, and logs it at most once a second.
    void RefuseConnection(FSocket& Socket, const FIPv4Endpoint& Endpoint, int32 Active, int32 Limit);
    void Disconnect(int32 ConnectionId);
    void BroadcastConnected(const std::string& Endpoint, int32 ConnectionId);
    void BroadcastError(const std::string& Message, int32 ConnectionId);
    void BroadcastReceived(const orsem::RequestWrapper& Request, int32 ConnectionId);

    // Guards Connections and NextConnectionId: the listener thread inserts,
    // the game thread looks up and removes.
    mutable std::mutex ConnectionsMutex;
    FTransportLimits Limits;
    std::shared_ptr<FTransportShared> Shared = std::make_shared<FTransportShared>();
    std::chrono::steady_clock::time_point LastRefusalLog{};
    int32 RefusedSinceLog = 0;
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
