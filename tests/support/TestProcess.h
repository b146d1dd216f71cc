#pragma once
// Child processes for end-to-end tests: start a program with arguments,
// capture its output to a file, stop it with a signal, read its exit status.
#include <chrono>
#include <string>
#include <vector>

// Whether the address sanitizer is built in (it keeps freed memory in
// quarantine, so resident sizes grow by design there).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIK_HAS_ASAN 1
#endif
#endif
#if !defined(TAVIK_HAS_ASAN) && defined(__SANITIZE_ADDRESS__)
#define TAVIK_HAS_ASAN 1
#endif
#ifndef TAVIK_HAS_ASAN
#define TAVIK_HAS_ASAN 0
#endif

class FTestProcess
{
public:
    FTestProcess() = default;
    ~FTestProcess();
    FTestProcess(const FTestProcess&) = delete;
    FTestProcess& operator=(const FTestProcess&) = delete;

    // stdout and stderr both go to OutputPath.
    bool Start(const std::string& Program, const std::vector<std::string>& Arguments, const std::string& OutputPath,
        const std::vector<std::string>& Environment = {});
    // Caps the address space (RLIMIT_AS) of the next child started, in
    // bytes; 0: none. A test that provokes allocation failure sets it.
    void SetAddressSpaceLimit(unsigned long long Bytes) { AddressSpaceLimit = Bytes; }
    bool IsRunning();
    // Sends Signal and waits; returns the exit status (128+signal when killed
    // by it), or -1 when it did not end in Timeout (it is then killed).
    int Stop(int Signal, std::chrono::milliseconds Timeout = std::chrono::seconds(10));
    int GetPid() const { return Pid; }
    std::string ReadOutput() const;

private:
    int Pid = -1;
    int ExitStatus = -1;
    std::string Output;
    unsigned long long AddressSpaceLimit = 0;
};

struct FRunResult
{
    int ExitStatus = -1;
    std::string Stdout;
    std::string Stderr;
};

// Runs a program to completion.
FRunResult RunProgram(const std::string& Program, const std::vector<std::string>& Arguments,
    std::chrono::milliseconds Timeout = std::chrono::seconds(60));

struct FProcessStatus
{
    long Threads = -1;
    long ResidentKiB = -1;
};

// Threads and resident memory of a running process (from /proc).
FProcessStatus ReadProcessStatus(int Pid);
// Waits (up to 10 s) for the thread count to settle at or below Limit.
bool WaitForThreadCount(int Pid, long Limit);
