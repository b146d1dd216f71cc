// The listener and the connection table: accepts clients up to the limit,
// gives each a worker, and routes the game thread's answers to them.
#include "VeltrinTcpServer.h"

#include "VeltrinRequestArena.h"
#include "VeltrinServerLog.h"
#include "VeltrinTcpWorker.h"

#include <chrono>
#include <vector>

IMPLEMENT_UCLASS(UNetworkManager, "NetworkManager", "/Script/VeltrinServer",
    [](UClass& Class) { Class.SetDisplayName("Server to send and receive message"); })

namespace {
constexpr int32 ListenReceiveBufferSize = 65536;
// A queue of 8 pending connections overflowed under a burst of clients, who
// then waited on the kernel's handshake retransmissions for up to a minute.
constexpr int32 ListenBacklog = 256;
constexpr int32 AcceptWaitMs = 1000;

const char* const ServerBusyText = "The server is busy: too many connections are open. Try again shortly.";
}

UNetworkManager::UNetworkManager() : Shared(std::make_shared<FTransportShared>())
{}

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

std::shared_ptr<FTcpWorker> UNetworkManager::FindWorker(int32 ConnectionId) const
{
    std::lock_guard Lock(ConnectionsMutex);
    const auto It = Connections.find(ConnectionId);
    return It != Connections.end() ? It->second : nullptr;
}

void UNetworkManager::CancelOnClientLeft(int32 ConnectionId, std::shared_ptr<FCancelFlag> Flag)
{
    if (const std::shared_ptr<FTcpWorker> Worker = FindWorker(ConnectionId))
    {
        Worker->CancelOnClientLeft(std::move(Flag));
    }
}

bool UNetworkManager::HasClientLeft(int32 ConnectionId) const
{
    const std::shared_ptr<FTcpWorker> Worker = FindWorker(ConnectionId);
    return Worker && Worker->HasClientLeft();
}

bool UNetworkManager::QueueAnswer(FOutgoingAnswer&& Answer, int32 ConnectionId)
{
    const std::shared_ptr<FTcpWorker> Worker = FindWorker(ConnectionId);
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
    const std::shared_ptr<FTcpWorker> Worker = FindWorker(ConnectionId);
    if (!Worker)
    {
        return;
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

int64 UNetworkManager::GetRequestBytesInFlight() const
{
    return Shared->Budget.GetInFlight();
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
    const auto Now = std::chrono::steady_clock::now();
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
