// Play-in-editor sessions of the editor host: requests served on a later
// tick with their events, the session's world a copy of the map's with the
// game's own actors and viewport, and the input and sequencer hooks.
#include "Editor/PlaySession.h"
#include "Content/LevelSequence.h"
#include "Content/PackageLoader.h"
#include "Core/GameThread.h"
#include "Editor/LevelSequenceEditor.h"
#include "Editor/SlateApplication.h"
#include "Engine/GameFramework.h"
#include "Engine/GameViewport.h"
#include "Engine/LevelSequencePlayer.h"
#include "Engine/World.h"
#include "ProjectContent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// The fixture opens the example project content, initializes the editor engine, and counts
// play-session started, ended and cancelled events through delegates that TearDown removes before
// Shutdown.
class PlaySession : public testing::Test
{
public:
    void SetUp() override
    {
        OpenExampleProjectContent();
        Editor = UEditorEngine::Initialize();
        // The bool passed to these delegates is ignored; only the number of calls is checked.
        Started = FEditorDelegates::PostPIEStarted.AddLambda([this](bool) { ++StartedCount; });
        Ended = FEditorDelegates::EndPIE.AddLambda([this](bool) { ++EndedCount; });
        Cancelled = FEditorDelegates::CancelPIE.AddLambda([this] { ++CancelledCount; });
    }
    void TearDown() override
    {
        // The handlers capture this, so they are removed before the fixture is destroyed.
        FEditorDelegates::PostPIEStarted.Remove(Started);
        FEditorDelegates::EndPIE.Remove(Ended);
        FEditorDelegates::CancelPIE.Remove(Cancelled);
        UEditorEngine::Shutdown();
        CloseProjectContent();
    }

    // Only the map override is set; the request is served on a later Tick, not here.
    void Request(const std::string& Map)
    {
        FRequestPlaySessionParams Params;
        Params.GlobalMapOverride = Map;
        Editor->RequestPlaySession(Params);
    }
    // One iteration of the editor loop.
    static void Tick() { FGameThread::Get().RunOnce(std::chrono::milliseconds(0)); }

    // This counts world contexts of type PIE; zero means no session world is left behind.
    int32 NumPIEContexts() const
    {
        int32 Count = 0;
        for (const auto& Context : Editor->GetWorldContexts())
        {
            Count += Context->WorldType == EWorldType::PIE ? 1 : 0;
        }
        return Count;
    }

    UEditorEngine* Editor = nullptr;
    int32 StartedCount = 0;
    int32 EndedCount = 0;
    int32 CancelledCount = 0;
    FDelegateHandle Started, Ended, Cancelled;
};

// Names are kept in GetActors order, so comparing the vectors checks the order too.
std::vector<std::string> ActorNames(const UWorld* World)
{
    std::vector<std::string> Names;
    for (const AActor* Actor : World->GetActors()) Names.push_back(Actor->GetName());
    return Names;
}

