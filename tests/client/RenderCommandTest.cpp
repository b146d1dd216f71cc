// The render command's side of the protocol: the request its arguments make,
// decrypting the image answer, and the files the pixels go to.
#include "RenderCommand.h"
#include "ImageCipher.h"
#include "TestProject.h"
#include "VeltrinImageTransfer.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <limits>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

using TavikClient::FRenderArguments;

// Baseline arguments that every test starts from and then changes. The size 160x90 comes back
// below as output width 160, output height 90 and a camera aspect ratio of 160/90, about 1.778.
FRenderArguments Arguments()
{
    FRenderArguments A;
    A.Map = "/Game/Maps/LivingRoom";
    A.Sequence = "/Game/Sequences/Orbit";
    A.Frame = 12;
    A.Size = "160x90";
    return A;
}

// Builds one entry of the channel list that BuildRenderRequest, WriteLayeredExr and
// WritePreviewPng take: a pass name plus one channel of that pass.
orsem::ChannelPair Pair(const std::string& Pass, orsem::Channel Channel)
{
    orsem::ChannelPair P;
    P.set_pass_name(Pass);
    P.set_channel(Channel);
    return P;
}

// Builds a server reply whose pixels are encrypted by VeltrinImageTransfer::EncryptPixels, so the
// client's DecryptImage is checked against the other side's encryption rather than against itself.
orsem::RespondRender Answer(int W, int H, int C, const std::vector<float>& Pixels, const std::string& Passphrase)
{
    orsem::RespondRender R;
    R.set_width(W);
    R.set_height(H);
    R.set_channels(C);
    // Encrypted by the server's own function.
    int32 Count = 0;
    R.set_image(VeltrinImageTransfer::EncryptPixels(Pixels, Passphrase, Count));
    // Trims the image bytes to the Count that EncryptPixels reported, so image().size() and
    // image_size agree; the refused cases in DecryptsWhatTheServerEncrypts show that DecryptImage
    // checks both.
    R.mutable_image()->resize(size_t(Count));
    R.set_image_size(Count);
    return R;
}

