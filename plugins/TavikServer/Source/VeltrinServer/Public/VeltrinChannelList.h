#pragma once
// The channel list: which images a render will yield for the knobs a client
// chose, as the pass selections and stencil layers read out of its knobs.
#include "Core/CoreTypes.h"
#include "Core/EngineString.h"

#include "message.pb.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The passes a client selected: compared without regard to case, kept in the
// order of first insertion. Adding a name already present keeps its place and
// takes the new spelling; a removed name's place goes to the next name added,
// so a pass added after removing another stands where the removed one stood.
class FVeltrinSelectedPasses
{
public:
    void Add(const std::string& Name);
    bool Remove(std::string_view Name);
    bool Contains(std::string_view Name) const;
    // The names in the set's order.
    std::vector<std::string> Names() const;
    int32 Num() const { return static_cast<int32>(Slots.size() - FreeSlots.size()); }

private:
    // A freed slot holds no name until it is reused.
    std::vector<std::pair<bool, std::string>> Slots;
    // Slot of each name: a selection may hold millions of rows.
    std::unordered_map<std::string, int32, EngineString::FCaseInsensitiveHash, EngineString::FCaseInsensitiveEqual>
        SlotOfName;
    // Freed slots, the most recently freed last (reused first).
    std::vector<int32> FreeSlots;
};

// Appends the R, G, B, A pairs of one pass: once, or for each of the six cube
// faces in face order.
void AddPassChannels(
    orsem::RespondAvailableChannels& Answer, const std::string& Layer, const std::string& Pass, bool bCubemap);

// Adds the first cell of every row of the pass-selector tables in the knobs
// that do not trigger a re-render (a selector knob sent as a true boolean
// instead of a table selects itself).
void CollectSelectedRenderPasses(const orsem::RenderOptions& Options, FVeltrinSelectedPasses& OutSelection);

// The first cell of every row of every "stencilLayers" knob (name compared
// without regard to case), duplicates kept.
std::vector<std::string> CollectStencilActorNames(const orsem::KnobInfo& Knobs);

// The most channel pairs one channel list holds. Stencil layers times passes
// times cube faces grows fast: a request of a few megabytes could otherwise
// ask for billions of pairs. A real selection (every pass, six faces, a few
// hundred layers) stays well below it.
inline constexpr int64 MaxChannelPairs = 1 << 20;

// The channel list answer for the render options of a channels request;
// false with the client's error text when the list would hold more than
// MaxPairs pairs (nothing is appended then).
bool FillAvailableChannels(const orsem::RequestWrapper& Request, orsem::RespondAvailableChannels& OutAnswer,
    std::string& OutError, int64 MaxPairs = MaxChannelPairs);
