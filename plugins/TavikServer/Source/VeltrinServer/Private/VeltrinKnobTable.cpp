// Every name, label, tooltip, default and bound below is part of the
// protocol: the client builds its render panel from them and sends the knobs
// back by these names.
#include "VeltrinKnobTable.h"

#include "Core/EngineString.h"
#include "VeltrinKnobTargets.h"

#include <algorithm>
#include <string_view>

namespace {

using EType = orsem::KnobAttribute;
using EPanel = EKnobPanel;
using FAA = UMoviePipelineAntiAliasingSetting;
using FGame = UMoviePipelineGameOverrideSetting;
using FHighRes = UMoviePipelineHighResSetting;
using FPass = UVeltrinCustomDeferredPass;

// Upper bound for counts and thresholds that have no real limit. 2,000,000,000 is exactly
// representable as a float and stays below the largest int32 (2,147,483,647), so an INT knob
// clamped to it still fits in int32.
constexpr float Huge = 2000000000.0f;
// The Enables list shared by both update buttons. It names each button and the other, so both rows
// carry the same comma-separated pair.
constexpr const char* BothUpdateButtons = "updateStencilChannels,updateRenderPassChannels";

// A heading of the panel: it names a block and sets nothing.
constexpr FKnobRow Heading(EType::Type Type, EKnobPanel Panel, const char* Title)
{
    // A heading sets neither Id nor Target. RowsAreConsistent accepts it only as a row without an
    // id whose group is None. Its Title doubles as Name, so it must not collide with any other
    // row's name.
    return {.Name = Title, .Label = Title, .Type = Type, .Panel = Panel, .bTriggersRerender = false};
}

// The client's options start with "use the engine's setting" and "none", so
// its index is one more than the engine's method number.
void WriteAntiAliasingMethod(FAA& AntiAliasing, const orsem::KnobAttribute& Knob)
{
    // The value is the client's option index into AntiAliasingMethods, not an engine enum value.
    const int32 Option = Knob.integer_value();
    // Index 0 ("use UE4 setting") leaves the override off, so the engine keeps its own method;
    // every positive index turns the override on.
    AntiAliasing.bOverrideAntiAliasing = Option > 0;
    // Example: index 3 ("temporal AA") maps to engine method 2 (AAM_TemporalAA), one less than the
    // index.
    switch (Option)
    {
    case 2: AntiAliasing.AntiAliasingMethod = AAM_FXAA; break;
    case 3: AntiAliasing.AntiAliasingMethod = AAM_TemporalAA; break;
    case 4: AntiAliasing.AntiAliasingMethod = AAM_MSAA; break;
    // Index 1 ("none") lands here with the override on, which turns anti-aliasing off. A negative
    // index also lands here, but with the override off. An index of 5 or more lands here with the
    // override on and AAM_None.
    default: AntiAliasing.AntiAliasingMethod = AAM_None; break;
    }
}

// Appends to StencilActorNames without clearing it first, so names already in the pass stay ahead
// of the table's rows.
void AddStencilActorNames(FPass& Pass, const orsem::KnobAttribute& Knob)
{
    // Rows are taken in the table's order, so the actor names keep the order the client sent.
    for (const orsem::TableEntry& Row : Knob.table().entries())
    {
        // A row with no columns is skipped rather than added as an empty name.
        if (Row.column_entries_size() > 0)
        {
            // Only the first column, the actor name, is used; any further columns in the row are
            // ignored.
            Pass.StencilActorNames.push_back(EngineString::FromWireBytes(Row.column_entries(0)));
        }
    }
}

// Column headings sent to the client for the stencil layer table; the one column carries the actor
// name that AddStencilActorNames reads.
constexpr FKnobColumn StencilLayerColumns[] = {{"Stencil Layers", 500}};
// The render pass table shows a name and a description column.
constexpr FKnobColumn RenderPassColumns[] = {{"Render Passes", 160}, {"Description", 800}};
// Order is the wire index: WriteAntiAliasingMethod's switch expects exactly these five positions.
constexpr const char* AntiAliasingMethods[] = {"use UE4 setting", "none", "FXAA", "temporal AA", "MSAA"};
// Order must match the value list in the shutterTiming row's WritesOption (FrameOpen, FrameCenter,
// FrameClose). Its Default of 1 therefore means "frame center".
constexpr const char* ShutterTimings[] = {"frame open", "frame center", "frame close"};
// Order must match the textureStreaming row's WritesOption values (None, Disabled, FullyLoad).
// Default 1 is "disable streaming".
constexpr const char* TextureStreamingMethods[] = {"don't override", "disable streaming", "fully load used textures"};

// Rows are listed in panel order, not id order: id 3 comes before ids 0 to 2, and RowOfId maps ids
// back to positions. Rows without an Id (headings, buttons, the render pass table) carry no
// setting. The deferred pass rows that pass FPass as the second argument write a member FPass
// inherits; naming FPass gives them the DeferredPass group instead of the base class's group.
constexpr FKnobRow Rows[] = {
    // What is rendered.
    {.Id = 3,
        .Name = RenderAsCubemapKnobName,
        .Label = "Render as Cubemaps",
        .Tooltip = "Render chosen passes as cubemap. This setting will mean 6 faces of a cubemap are produced per "
                   "selected render pass. Cryptomatte is currently not supported for cubemap output.",
        .bUpdatesChannels = true,
        .Target = WritesMember<&FPass::bRenderCubemap>},
    {.Id = 0,
        .Name = "accumulatorIncludesAlpha",
        .Label = "Accumulator Includes Alpha",
        .Tooltip = "Should multiple temporal/spatial samples accumulate the alpha channel? This requires "
                   "r.PostProcessing.PropagateAlpha to be set to 1 or 2 in Unreal. This adds ~30 % cost to the render "
                   "time.",
        .Target = WritesMember<&FPass::bAccumulatorIncludesAlpha, FPass>},
    {.Id = 1,
        .Name = "disableMultiSampleEffects",
        .Label = "Disable Multisample Effects",
        .Tooltip = "Disables post-processing effects that blend pixels together. These include effects like Depth of "
                   "Field, Temporal Anti-Aliasing, Motion Blur and chromattic abberation.",
        .Target = WritesMember<&FPass::bDisableMultisampleEffects, FPass>},
    {.Id = 2,
        .Name = "use32BitPostProcessMaterials",
        .Label = "Use 32 Bit Post Process Materials",
        .Tooltip = "Should the additional post-process materials write out to a 32-bit render target instead of 16-bit",
        .Target = WritesMember<&FPass::bUse32BitPostProcessMaterials, FPass>},

    Heading(EType::TAB, EPanel::StencilPasses, "Stencil Layers"),
    {.Name = "updateStencilChannels",
        .Label = "Update Channel List",
        .Tooltip = "Updates the channel list with the selected stencil layers and render passes.",
        .Type = EType::BUTTON,
        .Panel = EPanel::StencilPasses,
        .bTriggersRerender = false,
        .bUpdatesChannels = true,
        .Enables = BothUpdateButtons},
    {.Id = 4,
        .Name = "stencilLayers",
        .Label = "Stencil Layers",
        .Tooltip = "Render chosen actors by themselves on their own individual layers. This will create an additional "
                   "render for each actor selected. ",
        .Type = EType::TABLE,
        .Panel = EPanel::StencilPasses,
        .bTriggersRerender = false,
        .Enables = "updateStencilChannels",
        .Columns = StencilLayerColumns,
        .Content = EKnobContent::StencilActorRows,
        .Target = WritesWith<FPass, &AddStencilActorNames, EKnobReads::Table>},
    {.Id = 5,
        .Name = "removeLayerOcclusion",
        .Label = "Remove Layer Occlusion",
        .Tooltip = "Remove occlusion from stencil layers. When this option is set, actors that occlude the selected "
                   "actors will be hidden prior to rendering. This will remove reflections of the hidden objects. If "
                   "not set, the occlusion will be baked into the render.",
        .Panel = EPanel::StencilPasses,
        .Enables = "removeOccludingLayerShadows",
        .Target = WritesMember<&FPass::bRemoveOcclusionFromStencils>},
    {.Id = 6,
        .Name = "removeOccludingLayerShadows",
        .Label = "Remove Occluding Layer Shadows",
        .Tooltip = "Remove shadows cast by the occluding actors that are hidden when the layer occlusion is removed. "
                   "By default, hidden objects will still cast shadows. NOTE: Shadows cast by static actors when "
                   "lighting was built cannot be removed. Change your actors to stationary or movable and rebuild "
                   "lighting if you wish to remove these shadows.",
        .Panel = EPanel::StencilPasses,
        .Target = WritesMember<&FPass::bRemoveOccludingLayerShadows>},

    Heading(EType::TAB, EPanel::Passes, "Render Passes"),
    {.Name = "updateRenderPassChannels",
        .Label = "Update Channel List",
        .Tooltip = "Updates the channel list with the selected render passes",
        .Type = EType::BUTTON,
        .bTriggersRerender = false,
        .bUpdatesChannels = true,
        .Enables = BothUpdateButtons,
        .Content = EKnobContent::ChannelListTooltip},
    {.Name = RenderPassesKnobName,
        .Label = "Render Passes",
        .Tooltip = "The available render passes to choose from.",
        .Type = EType::TABLE,
        .bTriggersRerender = false,
        .Enables = "updateRenderPassChannels",
        .Columns = RenderPassColumns,
        .Content = EKnobContent::RenderPassRows},

    // How it is rendered.
    Heading(EType::DIVIDER, EPanel::Settings, "Anti-aliasing"),
    {.Id = 7,
        .Name = "spatialSampleCount",
        .Label = "Spatial Sample Count",
        .Tooltip = "How many frames should we accumulate together before contributing to one overall sample. This "
                   "lets you increase the anti-aliasing quality of a sample, or have high quality anti-aliasing if you "
                   "don't want any motion blur due to accumulation over time in SampleCount.",
        .Type = EType::INT,
        .Panel = EPanel::Settings,
        .Default = 1,
        .bBounded = true,
        .Min = 1.0f,
        .Max = Huge,
        .Target = WritesMember<&FAA::SpatialSampleCount>},
    {.Id = 8,
        .Name = "temporalSampleCount",
        .Label = "Temporal Sample Count",
        .Tooltip = "The number of frames we should combine together to produce each output frame. This blends the "
                   "results of this many sub-steps together to produce one output frame.",
        .Type = EType::INT,
        .Panel = EPanel::Settings,
        .Default = 1,
        .bBounded = true,
        .Min = 1.0f,
        .Max = Huge,
        .Target = WritesMember<&FAA::TemporalSampleCount>},
    {.Id = 9,
        .Name = "antiAliasingMethod",
        .Label = "Anti-aliasing Method",
        .Tooltip = "What anti-aliasing method to use. None will turn it off.",
        .Type = EType::ENUM,
        .Panel = EPanel::Settings,
        .Options = AntiAliasingMethods,
        .Target = WritesWith<FAA, &WriteAntiAliasingMethod, EKnobReads::Integer>},
    {.Id = 10,
        .Name = "renderWarmUpCount",
        .Label = "Render Warm Up Count",
        .Tooltip = "The number of frames at the start of each shot that the engine will render and then discard. This "
                   "is useful for ensuring there is history for temporal effects (such as anti-aliasing). It can be "
                   "set to a lower number if not using temporal effects. More expensive than Engine Warm Up Count.",
        .Type = EType::INT,
        .Panel = EPanel::Settings,
        .bBounded = true,
        .Min = 0.0f,
        .Max = Huge,
        .Target = WritesMember<&FAA::RenderWarmUpCount>},
    {.Id = 11,
        .Name = "useCameraCutForWarmUp",
        .Label = "Use Camera Cut For Warm Up",
        .Tooltip = "Should we use the excess in the camera cut track to determine engine warmup?",
        .Panel = EPanel::Settings,
        .Target = WritesMember<&FAA::bUseCameraCutForWarmUp>},
    {.Id = 12,
        .Name = "engineWarmUpCount",
        .Label = "Engine Warm Up Count",
        .Tooltip = "The number of frames at the start of each shot that the engine will run without rendering. This "
                   "allows pre-warming systems (such as particle systems, or level loading) which need time to run "
                   "before you want to start capturing frames. Cheaper than Render Warm Up Count.",
        .Type = EType::INT,
        .Panel = EPanel::Settings,
        .bBounded = true,
        .Min = 0.0f,
        .Max = Huge,
        .Target = WritesMember<&FAA::EngineWarmUpCount>},
    {.Id = 13,
        .Name = "renderWarmUpFrames",
        .Label = "Render Warm Up Frames",
        .Tooltip = "Should we submit the warm-up frames to the GPU? Generally you want this disabled (as it is more "
                   "performant), but some systems(such as gpu particles) need to be rendered to actually perform their "
                   "warm - up.",
        .Panel = EPanel::Settings,
        .Target = WritesMember<&FAA::bRenderWarmUpFrames>},

    Heading(EType::DIVIDER, EPanel::Settings, "Camera"),
    {.Id = 14,
        .Name = "shutterTiming",
        .Label = "Shutter Timing",
        .Tooltip = "Shutter Timing allows you to bias the timing of your shutter angle to either be before, during, "
                   "or after a frame. When set to Frame Close, it means that the motion gathered up to produce frame N "
                   "comes from before and right up to frame N. When set to Frame Center, the motion represents half "
                   "the time before the frame and half the time after the frame. When set to Frame Open, the motion "
                   "represents the time from Frame N onwards.",
        .Type = EType::ENUM,
        .Panel = EPanel::Settings,
        .Default = 1,
        .Options = ShutterTimings,
        .Target = WritesOption<&UMoviePipelineCameraSetting::ShutterTiming, EMoviePipelineShutterTiming::FrameOpen,
            EMoviePipelineShutterTiming::FrameCenter, EMoviePipelineShutterTiming::FrameClose>},

    Heading(EType::DIVIDER, EPanel::Settings, "Color"),
    // The client's colour configuration: accepted, applied by nobody.
    {.Id = 15,
        .Name = "OCIOConfig",
        .Type = EType::STRING,
        .Panel = EPanel::Unlisted,
        .Target = AppliedByNobody<UMoviePipelineColorSetting>},
    {.Id = 16,
        .Name = "disableToneCurve",
        .Label = "Disable Tone Curve",
        .Tooltip = "If true the Filmic Tone Curve will not be applied. Disabling this will allow you to export linear "
                   "data for EXRs.",
        .Panel = EPanel::Settings,
        .Target = WritesMember<&UMoviePipelineColorSetting::bDisableToneCurve>},

    Heading(EType::DIVIDER, EPanel::Settings, "Game Override"),
    {.Id = 17,
        .Name = "cinematicQuality",
        .Label = "Cinematic Quality",
        .Tooltip = "If true, automatically set the engine to the Cinematic Scalability quality settings during render.",
        .Panel = EPanel::Settings,
        .Default = 1,
        .Target = WritesMember<&FGame::bCinematicQualitySettings>},
    {.Id = 18,
        .Name = "textureStreaming",
        .Label = "Texture Streaming",
        .Tooltip = "Defines which if true, when using texture streaming fully load the required textures each frame "
                   "instead of loading them in over time. This solves objects being blurry after camera cuts.",
        .Type = EType::ENUM,
        .Panel = EPanel::Settings,
        .Default = 1,
        .Options = TextureStreamingMethods,
        .Target = WritesOption<&FGame::TextureStreaming, EMoviePipelineTextureStreamingMethod::None,
            EMoviePipelineTextureStreamingMethod::Disabled, EMoviePipelineTextureStreamingMethod::FullyLoad>},
    {.Id = 19,
        .Name = "useLODZero",
        .Label = "Use LOD Zero",
        .Tooltip = "Should we try to use the highest quality LOD for meshes and particle systems regardless of "
                   "distance?",
        .Panel = EPanel::Settings,
        .Default = 1,
        .Target = WritesMember<&FGame::bUseLODZero>},
    {.Id = 20,
        .Name = "disableHLODs",
        .Label = "Disable HLODs",
        .Tooltip = "Should we disable Hierarchical LODs and instead use their real meshes regardless of distance?",
        .Panel = EPanel::Settings,
        .Default = 1,
        .Target = WritesMember<&FGame::bDisableHLODs>},
    {.Id = 21,
        .Name = "useHighQualityShadows",
        .Label = "Use High Quality Shadows",
        .Tooltip = "Should we override shadow-related CVars with some high quality preset settings?",
        .Panel = EPanel::Settings,
        .Default = 1,
        .Enables = "shadowDistanceScale,shadowRadiusThreshold",
        .Target = WritesMember<&FGame::bUseHighQualityShadows>},
    {.Id = 22,
        .Name = "shadowDistanceScale",
        .Label = "Shadow Distance Scale",
        .Tooltip = "Scalability option to trade shadow distance versus performance for directional lights.",
        .Type = EType::INT,
        .Panel = EPanel::Settings,
        .Default = 10,
        .bBounded = true,
        .Min = 0.1f,
        .Max = 10.0f,
        .Target = WritesMember<&FGame::ShadowDistanceScale>},
    {.Id = 23,
        .Name = "shadowRadiusThreshold",
        .Label = "Shadow Radius Threshold",
        .Tooltip = "Cull shadow casters if they are too small, value is the minimal screen space bounding sphere "
                   "radius.",
        .Type = EType::FLOAT,
        .Panel = EPanel::Settings,
        .Default = 0.001f,
        .bBounded = true,
        .Min = 0.001f,
        .Max = Huge,
        .Target = WritesMember<&FGame::ShadowRadiusThreshold>},
    {.Id = 24,
        .Name = "overrideViewDistanceScale",
        .Label = "Override View Distance Scale",
        .Tooltip = "Should we override the View Distance Scale? Can be used in situations where MaxDrawDistance has "
                   "been set before for in-game performance.",
        .Panel = EPanel::Settings,
        .Default = 1,
        .Enables = "viewDistanceScale",
        .Target = WritesMember<&FGame::bOverrideViewDistanceScale>},
    {.Id = 25,
        .Name = "viewDistanceScale",
        .Label = "View Distance Scale",
        .Tooltip = "Controls the view distance scale. A primitive's MaxDrawDistance is scaled by this value.",
        .Type = EType::INT,
        .Panel = EPanel::Settings,
        .Default = 50,
        .Target = WritesMember<&FGame::ViewDistanceScale>},

    Heading(EType::DIVIDER, EPanel::Settings, "High Res"),
    {.Id = 26,
        .Name = "textureSharpnessBias",
        .Label = "Texture Sharpness Bias",
        .Tooltip = "This bias encourages the engine to use a higher detail texture when it would normally use a lower "
                   "detail texture due to the size of the texture on screen. A more negative number means overall "
                   "sharper images (up to the detail resolution of your texture). Too much sharpness will cause visual "
                   "grain / noise in the resulting image, but this can be mitigated with more spatial samples.",
        .Type = EType::FLOAT,
        .Panel = EPanel::Settings,
        .bBounded = true,
        .Min = -1.0f,
        .Max = 0.0f,
        .Target = WritesMember<&FHighRes::TextureSharpnessBias>},
    {.Id = 27,
        .Name = "overrideSubSurfaceScattering",
        .Label = "Override Sub Surface Scattering",
        .Tooltip = "Sub Surface Scattering relies on history which is not available when using tiling. This can be "
                   "overriden to use more samples to improve the quality.",
        .Panel = EPanel::Settings,
        .Enables = "burleySampleCount",
        .Target = WritesMember<&FHighRes::bOverrideSubSurfaceScattering>},
    {.Id = 28,
        .Name = "burleySampleCount",
        .Label = "Burley Sample Count",
        .Tooltip = "How many samples should the Burley Sub Surface Scattering use?",
        .Type = EType::INT,
        .Panel = EPanel::Settings,
        .Default = 64,
        .bBounded = true,
        .Min = 64.0f,
        .Max = 1024.0f,
        .Target = WritesMember<&FHighRes::BurleySampleCount>},

    Heading(EType::DIVIDER, EPanel::Settings, "Motion blur"),
    {.Id = 29,
        .Name = "disableMotionBlur",
        .Label = "Disable Motion Blur",
        .Tooltip = "If true it disables all motion blur.",
        .Panel = EPanel::Settings,
        .Target = WritesMember<&UMotionBlurSetting::bDisableMotionBlur>},
};

// Sizes RowOfId. With the ids 0 to 29 used here it returns 29, giving a 30-entry array.
constexpr int32 LargestId()
{
    // Starting at NoKnobId means a table with no ids yields NoKnobId rather than an uninitialised
    // value.
    int32 Largest = NoKnobId;
    // Headings and buttons are included, but their NoKnobId cannot exceed any real id that has
    // passed RowsAreConsistent.
    for (const FKnobRow& Row : Rows)
    {
        Largest = std::max(Largest, Row.Id);
    }
    return Largest;
}

// Each id and each name once; a settable knob has a group, and its writer
// reads the field its type carries the value in.
constexpr bool RowsAreConsistent()
{
    // Compares each row with every earlier row at compile time, so a table of n rows costs
    // n(n-1)/2 comparisons during the build only.
    for (size_t Index = 0; Index < std::size(Rows); ++Index)
    {
        const FKnobRow& Row = Rows[Index];
        // Only earlier rows are checked, which still covers every pair once.
        for (size_t Other = 0; Other < Index; ++Other)
        {
            // Names are compared by text, so every row, headings included, needs a non-null,
            // unique Name. Ids are compared only when set, since many rows share NoKnobId.
            if (std::string_view(Rows[Other].Name) == Row.Name || (Row.Id != NoKnobId && Rows[Other].Id == Row.Id))
            {
                return false;
            }
        }
        // Rejects ids below NoKnobId. It also ties having an id to having a group: a settable row
        // must write into some group, and a row without an id must write nowhere. OCIOConfig
        // passes because AppliedByNobody still gives it the Color group.
        if (Row.Id < NoKnobId || (Row.Id == NoKnobId) != (Row.Target.Group == EKnobSettingGroup::None))
        {
            return false;
        }
        // A row without a writer, such as OCIOConfig, skips this check. For the rest, the field
        // the writer reads must be the one the knob's type carries. For example, the ENUM row
        // antiAliasingMethod declares EKnobReads::Integer, which must equal KnobValueField(ENUM)
        // for the build to pass.
        if (Row.Target.Write && Row.Target.Reads != KnobValueField(Row.Type))
        {
            return false;
        }
    }
    return true;
}
// Any duplicate name or id, or any mismatched group or value field, stops compilation instead of
// surfacing when a knob arrives.
static_assert(RowsAreConsistent());

// The row index of each id.
constexpr auto RowOfId = [] {
    // Sized by the largest id, so ids are expected to be small and dense; gaps cost one unused
    // slot each.
    std::array<int32, LargestId() + 1> Index{};
    // -1 marks an id that no row carries; FindKnobRow treats it as not found.
    Index.fill(-1);
    for (size_t Row = 0; Row < std::size(Rows); ++Row)
    {
        // Rows without an id have no slot; their NoKnobId is never used as an index.
        if (Rows[Row].Id != NoKnobId)
        {
            // Example: id 3 is Rows[0] and id 4 is Rows[6], after the four deferred pass rows, the
            // heading and the update button. So RowOfId[3] is 0 and RowOfId[4] is 6.
            Index[static_cast<size_t>(Rows[Row].Id)] = static_cast<int32>(Row);
        }
    }
    return Index;
}();

} // namespace

