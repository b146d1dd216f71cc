#pragma once
// The editor page's HTTP server: the library's request parsing and routing on
// connections whose cost this class bounds, since a page that anyone on the
// machine can reach must not be held up by a few slow clients.
//
// - One request per connection. Its head and body must arrive within
//   RequestTimeout of the connection's accept, however slowly bytes trickle.
// - A fixed set of workers serves the connections. When a new connection
//   finds every worker busy, the connection that has been reading its request
//   longest is cut: slow clients cannot hold every worker while the page's
//   own requests, which arrive in one piece, wait behind them. Connections
//   waiting for a worker are bounded too; past the bound the oldest is
//   closed.
// - A response must be written within WriteTimeout.
//
// The body cap is the routes' business (they answer 413 from the head); the
// library's own payload limit is set to the same value for bodies without a
// length.
//
// Only the editor's web front end includes this header: it is the one place
// that sees the HTTP library.
#include "Core/CoreTypes.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>

struct FEditorHttpLimits
{
    size_t MaxBodyBytes = 1024 * 1024;
    std::chrono::milliseconds RequestTimeout = std::chrono::seconds(5);
    std::chrono::milliseconds WriteTimeout = std::chrono::seconds(5);
    int32 Workers = 8;
    int32 MaxWaiting = 64;
};

class FEditorHttpServer final : public httplib::Server
{
public:
    explicit FEditorHttpServer(const FEditorHttpLimits& InLimits);

    const FEditorHttpLimits& GetLimits() const { return Limits; }

    // Cuts every connection still reading its request and closes those that
    // reach a worker from now on: the server is stopping.
    void AbortReads();

    // From a route handler: this worker's request has arrived whole, so its
    // connection is no longer one to cut when workers run short (it may wait
    // for the game thread a while).
    static void MarkRequestRead();

private:
    class FWorkers;
    class FDeadlineStream;

    struct FConnection
    {
        int Socket = -1;
        std::atomic<bool> bReading{true};
        bool bCut = false;
    };

    bool process_and_close_socket(socket_t Socket) override;

    // The connection accepted first among those still reading is shut down.
    // Called by the workers when a connection has to wait for one of them.
    void CutOldestReader();
    void WarnCut();

    const FEditorHttpLimits Limits;
    std::mutex ConnectionsMutex;
    std::list<FConnection*> Connections; // in the order of their accept
    std::atomic<bool> bAborted{false};
    std::atomic<int64> LastWarning{0};
    std::atomic<int32> CutSinceWarning{0};
};
