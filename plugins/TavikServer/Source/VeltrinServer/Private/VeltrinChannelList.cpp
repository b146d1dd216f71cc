/*
 * Answers an available-channels request with the pass names a render will produce, each as four
 * channel pairs in RGBA order. FillAvailableChannels reads the cubemap knob and render mode and
 * collects the selected passes into an FVeltrinSelectedPasses. It then counts the pairs before
 * adding any, so an oversized list is refused and the answer stays untouched. After that it emits
 * the main image, the object-id mattes, and the selected passes for each stencil layer.
 * FVeltrinSelectedPasses keeps names in slot order, and a removed slot is reused by the next new
 * name.
 */
#include "VeltrinChannelList.h"

#include "VeltrinKnobTable.h"
#include "VeltrinPassNames.h"
#include "VeltrinUE4Server.h"

#include <algorithm>
#include <array>

namespace {

// Each pass name gets one pair per entry here, so its size of 4 is also the per-pass factor used
// in PairsPerPass.
constexpr std::array<orsem::Channel, 4> ChannelOrder = {orsem::R, orsem::G, orsem::B, orsem::A};

bool IsRenderPassSelector(const std::string& KnobName)
{
    // A knob counts as a selector only by an exact, case-sensitive match of its name.
    return std::find(RenderPassSelectorKnobs.begin(), RenderPassSelectorKnobs.end(), KnobName) !=
           RenderPassSelectorKnobs.end();
}

} // namespace

// A name that is already present is never added twice. A new name fills the most recently freed
// slot first, so Names() order follows the slots: add A, B, C, remove B, add D gives A, D, C.
void FVeltrinSelectedPasses::Add(const std::string& Name)
{
    if (const auto Existing = SlotOfName.find(Name); Existing != SlotOfName.end())
    {
        // The key keeps the first spelling; only the listed name changes.
        Slots[Existing->second].second = Name;
        return;
    }
    int32 Slot = static_cast<int32>(Slots.size());
    if (!FreeSlots.empty())
    {
        Slot = FreeSlots.back();
        FreeSlots.pop_back();
        Slots[Slot] = {true, Name};
    }
    else
    {
        Slots.emplace_back(true, Name);
    }
    SlotOfName.emplace(Name, Slot);
}

// Frees the name's slot for the next Add; the result tells FillAvailableChannels whether the name
// had been selected.
bool FVeltrinSelectedPasses::Remove(std::string_view Name)
{
    const auto Found = SlotOfName.find(std::string(Name));
    if (Found == SlotOfName.end())
    {
        return false;
    }
    Slots[Found->second] = {false, std::string()};
    FreeSlots.push_back(Found->second);
    SlotOfName.erase(Found);
    return true;
}

bool FVeltrinSelectedPasses::Contains(std::string_view Name) const
{
    return SlotOfName.count(std::string(Name)) > 0;
}

std::vector<std::string> FVeltrinSelectedPasses::Names() const
{
    std::vector<std::string> Result;
    // Freed slots are skipped, so the result holds only the names currently selected.
    for (const auto& [bUsed, Name] : Slots)
    {
        if (bUsed)
        {
            Result.push_back(Name);
        }
    }
    return Result;
}

void AddPassChannels(
    orsem::RespondAvailableChannels& Answer, const std::string& Layer, const std::string& Pass, bool bCubemap)
{
    // A cubemap yields one pass name per cube face, each with four pairs; otherwise only face 0 is
    // used.
    const int32 FaceCount = bCubemap ? static_cast<int32>(VeltrinPassNames::CubeFaces.size()) : 1;
    for (int32 Face = 0; Face < FaceCount; ++Face)
    {
        const std::string PassName = MakePassName(Layer, Pass, bCubemap, Face);
        for (const orsem::Channel Channel : ChannelOrder)
        {
            orsem::ChannelPair* Pair = Answer.add_channels();
            Pair->set_pass_name(PassName);
            Pair->set_channel(Channel);
        }
    }
}

// A table knob adds the first column of each row, skipping rows with no columns; a boolean knob
// adds its own name only when true. Repeated names collapse in OutSelection.
void CollectSelectedRenderPasses(const orsem::RenderOptions& Options, FVeltrinSelectedPasses& OutSelection)
{
    for (const orsem::KnobAttribute& Knob : Options.knobs_no_trigger_rerender().knobs())
    {
        if (!IsRenderPassSelector(Knob.name()))
        {
            continue;
        }
        if (Knob.has_table())
        {
            for (const orsem::TableEntry& Row : Knob.table().entries())
            {
                if (Row.column_entries_size() > 0)
                {
                    OutSelection.Add(EngineString::FromWireBytes(Row.column_entries(0)));
                }
            }
        }
        else if (Knob.has_boolean_value() && Knob.boolean_value())
        {
            OutSelection.Add(EngineString::FromWireBytes(Knob.name()));
        }
    }
}

