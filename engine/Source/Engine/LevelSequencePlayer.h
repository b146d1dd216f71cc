#pragma once
// Plays a level sequence in a world: evaluates every binding's keyed tracks
// at a frame time (sub-frames included) onto the bound actors (actors of the
// world by name) and onto the cameras the sequence spawns, and tracks which
// camera the camera-cut track makes active. Times are in the sequence's
// display rate unless said otherwise.
#include "Content/LevelSequence.h"
#include "Core/Delegates.h"
#include "CoreUObject/WeakObjectPtr.h"
#include "Engine/Actor.h"

#include <map>
#include <string>

class UWorld;

enum class EUpdatePositionMethod
{
    Play,  // moves as if played up to the position
    Jump,  // jumps without playing through
    Scrub, // jumps and pauses
};

struct FMovieSceneSequencePlaybackParams
{
    FMovieSceneSequencePlaybackParams() = default;
    FMovieSceneSequencePlaybackParams(FFrameTime InFrame, EUpdatePositionMethod InMethod)
        : Frame(InFrame), UpdateMethod(InMethod)
    {}
    FFrameTime Frame;
    EUpdatePositionMethod UpdateMethod = EUpdatePositionMethod::Jump;
};

struct FQualifiedFrameTime
{
    FFrameTime Time;
    FFrameRate Rate;
    double AsSeconds() const { return Time.AsDecimal() * Rate.AsInterval(); }
};

class ULevelSequencePlayer : public UObject
{
    DECLARE_UCLASS(ULevelSequencePlayer, UObject)

public:
    // A player for Sequence in World, outer'd to World. Null without either.
    static ULevelSequencePlayer* CreateLevelSequencePlayer(
        UWorld* World, ULevelSequence* Sequence, const FMovieSceneSequencePlaybackSettings& Settings = {});

    void Initialize(ULevelSequence* InSequence, UWorld* InWorld, const FMovieSceneSequencePlaybackSettings& InSettings);
    ULevelSequence* GetSequence() const { return Sequence; }

    void Play();
    void Pause();
    // Stops and returns to the start; spawned cameras are destroyed.
    void Stop();
    bool IsPlaying() const { return bPlaying; }

    // Moves to Params.Frame (display rate) and evaluates there.
    void SetPlaybackPosition(const FMovieSceneSequencePlaybackParams& Params);
    FQualifiedFrameTime GetCurrentTime() const { return {Position, GetFrameRate()}; }
    FFrameRate GetFrameRate() const;

    // The range played, in display frames [start, end); the sequence's
    // playback range unless SetFrameRange narrowed it. An open bound of the
    // sequence stays open (HasBoundedRange is false then).
    bool HasBoundedRange() const;
    FFrameNumber GetStartFrame() const;
    FFrameNumber GetEndFrame() const;
    void SetFrameRange(int32 StartFrame, int32 Duration);

    // Plays forward by DeltaSeconds when playing; stops at the end.
    void Update(double DeltaSeconds);

    // Evaluates the sequence at Time (display rate) without moving the
    // playhead.
    void Evaluate(FFrameTime Time);

    // The camera the camera cut at the current position makes active, null
    // when there is none.
    UCameraComponent* GetActiveCameraComponent() const;
    ACameraActor* GetActiveCameraActor() const;
    // The actor a binding drives (spawned cameras included), or null.
    AActor* FindBoundActor(const std::string& BindingName) const;

    TMulticastDelegate<> OnPlay;
    TMulticastDelegate<> OnStop;
    TMulticastDelegate<> OnFinished;
    TMulticastDelegate<UCameraComponent*> OnCameraCut;

    void BeginDestroy() override;

private:
    AActor* ResolveBinding(const FMovieSceneBinding& Binding, bool bSpawn);
    void DestroySpawned();
    void OnWorldTick(UWorld* InWorld, double DeltaSeconds);

    ULevelSequence* Sequence = nullptr;
    TWeakObjectPtr<UWorld> World;
    FMovieSceneSequencePlaybackSettings Settings;
    FFrameTime Position;
    std::optional<FFrameNumber> RangeStart;
    std::optional<FFrameNumber> RangeEnd;
    bool bPlaying = false;
    std::map<std::string, TWeakObjectPtr<AActor>> Spawned;
    TWeakObjectPtr<AActor> ActiveCamera;
    FDelegateHandle TickHandle;
};
