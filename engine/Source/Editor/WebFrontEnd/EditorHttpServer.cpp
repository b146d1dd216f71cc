#include "Editor/WebFrontEnd/EditorHttpServer.h"

#include "Core/Logging.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

DECLARE_LOG_CATEGORY_EXTERN(LogEditorWeb);

namespace {

using FClock = std::chrono::steady_clock;

// What the worker running a connection knows about it. The library hands the
// workers opaque jobs; these carry the rest from the queue to the connection.
thread_local FClock::time_point CurrentAccepted;
thread_local bool bRefuseCurrent = false;
thread_local std::atomic<bool>* CurrentReading = nullptr;

// Waits until Socket is ready for Events or Deadline passes. A hang-up or an
// error counts as ready: the read or write that follows reports it.
bool WaitFor(int Socket, short Events, FClock::time_point Deadline)
{
    for (;;)
    {
        const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - FClock::now()).count();
        pollfd Poll{Socket, Events, 0};
        const int Ready = ::poll(&Poll, 1, static_cast<int>(std::clamp<int64>(Left, 0, INT_MAX)));
        if (Ready > 0)
        {
            return true;
        }
        if (Ready == 0 || errno != EINTR)
        {
            return false;
        }
    }
}

void AddressOf(const sockaddr_storage& Address, std::string& Ip, int& Port)
{
    char Text[INET6_ADDRSTRLEN] = {};
    if (Address.ss_family == AF_INET)
    {
        const auto& V4 = reinterpret_cast<const sockaddr_in&>(Address);
        inet_ntop(AF_INET, &V4.sin_addr, Text, sizeof(Text));
        Port = ntohs(V4.sin_port);
    }
    else if (Address.ss_family == AF_INET6)
    {
        const auto& V6 = reinterpret_cast<const sockaddr_in6&>(Address);
        inet_ntop(AF_INET6, &V6.sin6_addr, Text, sizeof(Text));
        Port = ntohs(V6.sin6_port);
    }
    Ip = Text;
}

} // namespace

// A connection's byte stream with the deadlines of this server: reads end at
// the request's deadline, writes at WriteTimeout after the first one.
class FEditorHttpServer::FDeadlineStream final : public httplib::Stream
{
public:
    FDeadlineStream(int InSocket, FClock::time_point InReadDeadline, std::chrono::milliseconds InWriteTimeout,
        std::atomic<bool>& InReading)
        : Socket(InSocket), ReadDeadline(InReadDeadline), WriteTimeout(InWriteTimeout), bReading(InReading)
    {}

    bool is_readable() const override { return Begin < End || WaitFor(Socket, POLLIN, ReadDeadline); }

    bool is_writable() const override { return WaitFor(Socket, POLLOUT, GetWriteDeadline()); }

