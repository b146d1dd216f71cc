#include "VeltrinTcpServer.h"

#include "Core/GameThread.h"
#include "VeltrinRequestArena.h"
#include "VeltrinServerLog.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

IMPLEMENT_UCLASS(UNetworkManager, "NetworkManager", "/Script/VeltrinServer",
    [](UClass& Class) { Class.SetDisplayName("Server to send and receive message"); })

using namespace VeltrinTransport;

namespace {
using FClock = std::chrono::steady_clock;

const char* const RequestTooCostlyText =
    "The request is too large for the server to handle: it holds too many parts. Send fewer items per request.";
const char* const AnswerTooLargeText = "The answer is too large to send. Ask for fewer channels or a smaller image.";
const char* const ServerBusyText = "The server is busy: too many connections are open. Try again shortly.";

double SecondsSince(FClock::time_point Start)
{
    return std::chrono::duration<double>(FClock::now() - Start).count();
}

double ToSeconds(std::chrono::milliseconds Duration)
{
    return std::chrono::duration<double>(Duration).count();
}
}

bool FRequestBudget::TryCharge(int64 Bytes, int64 Limit)
{
    int64 Current = InFlight.load();
    do
    {
        if (Current + Bytes > Limit)
        {
            return false;
        }
    } while (!InFlight.compare_exchange_weak(Current, Current + Bytes));
    return true;
}

void FRequestBudget::Release(int64 Bytes)
{
    InFlight.fetch_sub(Bytes);
}

FBudgetCharge::FBudgetCharge(FBudgetCharge&& Other) noexcept
    : Budget(std::move(Other.Budget)), Charged(std::exchange(Other.Charged, 0))
{}

FBudgetCharge& FBudgetCharge::operator=(FBudgetCharge&& Other) noexcept
{
    if (this != &Other)
    {
        Release();
        Budget = std::move(Other.Budget);
        Charged = std::exchange(Other.Charged, 0);
    }
    return *this;
}

bool FBudgetCharge::TryAdd(int64 Bytes, int64 Limit)
{
    if (Bytes <= 0)
    {
        return true;
    }
    if (!Budget || !Budget->TryCharge(Bytes, Limit))
    {
        return false;
    }
    Charged += Bytes;
    return true;
}

void FBudgetCharge::Release()
{
    if (Budget && Charged > 0)
    {
        Budget->Release(Charged);
    }
    Charged = 0;
}

// Pairs the connection's socket with its id for the reads and writes of Run.
class FTcpWorker::FSocketHelper
{
public:
    explicit FSocketHelper(FTcpWorker& InWorker) : Worker(InWorker) {}

    enum class EResult
    {
        Ok,
        Failed,   // the peer is gone or the socket failed
        TimedOut, // no progress for the time-out
        Stopped,  // the worker was asked to stop
    };

    // Sends Count bytes, waiting for room in the socket's buffer for up to
    // SendTimeoutSeconds in all.
    EResult SendBytes(const uint8* Data, int64 Count, int64& Sent)
    {
        const auto Start = std::chrono::steady_clock::now();
        Sent = 0;
        while (Sent < Count)
        {
            const int64 Left = Count - Sent;
            const int32 Ask = static_cast<int32>(std::min<int64>(Left, SendChunkSize));
            int32 Done = 0;
            while (!Worker.Socket->Send(Data + Sent, Ask, Done))
            {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                {
                    return EResult::Failed;
                }
                const double Elapsed = SecondsSince(Start);
                if (Elapsed > SendTimeoutSeconds)
                {
                    Worker.PostLog(fmt::format("Unable to send packet, Time ran out, {} of maximum {}",
                        static_cast<int64>(Elapsed), static_cast<int>(SendTimeoutSeconds)));
                    return EResult::TimedOut;
                }
                if (Worker.WaitForSocket(ESocketEvent::Writable, PollIntervalMs) == EWait::Stopped)
                {
                    return EResult::Stopped;
                }
            }
            if (Done < 1 || Done > Left)
            {
                Worker.PostLog(fmt::format("Sent wrong amount of bytes, {} of {} left", Done, Left));
                return EResult::Failed;
            }
            Sent += Done;
        }
        return EResult::Ok;
    }

private:
    FTcpWorker& Worker;
};

