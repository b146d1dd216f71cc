/*
 * Records what a movie pipeline outputs and runs test queues to their end. The recording output
 * keeps its frames, callback and last pipeline in function-local statics. Every instance the
 * pipeline creates shares them, and they persist across tests until Reset. MakeTestQueue fills in
 * a one-job queue's output settings. RunTestQueue binds finish and error delegates to a local
 * result, pumps the game thread until the run finishes or times out, and removes the delegates
 * before returning.
 */
#include "PipelineRun.h"

#include "Core/GameThread.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"

IMPLEMENT_UCLASS(UTestRecordingOutput, "TestRecordingOutput", "/Script/PipelineTests", NoClassSetup)

std::vector<UTestRecordingOutput::FFrame>& UTestRecordingOutput::Frames()
{
    static std::vector<FFrame> Instance;
    return Instance;
}

std::function<void()>& UTestRecordingOutput::OnFrame()
{
    static std::function<void()> Instance;
    return Instance;
}

UMoviePipeline*& UTestRecordingOutput::LastPipeline()
{
    static UMoviePipeline* Instance = nullptr;
    return Instance;
}

void UTestRecordingOutput::Reset()
{
    Frames().clear();
    OnFrame() = nullptr;
    LastPipeline() = nullptr;
}

const FImagePixelData* UTestRecordingOutput::FFrame::Find(const std::string& Pass) const
{
    for (size_t I = 0; I < PassNames.size(); ++I)
    {
        if (PassNames[I] == Pass) return Images[I].get();
    }
    return nullptr;
}

void UTestRecordingOutput::OnReceiveImageDataImpl(FMoviePipelineMergerOutputFrame* InFrame)
{
    LastPipeline() = GetPipeline();
    FFrame Frame;
    Frame.State = InFrame->FrameOutputState;
    for (const auto& [Pass, Image] : InFrame->ImageOutputData)
    {
        Frame.PassNames.push_back(Pass.Name);
        // The image is copied, so a recorded frame stays valid after the pipeline frees its own.
        Frame.Images.push_back(Image->CopyImageData());
    }
    Frames().push_back(std::move(Frame));
    // Called after the frame is stored, so the callback already finds it in Frames().
    if (OnFrame()) OnFrame()();
}

UMoviePipelineQueue* MakeTestQueue(UObject* Outer, const FTestJob& Job)
{
    auto* Queue = NewObject<UMoviePipelineQueue>(Outer);
    UMoviePipelineExecutorJob* Allocated = Queue->AllocateNewJob();
    Allocated->JobName = Job.JobName;
    Allocated->Sequence.SetPath(Job.Sequence);
    Allocated->Map.SetPath(Job.Map);
    auto* Output = FirstJobSetting<UMoviePipelineOutputSetting>(Queue);
    Output->OutputResolution = Job.Resolution;
    Output->bUseCustomPlaybackRange = true;
    Output->CustomStartFrame = Job.StartFrame;
    Output->CustomEndFrame = Job.EndFrame;
    Output->OutputDirectory.Path = Job.OutputDirectory;
    FirstJobSetting<UMoviePipelineAntiAliasingSetting>(Queue)->RenderWarmUpCount = 0;
    // Called only to add the recording output to the configuration.
    FirstJobSetting<UTestRecordingOutput>(Queue);
    return Queue;
}

FPipelineRun RunTestQueue(
    UMoviePipelineWorldExecutor* Executor, UMoviePipelineQueue* Queue, std::chrono::seconds Timeout)
{
    FPipelineRun Result;
    // The lambdas hold Result by reference, so both delegates must be removed before the function
    // returns.
    const FDelegateHandle Finished =
        Executor->OnExecutorFinished().AddLambda([&Result](UMoviePipelineExecutorBase*, bool bSuccess) {
            Result.bFinished = true;
            Result.bSuccess = bSuccess;
        });
    const FDelegateHandle Errored =
        Executor->OnExecutorErrored().AddLambda([&Result](UMoviePipelineExecutorBase*, UMoviePipeline*, bool,
                                                    std::string Message) { Result.Errors.push_back(Message); });
    Executor->Execute(Queue);
    // On timeout bFinished stays false, and the run is returned as it stands.
    FGameThread::Get().PumpUntil([&Result] { return Result.bFinished; }, Timeout);
    Executor->OnExecutorFinished().Remove(Finished);
    Executor->OnExecutorErrored().Remove(Errored);
    // The finished pipeline and queue are destroyed on the next tick.
    FGameThread::Get().RunOnce(std::chrono::milliseconds(0));
    return Result;
}
