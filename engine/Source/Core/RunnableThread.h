#pragma once
// Threads that run an FRunnable with a chosen stack size, as the transport's
// workers need: Init, then Run, then Exit, on the new thread.
#include "Core/CoreTypes.h"

#include <memory>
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
    // Starts Runnable on a new thread; null when the thread cannot be
    // created. A StackSize of 0 takes the platform's default.
    static std::unique_ptr<FRunnableThread> Create(FRunnable* Runnable, const std::string& Name,
        uint32 StackSize = 0, EThreadPriority Priority = EThreadPriority::Normal, uint64 AffinityMask = 0);

    // Waits for the thread to finish (joins it).
    void WaitForCompletion();
    // Asks the runnable to stop, then optionally waits for it.
    void Kill(bool bShouldWait = true);

    const std::string& GetThreadName() const { return Name; }
    ~FRunnableThread();

    // The smallest stack size the platform accepts for a new thread.
    static uint32 GetMinimumStackSize();

private:
    FRunnableThread() = default;
    static void* ThreadEntry(void* Self);

    FRunnable* Runnable = nullptr;
    std::string Name;
    unsigned long Handle = 0;
    bool bJoined = false;
};