TEST(RenderCommand, ArgumentsMakeTheRequest)
{
    FTempDir Temp;
    const std::filesystem::path Dir = Temp.Path();
    const std::string KnobsFile = (Dir / "knobs.txt").string();
    // Knobs file in protobuf text format holding two re-render knobs; its spatialSampleCount of 2
    // is meant to lose to SpatialSamples = 8 set below.
    std::ofstream(KnobsFile)
        << "knobs_trigger_rerender { knobs { name: \"spatialSampleCount\" type: INT integer_value: 2 }"
           " knobs { name: \"useLODZero\" type: BOOL boolean_value: false } }";
    FRenderArguments A = Arguments();
    A.KnobsFile = KnobsFile;
    A.SpatialSamples = 8;
    A.bCubemap = true;
    // rgba names the main image and WorldNormal appears twice, so the pass table expected below
    // has two rows, WorldNormal then Cryptomatte, in the order of first appearance.
    A.Passes = {"WorldNormal", "rgba", "Cryptomatte", "WorldNormal"};
    A.ConsoleVariables = {"r.ScreenPercentage=50"};
    // Six comma-separated numbers; the test reads the fifth, 90, back as rotation(1).
    A.Camera = "1,2,3,0,90,0";
    orsem::RenderOptions Options;
    std::string Error;
    ASSERT_TRUE(TavikClient::BuildRenderOptions(A, Options, Error)) << Error;
    // The flag replaces the file's knob of the same name; the others stay.
    const auto& Rerender = Options.knobs_trigger_rerender();
    // Three knobs: the file's two plus renderAsCubemap from bCubemap. spatialSampleCount stays at
    // index 0 holding 8, so the flag's value takes the file knob's place rather than being added
    // after it.
    ASSERT_EQ(Rerender.knobs_size(), 3);
    EXPECT_EQ(Rerender.knobs(0).name(), "spatialSampleCount");
    EXPECT_EQ(Rerender.knobs(0).integer_value(), 8);
    EXPECT_EQ(Rerender.knobs(1).name(), "useLODZero");
    EXPECT_EQ(Rerender.knobs(2).name(), "renderAsCubemap");
    EXPECT_TRUE(Rerender.knobs(2).boolean_value());
    // Passes are table rows of the knobs that do not trigger a re-render;
    // the main image is always delivered and is no row.
    ASSERT_EQ(Options.knobs_no_trigger_rerender().knobs_size(), 1);
    const auto& Table = Options.knobs_no_trigger_rerender().knobs(0);
    EXPECT_EQ(Table.name(), "renderPasses");
    ASSERT_EQ(Table.table().entries_size(), 2);
    EXPECT_EQ(Table.table().entries(0).column_entries(0), "WorldNormal");
    EXPECT_EQ(Table.table().entries(1).column_entries(0), "Cryptomatte");

    orsem::RequestWrapper Request;
    // One channel pair, rgba R, so channel_list_size is 1.
    ASSERT_TRUE(TavikClient::BuildRenderRequest(A, Options, {Pair("rgba", orsem::R)}, Request, Error)) << Error;
    const orsem::RequestRender& Render = Request.render();
    // IsInitialized reports whether every required field of the message is set, and
    // InitializationErrorString names any that are not.
    EXPECT_TRUE(Render.IsInitialized()) << Render.InitializationErrorString();
    EXPECT_EQ(Render.info().frame(), 12);
    EXPECT_EQ(Render.info().output_width(), 160);
    EXPECT_EQ(Render.info().output_height(), 90);
    EXPECT_EQ(Render.channel_list_size(), 1);
    ASSERT_EQ(Render.commands().variables_size(), 1);
    EXPECT_EQ(Render.commands().variables(0).name(), "r.ScreenPercentage");
    EXPECT_FLOAT_EQ(Render.commands().variables(0).value(), 50.f);
    ASSERT_EQ(Render.cameras_size(), 1);
    EXPECT_EQ(Render.cameras(0).frame(), 12);
    EXPECT_FLOAT_EQ(Render.cameras(0).rotation(1), 90.f);
    EXPECT_FLOAT_EQ(Render.cameras(0).aspect_ratio(), 160.f / 90.f);
    // ToDisk is still empty here, and the request carries no output parameters.
    EXPECT_FALSE(Render.has_output_parameters());
    // Built again into the same request, it is the same request.
    const std::string Built = Request.SerializeAsString();
    // Building into the already filled Request gives byte-identical output, so repeated fields
    // such as cameras, variables and channels are not added a second time.
    ASSERT_TRUE(TavikClient::BuildRenderRequest(A, Options, {Pair("rgba", orsem::R)}, Request, Error)) << Error;
    EXPECT_EQ(Request.SerializeAsString(), Built);

    // In "-2-5" the leading minus belongs to the first frame and the next dash separates, giving
    // start -2 and end 5. "piz" maps to the PIZ enum value.
    A.ToDisk = "/renders/shot.####.exr";
    A.Frames = "-2-5";
    A.Compression = "piz";
    // Cleared before each reuse; this build also passes an empty channel list.
    Request.Clear();
    ASSERT_TRUE(TavikClient::BuildRenderRequest(A, Options, {}, Request, Error)) << Error;
    EXPECT_EQ(Request.render().output_parameters().file_path(), "/renders/shot.####.exr");
    EXPECT_EQ(Request.render().output_parameters().start_frame(), -2);
    EXPECT_EQ(Request.render().output_parameters().end_frame(), 5);
    EXPECT_EQ(Request.render().output_parameters().compression(), orsem::OutputParameters::PIZ);

    // The server refuses relative paths: one is sent absolute against the
    // client's working directory.
    A.ToDisk = "renders/../shot.####.exr";
    // A relative ToDisk path is joined to current_path() without normalising, so the expected
    // string still contains "renders/..".
    Request.Clear();
    ASSERT_TRUE(TavikClient::BuildRenderRequest(A, Options, {}, Request, Error)) << Error;
    EXPECT_EQ(Request.render().output_parameters().file_path(),
        (std::filesystem::current_path() / "renders/../shot.####.exr").string());
}

