#pragma once
// The level sequence editor module ("LevelSequenceEditor"): which world an
// open sequence editor plays back in. It follows a running play session's
// world unless a listener of the compute-playback-context event disallows
// that, in which case it keeps the editor's world.
#include "Core/Delegates.h"
#include "Core/ModuleManager.h"

class UWorld;

class ILevelSequenceEditorModule : public IModuleInterface
{
public:
    // (allow binding to a play session's world; listeners may clear it)
    using FOnComputePlaybackContext = TMulticastDelegate<bool&>;
    FOnComputePlaybackContext& OnComputePlaybackContext() { return PlaybackContextEvent; }

    // The world a sequence editor opened now would play back in.
    UWorld* ComputePlaybackContext() const;

private:
    FOnComputePlaybackContext PlaybackContextEvent;
};
