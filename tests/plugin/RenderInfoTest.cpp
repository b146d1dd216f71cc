// The knobs of the render-info answer, field by field and in order, in both
// render modes. Each row is a whole knob in protobuf text format: a field the
// row leaves out must be absent on the wire, not merely zero.
#include "ProjectContent.h"
#include "VeltrinRenderPassUtils.h"
#include "VeltrinUE4Server.h"

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// Pairs one knob's expected text with the mode it belongs to. ExpectAnswer keeps every row in
// stencil mode but only the rows whose flag is false in render-pass mode, so the array order is
// also the expected wire order in both modes.
struct FPassKnobRow
{
    // True for the Stencil Layers tab, the updateStencilChannels button, the stencilLayers table
    // and the two occlusion toggles. Of the twelve rows, 7 are expected in render-pass mode and
    // all 12 in stencil mode.
    bool bStencilOnly;
    // The whole knob in protobuf text format. It may hold the "<update tooltip>" marker, which
    // ParseKnob swaps for the mode's wording before parsing.
    const char* Text;
};

// Tables are compared on their own (below); "<update tooltip>" stands for the
// mode-dependent tooltip of the render-pass button.
const FPassKnobRow PassKnobRows[] = {
    {false, R"pb(
        name: "renderAsCubemap"
        type: BOOL
        label: "Render as Cubemaps"
        tooltip: "Render chosen passes as cubemap. This setting will mean 6 faces of a cubemap are produced per selected render pass. Cryptomatte is currently not supported for cubemap output."
        should_trigger_rerender: true
        updates_channels: true
        boolean_value: false
        enables_knobs: ""
    )pb"},
    {false, R"pb(
        name: "accumulatorIncludesAlpha"
        type: BOOL
        label: "Accumulator Includes Alpha"
        tooltip: "Should multiple temporal/spatial samples accumulate the alpha channel? This requires r.PostProcessing.PropagateAlpha to be set to 1 or 2 in Unreal. This adds ~30 % cost to the render time."
        should_trigger_rerender: true
        updates_channels: false
        boolean_value: false
        enables_knobs: ""
    )pb"},
    {false, R"pb(
        name: "disableMultiSampleEffects"
        type: BOOL
        label: "Disable Multisample Effects"
        tooltip: "Disables post-processing effects that blend pixels together. These include effects like Depth of Field, Temporal Anti-Aliasing, Motion Blur and chromattic abberation."
        should_trigger_rerender: true
        updates_channels: false
        boolean_value: false
        enables_knobs: ""
    )pb"},
    {false, R"pb(
        name: "use32BitPostProcessMaterials"
        type: BOOL
        label: "Use 32 Bit Post Process Materials"
        tooltip: "Should the additional post-process materials write out to a 32-bit render target instead of 16-bit"
        should_trigger_rerender: true
        updates_channels: false
        boolean_value: false
        enables_knobs: ""
    )pb"},
    {true, R"pb(
        name: "Stencil Layers"
        type: TAB
        label: "Stencil Layers"
        should_trigger_rerender: false
    )pb"},
    {true, R"pb(
        name: "updateStencilChannels"
        type: BUTTON
        label: "Update Channel List"
        tooltip: "Updates the channel list with the selected stencil layers and render passes."
        should_trigger_rerender: false
        updates_channels: true
        boolean_value: false
        enables_knobs: "updateStencilChannels,updateRenderPassChannels"
    )pb"},
    {true, R"pb(
        name: "stencilLayers"
        type: TABLE
        label: "Stencil Layers"
        tooltip: "Render chosen actors by themselves on their own individual layers. This will create an additional render for each actor selected. "
        should_trigger_rerender: false
        updates_channels: false
        enables_knobs: "updateStencilChannels"
    )pb"},
    {true, R"pb(
        name: "removeLayerOcclusion"
        type: BOOL
        label: "Remove Layer Occlusion"
        tooltip: "Remove occlusion from stencil layers. When this option is set, actors that occlude the selected actors will be hidden prior to rendering. This will remove reflections of the hidden objects. If not set, the occlusion will be baked into the render."
        should_trigger_rerender: true
        updates_channels: false
        boolean_value: false
        enables_knobs: "removeOccludingLayerShadows"
    )pb"},
    {true, R"pb(
        name: "removeOccludingLayerShadows"
        type: BOOL
        label: "Remove Occluding Layer Shadows"
        tooltip: "Remove shadows cast by the occluding actors that are hidden when the layer occlusion is removed. By default, hidden objects will still cast shadows. NOTE: Shadows cast by static actors when lighting was built cannot be removed. Change your actors to stationary or movable and rebuild lighting if you wish to remove these shadows."
        should_trigger_rerender: true
        updates_channels: false
        boolean_value: false
        enables_knobs: ""
    )pb"},
    {false, R"pb(
        name: "Render Passes"
        type: TAB
        label: "Render Passes"
        should_trigger_rerender: false
    )pb"},
    {false, R"pb(
        name: "updateRenderPassChannels"
        type: BUTTON
        label: "Update Channel List"
        tooltip: "<update tooltip>"
        should_trigger_rerender: false
        updates_channels: true
        boolean_value: false
        enables_knobs: "updateStencilChannels,updateRenderPassChannels"
    )pb"},
    {false, R"pb(
        name: "renderPasses"
        type: TABLE
        label: "Render Passes"
        tooltip: "The available render passes to choose from."
        should_trigger_rerender: false
        updates_channels: false
        enables_knobs: "updateRenderPassChannels"
    )pb"},
};

