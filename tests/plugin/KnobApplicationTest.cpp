// Knob values to setting properties: the index, each group's applier, the
// clamp to catalogue bounds, the output settings with their file-name
// patterns, console commands and the work cap.
#include "Core/Logging.h"
#include "KnobValues.h"
#include "MovieRenderPipeline/MoviePipelineConfig.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "VeltrinCustomDeferredPass.h"
#include "VeltrinCustomRenderPasses.h"
#include "VeltrinCustomRenderSettings.h"
#include "VeltrinRenderPassUtils.h"
#include "VeltrinRenderWork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// One configuration with every group's setting and two deferred passes.
class KnobApplication : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The config must exist before any Add call, since Add looks settings up on it.
        Config = NewObject<UMoviePipelineMasterConfig>();
        // The map holds seven groups. DeferredPass has no entry because its knobs go to every
        // object in Passes, so Get with that group would throw from at().
        Settings = {
            {EKnobSettingGroup::AntiAliasing, Add<UMoviePipelineAntiAliasingSetting>()},
            {EKnobSettingGroup::Camera, Add<UMoviePipelineCameraSetting>()},
            {EKnobSettingGroup::Color, Add<UMoviePipelineColorSetting>()},
            {EKnobSettingGroup::GameOverride, Add<UMoviePipelineGameOverrideSetting>()},
            {EKnobSettingGroup::HighRes, Add<UMoviePipelineHighResSetting>()},
            {EKnobSettingGroup::MotionBlur, Add<UMotionBlurSetting>()},
            {EKnobSettingGroup::Output, Add<UMoviePipelineOutputSetting>()},
        };
        // Passes holds two deferred-pass settings of different classes. The tests expect each
        // deferred-pass knob, the overscan and the render mode to be written to both.
        Passes = {Add<UVeltrinCustomDeferredPass>(), Add<UVeltrinDeferredPass_DetailLighting>()};
    }
    // Releases the config made in SetUp. The pointers in Settings and Passes came from it and are
    // not used after this.
    void TearDown() override { DestroyObject(Config); }

    // Returns the config's setting of class T, adding one if it is absent. The static_cast assumes
    // the returned setting really is a T.
    template <typename T>
    T* Add()
    {
        return static_cast<T*>(Config->FindOrAddSettingByClass(T::StaticClass()));
    }
    // Looks up the group's setting with at(), which throws std::out_of_range for a group not in
    // the map. The unchecked cast lets tests ask for the base UMoviePipelineSetting type and hand
    // an applier an object of the wrong class.
    template <typename T>
    T* Get(EKnobSettingGroup Group)
    {
        return static_cast<T*>(Settings.at(Group));
    }
    // Reads entry 0 or 1 of Passes as the custom deferred pass type so its fields can be checked.
    // operator[] does no bounds check.
    UVeltrinCustomDeferredPass* Pass(size_t Index) { return static_cast<UVeltrinCustomDeferredPass*>(Passes[Index]); }

    // Packs the knobs into one KnobInfo in the order given and sends them through ApplyKnobs with
    // the fixture's map and passes. One call can therefore mix knobs of every group.
    void Apply(std::initializer_list<orsem::KnobAttribute> Knobs)
    {
        orsem::KnobInfo Info;
        for (const auto& Knob : Knobs)
        {
            *Info.add_knobs() = Knob;
        }
        ApplyKnobs(Info, Settings, Passes);
    }

    UMoviePipelineMasterConfig* Config = nullptr;
    FKnobSettingMap Settings;
    std::vector<UMoviePipelineSetting*> Passes;
    // Collects the log lines that tests inspect to count warnings and match exact messages.
    FLogCapture Log;
};

// Checks the size of the name index and a sample of its rows. The sampled ids rise with the group,
// from 0 for the first deferred-pass knob to 29 for the motion blur knob.
TEST(KnobSettingIndexTable, HoldsTheThirtyKnobsByRow)
{
    ASSERT_EQ(KnobSettingIndex.size(), 30u);
    // Each row gives a knob name with the group and id the index must hold for it.
    const struct
    {
        const char* Name;
        EKnobSettingGroup Group;
        int32 Id;
    } Rows[] = {
        {"accumulatorIncludesAlpha", EKnobSettingGroup::DeferredPass, 0},
        {"stencilLayers", EKnobSettingGroup::DeferredPass, 4},
        {"removeOccludingLayerShadows", EKnobSettingGroup::DeferredPass, 6},
        {"spatialSampleCount", EKnobSettingGroup::AntiAliasing, 7},
        {"renderWarmUpFrames", EKnobSettingGroup::AntiAliasing, 13},
        {"shutterTiming", EKnobSettingGroup::Camera, 14},
        {"OCIOConfig", EKnobSettingGroup::Color, 15},
        {"disableToneCurve", EKnobSettingGroup::Color, 16},
        {"cinematicQuality", EKnobSettingGroup::GameOverride, 17},
        {"viewDistanceScale", EKnobSettingGroup::GameOverride, 25},
        {"textureSharpnessBias", EKnobSettingGroup::HighRes, 26},
        {"burleySampleCount", EKnobSettingGroup::HighRes, 28},
        {"disableMotionBlur", EKnobSettingGroup::MotionBlur, 29},
    };
    for (const auto& Row : Rows)
    {
        // Names the failing row in the output, since every row shares one loop.
        SCOPED_TRACE(Row.Name);
        const auto Found = KnobSettingIndex.find(Row.Name);
        // ASSERT ends this test before Found is dereferenced when the name is missing.
        ASSERT_NE(Found, KnobSettingIndex.end());
        EXPECT_EQ(Found->second.Group, Row.Group);
        EXPECT_EQ(Found->second.Id, Row.Id);
    }
    // Exact names only; the buttons and the pass table are not applied.
    for (const char* Name : {"SpatialSampleCount", "renderPasses", "updateStencilChannels", "updateRenderPassChannels"})
    {
        // Lookups are case-sensitive: SpatialSampleCount differs from spatialSampleCount only in
        // its first letter and has no entry.
        EXPECT_EQ(KnobSettingIndex.count(Name), 0u) << Name;
    }
}

