/*
 * Runs parallel loops and fire-and-forget tasks on one process-wide TBB arena. ParallelFor blocks
 * until every index has run; FTaskPool::Launch enqueues and returns at once. The returned
 * FTaskEvent shares an FState with the task. The task sets bDone and any caught exception under
 * the state's mutex, then wakes waiters.
 */
#include "Core/TaskPool.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <condition_variable>
#include <exception>
#include <mutex>

struct FTaskEvent::FState
{
    std::mutex Mutex;
    std::condition_variable Condition;
    bool bDone = false;
    std::exception_ptr Failure;
};

bool FTaskEvent::IsComplete() const
{
    // A default-constructed event, with no state, counts as complete and not failed, and Wait
    // returns at once.
    if (!State) return true;
    std::lock_guard Lock(State->Mutex);
    return State->bDone;
}

bool FTaskEvent::HasFailed() const
{
    if (!State) return false;
    std::lock_guard Lock(State->Mutex);
    return State->bDone && State->Failure;
}

void FTaskEvent::Wait() const
{
    if (!State) return;
    std::unique_lock Lock(State->Mutex);
    State->Condition.wait(Lock, [this] { return State->bDone; });
    // Every call to Wait, from any thread, rethrows the same stored exception.
    if (State->Failure) std::rethrow_exception(State->Failure);
}

namespace {
// One arena for the whole process: TBB's workers are created once and shared
// by every loop and task.
tbb::task_arena& Arena()
{
    static tbb::task_arena* Instance = [] {
        auto* A = new tbb::task_arena();
        A->initialize();
        return A;
    }();
    return *Instance;
}
}

void ParallelFor(int32 Num, const std::function<void(int32)>& Body, EParallelForFlags Flags)
{
    if (Num <= 0) return;
    if ((static_cast<uint32>(Flags) & static_cast<uint32>(EParallelForFlags::ForceSingleThread)) || Num == 1)
    {
        // Runs in order on the caller's thread; a single index skips the arena as well.
        for (int32 Index = 0; Index < Num; ++Index) Body(Index);
        return;
    }
    const bool bUnbalanced = static_cast<uint32>(Flags) & static_cast<uint32>(EParallelForFlags::Unbalanced);
    // execute returns only after parallel_for has finished, so capturing Body and Num by reference
    // is sound.
    Arena().execute([&] {
        if (bUnbalanced)
        {
            // Grain size 1 with simple_partitioner splits the range down to single indices, so for
            // Num 8 each of the 8 indices can run on a different worker.
            tbb::parallel_for(
                tbb::blocked_range<int32>(0, Num, 1),
                [&](const tbb::blocked_range<int32>& Range) {
                    for (int32 Index = Range.begin(); Index != Range.end(); ++Index) Body(Index);
                },
                tbb::simple_partitioner());
        }
        else
        {
            tbb::parallel_for(tbb::blocked_range<int32>(0, Num), [&](const tbb::blocked_range<int32>& Range) {
                for (int32 Index = Range.begin(); Index != Range.end(); ++Index) Body(Index);
            });
        }
    });
}

FTaskEvent FTaskPool::Launch(std::function<void()> Task)
{
    FTaskEvent Event;
    Event.State = std::make_shared<FTaskEvent::FState>();
    // The lambda holds its own shared_ptr to State, so the state outlives a discarded event.
    Arena().enqueue([State = Event.State, Task = std::move(Task)] {
        // An exception leaving an enqueued task would end the process; it is
        // kept for Wait instead.
        std::exception_ptr Failure;
        try
        {
            Task();
        }
        catch (...)
        {
            Failure = std::current_exception();
        }
        {
            std::lock_guard Lock(State->Mutex);
            State->Failure = std::move(Failure);
            State->bDone = true;
        }
        State->Condition.notify_all();
    });
    return Event;
}

int32 FTaskPool::NumWorkers()
{
    // Never below 1.
    return std::max(1, Arena().max_concurrency());
}
