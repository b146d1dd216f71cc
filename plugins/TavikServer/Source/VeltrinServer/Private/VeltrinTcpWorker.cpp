// A connection's thread: its life, its waits on the socket and on the wake
// signal, and the one exchange it serves.
#include "VeltrinTcpWorker.h"

#include "Core/GameThread.h"
#include "VeltrinRequestArena.h"
#include "VeltrinTcpServer.h"

#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

using namespace VeltrinTransport;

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
    const short Events = Event == ESocketEvent::Readable    ? POLLIN
                         : Event == ESocketEvent::Writable  ? POLLOUT
                         : Event == ESocketEvent::PeerClose ? POLLRDHUP
                                                            : 0;
    pollfd Polls[2] = {
        {Socket->GetDescriptor(), Events, 0},
        {WakeFd, POLLIN, 0},
    };
    const int Ready = ::poll(Polls, 2, TimeoutMs);
    LastSocketEvents = Ready > 0 ? Polls[0].revents : 0;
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
    try
    {
        if (bRunning.load() != 0 && ReadRequest())
        {
            while (bRunning.load() != 0 && !bPeerGone)
            {
                if (SendResponse())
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

void FTcpWorker::CancelOnClientLeft(std::shared_ptr<FCancelFlag> Flag)
{
    std::lock_guard Lock(LeaveMutex);
    LeaveFlag = std::move(Flag);
    if (LeaveFlag && bClientLeft.load())
    {
        LeaveFlag->Raise();
    }
}

void FTcpWorker::NoteClientLeft()
{
    {
        std::lock_guard Lock(LeaveMutex);
        if (bClientLeft.exchange(true))
        {
            return;
        }
        if (LeaveFlag)
        {
            LeaveFlag->Raise();
        }
    }
    PostLog("Client closed the connection before its answer");
    const int32 Id = ConnectionId;
    const TWeakObjectPtr<UNetworkManager> Manager = Owner;
    AsyncTask(ENamedThreads::GameThread, [Id, Manager] {
        if (UNetworkManager* Target = Manager.Get())
        {
            Target->OnClientLeft().Broadcast(Id);
        }
    });
}

std::unique_ptr<FParsedRequest> FTcpWorker::DequeueRequest()
{
    std::unique_ptr<FParsedRequest> Request;
    Requests.Dequeue(Request);
    return Request;
}