// Sends one knob for each property of every group, plus one recognised name that its applier
// ignores and one unindexed name, then reads every property back.
TEST_F(KnobApplication, EveryGroupWritesItsProperties)
{
    // A table knob: each row's column entries become stencil actor names.
    orsem::KnobAttribute Layers;
    Layers.set_name("stencilLayers");
    Layers.mutable_table()->add_entries()->add_column_entries("Sofa");
    Layers.mutable_table()->add_entries(); // a row without cells adds nothing
    Layers.mutable_table()->add_entries()->add_column_entries("L\xC3\xA4mp");
    // notAKnob has no index entry and OCIOConfig is recognised but ignored, so neither changes any
    // property checked below.
    Apply({BoolKnob("accumulatorIncludesAlpha", true), BoolKnob("disableMultiSampleEffects", true),
        BoolKnob("use32BitPostProcessMaterials", true), BoolKnob("renderAsCubemap", true), Layers,
        BoolKnob("removeLayerOcclusion", true), BoolKnob("removeOccludingLayerShadows", true),
        IntKnob("spatialSampleCount", 4), IntKnob("temporalSampleCount", 3), IntKnob("renderWarmUpCount", 5),
        BoolKnob("useCameraCutForWarmUp", true), IntKnob("engineWarmUpCount", 6), BoolKnob("renderWarmUpFrames", true),
        IntKnob("shutterTiming", 2), BoolKnob("disableToneCurve", true), BoolKnob("cinematicQuality", false),
        IntKnob("textureStreaming", 0), BoolKnob("useLODZero", false), BoolKnob("disableHLODs", false),
        BoolKnob("useHighQualityShadows", false), IntKnob("shadowDistanceScale", 7),
        FloatKnob("shadowRadiusThreshold", 0.5f), BoolKnob("overrideViewDistanceScale", false),
        IntKnob("viewDistanceScale", 80), FloatKnob("textureSharpnessBias", -0.5f),
        BoolKnob("overrideSubSurfaceScattering", true), IntKnob("burleySampleCount", 128),
        BoolKnob("disableMotionBlur", true), FloatKnob("OCIOConfig", 3.f), BoolKnob("notAKnob", true)});

    // Deferred-pass knobs are applied to both passes, so each field is checked on each pass.
    for (size_t I = 0; I < 2; ++I)
    {
        SCOPED_TRACE(I);
        EXPECT_TRUE(Pass(I)->bAccumulatorIncludesAlpha);
        EXPECT_TRUE(Pass(I)->bDisableMultisampleEffects);
        EXPECT_TRUE(Pass(I)->bUse32BitPostProcessMaterials);
        EXPECT_TRUE(Pass(I)->bRenderCubemap);
        // The empty middle row adds no name. Each of the two escaped bytes reads back as one
        // question mark.
        EXPECT_EQ(Pass(I)->StencilActorNames, (std::vector<std::string>{"Sofa", "L??mp"}));
        EXPECT_TRUE(Pass(I)->bRemoveOcclusionFromStencils);
        EXPECT_TRUE(Pass(I)->bRemoveOccludingLayerShadows);
    }
    const auto* AntiAliasing = Get<UMoviePipelineAntiAliasingSetting>(EKnobSettingGroup::AntiAliasing);
    EXPECT_EQ(AntiAliasing->SpatialSampleCount, 4);
    EXPECT_EQ(AntiAliasing->TemporalSampleCount, 3);
    EXPECT_EQ(AntiAliasing->RenderWarmUpCount, 5);
    EXPECT_TRUE(AntiAliasing->bUseCameraCutForWarmUp);
    EXPECT_EQ(AntiAliasing->EngineWarmUpCount, 6);
    EXPECT_TRUE(AntiAliasing->bRenderWarmUpFrames);
    // Shutter index 2 selects FrameClose; the next test shows index 0 selecting FrameOpen.
    EXPECT_EQ(Get<UMoviePipelineCameraSetting>(EKnobSettingGroup::Camera)->ShutterTiming,
        EMoviePipelineShutterTiming::FrameClose);
    // OCIOConfig reached this same color setting with 3.0, but it changes nothing checked here.
    EXPECT_TRUE(Get<UMoviePipelineColorSetting>(EKnobSettingGroup::Color)->bDisableToneCurve);
    const auto* Game = Get<UMoviePipelineGameOverrideSetting>(EKnobSettingGroup::GameOverride);
    EXPECT_FALSE(Game->bCinematicQualitySettings);
    // Texture-streaming index 0 selects None; the next test shows index 1 selecting Disabled.
    EXPECT_EQ(Game->TextureStreaming, EMoviePipelineTextureStreamingMethod::None);
    EXPECT_FALSE(Game->bUseLODZero);
    EXPECT_FALSE(Game->bDisableHLODs);
    EXPECT_FALSE(Game->bUseHighQualityShadows);
    EXPECT_EQ(Game->ShadowDistanceScale, 7);
    EXPECT_FLOAT_EQ(Game->ShadowRadiusThreshold, 0.5f);
    EXPECT_FALSE(Game->bOverrideViewDistanceScale);
    EXPECT_EQ(Game->ViewDistanceScale, 80);
    const auto* HighRes = Get<UMoviePipelineHighResSetting>(EKnobSettingGroup::HighRes);
    EXPECT_FLOAT_EQ(HighRes->TextureSharpnessBias, -0.5f);
    EXPECT_TRUE(HighRes->bOverrideSubSurfaceScattering);
    EXPECT_EQ(HighRes->BurleySampleCount, 128);
    EXPECT_TRUE(Get<UMotionBlurSetting>(EKnobSettingGroup::MotionBlur)->bDisableMotionBlur);
    // Nothing above is out of bounds or foreign to its applier.
    for (const FLogLine& Line : Log.Lines())
    {
        // Only warnings are checked. Every value above is inside its bounds and reached its own
        // group's applier, and notAKnob logs no warning.
        EXPECT_NE(Line.Verbosity, ELogVerbosity::Warning) << Line.Message;
    }
}