// The render-setting knobs, expected identically in both modes and compared index by index with
// render_setting_knobs. Adding, removing or reordering a row changes the expected count and the
// position of every later knob. These rows carry no tooltip marker, so they are parsed with an
// empty replacement.
const char* const SettingKnobRows[] = {
    R"pb(
        name: "Anti-aliasing"
        type: DIVIDER
        label: "Anti-aliasing"
        should_trigger_rerender: false
    )pb",
    R"pb(
        name: "spatialSampleCount"
        type: INT
        label: "Spatial Sample Count"
        tooltip: "How many frames should we accumulate together before contributing to one overall sample. This lets you increase the anti-aliasing quality of a sample, or have high quality anti-aliasing if you don't want any motion blur due to accumulation over time in SampleCount."
        should_trigger_rerender: true
        updates_channels: false
        integer_value: 1
        min_value: 1.0
        max_value: 2000000000.0
    )pb",
    R"pb(
        name: "temporalSampleCount"
        type: INT
        label: "Temporal Sample Count"
        tooltip: "The number of frames we should combine together to produce each output frame. This blends the results of this many sub-steps together to produce one output frame."
        should_trigger_rerender: true
        updates_channels: false
        integer_value: 1
        min_value: 1.0
        max_value: 2000000000.0
    )pb",
    R"pb(
        name: "antiAliasingMethod"
        type: ENUM
        label: "Anti-aliasing Method"
        tooltip: "What anti-aliasing method to use. None will turn it off."
        should_trigger_rerender: true
        updates_channels: false
        integer_value: 0
        enum_options: "use UE4 setting"
        enum_options: "none"
        enum_options: "FXAA"
        enum_options: "temporal AA"
        enum_options: "MSAA"
    )pb",
    R"pb(
        name: "renderWarmUpCount"
        type: INT
        label: "Render Warm Up Count"
        tooltip: "The number of frames at the start of each shot that the engine will render and then discard. This is useful for ensuring there is history for temporal effects (such as anti-aliasing). It can be set to a lower number if not using temporal effects. More expensive than Engine Warm Up Count."
        should_trigger_rerender: true
        updates_channels: false
        integer_value: 0
        min_value: 0.0
        max_value: 2000000000.0
    )pb",
    R"pb(
        name: "useCameraCutForWarmUp"
        type: BOOL
        label: "Use Camera Cut For Warm Up"
        tooltip: "Should we use the excess in the camera cut track to determine engine warmup?"
        should_trigger_rerender: true
        updates_channels: false
        boolean_value: false
        enables_knobs: ""
    )pb",
    R"pb(
        name: "engineWarmUpCount"
        type: INT
        label: "Engine Warm Up Count"
        tooltip: "The number of frames at the start of each shot that the engine will run without rendering. This allows pre-warming systems (such as particle systems, or level loading) which need time to run before you want to start capturing frames. Cheaper than Render Warm Up Count."
        should_trigger_rerender: true
        updates_channels: false
        integer_value: 0
        min_value: 0.0
        max_value: 2000000000.0
    )pb",
    R"pb(
        name: "renderWarmUpFrames"
        type: BOOL
        label: "Render Warm Up Frames"
        tooltip: "Should we submit the warm-up frames to the GPU? Generally you want this disabled (as it is more performant), but some systems(such as gpu particles) need to be rendered to actually perform their warm - up."
        should_trigger_rerender: true
        updates_channels: false
        boolean_value: false
        enables_knobs: ""
    )pb",
    R"pb(
        name: "Camera"
        type: DIVIDER
        label: "Camera"
        should_trigger_rerender: false
    )pb",
    R"pb(
        name: "shutterTiming"
        type: ENUM
        label: "Shutter Timing"
        tooltip: "Shutter Timing allows you to bias the timing of your shutter angle to either be before, during, or after a frame. When set to Frame Close, it means that the motion gathered up to produce frame N comes from before and right up to frame N. When set to Frame Center, the motion represents half the time before the frame and half the time after the frame. When set to Frame Open, the motion represents the time from Frame N onwards."
        should_trigger_rerender: true
        updates_channels: false
        integer_value: 1
        enum_options: "frame open"
        enum_options: "frame center"
        enum_options: "frame close"
    )pb",
    R"pb(
        name: "Color"
        type: DIVIDER
        label: "Color"
        should_trigger_rerender: false
    )pb",
    R"pb(
        name: "disableToneCurve"
        type: BOOL
        label: "Disable Tone Curve"
        tooltip: "If true the Filmic Tone Curve will not be applied. Disabling this will allow you to export linear data for EXRs."
        should_trigger_rerender: true
        updates_channels: false
        boolean_value: false
        enables_knobs: ""
    )pb",
    R"pb(
        name: "Game Override"
        type: DIVIDER
        label: "Game Override"
        should_trigger_rerender: false
    )pb",
    R"pb(
        name: "cinematicQuality"
        type: BOOL
        label: "Cinematic Quality"
        tooltip: "If true, automatically set the engine to the Cinematic Scalability quality settings during render."
        should_trigger_rerender: true
        updates_channels: false
        boolean_value: true
        enables_knobs: ""
    )pb",
    R"pb(
        name: "textureStreaming"
        type: ENUM
        label: "Texture Streaming"
        tooltip: "Defines which if true, when using texture streaming fully load the required textures each frame instead of loading them in over time. This solves objects being blurry after camera cuts."
        should_trigger_rerender: true
        updates_channels: false
        integer_value: 1
        enum_options: "don't override"
        enum_options: "disable streaming"
        enum_options: "fully load used textures"
    )pb",
    R"pb(
        name: "useLODZero"
        type: BOOL
        label: "Use LOD Zero"
        tooltip: "Should we try to use the highest quality LOD for meshes and particle systems regardless of distance?"
        should_trigger_rerender: true
        updates_channels: false
        boolean_value: true
        enables_knobs: ""
    )pb",
    R"pb(
        name: "disableHLODs"
        type: BOOL
        label: "Disable HLODs"
        tooltip: "Should we disable Hierarchical LODs and instead use their real meshes regardless of distance?"
        should_trigger_rerender: true
        updates_channels: false
        boolean_value: true
        enables_knobs: ""
    )pb",
    R"pb(
        name: "useHighQualityShadows"
        type: BOOL
        label: "Use High Quality Shadows"
        tooltip: "Should we override shadow-related CVars with some high quality preset settings?"
        should_trigger_rerender: true
        updates_channels: false
        boolean_value: true
        enables_knobs: "shadowDistanceScale,shadowRadiusThreshold"
    )pb",
    R"pb(
        name: "shadowDistanceScale"
        type: INT
        label: "Shadow Distance Scale"
        tooltip: "Scalability option to trade shadow distance versus performance for directional lights."
        should_trigger_rerender: true
        updates_channels: false
        integer_value: 10
        min_value: 0.1
        max_value: 10.0
    )pb",
    R"pb(
        name: "shadowRadiusThreshold"
        type: FLOAT
        label: "Shadow Radius Threshold"
        tooltip: "Cull shadow casters if they are too small, value is the minimal screen space bounding sphere radius."
        should_trigger_rerender: true
        updates_channels: false
        float_value: 0.001
        min_value: 0.001
        max_value: 2000000000.0
    )pb",
    R"pb(
        name: "overrideViewDistanceScale"
        type: BOOL
        label: "Override View Distance Scale"
        tooltip: "Should we override the View Distance Scale? Can be used in situations where MaxDrawDistance has been set before for in-game performance."
        should_trigger_rerender: true
        updates_channels: false
        boolean_value: true
        enables_knobs: "viewDistanceScale"
    )pb",
    R"pb(
        name: "viewDistanceScale"
        type: INT
        label: "View Distance Scale"
        tooltip: "Controls the view distance scale. A primitive's MaxDrawDistance is scaled by this value."
        should_trigger_rerender: true
        updates_channels: false
        integer_value: 50
    )pb",
    R"pb(
        name: "High Res"
        type: DIVIDER
        label: "High Res"
        should_trigger_rerender: false
    )pb",
    R"pb(
        name: "textureSharpnessBias"
        type: FLOAT
        label: "Texture Sharpness Bias"
        tooltip: "This bias encourages the engine to use a higher detail texture when it would normally use a lower detail texture due to the size of the texture on screen. A more negative number means overall sharper images (up to the detail resolution of your texture). Too much sharpness will cause visual grain / noise in the resulting image, but this can be mitigated with more spatial samples."
        should_trigger_rerender: true
        updates_channels: false
        float_value: 0.0
        min_value: -1.0
        max_value: 0.0
    )pb",
    R"pb(
        name: "overrideSubSurfaceScattering"
        type: BOOL
        label: "Override Sub Surface Scattering"
        tooltip: "Sub Surface Scattering relies on history which is not available when using tiling. This can be overriden to use more samples to improve the quality."
        should_trigger_rerender: true
        updates_channels: false
        boolean_value: false
        enables_knobs: "burleySampleCount"
    )pb",
    R"pb(
        name: "burleySampleCount"
        type: INT
        label: "Burley Sample Count"
        tooltip: "How many samples should the Burley Sub Surface Scattering use?"
        should_trigger_rerender: true
        updates_channels: false
        integer_value: 64
        min_value: 64.0
        max_value: 1024.0
    )pb",
    R"pb(
        name: "Motion blur"
        type: DIVIDER
        label: "Motion blur"
        should_trigger_rerender: false
    )pb",
    R"pb(
        name: "disableMotionBlur"
        type: BOOL
        label: "Disable Motion Blur"
        tooltip: "If true it disables all motion blur."
        should_trigger_rerender: true
        updates_channels: false
        boolean_value: false
        enables_knobs: ""
    )pb",
};

