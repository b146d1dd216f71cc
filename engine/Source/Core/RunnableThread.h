#pragma once
// Threads that run an FRunnable with a chosen stack size: Init, then Run,
// then Exit, on another thread.
//
// A thread whose runnable has finished stays parked for a short while and
// takes the next runnable asking for the same stack size, so programs that
// start a short-lived thread per task (one per connection) do not pay for
// creating a thread each time. A parked thread that gets no work ends, so an
// idle program holds no more threads than it needs.
#include "Core/CoreTypes.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

class FRunnable
{
public:
    virtual ~FRunnable() = default;
    virtual bool Init() { return true; }
    virtual uint32 Run() = 0;
    virtual void Stop() {}
    virtual void Exit() {}
};

enum class EThreadPriority
{
    Normal,
    AboveNormal,
    BelowNormal,
};

class FRunnableThread
{
public:
    // Starts Runnable on another thread; null when no thread can be had. A
    // StackSize of 0 takes the platform's default.
    static std::unique_ptr<FRunnableThread> Create(FRunnable* Runnable, const std::string& Name, uint32 StackSize = 0,
        EThreadPriority Priority = EThreadPriority::Normal, uint64 AffinityMask = 0);

    // Waits until the runnable's Run and Exit have returned.
    void WaitForCompletion();
    // Asks the runnable to stop, then optionally waits for it.
    void Kill(bool bShouldWait = true);

    const std::string& GetThreadName() const { return Name; }
    ~FRunnableThread();

    // The smallest stack size the platform accepts for a new thread.
    static uint32 GetMinimumStackSize();
    // How long a thread without work stays parked before it ends.
    static void SetParkedThreadLifetime(std::chrono::milliseconds Lifetime);
    static int32 GetParkedThreadCount();

private:
    friend class FPooledThread;
    FRunnableThread() = default;
    void MarkDone();

    FRunnable* Runnable = nullptr;
    std::string Name;
    std::mutex DoneMutex;
    std::condition_variable DoneCondition;
    bool bDone = false;
};
