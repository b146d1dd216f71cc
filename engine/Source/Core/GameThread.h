#pragma once
// The game thread's editor loop. Other threads post tasks to it; it runs
// posted tasks, due timers, and one tick of every tickable object per
// iteration. With nothing to do it sleeps on its queue and wakes the moment a
// task is posted or a timer falls due: there is no fixed-rate polling. While
// something holds a frame request (a play session, a running render) the loop
// runs frames back to back instead.
#include "Core/CoreTypes.h"
#include "Core/Delegates.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ENamedThreads {
enum Type
{
    GameThread,
    AnyBackgroundThread,
};
}

// Posts Function to the named thread. From any thread.
void AsyncTask(ENamedThreads::Type Thread, std::function<void()> Function);

bool IsInGameThread();

// Engine-wide frame events of the game thread's loop: OnBeginFrame before
// the tickables of an iteration, OnEndFrame after them.
struct FCoreDelegates
{
    static TMulticastDelegate<> OnBeginFrame;
    static TMulticastDelegate<> OnEndFrame;
};

class FTickableGameObject
{
public:
    FTickableGameObject();
    virtual ~FTickableGameObject();
    FTickableGameObject(const FTickableGameObject&) = delete;
    FTickableGameObject& operator=(const FTickableGameObject&) = delete;

    virtual void Tick(float DeltaTime) = 0;
    virtual bool IsTickable() const { return true; }
    virtual bool IsTickableInEditor() const { return false; }
    virtual bool IsTickableWhenPaused() const { return false; }
    virtual const char* GetStatId() const { return "FTickableGameObject"; }
};

struct FTimerHandle
{
    uint64 Id = 0;
    bool IsValid() const { return Id != 0; }
    void Invalidate() { Id = 0; }
};

class FGameThread
{
public:
    using FClock = std::chrono::steady_clock;

    static FGameThread& Get();

    // Makes the calling thread the game thread (the program's main thread, or
    // a test's).
    void BindToCurrentThread();
    bool IsCurrentThread() const;

    void Post(std::function<void()> Task);

    // Runs on the game thread at the start of the next loop iteration.
    FTimerHandle SetTimerForNextTick(std::function<void()> Function);
    // Runs once DelaySeconds from now, or every DelaySeconds when bLoop.
    FTimerHandle SetTimer(std::function<void()> Function, double DelaySeconds, bool bLoop = false);
    void ClearTimer(FTimerHandle& Handle);
    bool IsTimerActive(FTimerHandle Handle) const;

    // While the count is above zero the loop does not sleep between frames.
    void AddFrameRequest();
    void RemoveFrameRequest();
    int32 GetFrameRequests() const { return FrameRequests.load(); }

    // One iteration: tasks, due timers, tickables. Waits at most MaxWait for
    // work when there is none. Returns the number of things run.
    int32 RunOnce(std::chrono::milliseconds MaxWait);

    // Runs posted tasks, and the tasks they post, until none is queued;
    // timers and tickables wait for the next iteration. Returns the number
    // run.
    int32 ProcessTasksUntilIdle();

    // The editor loop, until RequestExit.
    void Run();
    void RequestExit();
    bool IsExitRequested() const { return bExitRequested.load(); }
    void ResetExitRequest() { bExitRequested = false; }

    // Runs the loop until Predicate is true or Timeout passes; for tests and
    // for code that waits on the game thread for a later tick.
    bool PumpUntil(const std::function<bool()>& Predicate, std::chrono::milliseconds Timeout);

    uint64 GetFrameCounter() const { return FrameCounter; }

    void RegisterTickable(FTickableGameObject* Object);
    void UnregisterTickable(FTickableGameObject* Object);

private:
    FGameThread() = default;

    struct FTimer
    {
        uint64 Id;
        FClock::time_point Due;
        double Interval;
        bool bLoop;
        bool bNextTick;
        std::function<void()> Function;
    };

    void Wake();

    mutable std::mutex Mutex;
    std::condition_variable Condition;
    std::deque<std::function<void()>> Tasks;
    std::vector<FTimer> Timers;
    uint64 NextTimerId = 1;
    std::vector<FTickableGameObject*> Tickables;
    std::atomic<int32> FrameRequests{0};
    std::atomic<bool> bExitRequested{false};
    std::thread::id GameThreadId;
    FClock::time_point LastTick = FClock::now();
    uint64 FrameCounter = 0;
};