// Sends antiAliasingMethod alone for each option, then checks both the override flag and the
// method written.
TEST_F(KnobApplication, EnumIndicesMapToEngineValues)
{
    auto* AntiAliasing = Get<UMoviePipelineAntiAliasingSetting>(EKnobSettingGroup::AntiAliasing);
    const struct
    {
        int32 Option;
        bool bOverride;
        EAntiAliasingMethod Method;
    } Methods[] = {{0, false, AAM_None}, {1, true, AAM_None}, {2, true, AAM_FXAA}, {3, true, AAM_TemporalAA},
        {4, true, AAM_MSAA}, {5, true, AAM_None}, {-1, false, AAM_None}};
    // Options 1 to 4 set the override and pick None, FXAA, TemporalAA and MSAA. Option 0 clears
    // the override, 5 sets it with None, and -1 clears it. In every case except 2 the method ends
    // at None.
    for (const auto& Case : Methods)
    {
        SCOPED_TRACE(Case.Option);
        // Presetting FXAA each round shows that options 0, 5 and -1 overwrite the method with None
        // rather than leaving it as it was.
        AntiAliasing->AntiAliasingMethod = AAM_FXAA;
        Apply({IntKnob("antiAliasingMethod", Case.Option)});
        EXPECT_EQ(AntiAliasing->bOverrideAntiAliasing, Case.bOverride);
        EXPECT_EQ(AntiAliasing->AntiAliasingMethod, Case.Method);
    }

    // Shutter timing and texture streaming outside 0 to 2 keep the engine's value.
    auto* Camera = Get<UMoviePipelineCameraSetting>(EKnobSettingGroup::Camera);
    auto* Game = Get<UMoviePipelineGameOverrideSetting>(EKnobSettingGroup::GameOverride);
    // Index 0 gives FrameOpen and index 1 gives Disabled. The out-of-range pair below must leave
    // these values alone.
    Apply({IntKnob("shutterTiming", 0), IntKnob("textureStreaming", 1)});
    EXPECT_EQ(Camera->ShutterTiming, EMoviePipelineShutterTiming::FrameOpen);
    EXPECT_EQ(Game->TextureStreaming, EMoviePipelineTextureStreamingMethod::Disabled);
    Apply({IntKnob("shutterTiming", 3), IntKnob("textureStreaming", -1)});
    // 3 and -1 lie outside 0 to 2, so the values from the previous apply stay.
    EXPECT_EQ(Camera->ShutterTiming, EMoviePipelineShutterTiming::FrameOpen);
    EXPECT_EQ(Game->TextureStreaming, EMoviePipelineTextureStreamingMethod::Disabled);
}