// constinit makes the span constant-initialised, so code in other files can read it even during
// their own static initialisation. It covers every row, including headings and buttons, in panel
// order.
constinit const std::span<const FKnobRow> KnobRows = Rows;

// The one knob whose table selects render passes. It has no Id, so neither FindKnobRow nor
// KnobSettingIndex will find it.
const std::array<std::string_view, 1> RenderPassSelectorKnobs = {RenderPassesKnobName};

// Returns a pointer into the static table, valid for the whole program, or nullptr.
const FKnobRow* FindKnobRow(int32 Id)
{
    // Negative ids, ids past the largest one, and gaps all return nullptr. For example, 30 is past
    // the end and NoKnobId is never indexed.
    if (Id < 0 || Id >= static_cast<int32>(RowOfId.size()) || RowOfId[static_cast<size_t>(Id)] < 0)
    {
        return nullptr;
    }
    // Example: FindKnobRow(4) returns &Rows[6], the stencilLayers row.
    return &Rows[RowOfId[static_cast<size_t>(Id)]];
}

// Unlike KnobRows, this map is built during dynamic initialisation. Code running in another file's
// static initialisation cannot rely on it being filled yet.
const std::unordered_map<std::string, FKnobSettingIndexEntry> KnobSettingIndex = [] {
    std::unordered_map<std::string, FKnobSettingIndexEntry> Index;
    for (const FKnobRow& Row : Rows)
    {
        // Only settable rows are indexed, so a heading or button name is not found here.
        if (Row.Id != NoKnobId)
        {
            // emplace keeps the first entry for a repeated name, but the static_assert already
            // rules out repeats.
            Index.emplace(Row.Name, FKnobSettingIndexEntry{Row.Target.Group, Row.Id});
        }
    }
    return Index;
}();

// Bounds are looked up by knob name through KnobSettingIndex, then by id through FindKnobRow. Min
// and Max stay floats even for INT knobs.
bool FindSettingKnobBounds(const std::string& Name, float& OutMin, float& OutMax)
{
    const auto Found = KnobSettingIndex.find(Name);
    const FKnobRow* Row = Found == KnobSettingIndex.end() ? nullptr : FindKnobRow(Found->second.Id);
    // Unknown names, rows without an id, and unbounded rows return false. For example,
    // viewDistanceScale has no bounds, so it returns false.
    if (!Row || !Row->bBounded)
    {
        return false;
    }
    // The outputs are written only on success; on false they keep whatever the caller passed in.
    // Example: "burleySampleCount" yields 64 and 1024.
    OutMin = Row->Min;
    OutMax = Row->Max;
    return true;
}
