/*
 * Turns a render client's request messages into movie-pipeline settings and channel lists, and
 * guards the render against oversized work. FillAvailableChannels lists the channel pairs a render
 * will produce: it gathers selected pass names into an FVeltrinSelectedPasses, adds stencil layers
 * and cube faces, counts the pairs against a cap, and then emits them through MakePassName and
 * AddPassChannels. ApplyKnobs looks each knob up in KnobSettingIndex and hands it, clamped to its
 * catalogue bounds, to the applier for its setting group. The appliers switch on the knob's id,
 * which is its row position in that index. ApplyOutputSettings, ApplyConsoleCommands and
 * CheckRenderWork then fill the output range and file names, copy console variables, and reject
 * renders whose sample-pixel count exceeds GetMaxRenderWork.
 */
#include "VeltrinRenderPassUtils.h"

#include "Core/Check.h"
#include "Core/EngineString.h"
#include "Core/Paths.h"
#include "MovieRenderPipeline/MoviePipelineConfig.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "MovieRenderPipeline/MoviePipelineTypes.h"
#include "VeltrinCustomDeferredPass.h"
#include "VeltrinCustomRenderSettings.h"
#include "VeltrinServerLog.h"
#include "VeltrinUE4Server.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <regex>

// Pass names with user-facing descriptions; the names are the spellings a client selects in the
// render-pass knob.
const std::array<FRenderPassDescription, 24> RenderPassDescriptions = {{
    {"AmbientOcclusion", "Ambient occlusion calculations in screen space that are taking place on the scene."},
    {"BaseColor", "Base Color of the Materials in your scene."},
    {"Cryptomatte", "Cryptomatte pass to create object mattes using the Cryptomatte plugin."},
    {"DetailLighting", "Lighting combined with normal maps."},
    {"DiffuseColor", "Result of Base Color and the Material's Ambient Occlusion inputs."},
    {"LightingOnly", "Only displays lighting."},
    {"MaterialAO", "Specified Ambient Occlusion value set for the material."},
    {"Metallic", "Specified Metallic value set for the material: from 0 (nonmetal) to 1 (metal)."},
    {"Opacity", "Specified Opacity value set for the material."},
    {"PathTracer", "Path tracing data as it accumulates each frame."},
    {"PostTonemapHDRColor", "Image right after the Tone Mapping function (HDR to LDR) has been applied."},
    {"PreTonemapHDRColor", "Image right before the Tone Mapping function (HDR to LDR) has been applied."},
    {"ReflectionsOnly", "Displays everything in the world 100% reflective."},
    {"Roughness", "Specified Roughness value set for the material: from 0 (mirror) to 1 (diffuse)."},
    {"SceneColor", "Scene before any post processing is done."},
    {"SceneDepth", "Depth of scene in a repeated gradient from white (farthest away) to black (closest)."},
    {"SeparateTranslucencyA", "Off-screen render buffer alpha value that will be composited back into the screen"},
    {"SeparateTranslucencyRGB", "Off-screen render buffer RGB values that will be composited back into the screen"},
    {"Specular", "Results of texturing or Material Expression nodes fed into Material's Specular input"},
    {"Unlit", "Removes all lighting from scene, showing Base Color only."},
    {"Velocity", "Screen space Motion vectors: original values (-2 to 2) normalized into 0 to 1 range."},
    {"WorldDepth", "Depth written in world units stored in the red channel."},
    {"WorldNormal", "World space normal of any opaque surfaces."},
    {"WorldPosition", "3D Position written in world units."},
}};

// Knob names whose values select render passes; CollectSelectedRenderPasses reads only knobs named
// here.
const std::array<std::string_view, 1> RenderPassSelectorKnobs = {"renderPasses"};

namespace {

constexpr std::string_view StencilWord = "stencil";
constexpr std::string_view CubemapWord = "cubemap";
constexpr std::string_view Separator = "_";
// Each pass contributes one channel pair per entry here, in this order, so a plain pass yields 4
// pairs and a cubemap pass 4 per face.
constexpr std::array<orsem::Channel, 4> ChannelOrder = {orsem::R, orsem::G, orsem::B, orsem::A};

bool IsRenderPassSelector(const std::string& KnobName)
{
    // Exact, case-sensitive match against the selector list.
    return std::find(RenderPassSelectorKnobs.begin(), RenderPassSelectorKnobs.end(), KnobName) !=
           RenderPassSelectorKnobs.end();
}

} // namespace