TEST(RenderCommand, LayersAskForStencilLayerMode)
{
    FRenderArguments A = Arguments();
    A.Passes = {"WorldNormal"};
    // Chair appears twice but becomes one table row: the expected rows are Chair then Table.
    A.Layers = {"Chair", "Table", "Chair"};
    // Both occlusion switches are accepted here only because layers are given; without one they
    // are usage errors (see BadArgumentsAreUsageErrors).
    A.bRemoveOccluders = true;
    A.bRemoveOccluderShadows = true;
    orsem::RenderOptions Options;
    std::string Error;
    ASSERT_TRUE(TavikClient::BuildRenderOptions(A, Options, Error)) << Error;
    EXPECT_EQ(Options.render_mode(), orsem::STENCILLAYER);
    // The occlusion switches change the picture, so they key the server's
    // cache; the actors are rows of the layer table, once each.
    const auto& Rerender = Options.knobs_trigger_rerender();
    // Exactly the two occlusion knobs, in this order. No passes or layers land in the re-render
    // list.
    ASSERT_EQ(Rerender.knobs_size(), 2);
    EXPECT_EQ(Rerender.knobs(0).name(), "removeLayerOcclusion");
    EXPECT_TRUE(Rerender.knobs(0).boolean_value());
    EXPECT_EQ(Rerender.knobs(1).name(), "removeOccludingLayerShadows");
    EXPECT_TRUE(Rerender.knobs(1).boolean_value());
    const auto& Others = Options.knobs_no_trigger_rerender();
    // The no-re-render list holds stencilLayers first and renderPasses second.
    ASSERT_EQ(Others.knobs_size(), 2);
    EXPECT_EQ(Others.knobs(0).name(), "stencilLayers");
    ASSERT_EQ(Others.knobs(0).table().entries_size(), 2);
    EXPECT_EQ(Others.knobs(0).table().entries(0).column_entries(0), "Chair");
    EXPECT_EQ(Others.knobs(0).table().entries(1).column_entries(0), "Table");
    EXPECT_EQ(Others.knobs(1).name(), "renderPasses");

    // Without layers the render stays in render-pass mode.
    A.Layers.clear();
    A.bRemoveOccluders = A.bRemoveOccluderShadows = false;
    // Cleared so that has_render_mode reflects only the second build.
    Options.Clear();
    ASSERT_TRUE(TavikClient::BuildRenderOptions(A, Options, Error)) << Error;
    // Without layers, render_mode is left unset rather than set explicitly.
    EXPECT_FALSE(Options.has_render_mode());
}