// Text is taken by value so the marker can be replaced in a local copy without touching the shared
// row tables. The returned knob is only as complete as the parse managed to make it.
orsem::KnobAttribute ParseKnob(std::string Text, const std::string& UpdateTooltip)
{
    // Only the first marker is replaced. Rows without one, which is every setting row, pass
    // through unchanged, so the empty replacement passed for them never shows up in a knob.
    if (const size_t At = Text.find("<update tooltip>"); At != std::string::npos)
    {
        // 16 is the length of "<update tooltip>", so the whole marker goes. In stencil mode the
        // tooltip becomes "Updates the channel list with the selected render passes and stencil
        // layers.".
        Text.replace(At, 16, UpdateTooltip);
    }
    orsem::KnobAttribute Knob;
    // EXPECT rather than ASSERT: a row that fails to parse records a failure naming its text and
    // still yields a knob. The comparison that follows then reports every field that differs
    // instead of aborting the test.
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(Text, &Knob)) << Text;
    return Knob;
}

// Compares with MessageDifferencer's default settings, where a field set on one side and unset on
// the other is a difference even if its value equals the default. Repeated fields such as
// enum_options must also match in order. This is what makes an omitted field in a row mean "absent
// on the wire".
void ExpectSameKnob(const orsem::KnobAttribute& Actual, const orsem::KnobAttribute& Expected)
{
    std::string Differences;
    google::protobuf::util::MessageDifferencer Differencer;
    // The reporter has to be attached before Compare runs, since differences are written to the
    // string during the comparison itself.
    Differencer.ReportDifferencesToString(&Differences);
    // The expected knob's name leads the message, so a failure in a long list of knobs points
    // straight at the row to look at.
    EXPECT_TRUE(Differencer.Compare(Actual, Expected)) << Expected.name() << ":\n" << Differences;
}