TEST_F(KnobApplication, ValuesOutsideTheirCatalogueBoundsAreClampedWithAWarning)
{
    auto* AntiAliasing = Get<UMoviePipelineAntiAliasingSetting>(EKnobSettingGroup::AntiAliasing);
    auto* Game = Get<UMoviePipelineGameOverrideSetting>(EKnobSettingGroup::GameOverride);
    auto* HighRes = Get<UMoviePipelineHighResSetting>(EKnobSettingGroup::HighRes);
    // A sample count sent with only a float value reads as 0.
    Apply({FloatKnob("spatialSampleCount", 8.f), IntKnob("temporalSampleCount", -3), IntKnob("burleySampleCount", 5000),
        IntKnob("shadowDistanceScale", 0), FloatKnob("shadowRadiusThreshold", std::nanf("")),
        FloatKnob("textureSharpnessBias", -4.f), IntKnob("renderWarmUpCount", -1), IntKnob("viewDistanceScale", -7)});
    // The float-only value reads as 0 and is raised to the lower bound 1, with the warning checked
    // below.
    EXPECT_EQ(AntiAliasing->SpatialSampleCount, 1);
    // -3 is raised to the lower bound 1.
    EXPECT_EQ(AntiAliasing->TemporalSampleCount, 1);
    // 5000 is lowered to the upper bound 1024.
    EXPECT_EQ(HighRes->BurleySampleCount, 1024);
    EXPECT_EQ(Game->ShadowDistanceScale, 1); // the least whole number in 0.1 to 10
    // A NaN threshold is replaced by the lower bound 0.001.
    EXPECT_FLOAT_EQ(Game->ShadowRadiusThreshold, 0.001f);
    // -4 is raised to the lower bound -1.
    EXPECT_FLOAT_EQ(HighRes->TextureSharpnessBias, -1.f);
    // -1 is raised to the lower bound 0.
    EXPECT_EQ(AntiAliasing->RenderWarmUpCount, 0);
    EXPECT_EQ(Game->ViewDistanceScale, -7); // sent without bounds: as is
    // The warning gives the knob name, the value as read, both bounds and the value used in its
    // place.
    EXPECT_TRUE(Log.Contains("VeltrinServerLog", ELogVerbosity::Warning,
        "The knob spatialSampleCount has the value 0, outside its bounds 1 to 2000000000; 1 is used instead."));
    // A copy of the lines, taken once for the counts below.
    const std::vector<FLogLine> Lines = Log.Lines();
    for (const char* Name : {"temporalSampleCount", "burleySampleCount", "shadowDistanceScale", "shadowRadiusThreshold",
             "textureSharpnessBias", "renderWarmUpCount"})
    {
        // rfind with a start position of 0 can only match at the front, so the lambda tests
        // whether the message begins with this prefix.
        const std::string Start = std::string("The knob ") + Name + " has the value";
        // Each clamped knob warns exactly once.
        EXPECT_EQ(std::count_if(Lines.begin(), Lines.end(),
                      [&Start](const FLogLine& Line) { return Line.Message.rfind(Start, 0) == 0; }),
            1)
            << Name;
    }
    // Seven lines: the spatialSampleCount warning plus the six counted above. viewDistanceScale
    // has no bounds and adds none.
    EXPECT_EQ(Lines.size(), 7u);
}

// Calls each group's applier directly, first with objects it does not handle and then with ids
// that belong to other groups.
TEST_F(KnobApplication, AppliersIgnoreOtherClassesAndWarnAboutForeignIds)
{
    // The escaped byte in the name appears as a question mark in every warning below.
    const orsem::KnobAttribute Knob = BoolKnob("some\xFFknob", true);
    auto* Color = Get<UMoviePipelineColorSetting>(EKnobSettingGroup::Color);
    // The wrong class: nothing written, nothing logged.
    ApplyColorKnob(Get<UMoviePipelineSetting>(EKnobSettingGroup::HighRes), 16, Knob);
    // The deferred-pass applier given a high-res setting, and the motion blur applier given null,
    // write and log nothing, like the color applier above.
    ApplyDeferredPassKnob(Get<UMoviePipelineSetting>(EKnobSettingGroup::HighRes), 3, Knob);
    ApplyMotionBlurKnob(nullptr, 29, Knob);
    EXPECT_FALSE(Color->bDisableToneCurve);
    // None of the three calls logged anything.
    EXPECT_TRUE(Log.Lines().empty());

    // From here each applier gets its own class but an id from another group, for example 14, the
    // shutterTiming id, for anti-aliasing. Each such call logs one warning.
    ApplyAntiAliasingKnob(Get<UMoviePipelineSetting>(EKnobSettingGroup::AntiAliasing), 14, Knob);
    ApplyCameraKnob(Get<UMoviePipelineSetting>(EKnobSettingGroup::Camera), 13, Knob);
    // 17 is the cinematicQuality id, so the color applier warns.
    ApplyColorKnob(Color, 17, Knob);
    ApplyColorKnob(Color, 15, Knob); // recognised and ignored
    // Id 7 is spatialSampleCount, which the deferred-pass applier does not take.
    ApplyDeferredPassKnob(Passes[0], 7, Knob);
    ApplyGameOverrideKnob(Get<UMoviePipelineSetting>(EKnobSettingGroup::GameOverride), 26, Knob);
    ApplyHighResKnob(Get<UMoviePipelineSetting>(EKnobSettingGroup::HighRes), 29, Knob);
    ApplyMotionBlurKnob(Get<UMoviePipelineSetting>(EKnobSettingGroup::MotionBlur), 0, Knob);
    for (const char* Text : {"The knob some?knob is not an anti-aliasing setting attribute.",
             "The knob some?knob is not a camera setting attribute.",
             "The knob some?knob is not a color setting attribute.",
             "The knob some?knob is not a deferred pass attribute.",
             "The knob some?knob is not a game override setting attribute.",
             "The knob some?knob is not a high res setting attribute.",
             "The knob some?knob is not a motion blur setting attribute."})
    {
        EXPECT_TRUE(Log.Contains("VeltrinServerLog", ELogVerbosity::Warning, Text)) << Text;
    }
    // Seven warnings, one per applier; the call with id 15 adds none.
    EXPECT_EQ(Log.Lines().size(), 7u);
    // No call gave the color applier id 16, so the tone curve stays false.
    EXPECT_FALSE(Color->bDisableToneCurve);
}

