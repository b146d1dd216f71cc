#pragma once
// Runs jobs over a copy of the example project (Shot_0010 in a copy of the
// LivingRoom map's world) with the test-pattern renderer, through the world
// executor, and records what reaches outputs and settings.
#include "Content/LevelSequence.h"
#include "Content/PackageLoader.h"
#include "Core/GameThread.h"
#include "Engine/World.h"
#include "MovieRenderPipeline/MoviePipeline.h"
#include "MovieRenderPipeline/MoviePipelineDeferredPasses.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "MovieRenderPipeline/MoviePipelineExecutor.h"
#include "MovieRenderPipeline/MoviePipelineOutput.h"
#include "MovieRenderPipeline/MoviePipelineQueue.h"
#include "PipelineRun.h"
#include "ProjectContent.h"
#include "Renderer/TestPatternRenderer.h"
#include "TestProject.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Settings and a pass that log their set-up and tear-down.
std::vector<std::string>& LifecycleLog();

class UTestLoggingSettingA : public UMoviePipelineSetting
{
    DECLARE_UCLASS(UTestLoggingSettingA, UMoviePipelineSetting)

protected:
    void SetupForPipelineImpl(UMoviePipeline*) override { LifecycleLog().push_back("setup A"); }
    void TeardownForPipelineImpl(UMoviePipeline*) override { LifecycleLog().push_back("teardown A"); }
};

class UTestLoggingSettingB : public UMoviePipelineSetting
{
    DECLARE_UCLASS(UTestLoggingSettingB, UMoviePipelineSetting)

protected:
    void SetupForPipelineImpl(UMoviePipeline*) override { LifecycleLog().push_back("setup B"); }
    void TeardownForPipelineImpl(UMoviePipeline*) override { LifecycleLog().push_back("teardown B"); }
};

class UTestLoggingPass : public UMoviePipelineDeferredPassBase
{
    DECLARE_UCLASS(UTestLoggingPass, UMoviePipelineDeferredPassBase)

public:
    EPixelFormat Format = PF_A32B32G32R32F;

protected:
    void SetupForPipelineImpl(UMoviePipeline*) override { LifecycleLog().push_back("setup pass"); }
    void SetupImpl(const FMoviePipelineRenderPassInitSettings& Settings) override;
    void TeardownImpl() override
    {
        UMoviePipelineDeferredPassBase::TeardownImpl();
        LifecycleLog().push_back("pass teardown");
    }
    void TeardownForPipelineImpl(UMoviePipeline*) override { LifecycleLog().push_back("teardown pass"); }
};

class FPipelineTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A queue with one Shot_0010 job on the LivingRoom map: an 8x4 output,
    // custom range [10, 12), no render warm-up, the logging pass (32-bit
    // float targets) and the recording output.
    UMoviePipelineQueue* MakeQueue(const std::string& Sequence = "/Game/Sequences/Shot_0010.Shot_0010",
        const std::string& Map = "/Game/Maps/LivingRoom.LivingRoom");
    static UMoviePipelineMasterConfig* Config(UMoviePipelineQueue* Queue)
    {
        return Queue->GetJobs()[0]->GetConfiguration();
    }
    template <typename T>
    static T* Setting(UMoviePipelineQueue* Queue)
    {
        return FirstJobSetting<T>(Queue);
    }
    FPipelineRun Run(UMoviePipelineQueue* Queue);
    // The camera location Shot_0010's own track gives at a display-frame time.
    FVector ExpectedCameraLocation(double DisplayFrame) const;

    FTestProjectCopy Project;
    FTestPatternRenderer Renderer;
    std::unique_ptr<FScopedRendererModule> RendererScope;
    UWorld* World = nullptr;
    UMoviePipelineWorldExecutor* Executor = nullptr;
};
