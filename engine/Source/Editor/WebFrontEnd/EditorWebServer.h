#pragma once
// The editor's web front end: an HTTP server on its own thread that serves
// the editor page and a small JSON interface to the window menu and open
// tabs. The HTTP thread never touches widgets or objects: each request that
// needs them is posted to the game thread, and the HTTP thread waits for the
// answer for at most GameThreadTimeout, so a busy editor makes a request
// fail, never hang.
//
// What one request may cost is bounded (EditorHttpServer.h): a body larger
// than MaxBodyBytes is refused with 413 from its announced length, before a
// byte of it is read; a request must arrive whole within RequestTimeout; and
// slow clients cannot hold every one of the Workers.
//
// Requests are accepted only from pages the server itself served: a request
// whose Origin is another site is refused, and while the server listens on
// loopback a Host header other than a loopback name is refused too (a page
// of another site could otherwise reach it through a rebound DNS name).
#include "Core/CoreTypes.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class FEditorHttpServer;
class FEditorWebTabs;
struct FWebResult;

class FEditorWebServer
{
public:
    struct FOptions
    {
        std::string BindAddress = "127.0.0.1";
        int32 Port = 9080;
        std::chrono::milliseconds GameThreadTimeout = std::chrono::seconds(5);
        std::chrono::milliseconds TabIdleTimeout = std::chrono::seconds(30);
        size_t MaxBodyBytes = 1024 * 1024;
        std::chrono::milliseconds RequestTimeout = std::chrono::seconds(5);
        int32 Workers = 8;
    };

    FEditorWebServer();
    ~FEditorWebServer();
    FEditorWebServer(const FEditorWebServer&) = delete;
    FEditorWebServer& operator=(const FEditorWebServer&) = delete;

    // Binds and starts the HTTP thread; false (with a log line) when the
    // address cannot be bound. Game thread.
    bool Start(const FOptions& InOptions);
    // Closes every tab the pages opened and stops the HTTP thread. Game
    // thread; runs posted tasks while it waits, since requests in flight
    // wait for the game thread.
    void Stop();
    bool IsRunning() const { return bRunning; }
    int32 GetPort() const { return BoundPort; }
    // "http://127.0.0.1:9080/"; a wildcard bind address shows as 127.0.0.1.
    std::string GetUrl() const;

    FEditorWebTabs& GetTabs() { return *Tabs; }

private:
    void RegisterRoutes();
    bool IsRequestAllowed(const std::string& Host, const std::string& Origin) const;
    // Runs Function on the game thread and waits for its result; empty
    // when the game thread did not answer within GameThreadTimeout.
    template <typename ResultType>
    std::optional<ResultType> WaitForGameThread(std::function<ResultType()> Function) const;
    // The same for a JSON answer: 503 on a time-out, 500 when it throws.
    FWebResult CallOnGameThread(std::function<FWebResult(FEditorWebTabs&)> Function) const;

    FOptions Options;
    std::unique_ptr<FEditorHttpServer> Server;
    std::shared_ptr<FEditorWebTabs> Tabs;
    std::thread Thread;
    std::atomic<bool> bRunning{false};
    std::atomic<bool> bThreadDone{false};
    int32 BoundPort = 0;
    bool bLoopbackOnly = true;
};
