#pragma once
// Giving up long work early. Whoever no longer wants the work raises the
// flag, from any thread; the loops doing it look at the flag between their
// steps (a render between samples, the renderer between rows and tiles) and
// stop. A stop of the whole program raises every flag at once: the thread
// that takes the stop signal cannot reach the work under way, and the work
// must not outlast the program's exit by the length of a sample.
#include <atomic>

class FCancelFlag
{
public:
    void Raise() { bRaised.store(true, std::memory_order_relaxed); }
    bool IsRaised() const
    {
        return bRaised.load(std::memory_order_relaxed) || bProgramStopping.load(std::memory_order_relaxed);
    }

    // From any thread, the signal thread included; never undone.
    static void RaiseAll() { bProgramStopping.store(true, std::memory_order_relaxed); }
    static bool IsProgramStopping() { return bProgramStopping.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> bRaised{false};
    static inline std::atomic<bool> bProgramStopping{false};
};
