#include "PipelineFixture.h"

#include "Core/Logging.h"

#include <chrono>

IMPLEMENT_UCLASS(UTestRecordingOutput, "TestRecordingOutput", "/Script/PipelineTests", NoClassSetup)
IMPLEMENT_UCLASS(UTestLoggingSettingA, "TestLoggingSettingA", "/Script/PipelineTests", NoClassSetup)
IMPLEMENT_UCLASS(UTestLoggingSettingB, "TestLoggingSettingB", "/Script/PipelineTests", NoClassSetup)
IMPLEMENT_UCLASS(UTestLoggingPass, "TestLoggingPass", "/Script/PipelineTests", NoClassSetup)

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

void UTestRecordingOutput::OnReceiveImageDataImpl(FMoviePipelineMergerOutputFrame* InFrame)
{
    LastPipeline() = GetPipeline();
    FFrame Frame;
    Frame.State = InFrame->FrameOutputState;
    for (const auto& [Pass, Image] : InFrame->ImageOutputData)
    {
        Frame.PassNames.push_back(Pass.Name);
        Frame.Images.push_back(Image->CopyImageData());
    }
    Frames().push_back(std::move(Frame));
    if (OnFrame()) OnFrame()();
}

std::vector<std::string>& LifecycleLog()
{
    static std::vector<std::string> Instance;
    return Instance;
}

void UTestLoggingPass::SetupImpl(const FMoviePipelineRenderPassInitSettings& Settings)
{
    UMoviePipelineDeferredPassBase::SetupImpl(Settings);
    TileRenderTargets[0]->InitCustomFormat(static_cast<uint32>(Settings.BackbufferResolution.X),
        static_cast<uint32>(Settings.BackbufferResolution.Y), Format, false);
    LifecycleLog().push_back("pass setup");
}

void FPipelineTest::SetUp()
{
    const std::string Root = TAVIK_SOURCE_ROOT;
    OpenProjectContent(Project.Dir() + "/DemoProject.tavikproject", Root + "/engine", Root + "/plugins");
    RendererScope = std::make_unique<FScopedRendererModule>(Renderer);
    Renderer.SetRecording(true);
    UTestRecordingOutput::Frames().clear();
    UTestRecordingOutput::OnFrame() = nullptr;
    LifecycleLog().clear();

    // Play sessions copy the map's world; renders here use such a copy.
    const UWorld* Map = LoadObject<UWorld>("/Game/Maps/LivingRoom.LivingRoom");
    ASSERT_NE(Map, nullptr);
    World = NewObject<UWorld>(nullptr, "LivingRoomCopy");
    for (const AActor* Actor : Map->GetActors()) World->SpawnActor(Actor->GetClass(), Actor->GetName(), Actor->GetActorTransform());
    Executor = NewObject<UMoviePipelineWorldExecutor>();
    Executor->SetWorld(World);
}

void FPipelineTest::TearDown()
{
    DestroyObject(Executor);
    DestroyObject(World);
    // Objects left for the next tick go now.
    FGameThread::Get().RunOnce(std::chrono::milliseconds(0));
    UTestRecordingOutput::OnFrame() = nullptr;
    RendererScope.reset();
    CloseProjectContent();
}

UMoviePipelineQueue* FPipelineTest::MakeQueue(const std::string& Sequence, const std::string& Map)
{
    auto* Queue = NewObject<UMoviePipelineQueue>(Executor);
    UMoviePipelineExecutorJob* Job = Queue->AllocateNewJob();
    Job->JobName = "TestJob";
    Job->Sequence.SetPath(Sequence);
    Job->Map.SetPath(Map);
    auto* Output = Setting<UMoviePipelineOutputSetting>(Queue);
    Output->OutputResolution = {8, 4};
    Output->bUseCustomPlaybackRange = true;
    Output->CustomStartFrame = 10;
    Output->CustomEndFrame = 12;
    Output->OutputDirectory.Path = Project.Dir() + "/Saved/Renders";
    Setting<UMoviePipelineAntiAliasingSetting>(Queue)->RenderWarmUpCount = 0;
    Setting<UTestLoggingPass>(Queue);
    Setting<UTestRecordingOutput>(Queue);
    return Queue;
}

FPipelineRun FPipelineTest::Run(UMoviePipelineQueue* Queue)
{
    FPipelineRun Result;
    const FDelegateHandle Finished = Executor->OnExecutorFinished().AddLambda([&Result](UMoviePipelineExecutorBase*, bool bSuccess) {
        Result.bFinished = true;
        Result.bSuccess = bSuccess;
    });
    const FDelegateHandle Errored = Executor->OnExecutorErrored().AddLambda(
        [&Result](UMoviePipelineExecutorBase*, UMoviePipeline*, bool, std::string Message) { Result.Errors.push_back(Message); });
    Executor->Execute(Queue);
    FGameThread::Get().PumpUntil([&Result] { return Result.bFinished; }, std::chrono::seconds(60));
    Executor->OnExecutorFinished().Remove(Finished);
    Executor->OnExecutorErrored().Remove(Errored);
    // The finished pipeline and queue are destroyed on the next tick.
    FGameThread::Get().RunOnce(std::chrono::milliseconds(0));
    return Result;
}

FVector FPipelineTest::ExpectedCameraLocation(double DisplayFrame) const
{
    const UMovieScene* Scene = LoadObject<ULevelSequence>("/Game/Sequences/Shot_0010.Shot_0010")->GetMovieScene();
    const FFrameTime Ticks = ConvertFrameTime(FFrameTime::FromDecimal(DisplayFrame), Scene->GetDisplayRate(), Scene->GetTickResolution());
    return Scene->FindBinding("ShotCam")->FindTrack(EMovieSceneTrackType::Transform)->EvaluateTransform(Ticks, FTransform()).Translation;
}
