// A render request to a render configuration: which settings and passes it
// gets, the fixed values, the knobs, cameras and console variables, and the
// output for the client or for files.
#include "Content/Material.h"
#include "Core/Logging.h"
#include "MovieRenderPipeline/MoviePipelineConfig.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "ProjectContent.h"
#include "VeltrinCacheImageOutput.h"
#include "VeltrinCustomDeferredPass.h"
#include "VeltrinCustomRenderManager.h"
#include "VeltrinCustomRenderPasses.h"
#include "VeltrinCustomRenderSettings.h"
#include "VeltrinMoviePipelineEXROutput.h"
#include "VeltrinObjectIdRenderPass.h"

#include <gtest/gtest.h>

// A single forwarding point to the manager's LoadRenderArguments, used by the fixture's Load; a
// change to that method's parameters or result type has to be mirrored here.
struct FVeltrinRenderManagerTestAccess
{
    static uint8 LoadRenderArguments(
        UVeltrinCustomRenderManager& Manager, const orsem::RequestWrapper& Request, UMoviePipelineMasterConfig* Config)
    {
        return Manager.LoadRenderArguments(Request, Config);
    }
};

namespace {

// Builds the smallest render request every test starts from: frame 5, a 160x90 output, overscan 3,
// a map and a sequence path and unit conversion off. The final call creates the render options so
// the message is present but holds no knobs, which the first test treats as the empty case.
orsem::RequestWrapper RenderRequest()
{
    orsem::RequestWrapper Request;
    orsem::RequiredRenderInfo* Info = Request.mutable_render()->mutable_info();
    Info->set_frame(5);
    Info->set_output_width(160);
    Info->set_output_height(90);
    // The overscan of 3 is expected back as the deferred pass's PixelOverdraw and as the EXR
    // output's Overscan.
    Info->set_overscan(3);
    Info->set_unreal_map_name("/Game/Maps/LivingRoom");
    Info->set_unreal_sequence_name("/Game/Sequences/Orbit");
    Info->set_convert_to_tavik_units(false);
    Request.mutable_render()->mutable_render_options();
    return Request;
}

// Appends a renderPasses table knob to the no-rerender list, with one single-cell row per name; a
// second call adds a second table knob rather than extending the first.
void SelectPasses(orsem::RequestWrapper& Request, std::initializer_list<const char*> Names)
{
    orsem::KnobAttribute* Table =
        Request.mutable_render()->mutable_render_options()->mutable_knobs_no_trigger_rerender()->add_knobs();
    Table->set_name("renderPasses");
    Table->set_type(orsem::KnobAttribute::TABLE);
    for (const char* Name : Names)
    {
        Table->mutable_table()->add_entries()->add_column_entries(Name);
    }
}

// Opens the example project content and creates a fresh manager before each test; every
// configuration made by Load is kept so TearDown can destroy them before the manager, and both
// before the content closes.
class LoadRenderArguments : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OpenExampleProjectContent();
        Manager = NewObject<UVeltrinCustomRenderManager>();
    }
    void TearDown() override
    {
        for (UMoviePipelineMasterConfig* Config : Configs)
        {
            DestroyObject(Config);
        }
        DestroyObject(Manager);
        CloseProjectContent();
    }

    // Each call builds a new configuration, so a test that loads twice gets two independent ones.
    // A non-zero result is only an EXPECT failure, so the test goes on with whatever the
    // configuration holds.
    UMoviePipelineMasterConfig* Load(const orsem::RequestWrapper& Request)
    {
        auto* Config = NewObject<UMoviePipelineMasterConfig>();
        Configs.push_back(Config);
        EXPECT_EQ(FVeltrinRenderManagerTestAccess::LoadRenderArguments(*Manager, Request, Config), 0);
        return Config;
    }
    // Keeps the order in which the configuration returns its user settings, so the first test also
    // checks the order the settings are added in.
    static std::vector<std::string> ClassNames(const UMoviePipelineMasterConfig* Config)
    {
        std::vector<std::string> Names;
        for (const UMoviePipelineSetting* Setting : Config->GetUserSettings())
        {
            Names.push_back(Setting->GetClass()->GetName());
        }
        return Names;
    }

    UVeltrinCustomRenderManager* Manager = nullptr;
    std::vector<UMoviePipelineMasterConfig*> Configs;
    // Captures log lines for the whole test, so messages written during Load, such as the clamp
    // warning, can be searched afterwards.
    FLogCapture Log;
};