TEST_F(PlaySession, StartsOnALaterTickInACopyOfTheMapsWorld)
{
    UWorld* Map = LoadObject<UWorld>("/Game/Maps/LivingRoom");
    ASSERT_NE(Map, nullptr);
    const std::vector<std::string> MapActors = ActorNames(Map);
    // The lock mode is set before the request and changed back once the session has started; the
    // viewport must still report LockAlways, showing it read the setting at start.
    GetMutableDefault<UInputSettings>()->DefaultViewportMouseLockMode = EMouseLockMode::LockAlways;

    Request("/Game/Maps/LivingRoom");
    // The request alone starts nothing: no started event and no play world until the next Tick.
    EXPECT_EQ(StartedCount, 0);
    EXPECT_EQ(Editor->PlayWorld, nullptr);
    Tick();
    ASSERT_EQ(StartedCount, 1);
    ASSERT_EQ(NumPIEContexts(), 1);
    GetMutableDefault<UInputSettings>()->DefaultViewportMouseLockMode = EMouseLockMode::LockOnCapture;

    UWorld* Play = Editor->PlayWorld;
    ASSERT_NE(Play, nullptr);
    EXPECT_NE(Play, Map);
    std::vector<std::string> Expected = MapActors;
    // The copy holds the map's actors in their order, followed by the three actors the game
    // spawns.
    for (const char* Name : {"DefaultPawn_0", "PlayerController_0", "PlayerCameraManager_0"}) Expected.push_back(Name);
    EXPECT_EQ(ActorNames(Play), Expected);

    // The copy is the game's own: moving its chair leaves the map alone.
    AActor* Chair = Play->FindActor("Chair");
    ASSERT_NE(Chair, nullptr);
    EXPECT_EQ(Chair->GetActorLocation(), Map->FindActor("Chair")->GetActorLocation());
    // Different component pointers show that the components were copied, not shared with the map.
    EXPECT_NE(Chair->FindComponentByClass<UStaticMeshComponent>(),
        Map->FindActor("Chair")->FindComponentByClass<UStaticMeshComponent>());
    const FVector Before = Map->FindActor("Chair")->GetActorLocation();
    FTransform Moved;
    // The copy's chair moves 1234 units along X while the map's chair must stay at Before.
    Moved.Translation = Before + FVector(1234.0, 0.0, 0.0);
    Chair->SetActorTransform(Moved);
    EXPECT_EQ(Map->FindActor("Chair")->GetActorLocation(), Before);

    const FWorldContext* Context = Editor->GetWorldContextFromWorld(Play);
    ASSERT_NE(Context, nullptr);
    ASSERT_NE(Context->GameViewport, nullptr);
    // The editor's GameViewport is the session context's viewport.
    EXPECT_EQ(Editor->GameViewport, Context->GameViewport);
    EXPECT_EQ(Context->GameViewport->GetMouseLockMode(), EMouseLockMode::LockAlways);
    APlayerController* Controller = Context->OwningGameInstance->GetFirstLocalPlayerController();
    ASSERT_NE(Controller, nullptr);
    EXPECT_EQ(Controller->GetPawn(), Play->FindActor("DefaultPawn_0"));
    ASSERT_NE(Controller->PlayerCameraManager, nullptr);
    // The camera starts at a 90-degree FOV; after SetFOV(40) and UpdateCamera, the cached view
    // reports 40.
    EXPECT_FLOAT_EQ(Controller->PlayerCameraManager->GetFOVAngle(), 90.f);
    Controller->PlayerCameraManager->SetFOV(40.f);
    Controller->PlayerCameraManager->UpdateCamera();
    EXPECT_FLOAT_EQ(Controller->PlayerCameraManager->GetCameraCacheView().FOV, 40.f);

    // A second request while one runs starts nothing.
    Request("/Game/Maps/Outdoor/Courtyard");
    Tick();
    EXPECT_EQ(StartedCount, 1);
    // The second request is cancelled on the next Tick, and the running session's world is left in
    // place.
    EXPECT_EQ(CancelledCount, 1);
    EXPECT_EQ(Editor->PlayWorld, Play);
}

TEST_F(PlaySession, EndsOnALaterTickAndLeavesNothingBehind)
{
    // The map and the sequence its sequence actor plays are loaded once.
    ASSERT_NE(LoadObject<UWorld>("/Game/Maps/LivingRoom"), nullptr);
    ASSERT_NE(LoadObject<ULevelSequence>("/Game/Sequences/Shot_0010"), nullptr);
    // The first session may load what the map's materials name; rounds
    // after it must leave the object count exactly where it was.
    int32 ObjectsBefore = 0;
    // The count is taken at the start of round 1, so loads that happen only in the first session
    // are excluded.
    for (int Round = 0; Round < 4; ++Round)
    {
        if (Round == 1) ObjectsBefore = GetObjectCount();
        Request("/Game/Maps/LivingRoom");
        Tick();
        ASSERT_NE(Editor->PlayWorld, nullptr);
        // The duplicate end request must not raise a second EndPIE; four rounds give exactly four
        // ended events.
        Editor->RequestEndPlayMap();
        Editor->RequestEndPlayMap();
        // Ending, like starting, waits for the next Tick.
        EXPECT_NE(Editor->PlayWorld, nullptr);
        Tick();
        EXPECT_EQ(Editor->PlayWorld, nullptr);
        EXPECT_EQ(Editor->GameViewport, nullptr);
        EXPECT_EQ(NumPIEContexts(), 0);
    }
    EXPECT_EQ(StartedCount, 4);
    EXPECT_EQ(EndedCount, 4);
    EXPECT_EQ(GetObjectCount(), ObjectsBefore);
    // Nothing runs: ending is a no-op and raises nothing.
    Editor->RequestEndPlayMap();
    Tick();
    EXPECT_EQ(EndedCount, 4);
}

