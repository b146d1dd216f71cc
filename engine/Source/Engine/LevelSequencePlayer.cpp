#include "Engine/LevelSequencePlayer.h"

IMPLEMENT_UCLASS(ULevelSequencePlayer, "LevelSequencePlayer", "/Script/LevelSequence", NoClassSetup)
