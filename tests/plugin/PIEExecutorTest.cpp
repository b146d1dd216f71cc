// The executor's play sessions: opening a map, switching to another, ending,
// refusing bad paths, and what it sets on the session when it starts.
#include "Content/LevelSequence.h"
#include "Content/PackageLoader.h"
#include "Core/App.h"
#include "Core/GameThread.h"
#include "Core/Logging.h"
#include "Core/ModuleManager.h"
#include "Editor/EditorModules.h"
#include "Editor/LevelSequenceEditor.h"
#include "Editor/PlaySession.h"
#include "Engine/GameFramework.h"
#include "Engine/LevelSequencePlayer.h"
#include "Engine/World.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "MovieRenderPipeline/MoviePipelineQueue.h"
#include "ProjectContent.h"
#include "VeltrinCustomPIEExecutor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Each test builds fresh example content, a new editor and one executor, and records its start-up
// and close events in Events as the event name followed by the game thread's frame counter at that
// moment, so a test can check both the order of events and how many ticks lay between them.
class PIEExecutor : public testing::Test
{
protected:
    void SetUp() override
    {
        OpenExampleProjectContent();
        Editor = UEditorEngine::Initialize();
        RegisterEditorModules();
        Sequencer = static_cast<ILevelSequenceEditorModule*>(FModuleManager::Get().LoadModule("LevelSequenceEditor"));
        Executor = NewObject<UVeltrinCustomPIEExecutor>();
        Executor->OnExecutorPIEStartUpFinished().AddLambda([this](UVeltrinCustomPIEExecutor*) {
            Events.push_back("started " + std::to_string(FGameThread::Get().GetFrameCounter()));
        });
        Executor->OnExecutorPIECloseFinished().AddLambda([this](UVeltrinCustomPIEExecutor*) {
            Events.push_back("closed " + std::to_string(FGameThread::Get().GetFrameCounter()));
        });
    }
    void TearDown() override
    {
        // The executor is destroyed before the editor shuts down. The process-wide time step is
        // then reset to fixed stepping off and 1/30, so the executor made in the next test's SetUp
        // saves those values, which the ending test expects back.
        DestroyObject(Executor);
        UEditorEngine::Shutdown();
        CloseProjectContent();
        FApp::SetUseFixedTimeStep(false);
        FApp::SetFixedDeltaTime(1.0 / 30.0);
    }
    static void Ticks(int Count)
    {
        // A zero wait means each pass runs exactly one tick of the game thread and never blocks,
        // so a count is a number of ticks.
        for (int I = 0; I < Count; ++I) FGameThread::Get().RunOnce(std::chrono::milliseconds(0));
    }
    // The event names without their frame numbers.
    std::vector<std::string> EventNames() const
    {
        std::vector<std::string> Names;
        // "started 12" becomes "started". An event without a space stays whole, since find returns
        // npos and substr then takes everything.
        for (const std::string& Event : Events) Names.push_back(Event.substr(0, Event.find(' ')));
        return Names;
    }
    // Parses what follows the first space, so "closed 7" gives 7.
    static uint64 FrameOf(const std::string& Event) { return std::stoull(Event.substr(Event.find(' ') + 1)); }

    UEditorEngine* Editor = nullptr;
    ILevelSequenceEditorModule* Sequencer = nullptr;
    UVeltrinCustomPIEExecutor* Executor = nullptr;
    std::vector<std::string> Events;
    // Collects log output for the test; tests clear it and count messages in it.
    FLogCapture Log;
};

TEST_F(PIEExecutor, OpensAMapWithItsPlayerInCinematicModeAndAutoPlayStopped)
{
    UWorld* Map = LoadObject<UWorld>("/Game/Maps/LivingRoom");
    ASSERT_NE(Map, nullptr);
    // Auto-play is turned on in the loaded map asset before the session opens, so the stopped
    // player checked below shows the executor's own doing in the play world.
    TActorIterator<ALevelSequenceActor>(Map)->PlaybackSettings.bAutoPlay = true;

    Executor->OpenPIE("/Game/Maps/LivingRoom");
    // Opening is deferred: right after the call the executor reports starting with no world yet,
    // and one tick later the start-up event has fired.
    EXPECT_TRUE(Executor->IsStartingPIE());
    EXPECT_FALSE(Executor->IsAnyPIEWorld());
    Ticks(1);
    ASSERT_THAT(EventNames(), testing::ElementsAre("started"));
    EXPECT_FALSE(Executor->IsStartingPIE());
    EXPECT_TRUE(Executor->IsValidPIEWorld());
    UWorld* World = Executor->GetOpenWorld();
    ASSERT_NE(World, nullptr);
    EXPECT_EQ(World, Editor->PlayWorld);
    EXPECT_EQ(Executor->GetLastMapPath(), "/Game/Maps/LivingRoom");

    TActorIterator<ALevelSequenceActor> Sequence(World);
    ASSERT_TRUE(Sequence);
    ASSERT_NE(Sequence->SequencePlayer, nullptr);
    EXPECT_FALSE(Sequence->SequencePlayer->IsPlaying());

    const FWorldContext* Context = Editor->GetWorldContextFromWorld(World);
    APlayerController* Controller = Context->OwningGameInstance->GetFirstLocalPlayerController();
    // The first local player is put in cinematic mode with the HUD off, movement and look input
    // ignored and its pawn hidden.
    EXPECT_TRUE(Controller->bCinematicMode);
    EXPECT_FALSE(Controller->bShowHUD);
    EXPECT_TRUE(Controller->IsMoveInputIgnored());
    EXPECT_TRUE(Controller->IsLookInputIgnored());
    EXPECT_TRUE(Controller->GetPawn()->IsHidden());

    // An open sequence editor keeps the editor's world while the session runs.
    EXPECT_EQ(Sequencer->ComputePlaybackContext(), Editor->GetEditorWorld());
}