// Flattens each table entry into its column strings, so whole tables compare with EXPECT_EQ and
// gtest prints both sides on a mismatch. A table with no entries gives an empty vector, which is
// what the `{}` passed by both tests matches.
std::vector<std::vector<std::string>> Rows(const orsem::KnobTable& Table)
{
    std::vector<std::vector<std::string>> Result;
    for (const orsem::TableEntry& Entry : Table.entries())
    {
        Result.emplace_back(Entry.column_entries().begin(), Entry.column_entries().end());
    }
    return Result;
}

// Prints each column in text format followed by "|". For example, one column titled "Stencil
// Layers" with width 500 gives `title: "Stencil Layers"\nwidth: 500\n|`, so both column order and
// every column field are checked in one string compare.
std::string Columns(const orsem::KnobTable& Table)
{
    std::string Text;
    for (const orsem::TableColumn& Column : Table.columns())
    {
        std::string One;
        google::protobuf::TextFormat::PrintToString(Column, &One);
        Text += One + "|";
    }
    return Text;
}

// Every test runs with the example project content opened in SetUp and closed in TearDown, so each
// answer is built against the same project state.
class RenderInfo : public testing::Test
{
protected:
    void SetUp() override { OpenExampleProjectContent(); }
    void TearDown() override { CloseProjectContent(); }