void FVeltrinSelectedPasses::Add(const std::string& Name)
{
    // A duplicate add keeps the name's existing slot, so its position in Names() does not move.
    if (const auto Existing = SlotOfName.find(Name); Existing != SlotOfName.end())
    {
        // The key keeps the first spelling; only the listed name changes.
        Slots[Existing->second].second = Name;
        return;
    }
    // A new name reuses the most recently freed slot before growing Slots, so Names() follows slot
    // order rather than insertion order: after adding A, B, C and removing A, adding D puts D
    // first.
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

bool FVeltrinSelectedPasses::Remove(std::string_view Name)
{
    const auto Found = SlotOfName.find(std::string(Name));
    if (Found == SlotOfName.end())
    {
        return false;
    }
    // The slot is only marked unused, not erased, so the slot indices stored in SlotOfName for
    // other names stay valid.
    Slots[Found->second] = {false, std::string()};
    FreeSlots.push_back(Found->second);
    SlotOfName.erase(Found);
    return true;
}

bool FVeltrinSelectedPasses::Contains(std::string_view Name) const
{
    // Presence is decided by the map alone; unused slots in Slots never count.
    return SlotOfName.count(std::string(Name)) > 0;
}

std::vector<std::string> FVeltrinSelectedPasses::Names() const
{
    std::vector<std::string> Result;
    // Freed slots are skipped, so the result holds only names currently added.
    for (const auto& [bUsed, Name] : Slots)
    {
        if (bUsed)
        {
            Result.push_back(Name);
        }
    }
    return Result;
}

std::string MakePassName(const std::string& Layer, const std::string& Pass, bool bCubemap, int32 FaceIndex)
{
    // Builds "stencil_<Layer>_<Pass>" for a layer and "<Pass>_cubemap_<face>" for a cube face; for
    // example Layer "Hero", Pass "BaseColor" with no cubemap gives "stencil_Hero_BaseColor".
    std::string Name;
    if (!Layer.empty())
    {
        Name.append(StencilWord).append(Separator).append(Layer).append(Separator);
    }
    Name += Pass;
    if (bCubemap)
    {
        // FaceIndex is ignored for non-cubemap names, so callers may pass any value there.
        CHECK(FaceIndex >= 0 && FaceIndex < static_cast<int32>(VeltrinPassNames::CubeFaces.size()));
        Name.append(Separator).append(CubemapWord).append(Separator).append(VeltrinPassNames::CubeFaces[FaceIndex]);
    }
    return Name;
}

void AddPassChannels(
    orsem::RespondAvailableChannels& Answer, const std::string& Layer, const std::string& Pass, bool bCubemap)
{
    // A non-cubemap pass is treated as a single face, so the loop below runs once and the name has
    // no face suffix.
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

// Adds the pass names chosen by selector knobs among the knobs that do not trigger a re-render;
// the others are not searched.
void CollectSelectedRenderPasses(const orsem::RenderOptions& Options, FVeltrinSelectedPasses& OutSelection)
{
    for (const orsem::KnobAttribute& Knob : Options.knobs_no_trigger_rerender().knobs())
    {
        if (!IsRenderPassSelector(Knob.name()))
        {
            continue;
        }
        // A table knob lists one pass per row in its first column; rows with no columns are
        // skipped.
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
            // A true boolean selector adds the knob's own name rather than a table of names.
            OutSelection.Add(EngineString::FromWireBytes(Knob.name()));
        }
    }
}

std::vector<std::string> CollectStencilActorNames(const orsem::KnobInfo& Knobs)
{
    std::vector<std::string> Names;
    for (const orsem::KnobAttribute& Knob : Knobs.knobs())
    {
        // The stencil-layer knob is matched case-insensitively after conversion from wire bytes;
        // the first column of each table row is an actor name, and several matching knobs all
        // contribute.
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

// Fills OutAnswer with every pass-and-channel pair the render will produce, or leaves it untouched
// and sets OutError when the total would exceed MaxPairs.
bool FillAvailableChannels(const orsem::RequestWrapper& Request, orsem::RespondAvailableChannels& OutAnswer,
    std::string& OutError, int64 MaxPairs)
{
    const orsem::RenderOptions& Options = Request.available_channels().render_options();

    // Only the knobs that trigger a re-render are searched: the cubemap
    // choice changes the rendered images, and the client sends it there.
    bool bCubemap = false;
    for (const orsem::KnobAttribute& Knob : Options.knobs_trigger_rerender().knobs())
    {
        if (Knob.name() == "renderAsCubemap")
        {
            bCubemap = Knob.boolean_value();
            break;
        }
    }
    // A request without a render mode is treated as a plain render-pass request.
    const orsem::RenderMode Mode = Options.has_render_mode() ? Options.render_mode() : orsem::RENDERPASS;
    const std::string MainImage(VeltrinPassNames::MainImage);
    // For example, with a cubemap this is 4 channels times 6 faces, 24 pairs per pass.
    const int64 PairsPerPass = static_cast<int64>(ChannelOrder.size()) * (bCubemap ? 6 : 1);

    FVeltrinSelectedPasses Selection;
    CollectSelectedRenderPasses(Options, Selection);
    // The object-id pass yields its matte images instead of an image of its
    // own name, and only for whole frames: never per cube face, never per
    // stencil layer.
    const bool bMattes = Selection.Remove(VeltrinPassNames::Cryptomatte) && Mode == orsem::RENDERPASS;

    std::vector<std::string> Layers;
    // The main image is always counted once, so even an empty selection gives at least
    // PairsPerPass pairs.
    int64 PairCount = PairsPerPass + (bMattes ? 12 : 0);
    if (Mode == orsem::RENDERPASS)
    {
        // With two selected passes and no cubemap: 4 for the main image plus 2 × 4 gives 12 pairs.
        PairCount += Selection.Num() * PairsPerPass;
    }
    else if (Mode == orsem::STENCILLAYER)
    {
        // In stencil mode each layer also gets its own copy of the main image. Because Cryptomatte
        // was already removed and bMattes is false here, the object-id pass is listed nowhere in
        // this mode.
        Selection.Add(MainImage);
        Layers = CollectStencilActorNames(Options.knobs_no_trigger_rerender());
        // The count is layers × passes × pairs per pass; with no stencil layers the selection
        // produces no pairs in this mode.
        PairCount += static_cast<int64>(Layers.size()) * Selection.Num() * PairsPerPass;
    }
    // The whole count is checked before anything is added, so a rejected request leaves the answer
    // empty rather than partly filled.
    if (PairCount > MaxPairs)
    {
        OutError = "The selected render passes and stencil layers make " + std::to_string(PairCount) +
                   " channels, more than the " + std::to_string(MaxPairs) +
                   " a channel list can hold. Select fewer render passes or stencil layers.";
        return false;
    }

    // The main image always comes first, before the mattes and the selected passes.
    AddPassChannels(OutAnswer, std::string(), MainImage, bCubemap);
    if (bMattes)
    {
        for (const std::string_view Matte : VeltrinPassNames::CryptomatteMattes)
        {
            // Mattes are never split per cube face, even when bCubemap is set.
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
    // Layers is only filled in stencil mode, so in other modes this loop adds nothing.
    for (const std::string& Layer : Layers)
    {
        for (const std::string& Pass : Passes)
        {
            AddPassChannels(OutAnswer, Layer, Pass, bCubemap);
        }
    }
    return true;
}

// Built once at static initialization by an immediately invoked lambda; each knob name maps to its
// setting group and an id equal to its row position, starting at 0.
const std::unordered_map<std::string, FKnobSettingIndexEntry> KnobSettingIndex = [] {
    using G = EKnobSettingGroup;
    // The applier switches below, and ReadsIntegerValue and ReadsFloatValue, use these row
    // positions as ids, so inserting or reordering a row changes which field every later knob
    // writes.
    constexpr std::pair<const char*, G> Rows[] = {
        {"accumulatorIncludesAlpha", G::DeferredPass},
        {"disableMultiSampleEffects", G::DeferredPass},
        {"use32BitPostProcessMaterials", G::DeferredPass},
        {"renderAsCubemap", G::DeferredPass},
        {"stencilLayers", G::DeferredPass},
        {"removeLayerOcclusion", G::DeferredPass},
        {"removeOccludingLayerShadows", G::DeferredPass},
        {"spatialSampleCount", G::AntiAliasing},
        {"temporalSampleCount", G::AntiAliasing},
        {"antiAliasingMethod", G::AntiAliasing},
        {"renderWarmUpCount", G::AntiAliasing},
        {"useCameraCutForWarmUp", G::AntiAliasing},
        {"engineWarmUpCount", G::AntiAliasing},
        {"renderWarmUpFrames", G::AntiAliasing},
        {"shutterTiming", G::Camera},
        {"OCIOConfig", G::Color},
        {"disableToneCurve", G::Color},
        {"cinematicQuality", G::GameOverride},
        {"textureStreaming", G::GameOverride},
        {"useLODZero", G::GameOverride},
        {"disableHLODs", G::GameOverride},
        {"useHighQualityShadows", G::GameOverride},
        {"shadowDistanceScale", G::GameOverride},
        {"shadowRadiusThreshold", G::GameOverride},
        {"overrideViewDistanceScale", G::GameOverride},
        {"viewDistanceScale", G::GameOverride},
        {"textureSharpnessBias", G::HighRes},
        {"overrideSubSurfaceScattering", G::HighRes},
        {"burleySampleCount", G::HighRes},
        {"disableMotionBlur", G::MotionBlur},
    };
    std::unordered_map<std::string, FKnobSettingIndexEntry> Index;
    int32 Id = 0;
    for (const auto& [Name, Group] : Rows)
    {
        Index.emplace(Name, FKnobSettingIndexEntry{Group, Id++});
    }
    return Index;
}();

namespace {

// The knob ids whose applier reads a number, by the field it reads; the
// others read a boolean, a table or nothing.
bool ReadsIntegerValue(int32 Id)
{
    switch (Id)
    {
    case 7:
    case 8:
    case 9:
    case 10:
    case 12:
    case 14:
    case 18:
    case 22:
    case 25:
    case 28: return true;
    default: return false;
    }
}

bool ReadsFloatValue(int32 Id)
{
    // Ids 23 and 26 are shadowRadiusThreshold and textureSharpnessBias, the two knobs whose
    // appliers read float_value.
    return Id == 23 || Id == 26;
}

// A copy of Knob with the value its applier reads clamped to the knob's
// catalogue bounds, or nullopt when it is within them (or has none). An
// integer knob's bounds are the whole numbers between its bounds.
std::optional<orsem::KnobAttribute> ClampToCatalogueBounds(const orsem::KnobAttribute& Knob, int32 Id)
{
    const bool bInteger = ReadsIntegerValue(Id);
    float Min = 0.f;
    float Max = 0.f;
    // Boolean, table and unused knobs, and knobs with no catalogue bounds, are passed through
    // unclamped.
    if ((!bInteger && !ReadsFloatValue(Id)) || !FindSettingKnobBounds(Knob.name(), Min, Max))
    {
        return std::nullopt;
    }
    const std::string Name = EngineString::FromWireBytes(Knob.name());
    if (bInteger)
    {
        // Fractional bounds are rounded inward; for example, bounds 1.5 to 8.9 allow 2 to 8, and a
        // sent 12 becomes 8.
        const int64 Low = static_cast<int64>(std::ceil(Min));
        const int64 High = static_cast<int64>(std::floor(Max));
        const int64 Value = Knob.integer_value();
        if (Value >= Low && Value <= High)
        {
            return std::nullopt;
        }
        const int64 Clamped = std::clamp(Value, Low, High);
        VLOG(VeltrinServerLog, Warning,
            "The knob {} has the value {}, outside its bounds {} to {}; {} is used instead.", Name, Value, Low, High,
            Clamped);
        // The sent knob is left untouched; callers use this copy in its place.
        orsem::KnobAttribute Copy = Knob;
        Copy.set_integer_value(static_cast<int32>(Clamped));
        return Copy;
    }
    const float Value = Knob.float_value();
    if (Value >= Min && Value <= Max)
    {
        return std::nullopt;
    }
    // NaN compares false both ways and takes the lower bound.
    const float Clamped = Value > Max ? Max : Min;
    VLOG(VeltrinServerLog, Warning, "The knob {} has the value {}, outside its bounds {} to {}; {} is used instead.",
        Name, Value, Min, Max, Clamped);
    orsem::KnobAttribute Copy = Knob;
    Copy.set_float_value(Clamped);
    return Copy;
}

void WarnNotOwnKnob(const char* Format, const orsem::KnobAttribute& Knob)
{
    // The format must hold one placeholder, which receives the knob's name.
    VLOG(VeltrinServerLog, Warning, "{}", fmt::format(fmt::runtime(Format), EngineString::FromWireBytes(Knob.name())));
}

} // namespace

// Knobs are applied in the order sent, so a later knob with the same name overwrites an earlier
// one, except for the stencil-layer table, which appends.
void ApplyKnobs(const orsem::KnobInfo& Knobs, const FKnobSettingMap& Settings,
    const std::vector<UMoviePipelineSetting*>& DeferredPasses)
{
    // A group with no setting in the map yields null; the appliers then return early because their
    // cast finds no setting.
    auto SettingOf = [&Settings](EKnobSettingGroup Group) -> UMoviePipelineSetting* {
        const auto Found = Settings.find(Group);
        return Found == Settings.end() ? nullptr : Found->second;
    };
    for (const orsem::KnobAttribute& Sent : Knobs.knobs())
    {
        // Lookup is exact and case-sensitive; unknown knobs are skipped without a warning.
        const auto Row = KnobSettingIndex.find(Sent.name());
        if (Row == KnobSettingIndex.end())
        {
            continue;
        }
        const int32 Id = Row->second.Id;
        // The clamped copy, when one exists, replaces the sent knob for every applier below.
        const std::optional<orsem::KnobAttribute> Clamped = ClampToCatalogueBounds(Sent, Id);
        const orsem::KnobAttribute& Knob = Clamped ? *Clamped : Sent;
        switch (Row->second.Group)
        {
        case EKnobSettingGroup::DeferredPass:
            // Deferred-pass knobs go to every deferred pass in the list, not to a setting from the
            // map.
            for (UMoviePipelineSetting* Pass : DeferredPasses)
            {
                ApplyDeferredPassKnob(Pass, Id, Knob);
            }
            break;
        case EKnobSettingGroup::AntiAliasing: ApplyAntiAliasingKnob(SettingOf(Row->second.Group), Id, Knob); break;
        case EKnobSettingGroup::Camera: ApplyCameraKnob(SettingOf(Row->second.Group), Id, Knob); break;
        case EKnobSettingGroup::Color: ApplyColorKnob(SettingOf(Row->second.Group), Id, Knob); break;
        case EKnobSettingGroup::GameOverride: ApplyGameOverrideKnob(SettingOf(Row->second.Group), Id, Knob); break;
        case EKnobSettingGroup::HighRes: ApplyHighResKnob(SettingOf(Row->second.Group), Id, Knob); break;
        case EKnobSettingGroup::MotionBlur: ApplyMotionBlurKnob(SettingOf(Row->second.Group), Id, Knob); break;
        // Groups with no applier here are ignored; output settings are filled by
        // ApplyOutputSettings instead.
        case EKnobSettingGroup::None:
        case EKnobSettingGroup::Output: break;
        }
    }
}

void ApplyAntiAliasingKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob)
{
    auto* AntiAliasing = Cast<UMoviePipelineAntiAliasingSetting>(Setting);
    if (!AntiAliasing)
    {
        return;
    }
    switch (Id)
    {
    case 7: AntiAliasing->SpatialSampleCount = Knob.integer_value(); break;
    case 8: AntiAliasing->TemporalSampleCount = Knob.integer_value(); break;
    case 9:
    {
        // The client's options start with "use the engine's setting" and
        // "none", so its index is one more than the engine's method number.
        const int32 Option = Knob.integer_value();
        // Option 0 turns the override off; option 1 turns it on with no anti-aliasing. Values
        // above 4 also fall to the default case and select none with the override on.
        AntiAliasing->bOverrideAntiAliasing = Option > 0;
        switch (Option)
        {
        case 2: AntiAliasing->AntiAliasingMethod = AAM_FXAA; break;
        case 3: AntiAliasing->AntiAliasingMethod = AAM_TemporalAA; break;
        case 4: AntiAliasing->AntiAliasingMethod = AAM_MSAA; break;
        default: AntiAliasing->AntiAliasingMethod = AAM_None; break;
        }
        break;
    }
    case 10: AntiAliasing->RenderWarmUpCount = Knob.integer_value(); break;
    case 11: AntiAliasing->bUseCameraCutForWarmUp = Knob.boolean_value(); break;
    case 12: AntiAliasing->EngineWarmUpCount = Knob.integer_value(); break;
    case 13: AntiAliasing->bRenderWarmUpFrames = Knob.boolean_value(); break;
    default: WarnNotOwnKnob("The knob {} is not an anti-aliasing setting attribute.", Knob); break;
    }
}

void ApplyCameraKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob)
{
    auto* Camera = Cast<UMoviePipelineCameraSetting>(Setting);
    if (!Camera)
    {
        return;
    }
    if (Id != 14)
    {
        WarnNotOwnKnob("The knob {} is not a camera setting attribute.", Knob);
        return;
    }
    // Values outside 0 to 2 leave the shutter timing as it was.
    switch (Knob.integer_value())
    {
    case 0: Camera->ShutterTiming = EMoviePipelineShutterTiming::FrameOpen; break;
    case 1: Camera->ShutterTiming = EMoviePipelineShutterTiming::FrameCenter; break;
    case 2: Camera->ShutterTiming = EMoviePipelineShutterTiming::FrameClose; break;
    default: break;
    }
}

void ApplyColorKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob)
{
    auto* Color = Cast<UMoviePipelineColorSetting>(Setting);
    if (!Color)
    {
        return;
    }
    switch (Id)
    {
    // Id 15 is the OCIOConfig row.
    case 15: break; // known to the client, applied by nobody
    case 16: Color->bDisableToneCurve = Knob.boolean_value(); break;
    default: WarnNotOwnKnob("The knob {} is not a color setting attribute.", Knob); break;
    }
}

void ApplyDeferredPassKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob)
{
    auto* Pass = Cast<UVeltrinCustomDeferredPass>(Setting);
    if (!Pass)
    {
        return;
    }
    switch (Id)
    {
    case 0: Pass->bAccumulatorIncludesAlpha = Knob.boolean_value(); break;
    case 1: Pass->bDisableMultisampleEffects = Knob.boolean_value(); break;
    case 2: Pass->bUse32BitPostProcessMaterials = Knob.boolean_value(); break;
    case 3: Pass->bRenderCubemap = Knob.boolean_value(); break;
    case 4:
        // Names are appended to those already on the pass, so applying the knob twice lists each
        // actor twice.
        for (const orsem::TableEntry& Row : Knob.table().entries())
        {
            if (Row.column_entries_size() > 0)
            {
                Pass->StencilActorNames.push_back(EngineString::FromWireBytes(Row.column_entries(0)));
            }
        }
        break;
    case 5: Pass->bRemoveOcclusionFromStencils = Knob.boolean_value(); break;
    case 6: Pass->bRemoveOccludingLayerShadows = Knob.boolean_value(); break;
    default: WarnNotOwnKnob("The knob {} is not a deferred pass attribute.", Knob); break;
    }
}

void ApplyGameOverrideKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob)
{
    auto* Game = Cast<UMoviePipelineGameOverrideSetting>(Setting);
    if (!Game)
    {
        return;
    }
    switch (Id)
    {
    case 17: Game->bCinematicQualitySettings = Knob.boolean_value(); break;
    case 18:
        // Values outside 0 to 2 leave the streaming method unchanged.
        switch (Knob.integer_value())
        {
        case 0: Game->TextureStreaming = EMoviePipelineTextureStreamingMethod::None; break;
        case 1: Game->TextureStreaming = EMoviePipelineTextureStreamingMethod::Disabled; break;
        case 2: Game->TextureStreaming = EMoviePipelineTextureStreamingMethod::FullyLoad; break;
        default: break;
        }
        break;
    case 19: Game->bUseLODZero = Knob.boolean_value(); break;
    case 20: Game->bDisableHLODs = Knob.boolean_value(); break;
    case 21: Game->bUseHighQualityShadows = Knob.boolean_value(); break;
    case 22: Game->ShadowDistanceScale = Knob.integer_value(); break;
    case 23: Game->ShadowRadiusThreshold = Knob.float_value(); break;
    case 24: Game->bOverrideViewDistanceScale = Knob.boolean_value(); break;
    case 25: Game->ViewDistanceScale = Knob.integer_value(); break;
    default: WarnNotOwnKnob("The knob {} is not a game override setting attribute.", Knob); break;
    }
}

void ApplyHighResKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob)
{
    auto* HighRes = Cast<UMoviePipelineHighResSetting>(Setting);
    if (!HighRes)
    {
        return;
    }
    switch (Id)
    {
    case 26: HighRes->TextureSharpnessBias = Knob.float_value(); break;
    case 27: HighRes->bOverrideSubSurfaceScattering = Knob.boolean_value(); break;
    case 28: HighRes->BurleySampleCount = Knob.integer_value(); break;
    default: WarnNotOwnKnob("The knob {} is not a high res setting attribute.", Knob); break;
    }
}

void ApplyMotionBlurKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob)
{
    auto* MotionBlur = Cast<UMotionBlurSetting>(Setting);
    if (!MotionBlur)
    {
        return;
    }
    if (Id != 29)
    {
        WarnNotOwnKnob("The knob {} is not a motion blur setting attribute.", Knob);
        return;
    }
    MotionBlur->bDisableMotionBlur = Knob.boolean_value();
}

void ApplyOutputSettings(UMoviePipelineSetting* Setting, const orsem::RequestRender& Render,
    const std::vector<UMoviePipelineSetting*>& DeferredPasses)
{
    auto* Output = Cast<UMoviePipelineOutputSetting>(Setting);
    if (!Output)
    {
        return;
    }
    const orsem::RequiredRenderInfo& Info = Render.info();
    // The playback range is always custom: either the client's range or the single requested
    // frame.
    Output->OutputResolution = FIntPoint(Info.output_width(), Info.output_height());
    Output->bUseCustomPlaybackRange = true;
    if (Render.has_output_parameters())
    {
        const orsem::OutputParameters& Parameters = Render.output_parameters();
        Output->CustomStartFrame = Parameters.start_frame();
        // The range's end is exclusive; the client names the last frame.
        Output->CustomEndFrame = Parameters.end_frame() + 1;
        const std::string Path = EngineString::FromWireBytes(Parameters.file_path());
        // For "/renders/shot.####.exr" the directory is "/renders" and the base name becomes
        // "shot.####", which converts to "shot.{frame_number}" with 4-digit padding.
        Output->OutputDirectory.Path = FPaths::GetPath(Path);
        // Only the last extension goes: "shot.####.exr" keeps its frame token
        // (the host's base-file-name cuts at the first dot, for asset names).
        std::string BaseName = FPaths::GetCleanFilename(Path);
        if (const size_t Dot = BaseName.rfind('.'); Dot != std::string::npos)
        {
            BaseName.resize(Dot);
        }
        auto [Format, Digits] = ConvertFrameNumberPattern(BaseName);
        Output->FileNameFormat = std::move(Format);
        Output->ZeroPadFrameNumbers = Digits;
    }
    else
    {
        // Without output parameters only the request's current frame is rendered, as the range
        // [frame, frame + 1).
        Output->CustomStartFrame = Info.frame();
        Output->CustomEndFrame = Info.frame() + 1;
    }
    const orsem::RenderOptions& Options = Render.render_options();
    const orsem::RenderMode Mode = Options.has_render_mode() ? Options.render_mode() : orsem::RENDERPASS;
    for (UMoviePipelineSetting* Setting : DeferredPasses)
    {
        // Settings that are not custom deferred passes are skipped; each custom pass gets the same
        // overscan and mode.
        if (auto* Pass = Cast<UVeltrinCustomDeferredPass>(Setting))
        {
            Pass->PixelOverdraw = Info.overscan();
            Pass->RenderMode = Mode == orsem::STENCILLAYER ? ERenderMode::StencilLayer : ERenderMode::RenderPass;
        }
    }
}

