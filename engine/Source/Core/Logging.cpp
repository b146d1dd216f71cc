/*
 * Provides the engine's logging singleton. Categories register themselves on construction. Each
 * Write formats a stamped line, calls every sink synchronously and appends the line to a pending
 * buffer. A writer thread, started by the first Write, sends that buffer in batches to stderr and
 * the log file with the lock released. Flush blocks until nothing is pending or being written.
 * FLogCapture is a sink that keeps records for later queries.
 */
#include "Core/Logging.h"

#include "Core/EngineString.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <utility>

DEFINE_LOG_CATEGORY(LogCore, Log);
DEFINE_LOG_CATEGORY(LogSockets, Log);
DEFINE_LOG_CATEGORY(LogConfig, Log);

// Returns the enumerator spellings, which ParseLogVerbosity matches text against.
const char* LexToString(ELogVerbosity Verbosity)
{
    switch (Verbosity)
    {
    case ELogVerbosity::NoLogging: return "NoLogging";
    case ELogVerbosity::Fatal: return "Fatal";
    case ELogVerbosity::Error: return "Error";
    case ELogVerbosity::Warning: return "Warning";
    case ELogVerbosity::Display: return "Display";
    case ELogVerbosity::Log: return "Log";
    case ELogVerbosity::Verbose: return "Verbose";
    case ELogVerbosity::VeryVerbose: return "VeryVerbose";
    }
    return "Unknown";
}

// Tries each value from 0 to VeryVerbose against its name, ignoring case, so "warning" gives
// Warning; anything unmatched gives nullopt.
std::optional<ELogVerbosity> ParseLogVerbosity(std::string_view Text)
{
    for (int V = 0; V <= static_cast<int>(ELogVerbosity::VeryVerbose); ++V)
    {
        if (EngineString::EqualsIgnoreCase(Text, LexToString(static_cast<ELogVerbosity>(V))))
        {
            return static_cast<ELogVerbosity>(V);
        }
    }
    return std::nullopt;
}

// If SetGlobalVerbosity has already run, its level replaces InDefault as soon as the category
// registers.
FLogCategory::FLogCategory(std::string InName, ELogVerbosity InDefault) : Name(std::move(InName)), Verbosity(InDefault)
{
    FLog::Get().RegisterCategory(this);
}

FLog& FLog::Get()
{
    // Never destroyed: static objects log while the program exits. What is
    // still queued then is written by the exit handler below.
    static FLog* Instance = [] {
        FLog* Log = new FLog();
        std::atexit([] { FLog::Get().Flush(); });
        return Log;
    }();
    return *Instance;
}

void FLog::RegisterCategory(FLogCategory* Category)
{
    std::lock_guard Lock(Mutex);
    Categories.push_back(Category);
    if (GlobalVerbosity)
    {
        Category->SetVerbosity(*GlobalVerbosity);
    }
}

// Case-insensitive; the earliest registered match wins, and nullptr means none.
FLogCategory* FLog::FindCategory(std::string_view Name)
{
    std::lock_guard Lock(Mutex);
    for (FLogCategory* Category : Categories)
    {
        if (EngineString::EqualsIgnoreCase(Category->GetName(), Name))
        {
            return Category;
        }
    }
    return nullptr;
}

// Overrides every registered category and is remembered for categories registered later.
void FLog::SetGlobalVerbosity(ELogVerbosity Verbosity)
{
    std::lock_guard Lock(Mutex);
    GlobalVerbosity = Verbosity;
    for (FLogCategory* Category : Categories)
    {
        Category->SetVerbosity(Verbosity);
    }
}

void FLog::SetConsoleEnabled(bool bEnabled)
{
    std::lock_guard Lock(Mutex);
    bConsole = bEnabled;
}

FLog::~FLog()
{
    {
        std::lock_guard Lock(Mutex);
        bStopWriter = true;
    }
    WriterCondition.notify_one();
    if (Writer.joinable())
    {
        Writer.join();
    }
}

// Directory errors are ignored; a failure shows up as fopen failing. Flushing first sends pending
// lines to the old file. The old file stays open if the new one cannot be opened.
bool FLog::OpenFile(const std::string& Path)
{
    std::error_code Error;
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path(), Error);
    Flush();
    std::FILE* NewFile = std::fopen(Path.c_str(), "a");
    if (!NewFile)
    {
        return false;
    }
    std::lock_guard Lock(Mutex);
    if (File)
    {
        std::fclose(File);
    }
    File = NewFile;
    FilePath = Path;
    return true;
}

// Flushes first so queued lines still reach the file being closed.
void FLog::CloseFile()
{
    Flush();
    std::lock_guard Lock(Mutex);
    if (File)
    {
        std::fclose(File);
        File = nullptr;
    }
    FilePath.clear();
}

std::string FLog::GetFilePath() const
{
    std::lock_guard Lock(Mutex);
    return FilePath;
}

// Handles count up from NextSink. Sinks run under the log mutex, so a sink must not log or add or
// remove sinks.
FLog::FSinkHandle FLog::AddSink(std::function<void(const FLogLine&)> Sink)
{
    std::lock_guard Lock(Mutex);
    const FSinkHandle Handle = NextSink++;
    Sinks.emplace_back(Handle, std::move(Sink));
    return Handle;
}

void FLog::RemoveSink(FSinkHandle Handle)
{
    std::lock_guard Lock(Mutex);
    std::erase_if(Sinks, [Handle](const auto& Entry) { return Entry.first == Handle; });
}