// Turns a base name into a format containing {frame_number} plus a zero-pad width. In these cases
// the leftmost token picks the token text and every copy of that exact text is replaced. The width
// is the count of # signs or the digits after %.
TEST(FrameNumberPattern, TokensBecomeFrameNumberAndPadding)
{
    const struct
    {
        const char* BaseName;
        const char* Format;
        int32 Digits;
    } Cases[] = {
        {"shot.####", "shot.{frame_number}", 4}, {"shot.%05d", "shot.{frame_number}", 5}, {"shot", "shot", 0},
        {"a#b%03dc", "a{frame_number}b%03dc", 1}, // the leftmost token only
        {"x%2dy%2d", "x{frame_number}y{frame_number}", 2},
        {"s.##.###", "s.{frame_number}.{frame_number}#", 2}, // the shorter token also inside the longer run
        {"%d", "%d", 0},                                     // no digits: not a token
        {"p%99999999999d", "p{frame_number}", 0},            // a width no padding can have
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.BaseName);
        // "s.##.###" takes "##" as its token, so the first two signs of each run are replaced and
        // the third sign stays. "%d" has no width and is left as is. An unrepresentable width
        // still replaces the token but gives 0 digits.
        const auto [Format, Digits] = ConvertFrameNumberPattern(Case.BaseName);
        EXPECT_EQ(Format, Case.Format);
        EXPECT_EQ(Digits, Case.Digits);
    }
}

// Copies the size, frame range, overscan and render mode from a render request. When output
// parameters are present, it also copies the directory and file-name pattern.
TEST_F(KnobApplication, OutputSettingsFromTheRequest)
{
    auto* Output = Get<UMoviePipelineOutputSetting>(EKnobSettingGroup::Output);
    orsem::RequestRender Render;
    // Without output parameters, the single requested frame sets the range.
    Render.mutable_info()->set_frame(7);
    Render.mutable_info()->set_output_width(160);
    Render.mutable_info()->set_output_height(90);
    Render.mutable_info()->set_overscan(12);
    Render.mutable_render_options()->set_render_mode(orsem::STENCILLAYER);
    // Kept to show that a request without a file path leaves the directory unchanged.
    const std::string DefaultDirectory = Output->OutputDirectory.Path;
    ApplyOutputSettings(Output, Render, Passes);
    EXPECT_EQ(Output->OutputResolution.X, 160);
    EXPECT_EQ(Output->OutputResolution.Y, 90);
    EXPECT_TRUE(Output->bUseCustomPlaybackRange);
    EXPECT_EQ(Output->CustomStartFrame, 7);
    // The end frame is one past the start: 7 gives 8.
    EXPECT_EQ(Output->CustomEndFrame, 8);
    EXPECT_EQ(Output->OutputDirectory.Path, DefaultDirectory);
    for (size_t I = 0; I < 2; ++I)
    {
        // The request's overscan is written to every pass as PixelOverdraw, and STENCILLAYER maps
        // to StencilLayer.
        EXPECT_EQ(Pass(I)->PixelOverdraw, 12);
        EXPECT_EQ(Pass(I)->RenderMode, ERenderMode::StencilLayer);
    }

    auto* Parameters = Render.mutable_output_parameters();
    Parameters->set_file_path("C:/renders/shot.####.exr");
    // With output parameters present, their start and end frames replace the single frame.
    Parameters->set_start_frame(10);
    Parameters->set_end_frame(20);
    // With no render mode in the request, the passes take RenderPass, as checked below.
    Render.mutable_render_options()->clear_render_mode();
    ApplyOutputSettings(Output, Render, Passes);
    EXPECT_EQ(Output->CustomStartFrame, 10);
    // The end is one past the last frame sent: 20 becomes 21.
    EXPECT_EQ(Output->CustomEndFrame, 21);
    // The directory is the path before the last separator. The file name loses its extension
    // before the pattern is converted, giving shot.{frame_number} with 4 digits.
    EXPECT_EQ(Output->OutputDirectory.Path, "C:/renders");
    EXPECT_EQ(Output->FileNameFormat, "shot.{frame_number}");
    EXPECT_EQ(Output->ZeroPadFrameNumbers, 4);
    EXPECT_EQ(Pass(1)->RenderMode, ERenderMode::RenderPass);

    // Cases for forward slashes, backslashes, and a bare file name whose directory comes out
    // empty. In plate.v2.##.exr only the final extension is dropped.
    const struct
    {
        const char* Path;
        const char* Directory;
        const char* Format;
        int32 Digits;
    } Paths[] = {{"/tmp/out/shot.%05d.exr", "/tmp/out", "shot.{frame_number}", 5},
        {"C:\\renders\\shot.exr", "C:\\renders", "shot", 0}, {"plate.v2.##.exr", "", "plate.v2.{frame_number}", 2}};
    for (const auto& Case : Paths)
    {
        SCOPED_TRACE(Case.Path);
        Parameters->set_file_path(Case.Path);
        ApplyOutputSettings(Output, Render, Passes);
        EXPECT_EQ(Output->OutputDirectory.Path, Case.Directory);
        EXPECT_EQ(Output->FileNameFormat, Case.Format);
        EXPECT_EQ(Output->ZeroPadFrameNumbers, Case.Digits);
    }
}

