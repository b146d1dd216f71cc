/*
 * Runs the game thread's loop around one process-wide FGameThread. A single mutex guards posted
 * tasks, timers and the tickable list, and a condition variable wakes the loop when work arrives.
 * Any thread may post, set timers, add frame requests or request exit. The looping thread calls
 * RunOnce directly or through Run, PumpUntil or ProcessTasksUntilIdle. Each RunOnce collects work
 * under the lock, then runs tasks, timers, the frame delegates and tickables with the lock
 * released, so callbacks may post or set timers.
 */
#include "Core/GameThread.h"

#include "Core/TaskPool.h"

TMulticastDelegate<> FCoreDelegates::OnBeginFrame;
TMulticastDelegate<> FCoreDelegates::OnEndFrame;

#include <algorithm>

// Any value other than GameThread goes to the task pool.
void AsyncTask(ENamedThreads::Type Thread, std::function<void()> Function)
{
    if (Thread == ENamedThreads::GameThread)
    {
        FGameThread::Get().Post(std::move(Function));
    }
    else
    {
        FTaskPool::Launch(std::move(Function));
    }
}

bool IsInGameThread()
{
    return FGameThread::Get().IsCurrentThread();
}

// Registration happens here and unregistration in the destructor. An object registered during an
// iteration first ticks in the next RunOnce, which takes a fresh copy of the list.
FTickableGameObject::FTickableGameObject()
{
    FGameThread::Get().RegisterTickable(this);
}

FTickableGameObject::~FTickableGameObject()
{
    FGameThread::Get().UnregisterTickable(this);
}

FGameThread& FGameThread::Get()
{
    static FGameThread* Instance = new FGameThread(); // outlives every static that posts to it
    return *Instance;
}

void FGameThread::BindToCurrentThread()
{
    std::lock_guard Lock(Mutex);
    GameThreadId = std::this_thread::get_id();
}

bool FGameThread::IsCurrentThread() const
{
    std::lock_guard Lock(Mutex);
    return GameThreadId == std::this_thread::get_id();
}

// Notifies after unlocking, so the woken loop does not block at once on the mutex this thread
// still holds.
void FGameThread::Post(std::function<void()> Task)
{
    {
        std::lock_guard Lock(Mutex);
        Tasks.push_back(std::move(Task));
    }
    Condition.notify_one();
}

void FGameThread::Wake()
{
    // The exit and frame requests are atomics stored without the mutex. The
    // loop looks at them under the mutex and then sleeps; passing through
    // the mutex here puts the store either before that look or after the
    // loop has begun to wait, never in between, where the notification
    // would find no waiter and the loop would sleep its full time.
    {
        std::lock_guard Lock(Mutex);
    }
    Condition.notify_one();
}

// bNextTick makes the next RunOnce treat the timer as due whatever the clock says. It does not
// loop, so it runs once and is erased.
FTimerHandle FGameThread::SetTimerForNextTick(std::function<void()> Function)
{
    FTimerHandle Handle;
    {
        std::lock_guard Lock(Mutex);
        Handle.Id = NextTimerId++;
        Timers.push_back({Handle.Id, FClock::now(), 0.0, false, true, std::move(Function)});
    }
    Wake();
    return Handle;
}

// Due is measured on the steady clock. A looping timer keeps DelaySeconds as its Interval. Ids
// start at 1 and only increase, so an Id of 0 never names a timer.
FTimerHandle FGameThread::SetTimer(std::function<void()> Function, double DelaySeconds, bool bLoop)
{
    FTimerHandle Handle;
    {
        std::lock_guard Lock(Mutex);
        Handle.Id = NextTimerId++;
        const auto Due =
            FClock::now() + std::chrono::duration_cast<FClock::duration>(std::chrono::duration<double>(DelaySeconds));
        Timers.push_back({Handle.Id, Due, DelaySeconds, bLoop, false, std::move(Function)});
    }
    Wake();
    return Handle;
}

// Removes the timer only if it is still queued; a one-shot timer RunOnce has already taken still
// runs. The handle is zeroed either way.
void FGameThread::ClearTimer(FTimerHandle& Handle)
{
    {
        std::lock_guard Lock(Mutex);
        std::erase_if(Timers, [&](const FTimer& Timer) { return Timer.Id == Handle.Id; });
    }
    Handle.Invalidate();
}

bool FGameThread::IsTimerActive(FTimerHandle Handle) const
{
    std::lock_guard Lock(Mutex);
    return std::any_of(Timers.begin(), Timers.end(), [&](const FTimer& Timer) { return Timer.Id == Handle.Id; });
}

// Wakes the loop so a sleeping RunOnce notices the request at once rather than at its timeout.
void FGameThread::AddFrameRequest()
{
    FrameRequests.fetch_add(1);
    Wake();
}

void FGameThread::RemoveFrameRequest()
{
    FrameRequests.fetch_sub(1);
}

void FGameThread::RegisterTickable(FTickableGameObject* Object)
{
    std::lock_guard Lock(Mutex);
    Tickables.push_back(Object);
}

void FGameThread::UnregisterTickable(FTickableGameObject* Object)
{
    std::lock_guard Lock(Mutex);
    // Null rather than erase: a tick loop may be walking the list.
    std::replace(Tickables.begin(), Tickables.end(), Object, static_cast<FTickableGameObject*>(nullptr));
}

