#pragma once
// The game-thread side of the page's Play viewport: what the running play
// session shows, and mouse presses from the page routed as the editor routes
// its own (a press inside the game viewport is the game's, which then holds
// the input; any other press is the editor's, offered first to the
// pre-input listeners). Every function runs on the game thread.
#include "Editor/WebFrontEnd/EditorWebTabs.h"

#include <memory>

struct FPointerEvent;
class IViewportImage;

namespace EditorWebPlay {
// {"running": false}, or the session's world, its player camera (name and
// framing), its viewport's size and input state, and its last image.
FWebResult Describe();

// A press at Event's position, inside the game viewport when bInGame (and a
// session runs to own it), elsewhere in the editor otherwise.
FWebResult Press(bool bInGame, const FPointerEvent& Event);

// The running session's last rendered image; null when none.
std::shared_ptr<const IViewportImage> FindLastImage();
}
