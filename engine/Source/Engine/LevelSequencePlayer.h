#pragma once
// Plays a level sequence in a world. This is the play state a play session
// needs (made for each level sequence actor, started when the actor asks for
// automatic playback, stoppable); evaluating tracks onto actors builds on it.
#include "Content/LevelSequence.h"
#include "Engine/Actor.h"

class UWorld;

class ULevelSequencePlayer : public UObject
{
    DECLARE_UCLASS(ULevelSequencePlayer, UObject)

public:
    // A player for Sequence in World, outer'd to World. Null without either.
    static ULevelSequencePlayer* CreateLevelSequencePlayer(UWorld* World, ULevelSequence* Sequence,
        const FMovieSceneSequencePlaybackSettings& Settings = {});

    ULevelSequence* GetSequence() const { return Sequence; }
    void Play() { bPlaying = true; }
    void Stop() { bPlaying = false; }
    bool IsPlaying() const { return bPlaying; }

private:
    ULevelSequence* Sequence = nullptr;
    FMovieSceneSequencePlaybackSettings Settings;
    bool bPlaying = false;
};
