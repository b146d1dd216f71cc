/*
 * Returns null without an editor engine, otherwise the play world unless a listener cleared the
 * flag, else the editor world.
 */
#include "Editor/LevelSequenceEditor.h"

#include "Editor/PlaySession.h"

UWorld* ILevelSequenceEditorModule::ComputePlaybackContext() const
{
    if (!GEditor)
    {
        return nullptr;
    }
    bool bAllowPlayWorld = true;
    PlaybackContextEvent.Broadcast(bAllowPlayWorld);
    if (bAllowPlayWorld && GEditor->PlayWorld)
    {
        return GEditor->PlayWorld;
    }
    return GEditor->GetEditorWorld();
}
