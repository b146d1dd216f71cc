// The answers about the render-settings vocabulary: the knobs the client
// builds its render panel from, and the channels a choice of knobs yields.
// Every name, label, tooltip, default and bound below is part of the
// protocol: the client sends the knobs back by these names.
#include "Core/EngineString.h"
#include "VeltrinRenderPassUtils.h"
#include "VeltrinUE4Server.h"

#include <initializer_list>
#include <unordered_map>
#include <utility>

namespace {

using EKnob = orsem::KnobAttribute;

struct FKnobDescription
{
    const char* Name;
    const char* Label;
    const char* Tooltip;
    bool bShouldTriggerRerender;
    bool bUpdatesChannels;
};

// false: the pass knobs (what is rendered); true: the setting knobs (how).
constexpr bool PassList = false;
constexpr bool SettingList = true;

constexpr const char* UpdateChannelsTooltip = "Updates the channel list with the selected render passes";
constexpr const char* BothUpdateButtons = "updateStencilChannels,updateRenderPassChannels";

orsem::KnobAttribute* AppendKnob(orsem::RespondRenderInfo& Info, bool bSettingList)
{
    return bSettingList ? Info.add_render_setting_knobs() : Info.add_render_pass_knobs();
}

orsem::KnobAttribute* AppendDescribedKnob(
    orsem::RespondRenderInfo& Info, bool bSettingList, const FKnobDescription& Description, EKnob::Type Type)
{
    orsem::KnobAttribute* Knob = AppendKnob(Info, bSettingList);
    Knob->set_name(Description.Name);
    Knob->set_label(Description.Label);
    Knob->set_tooltip(Description.Tooltip);
    Knob->set_should_trigger_rerender(Description.bShouldTriggerRerender);
    Knob->set_updates_channels(Description.bUpdatesChannels);
    Knob->set_type(Type);
    return Knob;
}

void AddHeadingKnob(orsem::RespondRenderInfo& Info, bool bSettingList, const char* Title, EKnob::Type Type)
{
    orsem::KnobAttribute* Knob = AppendKnob(Info, bSettingList);
    Knob->set_name(Title);
    Knob->set_label(Title);
    Knob->set_type(Type);
    Knob->set_should_trigger_rerender(false);
}

void AddTabKnob(orsem::RespondRenderInfo& Info, bool bSettingList, const char* Title)
{
    AddHeadingKnob(Info, bSettingList, Title, EKnob::TAB);
}

void AddDividerKnob(orsem::RespondRenderInfo& Info, bool bSettingList, const char* Title)
{
    AddHeadingKnob(Info, bSettingList, Title, EKnob::DIVIDER);
}

void AddBoolKnob(orsem::RespondRenderInfo& Info, bool bSettingList, const FKnobDescription& Description,
    const char* EnablesKnobs, bool bValue)
{
    orsem::KnobAttribute* Knob = AppendDescribedKnob(Info, bSettingList, Description, EKnob::BOOL);
    Knob->set_boolean_value(bValue);
    // Set also when empty: the client reads a present empty list as "enables
    // nothing".
    Knob->set_enables_knobs(EnablesKnobs);
}

void AddButtonKnob(orsem::RespondRenderInfo& Info, bool bSettingList, const FKnobDescription& Description,
    const char* EnablesKnobs, bool bValue)
{
    orsem::KnobAttribute* Knob = AppendDescribedKnob(Info, bSettingList, Description, EKnob::BUTTON);
    Knob->set_enables_knobs(EnablesKnobs);
    Knob->set_boolean_value(bValue);
}

// A number knob; an unbounded one leaves its bounds absent rather than at
// zero, so the client can tell the two apart.
orsem::KnobAttribute* AppendNumberKnob(orsem::RespondRenderInfo& Info, bool bSettingList,
    const FKnobDescription& Description, EKnob::Type Type, bool bHasRange, float Min, float Max)
{
    orsem::KnobAttribute* Knob = AppendDescribedKnob(Info, bSettingList, Description, Type);
    if (bHasRange)
    {
        Knob->set_min_value(Min);
        Knob->set_max_value(Max);
    }
    return Knob;
}

void AddIntKnob(orsem::RespondRenderInfo& Info, bool bSettingList, const FKnobDescription& Description, int32 Value,
    bool bHasRange, float Min, float Max)
{
    AppendNumberKnob(Info, bSettingList, Description, EKnob::INT, bHasRange, Min, Max)->set_integer_value(Value);
}

void AddFloatKnob(orsem::RespondRenderInfo& Info, bool bSettingList, const FKnobDescription& Description, float Value,
    bool bHasRange, float Min, float Max)
{
    AppendNumberKnob(Info, bSettingList, Description, EKnob::FLOAT, bHasRange, Min, Max)->set_float_value(Value);
}

void AddEnumKnob(orsem::RespondRenderInfo& Info, bool bSettingList, const FKnobDescription& Description,
    std::initializer_list<const char*> Options, int32 DefaultIndex)
{
    orsem::KnobAttribute* Knob = AppendDescribedKnob(Info, bSettingList, Description, EKnob::ENUM);
    Knob->set_integer_value(DefaultIndex);
    for (const char* Option : Options)
    {
        Knob->add_enum_options(Option);
    }
}

orsem::KnobAttribute* AddTableKnob(orsem::RespondRenderInfo& Info, const FKnobDescription& Description,
    const char* EnablesKnobs, std::initializer_list<std::pair<const char*, int32>> Columns)
{
    orsem::KnobAttribute* Knob = AppendDescribedKnob(Info, PassList, Description, EKnob::TABLE);
    Knob->set_enables_knobs(EnablesKnobs);
    orsem::KnobTable* Table = Knob->mutable_table();
    for (const auto& [Title, Width] : Columns)
    {
        orsem::TableColumn* Column = Table->add_columns();
        Column->set_title(Title);
        Column->set_width(Width);
    }
    return Knob;
}

void AddRenderPassTable(orsem::RespondRenderInfo& Info, orsem::RenderMode Mode)
{
    orsem::KnobTable* Table = AddTableKnob(Info,
        {"renderPasses", "Render Passes", "The available render passes to choose from.", false, false},
        "updateRenderPassChannels",
        {{"Render Passes", 160},
            {"Description", 800}})->mutable_table();
    for (const FRenderPassDescription& Pass : RenderPassDescriptions)
    {
        // Object ids cannot be restricted to one actor's layer.
        if (Mode == orsem::STENCILLAYER && Pass.Name == VeltrinPassNames::Cryptomatte)
        {
            continue;
        }
        orsem::TableEntry* Row = Table->add_entries();
        Row->add_column_entries(std::string(Pass.Name));
        Row->add_column_entries(std::string(Pass.Description));
    }
}

void AddStencilLayerTable(orsem::RespondRenderInfo& Info, const FVeltrinUE4Server& Server, const std::string& MapName)
{
    orsem::KnobAttribute* Knob = AddTableKnob(Info,
        {StencilLayersKnobName.c_str(), "Stencil Layers",
            "Render chosen actors by themselves on their own individual layers. This will create an additional render "
            "for each actor selected. ",
            false, false},
        "updateStencilChannels", {{"Stencil Layers", 500}});
    // The only knob whose content depends on the project.
    Knob->set_project_specific(true);
    if (!Server.MapExists(MapName))
    {
        return;
    }
    orsem::KnobTable* Table = Knob->mutable_table();
    std::vector<std::string> Actors;
    Server.GetAllRenderableActors(MapName, Actors);
    for (const std::string& Actor : Actors)
    {
        Table->add_entries()->add_column_entries(Actor);
    }
}

void AddSettingKnobs(orsem::RespondRenderInfo& Info)
{
    constexpr bool S = SettingList;
    constexpr float Huge = 2000000000.0f;

    AddDividerKnob(Info, S, "Anti-aliasing");
    AddIntKnob(Info, S,
        {"spatialSampleCount", "Spatial Sample Count",
            "How many frames should we accumulate together before contributing to one overall sample. This lets you "
            "increase the anti-aliasing quality of a sample, or have high quality anti-aliasing if you don't want any "
            "motion blur due to accumulation over time in SampleCount.",
            true, false},
        1, true, 1.0f, Huge);
    AddIntKnob(Info, S,
        {"temporalSampleCount", "Temporal Sample Count",
            "The number of frames we should combine together to produce each output frame. This blends the results "
            "of this many sub-steps together to produce one output frame.",
            true, false},
        1, true, 1.0f, Huge);
    AddEnumKnob(Info, S,
        {"antiAliasingMethod", "Anti-aliasing Method", "What anti-aliasing method to use. None will turn it off.", true,
            false},
        {"use UE4 setting", "none", "FXAA", "temporal AA", "MSAA"}, 0);
    AddIntKnob(Info, S,
        {"renderWarmUpCount", "Render Warm Up Count",
            "The number of frames at the start of each shot that the engine will render and then discard. This is "
            "useful for ensuring there is history for temporal effects (such as anti-aliasing). It can be set to a "
            "lower number if not using temporal effects. More expensive than Engine Warm Up Count.",
            true, false},
        0, true, 0.0f, Huge);
    AddBoolKnob(Info, S,
        {"useCameraCutForWarmUp", "Use Camera Cut For Warm Up",
            "Should we use the excess in the camera cut track to determine engine warmup?", true, false},
        "", false);
    AddIntKnob(Info, S,
        {"engineWarmUpCount", "Engine Warm Up Count",
            "The number of frames at the start of each shot that the engine will run without rendering. This allows "
            "pre-warming systems (such as particle systems, or level loading) which need time to run before you want "
            "to start capturing frames. Cheaper than Render Warm Up Count.",
            true, false},
        0, true, 0.0f, Huge);
    AddBoolKnob(Info, S,
        {"renderWarmUpFrames", "Render Warm Up Frames",
            "Should we submit the warm-up frames to the GPU? Generally you want this disabled (as it is more "
            "performant), but some systems(such as gpu particles) need to be rendered to actually perform their warm "
            "- up.",
            true, false},
        "", false);

    AddDividerKnob(Info, S, "Camera");
    AddEnumKnob(Info, S,
        {"shutterTiming", "Shutter Timing",
            "Shutter Timing allows you to bias the timing of your shutter angle to either be before, during, or after "
            "a frame. When set to Frame Close, it means that the motion gathered up to produce frame N comes from "
            "before and right up to frame N. When set to Frame Center, the motion represents half the time before the "
            "frame and half the time after the frame. When set to Frame Open, the motion represents the time from "
            "Frame N onwards.",
            true, false},
        {"frame open", "frame center", "frame close"}, 1);

    AddDividerKnob(Info, S, "Color");
    AddBoolKnob(Info, S,
        {"disableToneCurve", "Disable Tone Curve",
            "If true the Filmic Tone Curve will not be applied. Disabling this will allow you to export linear data "
            "for EXRs.",
            true, false},
        "", false);

    AddDividerKnob(Info, S, "Game Override");
    AddBoolKnob(Info, S,
        {"cinematicQuality", "Cinematic Quality",
            "If true, automatically set the engine to the Cinematic Scalability quality settings during render.", true,
            false},
        "", true);
    AddEnumKnob(Info, S,
        {"textureStreaming", "Texture Streaming",
            "Defines which if true, when using texture streaming fully load the required textures each frame instead "
            "of loading them in over time. This solves objects being blurry after camera cuts.",
            true, false},
        {"don't override", "disable streaming", "fully load used textures"}, 1);
    AddBoolKnob(Info, S,
        {"useLODZero", "Use LOD Zero",
            "Should we try to use the highest quality LOD for meshes and particle systems regardless of distance?",
            true, false},
        "", true);
    AddBoolKnob(Info, S,
        {"disableHLODs", "Disable HLODs",
            "Should we disable Hierarchical LODs and instead use their real meshes regardless of distance?", true,
            false},
        "", true);
    AddBoolKnob(Info, S,
        {"useHighQualityShadows", "Use High Quality Shadows",
            "Should we override shadow-related CVars with some high quality preset settings?", true, false},
        "shadowDistanceScale,shadowRadiusThreshold", true);
    AddIntKnob(Info, S,
        {"shadowDistanceScale", "Shadow Distance Scale",
            "Scalability option to trade shadow distance versus performance for directional lights.", true, false},
        10, true, 0.1f, 10.0f);
    AddFloatKnob(Info, S,
        {"shadowRadiusThreshold", "Shadow Radius Threshold",
            "Cull shadow casters if they are too small, value is the minimal screen space bounding sphere radius.",
            true, false},
        0.001f, true, 0.001f, Huge);
    AddBoolKnob(Info, S,
        {"overrideViewDistanceScale", "Override View Distance Scale",
            "Should we override the View Distance Scale? Can be used in situations where MaxDrawDistance has been set "
            "before for in-game performance.",
            true, false},
        "viewDistanceScale", true);
    AddIntKnob(Info, S,
        {"viewDistanceScale", "View Distance Scale",
            "Controls the view distance scale. A primitive's MaxDrawDistance is scaled by this value.", true, false},
        50, false, 0.0f, 0.0f);

    AddDividerKnob(Info, S, "High Res");
    AddFloatKnob(Info, S,
        {"textureSharpnessBias", "Texture Sharpness Bias",
            "This bias encourages the engine to use a higher detail texture when it would normally use a lower detail "
            "texture due to the size of the texture on screen. A more negative number means overall sharper images "
            "(up to the detail resolution of your texture). Too much sharpness will cause visual grain / noise in the "
            "resulting image, but this can be mitigated with more spatial samples.",
            true, false},
        0.0f, true, -1.0f, 0.0f);
    AddBoolKnob(Info, S,
        {"overrideSubSurfaceScattering", "Override Sub Surface Scattering",
            "Sub Surface Scattering relies on history which is not available when using tiling. This can be "
            "overriden to use more samples to improve the quality.",
            true, false},
        "burleySampleCount", false);
    AddIntKnob(Info, S,
        {"burleySampleCount", "Burley Sample Count", "How many samples should the Burley Sub Surface Scattering use?",
            true, false},
        64, true, 64.0f, 1024.0f);

    AddDividerKnob(Info, S, "Motion blur");
    AddBoolKnob(Info, S,
        {"disableMotionBlur", "Disable Motion Blur", "If true it disables all motion blur.", true, false}, "", false);
}

} // namespace

