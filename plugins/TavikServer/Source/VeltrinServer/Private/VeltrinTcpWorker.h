#pragma once
// One accepted connection: a thread that reads one framed request, hands it
// to the game thread and writes the one framed answer queued for it.
#include "Core/CancelFlag.h"
#include "Core/CoreTypes.h"
#include "Core/RunnableThread.h"
#include "Core/Sockets.h"
#include "Core/SpscQueue.h"
#include "CoreUObject/WeakObjectPtr.h"
#include "VeltrinAnswerStream.h"
#include "VeltrinRequestBudget.h"
#include "VeltrinTransportLimits.h"

#include "WireFrame.h"
#include "message.pb.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

class UNetworkManager;
class FParsedRequest;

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
    // Raises Flag (from the worker's thread, at once) when the client closes
    // its end before its answer is out, or now if it has already.
    void CancelOnClientLeft(std::shared_ptr<FCancelFlag> Flag);
    // The client closed its end (or the connection failed) before its answer
    // was sent.
    bool HasClientLeft() const { return bClientLeft.load(); }
    // The oldest request, with the arena it was parsed into; null if none.
    std::unique_ptr<FParsedRequest> DequeueRequest();

private:
    enum class ESocketEvent
    {
        Readable,
        Writable,
        ErrorOnly,
        // Errors and the peer closing its sending side.
        PeerClose,
    };
    enum class EWait
    {
        Ready,
        TimedOut,
        Stopped,
    };
    enum class ESendResult
    {
        Ok,
        Failed,   // the peer is gone or the socket failed
        TimedOut, // no progress for the time-out
        Stopped,  // the worker was asked to stop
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
    bool SendResponse();
    // Sends Count bytes, waiting for room in the socket's buffer for up to
    // SendTimeoutSeconds in all.
    ESendResult SendBytes(const uint8* Data, int64 Count, int64& Sent);
    // Sends a streamed answer; false when it could not be sent whole.
    bool SendStream(FAnswerStream& Stream);
    // An answer of the transport itself, in place of the server's.
    void AnswerError(const std::string& Message);
    void Finish();
    // Marks the client as gone, once: raises the flag given to
    // CancelOnClientLeft and tells the game thread (the manager's
    // OnClientLeft event).
    void NoteClientLeft();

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
    std::atomic<bool> bClientLeft{false};
    // Guards LeaveFlag, set on the game thread and raised on the worker's.
    std::mutex LeaveMutex;
    std::shared_ptr<FCancelFlag> LeaveFlag;
    // What the last WaitForSocket saw on the socket (poll's revents).
    short LastSocketEvents = 0;
    // Raised to end a wait at once; closed when the worker finishes, under
    // the lock, so a late wake never writes to a reused descriptor.
    std::mutex WakeMutex;
    int WakeFd = -1;
};
