#pragma once
// The render-settings vocabulary shared by the answers, the knob application
// and the passes: the catalogue of passes offered to the client, the one rule
// that names every image on the wire, and reading the client's pass and
// stencil-layer selections out of the knobs it sends back.
#include "Core/CoreTypes.h"
#include "Core/EngineString.h"

#include "message.pb.h"

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct FRenderPassDescription
{
    std::string_view Name;
    std::string_view Description;
};

// The passes offered to the client, in the row order of its render-pass
// table. Constant-initialised, so it is ready before any static constructor.
extern const std::array<FRenderPassDescription, 24> RenderPassDescriptions;

// Names of the knobs whose table rows select render passes (exact names).
extern const std::array<std::string_view, 1> RenderPassSelectorKnobs;

// Pass-name words and the cube-face names by face index 0 to 5.
namespace VeltrinPassNames {
inline constexpr std::string_view MainImage = "rgba";
inline constexpr std::string_view Cryptomatte = "Cryptomatte";
inline constexpr std::array<std::string_view, 3> CryptomatteMattes = {
    "ActorHitProxyMask00", "ActorHitProxyMask01", "ActorHitProxyMask02"};
inline constexpr std::array<std::string_view, 6> CubeFaces = {"front", "back", "right", "left", "bottom", "top"};
} // namespace VeltrinPassNames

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

// The name of one rendered image: [stencil_<Layer>_]<Pass>[_cubemap_<face>].
// Nothing is escaped; FaceIndex (0 to 5) is read only when bCubemap is set.
std::string MakePassName(const std::string& Layer, const std::string& Pass, bool bCubemap, int32 FaceIndex);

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

class UMoviePipelineMasterConfig;
class UMoviePipelineSetting;

// Knob application: how the knob values a client sends become properties of
// a render configuration's settings.

// The settings a knob can write to, by the group its index row names.
enum class EKnobSettingGroup : uint8
{
    AntiAliasing = 0,
    Camera = 1,
    Color = 2,
    None = 3,
    DeferredPass = 4,
    GameOverride = 5,
    HighRes = 6,
    MotionBlur = 7,
    Output = 8,
};

struct FKnobSettingIndexEntry
{
    EKnobSettingGroup Group = EKnobSettingGroup::None;
    // The knob's row in the index; each group applier switches on it.
    int32 Id = 0;
};

// Every knob a render applies, by its exact (case-sensitive) name.
extern const std::unordered_map<std::string, FKnobSettingIndexEntry> KnobSettingIndex;

// The configuration's setting of each group, for one render.
using FKnobSettingMap = std::map<EKnobSettingGroup, UMoviePipelineSetting*>;

// Applies every knob of Knobs that the index knows, in order: deferred-pass
// knobs to each pass of DeferredPasses, the others to their group's setting.
// A value outside its catalogue bounds is clamped with a Warning first.
void ApplyKnobs(const orsem::KnobInfo& Knobs, const FKnobSettingMap& Settings,
    const std::vector<UMoviePipelineSetting*>& DeferredPasses);

// The group appliers: each writes knob Id to Setting when Setting is of its
// class, and warns (changing nothing) about an id that is not its own.
void ApplyAntiAliasingKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob);
void ApplyCameraKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob);
void ApplyColorKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob);
void ApplyDeferredPassKnob(UMoviePipelineSetting* Pass, int32 Id, const orsem::KnobAttribute& Knob);
void ApplyGameOverrideKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob);
void ApplyHighResKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob);
void ApplyMotionBlurKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob);

// Output size and frame range from the request; for a render to disk also the
// directory, file-name format and padding from its file path. Every deferred
// pass gets the request's overscan and render mode.
void ApplyOutputSettings(UMoviePipelineSetting* Output, const orsem::RequestRender& Render,
    const std::vector<UMoviePipelineSetting*>& DeferredPasses);

// A file name with a frame-number token ("####" or "%04d") as a file-name
// format with "{frame_number}" and the padding the token asks for (0 without
// a token).
std::pair<std::string, int32> ConvertFrameNumberPattern(const std::string& BaseName);

// The request's console variables and start and end commands, added to the
// console-variable setting.
void ApplyConsoleCommands(const orsem::ConsoleCommands& Commands, UMoviePipelineSetting* Setting);

// The catalogue bounds of a setting knob (from the render-info answer); false
// for a knob sent without bounds.
bool FindSettingKnobBounds(const std::string& Name, float& OutMin, float& OutMax);

// The most work one render request may ask for, in sample-pixels: each
// rendered sample (spatial x temporal, plus warm-up samples and frames) of
// every output pixel counts one. Catalogue bounds allow billions of samples;
// this answers such a request with an error instead of rendering for years.
// TAVIK_MAX_RENDER_WORK in the server's environment sets another cap.
inline constexpr int64 DefaultMaxRenderWork = 100'000'000'000LL;
int64 GetMaxRenderWork();
// The work Configuration asks for at Width x Height (each image widened by
// the deferred passes' overdraw on every side); false with the client's
// error text when it is above MaxWork, or when the overdraw is negative or
// makes images larger than the largest output size.
bool CheckRenderWork(
    const UMoviePipelineMasterConfig& Configuration, int32 Width, int32 Height, int64 MaxWork, std::string& OutError);

// A lookup table of passes by exact name that keeps the order in which its
// entries were first added: the knob application walks it in that order.
template <typename ValueType>
class TVeltrinPassTable
{
public:
    // A key already present keeps its place and takes the new value.
    void Add(const std::string& Name, ValueType Value)
    {
        for (auto& Entry : Entries)
        {
            if (Entry.first == Name)
            {
                Entry.second = std::move(Value);
                return;
            }
        }
        Entries.emplace_back(Name, std::move(Value));
    }
    const ValueType* Find(std::string_view Name) const
    {
        for (const auto& Entry : Entries)
        {
            if (Entry.first == Name)
            {
                return &Entry.second;
            }
        }
        return nullptr;
    }
    bool Contains(std::string_view Name) const { return Find(Name) != nullptr; }
    int32 Num() const { return static_cast<int32>(Entries.size()); }
    auto begin() const { return Entries.begin(); }
    auto end() const { return Entries.end(); }

private:
    std::vector<std::pair<std::string, ValueType>> Entries;
};