FTcpWorker::FTcpWorker(FSocket* InSocket, TWeakObjectPtr<UNetworkManager> InOwner, int32 InConnectionId,
    const FTransportLimits& InLimits, std::shared_ptr<FTransportShared> InShared)
    : Owner(InOwner), Socket(InSocket), ConnectionId(InConnectionId), Limits(InLimits), Shared(std::move(InShared))
{
    WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

FTcpWorker::~FTcpWorker()
{
    bRunning.exchange(0);
    Wake();
    if (Thread)
    {
        Thread->WaitForCompletion();
        Thread.reset();
    }
    PostLog("Tcp socket thread destroyed.");
    if (Socket)
    {
        Socket->Shutdown(ESocketShutdownMode::ReadWrite);
        Socket.reset();
    }
    CloseWake();
}

bool FTcpWorker::Init()
{
    // Both flags were raised by StartThread before the thread existed: a
    // stop that arrives before the thread runs must not be undone here.
    return true;
}

void FTcpWorker::Stop()
{
    bRunning.exchange(0);
    Wake();
}

void FTcpWorker::Exit()
{}

bool FTcpWorker::IsActive() const
{
    return bActive.load() != 0;
}

void FTcpWorker::StartThread()
{
    if (Thread)
    {
        return;
    }
    PostLog("Starting Tcp socket thread");
    // Active from the moment the thread is asked for, so that the listener's
    // sweep of finished connections never removes a worker that has not yet
    // begun to run.
    bActive.exchange(1);
    bRunning.exchange(1);
    Thread = FRunnableThread::Create(this, "FTcpWorkerThread", WorkerStackSize, EThreadPriority::Normal, 0);
    if (!Thread)
    {
        PostLog("Unable to start a thread for the connection; closing it");
        Finish();
    }
}

void FTcpWorker::PostLog(const std::string& Message) const
{
    // Written from the thread that has something to say: the log is
    // thread-safe and keeps lines in the order they are written, which for a
    // connection is the order of its steps (its game-thread lines come after
    // the hand-over of the request). Going through the game thread instead
    // would cost it a wake-up per line.
    UNetworkManager::PrintToConsole(Message, ConnectionId);
}

void FTcpWorker::Wake()
{
    std::lock_guard Lock(WakeMutex);
    if (WakeFd >= 0)
    {
        const uint64_t One = 1;
        [[maybe_unused]] ssize_t Ignored = ::write(WakeFd, &One, sizeof(One));
    }
}

void FTcpWorker::CloseWake()
{
    std::lock_guard Lock(WakeMutex);
    if (WakeFd >= 0)
    {
        ::close(WakeFd);
        WakeFd = -1;
    }
}

void FTcpWorker::DrainWake()
{
    uint64_t Value;
    [[maybe_unused]] ssize_t Ignored = ::read(WakeFd, &Value, sizeof(Value));
}

FTcpWorker::EWait FTcpWorker::WaitForSocket(ESocketEvent Event, int32 TimeoutMs)
{
    const short Events = Event == ESocketEvent::Readable ? POLLIN : Event == ESocketEvent::Writable ? POLLOUT : 0;
    pollfd Polls[2] = {
        {Socket->GetDescriptor(), Events, 0},
        {WakeFd, POLLIN, 0},
    };
    const int Ready = ::poll(Polls, 2, TimeoutMs);
    if (Ready > 0 && (Polls[1].revents & POLLIN))
    {
        DrainWake();
    }
    if (bRunning.load() == 0)
    {
        return EWait::Stopped;
    }
    return Ready > 0 ? EWait::Ready : EWait::TimedOut;
}

bool FTcpWorker::ReadRequest()
{
    using EStatus = WireFrame::FFrameReader::EStatus;
    WireFrame::FFrameReader Reader(Limits.MaxRequestSize);
    // Body bytes beyond a small request's are counted against the server's
    // budget as they arrive.
    FBudgetCharge BodyCharge(std::shared_ptr<FRequestBudget>(Shared, &Shared->Budget));
    const auto Accepted = FClock::now();
    auto Deadline = Accepted + Limits.HeaderTimeout;
    auto LastProgress = Accepted;
    double BodySeconds = 0.0;

    while (Reader.GetStatus() == EStatus::NeedMore)
    {
        // A client that keeps bytes coming never lets the read wait, so the
        // stop is looked at on every pass, not only when waiting.
        if (bRunning.load() == 0)
        {
            return false;
        }
        const bool bHeader = !Reader.HasHeader();
        const std::span<char> Room = Reader.Prepare(ChunkSize);
        if (Room.empty())
        {
            break;
        }
        int32 Read = 0;
        const int32 Ask = static_cast<int32>(Room.size());
        if (!Socket->Recv(reinterpret_cast<uint8*>(Room.data()), Ask, Read) || Read > Ask)
        {
            PostLog(!bHeader                       ? "Unable to read full message"
                    : Reader.GetHeaderBytes() == 0 ? "Client closed the connection without a request"
                                                   : "Client closed the connection in the middle of a request header");
            bPeerGone = true;
            return false;
        }
        const auto Now = FClock::now();
        if (Read > 0)
        {
            Reader.Commit(static_cast<size_t>(Read));
            LastProgress = Now;
            if (bHeader && Reader.HasHeader())
            {
                const int64 Length = Reader.GetAnnouncedLength();
                PostLog(fmt::format("Received request of size: {}", Length));
                if (Reader.GetStatus() == EStatus::BadLength)
                {
                    PostLog(fmt::format(
                        "Refused request of size {}: a request must be between 0 and {} bytes; closing the connection",
                        Length, Limits.MaxRequestSize));
                    bPeerGone = true;
                    return false;
                }
                BodySeconds =
                    ToSeconds(Limits.HeaderTimeout) +
                    static_cast<double>(Length) / static_cast<double>(std::max<int64>(Limits.MinBodyBytesPerSecond, 1));
                Deadline =
                    Now + std::chrono::duration_cast<FClock::duration>(std::chrono::duration<double>(BodySeconds));
            }
            else if (!bHeader)
            {
                // A request announcing more than a small one's size is counted
                // from its first byte; a small one never is.
                const bool bLarge = Reader.GetAnnouncedLength() > Limits.SmallRequestSize;
                const int64 Chargeable = bLarge ? Reader.GetBodyReceived() - BodyCharge.GetCharged() : 0;
                if (!BodyCharge.TryAdd(Chargeable, Limits.RequestBudget))
                {
                    PostLog(fmt::format(
                        "Refused request of size {}: the server's budget of {} bytes for requests being read is "
                        "spent; closing the connection",
                        Reader.GetAnnouncedLength(), Limits.RequestBudget));
                    bPeerGone = true;
                    return false;
                }
            }
            continue;
        }
        if (Now >= Deadline)
        {
            PostLog(bHeader ? fmt::format("No request header within {:g} s; closing the connection",
                                  ToSeconds(Limits.HeaderTimeout))
                            : fmt::format("Request of size {} not complete within {:.0f} s; closing the connection",
                                  Reader.GetAnnouncedLength(), BodySeconds));
            bPeerGone = true;
            return false;
        }
        if (!bHeader && Now - LastProgress >= Limits.ProgressTimeout)
        {
            PostLog("Unable to read full message");
            bPeerGone = true;
            return false;
        }
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::min(Deadline - Now, bHeader ? Deadline - Now : LastProgress + Limits.ProgressTimeout - Now));
        const int32 WaitMs = static_cast<int32>(std::clamp<int64>(Left.count() + 1, 1, PollIntervalMs));
        if (WaitForSocket(ESocketEvent::Readable, WaitMs) == EWait::Stopped)
        {
            return false;
        }
    }

    if (Reader.GetStatus() == EStatus::OutOfMemory)
    {
        PostLog(fmt::format(
            "Unable to hold a request of size {}: out of memory; closing the connection", Reader.GetAnnouncedLength()));
        bPeerGone = true;
        return false;
    }
    return HandOver(Reader, BodyCharge);
}