TEST(RenderCommand, KnobsNotChosenTakeTheServersDefaults)
{
    // A render info as the server sends it: value knobs with their defaults,
    // and the tables and dividers that carry nothing back.
    orsem::RespondRenderInfo Info;
    // Appends a knob with a name, type, label and re-render flag. It returns the knob so a caller
    // can chain a default value onto it.
    const auto Add = [](google::protobuf::RepeatedPtrField<orsem::KnobAttribute>* List, const char* Name,
                         orsem::KnobAttribute::Type Type, bool bRerender) {
        orsem::KnobAttribute* Knob = List->Add();
        Knob->set_name(Name);
        Knob->set_type(Type);
        Knob->set_label(std::string("label of ") + Name);
        Knob->set_should_trigger_rerender(bRerender);
        return Knob;
    };
    // The server's pass table arrives empty; the command line's one-row table must win over it.
    Add(Info.mutable_render_pass_knobs(), "renderPasses", orsem::KnobAttribute::TABLE, false);
    // A divider carries no value and must not appear in the options.
    Add(Info.mutable_render_setting_knobs(), "Anti-aliasing", orsem::KnobAttribute::DIVIDER, false);
    Add(Info.mutable_render_setting_knobs(), "spatialSampleCount", orsem::KnobAttribute::INT, true)
        ->set_integer_value(1);
    Add(Info.mutable_render_setting_knobs(), "renderWarmUpCount", orsem::KnobAttribute::INT, true)
        ->set_integer_value(0);
    Add(Info.mutable_render_setting_knobs(), "antiAliasingMethod", orsem::KnobAttribute::ENUM, true)
        ->set_integer_value(3);
    Add(Info.mutable_render_setting_knobs(), "shadowRadiusThreshold", orsem::KnobAttribute::FLOAT, true)
        ->set_float_value(0.25f);
    // useLODZero has should_trigger_rerender false, so its default true belongs in the
    // no-re-render list.
    Add(Info.mutable_render_setting_knobs(), "useLODZero", orsem::KnobAttribute::BOOL, false)->set_boolean_value(true);
    // disableMotionBlur has no server default set; the command line's bDisableMotionBlur supplies
    // the value.
    Add(Info.mutable_render_setting_knobs(), "disableMotionBlur", orsem::KnobAttribute::BOOL, true);

    FRenderArguments A = Arguments();
    A.SpatialSamples = 8;
    A.bDisableMotionBlur = true;
    A.Passes = {"WorldNormal"};
    orsem::RenderOptions Options;
    std::string Error;
    ASSERT_TRUE(TavikClient::BuildRenderOptions(A, Options, Error)) << Error;
    // Runs after BuildRenderOptions, filling in only knobs the options do not hold yet.
    TavikClient::AddDefaultKnobs(Info, Options);

    // Maps keyed by knob name. emplace's .second is false for a repeated name, which turns a
    // duplicate knob into a test failure.
    std::map<std::string, const orsem::KnobAttribute*> Rerender, Others;
    for (const auto& Knob : Options.knobs_trigger_rerender().knobs())
        EXPECT_TRUE(Rerender.emplace(Knob.name(), &Knob).second) << Knob.name();
    for (const auto& Knob : Options.knobs_no_trigger_rerender().knobs())
        EXPECT_TRUE(Others.emplace(Knob.name(), &Knob).second) << Knob.name();
    // What the command line chose stays, once.
    ASSERT_TRUE(Rerender.count("spatialSampleCount"));
    EXPECT_EQ(Rerender["spatialSampleCount"]->integer_value(), 8);
    ASSERT_TRUE(Rerender.count("disableMotionBlur"));
    EXPECT_TRUE(Rerender["disableMotionBlur"]->boolean_value());
    // The rest come with the server's defaults, in the list their flag names,
    // without the server's labels.
    ASSERT_TRUE(Rerender.count("renderWarmUpCount"));
    // The default 0 must be present as a set field, not merely read back as the protobuf default.
    EXPECT_TRUE(Rerender["renderWarmUpCount"]->has_integer_value());
    EXPECT_EQ(Rerender["renderWarmUpCount"]->integer_value(), 0);
    ASSERT_TRUE(Rerender.count("antiAliasingMethod"));
    EXPECT_EQ(Rerender["antiAliasingMethod"]->type(), orsem::KnobAttribute::ENUM);
    EXPECT_EQ(Rerender["antiAliasingMethod"]->integer_value(), 3);
    ASSERT_TRUE(Rerender.count("shadowRadiusThreshold"));
    EXPECT_FLOAT_EQ(Rerender["shadowRadiusThreshold"]->float_value(), 0.25f);
    // Defaults are copied without the server's label.
    EXPECT_FALSE(Rerender["shadowRadiusThreshold"]->has_label());
    ASSERT_TRUE(Others.count("useLODZero"));
    EXPECT_TRUE(Others["useLODZero"]->boolean_value());
    EXPECT_FALSE(Rerender.count("useLODZero"));
    // The pass table is the command line's selection, not the server's empty
    // one, and dividers are not sent.
    ASSERT_TRUE(Others.count("renderPasses"));
    EXPECT_EQ(Others["renderPasses"]->table().entries_size(), 1);
    EXPECT_FALSE(Others.count("Anti-aliasing"));
    // Seven in all. Five re-render knobs: spatialSampleCount, disableMotionBlur,
    // renderWarmUpCount, antiAliasingMethod and shadowRadiusThreshold. Two others: useLODZero and
    // renderPasses. The divider is not counted.
    EXPECT_EQ(Rerender.size() + Others.size(), 7u);

    // Applied again, nothing changes: every knob is held already.
    const std::string Before = Options.SerializeAsString();
    // A second pass finds every knob already present and leaves the serialized bytes unchanged.
    TavikClient::AddDefaultKnobs(Info, Options);
    EXPECT_EQ(Options.SerializeAsString(), Before);
}