// Copies console variables and the start and end commands into a console-variable setting.
TEST_F(KnobApplication, ConsoleCommandsKeepTheLastValueAndEmptyCommands)
{
    auto* Variables = Add<UMoviePipelineConsoleVariableSetting>();
    orsem::ConsoleCommands Commands;
    // r.A comes twice, and the map keeps the later value, 3.
    for (const auto& [Name, Value] : {std::pair{"r.A", 1.f}, std::pair{"r.B", 2.f}, std::pair{"r.A", 3.f}})
    {
        auto* Variable = Commands.add_variables();
        Variable->set_name(Name);
        Variable->set_value(Value);
    }
    Commands.add_start_console_commands("stat fps");
    // An empty command is kept as sent.
    Commands.add_start_console_commands("");
    // The escaped byte is stored as a question mark.
    Commands.add_end_console_commands("stat n\xE9");
    ApplyConsoleCommands(Commands, Variables);
    EXPECT_EQ(Variables->ConsoleVariables, (std::map<std::string, float>{{"r.A", 3.f}, {"r.B", 2.f}}));
    EXPECT_EQ(Variables->StartConsoleCommands, (std::vector<std::string>{"stat fps", ""}));
    EXPECT_EQ(Variables->EndConsoleCommands, (std::vector<std::string>{"stat n?"}));

    // A setting of another class and a null pointer both leave the console-variable setting
    // untouched, so its start list keeps two entries instead of growing.
    ApplyConsoleCommands(Commands, Get<UMoviePipelineSetting>(EKnobSettingGroup::Color));
    ApplyConsoleCommands(Commands, nullptr);
    EXPECT_EQ(Variables->StartConsoleCommands.size(), 2u);
}

// CheckRenderWork multiplies the samples per frame by the output pixels and refuses any product
// above the given cap, writing the reason into Error.
TEST_F(KnobApplication, WorkAboveTheCapIsRefused)
{
    auto* AntiAliasing = Get<UMoviePipelineAntiAliasingSetting>(EKnobSettingGroup::AntiAliasing);
    AntiAliasing->SpatialSampleCount = 4;
    AntiAliasing->TemporalSampleCount = 2;
    AntiAliasing->RenderWarmUpCount = 2;
    AntiAliasing->EngineWarmUpCount = 0;
    std::string Error;
    // (4 x 2 + 2) samples of 10 x 10 pixels.
    EXPECT_TRUE(CheckRenderWork(*Config, 10, 10, 1000, Error));
    // 10 samples times 100 pixels make 1000, so a cap of 999 refuses. Engine warm-up is set to 0
    // here so it cannot change the count.
    EXPECT_FALSE(CheckRenderWork(*Config, 10, 10, 999, Error));
    // The message gives the samples, the pixels per sample and the cap.
    EXPECT_EQ(Error, "The render asks for 10 samples of 100 pixels, more than the server's limit of 999 "
                     "sample-pixels per frame. Lower the sample or warm-up counts or the output size.");
    // Cube faces count six times; the largest counts cannot overflow.
    Pass(1)->bRenderCubemap = true;
    // With one pass rendering a cubemap, 1000 becomes 6000, so 5999 refuses and 6000 passes.
    EXPECT_FALSE(CheckRenderWork(*Config, 10, 10, 5999, Error));
    EXPECT_TRUE(CheckRenderWork(*Config, 10, 10, 6000, Error));
    AntiAliasing->SpatialSampleCount = 2000000000;
    AntiAliasing->TemporalSampleCount = 2000000000;
    // 2000000000 x 2000000000 samples times 65535 x 65535 pixels is about 1.7 x 10^28, far beyond
    // a 64-bit integer, and the check still refuses.
    EXPECT_FALSE(CheckRenderWork(*Config, 65535, 65535, DefaultMaxRenderWork, Error));
}

// Overscan pads each side of the output, so the padded size counts as work. Overscans that are too
// large or negative are refused with their own messages.
TEST_F(KnobApplication, OverdrawCountsAsWorkAndIsBounded)
{
    auto* AntiAliasing = Get<UMoviePipelineAntiAliasingSetting>(EKnobSettingGroup::AntiAliasing);
    AntiAliasing->SpatialSampleCount = 1;
    AntiAliasing->TemporalSampleCount = 1;
    AntiAliasing->RenderWarmUpCount = 0;
    AntiAliasing->EngineWarmUpCount = 0;
    std::string Error;
    // A pad of 5 makes 10 x 10 images 20 x 20.
    Pass(1)->PixelOverdraw = 5;
    EXPECT_TRUE(CheckRenderWork(*Config, 10, 10, 400, Error)) << Error;
    EXPECT_FALSE(CheckRenderWork(*Config, 10, 10, 399, Error));
    // The message reports the padded pixel count.
    EXPECT_NE(Error.find("1 samples of 400 pixels"), std::string::npos) << Error;
    // A pad that no render target can hold is refused for its size.
    Pass(1)->PixelOverdraw = 2000000000;
    EXPECT_FALSE(CheckRenderWork(*Config, 10, 10, DefaultMaxRenderWork, Error));
    EXPECT_EQ(Error, "The output size 10 x 10 with an overscan of 2000000000 makes images of 4000000010 x 4000000010 "
                     "pixels, larger than the largest size the server renders, 16384 x 16384.");
    // A negative overscan gets a message of its own.
    Pass(1)->PixelOverdraw = -3;
    EXPECT_FALSE(CheckRenderWork(*Config, 10, 10, DefaultMaxRenderWork, Error));
    EXPECT_EQ(Error, "The overscan -3 is negative; it must be 0 or more pixels.");
}