bool FTcpWorker::HandOver(const WireFrame::FFrameReader& Reader, FBudgetCharge& BodyCharge)
{
    const uint8* Body = reinterpret_cast<const uint8*>(Reader.GetBody());
    const int64 Size = Reader.GetAnnouncedLength();
    // Millions of tiny sub-messages make a small body costly once parsed:
    // the cost is measured on the bytes before anything is built.
    const int64 Cost = EstimateRequestParseCost(Body, Size);
    if (Cost > Limits.MaxParseCost)
    {
        PostLog(
            fmt::format("Refused request of size {}: parsing it would take about {} bytes, more than the limit of {}",
                Size, Cost, Limits.MaxParseCost));
        AnswerError(RequestTooCostlyText);
        return true;
    }
    FBudgetCharge ParseCharge(std::shared_ptr<FRequestBudget>(Shared, &Shared->Budget));
    const bool bSmall = Size <= Limits.SmallRequestSize && Cost <= Limits.SmallParseCost;
    if (!bSmall && !ParseCharge.TryAdd(Cost, Limits.RequestBudget))
    {
        PostLog(
            fmt::format("Refused request of size {}: the server's budget of {} bytes for requests being read is spent; "
                        "closing the connection",
                Size, Limits.RequestBudget));
        bPeerGone = true;
        return false;
    }

    // The parse result is deliberately not looked at: whatever was filled in
    // is dispatched, and handlers cope with unset fields.
    auto Request = std::make_unique<FParsedRequest>(std::move(ParseCharge));
    Request->Parse(Body, Size);
    BodyCharge.Release();
    PostLog("Read message successfully");

    Requests.Enqueue(std::move(Request));
    const int32 Id = ConnectionId;
    const TWeakObjectPtr<UNetworkManager> Manager = Owner;
    AsyncTask(ENamedThreads::GameThread, [Id, Manager] {
        if (UNetworkManager* Target = Manager.Get())
        {
            Target->ExecuteOnMessageReceived(Id, Manager);
        }
    });
    return true;
}