    ssize_t read(char* Data, size_t Size) override
    {
        if (Begin == End)
        {
            for (;;)
            {
                if (!WaitFor(Socket, POLLIN, ReadDeadline))
                {
                    return -1;
                }
                const ssize_t Received = ::recv(Socket, Buffer, sizeof(Buffer), MSG_DONTWAIT);
                if (Received >= 0)
                {
                    Begin = 0;
                    End = static_cast<size_t>(Received);
                    break;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                {
                    return -1;
                }
            }
        }
        const size_t Count = std::min(Size, End - Begin);
        std::memcpy(Data, Buffer + Begin, Count);
        Begin += Count;
        return static_cast<ssize_t>(Count);
    }

    ssize_t write(const char* Data, size_t Size) override
    {
        // Writing means the request has been read and answered.
        bReading = false;
        for (;;)
        {
            if (!WaitFor(Socket, POLLOUT, GetWriteDeadline()))
            {
                return -1;
            }
            const ssize_t Sent = ::send(Socket, Data, Size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (Sent >= 0)
            {
                return Sent;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            {
                return -1;
            }
        }
    }

    void get_remote_ip_and_port(std::string& Ip, int& Port) const override
    {
        sockaddr_storage Address{};
        socklen_t Length = sizeof(Address);
        if (::getpeername(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) == 0)
        {
            AddressOf(Address, Ip, Port);
        }
    }

    void get_local_ip_and_port(std::string& Ip, int& Port) const override
    {
        sockaddr_storage Address{};
        socklen_t Length = sizeof(Address);
        if (::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) == 0)
        {
            AddressOf(Address, Ip, Port);
        }
    }

    socket_t socket() const override { return Socket; }

private:
    FClock::time_point GetWriteDeadline() const
    {
        if (!bWriteStarted)
        {
            bWriteStarted = true;
            WriteDeadline = FClock::now() + WriteTimeout;
        }
        return WriteDeadline;
    }

    const int Socket;
    const FClock::time_point ReadDeadline;
    const std::chrono::milliseconds WriteTimeout;
    std::atomic<bool>& bReading;
    mutable bool bWriteStarted = false;
    mutable FClock::time_point WriteDeadline;
    char Buffer[4096];
    size_t Begin = 0;
    size_t End = 0;
};

// The library's task queue for accepted connections: a fixed set of threads,
// a bounded line of connections waiting for them, and a cut of the slowest
// reader whenever a connection has to wait.
class FEditorHttpServer::FWorkers final : public httplib::TaskQueue
{
public:
    explicit FWorkers(FEditorHttpServer& InOwner) : Owner(InOwner)
    {
        const int32 Count = std::max(1, Owner.Limits.Workers);
        Idle = Count;
        for (int32 I = 0; I < Count; ++I)
        {
            Threads.emplace_back([this] { Work(); });
        }
    }

    ~FWorkers() override { shutdown(); }

    void enqueue(std::function<void()> Job) override
    {
        std::function<void()> Dropped;
        bool bShort = false;
        {
            std::lock_guard Lock(Mutex);
            if (static_cast<int32>(Waiting.size()) >= std::max(1, Owner.Limits.MaxWaiting))
            {
                Dropped = std::move(Waiting.front().Job);
                Waiting.pop_front();
            }
            Waiting.push_back({std::move(Job), FClock::now()});
            bShort = static_cast<int32>(Waiting.size()) > Idle;
        }
        Wake.notify_one();
        if (Dropped)
        {
            RunRefused(Dropped);
        }
        if (bShort)
        {
            Owner.CutOldestReader();
        }
    }

    void shutdown() override
    {
        {
            std::lock_guard Lock(Mutex);
            if (bShutdown)
            {
                return;
            }
            bShutdown = true;
        }
        Wake.notify_all();
        for (std::thread& Thread : Threads)
        {
            Thread.join();
        }
    }

private:
    struct FJob
    {
        std::function<void()> Job;
        FClock::time_point Accepted;
    };

    static void RunRefused(const std::function<void()>& Job)
    {
        bRefuseCurrent = true;
        Job();
        bRefuseCurrent = false;
    }

    void Work()
    {
        for (;;)
        {
            FJob Next;
            {
                std::unique_lock Lock(Mutex);
                Wake.wait(Lock, [this] { return !Waiting.empty() || bShutdown; });
                if (Waiting.empty())
                {
                    return;
                }
                Next = std::move(Waiting.front());
                Waiting.pop_front();
                --Idle;
            }
            CurrentAccepted = Next.Accepted;
            Next.Job();
            std::lock_guard Lock(Mutex);
            ++Idle;
        }
    }

    FEditorHttpServer& Owner;
    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<FJob> Waiting;
    int32 Idle = 0;
    bool bShutdown = false;
    std::vector<std::thread> Threads;
};

FEditorHttpServer::FEditorHttpServer(const FEditorHttpLimits& InLimits) : Limits(InLimits)
{
    new_task_queue = [this] { return new FWorkers(*this); };
    set_keep_alive_max_count(1);
    set_payload_max_length(Limits.MaxBodyBytes);
    // The library's default lets a second process listen on the same port
    // (SO_REUSEPORT), and the kernel then shares the page's requests between
    // the two: the page could stop the wrong server. Only one may have it;
    // SO_REUSEADDR still lets a restarted server take it over from its own
    // connections in TIME_WAIT.
    set_socket_options([](socket_t Socket) {
        int Yes = 1;
        setsockopt(Socket, SOL_SOCKET, SO_REUSEADDR, &Yes, sizeof(Yes));
    });
}

void FEditorHttpServer::MarkRequestRead()
{
    if (CurrentReading)
    {
        *CurrentReading = false;
    }
}

bool FEditorHttpServer::process_and_close_socket(socket_t Socket)
{
    const FClock::time_point ReadDeadline = CurrentAccepted + Limits.RequestTimeout;
    bool bAnswered = false;
    if (!bRefuseCurrent && !bAborted && FClock::now() < ReadDeadline)
    {
        FConnection Connection;
        Connection.Socket = Socket;
        {
            std::lock_guard Lock(ConnectionsMutex);
            Connections.push_back(&Connection);
        }
        {
            FDeadlineStream Stream(Socket, ReadDeadline, Limits.WriteTimeout, Connection.bReading);
            CurrentReading = &Connection.bReading;
            bool bClosed = false;
            bAnswered = process_request(Stream, /*close_connection=*/true, bClosed, nullptr);
            CurrentReading = nullptr;
        }
        // Out of the list before the descriptor is closed: a cut must never
        // reach a number the system has handed to a newer connection.
        std::lock_guard Lock(ConnectionsMutex);
        Connections.remove(&Connection);
    }
    ::shutdown(Socket, SHUT_RDWR);
    ::close(Socket);
    return bAnswered;
}

void FEditorHttpServer::CutOldestReader()
{
    {
        std::lock_guard Lock(ConnectionsMutex);
        auto Oldest = std::find_if(Connections.begin(), Connections.end(),
            [](const FConnection* Connection) { return Connection->bReading && !Connection->bCut; });
        if (Oldest == Connections.end())
        {
            return;
        }
        (*Oldest)->bCut = true;
        ::shutdown((*Oldest)->Socket, SHUT_RDWR);
    }
    WarnCut();
}

void FEditorHttpServer::AbortReads()
{
    bAborted = true;
    std::lock_guard Lock(ConnectionsMutex);
    for (FConnection* Connection : Connections)
    {
        if (Connection->bReading)
        {
            Connection->bCut = true;
            ::shutdown(Connection->Socket, SHUT_RDWR);
        }
    }
}

void FEditorHttpServer::WarnCut()
{
    // One line per ten seconds at most: a flood of slow connections must not
    // become a flood of log lines.
    const int32 Cut = ++CutSinceWarning;
    const int64 Now = std::chrono::duration_cast<std::chrono::seconds>(FClock::now().time_since_epoch()).count();
    int64 Last = LastWarning.load();
    if (Now - Last >= 10 && LastWarning.compare_exchange_strong(Last, Now))
    {
        CutSinceWarning -= Cut;
        VLOG(LogEditorWeb, Warning,
            "Every editor page worker was busy: cut {} connection(s) still sending their request", Cut);
    }
}
