#pragma once
// The knobs of the client's render panel, one row each. The render-info
// answer lists the rows in order, and the knob application reads a sent
// knob's value, bounds and writer from the same row. A knob's id is written
// in its row and nowhere else: the appliers take it, so a row inserted
// anywhere renumbers nothing.
#include "Core/CoreTypes.h"

#include "message.pb.h"

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

class UMoviePipelineSetting;

// The settings a knob can write to.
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

// Where the answer lists a row.
enum class EKnobPanel : uint8
{
    // Among the pass knobs (what is rendered), in both render modes.
    Passes,
    // Among the pass knobs, in the stencil-layer mode only.
    StencilPasses,
    // Among the setting knobs (how it is rendered).
    Settings,
    // Nowhere: the client knows the knob and may send it, but is not offered it.
    Unlisted,
};

// What the answer adds to a row that depends on the request.
enum class EKnobContent : uint8
{
    None,
    // A table row for each pass of the catalogue the mode can render.
    RenderPassRows,
    // A table row for each renderable actor of the request's map.
    StencilActorRows,
    // The tooltip ends by saying what the mode's channel list is made of.
    ChannelListTooltip,
};

// The value field of a sent knob that a writer reads.
enum class EKnobReads : uint8
{
    Nothing,
    Boolean,
    Integer,
    Float,
    Table,
};

// The field a row's knob type carries its value in: an enum sends its
// option's index.
constexpr EKnobReads KnobValueField(orsem::KnobAttribute::Type Type)
{
    switch (Type)
    {
    case orsem::KnobAttribute::BOOL: return EKnobReads::Boolean;
    case orsem::KnobAttribute::INT:
    case orsem::KnobAttribute::ENUM: return EKnobReads::Integer;
    case orsem::KnobAttribute::FLOAT: return EKnobReads::Float;
    case orsem::KnobAttribute::TABLE: return EKnobReads::Table;
    default: return EKnobReads::Nothing;
    }
}

// Writes a sent knob into a setting. It is called only with a setting of its
// group's class: the group's applier checks the class first.
using FKnobWriter = void (*)(UMoviePipelineSetting& Setting, const orsem::KnobAttribute& Knob);

// Where a knob's value goes. A knob with a group and no writer is accepted
// and applied by nobody.
struct FKnobTarget
{
    EKnobSettingGroup Group = EKnobSettingGroup::None;
    FKnobWriter Write = nullptr;
    EKnobReads Reads = EKnobReads::Nothing;
};

struct FKnobColumn
{
    const char* Title;
    int32 Width;
};

inline constexpr int32 NoKnobId = -1;

struct FKnobRow
{
    // The id the appliers take; NoKnobId for a row the client cannot set
    // (headings, buttons, the pass table).
    int32 Id = NoKnobId;
    const char* Name = "";
    const char* Label = "";
    const char* Tooltip = "";
    orsem::KnobAttribute::Type Type = orsem::KnobAttribute::BOOL;
    EKnobPanel Panel = EKnobPanel::Passes;
    bool bTriggersRerender = true;
    bool bUpdatesChannels = false;
    // A boolean's default is true when non-zero; an enum's is its option's
    // index.
    float Default = 0.f;
    // A number knob's bounds. An unbounded knob's are absent on the wire
    // rather than zero, so the client can tell the two apart.
    bool bBounded = false;
    float Min = 0.f;
    float Max = 0.f;
    // The knobs a boolean, button or table enables, comma-separated; a
    // present empty list enables nothing.
    const char* Enables = "";
    std::span<const char* const> Options = {};
    std::span<const FKnobColumn> Columns = {};
    EKnobContent Content = EKnobContent::None;
    FKnobTarget Target = {};
};

// Every row, in the order the answer lists them.
extern const std::span<const FKnobRow> KnobRows;

// The row of a knob id; null for an id no row has.
const FKnobRow* FindKnobRow(int32 Id);

struct FKnobSettingIndexEntry
{
    EKnobSettingGroup Group = EKnobSettingGroup::None;
    int32 Id = 0;
};

// Every knob a render applies, by its exact (case-sensitive) name.
extern const std::unordered_map<std::string, FKnobSettingIndexEntry> KnobSettingIndex;

// The bounds a knob is offered with; false for a knob offered without them.
bool FindSettingKnobBounds(const std::string& Name, float& OutMin, float& OutMax);

// Knobs that other answers read by name.
inline constexpr const char* RenderPassesKnobName = "renderPasses";
inline constexpr const char* RenderAsCubemapKnobName = "renderAsCubemap";

// Names of the knobs whose table rows select render passes (exact names).
extern const std::array<std::string_view, 1> RenderPassSelectorKnobs;
