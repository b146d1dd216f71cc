// Runnable threads: a finished thread is parked and serves the next runnable,
// then ends when no work comes.
#include "Core/RunnableThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;

int CountOwnThreads()
{
    int Count = 0;
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator("/proc/self/task")) ++Count;
    return Count;
}

struct FRecordingRunnable : FRunnable
{
    std::atomic<int> Runs{0};
    std::atomic<bool> bExited{false};
    uint32 Run() override
    {
        ++Runs;
        return 0;
    }
    void Exit() override { bExited = true; }
};

TEST(RunnableThread, FinishedThreadsServeTheNextRunnableThenEnd)
{
    FRunnableThread::SetParkedThreadLifetime(std::chrono::milliseconds(2000));
    const int Before = CountOwnThreads();
    FRecordingRunnable First;
    auto Thread = FRunnableThread::Create(&First, "TestThread", 96 * 1024);
    ASSERT_NE(Thread, nullptr);
    Thread->WaitForCompletion();
    EXPECT_EQ(First.Runs.load(), 1);
    EXPECT_TRUE(First.bExited.load());
    Thread.reset();
    const int WithParked = CountOwnThreads();
    EXPECT_EQ(WithParked, Before + 1);

    // The parked thread takes the next runnable: no new thread.
    FRecordingRunnable Second;
    auto Again = FRunnableThread::Create(&Second, "TestThread", 96 * 1024);
    Again->WaitForCompletion();
    EXPECT_EQ(Second.Runs.load(), 1);
    EXPECT_EQ(CountOwnThreads(), WithParked);
    Again.reset();

    // Without work, it ends.
    FRunnableThread::SetParkedThreadLifetime(std::chrono::milliseconds(20));
    FRecordingRunnable Third;
    FRunnableThread::Create(&Third, "TestThread", 96 * 1024)->WaitForCompletion();
    const auto Deadline = std::chrono::steady_clock::now() + 5s;
    while (CountOwnThreads() > Before && std::chrono::steady_clock::now() < Deadline)
    {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(CountOwnThreads(), Before);
    FRunnableThread::SetParkedThreadLifetime(std::chrono::milliseconds(2000));
}

// A parked thread whose lifetime runs out just as it is handed a runnable
// must run it, not leave.
TEST(RunnableThread, HandOverRacingTheEndOfAParkedThread)
{
    FRunnableThread::SetParkedThreadLifetime(std::chrono::milliseconds(1));
    int Ran = 0;
    for (int I = 0; I < 2000; ++I)
    {
        FRecordingRunnable Runnable;
        auto Thread = FRunnableThread::Create(&Runnable, "RaceThread", 80 * 1024);
        ASSERT_NE(Thread, nullptr);
        Thread->WaitForCompletion();
        Ran += Runnable.Runs.load();
        if (I % 3 == 0)
        {
            std::this_thread::sleep_for(std::chrono::microseconds(900 + (I % 7) * 50));
        }
    }
    EXPECT_EQ(Ran, 2000);
    FRunnableThread::SetParkedThreadLifetime(std::chrono::milliseconds(2000));
}

} // namespace
