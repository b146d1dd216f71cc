#pragma once
// The in-process pipeline benches render the example's Shot_0010 on
// LivingRoom: one queue of one job, a frame range of the shot, no warm-up.
#include "Core/GameThread.h"
#include "Core/Paths.h"
#include "Core/PluginManager.h"
#include "Engine/EngineContent.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "MovieRenderPipeline/MoviePipelineExecutor.h"
#include "MovieRenderPipeline/MoviePipelineQueue.h"

#include <string>

// Opens the example project from the source tree on this thread, as the
// editor host does at start-up, without watching its files.
inline void OpenBenchExampleProject()
{
    FGameThread::Get().BindToCurrentThread();
    const std::string Root = TAVIK_SOURCE_ROOT;
    FPaths::SetProject(Root + "/examples/DemoProject/DemoProject.tavikproject");
    FPaths::SetEngineDir(Root + "/engine");
    FPaths::SetPluginsDir(Root + "/plugins");
    IPluginManager::Get().Refresh();
    FEngineContent::Initialize(false);
}

struct FBenchShotJob
{
    UMoviePipelineWorldExecutor* Executor = nullptr;
    UMoviePipelineQueue* Queue = nullptr;
    UMoviePipelineMasterConfig* Config = nullptr;
};

// Frames [StartFrame, EndFrame) of the shot at Width x Height in World.
inline FBenchShotJob MakeBenchShotJob(UWorld* World, int32 Width, int32 Height, int32 StartFrame, int32 EndFrame)
{
    FBenchShotJob Shot;
    Shot.Executor = NewObject<UMoviePipelineWorldExecutor>();
    Shot.Executor->SetWorld(World);
    Shot.Queue = NewObject<UMoviePipelineQueue>(Shot.Executor);
    UMoviePipelineExecutorJob* Job = Shot.Queue->AllocateNewJob();
    Job->Sequence.SetPath("/Game/Sequences/Shot_0010.Shot_0010");
    Job->Map.SetPath("/Game/Maps/LivingRoom.LivingRoom");
    Shot.Config = Job->GetConfiguration();
    auto* Output = static_cast<UMoviePipelineOutputSetting*>(
        Shot.Config->FindOrAddSettingByClass(UMoviePipelineOutputSetting::StaticClass()));
    Output->OutputResolution = {Width, Height};
    Output->bUseCustomPlaybackRange = true;
    Output->CustomStartFrame = StartFrame;
    Output->CustomEndFrame = EndFrame;
    static_cast<UMoviePipelineAntiAliasingSetting*>(
        Shot.Config->FindOrAddSettingByClass(UMoviePipelineAntiAliasingSetting::StaticClass()))
        ->RenderWarmUpCount = 0;
    return Shot;
}