int32 FGameThread::RunOnce(std::chrono::milliseconds MaxWait)
{
    std::deque<std::function<void()>> Ready;
    std::vector<std::function<void()>> DueTimers;
    {
        std::unique_lock Lock(Mutex);
        // Work means a queued task, a frame request, an exit request, or a timer that is next-tick
        // or past due. wait_until re-checks this on every wake-up, so unrelated notifications do
        // not end the wait.
        auto HasWork = [&] {
            if (!Tasks.empty() || FrameRequests.load() > 0 || bExitRequested.load())
            {
                return true;
            }
            const auto Now = FClock::now();
            return std::any_of(
                Timers.begin(), Timers.end(), [&](const FTimer& T) { return T.bNextTick || T.Due <= Now; });
        };
        if (!HasWork())
        {
            // Sleeps until MaxWait or the earliest timer, whichever comes first. Tickables still
            // tick after an idle wait ends.
            auto WakeAt = FClock::now() + MaxWait;
            for (const FTimer& Timer : Timers)
            {
                WakeAt = std::min(WakeAt, Timer.Due);
            }
            Condition.wait_until(Lock, WakeAt, HasWork);
        }
        // Takes the whole queue; tasks posted while these run wait for the next iteration.
        Ready.swap(Tasks);
        const auto Now = FClock::now();
        for (auto It = Timers.begin(); It != Timers.end();)
        {
            if (It->bNextTick || It->Due <= Now)
            {
                // A looping timer runs a copy of its function and is rescheduled from now, not
                // from its old due time. A late iteration therefore shifts later firings rather
                // than running a burst of them.
                if (It->bLoop)
                {
                    DueTimers.push_back(It->Function);
                    It->Due =
                        Now + std::chrono::duration_cast<FClock::duration>(std::chrono::duration<double>(It->Interval));
                    ++It;
                }
                else
                {
                    DueTimers.push_back(std::move(It->Function));
                    It = Timers.erase(It);
                }
            }
            else
            {
                ++It;
            }
        }
    }

    // Tasks run before timers, each group in the order collected.
    int32 Ran = 0;
    for (auto& Task : Ready)
    {
        Task();
        ++Ran;
    }
    for (auto& Timer : DueTimers)
    {
        Timer();
        ++Ran;
    }

    const auto Now = FClock::now();
    // Seconds since the previous RunOnce, or since the FGameThread was created on the first call.
    const float DeltaTime = std::chrono::duration<float>(Now - LastTick).count();
    LastTick = Now;
    FCoreDelegates::OnBeginFrame.Broadcast();
    std::vector<FTickableGameObject*> ToTick;
    {
        std::lock_guard Lock(Mutex);
        // Purges entries nulled by UnregisterTickable, then walks a copy, so Tick may register or
        // unregister objects.
        std::erase(Tickables, nullptr);
        ToTick = Tickables;
    }
    for (size_t I = 0; I < ToTick.size(); ++I)
    {
        // Checked just before each tick, so an object unregistered by an earlier Tick in this
        // iteration is skipped.
        bool bStillRegistered;
        {
            std::lock_guard Lock(Mutex);
            bStillRegistered = std::find(Tickables.begin(), Tickables.end(), ToTick[I]) != Tickables.end();
        }
        if (bStillRegistered && ToTick[I]->IsTickable())
        {
            ToTick[I]->Tick(DeltaTime);
        }
    }
    FCoreDelegates::OnEndFrame.Broadcast();
    ++FrameCounter;
    return Ran;
}

// Swaps the queue out repeatedly, so tasks posted by tasks run in later rounds of the same call.
// Returns when a swap finds nothing.
int32 FGameThread::ProcessTasksUntilIdle()
{
    int32 Ran = 0;
    for (;;)
    {
        std::deque<std::function<void()>> Ready;
        {
            std::lock_guard Lock(Mutex);
            Ready.swap(Tasks);
        }
        if (Ready.empty())
        {
            return Ran;
        }
        for (auto& Task : Ready)
        {
            Task();
            ++Ran;
        }
    }
}

// An idle iteration waits at most one minute. RequestExit wakes the loop, and it stops after the
// iteration that sees the flag.
void FGameThread::Run()
{
    while (!bExitRequested.load())
    {
        RunOnce(std::chrono::milliseconds(60'000));
    }
}

// Stays set until ResetExitRequest; meanwhile HasWork is always true, so RunOnce never sleeps.
void FGameThread::RequestExit()
{
    bExitRequested = true;
    Wake();
}

// Tests Predicate before each iteration, so it returns true at once if the predicate already
// holds. Each wait is capped at 20 ms or the time left, so a change that sends no notification is
// still seen soon.
bool FGameThread::PumpUntil(const std::function<bool()>& Predicate, std::chrono::milliseconds Timeout)
{
    const auto Deadline = FClock::now() + Timeout;
    while (!Predicate())
    {
        const auto Now = FClock::now();
        if (Now >= Deadline)
        {
            return false;
        }
        RunOnce(std::min(
            std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Now), std::chrono::milliseconds(20)));
    }
    return true;
}