    // Fills a freshly constructed response through the server singleton, so everything in the
    // returned message was put there by this one FillRenderPassInfo call.
    static orsem::RespondRenderInfo Answer(const orsem::RequestWrapper& Request)
    {
        orsem::RespondRenderInfo Info;
        FVeltrinUE4Server::Get().FillRenderPassInfo(Request, Info);
        return Info;
    }

    // Every knob field by field; the tables' rows as given.
    static void ExpectAnswer(
        const orsem::RespondRenderInfo& Info, bool bStencil, const std::vector<std::vector<std::string>>& StencilRows)
    {
        // The update button's tooltip is the only text that depends on the mode: it ends in " and
        // stencil layers." when stencil mode is expected and in "." otherwise.
        const std::string UpdateTooltip = std::string("Updates the channel list with the selected render passes") +
                                          (bStencil ? " and stencil layers." : ".");
        // Expected knobs are built in table order, skipping stencil-only rows when bStencil is
        // false. This makes Expected[Index] line up with the answer's knob at the same index.
        std::vector<orsem::KnobAttribute> Expected;
        for (const FPassKnobRow& Row : PassKnobRows)
        {
            if (bStencil || !Row.bStencilOnly)
            {
                Expected.push_back(ParseKnob(Row.Text, UpdateTooltip));
            }
        }
        // ASSERT stops the test on a count mismatch, because the loop below indexes the answer by
        // the expected positions and would read past its end.
        ASSERT_EQ(Info.render_pass_knobs_size(), static_cast<int>(Expected.size()));
        for (size_t Index = 0; Index < Expected.size(); ++Index)
        {
            // A copy, so the table and project flag can be checked and cleared here before the
            // field-by-field compare without altering Info.
            orsem::KnobAttribute Actual = Info.render_pass_knobs(static_cast<int>(Index));
            // The render-pass table's rows come from the RenderPassDescriptions catalogue rather
            // than from the row text, so they are checked on their own here. The expected text row
            // carries no table at all.
            if (Actual.name() == "renderPasses")
            {
                EXPECT_EQ(Columns(Actual.table()),
                    "title: \"Render Passes\"\nwidth: 160\n|title: \"Description\"\nwidth: 800\n|");
                std::vector<std::vector<std::string>> PassRows;
                for (const FRenderPassDescription& Pass : RenderPassDescriptions)
                {
                    // Stencil mode drops Cryptomatte from the list. Render-pass mode expects every
                    // catalogue entry, each as a name and description pair in catalogue order.
                    if (!bStencil || Pass.Name != "Cryptomatte")
                    {
                        PassRows.push_back({std::string(Pass.Name), std::string(Pass.Description)});
                    }
                }
                EXPECT_EQ(Rows(Actual.table()), PassRows);
                // Clearing the table makes the field absent, matching the text row. Without this,
                // the strict presence check in ExpectSameKnob would fail on the table alone.
                Actual.clear_table();
            }
            else if (Actual.name() == "stencilLayers")
            {
                EXPECT_EQ(Columns(Actual.table()), "title: \"Stencil Layers\"\nwidth: 500\n|");
                EXPECT_EQ(Rows(Actual.table()), StencilRows);
                // has_project_specific is checked as well as the value, so an answer that leaves
                // the flag unset fails even though its default would read as false. Both fields
                // are then cleared because the text row omits them.
                EXPECT_TRUE(Actual.has_project_specific() && Actual.project_specific());
                Actual.clear_table();
                Actual.clear_project_specific();
            }
            // Tables and the project flag have been removed by now, so this compares every
            // remaining field, including which ones are present.
            ExpectSameKnob(Actual, Expected[Index]);
        }

        // Setting knobs do not depend on the mode, so one list of expectations serves both tests.
        ASSERT_EQ(Info.render_setting_knobs_size(), static_cast<int>(std::size(SettingKnobRows)));
        for (size_t Index = 0; Index < std::size(SettingKnobRows); ++Index)
        {
            // An empty tooltip replacement is enough because no setting row contains the marker.
            ExpectSameKnob(Info.render_setting_knobs(static_cast<int>(Index)), ParseKnob(SettingKnobRows[Index], ""));
        }
    }
};