TEST_F(LoadRenderArguments, EmptyOptionsGiveTheSettingsTheBasePassAndTheCacheOutput)
{
    const UMoviePipelineMasterConfig* Config = Load(RenderRequest());
    EXPECT_EQ(
        ClassNames(Config), (std::vector<std::string>{"MoviePipelineAntiAliasingSetting", "MoviePipelineCameraSetting",
                                "MoviePipelineColorSetting", "MoviePipelineGameOverrideSetting",
                                "MoviePipelineHighResSetting", "MotionBlurSetting", "MoviePipelineOutputSetting",
                                "VeltrinCustomDeferredPass", "VeltrinCacheImageOutput"}));
    const auto* Pass = Config->FindSetting<UVeltrinCustomDeferredPass>();
    EXPECT_EQ(Pass->RenderMode, ERenderMode::RenderPass);
    EXPECT_EQ(Pass->PixelOverdraw, 3);
    EXPECT_TRUE(Pass->PostProcessPasses.empty());
    const auto* Output = Config->FindSetting<UMoviePipelineOutputSetting>();
    // The single request frame 5 becomes the range 5 to 6: the setting's end frame is one past the
    // last frame rendered.
    EXPECT_TRUE(Output->bUseCustomPlaybackRange);
    EXPECT_EQ(Output->CustomStartFrame, 5);
    EXPECT_EQ(Output->CustomEndFrame, 6);
    EXPECT_EQ(Output->OutputResolution.X, 160);
    EXPECT_EQ(Output->OutputResolution.Y, 90);
    EXPECT_FALSE(Output->bUseCustomFrameRate);
    EXPECT_EQ(Output->OutputFrameRate.Numerator, 24);
    EXPECT_EQ(Output->FrameNumberOffset, 0);
    EXPECT_EQ(Config->FindSetting<UMoviePipelineHighResSetting>()->TileCount, 1);
    // A request without console variables gives no console-variable setting at all, not an empty
    // one.
    EXPECT_FALSE(Config->FindSetting<UMoviePipelineConsoleVariableSetting>());
}