// Returns the name with its frame token turned into "{frame_number}" and the padding width; a name
// with no "#" run or "%Nd" token comes back unchanged with padding 0.
std::pair<std::string, int32> ConvertFrameNumberPattern(const std::string& BaseName)
{
    // Only the first match decides the padding, for example "####" gives 4 and "%05d" gives 5.
    static const std::regex Token("(#+|%\\d+d)");
    std::pair<std::string, int32> Result{BaseName, 0};
    std::smatch Match;
    if (!std::regex_search(BaseName, Match, Token))
    {
        return Result;
    }
    const std::string Found = Match[1].str();
    if (Found.find('#') != std::string::npos)
    {
        Result.second = static_cast<int32>(Found.size());
    }
    else
    {
        // "%05d": the digits between the percent sign and the d. A width
        // that does not fit a frame number's padding is no padding.
        const std::string Width = Found.substr(1, Found.size() - 2);
        // Widths longer than 9 digits give 0, which also keeps strtol's result inside int32.
        const long Value = Width.size() > 9 ? 0 : std::strtol(Width.c_str(), nullptr, 10);
        Result.second = static_cast<int32>(Value);
    }
    // Every occurrence of the token, so "a.##.b.##" numbers both places.
    std::string& Format = Result.first;
    const std::string Lower = EngineString::ToLower(Found);
    constexpr std::string_view FrameNumber = "{frame_number}";
    // Matching is case-insensitive, and each search resumes after the inserted text, so the new
    // "{frame_number}" is never searched again.
    for (size_t At = EngineString::ToLower(Format).find(Lower); At != std::string::npos;
         At = EngineString::ToLower(Format).find(Lower, At + FrameNumber.size()))
    {
        Format.replace(At, Found.size(), FrameNumber);
    }
    return Result;
}