// CheckRenderMemory compares an estimate of image memory with a budget in MiB and explains any
// refusal in Error.
TEST_F(KnobApplication, MemoryEstimateAboveTheBudgetIsRefused)
{
    auto* AntiAliasing = Get<UMoviePipelineAntiAliasingSetting>(EKnobSettingGroup::AntiAliasing);
    AntiAliasing->SpatialSampleCount = 1;
    AntiAliasing->TemporalSampleCount = 1;
    std::string Error;
    // The main image and one more deferred pass: 160 + 96 bytes a pixel,
    // 1000 x 1000 pixels make 244.1 MiB.
    EXPECT_TRUE(CheckRenderMemory(*Config, 1000, 1000, 245, Error)) << Error;
    EXPECT_FALSE(CheckRenderMemory(*Config, 1000, 1000, 244, Error));
    EXPECT_EQ(Error, "The render of 1000 x 1000 pixels (overscan 0) needs about 245 MiB of memory, above the render "
                     "memory budget of 244 MiB (RenderMemoryBudgetMiB). Lower the output size, the overscan or the "
                     "passes.");

    // What each kind of image adds: the estimate grows with every one.
    const double Plain = EstimateRenderMemoryBytes(*Config, 1000, 1000);
    // Two spatial samples instead of one raise the estimate.
    AntiAliasing->SpatialSampleCount = 2;
    const double Accumulated = EstimateRenderMemoryBytes(*Config, 1000, 1000);
    EXPECT_GT(Accumulated, Plain);
    // Adds a post-process pass to pass 0.
    Pass(0)->PostProcessPasses.push_back({"WorldNormal", {}});
    const double WithPostProcess = EstimateRenderMemoryBytes(*Config, 1000, 1000);
    EXPECT_GT(WithPostProcess, Accumulated);
    // With the post-process pass in place, a cubemap more than doubles the estimate.
    Pass(0)->bRenderCubemap = true;
    const double Cubemap = EstimateRenderMemoryBytes(*Config, 1000, 1000);
    EXPECT_GT(Cubemap, 2 * WithPostProcess);
    // A stencil actor name adds to the cubemap estimate.
    Pass(0)->StencilActorNames = {"Chair"};
    EXPECT_GT(EstimateRenderMemoryBytes(*Config, 1000, 1000), Cubemap);

    // A tiny output with a huge overscan is priced by its padded size
    // (16384 x 16356 here): far above a budget of 8 GiB.
    Pass(0)->bRenderCubemap = false;
    Pass(0)->StencilActorNames.clear();
    Pass(1)->PixelOverdraw = 8160;
    // 64 + 2 x 8160 = 16384 and 36 + 2 x 8160 = 16356. The budget is 8192 MiB, and the message
    // shows the unpadded size together with the overscan.
    EXPECT_FALSE(CheckRenderMemory(*Config, 64, 36, 8192, Error));
    EXPECT_NE(Error.find("64 x 36 pixels (overscan 8160) needs about"), std::string::npos) << Error;
}

// A nonzero setting is the budget as is. At 0, the budget is half the smallest nonzero limit in
// MiB, or int32's maximum when every limit is 0.
TEST(RenderMemoryBudget, SettingOrHalfTheSmallestLimit)
{
    constexpr int64 GiB = 1024LL * 1024 * 1024;
    const struct
    {
        int32 Setting;
        FRenderMemoryLimits Limits;
        int64 ExpectedMiB;
    } Cases[] = {
        {3000, {16 * GiB, 2 * GiB, 1 * GiB}, 3000},
        {0, {16 * GiB, 0, 0}, 8192},
        {0, {16 * GiB, 3 * GiB, 0}, 1536},
        {0, {16 * GiB, 3 * GiB, 2 * GiB}, 1024},
        {0, {0, 0, 4 * GiB}, 2048},
        {0, {0, 0, 0}, std::numeric_limits<int32>::max()},
    };
    for (const auto& Case : Cases)
    {
        // For example, limits of 16, 3 and 2 GiB give half of 2 GiB, which is 1024 MiB, and a lone
        // 4 GiB group limit gives 2048. A zero limit counts as absent. On failure, the three
        // limits print in field order.
        EXPECT_EQ(ResolveRenderMemoryBudgetMiB(Case.Setting, Case.Limits), Case.ExpectedMiB)
            << Case.Setting << " " << Case.Limits.PhysicalBytes << " " << Case.Limits.AddressSpaceLeftBytes << " "
            << Case.Limits.ControlGroupBytes;
    }
    // This process's own limits are read: physical memory at least.
    EXPECT_GT(ReadRenderMemoryLimits().PhysicalBytes, 0);
}

