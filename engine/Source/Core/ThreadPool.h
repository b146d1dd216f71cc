#pragma once
// A fixed pool of background threads for tasks that need no particular
// thread. Started on first use; its size never changes afterwards.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class FThreadPool
{
public:
    static FThreadPool& Get();

    void Submit(std::function<void()> Task);
    int NumThreads() const { return static_cast<int>(Threads.size()); }

    ~FThreadPool();

private:
    FThreadPool();
    void WorkerLoop();

    std::mutex Mutex;
    std::condition_variable Condition;
    std::deque<std::function<void()>> Tasks;
    std::vector<std::thread> Threads;
    bool bStopping = false;
};
