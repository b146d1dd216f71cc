/*
 * Runs submitted tasks on a fixed set of worker threads that share one queue guarded by one mutex.
 * Submit appends a task and wakes one worker. The destructor sets the stop flag, wakes all workers
 * and joins them, and workers finish every queued task before they exit.
 */
#include "Core/ThreadPool.h"

#include <algorithm>

FThreadPool& FThreadPool::Get()
{
    static FThreadPool Instance;
    return Instance;
}

FThreadPool::FThreadPool()
{
    // hardware_concurrency may report 0, and the floor of two keeps at least two workers.
    const unsigned Count = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned I = 0; I < Count; ++I)
    {
        Threads.emplace_back([this] { WorkerLoop(); });
    }
}

FThreadPool::~FThreadPool()
{
    {
        std::lock_guard Lock(Mutex);
        bStopping = true;
    }
    Condition.notify_all();
    for (std::thread& Thread : Threads)
    {
        Thread.join();
    }
}

void FThreadPool::Submit(std::function<void()> Task)
{
    {
        std::lock_guard Lock(Mutex);
        Tasks.push_back(std::move(Task));
    }
    Condition.notify_one();
}

void FThreadPool::WorkerLoop()
{
    for (;;)
    {
        std::function<void()> Task;
        {
            std::unique_lock Lock(Mutex);
            Condition.wait(Lock, [this] { return bStopping || !Tasks.empty(); });
            if (bStopping && Tasks.empty())
            {
                return;
            }
            Task = std::move(Tasks.front());
            Tasks.pop_front();
        }
        Task();
    }
}