TEST_F(PIEExecutor, OpeningAnotherMapClosesTheSessionThenStartsTheNewOneATickLater)
{
    Executor->OpenPIE("/Game/Maps/LivingRoom");
    Ticks(1);
    Executor->OpenPIE("/Game/Maps/Outdoor/Courtyard");
    EXPECT_TRUE(Executor->IsStartingPIE());
    // Four ticks leave room for the close, the new request and the new start described below.
    Ticks(4);
    ASSERT_THAT(EventNames(), testing::ElementsAre("started", "closed", "started"));
    // Closed on one tick, requested on the next, started on the one after.
    EXPECT_GE(FrameOf(Events[2]), FrameOf(Events[1]) + 2);
    ASSERT_NE(Executor->GetOpenWorld(), nullptr);
    // Pillar exists only in the courtyard and Table only in the living room, so these two lookups
    // tell which map is open.
    EXPECT_NE(Executor->GetOpenWorld()->FindActor("Pillar"), nullptr);
    EXPECT_EQ(Executor->GetOpenWorld()->FindActor("Table"), nullptr);
    EXPECT_EQ(Executor->GetLastMapPath(), "/Game/Maps/Outdoor/Courtyard");
}

TEST_F(PIEExecutor, InvalidMapPathsChangeNothing)
{
    Executor->OpenPIE("/Game/Maps/LivingRoom");
    Ticks(1);
    // Paths without the leading slash, empty, containing a space, or naming the object after a dot
    // must each be refused the same way.
    for (const char* Path : {"Game/Maps/LivingRoom", "", "/Game/Maps/Living Room", "/Game/Maps/LivingRoom.LivingRoom"})
    {
        SCOPED_TRACE(Path);
        // Cleared for each path so that the count of one belongs to that path alone.
        Log.Clear();
        Executor->OpenPIE(Path);
        Ticks(3);
        EXPECT_EQ(Log.Count("Invalid map path, cannot open PIE"), 1u);
        EXPECT_EQ(Executor->GetLastMapPath(), "/Game/Maps/LivingRoom");
        EXPECT_THAT(EventNames(), testing::ElementsAre("started"));
    }
}

TEST_F(PIEExecutor, EndingRunsItsHandlerOnceAndRestoresTheInitialTimeStep)
{
    Executor->OpenPIE("/Game/Maps/LivingRoom");
    Ticks(1);
    FApp::SetUseFixedTimeStep(true);
    // The time step is changed after the session has started, so restoring it must mean going back
    // to the values saved when the executor was made, not to these.
    FApp::SetFixedDeltaTime(0.01);
    Executor->EndPlay();
    // A second end request subscribes the handler a second time.
    Executor->EndPlay();
    Ticks(2);
    EXPECT_THAT(EventNames(), testing::ElementsAre("started", "closed"));
    EXPECT_FALSE(Executor->IsAnyPIEWorld());
    EXPECT_EQ(Executor->GetOpenWorld(), nullptr);
    // No job ran: the values saved at creation come back.
    EXPECT_FALSE(FApp::UseFixedTimeStep());
    EXPECT_DOUBLE_EQ(FApp::GetFixedDeltaTime(), 1.0 / 30.0);
    // After ending, neither the end-of-play delegate nor the sequence editor's playback-context
    // delegate still calls into the executor.
    EXPECT_EQ(FEditorDelegates::EndPIE.IsBoundToObject(Executor), false);
    EXPECT_EQ(Sequencer->OnComputePlaybackContext().IsBoundToObject(Executor), false);
}

TEST_F(PIEExecutor, AMapThatDoesNotLoadReportsAFailedStartUp)
{
    int32 Failures = 0;
    Executor->OnExecutorPIEStartUpFailed().AddLambda([&](UVeltrinCustomPIEExecutor*) { ++Failures; });
    Executor->OpenPIE("/Game/Maps/NoSuchMap");
    Ticks(2);
    EXPECT_EQ(Failures, 1);
    // Neither started nor closed fired, so a failed load sends only the failure event.
    EXPECT_TRUE(Events.empty());
    EXPECT_FALSE(Executor->IsStartingPIE());
}

