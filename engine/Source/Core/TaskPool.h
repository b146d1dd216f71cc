#pragma once
// The host's one pool of worker threads for parallel loops and background
// tasks (the renderer's loops, the occluder computation, image writes). Its
// size is fixed when first used, so running thousands of renders never adds
// threads.
#include "Core/CoreTypes.h"

#include <functional>
#include <memory>

enum class EParallelForFlags : uint32
{
    None = 0,
    // Iterations vary widely in cost: hand them out one by one.
    Unbalanced = 1u << 0,
    // Run on the calling thread only (debugging, tiny loops).
    ForceSingleThread = 1u << 1,
};

// Calls Body(Index) for every Index in [0, Num) across the pool and returns
// when all have run. Body must be safe to call concurrently. When a body
// throws (an allocation failing on a worker), the iterations not yet begun
// are skipped and the first exception is rethrown here, on the caller's
// thread, where it can end the one piece of work instead of the process.
void ParallelFor(int32 Num, const std::function<void(int32)>& Body, EParallelForFlags Flags = EParallelForFlags::None);

// A background task's completion: Wait blocks until it has run.
class FTaskEvent
{
public:
    FTaskEvent() = default;
    bool IsValid() const { return static_cast<bool>(State); }
    bool IsComplete() const;
    // The task has ended by throwing.
    bool HasFailed() const;
    // Rethrows what the task threw, so that its failure reaches whoever
    // waits for its result.
    void Wait() const;

private:
    friend class FTaskPool;
    struct FState;
    std::shared_ptr<FState> State;
};

class FTaskPool
{
public:
    // Runs Task on a worker thread; the returned event completes after it.
    static FTaskEvent Launch(std::function<void()> Task);
    // Worker threads the pool may use (at least 1).
    static int32 NumWorkers();
};
