#include "VeltrinTcpServer.h"

#include "Core/GameThread.h"
#include "VeltrinServerLog.h"

#include <cctype>
#include <chrono>
#include <climits>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

IMPLEMENT_UCLASS(UNetworkManager, "NetworkManager", "/Script/VeltrinServer", [](UClass& Class) {
    Class.SetDisplayName("Server to send and receive message");
})

namespace VeltrinTransport {

int64 ParseFrameLength(const char* Header, int32 Size)
{
    int32 I = 0;
    while (I < Size && std::isspace(static_cast<unsigned char>(Header[I])))
    {
        ++I;
    }
    bool bNegative = false;
    if (I < Size && (Header[I] == '+' || Header[I] == '-'))
    {
        bNegative = Header[I] == '-';
        ++I;
    }
    int64 Value = 0;
    for (; I < Size && Header[I] >= '0' && Header[I] <= '9'; ++I)
    {
        const int Digit = Header[I] - '0';
        if (Value > (LLONG_MAX - Digit) / 10)
        {
            return bNegative ? LLONG_MIN : LLONG_MAX;
        }
        Value = Value * 10 + Digit;
    }
    return bNegative ? -Value : Value;
}

std::string FormatFrameHeader(uint64 Length)
{
    return fmt::format("{:012}", Length);
}

} // namespace VeltrinTransport

using namespace VeltrinTransport;

namespace {
double SecondsSince(std::chrono::steady_clock::time_point Start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}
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

    // Fills Data with Count bytes, waiting for them; gives up after
    // ReceiveTimeoutSeconds without progress.
    EResult ReceiveBytes(uint8* Data, int64 Count)
    {
        int64 Received = 0;
        auto LastProgress = std::chrono::steady_clock::now();
        while (Received < Count)
        {
            int32 Read = 0;
            const int32 Ask = static_cast<int32>(std::min<int64>(Count - Received, ChunkSize));
            if (!Worker.Socket->Recv(Data + Received, Ask, Read))
            {
                return EResult::Failed;
            }
            if (Read > Ask)
            {
                return EResult::Failed;
            }
            if (Read > 0)
            {
                Received += Read;
                LastProgress = std::chrono::steady_clock::now();
                continue;
            }
            if (SecondsSince(LastProgress) > ReceiveTimeoutSeconds)
            {
                return EResult::TimedOut;
            }
            if (Worker.WaitForSocket(ESocketEvent::Readable, PollIntervalMs) == EWait::Stopped)
            {
                return EResult::Stopped;
            }
        }
        return EResult::Ok;
    }

