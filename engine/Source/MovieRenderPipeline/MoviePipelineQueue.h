#pragma once
// A queue of render jobs. A job names a map, a level sequence and a master
// configuration; the queue owns its jobs, a job owns its configuration.
#include "Content/SoftObjectPath.h"
#include "MovieRenderPipeline/MoviePipelineConfig.h"

#include <string>
#include <vector>

class UMoviePipelineExecutorJob : public UObject
{
    DECLARE_UCLASS(UMoviePipelineExecutorJob, UObject)

public:
    // Takes InConfig as this job's configuration (it is destroyed with the
    // job); the configuration before is destroyed unless it is InConfig.
    void SetConfiguration(UMoviePipelineMasterConfig* InConfig);
    UMoviePipelineMasterConfig* GetConfiguration() const { return Configuration; }

    std::string JobName;
    FSoftObjectPath Sequence;
    FSoftObjectPath Map;
    std::string Author;

    void BeginDestroy() override;

private:
    UMoviePipelineMasterConfig* Configuration = nullptr;
};

class UMoviePipelineQueue : public UObject
{
    DECLARE_UCLASS(UMoviePipelineQueue, UObject)

public:
    // A new job of InJobType (UMoviePipelineExecutorJob or derived; that
    // class when null) with an empty configuration.
    UMoviePipelineExecutorJob* AllocateNewJob(UClass* InJobType = nullptr);
    void DeleteJob(UMoviePipelineExecutorJob* InJob);
    void DeleteAllJobs();
    const std::vector<UMoviePipelineExecutorJob*>& GetJobs() const { return Jobs; }

    void BeginDestroy() override;

private:
    std::vector<UMoviePipelineExecutorJob*> Jobs;
};