// A queue of one job rendering Frames frames of the example shot at 4 x 2.
UMoviePipelineQueue* MakeQueue(UObject* Outer, int32 Frames)
{
    auto* Queue = NewObject<UMoviePipelineQueue>(Outer);
    UMoviePipelineExecutorJob* Job = Queue->AllocateNewJob();
    Job->Sequence = FSoftObjectPath("/Game/Sequences/Shot_0010");
    Job->Map = FSoftObjectPath("/Game/Maps/LivingRoom");
    auto* Config = NewObject<UMoviePipelineMasterConfig>(Job);
    auto* Output =
        Cast<UMoviePipelineOutputSetting>(Config->FindOrAddSettingByClass(UMoviePipelineOutputSetting::StaticClass()));
    Output->OutputResolution = FIntPoint(4, 2);
    // With a custom range from 0 to Frames, the job's length is set here and not by the sequence.
    Output->bUseCustomPlaybackRange = true;
    Output->CustomStartFrame = 0;
    Output->CustomEndFrame = Frames;
    Job->SetConfiguration(Config);
    return Queue;
}

TEST_F(PIEExecutor, AJobRendersAtOneFrameATickAndPutsTheTimeStepBackHoweverItEnds)
{
    // The interval of the shot's display rate is the fixed step a render must use; a display rate
    // of 25 per second, for example, gives 0.04 s.
    const double ShotStep = Cast<ULevelSequence>(FSoftObjectPath("/Game/Sequences/Shot_0010").TryLoad())
                                ->GetMovieScene()
                                ->GetDisplayRate()
                                .AsInterval();
    // Both cases share one executor, so each pass ends its session and ticks twice before the next
    // pass opens a new one.
    for (const bool bEndSessionMidway : {false, true})
    {
        SCOPED_TRACE(bEndSessionMidway ? "the session ends under the render" : "the render finishes");
        Executor->OpenPIE("/Game/Maps/LivingRoom");
        Ticks(1);
        ASSERT_TRUE(Executor->IsValidPIEWorld());
        FApp::SetUseFixedTimeStep(false);
        // A non-fixed 0.05 step differs from the TearDown defaults, so the values seen after the
        // render can only be these values put back.
        FApp::SetFixedDeltaTime(0.05);
        int32 Finished = 0;
        const FDelegateHandle Watch =
            Executor->OnVeltrinPipelineFinished().AddLambda([&](UVeltrinCustomPIEExecutor*) { ++Finished; });

        Executor->Execute(MakeQueue(Executor, 50));
        EXPECT_TRUE(Executor->IsRendering());
        EXPECT_TRUE(FApp::UseFixedTimeStep());
        EXPECT_DOUBLE_EQ(FApp::GetFixedDeltaTime(), ShotStep);
        if (bEndSessionMidway)
        {
            Ticks(2);
            Executor->EndPlay();
        }
        // Capped at 500 ticks so a render that never finishes fails the test and does not hang.
        // The two further ticks would show a second finish event if one came.
        for (int I = 0; I < 500 && Finished == 0; ++I) Ticks(1);
        Ticks(2);
        EXPECT_EQ(Finished, 1);
        // Only a render that runs to its end counts as a success; ending the session under it
        // counts as a failure.
        EXPECT_EQ(Executor->DidLastRenderSucceed(), !bEndSessionMidway);
        EXPECT_FALSE(Executor->IsRendering());
        EXPECT_FALSE(FApp::UseFixedTimeStep());
        EXPECT_DOUBLE_EQ(FApp::GetFixedDeltaTime(), 0.05);
        // The lambda refers to this pass's Finished, so it is removed before that variable goes
        // out of scope.
        Executor->OnVeltrinPipelineFinished().Remove(Watch);
        Executor->EndPlay();
        Ticks(2);
    }
}

TEST_F(PIEExecutor, AJobWithoutASessionIsReportedAndEnds)
{
    std::vector<std::string> Errors;
    Executor->OnExecutorErrored().AddLambda(
        [&](UMoviePipelineExecutorBase*, UMoviePipeline* Pipeline, bool bFatal, std::string Message) {
            EXPECT_EQ(Pipeline, nullptr);
            EXPECT_TRUE(bFatal);
            Errors.push_back(Message);
        });
    bool bExecutorFinished = false;
    Executor->OnExecutorFinished().AddLambda([&](UMoviePipelineExecutorBase*, bool bSuccess) {
        bExecutorFinished = true;
        EXPECT_FALSE(bSuccess);
    });
    FApp::SetUseFixedTimeStep(false);
    FApp::SetFixedDeltaTime(0.05);
    Executor->Execute(MakeQueue(Executor, 1));
    // Both fatal errors are already in place right after Execute, with no tick, so the missing
    // session is reported within the call itself.
    EXPECT_THAT(Errors, testing::ElementsAre("No Valid PIE World to Render", "No PIE World to Render"));
    // Nothing is left running that would keep the executor busy for good.
    EXPECT_TRUE(bExecutorFinished);
    EXPECT_FALSE(Executor->IsRendering());
    // Even a job refused at once puts back the non-fixed 0.05 step.
    EXPECT_FALSE(FApp::UseFixedTimeStep());
    EXPECT_DOUBLE_EQ(FApp::GetFixedDeltaTime(), 0.05);
}

} // namespace