TEST(RenderCommand, BadArgumentsAreUsageErrors)
{
    // Each case changes the baseline arguments in one way and names the text its error message
    // must contain.
    const struct
    {
        // A capture-less lambda converts to this plain function pointer, which lets the cases sit
        // in one array.
        void (*Change)(FRenderArguments&);
        const char* Error;
    } Cases[] = {
        {[](FRenderArguments& A) { A.Size = "160"; }, "--size must be WIDTHxHEIGHT"},
        {[](FRenderArguments& A) { A.Size = "0x90"; }, "--size must be WIDTHxHEIGHT"},
        {[](FRenderArguments& A) { A.Size = "99999x90"; }, "--size must be WIDTHxHEIGHT"},
        {[](FRenderArguments& A) { A.Size = "16x9x2"; }, "--size must be WIDTHxHEIGHT"},
        {[](FRenderArguments& A) { A.ConsoleVariables = {"r.X"}; }, "--cvar must be NAME=NUMBER"},
        {[](FRenderArguments& A) { A.ConsoleVariables = {"r.X=high"}; }, "--cvar must be NAME=NUMBER"},
        {[](FRenderArguments& A) { A.ConsoleVariables = {"=1"}; }, "--cvar must be NAME=NUMBER"},
        {[](FRenderArguments& A) { A.Camera = "1,2,3,4,5"; }, "--camera must be six numbers"},
        {[](FRenderArguments& A) { A.Camera = "1,2,3,4,5,x"; }, "--camera must be six numbers"},
        {[](FRenderArguments& A) {
             // The output path is set, and 5-2 has its first frame after its last.
             A.ToDisk = "/r/a.exr";
             A.Frames = "5-2";
         },
            "--frames must be FIRST-LAST"},
        {[](FRenderArguments& A) {
             A.ToDisk = "/r/a.exr";
             // A single number has no LAST part.
             A.Frames = "5";
         },
            "--frames must be FIRST-LAST"},
        {[](FRenderArguments& A) {
             A.ToDisk = "/r/a.exr";
             // "rle" is not accepted. The expected text is only the message's start, matched as a
             // substring.
             A.Compression = "rle";
         },
            "--compression must be"},
        {[](FRenderArguments& A) { A.Passes = {""}; }, "--pass needs a pass name"},
        {[](FRenderArguments& A) { A.KnobsFile = "/nonexistent/knobs.txt"; }, "cannot read"},
        {[](FRenderArguments& A) {
             // An empty actor name is refused even when it follows a valid one.
             A.Layers = {"Chair", ""};
         },
            "--layer needs an actor name"},
        {[](FRenderArguments& A) { A.bRemoveOccluders = true; }, "--remove-occluders needs at least one --layer"},
        {[](FRenderArguments& A) { A.bRemoveOccluderShadows = true; },
            "--remove-occluder-shadows needs at least one --layer"},
    };
    for (const auto& Case : Cases)
    {
        FRenderArguments A = Arguments();
        Case.Change(A);
        orsem::RenderOptions Options;
        orsem::RequestWrapper Request;
        std::string Error;
        // && stops at the first failure, so BuildRenderRequest runs only when the options were
        // built, and Error holds the message of whichever step failed.
        const bool bBuilt = TavikClient::BuildRenderOptions(A, Options, Error) &&
                            TavikClient::BuildRenderRequest(A, Options, {}, Request, Error);
        EXPECT_FALSE(bBuilt) << Case.Error;
        // A substring search, so messages may carry further detail.
        EXPECT_NE(Error.find(Case.Error), std::string::npos) << Error;
    }
}

