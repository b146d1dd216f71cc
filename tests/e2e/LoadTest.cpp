// Many requests against the real server: its threads go back to their idle
// count and its memory stays flat.
#include "TestProject.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Load, TenThousandRequestsLeaveThreadsAndMemoryFlat)
{
    FServerUnderTest Server({"--log-level", "Display"});
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    const int Pid = Server.Process().GetPid();
    const long IdleThreads = ReadProcessStatus(Pid).Threads;

    orsem::RequestWrapper Version;
    Version.mutable_version();
    orsem::RequestWrapper Unknown;
    auto RunBatch = [&](int Count) {
        int Answers = 0;
        for (int I = 0; I < Count; ++I)
        {
            const auto Result = Server.Send(I % 2 ? Version : Unknown);
            Answers += Result.Status == TavikClient::EStatus::Ok ? 1 : 0;
        }
        return Answers;
    };

    // Warm up: the first requests grow pools and caches to their working size.
    ASSERT_EQ(RunBatch(1000), 1000);
    ASSERT_TRUE(WaitForThreadCount(Pid, IdleThreads));
    const long WarmKiB = ReadProcessStatus(Pid).ResidentKiB;

    ASSERT_EQ(RunBatch(9000), 9000);
    // The last worker ends with its connection, and the threads kept ready
    // for the next connections end after a short idle time.
    EXPECT_TRUE(WaitForThreadCount(Pid, IdleThreads))
        << ReadProcessStatus(Pid).Threads << " threads, idle " << IdleThreads;
    const long AfterKiB = ReadProcessStatus(Pid).ResidentKiB;
    RecordProperty("resident_kib_after_1000", std::to_string(WarmKiB));
    RecordProperty("resident_kib_after_10000", std::to_string(AfterKiB));
#if defined(__SANITIZE_ADDRESS__) || TAVIK_HAS_ASAN
    // The address sanitizer keeps freed memory in quarantine, so resident
    // size grows by design there; its leak checker covers this build.
    GTEST_SKIP() << "resident size is not meaningful under the address sanitizer";
#endif
    // Flat: a leak of even 200 bytes per request would show as 1.7 MiB here.
    EXPECT_LT(AfterKiB - WarmKiB, 1536) << "resident " << WarmKiB << " KiB -> " << AfterKiB << " KiB";
}

} // namespace
