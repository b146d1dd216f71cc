// The task pool carries a failure (memory running out in a loop body on a
// worker) back to the thread that waits, instead of ending the process.
#include "Core/TaskPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>

namespace {

TEST(TaskPoolTest, ParallelForRethrowsABodysExceptionOnTheCaller)
{
    for (const EParallelForFlags Flags :
        {EParallelForFlags::None, EParallelForFlags::Unbalanced, EParallelForFlags::ForceSingleThread})
    {
        std::atomic<int> Ran{0};
        EXPECT_THROW(ParallelFor(
                         10000,
                         [&](int32 Index) {
                             ++Ran;
                             if (Index == 7) throw std::bad_alloc();
                         },
                         Flags),
            std::bad_alloc);
        EXPECT_GT(Ran.load(), 0);
        // The pool still serves loops afterwards.
        std::atomic<int> Sum{0};
        ParallelFor(
            100, [&](int32 Index) { Sum += Index; }, Flags);
        EXPECT_EQ(Sum.load(), 4950);
    }
}

TEST(TaskPoolTest, LaunchedTaskFailureReachesWait)
{
    FTaskEvent Failed = FTaskPool::Launch([] { throw std::runtime_error("no room"); });
    EXPECT_THROW(Failed.Wait(), std::runtime_error);
    EXPECT_TRUE(Failed.IsComplete());
    EXPECT_TRUE(Failed.HasFailed());

    FTaskEvent Fine = FTaskPool::Launch([] {});
    EXPECT_NO_THROW(Fine.Wait());
    EXPECT_FALSE(Fine.HasFailed());
}

}
