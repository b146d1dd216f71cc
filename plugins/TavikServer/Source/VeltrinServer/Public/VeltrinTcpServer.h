#pragma once
// The transport: listens on one TCP port, gives each accepted connection a
// worker thread that reads one framed request and writes one framed response,
// and hands requests to the game thread.
//
// Frames are those of WireFrame.h; what a connection may cost is bounded by
// FTransportLimits.
#include "Core/CancelFlag.h"
#include "Core/CoreTypes.h"
#include "Core/Delegates.h"
#include "Core/Sockets.h"
#include "CoreUObject/Object.h"
#include "CoreUObject/WeakObjectPtr.h"
#include "VeltrinAnswerStream.h"
#include "VeltrinRequestBudget.h"
#include "VeltrinTransportLimits.h"

#include "message.pb.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class FTcpWorker;
struct FTransportShared;

using FReceivedEvent = TMulticastDelegate<const orsem::RequestWrapper&, int32>;
using FErrorEvent = TMulticastDelegate<const std::string&, int32>;
using FConnectedEvent = TMulticastDelegate<const std::string&, int32>;
using FClientLeftEvent = TMulticastDelegate<int32>;

class UNetworkManager : public UObject
{
    DECLARE_UCLASS(UNetworkManager, UObject)

public:
    UNetworkManager();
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
    // Raised on the game thread when a connection's client closes its end
    // (or the connection fails) before its answer was sent.
    FClientLeftEvent& OnClientLeft() { return ClientLeftEvent; }

    // Raises Flag from the connection's own thread the moment its client
    // leaves (at once if it has): work for it can stop while the game
    // thread is busy. Nothing happens for an unknown connection.
    void CancelOnClientLeft(int32 ConnectionId, std::shared_ptr<FCancelFlag> Flag);
    // Whether the client of a known connection has left before its answer;
    // false for an unknown one.
    bool HasClientLeft(int32 ConnectionId) const;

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
    int64 GetRequestBytesInFlight() const;

private:
    bool Connected(FSocket* Socket, const FIPv4Endpoint& Endpoint);
    bool QueueAnswer(FOutgoingAnswer&& Answer, int32 ConnectionId);
    std::shared_ptr<FTcpWorker> FindWorker(int32 ConnectionId) const;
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
    std::shared_ptr<FTransportShared> Shared;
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
    FClientLeftEvent ClientLeftEvent;
};