TEST_F(LoadRenderArguments, SelectedRowsAddPassesObjectIdsAndMaterials)
{
    orsem::RequestWrapper Request = RenderRequest();
    // NoSuchPass is expected to be skipped without failing the load, since Load still expects 0
    // and only two deferred passes result; worldnormal becomes a post-process entry and
    // Cryptomatte is expected to bring in the object-id pass.
    SelectPasses(Request, {"DetailLighting", "worldnormal", "Cryptomatte", "NoSuchPass"});
    // The cubemap flag is in the rerender list while the pass table is in the other, so the test
    // needs both lists to be read.
    orsem::KnobAttribute* Cubemap =
        Request.mutable_render()->mutable_render_options()->mutable_knobs_trigger_rerender()->add_knobs();
    Cubemap->set_name("renderAsCubemap");
    Cubemap->set_type(orsem::KnobAttribute::BOOL);
    Cubemap->set_boolean_value(true);
    // One camera for frame 5, the request's frame, is expected in every deferred pass's camera
    // overrides and in the object-id pass's frame cameras.
    orsem::CameraInfo* Camera = Request.mutable_render()->add_cameras();
    Camera->set_frame(5);
    for (float Value : {1.f, 2.f, 3.f}) Camera->add_translation(Value);
    for (float Value : {0.f, 0.f, 0.f}) Camera->add_rotation(Value);
    Camera->set_projection_mode(orsem::PERSPECTIVE);
    Camera->set_aspect_ratio(16.f / 9.f);

    const UMoviePipelineMasterConfig* Config = Load(Request);
    const auto Passes = Config->FindSettings<UVeltrinCustomDeferredPass>();
    // Two deferred passes: the first holds the post-process entry, the second is of the
    // DetailLighting class.
    ASSERT_EQ(Passes.size(), 2u);
    EXPECT_EQ(Passes[1]->GetClass(), UVeltrinDeferredPass_DetailLighting::StaticClass());
    for (const UVeltrinCustomDeferredPass* Pass : Passes)
    {
        EXPECT_TRUE(Pass->bRenderCubemap);
        EXPECT_EQ(Pass->GetCameraOverridesMap().count(5), 1u);
    }
    const auto* ObjectIds = Config->FindSetting<UVeltrinObjectIdRenderPass>();
    ASSERT_NE(ObjectIds, nullptr);
    EXPECT_EQ(ObjectIds->GetFrameCameras().count(5), 1u);
    // The selection compares without regard to case; the entry takes the
    // table's spelling.
    ASSERT_EQ(Passes[0]->PostProcessPasses.size(), 1u);
    EXPECT_EQ(Passes[0]->PostProcessPasses[0].Name, "WorldNormal");
    EXPECT_EQ(Passes[0]->PostProcessPasses[0].Material,
        FSoftObjectPath(*Manager->GetPostProcessMaterials().Find("WorldNormal")));
}

// The UnitScale scalar on the shared WorldDepth material is set on every load: conversion on gives
// 0.01, off gives 1, so a later request never keeps an earlier request's scale.
TEST_F(LoadRenderArguments, UnitScaleFollowsEachRequest)
{
    // Taken from the manager's map before any load; the pass entry is expected to point at this
    // same object, so the parameter is checked on the shared material itself.
    UMaterialInterface* Depth = *Manager->GetPostProcessMaterials().Find("WorldDepth");
    orsem::RequestWrapper Request = RenderRequest();
    SelectPasses(Request, {"WorldDepth"});
    Request.mutable_render()->mutable_info()->set_convert_to_tavik_units(true);
    const UMoviePipelineMasterConfig* Config = Load(Request);
    float Scale = 0.f;
    ASSERT_TRUE(Depth->GetScalarParameterValue("UnitScale", Scale));
    EXPECT_FLOAT_EQ(Scale, 0.01f);
    EXPECT_EQ(
        Config->FindSetting<UVeltrinCustomDeferredPass>()->PostProcessPasses.at(0).Material, FSoftObjectPath(Depth));

    Request.mutable_render()->mutable_info()->set_convert_to_tavik_units(false);
    Load(Request);
    ASSERT_TRUE(Depth->GetScalarParameterValue("UnitScale", Scale));
    EXPECT_FLOAT_EQ(Scale, 1.f);
}