TEST(RenderCommand, DecryptsWhatTheServerEncrypts)
{
    // 3 x 2 pixels of 3 channels: 72 bytes, not whole blocks.
    std::vector<float> Pixels(18);
    // Values run from -2 to 6.5 in steps of 0.5, all distinct, so any reordering or loss of a
    // float shows in the comparison.
    for (size_t I = 0; I < Pixels.size(); ++I) Pixels[I] = float(I) * 0.5f - 2.f;
    std::vector<float> Out;
    std::string Error;
    std::string Note;
    // Note is optional. It stays empty when all 72 bytes arrive.
    ASSERT_TRUE(TavikClient::DecryptImage(Answer(3, 2, 3, Pixels, "secret"), "secret", Out, Error, &Note)) << Error;
    EXPECT_EQ(Out, Pixels);
    EXPECT_TRUE(Note.empty()) << Note;

    // Another pass phrase gives other floats, not an error: AES without
    // padding cannot tell. The main image's floats can.
    ASSERT_TRUE(TavikClient::DecryptImage(Answer(3, 2, 3, Pixels, "secret"), "other", Out, Error));
    // Decryption with the wrong phrase still succeeds; only the values differ.
    EXPECT_NE(Out, Pixels);

    // An answer cut to whole blocks (an older server) keeps what arrived.
    orsem::RespondRender Short = Answer(3, 2, 3, Pixels, "secret");
    // 64 bytes hold 16 floats. Floats 16 and 17 must come back as 0, and the note states how many
    // of the 72 bytes arrived.
    Short.mutable_image()->resize(64);
    Short.set_image_size(64);
    ASSERT_TRUE(TavikClient::DecryptImage(Short, "secret", Out, Error, &Note)) << Error;
    EXPECT_EQ(
        std::vector<float>(Out.begin(), Out.begin() + 16), std::vector<float>(Pixels.begin(), Pixels.begin() + 16));
    EXPECT_EQ(Out[16], 0.f);
    EXPECT_EQ(Out[17], 0.f);
    EXPECT_NE(Note.find("64 of the image's 72 bytes"), std::string::npos) << Note;

    // Sizes that do not add up are refused.
    orsem::RespondRender Bad = Answer(3, 2, 3, Pixels, "secret");
    // image_size claims 16 bytes fewer than the image holds, and the reply is refused.
    Bad.set_image_size(Bad.image_size() - 16);
    EXPECT_FALSE(TavikClient::DecryptImage(Bad, "secret", Out, Error));
    Bad = Answer(3, 2, 3, Pixels, "secret");
    // Here the image and image_size agree, yet dropping one byte from a full answer is refused,
    // unlike the 64-byte cut accepted above.
    Bad.mutable_image()->pop_back();
    Bad.set_image_size(int(Bad.image().size()));
    EXPECT_FALSE(TavikClient::DecryptImage(Bad, "secret", Out, Error));
    Bad = Answer(3, 2, 3, Pixels, "secret");
    Bad.set_width(-3);
    // A negative width is refused.
    EXPECT_FALSE(TavikClient::DecryptImage(Bad, "secret", Out, Error));
    // 2^20 by 2^20 is 2^40 pixels, a product beyond 32-bit range and far beyond what the image
    // bytes hold.
    Bad.set_width(1 << 20);
    Bad.set_height(1 << 20);
    EXPECT_FALSE(TavikClient::DecryptImage(Bad, "secret", Out, Error));
}