TEST_F(PlaySession, ASessionThatCannotStartIsCancelled)
{
    struct FCase
    {
        const char* Name;
        // Act issues requests on the fixture it is given.
        std::function<void(PlaySession&)> Act;
    };
    const FCase Cases[] = {
        {"map does not load", [](PlaySession& T) { T.Request("/Game/Maps/NoSuchMap"); }},
        {"not a map", [](PlaySession& T) { T.Request("/Game/Sequences/Shot_0010"); }},
        {"ended before it started",
            [](PlaySession& T) {
                // Requesting and ending before any Tick cancels the session instead of starting
                // it.
                T.Request("/Game/Maps/LivingRoom");
                T.Editor->RequestEndPlayMap();
            }},
    };
    // CancelledCount accumulates across cases in one fixture, so Expected goes up by one per case.
    int32 Expected = 0;
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        Case.Act(*this);
        Tick();
        EXPECT_EQ(CancelledCount, ++Expected);
        EXPECT_EQ(StartedCount, 0);
        EXPECT_EQ(NumPIEContexts(), 0);
    }
}

TEST_F(PlaySession, AutoPlayingSequenceActorsStartPlaying)
{
    UWorld* Map = LoadObject<UWorld>("/Game/Maps/LivingRoom");
    ASSERT_NE(Map, nullptr);
    TActorIterator<ALevelSequenceActor> Source(Map);
    ASSERT_TRUE(Source);
    // bAutoPlay is set on the map's actor before the request; the copy must play Shot_0010, while
    // the source actor never gets a player.
    Source->PlaybackSettings.bAutoPlay = true;
    Request("/Game/Maps/LivingRoom");
    Tick();
    TActorIterator<ALevelSequenceActor> Copy(Editor->PlayWorld);
    ASSERT_TRUE(Copy);
    ASSERT_NE(Copy->SequencePlayer, nullptr);
    EXPECT_TRUE(Copy->SequencePlayer->IsPlaying());
    EXPECT_EQ(Copy->SequencePlayer->GetSequence(), LoadObject<ULevelSequence>("/Game/Sequences/Shot_0010"));
    EXPECT_EQ(Source->SequencePlayer, nullptr);
}

TEST_F(PlaySession, ClicksInsideTheGameHoldItsInputOnlyWhilePressed)
{
    Request("/Game/Maps/LivingRoom");
    Tick();
    FViewport* Viewport = Editor->GameViewport->GetGameViewport();
    std::vector<bool> CapturedAtPress;
    const FDelegateHandle Listener = FSlateApplication::Get().OnApplicationMousePreInputButtonDownListener().AddLambda(
        [&](const FPointerEvent&) { CapturedAtPress.push_back(Viewport->HasMouseCapture()); });
    // One press inside the game viewport, then one with no viewport.
    FSlateApplication::Get().ProcessClick({}, Viewport);
    FSlateApplication::Get().ProcessClick({}, nullptr);
    FSlateApplication::Get().OnApplicationMousePreInputButtonDownListener().Remove(Listener);
    // Capture is held at the press inside the game, not at the press outside it, and none remains
    // once both clicks are processed.
    EXPECT_THAT(CapturedAtPress, testing::ElementsAre(true, false));
    EXPECT_FALSE(Viewport->HasMouseCapture());
}

TEST_F(PlaySession, SequencerPlaysBackInThePlayWorldUnlessAListenerKeepsTheEditors)
{
    ILevelSequenceEditorModule Sequencer;
    // Before any session the playback context is the editor world, and during a session it is the
    // play world; a listener that sets bAllow to false turns it back to the editor world.
    EXPECT_EQ(Sequencer.ComputePlaybackContext(), Editor->GetEditorWorld());
    Request("/Game/Maps/LivingRoom");
    Tick();
    EXPECT_EQ(Sequencer.ComputePlaybackContext(), Editor->PlayWorld);
    Sequencer.OnComputePlaybackContext().AddLambda([](bool& bAllow) { bAllow = false; });
    EXPECT_EQ(Sequencer.ComputePlaybackContext(), Editor->GetEditorWorld());
}

} // namespace