// Each wire compression value maps to one output enum value; when output parameters are present
// the EXR output is added and the cache output is not.
TEST_F(LoadRenderArguments, RenderToDiskGetsTheExrOutputWithCompressionByName)
{
    const struct
    {
        orsem::OutputParameters::Compression Wire;
        EVeltrinEXRCompressionFormat Output;
    } Cases[] = {{orsem::OutputParameters::NONE, EVeltrinEXRCompressionFormat::None},
        {orsem::OutputParameters::ZIP, EVeltrinEXRCompressionFormat::ZIP},
        {orsem::OutputParameters::PIZ, EVeltrinEXRCompressionFormat::PIZ}};
    for (const auto& Case : Cases)
    {
        orsem::RequestWrapper Request = RenderRequest();
        orsem::OutputParameters* Parameters = Request.mutable_render()->mutable_output_parameters();
        // The #### placeholder becomes {frame_number} in FileNameFormat, and the directory and the
        // extension are not part of the format: /tmp/renders/shot.####.exr gives
        // shot.{frame_number}.
        Parameters->set_file_path("/tmp/renders/shot.####.exr");
        Parameters->set_start_frame(10);
        // The request's end frame is inclusive, so 10 to 20 becomes CustomStartFrame 10 and
        // CustomEndFrame 21.
        Parameters->set_end_frame(20);
        Parameters->set_compression(Case.Wire);
        const UMoviePipelineMasterConfig* Config = Load(Request);
        const auto* Exr = Config->FindSetting<UVeltrinMoviePipelineImageSequenceOutput_EXR>();
        ASSERT_NE(Exr, nullptr);
        EXPECT_EQ(Exr->Compression, Case.Output);
        EXPECT_TRUE(Exr->bMultilayer);
        EXPECT_EQ(Exr->Overscan, 3);
        EXPECT_FALSE(Config->FindSetting<UVeltrinCacheImageOutput>());
        const auto* Output = Config->FindSetting<UMoviePipelineOutputSetting>();
        EXPECT_EQ(Output->CustomStartFrame, 10);
        EXPECT_EQ(Output->CustomEndFrame, 21);
        EXPECT_EQ(Output->FileNameFormat, "shot.{frame_number}");
    }
}

// The stencilLayers knobs from both lists are joined, so Sofa appears twice: duplicates across the
// two lists are kept.
TEST_F(LoadRenderArguments, KnobsFromBothListsAndConsoleCommands)
{
    orsem::RequestWrapper Request = RenderRequest();
    orsem::RenderOptions* Options = Request.mutable_render()->mutable_render_options();
    SelectPasses(Request, {"LightingOnly"});
    for (orsem::KnobInfo* List :
        {Options->mutable_knobs_trigger_rerender(), Options->mutable_knobs_no_trigger_rerender()})
    {
        orsem::KnobAttribute* Layers = List->add_knobs();
        Layers->set_name("stencilLayers");
        Layers->set_type(orsem::KnobAttribute::TABLE);
        Layers->mutable_table()->add_entries()->add_column_entries("Sofa");
    }
    orsem::KnobAttribute* Samples = Options->mutable_knobs_trigger_rerender()->add_knobs();
    Samples->set_name("spatialSampleCount");
    Samples->set_type(orsem::KnobAttribute::INT);
    Samples->set_float_value(4.f); // only a float: reads as 0, clamped to 1
    orsem::ConsoleCommands* Commands = Request.mutable_render()->mutable_commands();
    orsem::ConsoleVariable* Variable = Commands->add_variables();
    Variable->set_name("r.ScreenPercentage");
    // Stored as a float under its name in the console-variable setting.
    Variable->set_value(50.f);
    // An empty start command is kept as one empty entry rather than dropped, as the last check
    // expects.
    Commands->add_start_console_commands("");

    const UMoviePipelineMasterConfig* Config = Load(Request);
    for (const UVeltrinCustomDeferredPass* Pass : Config->FindSettings<UVeltrinCustomDeferredPass>())
    {
        EXPECT_EQ(Pass->StencilActorNames, (std::vector<std::string>{"Sofa", "Sofa"}));
    }
    EXPECT_EQ(Config->FindSetting<UMoviePipelineAntiAliasingSetting>()->SpatialSampleCount, 1);
    EXPECT_TRUE(Log.Contains(
        "The knob spatialSampleCount has the value 0, outside its bounds 1 to 2000000000; 1 is used instead."));
    const auto* Variables = Config->FindSetting<UMoviePipelineConsoleVariableSetting>();
    ASSERT_NE(Variables, nullptr);
    EXPECT_EQ(Variables->ConsoleVariables.at("r.ScreenPercentage"), 50.f);
    EXPECT_EQ(Variables->StartConsoleCommands, std::vector<std::string>{""});
}

} // namespace
