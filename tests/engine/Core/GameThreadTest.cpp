// The game-thread loop: posted tasks wake it and run in order, timers and
// tickables run on their schedule.
#include "Core/GameThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(GameThread, TasksFromOtherThreadsWakeTheLoopAndRunInOrder)
{
    FGameThread& Loop = FGameThread::Get();
    Loop.BindToCurrentThread();
    std::vector<int> Order;
    std::atomic<bool> bPosted{false};
    std::thread Poster([&] {
        for (int I = 0; I < 100; ++I)
        {
            AsyncTask(ENamedThreads::GameThread, [&Order, I] {
                EXPECT_TRUE(IsInGameThread());
                Order.push_back(I);
            });
        }
        bPosted = true;
    });
    // A long wait that a posted task cuts short.
    const auto Start = std::chrono::steady_clock::now();
    while (Order.size() < 100)
    {
        Loop.RunOnce(std::chrono::milliseconds(30'000));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);
    Poster.join();
    for (int I = 0; I < 100; ++I) ASSERT_EQ(Order[I], I);
}

TEST(GameThread, TimersAndTickables)
{
    FGameThread& Loop = FGameThread::Get();
    Loop.BindToCurrentThread();
    struct FCounter : FTickableGameObject
    {
        int Ticks = 0;
        void Tick(float) override { ++Ticks; }
    };
    auto Counter = std::make_unique<FCounter>();
    int NextTick = 0;
    int Delayed = 0;
    int Looped = 0;
    Loop.SetTimerForNextTick([&] { ++NextTick; });
    Loop.SetTimer([&] { ++Delayed; }, 0.05);
    FTimerHandle Repeating = Loop.SetTimer([&] { ++Looped; }, 0.01, true);
    Loop.RunOnce(0ms);
    EXPECT_EQ(NextTick, 1);
    EXPECT_EQ(Delayed, 0);
    EXPECT_TRUE(Loop.PumpUntil([&] { return Delayed == 1 && Looped >= 3; }, 5s));
    Loop.ClearTimer(Repeating);
    const int LoopedAtClear = Looped;
    Loop.RunOnce(30ms);
    EXPECT_EQ(Looped, LoopedAtClear);
    EXPECT_GT(Counter->Ticks, 0);
    Counter.reset(); // unregisters: the next iteration must not touch it
    Loop.RunOnce(0ms);
    EXPECT_EQ(NextTick, 1);
}

// An exit or frame request from another thread may land between the loop's
// look for work and its sleep; it must still wake the loop, not wait for the
// sleep to run out.
TEST(GameThread, RequestsFromOtherThreadsWakeALoopAboutToSleep)
{
    FGameThread& Loop = FGameThread::Get();
    Loop.BindToCurrentThread();
    const std::pair<const char*, std::function<void()>> Requests[] = {
        {"exit", [&] { Loop.RequestExit(); }},
        {"frame", [&] { Loop.AddFrameRequest(); }},
    };
    constexpr int Trials = 20000;
    for (const auto& Entry : Requests)
    {
        // A named reference, not a structured binding: clang 14 cannot
        // capture bindings in the lambda below.
        const char* const Name = Entry.first;
        const std::function<void()>& Request = Entry.second;
        std::atomic<int> Round{-1};
        std::atomic<bool> bDone{false};
        std::thread Requester([&] {
            for (int Seen = -1; !bDone;)
            {
                const int Now = Round.load();
                if (Now == Seen)
                {
                    continue;
                }
                Seen = Now;
                // Spread the requests over the loop's way into its wait.
                for (std::atomic<int> Spin = 0; Spin < Now % 97; ++Spin)
                {}
                Request();
            }
        });
        int Missed = -1;
        for (int Trial = 0; Trial < Trials && Missed < 0; ++Trial)
        {
            const auto Start = std::chrono::steady_clock::now();
            Round = Trial;
            while (!Loop.IsExitRequested() && Loop.GetFrameRequests() == 0 &&
                   std::chrono::steady_clock::now() - Start < 5s)
            {
                Loop.RunOnce(10s);
            }
            if (std::chrono::steady_clock::now() - Start >= 5s)
            {
                Missed = Trial;
            }
            Loop.ResetExitRequest();
            while (Loop.GetFrameRequests() > 0)
            {
                Loop.RemoveFrameRequest();
            }
        }
        bDone = true;
        Requester.join();
        EXPECT_EQ(Missed, -1) << "the " << Name << " request of this trial was missed";
    }
}

} // namespace
