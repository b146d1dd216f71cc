#include "Engine/LevelSequencePlayer.h"

#include "Content/LevelSequence.h"
#include "Engine/World.h"

IMPLEMENT_UCLASS(ULevelSequencePlayer, "LevelSequencePlayer", "/Script/LevelSequence", NoClassSetup)

ULevelSequencePlayer* ULevelSequencePlayer::CreateLevelSequencePlayer(UWorld* World, ULevelSequence* Sequence,
    const FMovieSceneSequencePlaybackSettings& Settings)
{
    if (!World || !Sequence || !Sequence->GetMovieScene()) return nullptr;
    auto* Player = NewObject<ULevelSequencePlayer>(World);
    Player->Sequence = Sequence;
    Player->Settings = Settings;
    return Player;
}