// The setting's overrides go into the console variables on initialise and come back out on
// shutdown.
TEST(MotionBlurSetting, OverridesHoldOnlyDuringTheRender)
{
    IConsoleVariable* Quality = IConsoleManager::Get().FindConsoleVariable("r.MotionBlurQuality");
    IConsoleVariable* Amount = IConsoleManager::Get().FindConsoleVariable("r.MotionBlur.Amount");
    IConsoleVariable* Max = IConsoleManager::Get().FindConsoleVariable("r.MotionBlur.Max");
    // Stops here if any variable is not registered, since each pointer is used below.
    ASSERT_TRUE(Quality && Amount && Max);
    // Known starting values, so the writes and restores below can be told apart.
    Quality->ForceSet("3", EConsoleVariableSetBy::Constructor);
    Amount->ForceSet("0.25", EConsoleVariableSetBy::Constructor);
    Max->ForceSet("7", EConsoleVariableSetBy::Constructor);

    FLogCapture Log;
    auto* Setting = NewObject<UMotionBlurSetting>();
    // All switches off: only the two lines.
    Setting->OnMoviePipelineInitialized(nullptr);
    // With no switch on, initialise changes neither variable.
    EXPECT_EQ(Quality->GetInt(), 3);
    EXPECT_FLOAT_EQ(Amount->GetFloat(), 0.25f);
    Setting->OnMoviePipelineShutdown(nullptr);
    // Both lines are logged even when no override is on.
    EXPECT_TRUE(Log.Contains("VeltrinServerLog", ELogVerbosity::Log, "Applying Motion Blur settings and cvars."));
    EXPECT_TRUE(Log.Contains("VeltrinServerLog", ELogVerbosity::Log, "Restoring Motion Blur settings and cvars."));

    Setting->bDisableMotionBlur = true;
    Setting->bOverrideMotionBlurAmount = true;
    Setting->MotionBlurAmount = 0.5f;
    Setting->OnMoviePipelineInitialized(nullptr);
    // Disabling motion blur sets quality to 0, and the amount override writes 0.5. Max has no
    // override and keeps 7.
    EXPECT_EQ(Quality->GetInt(), 0);
    EXPECT_FLOAT_EQ(Amount->GetFloat(), 0.5f);
    EXPECT_FLOAT_EQ(Max->GetFloat(), 7.f);
    Setting->OnMoviePipelineShutdown(nullptr);
    // Shutdown brings back the starting values 3 and 0.25.
    EXPECT_EQ(Quality->GetInt(), 3);
    EXPECT_FLOAT_EQ(Amount->GetFloat(), 0.25f);

    // A disabled setting touches nothing.
    Setting->SetIsEnabled(false);
    // After SetIsEnabled(false), initialise leaves quality at 3.
    Setting->OnMoviePipelineInitialized(nullptr);
    EXPECT_EQ(Quality->GetInt(), 3);
    Setting->OnMoviePipelineShutdown(nullptr);
    // The three variables are left at these values once the test ends.
    Quality->ForceSet("4", EConsoleVariableSetBy::Constructor);
    Amount->ForceSet("-1", EConsoleVariableSetBy::Constructor);
    Max->ForceSet("-1", EConsoleVariableSetBy::Constructor);
    DestroyObject(Setting);
}

// BuildNewProcessCommandLine appends -dpcvars and -execcmds to a new process's command line, with
// one name=value entry per active override.
TEST(MotionBlurSetting, CommandLineForASeparateProcess)
{
    auto* Setting = NewObject<UMotionBlurSetting>();
    // A fresh URL and line for each call; the URL must come back unchanged.
    const auto Arguments = [Setting] {
        std::string Url = "?url";
        std::string Line = "-existing";
        Setting->BuildNewProcessCommandLine(Url, Line);
        EXPECT_EQ(Url, "?url");
        return Line;
    };
    // With no override on, both flags are still appended, empty.
    EXPECT_EQ(Arguments(), "-existing -dpcvars= -execcmds=");
    Setting->bOverrideMotionBlurMax = true;
    Setting->MotionBlurMax = 3.f;
    // The value prints with one decimal, and each entry ends in a comma.
    EXPECT_EQ(Arguments(), "-existing -dpcvars=r.MotionBlur.Max=3.0, -execcmds=");
    Setting->bDisableMotionBlur = true;
    Setting->bOverrideMotionBlurAmount = true;
    Setting->MotionBlurMax = 5.f;
    // MotionBlurAmount was never set in this test, so 0.5 is the new object's own value. The
    // entries come in the order quality, amount, max.
    EXPECT_EQ(Arguments(),
        "-existing -dpcvars=r.MotionBlurQuality=0,r.MotionBlur.Amount=0.5,r.MotionBlur.Max=5.0, -execcmds=");
    Setting->SetIsEnabled(false);
    // A disabled setting appends nothing.
    EXPECT_EQ(Arguments(), "-existing");

    // Reflected as the editor and configurations see it.
    const UClass* Class = UMotionBlurSetting::StaticClass();
    // The class path, category, edit condition and display text are what the editor and saved
    // configurations read.
    EXPECT_EQ(Class->GetPathName(), "/Script/VeltrinServer.MotionBlurSetting");
    const FProperty* Amount = Class->FindProperty("MotionBlurAmount");
    ASSERT_NE(Amount, nullptr);
    EXPECT_EQ(Amount->Category, "Motion Blur Settings|Overrides");
    // MotionBlurAmount is editable only while motion blur is on and its override flag is set.
    EXPECT_EQ(Amount->EditCondition, "!bDisableMotionBlur && bOverrideMotionBlurAmount");
    EXPECT_EQ(Setting->GetDisplayText(), "Motion Blur");
    DestroyObject(Setting);
}

} // namespace
