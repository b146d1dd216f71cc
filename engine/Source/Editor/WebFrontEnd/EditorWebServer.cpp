/*
 * Runs the editor page's HTTP server on its own thread and turns each API request into work for
 * the game thread. Start binds the address and spawns the thread. RegisterRoutes installs a
 * pre-routing filter that checks Host, Origin, the announced body length and the POST content type
 * before any route runs. Each API route parses its JSON on the HTTP thread and passes a closure to
 * CallOnGameThread, which waits through WaitForGameThread for at most GameThreadTimeout. Stop must
 * run on the game thread: it pumps that thread while the HTTP thread drains, because requests in
 * flight are waiting on it.
 */
#include "Editor/WebFrontEnd/EditorWebServer.h"

#include "Core/GameThread.h"
#include "Core/JsonNesting.h"
#include "Core/Logging.h"
#include "Editor/SlateApplication.h"
#include "Editor/WebFrontEnd/EditorHttpServer.h"
#include "Editor/WebFrontEnd/EditorPageAssets.h"
#include "Editor/WebFrontEnd/EditorWebPlay.h"
#include "Editor/WebFrontEnd/EditorWebTabs.h"
#include "Engine/GameViewport.h"

#include <arpa/inet.h>
#include <charconv>
#include <future>

DECLARE_LOG_CATEGORY_EXTERN(LogEditorWeb);