void ApplyConsoleCommands(const orsem::ConsoleCommands& Commands, UMoviePipelineSetting* Setting)
{
    auto* Variables = Cast<UMoviePipelineConsoleVariableSetting>(Setting);
    if (!Variables)
    {
        return;
    }
    for (const orsem::ConsoleVariable& Variable : Commands.variables())
    {
        // Variables are assigned by name, so a repeated name keeps the last value; commands are
        // appended after any already on the setting.
        Variables->ConsoleVariables[EngineString::FromWireBytes(Variable.name())] = Variable.value();
    }
    for (const std::string& Command : Commands.start_console_commands())
    {
        Variables->StartConsoleCommands.push_back(EngineString::FromWireBytes(Command));
    }
    for (const std::string& Command : Commands.end_console_commands())
    {
        Variables->EndConsoleCommands.push_back(EngineString::FromWireBytes(Command));
    }
}

int64 GetMaxRenderWork()
{
    const char* Text = std::getenv("TAVIK_MAX_RENDER_WORK");
    if (!Text || !*Text)
    {
        return DefaultMaxRenderWork;
    }
    char* End = nullptr;
    // Trailing characters such as "10k" leave End off the terminator and are rejected, as are zero
    // and negative values.
    const long long Value = std::strtoll(Text, &End, 10);
    if (*End != '\0' || Value < 1)
    {
        VLOG(VeltrinServerLog, Warning, "TAVIK_MAX_RENDER_WORK={} is not a positive number; keeping {}", Text,
            DefaultMaxRenderWork);
        return DefaultMaxRenderWork;
    }
    return Value;
}