void FTcpWorker::AnswerError(const std::string& Message)
{
    orsem::RespondWrapper Answer;
    Answer.mutable_error()->set_error_message(Message);
    LocalAnswer = std::move(Answer);
}

bool FTcpWorker::SendResponse(FSocketHelper& Helper)
{
    FOutgoingAnswer Answer;
    bool bHaveResponse = false;
    if (LocalAnswer)
    {
        Answer.Message = std::move(*LocalAnswer);
        LocalAnswer.reset();
        bHaveResponse = true;
    }
    while (!bHaveResponse && !(bHaveResponse = Responses.Dequeue(Answer)))
    {
        // Woken by a queued response or a stop. The socket is watched for
        // errors only: a client may half-close its end after the request and
        // still wait for the answer.
        const EWait Wait = WaitForSocket(ESocketEvent::ErrorOnly, PollIntervalMs);
        if (Wait == EWait::Stopped)
        {
            return false;
        }
        if (Wait == EWait::Ready && Socket->HasFailed())
        {
            bPeerGone = true;
            return false;
        }
    }

    std::string Frame;
    if (Answer.Stream)
    {
        const int64 BodySize = Answer.Stream->GetFrameSize() - WireFrame::HeaderSize;
        if (BodySize <= Limits.MaxAnswerSize)
        {
            return SendStream(Helper, *Answer.Stream);
        }
        PostLog(fmt::format("Answer of {} bytes is larger than the limit of {}; sending an error instead", BodySize,
            Limits.MaxAnswerSize));
        orsem::RespondWrapper Error;
        Error.mutable_error()->set_error_message(AnswerTooLargeText);
        WireFrame::AppendFrame(Error, Limits.MaxAnswerSize, Frame);
    }
    // Header and body leave as one buffer: one segment for a small answer
    // instead of two. The bytes on the wire are the same.
    else if (!WireFrame::AppendFrame(Answer.Message, Limits.MaxAnswerSize, Frame))
    {
        const size_t Size = Answer.Message.ByteSizeLong();
        PostLog(fmt::format(
            "Answer of {} bytes is larger than the limit of {}; sending an error instead", Size, Limits.MaxAnswerSize));
        orsem::RespondWrapper Error;
        Error.mutable_error()->set_error_message(AnswerTooLargeText);
        WireFrame::AppendFrame(Error, Limits.MaxAnswerSize, Frame);
    }
    Answer.Message.Clear();
    const size_t BodySize = Frame.size() - WireFrame::HeaderSize;

    int64 SentBytes = 0;
    const auto Result =
        Helper.SendBytes(reinterpret_cast<const uint8*>(Frame.data()), static_cast<int64>(Frame.size()), SentBytes);
    if (Result != FSocketHelper::EResult::Ok)
    {
        if (Result != FSocketHelper::EResult::Stopped)
        {
            PostLog(SentBytes < WireFrame::HeaderSize ? "Unable to send packet header" : "Unable to send packet");
            // Part of a frame may be on the wire; nothing after it could be read.
            bPeerGone = Result == FSocketHelper::EResult::Failed || SentBytes > 0;
        }
        return false;
    }
    PostLog(fmt::format("Successfully sent message of size: {}", BodySize));
    return true;
}