TEST(RenderCommand, AMainImageOfImplausibleFloatsIsJudgedUndecrypted)
{
    // Two channels per pixel: the main image's red and an object-id pass
    // whose bit patterns may be anything.
    std::vector<orsem::ChannelPair> Channels(2);
    // Each pixel is the main image's red followed by an object-id value, so main-image samples sit
    // at even indices.
    Channels[0].set_pass_name("rgba");
    Channels[0].set_channel(orsem::Channel(0));
    Channels[1].set_pass_name("CryptoObject00");
    Channels[1].set_channel(orsem::Channel(0));
    const size_t Count = 1000;
    std::vector<float> Pixels(Count * 2, 0.25f);
    // NaN in the id pass is ignored; only main-image channels are judged.
    for (size_t P = 0; P < Count; ++P) Pixels[P * 2 + 1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(TavikClient::MainImageLooksDecrypted(Channels, Pixels));
    // 1 % of the main image may be odd (a bright highlight, a stray NaN).
    for (size_t P = 0; P < Count / 100; ++P) Pixels[P * 2] = P % 2 ? 3e38f : std::numeric_limits<float>::infinity();
    EXPECT_TRUE(TavikClient::MainImageLooksDecrypted(Channels, Pixels));
    // The eleventh odd value out of 1000 crosses the 1% allowance.
    Pixels[(Count / 100) * 2] = -2e21f;
    EXPECT_FALSE(TavikClient::MainImageLooksDecrypted(Channels, Pixels));

    // What another pass phrase really gives.
    std::vector<float> Plain(3 * 2 * 4, 0.5f);
    std::vector<orsem::ChannelPair> Rgba(4);
    // All four channels belong to rgba, so every float is judged as part of the main image.
    for (int C = 0; C < 4; ++C)
    {
        Rgba[C].set_pass_name("rgba");
        Rgba[C].set_channel(orsem::Channel(C));
    }
    std::vector<float> Out;
    std::string Error;
    ASSERT_TRUE(TavikClient::DecryptImage(Answer(3, 2, 4, Plain, "secret"), "secret", Out, Error)) << Error;
    EXPECT_TRUE(TavikClient::MainImageLooksDecrypted(Rgba, Out));
    ASSERT_TRUE(TavikClient::DecryptImage(Answer(3, 2, 4, Plain, "secret"), "other", Out, Error)) << Error;
    // The wrong phrase decrypts without error, but the floats it yields fail this plausibility
    // check.
    EXPECT_FALSE(TavikClient::MainImageLooksDecrypted(Rgba, Out));
}

TEST(RenderCommand, PassPhraseFromFlagThenEnvironmentThenDefault)
{
    ::unsetenv(ImageCipher::PassphraseVariable);
    // With the variable unset and no flag, the library's default pass phrase is used.
    EXPECT_EQ(TavikClient::ResolvePassphrase(""), ImageCipher::DefaultPassphrase);
    ::setenv(ImageCipher::PassphraseVariable, "from-env", 1);
    EXPECT_EQ(TavikClient::ResolvePassphrase(""), "from-env");
    // A non-empty flag wins even while the environment variable is set.
    EXPECT_EQ(TavikClient::ResolvePassphrase("from-flag"), "from-flag");
    ::unsetenv(ImageCipher::PassphraseVariable);
}

TEST(RenderCommand, ExrHasOneLayerPerPassWithTheTopRowFirst)
{
    FTempDir Temp;
    const std::filesystem::path Dir = Temp.Path();
    const std::string Path = (Dir / "frame.exr").string();
    // Channel list: rgba R, G, B, A, then WorldNormal B and R.
    const std::vector<orsem::ChannelPair> Channels = {Pair("rgba", orsem::R), Pair("rgba", orsem::G),
        Pair("rgba", orsem::B), Pair("rgba", orsem::A), Pair("WorldNormal", orsem::B), Pair("WorldNormal", orsem::R)};
    const int W = 2;
    const int H = 2;
    const size_t C = Channels.size();
    // Pixels are interleaved: sample K of pixel (X, Y) sits at (Y*W + X)*C + K.
    std::vector<float> Pixels(W * H * C);
    // Value = 100 x buffer row + 10 x column + channel; buffer row 0 is the bottom.
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X)
            for (size_t K = 0; K < C; ++K) Pixels[(size_t(Y) * W + X) * C + K] = float(100 * Y + 10 * X + int(K));
    std::string Error;
    // Writes the file that the rest of the test reads back with OpenEXR.
    ASSERT_TRUE(TavikClient::WriteLayeredExr(Path, W, H, Channels, Pixels, Error)) << Error;

    Imf::InputFile File(Path.c_str());
    std::vector<std::string> Names;
    // OpenEXR's channel list iterates in name order, so the expected names are sorted, not in the
    // order the channels were given. Each name is pass.channel.
    for (auto It = File.header().channels().begin(); It != File.header().channels().end(); ++It)
    {
        Names.push_back(It.name());
        EXPECT_EQ(It.channel().type, Imf::FLOAT) << It.name();
    }
    EXPECT_EQ(
        Names, (std::vector<std::string>{"WorldNormal.B", "WorldNormal.R", "rgba.A", "rgba.B", "rgba.G", "rgba.R"}));
    std::vector<float> Red(W * H);
    std::vector<float> NormalR(W * H);
    Imf::FrameBuffer Frame;
    // Slices with an x stride of one float and a y stride of W floats read the whole 2x2 window
    // into compact row-major buffers.
    Frame.insert(
        "rgba.R", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(Red.data()), sizeof(float), W * sizeof(float)));
    Frame.insert("WorldNormal.R",
        Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(NormalR.data()), sizeof(float), W * sizeof(float)));
    File.setFrameBuffer(Frame);
    File.readPixels(0, H - 1);
    // File row 0 is the top: buffer row 1.
    EXPECT_EQ(Red, (std::vector<float>{100, 110, 0, 10}));
    // WorldNormal.R is the sixth channel (K = 5), so its values are 5 more than red's.
    EXPECT_EQ(NormalR, (std::vector<float>{105, 115, 5, 15}));

    // A PNG shows the pass named among several, case aside; without one
    // (or naming none of them) it is a sheet of both, larger than one pass.
    for (const std::string& Wanted : {std::string(), std::string("NoSuchPass")})
    {
        // Neither an empty name nor an unmatched one selects a pass, so the preview is a sheet of
        // both passes: wider than 2W and taller than H.
        EXPECT_TRUE(TavikClient::WritePreviewPng((Dir / "x.png").string(), W, H, Channels, Pixels, Error, Wanted))
            << Error;
        int PW = 0, PH = 0, PC = 0;
        ASSERT_TRUE(stbi_info((Dir / "x.png").string().c_str(), &PW, &PH, &PC)) << Wanted;
        EXPECT_GT(PW, 2 * W) << Wanted;
        EXPECT_GT(PH, H) << Wanted;
    }
    // "worldnormal" matches the WorldNormal pass regardless of case.
    ASSERT_TRUE(
        TavikClient::WritePreviewPng((Dir / "named.png").string(), W, H, Channels, Pixels, Error, "worldnormal"))
        << Error;
    {
        int PW = 0, PH = 0, PC = 0;
        // Loaded as four components per pixel, top row first. Png[0] is the top-left red and
        // (PH-1)*PW*4 is the bottom-left red.
        unsigned char* Png = stbi_load((Dir / "named.png").string().c_str(), &PW, &PH, &PC, 4);
        ASSERT_NE(Png, nullptr);
        // WorldNormal.R holds values above 1 everywhere here, so the preview's
        // red is full; the main image's red has a 0 in its bottom-left pixel.
        EXPECT_EQ(Png[0], 255);
        EXPECT_EQ(Png[(size_t(PH - 1) * size_t(PW)) * 4], 255);
        stbi_image_free(Png);
    }
    // Only the four rgba channels, a single pass, with the pass-name argument omitted.
    const std::vector<orsem::ChannelPair> One(Channels.begin(), Channels.begin() + 4);
    std::vector<float> OnePixels(W * H * 4, 0.5f);
    EXPECT_TRUE(TavikClient::WritePreviewPng((Dir / "x.png").string(), W, H, One, OnePixels, Error)) << Error;
    EXPECT_GT(std::filesystem::file_size(Dir / "x.png"), 0u);
}

} // namespace
