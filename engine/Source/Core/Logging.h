#pragma once
// Log categories and verbosities. A line goes to every sink: the console
// (stderr), a file under the project's Saved/Logs/ once one is opened, and any
// in-memory capture a test installs. Writing a line is thread-safe.
#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

enum class ELogVerbosity : int
{
    NoLogging = 0,
    Fatal,
    Error,
    Warning,
    Display,
    Log,
    Verbose,
    VeryVerbose,
};

const char* LexToString(ELogVerbosity Verbosity);
std::optional<ELogVerbosity> ParseLogVerbosity(std::string_view Text);

// A named category with a runtime verbosity: lines more verbose than it are
// dropped.
class FLogCategory
{
public:
    FLogCategory(std::string InName, ELogVerbosity InDefault);

    const std::string& GetName() const { return Name; }
    ELogVerbosity GetVerbosity() const { return Verbosity.load(std::memory_order_relaxed); }
    void SetVerbosity(ELogVerbosity InVerbosity) { Verbosity.store(InVerbosity, std::memory_order_relaxed); }
    // Any thread may ask, while the game thread may change the verbosity.
    bool IsSuppressed(ELogVerbosity Line) const { return static_cast<int>(Line) > static_cast<int>(GetVerbosity()); }

private:
    std::string Name;
    std::atomic<ELogVerbosity> Verbosity;
};

struct FLogLine
{
    std::string Category;
    ELogVerbosity Verbosity;
    std::string Message;
};

class FLog
{
public:
    static FLog& Get();

    void Write(const FLogCategory& Category, ELogVerbosity Verbosity, std::string_view Message);

    // Sets every category's verbosity (those created later included).
    void SetGlobalVerbosity(ELogVerbosity Verbosity);
    std::optional<ELogVerbosity> GetGlobalVerbosity() const { return GlobalVerbosity; }

    void SetConsoleEnabled(bool bEnabled);
    // Waits until every line written so far is on the console and in the file.
    void Flush();
    // Opens (appending) the log file; false when it cannot be created.
    bool OpenFile(const std::string& Path);
    void CloseFile();
    std::string GetFilePath() const;

    using FSinkHandle = int;
    FSinkHandle AddSink(std::function<void(const FLogLine&)> Sink);
    void RemoveSink(FSinkHandle Handle);

    void RegisterCategory(FLogCategory* Category);
    FLogCategory* FindCategory(std::string_view Name);

private:
    FLog() = default;
    ~FLog();
    void WriterLoop();

    mutable std::mutex Mutex;
    std::condition_variable WriterCondition;
    std::condition_variable FlushedCondition;
    std::string Pending;
    std::thread Writer;
    bool bWriterWaiting = false;
    bool bStopWriter = false;
    bool bFlushRequested = false;
    int WritesInFlight = 0;
    bool bConsole = true;
    std::FILE* File = nullptr;
    std::string FilePath;
    std::vector<std::pair<FSinkHandle, std::function<void(const FLogLine&)>>> Sinks;
    FSinkHandle NextSink = 1;
    std::vector<FLogCategory*> Categories;
    std::optional<ELogVerbosity> GlobalVerbosity;
};

// Keeps every line written while it lives; tests read them back.
class FLogCapture
{
public:
    FLogCapture();
    ~FLogCapture();
    FLogCapture(const FLogCapture&) = delete;
    FLogCapture& operator=(const FLogCapture&) = delete;

    std::vector<FLogLine> Lines() const;
    bool Contains(std::string_view Message) const;
    bool Contains(std::string_view Category, ELogVerbosity Verbosity, std::string_view Message) const;
    size_t Count(std::string_view Message) const;
    void Clear();

private:
    mutable std::mutex Mutex;
    std::vector<FLogLine> Captured;
    FLog::FSinkHandle Handle;
};

#define DECLARE_LOG_CATEGORY_EXTERN(Name) extern FLogCategory Name
#define DEFINE_LOG_CATEGORY(Name, DefaultVerbosity) FLogCategory Name(#Name, ELogVerbosity::DefaultVerbosity)

// UE_LOG-style macro with fmt formatting: VLOG(LogCore, Warning, "x = {}", X).
#define VLOG(Category, Verbosity, ...)                                                                                 \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(Category).IsSuppressed(ELogVerbosity::Verbosity))                                                        \
            ::FLog::Get().Write((Category), ELogVerbosity::Verbosity, fmt::format(__VA_ARGS__));                       \
    } while (0)

DECLARE_LOG_CATEGORY_EXTERN(LogCore);
DECLARE_LOG_CATEGORY_EXTERN(LogSockets);
DECLARE_LOG_CATEGORY_EXTERN(LogConfig);