namespace {

// Scripts, styles, fetches and images may come only from the server's own origin, with data:
// images also allowed. The page cannot be framed, and base URLs and form targets are disabled.
constexpr const char* SecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; connect-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

bool IsLoopbackAddress(const std::string& Address)
{
    if (Address == "localhost" || Address == "::1")
    {
        return true;
    }
    in_addr Parsed{};
    return inet_pton(AF_INET, Address.c_str(), &Parsed) == 1 && (ntohl(Parsed.s_addr) >> 24) == 127;
}

// "127.0.0.1:9080" -> "127.0.0.1"; "[::1]:9080" -> "::1".
std::string HostName(const std::string& Host)
{
    // A bracketed IPv6 host keeps what lies between the brackets. Without a closing bracket, the
    // whole text comes back unchanged.
    if (!Host.empty() && Host.front() == '[')
    {
        const size_t Close = Host.find(']');
        return Close == std::string::npos ? Host : Host.substr(1, Close - 1);
    }
    const size_t Colon = Host.rfind(':');
    return Colon == std::string::npos ? Host : Host.substr(0, Colon);
}

void SendJson(httplib::Response& Response, const FWebResult& Result)
{
    Response.status = Result.Status;
    Response.set_header("Cache-Control", "no-store");
    Response.set_content(Result.Body.dump(), "application/json");
}

bool ParseWidgetId(const std::string& Text, uint64& OutId)
{
    try
    {
        size_t Used = 0;
        OutId = std::stoull(Text, &Used);
        // The whole text must be used, so "12x" stops after 2 of 3 characters and is refused. An
        // empty or non-numeric string throws and is also refused.
        return Used == Text.size();
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// The JSON object of a request body, or null (with the reason in the
// response) when the body is not one.
std::optional<nlohmann::json> ParseBody(const httplib::Request& Request, httplib::Response& Response)
{
    try
    {
        // Nesting is checked on the raw text before parsing, so a deeply nested body is refused
        // without ever being parsed.
        if (JsonNesting::Exceeds(Request.body))
        {
            SendJson(Response, FWebResult::Error(400, "The request body is " + JsonNesting::Refusal()));
            return std::nullopt;
        }
        nlohmann::json Body = nlohmann::json::parse(Request.body);
        // Valid JSON that is not an object, such as [1,2], falls through to the same 400 as text
        // that does not parse.
        if (Body.is_object())
        {
            return Body;
        }
    }
    catch (const nlohmann::json::exception&)
    {}
    SendJson(Response, FWebResult::Error(400, "The request body is not a JSON object"));
    return std::nullopt;
}

// The status to refuse a request with from its head alone, or 0: a body
// larger than MaxBodyBytes is refused before a byte of it is read.
int RefusalForBodyLength(const httplib::Request& Request, size_t MaxBodyBytes)
{
    if (!Request.has_header("Content-Length"))
    {
        return 0;
    }
    const std::string Text = Request.get_header_value("Content-Length");
    uint64 Length = 0;
    // from_chars accepts no sign or leading spaces, so "-1" and " 5" give 400. "12abc" stops early
    // and also gives 400. A number too large for uint64 gives 413. 2000000 against the default
    // limit of 1048576 gives 413.
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Length);
    if (Error == std::errc::result_out_of_range)
    {
        return 413;
    }
    if (Error != std::errc() || End != Text.data() + Text.size())
    {
        return 400;
    }
    return Length > MaxBodyBytes ? 413 : 0;
}

void SendRefusal(httplib::Response& Response, int Status, size_t MaxBodyBytes)
{
    // RefusalForBodyLength returns only 413 or 400, so every other status is answered as a
    // malformed Content-Length.
    SendJson(Response, Status == 413
                           ? FWebResult::Error(413, fmt::format("Request bodies are limited to {} bytes", MaxBodyBytes))
                           : FWebResult::Error(400, "The Content-Length header is not a number"));
}

} // namespace

FEditorWebServer::FEditorWebServer() = default;

FEditorWebServer::~FEditorWebServer()
{
    // Stopping here makes the HTTP thread end before the members it uses are destroyed. A
    // std::thread that is still joinable when destroyed would terminate the program.
    if (bRunning)
    {
        Stop();
    }
}

std::string FEditorWebServer::GetUrl() const
{
    std::string Host = Options.BindAddress;
    if (Host == "0.0.0.0" || Host == "::" || Host.empty())
    {
        Host = "127.0.0.1";
    }
    if (Host.find(':') != std::string::npos)
    {
        Host = "[" + Host + "]";
    }
    return "http://" + Host + ":" + std::to_string(BoundPort) + "/";
}

bool FEditorWebServer::IsRequestAllowed(const std::string& Host, const std::string& Origin) const
{
    // On a loopback bind, only the Host's name is checked; HostName has already stripped its port.
    // On other binds, every Host passes this step.
    if (bLoopbackOnly && !IsLoopbackAddress(HostName(Host)))
    {
        return false;
    }
    return Origin.empty() || Origin == "http://" + Host;
}

template <typename ResultType>
std::optional<ResultType> FEditorWebServer::WaitForGameThread(std::function<ResultType()> Function) const
{
    // The request is whole; waiting for the game thread is not slowness of
    // the client's.
    FEditorHttpServer::MarkRequestRead();
    auto Promise = std::make_shared<std::promise<ResultType>>();
    std::future<ResultType> Future = Promise->get_future();
    // The task owns what it needs: after a time-out it may still run, when
    // the request that posted it is long gone.
    AsyncTask(ENamedThreads::GameThread, [Promise, Function = std::move(Function)] {
        try
        {
            Promise->set_value(Function());
        }
        catch (...)
        {
            // Every exception, not only std::exception, is stored in the promise. Future.get then
            // rethrows it on the HTTP thread.
            Promise->set_exception(std::current_exception());
        }
    });
    // After a time-out the task stays queued and may still run later. Its result then lands in a
    // promise that nobody reads.
    if (Future.wait_for(Options.GameThreadTimeout) != std::future_status::ready)
    {
        VLOG(LogEditorWeb, Warning, "The game thread did not answer a page request within {} ms",
            Options.GameThreadTimeout.count());
        return std::nullopt;
    }
    return Future.get();
}

FWebResult FEditorWebServer::CallOnGameThread(std::function<FWebResult(FEditorWebTabs&)> Function) const
{
    // Tabs is captured by copy, so the registry stays alive for a task that runs after its request
    // has gone.
    std::optional<FWebResult> Result = WaitForGameThread<FWebResult>([Tabs = Tabs, Function = std::move(Function)] {
        try
        {
            return Function(*Tabs);
        }
        catch (const std::exception& Error)
        {
            VLOG(LogEditorWeb, Error, "Editor request failed: {}", Error.what());
            // A std::exception becomes a 500 with a fixed message, and its text goes only to the
            // log.
            return FWebResult::Error(500, "The editor could not answer this request");
        }
    });
    // An empty result means the game thread did not answer in time, so the answer is 503 rather
    // than 500.
    return Result ? std::move(*Result) : FWebResult::Error(503, "The editor is busy; try again");
}

bool FEditorWebServer::Start(const FOptions& InOptions)
{
    // A second Start while running keeps the first options and port, and still reports success.
    if (bRunning)
    {
        return true;
    }
    Options = InOptions;
    bLoopbackOnly = IsLoopbackAddress(Options.BindAddress);
    // Each Start makes a fresh, empty tab registry.
    Tabs = std::make_shared<FEditorWebTabs>(Options.TabIdleTimeout);
    FEditorHttpLimits Limits;
    Limits.MaxBodyBytes = Options.MaxBodyBytes;
    Limits.RequestTimeout = Options.RequestTimeout;
    Limits.Workers = Options.Workers;
    Server = std::make_unique<FEditorHttpServer>(Limits);
    // Routes are installed before the thread starts listening, so the very first request already
    // meets the pre-routing checks.
    RegisterRoutes();

    bool bBound = false;
    try
    {
        bBound = Server->bind_to_port(Options.BindAddress.c_str(), Options.Port);
    }
    catch (const std::exception& Error)
    {
        VLOG(LogEditorWeb, Error, "Binding the editor page to {}:{} failed: {}", Options.BindAddress, Options.Port,
            Error.what());
    }
    if (!bBound)
    {
        VLOG(LogEditorWeb, Error, "Cannot serve the editor page on {}:{}. The port might already be in use.",
            Options.BindAddress, Options.Port);
        // Dropping Server and Tabs leaves a failed Start with bRunning still false, so a later
        // Start can try again.
        Server.reset();
        Tabs.reset();
        return false;
    }
    BoundPort = Options.Port;
    if (!bLoopbackOnly)
    {
        VLOG(LogEditorWeb, Warning,
            "The editor page listens on {}: other hosts can reach it and start or stop the server",
            Options.BindAddress);
    }
    // bThreadDone must be reset before the thread exists, because Stop waits on it. bRunning is
    // set only once the address is bound.
    bThreadDone = false;
    bRunning = true;
    Thread = std::thread([this] {
        try
        {
            Server->listen_after_bind();
        }
        catch (const std::exception& Error)
        {
            VLOG(LogEditorWeb, Error, "The editor page server stopped: {}", Error.what());
        }
        // This is set after the listen returns, whether Stop ended it or an error did, so Stop's
        // wait ends in both cases.
        bThreadDone = true;
        FGameThread::Get().Post([] {}); // wakes Stop's wait
    });
    return true;
}

void FEditorWebServer::Stop()
{
    if (!bRunning)
    {
        return;
    }
    // Tabs are closed first, while Stop is running on the game thread that owns them.
    Tabs->CloseAll();
    Server->AbortReads();
    // The library's stop does nothing until its listen has begun, and the
    // HTTP thread may not have got there yet: wait for it (or for its end).
    while (!Server->is_running() && !bThreadDone)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Server->stop();
    // Requests in flight wait for the game thread; answer them while the
    // HTTP thread winds down.
    while (!bThreadDone)
    {
        // Each RunOnce runs posted tasks for up to 20 ms. The empty task the HTTP thread posts on
        // exit cuts the last wait short.
        FGameThread::Get().RunOnce(std::chrono::milliseconds(20));
    }
    // The join comes only after bThreadDone is set, so it never blocks the game thread while a
    // request is still waiting for that thread.
    Thread.join();
    Server.reset();
    // This second CloseAll catches tabs that were opened by requests answered during the pumping
    // above.
    Tabs->CloseAll();
    bRunning = false;
    VLOG(LogEditorWeb, Log, "Editor page server stopped");
}

void FEditorWebServer::RegisterRoutes()
{
    httplib::Server& S = *Server;

    // Runs before any route. Returning Handled sends the response already filled in and skips
    // routing. Host and Origin are checked first, then the announced body length. These refusals
    // are sent before the security headers below are set, so they go out without them.
    S.set_pre_routing_handler([this](const httplib::Request& Request, httplib::Response& Response) {
        if (!IsRequestAllowed(Request.get_header_value("Host"), Request.get_header_value("Origin")))
        {
            VLOG(LogEditorWeb, Warning, "Refused a page request from host \"{}\", origin \"{}\"",
                Request.get_header_value("Host"), Request.get_header_value("Origin"));
            SendJson(Response, FWebResult::Error(403, "Requests from other sites are refused"));
            return httplib::Server::HandlerResponse::Handled;
        }
        if (const int Refusal = RefusalForBodyLength(Request, Options.MaxBodyBytes))
        {
            SendRefusal(Response, Refusal, Options.MaxBodyBytes);
            return httplib::Server::HandlerResponse::Handled;
        }
        Response.set_header("Content-Security-Policy", SecurityPolicy);
        Response.set_header("X-Content-Type-Options", "nosniff");
        Response.set_header("Referrer-Policy", "no-referrer");
        // State-changing requests must say they carry JSON: a form of another
        // site cannot, and a script of another site would need a preflight
        // this server never grants.
        if (Request.method == "POST" && Request.get_header_value("Content-Type").rfind("application/json", 0) != 0)
        {
            // The prefix test rfind(..., 0) accepts "application/json; charset=utf-8". A missing
            // Content-Type reads as empty and is refused here.
            SendJson(Response, FWebResult::Error(415, "POST bodies must be application/json"));
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // A client that waits for leave to send its body is refused at once.
    S.set_expect_100_continue_handler([this](const httplib::Request& Request, httplib::Response& Response) {
        // This is the same length check the pre-routing handler makes, but answered before the
        // body is sent. 100 lets the client continue; 413 or 400 ends the request.
        const int Refusal = RefusalForBodyLength(Request, Options.MaxBodyBytes);
        if (Refusal == 0)
        {
            return 100;
        }
        SendRefusal(Response, Refusal, Options.MaxBodyBytes);
        return Refusal;
    });

    // Whatever a handler throws, including exceptions rethrown from the game thread, the client
    // gets only a generic 500.
    S.set_exception_handler([](const httplib::Request&, httplib::Response& Response, std::exception_ptr) {
        SendJson(Response, FWebResult::Error(500, "Internal error"));
    });

    S.Get("/api/menu", [this](const httplib::Request&, httplib::Response& Response) {
        SendJson(Response, CallOnGameThread([](FEditorWebTabs& T) { return T.DescribeMenu(); }));
    });

    S.Post("/api/tabs", [this](const httplib::Request& Request, httplib::Response& Response) {
        const std::optional<nlohmann::json> Body = ParseBody(Request, Response);
        if (!Body)
        {
            return;
        }
        // tab must be a string. A number or a missing key gets 400 before anything is posted to
        // the game thread.
        if (!Body->contains("tab") || !(*Body)["tab"].is_string())
        {
            SendJson(Response, FWebResult::Error(400, "Say which tab to open: {\"tab\": id}"));
            return;
        }
        const std::string TabId = (*Body)["tab"];
        SendJson(Response, CallOnGameThread([TabId](FEditorWebTabs& T) { return T.Open(TabId); }));
    });

    // The instance must be a run of lowercase hex digits, the form NewInstanceToken produces.
    // Other ids do not match this route.
    S.Get(R"(/api/tabs/([0-9a-f]+))", [this](const httplib::Request& Request, httplib::Response& Response) {
        const std::string Instance = Request.matches[1];
        SendJson(Response, CallOnGameThread([Instance](FEditorWebTabs& T) { return T.Describe(Instance); }));
    });

    S.Get(R"(/api/tabs/([0-9a-f]+)/bindings)", [this](const httplib::Request& Request, httplib::Response& Response) {
        const std::string Instance = Request.matches[1];
        SendJson(Response, CallOnGameThread([Instance](FEditorWebTabs& T) { return T.Bindings(Instance); }));
    });

    S.Post(R"(/api/tabs/([0-9a-f]+)/click)", [this](const httplib::Request& Request, httplib::Response& Response) {
        const std::string Instance = Request.matches[1];
        const std::optional<nlohmann::json> Body = ParseBody(Request, Response);
        if (!Body)
        {
            return;
        }
        uint64 WidgetId = 0;
        // The widget id travels as a decimal string and is parsed here on the HTTP thread.
        // "widget": 7 sent as a number is refused.
        if (!Body->contains("widget") || !(*Body)["widget"].is_string() || !ParseWidgetId((*Body)["widget"], WidgetId))
        {
            SendJson(Response, FWebResult::Error(400, "Say which widget was clicked: {\"widget\": \"id\"}"));
            return;
        }
        SendJson(Response,
            CallOnGameThread([Instance, WidgetId](FEditorWebTabs& T) { return T.Click(Instance, WidgetId); }));
    });

    S.Post(R"(/api/tabs/([0-9a-f]+)/property)", [this](const httplib::Request& Request, httplib::Response& Response) {
        const std::string Instance = Request.matches[1];
        const std::optional<nlohmann::json> Body = ParseBody(Request, Response);
        if (!Body)
        {
            return;
        }
        uint64 WidgetId = 0;
        // All three fields must be present and must be strings. value stays text, and the details
        // view does the conversion.
        const bool bValid = Body->contains("widget") && (*Body)["widget"].is_string() &&
                            ParseWidgetId((*Body)["widget"], WidgetId) && Body->contains("property") &&
                            (*Body)["property"].is_string() && Body->contains("value") && (*Body)["value"].is_string();
        if (!bValid)
        {
            SendJson(Response,
                FWebResult::Error(400, "Say what to edit: {\"widget\": \"id\", \"property\": name, \"value\": text}"));
            return;
        }
        const std::string Property = (*Body)["property"];
        const std::string Value = (*Body)["value"];
        SendJson(Response, CallOnGameThread([Instance, WidgetId, Property, Value](FEditorWebTabs& T) {
            return T.EditProperty(Instance, WidgetId, Property, Value);
        }));
    });

    S.Post(R"(/api/tabs/([0-9a-f]+)/close)", [this](const httplib::Request& Request, httplib::Response& Response) {
        const std::string Instance = Request.matches[1];
        // Close reads no body, but the pre-routing check still requires an application/json
        // Content-Type on this POST.
        SendJson(Response, CallOnGameThread([Instance](FEditorWebTabs& T) { return T.Close(Instance); }));
    });

    S.Get("/api/play", [this](const httplib::Request&, httplib::Response& Response) {
        // The tab registry is not needed here; the call only borrows the game thread.
        SendJson(Response, CallOnGameThread([](FEditorWebTabs&) { return EditorWebPlay::Describe(); }));
    });

    // Encoded here, not on the game thread: a PNG of a large frame takes a
    // while, and the editor has renders to run.
    S.Get("/api/play/image.png", [this](const httplib::Request&, httplib::Response& Response) {
        // Only the lookup runs on the game thread. The shared pointer keeps the image alive while
        // this thread encodes it.
        const std::optional<std::shared_ptr<const IViewportImage>> Image =
            WaitForGameThread<std::shared_ptr<const IViewportImage>>([] { return EditorWebPlay::FindLastImage(); });
        // There are two kinds of empty result. A missing optional means a time-out (503); a null
        // pointer means no session or no image yet (404).
        if (!Image)
        {
            SendJson(Response, FWebResult::Error(503, "The editor is busy; try again"));
            return;
        }
        if (!*Image)
        {
            SendJson(Response, FWebResult::Error(404, "No play session has rendered an image"));
            return;
        }
        std::vector<uint8> Png;
        std::string Error;
        if (!(*Image)->EncodePng(Png, Error))
        {
            VLOG(LogEditorWeb, Error, "The play viewport's image could not be encoded: {}", Error);
            SendJson(Response, FWebResult::Error(500, "The image could not be encoded"));
            return;
        }
        Response.set_header("Cache-Control", "no-store");
        Response.set_content(reinterpret_cast<const char*>(Png.data()), Png.size(), "image/png");
    });

    S.Post("/api/play/press", [this](const httplib::Request& Request, httplib::Response& Response) {
        const std::optional<nlohmann::json> Body = ParseBody(Request, Response);
        if (!Body)
        {
            return;
        }
        // A missing target becomes JSON null, which equals neither string and so gets 400.
        const nlohmann::json& Target = Body->contains("target") ? (*Body)["target"] : nlohmann::json();
        if (Target != "game" && Target != "editor")
        {
            SendJson(Response, FWebResult::Error(400, "Say where the press was: {\"target\": \"game\" or \"editor\"}"));
            return;
        }
        FPointerEvent Event;
        // Missing or non-numeric fields fall back to their defaults, so {"target":"game"} alone
        // presses at 0,0 with button 0.
        const auto Number = [&Body](const char* Name, double Default) {
            const auto It = Body->find(Name);
            return It != Body->end() && It->is_number() ? It->get<double>() : Default;
        };
        Event.ScreenSpacePosition = FVector2D{Number("x", 0.0), Number("y", 0.0)};
        const double Button = Number("button", 0.0);
        // Buttons outside 0 to 2 become 0, and fractions are truncated. For example, 1.7 gives 1
        // and 5 gives 0; NaN fails both comparisons and gives 0.
        Event.Button = Button >= 0.0 && Button <= 2.0 ? static_cast<int32>(Button) : 0;
        const bool bInGame = Target == "game";
        SendJson(Response,
            CallOnGameThread([bInGame, Event](FEditorWebTabs&) { return EditorWebPlay::Press(bInGame, Event); }));
    });

    // Matches one path segment of plain characters, with "/" as the empty case. Any path
    // FindEditorPageAsset does not know gets a plain-text 404.
    S.Get(R"(/[A-Za-z0-9._-]*)", [](const httplib::Request& Request, httplib::Response& Response) {
        const FEditorPageAsset* Asset = FindEditorPageAsset(Request.path);
        if (!Asset)
        {
            Response.status = 404;
            Response.set_content("Not found", "text/plain");
            return;
        }
        // no-cache lets the browser keep the asset but makes it revalidate the asset on each load.
        Response.set_header("Cache-Control", "no-cache");
        Response.set_content(std::string(Asset->Content), std::string(Asset->ContentType).c_str());
    });
}