void FVeltrinUE4Server::FillRenderPassInfo(
    const orsem::RequestWrapper& Request, orsem::RespondRenderInfo& OutInfo) const
{
    const orsem::RequestRenderInfo& Query = Request.render_info();
    orsem::RespondRenderInfo& Info = OutInfo;

    AddBoolKnob(Info, PassList,
        {"renderAsCubemap", "Render as Cubemaps",
            "Render chosen passes as cubemap. This setting will mean 6 faces of a cubemap are produced per selected "
            "render pass. Cryptomatte is currently not supported for cubemap output.",
            true, true},
        "", false);
    AddBoolKnob(Info, PassList,
        {"accumulatorIncludesAlpha", "Accumulator Includes Alpha",
            "Should multiple temporal/spatial samples accumulate the alpha channel? This requires "
            "r.PostProcessing.PropagateAlpha to be set to 1 or 2 in Unreal. This adds ~30 % cost to the render time.",
            true, false},
        "", false);
    AddBoolKnob(Info, PassList,
        {"disableMultiSampleEffects", "Disable Multisample Effects",
            "Disables post-processing effects that blend pixels together. These include effects like Depth of Field, "
            "Temporal Anti-Aliasing, Motion Blur and chromattic abberation.",
            true, false},
        "", false);
    AddBoolKnob(Info, PassList,
        {"use32BitPostProcessMaterials", "Use 32 Bit Post Process Materials",
            "Should the additional post-process materials write out to a 32-bit render target instead of 16-bit", true,
            false},
        "", false);

    const orsem::RenderMode Mode = Query.has_render_mode() ? Query.render_mode() : orsem::RENDERPASS;
    if (Mode == orsem::STENCILLAYER)
    {
        const std::string MapName = EngineString::FromWireBytes(Query.map_name());
        AddTabKnob(Info, PassList, "Stencil Layers");
        AddButtonKnob(Info, PassList,
            {"updateStencilChannels", "Update Channel List",
                "Updates the channel list with the selected stencil layers and render passes.", false, true},
            BothUpdateButtons, false);
        AddStencilLayerTable(Info, *this, MapName);
        AddBoolKnob(Info, PassList,
            {"removeLayerOcclusion", "Remove Layer Occlusion",
                "Remove occlusion from stencil layers. When this option is set, actors that occlude the selected "
                "actors will be hidden prior to rendering. This will remove reflections of the hidden objects. If not "
                "set, the occlusion will be baked into the render.",
                true, false},
            "removeOccludingLayerShadows", false);
        AddBoolKnob(Info, PassList,
            {"removeOccludingLayerShadows", "Remove Occluding Layer Shadows",
                "Remove shadows cast by the occluding actors that are hidden when the layer occlusion is removed. By "
                "default, hidden objects will still cast shadows. NOTE: Shadows cast by static actors when lighting "
                "was built cannot be removed. Change your actors to stationary or movable and rebuild lighting if you "
                "wish to remove these shadows.",
                true, false},
            "", false);
    }

    AddTabKnob(Info, PassList, "Render Passes");
    const std::string UpdateTooltip =
        std::string(UpdateChannelsTooltip) + (Mode == orsem::STENCILLAYER ? " and stencil layers." : ".");
    AddButtonKnob(Info, PassList,
        {"updateRenderPassChannels", "Update Channel List", UpdateTooltip.c_str(), false, true}, BothUpdateButtons,
        false);
    AddRenderPassTable(Info, Mode);

    AddSettingKnobs(Info);
}

