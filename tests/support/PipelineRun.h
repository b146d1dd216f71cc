#pragma once
// Movie pipeline jobs run in process for tests: a queue of one job over a
// frame range, run through a world executor to its end, and an output that
// keeps every merged frame the pipeline hands it.
#include "Core/Math.h"
#include "MovieRenderPipeline/MoviePipelineExecutor.h"
#include "MovieRenderPipeline/MoviePipelineOutput.h"
#include "MovieRenderPipeline/MoviePipelineQueue.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Every merged frame it receives, copied.
class UTestRecordingOutput : public UMoviePipelineOutputBase
{
    DECLARE_UCLASS(UTestRecordingOutput, UMoviePipelineOutputBase)

public:
    struct FFrame
    {
        FMoviePipelineFrameOutputState State;
        std::vector<std::string> PassNames;
        std::vector<std::shared_ptr<FImagePixelData>> Images;

        // The image of Pass, or null.
        const FImagePixelData* Find(const std::string& Pass) const;
    };
    static std::vector<FFrame>& Frames();
    // Called on every frame received, while the render still holds what it
    // changed for its duration (for looking at the world mid-render).
    static std::function<void()>& OnFrame();
    // The pipeline of the last frame received.
    static UMoviePipeline*& LastPipeline();
    // Forgets the frames, the callback and the pipeline of an earlier test.
    static void Reset();

protected:
    void OnReceiveImageDataImpl(FMoviePipelineMergerOutputFrame* InFrame) override;
};

// The setting of class T in the configuration of the queue's first job,
// added when missing.
template <typename T>
T* FirstJobSetting(UMoviePipelineQueue* Queue)
{
    return static_cast<T*>(Queue->GetJobs()[0]->GetConfiguration()->FindOrAddSettingByClass(T::StaticClass()));
}

struct FTestJob
{
    std::string JobName;
    std::string Sequence;
    std::string Map;
    FIntPoint Resolution;
    // The custom playback range, [StartFrame, EndFrame).
    int32 StartFrame = 0;
    int32 EndFrame = 0;
    std::string OutputDirectory;
};

// A queue in Outer with the one job Job, no render warm-up and the
// recording output.
UMoviePipelineQueue* MakeTestQueue(UObject* Outer, const FTestJob& Job);

struct FPipelineRun
{
    bool bFinished = false;
    bool bSuccess = false;
    std::vector<std::string> Errors;
};

// Runs the queue with Executor until it finishes or Timeout passes; the
// finished pipeline and queue are gone when it returns.
FPipelineRun RunTestQueue(
    UMoviePipelineWorldExecutor* Executor, UMoviePipelineQueue* Queue, std::chrono::seconds Timeout);