// Local time to the second, plus milliseconds since the epoch modulo 1000.
void FLog::Write(const FLogCategory& Category, ELogVerbosity Verbosity, std::string_view Message)
{
    const auto Now = std::chrono::system_clock::now();
    const std::time_t Seconds = std::chrono::system_clock::to_time_t(Now);
    const int Millis =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Now.time_since_epoch()).count() % 1000);
    std::tm Local{};
    localtime_r(&Seconds, &Local);
    char Stamp[32];
    std::strftime(Stamp, sizeof(Stamp), "%Y.%m.%d-%H.%M.%S", &Local);

    // Display and Log lines read as "Category: text"; the others name their
    // verbosity, so that errors and warnings stand out in a scrolling console.
    std::string Line;
    if (Verbosity == ELogVerbosity::Log || Verbosity == ELogVerbosity::Display)
    {
        Line = fmt::format("[{}:{:03}] {}: {}\n", Stamp, Millis, Category.GetName(), Message);
    }
    else
    {
        Line =
            fmt::format("[{}:{:03}] {}: {}: {}\n", Stamp, Millis, Category.GetName(), LexToString(Verbosity), Message);
    }

    // Sinks get the bare message with category and verbosity, not the formatted line.
    FLogLine Record{Category.GetName(), Verbosity, std::string(Message)};
    bool bWakeWriter = false;
    {
        std::lock_guard Lock(Mutex);
        for (auto& [Handle, Sink] : Sinks)
        {
            Sink(Record);
        }
        // Console and file are written by the writer thread, so that no
        // thread that logs ever waits on a terminal or a disk.
        Pending += Line;
        // Notifies only if the writer marked itself waiting, so a burst of writes during a batch
        // costs no extra notifications.
        bWakeWriter = bWriterWaiting;
        bWriterWaiting = false;
        // Until the first Write starts the writer, Flush returns at once because nothing can be
        // pending.
        if (!Writer.joinable())
        {
            Writer = std::thread([this] { WriterLoop(); });
        }
    }
    if (bWakeWriter)
    {
        WriterCondition.notify_one();
    }
    if (Verbosity <= ELogVerbosity::Error)
    {
        // Errors reach the console and the file before the caller goes on:
        // the program may be about to fail.
        Flush();
    }
}

// Holds the mutex except while writing. After waking for pending text, it waits up to 5 ms more
// unless a stop, a flush or 64 KiB of text ends the wait.
void FLog::WriterLoop()
{
    std::unique_lock Lock(Mutex);
    for (;;)
    {
        while (Pending.empty() && !bStopWriter)
        {
            bWriterWaiting = true;
            WriterCondition.wait(Lock);
        }
        // On stop, the writer still drains everything pending before returning.
        if (Pending.empty() && bStopWriter)
        {
            return;
        }
        // Lines come in bursts (a request writes several from several
        // threads); gathering them for a moment turns a burst into one write
        // and one wake-up of this thread.
        WriterCondition.wait_for(Lock, std::chrono::milliseconds(5),
            [this] { return bStopWriter || bFlushRequested || Pending.size() > 64 * 1024; });
        bFlushRequested = false;
        std::string Batch = std::exchange(Pending, std::string());
        // Copied under the lock so the writes below need none.
        const bool bToConsole = bConsole;
        std::FILE* Target = File;
        // Lets Flush tell a batch still being written from an empty queue.
        ++WritesInFlight;
        Lock.unlock();
        if (bToConsole)
        {
            std::fwrite(Batch.data(), 1, Batch.size(), stderr);
            std::fflush(stderr);
        }
        if (Target)
        {
            std::fwrite(Batch.data(), 1, Batch.size(), Target);
            std::fflush(Target);
        }
        Lock.lock();
        --WritesInFlight;
        // Wakes every Flush caller; each re-checks that nothing is pending or in flight.
        FlushedCondition.notify_all();
    }
}

void FLog::Flush()
{
    std::unique_lock Lock(Mutex);
    if (!Writer.joinable())
    {
        return;
    }
    // bFlushRequested ends the writer's gathering wait early. Clearing bWriterWaiting stops a
    // concurrent Write from sending a second notification.
    bFlushRequested = true;
    bWriterWaiting = false;
    WriterCondition.notify_one();
    FlushedCondition.wait(Lock, [this] { return Pending.empty() && WritesInFlight == 0; });
}

FLogCapture::FLogCapture()
{
    // The sink captures this, and the destructor removes it. Lines are copied under the capture's
    // own mutex while the log mutex is held.
    Handle = FLog::Get().AddSink([this](const FLogLine& Line) {
        std::lock_guard Lock(Mutex);
        Captured.push_back(Line);
    });
}

FLogCapture::~FLogCapture()
{
    FLog::Get().RemoveSink(Handle);
}

std::vector<FLogLine> FLogCapture::Lines() const
{
    std::lock_guard Lock(Mutex);
    return Captured;
}

bool FLogCapture::Contains(std::string_view Message) const
{
    return Count(Message) > 0;
}

// Category, verbosity and message must all match exactly, case included.
bool FLogCapture::Contains(std::string_view Category, ELogVerbosity Verbosity, std::string_view Message) const
{
    std::lock_guard Lock(Mutex);
    for (const FLogLine& Line : Captured)
    {
        if (Line.Category == Category && Line.Verbosity == Verbosity && Line.Message == Message)
        {
            return true;
        }
    }
    return false;
}

size_t FLogCapture::Count(std::string_view Message) const
{
    std::lock_guard Lock(Mutex);
    size_t N = 0;
    for (const FLogLine& Line : Captured)
    {
        N += Line.Message == Message ? 1 : 0;
    }
    return N;
}

void FLogCapture::Clear()
{
    std::lock_guard Lock(Mutex);
    Captured.clear();
}
