#include "Core/RunnableThread.h"

#include "Core/Logging.h"

#include <algorithm>
#include <climits>
#include <pthread.h>
#include <unistd.h>

uint32 FRunnableThread::GetMinimumStackSize()
{
    const long Minimum = sysconf(_SC_THREAD_STACK_MIN);
    return static_cast<uint32>(Minimum > 0 ? Minimum : PTHREAD_STACK_MIN);
}

std::unique_ptr<FRunnableThread> FRunnableThread::Create(FRunnable* Runnable, const std::string& Name,
    uint32 StackSize, EThreadPriority, uint64)
{
    if (!Runnable || !Runnable->Init())
    {
        return nullptr;
    }
    std::unique_ptr<FRunnableThread> Thread(new FRunnableThread());
    Thread->Runnable = Runnable;
    Thread->Name = Name;

    pthread_attr_t Attributes;
    pthread_attr_init(&Attributes);
    if (StackSize > 0)
    {
        pthread_attr_setstacksize(&Attributes, std::max<size_t>(StackSize, GetMinimumStackSize()));
    }
    pthread_t Handle;
    const int Result = pthread_create(&Handle, &Attributes, &FRunnableThread::ThreadEntry, Thread.get());
    pthread_attr_destroy(&Attributes);
    if (Result != 0)
    {
        VLOG(LogCore, Error, "Cannot create thread {}: error {}", Name, Result);
        return nullptr;
    }
    Thread->Handle = Handle;
    // The kernel keeps at most 15 characters of a thread's name.
    pthread_setname_np(Handle, Name.substr(0, 15).c_str());
    return Thread;
}

void* FRunnableThread::ThreadEntry(void* Self)
{
    FRunnableThread* Thread = static_cast<FRunnableThread*>(Self);
    Thread->Runnable->Run();
    Thread->Runnable->Exit();
    return nullptr;
}

void FRunnableThread::WaitForCompletion()
{
    if (!bJoined && Handle != 0)
    {
        pthread_join(static_cast<pthread_t>(Handle), nullptr);
        bJoined = true;
    }
}

void FRunnableThread::Kill(bool bShouldWait)
{
    if (Runnable)
    {
        Runnable->Stop();
    }
    if (bShouldWait)
    {
        WaitForCompletion();
    }
}

FRunnableThread::~FRunnableThread()
{
    Kill(true);
}