    // Sends Count bytes, waiting for room in the socket's buffer for up to
    // SendTimeoutSeconds in all.
    EResult SendBytes(const uint8* Data, int64 Count, int64& Sent)
    {
        const auto Start = std::chrono::steady_clock::now();
        Sent = 0;
        while (Sent < Count)
        {
            const int64 Left = Count - Sent;
            const int32 Ask = static_cast<int32>(std::min<int64>(Left, ChunkSize));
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

FTcpWorker::FTcpWorker(FSocket* InSocket, TWeakObjectPtr<UNetworkManager> InOwner, int32 InConnectionId)
    : Owner(InOwner)
    , Socket(InSocket)
    , ConnectionId(InConnectionId)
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
    if (WakeFd >= 0)
    {
        ::close(WakeFd);
    }
}

bool FTcpWorker::Init()
{
    // bActive is left alone: StartThread raises it before the thread exists.
    bRunning.exchange(1);
    return true;
}

void FTcpWorker::Stop()
{
    bRunning.exchange(0);
    Wake();
}

void FTcpWorker::Exit()
{
}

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
    Thread = FRunnableThread::Create(this, "FTcpWorkerThread", WorkerStackSize, EThreadPriority::Normal, 0);
    if (!Thread)
    {
        bActive.exchange(0);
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
    if (WakeFd >= 0)
    {
        const uint64_t One = 1;
        [[maybe_unused]] ssize_t Ignored = ::write(WakeFd, &One, sizeof(One));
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

bool FTcpWorker::ReadRequest(FSocketHelper& Helper)
{
    // The header survives receives that find nothing pending: a header split
    // across TCP segments is gathered, not dropped.
    char Header[HeaderSize];
    int32 Gathered = 0;
    while (Gathered < HeaderSize)
    {
        int32 Read = 0;
        const int32 Ask = HeaderSize - Gathered;
        if (!Socket->Recv(reinterpret_cast<uint8*>(Header) + Gathered, Ask, Read) || Read > Ask)
        {
            PostLog(Gathered == 0 ? "Client closed the connection without a request"
                                  : "Client closed the connection in the middle of a request header");
            bPeerGone = true;
            return false;
        }
        Gathered += Read;
        if (Read == 0 && WaitForSocket(ESocketEvent::Readable, PollIntervalMs) == EWait::Stopped)
        {
            return false;
        }
    }

    const int64 Length = ParseFrameLength(Header);
    PostLog(fmt::format("Received request of size: {}", Length));
    if (Length < 0 || Length > MaxRequestSize)
    {
        PostLog(fmt::format("Refused request of size {}: a request must be between 0 and {} bytes; closing the connection",
            Length, MaxRequestSize));
        bPeerGone = true;
        return false;
    }

    std::vector<uint8> Body(static_cast<size_t>(Length));
    const FSocketHelper::EResult Result = Helper.ReceiveBytes(Body.data(), Length);
    if (Result != FSocketHelper::EResult::Ok)
    {
        if (Result != FSocketHelper::EResult::Stopped)
        {
            // A stream that broke off mid-body cannot be re-synchronised:
            // the connection is closed rather than read on from a guess.
            PostLog("Unable to read full message");
            bPeerGone = true;
        }
        return false;
    }

    // The parse result is deliberately not looked at: whatever was filled in
    // is dispatched, and handlers cope with unset fields.
    orsem::RequestWrapper Request;
    Request.ParsePartialFromArray(Body.data(), static_cast<int>(Body.size()));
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

bool FTcpWorker::SendResponse(FSocketHelper& Helper)
{
    orsem::RespondWrapper Response;
    while (!Responses.Dequeue(Response))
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

    // Header and body leave as one buffer: one segment for a small answer
    // instead of two. The bytes on the wire are the same.
    std::string Frame(HeaderSize, '0');
    if (!Response.AppendPartialToString(&Frame))
    {
        Frame.resize(HeaderSize); // too large for the library: the frame announces 0
    }
    const size_t BodySize = Frame.size() - HeaderSize;
    const std::string Header = FormatFrameHeader(BodySize);
    std::copy(Header.begin(), Header.end(), Frame.begin());

    int64 SentBytes = 0;
    const auto Result = Helper.SendBytes(reinterpret_cast<const uint8*>(Frame.data()), static_cast<int64>(Frame.size()), SentBytes);
    if (Result != FSocketHelper::EResult::Ok)
    {
        if (Result != FSocketHelper::EResult::Stopped)
        {
            PostLog(SentBytes < HeaderSize ? "Unable to send packet header" : "Unable to send packet");
            // Part of a frame may be on the wire; nothing after it could be read.
            bPeerGone = Result == FSocketHelper::EResult::Failed || SentBytes > 0;
        }
        return false;
    }
    PostLog(fmt::format("Successfully sent message of size: {}", BodySize));
    return true;
}

uint32 FTcpWorker::Run()
{
    FSocketHelper Helper(*this);

    while (bRunning.load() != 0 && !bPeerGone)
    {
        if (ReadRequest(Helper))
        {
            break;
        }
    }
    while (bRunning.load() != 0 && !bPeerGone)
    {
        if (SendResponse(Helper))
        {
            break;
        }
    }

    // The connection carries one exchange: close it now rather than when the
    // worker is swept away.
    Socket->Shutdown(ESocketShutdownMode::ReadWrite);
    Socket->Close();
    bActive.exchange(0);
    return 0;
}

void FTcpWorker::QueueResponse(orsem::RespondWrapper&& Response)
{
    Responses.Enqueue(std::move(Response));
    Wake();
}

bool FTcpWorker::DequeueRequest(orsem::RequestWrapper& Out)
{
    return Requests.Dequeue(Out);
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
        const std::string Message = fmt::format("Cannot start listening on port {}. The port might already be in use.", Port);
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
    Worker->QueueResponse(std::move(Response));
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
    orsem::RequestWrapper Request;
    Worker->DequeueRequest(Request);
    BroadcastReceived(Request, ConnectionId);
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

bool UNetworkManager::Connected(FSocket* Socket, const FIPv4Endpoint& Endpoint)
{
    // Sweep finished connections. Their threads have ended, so destroying
    // them here does not wait.
    std::vector<std::shared_ptr<FTcpWorker>> Finished;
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
        Id = NextConnectionId++;
    }
    Finished.clear();

    BroadcastConnected(Endpoint.ToString(), Id);

    auto Worker = std::make_shared<FTcpWorker>(Socket, TWeakObjectPtr<UNetworkManager>(this), Id);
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