namespace {
// Slots between the thread that produces a streamed answer and the worker
// that sends it: the producer fills free slots in turn, the worker sends
// filled ones in the same turn.
class FStreamSlots
{
public:
    // Slots are no larger than the frame: a small answer neither zeroes nor
    // holds megabytes it never fills (freed blocks of that size stay with the
    // allocator of each connection's thread).
    explicit FStreamSlots(int64 FrameSize)
    {
        const int64 SlotSize = std::clamp<int64>(FrameSize, 4096, StreamSlotSize);
        for (FSlot& Slot : Slots)
        {
            Slot.Bytes.resize(static_cast<size_t>(SlotSize));
        }
    }

    // Producer: fills slots until the frame is complete, it fails, or the
    // consumer gives up.
    void Produce(FAnswerStream& Stream)
    {
        for (int64 Turn = 0;; ++Turn)
        {
            FSlot& Slot = Slots[Turn % StreamSlotCount];
            {
                std::unique_lock Lock(Mutex);
                Changed.wait(Lock, [this] { return bCancelled || Filled < StreamSlotCount; });
                if (bCancelled)
                {
                    return;
                }
            }
            const int64 Count = Stream.Produce(std::span<uint8>(Slot.Bytes.data(), Slot.Bytes.size()));
            std::lock_guard Lock(Mutex);
            Slot.Count = Count;
            ++Filled;
            Changed.notify_all();
            if (Count <= 0)
            {
                return;
            }
        }
    }

    // Consumer: the next filled slot's bytes (count 0 at the end, -1 on
    // failure), or nullopt when none is ready within the wait.
    std::optional<std::span<const uint8>> Next(std::chrono::milliseconds Wait, int64& OutCount)
    {
        std::unique_lock Lock(Mutex);
        if (!Changed.wait_for(Lock, Wait, [this] { return Filled > 0; }))
        {
            return std::nullopt;
        }
        const FSlot& Slot = Slots[ConsumeTurn % StreamSlotCount];
        OutCount = Slot.Count;
        return std::span<const uint8>(Slot.Bytes.data(), static_cast<size_t>(std::max<int64>(Slot.Count, 0)));
    }

    void Release()
    {
        std::lock_guard Lock(Mutex);
        ++ConsumeTurn;
        --Filled;
        Changed.notify_all();
    }

    void Cancel()
    {
        std::lock_guard Lock(Mutex);
        bCancelled = true;
        Changed.notify_all();
    }

private:
    struct FSlot
    {
        std::vector<uint8> Bytes;
        int64 Count = 0;
    };
    std::mutex Mutex;
    std::condition_variable Changed;
    FSlot Slots[StreamSlotCount];
    int32 Filled = 0;
    int64 ConsumeTurn = 0;
    bool bCancelled = false;
};
}

