#pragma once
// The in-process pipeline benches render the example's Shot_0010 on
// LivingRoom: one queue of one job, a frame range of the shot, no warm-up.
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "MovieRenderPipeline/MoviePipelineExecutor.h"
#include "MovieRenderPipeline/MoviePipelineQueue.h"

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
    auto* Output =
        static_cast<UMoviePipelineOutputSetting*>(Shot.Config->FindOrAddSettingByClass(UMoviePipelineOutputSetting::StaticClass()));
    Output->OutputResolution = {Width, Height};
    Output->bUseCustomPlaybackRange = true;
    Output->CustomStartFrame = StartFrame;
    Output->CustomEndFrame = EndFrame;
    static_cast<UMoviePipelineAntiAliasingSetting*>(
        Shot.Config->FindOrAddSettingByClass(UMoviePipelineAntiAliasingSetting::StaticClass()))
        ->RenderWarmUpCount = 0;
    return Shot;
}
