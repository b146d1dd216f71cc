/*
 * Forks and execs child programs for end-to-end tests, and reaps them. FTestProcess keeps a
 * child's pid until waitpid reports that it ended. It then caches the decoded status in ExitStatus
 * and sets Pid to -1, a handoff that IsRunning, Stop and the destructor share. RunProgram is a
 * one-shot variant: it captures stdout and stderr in separate temporary files and kills the child
 * at its deadline. ReadProcessStatus and WaitForThreadCount read another process's thread count
 * and resident size from /proc.
 */
#include "TestProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
// The pointers alias Program and Arguments, which must outlive the returned vector. execv takes
// non-const char*, hence the const_cast, and the trailing null ends the list.
std::vector<char*> ToArgv(const std::string& Program, const std::vector<std::string>& Arguments)
{
    std::vector<char*> Argv;
    Argv.push_back(const_cast<char*>(Program.c_str()));
    for (const std::string& Argument : Arguments)
    {
        Argv.push_back(const_cast<char*>(Argument.c_str()));
    }
    Argv.push_back(nullptr);
    return Argv;
}

// Maps a wait status to a shell-style code: exit 3 gives 3, and death by signal 9 gives 128 + 9 =
// 137. Anything else gives -1.
int DecodeStatus(int Status)
{
    if (WIFEXITED(Status)) return WEXITSTATUS(Status);
    if (WIFSIGNALED(Status)) return 128 + WTERMSIG(Status);
    return -1;
}

// A file that cannot be opened yields an empty string.
std::string ReadFile(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    std::stringstream Buffer;
    Buffer << In.rdbuf();
    return Buffer.str();
}
}

FTestProcess::~FTestProcess()
{
    if (Pid > 0)
    {
        // A child that was never stopped is killed and reaped, so it outlives neither the object
        // nor leaves a zombie.
        Stop(SIGKILL, std::chrono::seconds(5));
    }
}

bool FTestProcess::Start(const std::string& Program, const std::vector<std::string>& Arguments,
    const std::string& OutputPath, const std::vector<std::string>& Environment)
{
    Output = OutputPath;
    std::vector<char*> Argv = ToArgv(Program, Arguments);
    const pid_t Child = fork();
    if (Child < 0)
    {
        return false;
    }
    if (Child == 0)
    {
        // stdout and stderr share one file, which is truncated at each start. If the file cannot
        // be opened, the child keeps the parent's streams.
        const int Fd = open(OutputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (Fd >= 0)
        {
            dup2(Fd, 1);
            dup2(Fd, 2);
            close(Fd);
        }
        for (const std::string& Assignment : Environment)
        {
            // putenv keeps the pointer itself. It points into the child's copy of the Environment
            // vector, which stays intact until execv.
            putenv(const_cast<char*>(Assignment.c_str()));
        }
        if (AddressSpaceLimit > 0)
        {
            const rlimit Limit{AddressSpaceLimit, AddressSpaceLimit};
            // The soft and hard limits are equal, so the child cannot raise its own cap.
            setrlimit(RLIMIT_AS, &Limit);
        }
        // A test runner may have signals blocked; the child starts clean.
        sigset_t None;
        sigemptyset(&None);
        sigprocmask(SIG_SETMASK, &None, nullptr);
        execv(Program.c_str(), Argv.data());
        // Reached only when execv fails. 127 is the shell's code for a command that could not be
        // run, and _exit skips exit handlers and the stdio buffers copied by fork.
        _exit(127);
    }
    // A failed exec shows up only later, as exit status 127.
    Pid = Child;
    return true;
}

bool FTestProcess::IsRunning()
{
    if (Pid <= 0)
    {
        return false;
    }
    int Status = 0;
    const pid_t Result = waitpid(Pid, &Status, WNOHANG);
    // Any other result, including 0 for a child that is still running, counts as running.
    if (Result == Pid)
    {
        ExitStatus = DecodeStatus(Status);
        Pid = -1;
        return false;
    }
    return true;
}

int FTestProcess::Stop(int Signal, std::chrono::milliseconds Timeout)
{
    if (Pid <= 0)
    {
        // For a child already reaped this is the cached status; it is -1 if no child was ever
        // started.
        return ExitStatus;
    }
    kill(Pid, Signal);
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    // Polling every 10 ms instead of a blocking wait keeps the deadline.
    while (std::chrono::steady_clock::now() < Deadline)
    {
        int Status = 0;
        if (waitpid(Pid, &Status, WNOHANG) == Pid)
        {
            ExitStatus = DecodeStatus(Status);
            Pid = -1;
            return ExitStatus;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Past the deadline the child is killed and reaped with a blocking wait, so no zombie is left.
    // Its status is not decoded.
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
    Pid = -1;
    return -1;
}

std::string FTestProcess::ReadOutput() const
{
    return ReadFile(Output);
}

FRunResult RunProgram(
    const std::string& Program, const std::vector<std::string>& Arguments, std::chrono::milliseconds Timeout)
{
    // mkstemp replaces the Xs in place, so afterwards the arrays hold the real paths for reading
    // and unlinking.
    char OutTemplate[] = "/tmp/tavik-run-out-XXXXXX";
    char ErrTemplate[] = "/tmp/tavik-run-err-XXXXXX";
    const int OutFd = mkstemp(OutTemplate);
    const int ErrFd = mkstemp(ErrTemplate);
    std::vector<char*> Argv = ToArgv(Program, Arguments);
    FRunResult Result;
    const pid_t Child = fork();
    if (Child == 0)
    {
        dup2(OutFd, 1);
        dup2(ErrFd, 2);
        execv(Program.c_str(), Argv.data());
        _exit(127);
    }
    // The parent closes its copies; the child's descriptors still point at the files.
    close(OutFd);
    close(ErrFd);
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    int Status = 0;
    for (;;)
    {
        if (waitpid(Child, &Status, WNOHANG) == Child)
        {
            Result.ExitStatus = DecodeStatus(Status);
            break;
        }
        // When the deadline passes, Result.ExitStatus stays -1, but whatever output was written so
        // far is still returned.
        if (std::chrono::steady_clock::now() > Deadline)
        {
            kill(Child, SIGKILL);
            waitpid(Child, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Result.Stdout = ReadFile(OutTemplate);
    Result.Stderr = ReadFile(ErrTemplate);
    unlink(OutTemplate);
    unlink(ErrTemplate);
    return Result;
}

FProcessStatus ReadProcessStatus(int Pid)
{
    FProcessStatus Status;
    // Status lines read like "Threads: 12" and "VmRSS: 5120 kB". The first field is the key and
    // the next is the number. If the process is gone, both fields stay -1.
    std::ifstream In("/proc/" + std::to_string(Pid) + "/status");
    for (std::string Line; std::getline(In, Line);)
    {
        std::istringstream Fields(Line);
        std::string Key;
        Fields >> Key;
        if (Key == "Threads:") Fields >> Status.Threads;
        if (Key == "VmRSS:") Fields >> Status.ResidentKiB;
    }
    return Status;
}

bool WaitForThreadCount(int Pid, long Limit)
{
    // 1000 rounds of 10 ms comes to about 10 s, plus the time spent reading. A process that has
    // vanished reads as -1 threads and so passes any Limit of -1 or more.
    for (int I = 0; I < 1000; ++I)
    {
        if (ReadProcessStatus(Pid).Threads <= Limit) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
