// Many small renders in one process: objects, threads and memory stay flat.
#include "PipelineFixture.h"
#include "TestProcess.h"

#include <unistd.h>

namespace {
TEST_F(FPipelineTest, ThousandSmallRendersLeaveObjectsThreadsAndMemoryAsTenDo)
{
#if TAVIK_HAS_ASAN
    // The address sanitizer keeps freed memory in quarantine; its leak
    // checker covers this build instead.
    GTEST_SKIP() << "resident size is not meaningful under the address sanitizer";
#endif
    Renderer.SetRecording(false);
    const auto RenderOne = [this] {
        UMoviePipelineQueue* Queue = MakeQueue();
        Setting<UMoviePipelineOutputSetting>(Queue)->OutputResolution = {32, 32};
        Setting<UMoviePipelineOutputSetting>(Queue)->CustomEndFrame = 11;
        Config(Queue)->RemoveSetting(Setting<UTestRecordingOutput>(Queue));
        ASSERT_TRUE(Run(Queue).bSuccess);
    };
    for (int I = 0; I < 10; ++I) RenderOne();
    const int32 ObjectsAfter10 = GetObjectCount();
    const FProcessStatus After10 = ReadProcessStatus(::getpid());
    for (int I = 0; I < 990; ++I) RenderOne();
    const FProcessStatus After1000 = ReadProcessStatus(::getpid());
    RecordProperty("resident_kib_after_10", std::to_string(After10.ResidentKiB));
    RecordProperty("resident_kib_after_1000", std::to_string(After1000.ResidentKiB));
    EXPECT_EQ(GetObjectCount(), ObjectsAfter10);
    EXPECT_EQ(After1000.Threads, After10.Threads);
    // A leak of 1.5 KiB per render would show as 1.5 MiB here.
    EXPECT_LT(After1000.ResidentKiB - After10.ResidentKiB, 1536)
        << "resident " << After10.ResidentKiB << " KiB -> " << After1000.ResidentKiB << " KiB";
}
}
