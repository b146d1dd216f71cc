#pragma once
// Plays a level sequence in a world: the player of a level sequence actor,
// made when its play session begins (and started then when the actor asks
// for automatic playback).
#include "CoreUObject/Object.h"

class ULevelSequence;

class ULevelSequencePlayer : public UObject
{
    DECLARE_UCLASS(ULevelSequencePlayer, UObject)

public:
    void Play() { bPlaying = true; }
    void Stop() { bPlaying = false; }
    bool IsPlaying() const { return bPlaying; }
    ULevelSequence* GetSequence() const { return Sequence; }
    void SetSequence(ULevelSequence* InSequence) { Sequence = InSequence; }

private:
    ULevelSequence* Sequence = nullptr;
    bool bPlaying = false;
};