bool FTcpWorker::SendStream(FSocketHelper& Helper, FAnswerStream& Stream)
{
    const int64 FrameSize = Stream.GetFrameSize();
    FStreamSlots Slots(FrameSize);
    std::thread Producer([&Slots, &Stream] { Slots.Produce(Stream); });
    int64 SentBytes = 0;
    FSocketHelper::EResult Result = FSocketHelper::EResult::Ok;
    bool bProduced = true;
    while (SentBytes < FrameSize)
    {
        if (bRunning.load() == 0)
        {
            Result = FSocketHelper::EResult::Stopped;
            break;
        }
        int64 Count = 0;
        const std::optional<std::span<const uint8>> Bytes =
            Slots.Next(std::chrono::milliseconds(PollIntervalMs), Count);
        if (!Bytes)
        {
            continue;
        }
        if (Count <= 0 || SentBytes + Count > FrameSize)
        {
            bProduced = false;
            break;
        }
        int64 Sent = 0;
        Result = Helper.SendBytes(Bytes->data(), Count, Sent);
        SentBytes += Sent;
        Slots.Release();
        if (Result != FSocketHelper::EResult::Ok)
        {
            break;
        }
    }
    Slots.Cancel();
    Producer.join();

    if (Result == FSocketHelper::EResult::Stopped)
    {
        return false;
    }
    if (Result != FSocketHelper::EResult::Ok || !bProduced)
    {
        PostLog(SentBytes < WireFrame::HeaderSize ? "Unable to send packet header" : "Unable to send packet");
        // The frame's length is on the wire: whatever follows could not be
        // read as a frame, so the connection ends.
        bPeerGone = true;
        return false;
    }
    PostLog(fmt::format("Successfully sent message of size: {}", FrameSize - WireFrame::HeaderSize));
    return true;
}

void FTcpWorker::Finish()
{
    // The connection carries one exchange: its descriptors are closed now
    // rather than when the worker is swept away.
    if (Socket)
    {
        Socket->Shutdown(ESocketShutdownMode::ReadWrite);
        Socket->Close();
    }
    CloseWake();
    if (bActive.exchange(0) != 0)
    {
        Shared->ActiveConnections.fetch_sub(1);
    }
}