// Rejects a render whose samples per frame times padded pixels, times 6 for cubemaps, exceeds
// MaxWork, or whose overscan is negative or widens the image past MaxOutputResolution.
bool CheckRenderWork(
    const UMoviePipelineMasterConfig& Configuration, int32 Width, int32 Height, int64 MaxWork, std::string& OutError)
{
    // Sums and products of 31-bit counts; doubles hold them without
    // overflow and exactly enough to compare against the cap.
    double Samples = 1.0;
    if (const auto* AntiAliasing = Configuration.FindSetting<UMoviePipelineAntiAliasingSetting>())
    {
        // Samples are spatial times temporal samples plus the warm-up frames, with negative
        // warm-up counts treated as 0; for example 1 × 8 + 0 + 0 gives 8.
        Samples = static_cast<double>(AntiAliasing->GetEffectiveSpatialSampleCount()) *
                      AntiAliasing->GetEffectiveTemporalSampleCount() +
                  std::max(0, AntiAliasing->RenderWarmUpCount) + std::max(0, AntiAliasing->EngineWarmUpCount);
    }
    double Faces = 1.0;
    // The overdraw pad comes straight from the request and widens every image
    // on both sides; unbounded, it would size render targets without limit.
    int64 Pad = 0;
    for (const auto* Pass : Configuration.FindSettings<UVeltrinCustomDeferredPass>())
    {
        if (Pass->bRenderCubemap)
        {
            // A single cubemap pass makes the whole render count 6 faces.
            Faces = 6.0;
        }
        if (Pass->PixelOverdraw < 0)
        {
            OutError = fmt::format("The overscan {} is negative; it must be 0 or more pixels.", Pass->PixelOverdraw);
            return false;
        }
        // The largest overscan among the passes is the one checked.
        Pad = std::max<int64>(Pad, Pass->PixelOverdraw);
    }
    const int64 PaddedWidth = std::max(0, Width) + 2 * Pad;
    const int64 PaddedHeight = std::max(0, Height) + 2 * Pad;
    // The size limit is only checked here when there is overscan; without it, the requested size
    // goes straight to the work check.
    if (Pad > 0 && (PaddedWidth > MaxOutputResolution || PaddedHeight > MaxOutputResolution))
    {
        OutError = fmt::format("The output size {} x {} with an overscan of {} makes images of {} x {} pixels, larger "
                               "than the largest size the server renders, {} x {}.",
            Width, Height, Pad, PaddedWidth, PaddedHeight, MaxOutputResolution, MaxOutputResolution);
        return false;
    }
    const double Pixels = static_cast<double>(PaddedWidth) * static_cast<double>(PaddedHeight) * Faces;
    // For example, 8 samples at 1920 × 1080 with no pad and no cubemap is 8 × 2073600 = 16588800
    // sample-pixels, compared with MaxWork.
    const double Work = Samples * Pixels;
    if (Work <= static_cast<double>(MaxWork))
    {
        return true;
    }
    OutError = fmt::format(
        "The render asks for {:.0f} samples of {:.0f} pixels, more than the server's limit of {} sample-pixels per "
        "frame. Lower the sample or warm-up counts or the output size.",
        Samples, Pixels, MaxWork);
    return false;
}
