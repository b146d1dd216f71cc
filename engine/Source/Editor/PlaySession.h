#pragma once
// Play-in-editor sessions. A session is requested with RequestPlaySession
// and ended with RequestEndPlayMap; both take effect on a later tick of the
// editor loop, as in an editor, where the events PostPIEStarted and EndPIE
// are raised (EndPIE once the session's world is gone). A requested session
// that cannot start (its map does not load) raises CancelPIE instead.
//
// The session plays in a copy of the map's world (actor names kept) with a
// default pawn "DefaultPawn_0", a player controller with its camera manager,
// and a game viewport whose mouse lock mode comes from the input settings.
#include "Core/Delegates.h"
#include "Core/GameThread.h"
#include "Engine/Engine.h"
#include "Engine/GameViewport.h"

#include <optional>
#include <string>

class UWorld;

struct FEditorDelegates
{
    // (simulating)
    static TMulticastDelegate<bool> PostPIEStarted;
    static TMulticastDelegate<bool> EndPIE;
    // A requested session that could not start.
    static TMulticastDelegate<> CancelPIE;
};

enum class EPlayNetMode : uint8
{
    PIE_Standalone = 0,
    PIE_ListenServer,
    PIE_Client,
};

class ULevelEditorPlaySettings : public UObject
{
    DECLARE_UCLASS(ULevelEditorPlaySettings, UObject)

public:
    void SetPlayNetMode(EPlayNetMode Mode) { PlayNetMode = Mode; }
    void SetPlayNumberOfClients(int32 Count) { PlayNumberOfClients = Count; }
    void SetRunUnderOneProcess(bool bValue) { bRunUnderOneProcess = bValue; }
    void SetPlayNetDedicated(bool bValue) { bPlayNetDedicated = bValue; }

    EPlayNetMode PlayNetMode = EPlayNetMode::PIE_Standalone;
    int32 PlayNumberOfClients = 1;
    bool bRunUnderOneProcess = true;
    bool bPlayNetDedicated = false;
    // The game takes the mouse when the session starts.
    bool GameGetsMouseControl = false;
    // Audio never paces the game's clock.
    bool bUseNonRealtimeAudioDevice = false;
};

enum class EPlaySessionWorldType : uint8
{
    PlayInEditor,
    SimulateInEditor,
};

struct FRequestPlaySessionParams
{
    ULevelEditorPlaySettings* EditorPlaySettings = nullptr;
    EPlaySessionWorldType WorldType = EPlaySessionWorldType::PlayInEditor;
    // The map to play ("/Game/Maps/Level1"); the editor's world when empty.
    std::optional<std::string> GlobalMapOverride;
};

class UEditorEngine : public UEngine
{
    DECLARE_UCLASS(UEditorEngine, UEngine)

public:
    UEditorEngine();
    ~UEditorEngine() override;

    // Creates the editor engine (with an empty editor world) and makes it
    // GEngine and GEditor; does nothing when one exists.
    static UEditorEngine* Initialize();
    // Ends any session at once and destroys the engine.
    static void Shutdown();

    void RequestPlaySession(const FRequestPlaySessionParams& Params);
    void RequestEndPlayMap();
    bool IsPlaySessionRequestQueued() const { return QueuedRequest.has_value(); }
    bool IsEndPlayMapQueued() const { return bRequestEndPlayMapQueued; }

    // The running session's world, null when none runs.
    UWorld* PlayWorld = nullptr;
    FWorldContext& GetEditorWorldContext();
    UWorld* GetEditorWorld() { return GetEditorWorldContext().World(); }

private:
    // The queued requests are served at the start of the next loop
    // iteration, never within the call that made them.
    void ScheduleTick();
    void ServeQueuedRequests();
    void StartQueuedPlaySession();
    void EndPlayMap();

    std::optional<FRequestPlaySessionParams> QueuedRequest;
    bool bRequestEndPlayMapQueued = false;
    FTimerHandle PendingTick;
    int32 NextPIEInstance = 0;
};

extern UEditorEngine* GEditor;