// Render-pass mode is what the server answers when render_mode is never set. Map name, sequence
// name and a script parameter must not pull in the stencil block or drop Cryptomatte from the pass
// table.
TEST_F(RenderInfo, RenderPassModeAnswersTheCatalogueWithCryptomatte)
{
    orsem::RequestWrapper Request;
    Request.mutable_render_info()->set_map_name("/Game/Maps/LivingRoom");
    // Neither changes anything.
    Request.mutable_render_info()->set_sequence_name("/Game/Sequences/Shot_0010");
    // A parameter named after the stencil table and valued "1" still leaves the answer in
    // render-pass mode.
    orsem::ScriptParameter* Parameter = Request.mutable_render_info()->mutable_script_parameters()->add_parameters();
    Parameter->set_name("stencilLayers");
    Parameter->set_value("1");
    // The empty stencil rows are never consulted here, since no stencilLayers knob is expected in
    // render-pass mode.
    ExpectAnswer(Answer(Request), false, {});

    // An envelope without a render-info member is a render-pass request.
    ExpectAnswer(Answer(orsem::RequestWrapper()), false, {});
}

// Stencil mode expects all twelve pass-side knobs, the stencil-ending tooltip and a pass table
// without Cryptomatte. The layer table is checked for its single column and, per the note below,
// no rows.
TEST_F(RenderInfo, StencilModeAddsTheLayerBlockWithoutCryptomatte)
{
    // No map open in a play session: the layer table has its column and no
    // rows, whatever the map name.
    for (const char* MapName :
        {"", "/Game/Maps/LivingRoom", "/Game/Maps/NoSuchMap", "not a path", "/Game/Maps/Living\xc3\xa9"})
    {
        // Tags any failure inside this iteration with the map name being tried, since the same
        // assertions run for each one.
        SCOPED_TRACE(MapName);
        orsem::RequestWrapper Request;
        Request.mutable_render_info()->set_render_mode(orsem::STENCILLAYER);
        Request.mutable_render_info()->set_map_name(MapName);
        // The map names cover empty, plausible, unknown, malformed and non-ASCII input, and all
        // must give the same empty-table answer.
        ExpectAnswer(Answer(Request), true, {});
    }
    // A request that never sets map_name at all must give the same answer as the named cases
    // above.
    orsem::RequestWrapper Unnamed;
    Unnamed.mutable_render_info()->set_render_mode(orsem::STENCILLAYER);
    ExpectAnswer(Answer(Unnamed), true, {});
}

} // namespace