uint32 FTcpWorker::Run()
{
    FSocketHelper Helper(*this);
    try
    {
        if (bRunning.load() != 0 && ReadRequest())
        {
            while (bRunning.load() != 0 && !bPeerGone)
            {
                if (SendResponse(Helper))
                {
                    break;
                }
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        PostLog("Out of memory while serving the connection; closing it");
    }
    Finish();
    return 0;
}

void FTcpWorker::QueueResponse(FOutgoingAnswer&& Answer)
{
    Responses.Enqueue(std::move(Answer));
    Wake();
}

std::unique_ptr<FParsedRequest> FTcpWorker::DequeueRequest()
{
    std::unique_ptr<FParsedRequest> Request;
    Requests.Dequeue(Request);
    return Request;
}

UNetworkManager::~UNetworkManager()
{
    Stop();
    ReceivedEvent.Clear();
    ErrorEvent.Clear();
    ConnectionEvent.Clear();
    std::lock_guard Lock(ConnectionsMutex);
    Connections.clear();
}

bool UNetworkManager::Start(int32 Port)
{
    if (Port == CurrentPort && bRunning)
    {
        VLOG(VeltrinServerLog, Warning, "Server already running");
        return true;
    }
    if (Listener || ListenSocket)
    {
        VLOG(VeltrinServerLog, Warning, "Stopping running server");
        Stop();
    }

    CurrentPort = Port;
    if (Port >= 0 && Port <= 65535)
    {
        ListenSocket = FTcpSocketBuilder("FTcpListener server")
                           .AsReusable()
                           .BoundToEndpoint(FIPv4Endpoint(FIPv4Address::Any, static_cast<uint16>(Port)))
                           .Listening(ListenBacklog)
                           .AsNonBlocking()
                           .Build();
    }
    if (!ListenSocket)
    {
        bRunning = false;
        const std::string Message =
            fmt::format("Cannot start listening on port {}. The port might already be in use.", Port);
        BroadcastError(Message, -1);
        VLOG(VeltrinServerLog, Error, "{}", Message);
        return false;
    }

    int32 NewSize = 0;
    ListenSocket->SetReceiveBufferSize(ListenReceiveBufferSize, NewSize);
    Listener = std::make_unique<FTcpListener>(*ListenSocket, std::chrono::milliseconds(AcceptWaitMs));
    const TWeakObjectPtr<UNetworkManager> WeakThis(this);
    Listener->OnConnectionAccepted() = FTcpListener::FOnConnectionAccepted::CreateLambda(
        [WeakThis, this](FSocket* Socket, const FIPv4Endpoint& Endpoint) {
            // The manager is only destroyed after its listener has stopped, so
            // the weak reference is checked for a manager being torn down.
            return WeakThis.Get() ? Connected(Socket, Endpoint) : false;
        });
    Listener->Start();
    bRunning = true;
    VLOG(VeltrinServerLog, Display, "Start listening on {}", Port);
    return true;
}

bool UNetworkManager::Stop()
{
    bRunning = false;
    auto DisconnectAll = [this] {
        std::vector<int32> Ids;
        {
            std::lock_guard Lock(ConnectionsMutex);
            for (const auto& [Id, Worker] : Connections)
            {
                // Every worker is told first, so that all of them wind down
                // together instead of one after the other.
                Worker->Stop();
                Ids.push_back(Id);
            }
        }
        for (const int32 Id : Ids)
        {
            Disconnect(Id);
        }
    };
    DisconnectAll();
    if (Listener)
    {
        Listener->Stop();
        Listener.reset();
        // A client accepted while the others were being dropped goes too.
        DisconnectAll();
        VLOG(VeltrinServerLog, Display, "Stop Server");
    }
    if (ListenSocket)
    {
        ListenSocket->Shutdown(ESocketShutdownMode::ReadWrite);
        ListenSocket.reset();
    }
    return true;
}

bool UNetworkManager::SendPacket(orsem::RespondWrapper&& Response, int32 ConnectionId)
{
    return QueueAnswer(FOutgoingAnswer{std::move(Response), nullptr}, ConnectionId);
}

bool UNetworkManager::SendStream(std::unique_ptr<FAnswerStream> Stream, int32 ConnectionId)
{
    return QueueAnswer(FOutgoingAnswer{orsem::RespondWrapper(), std::move(Stream)}, ConnectionId);
}

bool UNetworkManager::QueueAnswer(FOutgoingAnswer&& Answer, int32 ConnectionId)
{
    std::shared_ptr<FTcpWorker> Worker;
    {
        std::lock_guard Lock(ConnectionsMutex);
        const auto It = Connections.find(ConnectionId);
        if (It != Connections.end())
        {
            Worker = It->second;
        }
    }
    if (!Worker || !Worker->IsActive())
    {
        VLOG(VeltrinServerLog, Warning, "[{}] Answer not sent: {}", ConnectionId,
            Worker ? "the connection has finished" : "no such connection");
        return false;
    }
    Worker->QueueResponse(std::move(Answer));
    return true;
}

void UNetworkManager::ExecuteOnMessageReceived(int32 ConnectionId, TWeakObjectPtr<UNetworkManager> Manager)
{
    if (!Manager.Get())
    {
        return;
    }
    std::shared_ptr<FTcpWorker> Worker;
    {
        std::lock_guard Lock(ConnectionsMutex);
        const auto It = Connections.find(ConnectionId);
        if (It == Connections.end())
        {
            return;
        }
        Worker = It->second;
    }
    // The request and everything parsed into its arena go when it has been
    // handled; a handler that keeps it takes a copy.
    const std::unique_ptr<FParsedRequest> Parsed = Worker->DequeueRequest();
    BroadcastReceived(Parsed ? Parsed->Get() : orsem::RequestWrapper::default_instance(), ConnectionId);
}

void UNetworkManager::PrintToConsole(const std::string& Message, int32 ConnectionId)
{
    VLOG(VeltrinServerLog, Log, "[{}] {}", ConnectionId, Message);
}

int32 UNetworkManager::GetListeningPort() const
{
    return (bRunning && ListenSocket) ? ListenSocket->GetPortNo() : -1;
}

int32 UNetworkManager::GetNumConnections() const
{
    std::lock_guard Lock(ConnectionsMutex);
    return static_cast<int32>(Connections.size());
}

void UNetworkManager::SetLimits(const FTransportLimits& InLimits)
{
    std::lock_guard Lock(ConnectionsMutex);
    Limits = InLimits;
}

FTransportLimits UNetworkManager::GetLimits() const
{
    std::lock_guard Lock(ConnectionsMutex);
    return Limits;
}

void UNetworkManager::RefuseConnection(FSocket& Socket, const FIPv4Endpoint& Endpoint, int32 Active, int32 Limit)
{
    // One small frame always fits a fresh socket's buffer; whether the client
    // reads it or sees the close, it learns at once.
    std::string Frame;
    orsem::RespondWrapper Busy;
    Busy.mutable_error()->set_error_message(ServerBusyText);
    WireFrame::AppendFrame(Busy, WireFrame::MaxAnswerSize, Frame);
    int32 Sent = 0;
    Socket.Send(reinterpret_cast<const uint8*>(Frame.data()), static_cast<int32>(Frame.size()), Sent);
    Socket.Shutdown(ESocketShutdownMode::Write);
    // A request already here is read and dropped: closing on unread bytes
    // would reset the connection and could cost the client the answer.
    uint8 Discard[4096];
    for (int32 Read = 0, Total = 0; Total < 64 * 1024 && Socket.Recv(Discard, sizeof(Discard), Read) && Read > 0;
         Total += Read)
    {}

    // A flood of refusals writes a line a second, not one per connection.
    ++RefusedSinceLog;
    const auto Now = FClock::now();
    if (Now - LastRefusalLog >= std::chrono::seconds(1))
    {
        VLOG(VeltrinServerLog, Warning,
            "Refused {} connection(s), the last from {}: {} connections are open, the limit is {}", RefusedSinceLog,
            Endpoint.ToString(), Active, Limit);
        LastRefusalLog = Now;
        RefusedSinceLog = 0;
    }
}

bool UNetworkManager::Connected(FSocket* Socket, const FIPv4Endpoint& Endpoint)
{
    // Sweep finished connections. Their threads have ended, so destroying
    // them here does not wait.
    std::vector<std::shared_ptr<FTcpWorker>> Finished;
    FTransportLimits ConnectionLimits;
    int32 Id;
    {
        std::lock_guard Lock(ConnectionsMutex);
        for (auto It = Connections.begin(); It != Connections.end();)
        {
            if (!It->second->IsActive())
            {
                It->second->Stop();
                Finished.push_back(std::move(It->second));
                It = Connections.erase(It);
            }
            else
            {
                ++It;
            }
        }
        ConnectionLimits = Limits;
        const int32 Active = Shared->ActiveConnections.load();
        if (Active >= Limits.MaxConnections)
        {
            RefuseConnection(*Socket, Endpoint, Active, Limits.MaxConnections);
            return false;
        }
        Shared->ActiveConnections.fetch_add(1);
        Id = NextConnectionId++;
    }
    Finished.clear();

    BroadcastConnected(Endpoint.ToString(), Id);

    auto Worker =
        std::make_shared<FTcpWorker>(Socket, TWeakObjectPtr<UNetworkManager>(this), Id, ConnectionLimits, Shared);
    {
        std::lock_guard Lock(ConnectionsMutex);
        Connections[Id] = Worker;
    }
    Worker->StartThread();
    return true;
}

void UNetworkManager::Disconnect(int32 ConnectionId)
{
    std::shared_ptr<FTcpWorker> Worker;
    {
        std::lock_guard Lock(ConnectionsMutex);
        const auto It = Connections.find(ConnectionId);
        if (It == Connections.end())
        {
            return;
        }
        Worker = std::move(It->second);
        Connections.erase(It);
    }
    // Destroyed outside the lock: it waits for its thread.
    Worker->Stop();
}

void UNetworkManager::BroadcastConnected(const std::string& Endpoint, int32 ConnectionId)
{
    ConnectionEvent.Broadcast(Endpoint, ConnectionId);
}

void UNetworkManager::BroadcastError(const std::string& Message, int32 ConnectionId)
{
    ErrorEvent.Broadcast(Message, ConnectionId);
}

void UNetworkManager::BroadcastReceived(const orsem::RequestWrapper& Request, int32 ConnectionId)
{
    ReceivedEvent.Broadcast(Request, ConnectionId);
}