std::vector<std::string> CollectStencilActorNames(const orsem::KnobInfo& Knobs)
{
    std::vector<std::string> Names;
    for (const orsem::KnobAttribute& Knob : Knobs.knobs())
    {
        // This knob name is matched case-insensitively, unlike the selector names; rows from every
        // matching knob are gathered.
        if (!EngineString::EqualsIgnoreCase(EngineString::FromWireBytes(Knob.name()), StencilLayersKnobName))
        {
            continue;
        }
        for (const orsem::TableEntry& Row : Knob.table().entries())
        {
            if (Row.column_entries_size() > 0)
            {
                Names.push_back(EngineString::FromWireBytes(Row.column_entries(0)));
            }
        }
    }
    return Names;
}

bool FillAvailableChannels(const orsem::RequestWrapper& Request, orsem::RespondAvailableChannels& OutAnswer,
    std::string& OutError, int64 MaxPairs)
{
    const orsem::RenderOptions& Options = Request.available_channels().render_options();

    // Only the knobs that trigger a re-render are searched: the cubemap
    // choice changes the rendered images, and the client sends it there.
    bool bCubemap = false;
    for (const orsem::KnobAttribute& Knob : Options.knobs_trigger_rerender().knobs())
    {
        if (Knob.name() == RenderAsCubemapKnobName)
        {
            bCubemap = Knob.boolean_value();
            break;
        }
    }
    // A request without a render mode is treated as a render-pass request.
    const orsem::RenderMode Mode = Options.has_render_mode() ? Options.render_mode() : orsem::RENDERPASS;
    const std::string MainImage(VeltrinPassNames::MainImage);
    // For example, 4 pairs per pass, or 24 when rendering a cubemap.
    const int64 PairsPerPass = static_cast<int64>(ChannelOrder.size()) * (bCubemap ? 6 : 1);

    FVeltrinSelectedPasses Selection;
    CollectSelectedRenderPasses(Options, Selection);
    // The object-id pass yields its matte images instead of an image of its
    // own name, and only for whole frames: never per cube face, never per
    // stencil layer.
    const bool bMattes = Selection.Remove(VeltrinPassNames::Cryptomatte) && Mode == orsem::RENDERPASS;

    std::vector<std::string> Layers;
    // Example: render-pass mode with a cubemap, two selected passes and the object-id pass gives
    // 24 + 12 + 2 × 24 = 84 pairs.
    int64 PairCount = PairsPerPass + (bMattes ? 12 : 0);
    if (Mode == orsem::RENDERPASS)
    {
        PairCount += Selection.Num() * PairsPerPass;
    }
    else if (Mode == orsem::STENCILLAYER)
    {
        // In stencil mode each layer also gets its own main image; Add ignores it if it is already
        // selected. The object-id pass has already been removed, so it yields nothing in this
        // mode.
        Selection.Add(MainImage);
        Layers = CollectStencilActorNames(Options.knobs_no_trigger_rerender());
        PairCount += static_cast<int64>(Layers.size()) * Selection.Num() * PairsPerPass;
    }
    // Checked before anything is appended, so a refused request leaves OutAnswer empty.
    if (PairCount > MaxPairs)
    {
        OutError = "The selected render passes and stencil layers make " + std::to_string(PairCount) +
                   " channels, more than the " + std::to_string(MaxPairs) +
                   " a channel list can hold. Select fewer render passes or stencil layers.";
        return false;
    }

    // The main image comes first, always without a layer.
    AddPassChannels(OutAnswer, std::string(), MainImage, bCubemap);
    if (bMattes)
    {
        // Matte images are never split per cube face.
        for (const std::string_view Matte : VeltrinPassNames::CryptomatteMattes)
        {
            AddPassChannels(OutAnswer, std::string(), std::string(Matte), false);
        }
    }
    const std::vector<std::string> Passes = Selection.Names();
    if (Mode == orsem::RENDERPASS)
    {
        for (const std::string& Pass : Passes)
        {
            AddPassChannels(OutAnswer, std::string(), Pass, bCubemap);
        }
    }
    // Layers is empty outside stencil mode, so this loop only runs there.
    for (const std::string& Layer : Layers)
    {
        for (const std::string& Pass : Passes)
        {
            AddPassChannels(OutAnswer, Layer, Pass, bCubemap);
        }
    }
    return true;
}