void FVeltrinUE4Server::SendRenderPassInfo(const orsem::RequestWrapper& Request, int32 ConnectionId) const
{
    orsem::RespondWrapper Response;
    FillRenderPassInfo(Request, *Response.mutable_render_info());
    SendClientPacket(std::move(Response), ConnectionId);
}

void FVeltrinUE4Server::SendAvailableChannels(const orsem::RequestWrapper& Request, int32 ConnectionId) const
{
    orsem::RespondWrapper Response;
    std::string Error;
    if (!FillAvailableChannels(Request, *Response.mutable_available_channels(), Error))
    {
        SendErrorMessage(Error, ConnectionId);
        return;
    }
    SendClientPacket(std::move(Response), ConnectionId);
}

bool FindSettingKnobBounds(const std::string& Name, float& OutMin, float& OutMax)
{
    // Read from the knobs the client is sent, so the bounds applied are the
    // bounds offered.
    static const std::unordered_map<std::string, std::pair<float, float>> Bounds = [] {
        orsem::RespondRenderInfo Info;
        AddSettingKnobs(Info);
        std::unordered_map<std::string, std::pair<float, float>> Result;
        for (const orsem::KnobAttribute& Knob : Info.render_setting_knobs())
        {
            if (Knob.has_min_value() && Knob.has_max_value())
            {
                Result.emplace(Knob.name(), std::make_pair(Knob.min_value(), Knob.max_value()));
            }
        }
        return Result;
    }();
    const auto Found = Bounds.find(Name);
    if (Found == Bounds.end())
    {
        return false;
    }
    OutMin = Found->second.first;
    OutMax = Found->second.second;
    return true;
}
