/*
 * Runs each FRunnable on a pooled, detached POSIX thread that goes back to a shared parked list
 * once its job's Run and Exit return. Create first looks for a parked thread of the same stack
 * size and hands it the job through Assign; only when none is found does it spawn a new thread.
 * Each pooled thread waits on its own mutex and condition for a job. When no job arrives within
 * the parked lifetime, it leaves the list and deletes itself. An FRunnableThread learns that its
 * job is finished through MarkDone, which WaitForCompletion, Kill and the destructor wait on.
 */
#include "Core/RunnableThread.h"

#include "Core/Logging.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace {
// Read at every wait, so a change applies from a parked thread's next wait onwards.
std::atomic<int64> ParkedLifetimeMs{2000};
}

// One operating-system thread that runs runnables one after another.
class FPooledThread
{
public:
    explicit FPooledThread(uint32 InStackSize) : StackSize(InStackSize) {}

    static bool Spawn(FRunnableThread* First, uint32 StackSize);
    static FPooledThread* TakeParked(uint32 StackSize);
    static int32 ParkedCount();

    void Assign(FRunnableThread* Job);

private:
    static void* Entry(void* Self);
    void Loop();

    static std::mutex& PoolMutex()
    {
        static std::mutex Mutex;
        return Mutex;
    }
    static std::vector<FPooledThread*>& Parked()
    {
        // Allocated once and never freed, so it can still be used while static objects are being
        // destroyed.
        static std::vector<FPooledThread*>* List = new std::vector<FPooledThread*>();
        return *List;
    }

    const uint32 StackSize;
    std::mutex Mutex;
    std::condition_variable Condition;
    FRunnableThread* Job = nullptr;
};

bool FPooledThread::Spawn(FRunnableThread* First, uint32 StackSize)
{
    FPooledThread* Thread = new FPooledThread(StackSize);
    Thread->Job = First;
    pthread_attr_t Attributes;
    pthread_attr_init(&Attributes);
    pthread_attr_setdetachstate(&Attributes, PTHREAD_CREATE_DETACHED);
    if (StackSize > 0)
    {
        // A nonzero request below the platform minimum is raised to that minimum; a StackSize of 0
        // keeps the attribute's default size.
        pthread_attr_setstacksize(&Attributes, std::max<size_t>(StackSize, FRunnableThread::GetMinimumStackSize()));
    }
    pthread_t Handle;
    const int Result = pthread_create(&Handle, &Attributes, &FPooledThread::Entry, Thread);
    pthread_attr_destroy(&Attributes);
    if (Result != 0)
    {
        VLOG(LogCore, Error, "Cannot create thread {}: error {}", First->GetThreadName(), Result);
        delete Thread;
        return false;
    }
    return true;
}

FPooledThread* FPooledThread::TakeParked(uint32 StackSize)
{
    std::lock_guard Lock(PoolMutex());
    auto& List = Parked();
    // Searching from the back takes the most recently parked thread, and only one whose stack size
    // matches exactly.
    for (auto It = List.rbegin(); It != List.rend(); ++It)
    {
        if ((*It)->StackSize == StackSize)
        {
            FPooledThread* Thread = *It;
            // Converts the reverse iterator to the forward position of the same element.
            List.erase(std::next(It).base());
            return Thread;
        }
    }
    return nullptr;
}

int32 FPooledThread::ParkedCount()
{
    std::lock_guard Lock(PoolMutex());
    return static_cast<int32>(Parked().size());
}

void FPooledThread::Assign(FRunnableThread* NewJob)
{
    {
        std::lock_guard Lock(Mutex);
        Job = NewJob;
    }
    // Notifying after the lock is released wakes Loop's wait_for without it blocking again on
    // Mutex.
    Condition.notify_one();
}

void* FPooledThread::Entry(void* Self)
{
    // Loop returns only after the thread has removed itself from the parked list, so nothing else
    // can reach this object when it is deleted.
    static_cast<FPooledThread*>(Self)->Loop();
    delete static_cast<FPooledThread*>(Self);
    return nullptr;
}

void FPooledThread::Loop()
{
    for (;;)
    {
        FRunnableThread* Current;
        {
            std::unique_lock Lock(Mutex);
            // Returns early once Job is set; after the full lifetime it returns with Job still
            // null.
            Condition.wait_for(
                Lock, std::chrono::milliseconds(ParkedLifetimeMs.load()), [this] { return Job != nullptr; });
            Current = Job;
        }
        if (!Current)
        {
            // No work came: leave the pool. A thread no longer in the parked
            // list has been taken by Create, whose job is on its way.
            std::lock_guard PoolLock(PoolMutex());
            auto& List = Parked();
            const auto It = std::find(List.begin(), List.end(), this);
            if (It == List.end())
            {
                continue;
            }
            List.erase(It);
            return;
        }

        // The kernel keeps at most 15 characters of a thread's name.
        pthread_setname_np(pthread_self(), Current->GetThreadName().substr(0, 15).c_str());
        Current->Runnable->Run();
        Current->Runnable->Exit();
        {
            // Pool lock first, then Mutex. Job is cleared before the thread becomes visible in the
            // list, so a job that Create hands over through TakeParked and Assign cannot be
            // overwritten with null.
            std::lock_guard PoolLock(PoolMutex());
            std::lock_guard Lock(Mutex);
            Job = nullptr;
            Parked().push_back(this);
        }
        // Last touch of Current: its owner may destroy it right after.
        Current->MarkDone();
    }
}

uint32 FRunnableThread::GetMinimumStackSize()
{
    const long Minimum = sysconf(_SC_THREAD_STACK_MIN);
    // sysconf gives -1 when it has no answer; the compile-time constant is used in that case.
    return static_cast<uint32>(Minimum > 0 ? Minimum : PTHREAD_STACK_MIN);
}

void FRunnableThread::SetParkedThreadLifetime(std::chrono::milliseconds Lifetime)
{
    ParkedLifetimeMs = Lifetime.count();
}

int32 FRunnableThread::GetParkedThreadCount()
{
    return FPooledThread::ParkedCount();
}

std::unique_ptr<FRunnableThread> FRunnableThread::Create(
    FRunnable* Runnable, const std::string& Name, uint32 StackSize, EThreadPriority, uint64)
{
    // Init runs on the caller's thread. When it returns false, no thread is taken and Run never
    // runs.
    if (!Runnable || !Runnable->Init())
    {
        return nullptr;
    }
    std::unique_ptr<FRunnableThread> Thread(new FRunnableThread());
    Thread->Runnable = Runnable;
    Thread->Name = Name;
    if (FPooledThread* Parked = FPooledThread::TakeParked(StackSize))
    {
        Parked->Assign(Thread.get());
        return Thread;
    }
    if (!FPooledThread::Spawn(Thread.get(), StackSize))
    {
        return nullptr;
    }
    return Thread;
}

void FRunnableThread::MarkDone()
{
    {
        std::lock_guard Lock(DoneMutex);
        bDone = true;
    }
    DoneCondition.notify_all();
}

void FRunnableThread::WaitForCompletion()
{
    std::unique_lock Lock(DoneMutex);
    DoneCondition.wait(Lock, [this] { return bDone; });
}

void FRunnableThread::Kill(bool bShouldWait)
{
    if (Runnable)
    {
        Runnable->Stop();
    }
    if (bShouldWait)
    {
        WaitForCompletion();
    }
}

FRunnableThread::~FRunnableThread()
{
    // Destroying the handle blocks until Run and Exit have returned, so the runnable is never used
    // after its handle is gone.
    Kill(true);
}
