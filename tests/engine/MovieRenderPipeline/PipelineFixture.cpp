/*
 * Sets up and runs the pipeline tests. SetUp opens the demo project, installs the test-pattern
 * renderer with recording on, clears the recording output and the lifecycle log, and copies the
 * living-room map's actors into a fresh world for the executor to render into. MakeQueue builds a
 * TestJob queue over frames 10 to 12 at 8x4 and adds the logging pass; Run then drives it through
 * the executor with a sixty-second limit. TearDown destroys the executor and world, flushes the
 * game thread, and only then drops the renderer and closes the project. ExpectedCameraLocation
 * evaluates the shot camera's transform track, so tests can check where the rendered views stood.
 */
#include "PipelineFixture.h"

#include "Core/Logging.h"

#include <chrono>

IMPLEMENT_UCLASS(UTestLoggingSettingA, "TestLoggingSettingA", "/Script/PipelineTests", NoClassSetup)
IMPLEMENT_UCLASS(UTestLoggingSettingB, "TestLoggingSettingB", "/Script/PipelineTests", NoClassSetup)
IMPLEMENT_UCLASS(UTestLoggingPass, "TestLoggingPass", "/Script/PipelineTests", NoClassSetup)

std::vector<std::string>& LifecycleLog()
{
    // Function-local storage shared by every test and logging setting; SetUp clears it.
    static std::vector<std::string> Instance;
    return Instance;
}

void UTestLoggingPass::SetupImpl(const FMoviePipelineRenderPassInitSettings& Settings)
{
    UMoviePipelineDeferredPassBase::SetupImpl(Settings);
    // After the base setup, the first tile target is resized to the backbuffer resolution in the
    // pass's format.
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
    UTestRecordingOutput::Reset();
    LifecycleLog().clear();

    // Play sessions copy the map's world; renders here use such a copy.
    const UWorld* Map = LoadObject<UWorld>("/Game/Maps/LivingRoom.LivingRoom");
    ASSERT_NE(Map, nullptr);
    // Spawning each map actor by class, name and transform into a fresh world copies the map the
    // way a play session does.
    World = NewObject<UWorld>(nullptr, "LivingRoomCopy");
    for (const AActor* Actor : Map->GetActors())
        World->SpawnActor(Actor->GetClass(), Actor->GetName(), Actor->GetActorTransform());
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
    // The renderer module is released only after the world it rendered is gone.
    RendererScope.reset();
    CloseProjectContent();
}

UMoviePipelineQueue* FPipelineTest::MakeQueue(const std::string& Sequence, const std::string& Map)
{
    UMoviePipelineQueue* Queue =
        MakeTestQueue(Executor, {"TestJob", Sequence, Map, {8, 4}, 10, 12, Project.Dir() + "/Saved/Renders"});
    Setting<UTestLoggingPass>(Queue);
    return Queue;
}

FPipelineRun FPipelineTest::Run(UMoviePipelineQueue* Queue)
{
    return RunTestQueue(Executor, Queue, std::chrono::seconds(60));
}

FVector FPipelineTest::ExpectedCameraLocation(double DisplayFrame) const
{
    const UMovieScene* Scene = LoadObject<ULevelSequence>("/Game/Sequences/Shot_0010.Shot_0010")->GetMovieScene();
    // The sequence stores keys in ticks, so the display frame is converted to tick resolution
    // before the camera track is evaluated.
    const FFrameTime Ticks =
        ConvertFrameTime(FFrameTime::FromDecimal(DisplayFrame), Scene->GetDisplayRate(), Scene->GetTickResolution());
    return Scene->FindBinding("ShotCam")
        ->FindTrack(EMovieSceneTrackType::Transform)
        ->EvaluateTransform(Ticks, FTransform())
        .Translation;
}
