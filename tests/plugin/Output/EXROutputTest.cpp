// The multi-layer EXR sequence output, driven in-process with synthetic pass
// images and read back with OpenEXR.
#include "Core/Logging.h"
#include "MovieRenderPipeline/ImageWriteQueue.h"
#include "MovieRenderPipeline/MoviePipeline.h"
#include "MovieRenderPipeline/MoviePipelineConfig.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "MovieRenderPipeline/MoviePipelineQueue.h"
#include "MovieRenderPipeline/OpenExrRTTI.h"
#include "RenderJobFile.h"
#include "TestProject.h"
#include "VeltrinCryptomatteMetadata.h"
#include "VeltrinMoviePipelineEXROutput.h"
#include "VeltrinObjectIdRenderPass.h"
#include "VeltrinRenderJobStatus.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStringAttribute.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {
namespace fs = std::filesystem;

// Finds the class by its script path and adds it to a fresh configuration; asking again returns
// the same instance rather than adding another. Defaults are PIZ, multilayer on and overscan 0,
// and exactly the three properties of category EXR are listed, in the order the class gives them.
TEST(EXROutputClass, IsFoundByNameAndAddedToConfigurationsWithItsDefaults)
{
    UClass* Class = UClass::FindClass("/Script/VeltrinServer.VeltrinMoviePipelineImageSequenceOutput_EXR");
    ASSERT_EQ(Class, UVeltrinMoviePipelineImageSequenceOutput_EXR::StaticClass());
    auto* Config = NewObject<UMoviePipelineMasterConfig>();
    auto* Output = static_cast<UVeltrinMoviePipelineImageSequenceOutput_EXR*>(Config->FindOrAddSettingByClass(Class));
    ASSERT_NE(Output, nullptr);
    EXPECT_EQ(Config->FindOrAddSettingByClass(Class), Output);
    EXPECT_EQ(Output->OutputFormat, EImageFormat::EXR);
    EXPECT_EQ(Output->Compression, EVeltrinEXRCompressionFormat::PIZ);
    EXPECT_TRUE(Output->bMultilayer);
    EXPECT_EQ(Output->Overscan, 0);
    EXPECT_EQ(Output->GetDisplayText(), "Veltrin .exr Sequence [16bit]");
    std::vector<std::string> Names;
    for (const FProperty* Property : Class->GetProperties())
    {
        if (Property->Category == "EXR") Names.push_back(Property->Name);
    }
    EXPECT_EQ(Names, (std::vector<std::string>{"Compression", "bMultilayer", "Overscan"}));
    DestroyObject(Config);
}

// Channel letters follow the pixel layout: index 0 of BGRA is B and index 2 is R, Gray gives G,
// and an empty layer name gives a bare letter with no dot.
TEST(EXRChannelNames, FollowTheLayoutAndTheLayerName)
{
    EXPECT_EQ(MakeChannelName("rgba", 0, ERGBFormat::RGBA), "rgba.R");
    EXPECT_EQ(MakeChannelName("rgba", 3, ERGBFormat::RGBA), "rgba.A");
    EXPECT_EQ(MakeChannelName("stencil_Chair_rgba", 0, ERGBFormat::BGRA), "stencil_Chair_rgba.B");
    EXPECT_EQ(MakeChannelName("stencil_Chair_rgba", 2, ERGBFormat::BGRA), "stencil_Chair_rgba.R");
    EXPECT_EQ(MakeChannelName("depth", 0, ERGBFormat::Gray), "depth.G");
    EXPECT_EQ(MakeChannelName("", 1, ERGBFormat::RGBA), "G");
}

// Pixel (X, Y) of layer Seed holds (X + Seed, Y, Seed, 1) so every layer and
// pixel is told apart on reading.
FLinearColor PixelValue(int X, int Y, float Seed)
{
    // With seed 0.5 the pixel (4, 2) is (4.5, 2, 0.5, 1), the values the precision test reads
    // back.
    return {static_cast<float>(X) + Seed, static_cast<float>(Y), Seed, 1.f};
}

// Half-float pixels in row-major order with Y outer, so pixel (X, Y) is at index Y * width + X;
// the payload's transparency flag is the only payload field set.
std::unique_ptr<FImagePixelData> HalfImage(FIntPoint Size, float Seed, bool bTransparent = false)
{
    std::vector<FFloat16Color> Pixels;
    for (int Y = 0; Y < Size.Y; ++Y)
        for (int X = 0; X < Size.X; ++X) Pixels.emplace_back(PixelValue(X, Y, Seed));
    auto Payload = std::make_shared<FImagePixelDataPayload>();
    Payload->bRequireTransparentOutput = bTransparent;
    return std::make_unique<TImagePixelData<FFloat16Color>>(Size, std::move(Pixels), Payload);
}

// The same layout in 32-bit floats, with no payload passed.
std::unique_ptr<FImagePixelData> FloatImage(FIntPoint Size, float Seed)
{
    std::vector<FLinearColor> Pixels;
    for (int Y = 0; Y < Size.Y; ++Y)
        for (int X = 0; X < Size.X; ++X) Pixels.push_back(PixelValue(X, Y, Seed));
    return std::make_unique<TImagePixelData<FLinearColor>>(Size, std::move(Pixels));
}

// Every pixel is the same 8-bit colour with alpha 255; the test reads the Red argument back from
// the R channel.
std::unique_ptr<FImagePixelData> ByteImage(FIntPoint Size, uint8 Red)
{
    std::vector<FColor> Pixels(static_cast<size_t>(Size.X * Size.Y));
    for (FColor& Pixel : Pixels) Pixel = FColor{0, 0, Red, 255};
    return std::make_unique<TImagePixelData<FColor>>(Size, std::move(Pixels));
}

// What ReadExr takes from one file: channel types, layer names, both header windows, compression,
// string attributes, optional frame rate and timecode, and every channel's samples.
struct FReadFile
{
    // Keyed by the full channel name, such as rgba.R, with the pixel type stored in the file.
    std::map<std::string, Imf::PixelType> Channels;
    // The part of each channel name before its last dot; a channel without a dot adds the empty
    // string.
    std::set<std::string> Layers;
    Imath::Box2i DataWindow;
    Imath::Box2i DisplayWindow;
    Imf::Compression Compression = Imf::NO_COMPRESSION;
    std::map<std::string, std::string> StringAttributes;
    std::optional<Imf::Rational> FramesPerSecond;
    std::optional<Imf::TimeCode> TimeCode;
    // Every channel's samples as floats, rows from the data window's top.
    std::map<std::string, std::vector<float>> Samples;
    // Width of the data window and so the row length of every Samples vector.
    int Width = 0;
};

// Every channel is read into a FLOAT slice whatever its stored type, so half channels are widened
// and float channels keep their exact bits, which the object-id check relies on. Each slice steps
// one float per pixel and Width floats per row.
FReadFile ReadExr(const std::string& Path)
{
    FReadFile Result;
    Imf::InputFile File(Path.c_str());
    const Imf::Header& Header = File.header();
    Result.DataWindow = Header.dataWindow();
    Result.DisplayWindow = Header.displayWindow();
    Result.Compression = Header.compression();
    for (auto It = Header.begin(); It != Header.end(); ++It)
    {
        // Only string attributes are collected here; the frame rate and the timecode are read
        // through the standard-attribute helpers instead.
        if (const auto* Text = dynamic_cast<const Imf::StringAttribute*>(&It.attribute()))
        {
            Result.StringAttributes[It.name()] = Text->value();
        }
    }
    if (Imf::hasFramesPerSecond(Header)) Result.FramesPerSecond = Imf::framesPerSecond(Header);
    if (Imf::hasTimeCode(Header)) Result.TimeCode = Imf::timeCode(Header);
    // Windows are inclusive boxes: a data window from 0 to 63 is 64 pixels wide.
    const int Width = Result.DataWindow.max.x - Result.DataWindow.min.x + 1;
    const int Height = Result.DataWindow.max.y - Result.DataWindow.min.y + 1;
    Result.Width = Width;
    Imf::FrameBuffer Frame;
    for (auto It = Header.channels().begin(); It != Header.channels().end(); ++It)
    {
        Result.Channels[It.name()] = It.channel().type;
        const std::string Name = It.name();
        // rgba.R gives layer rgba, a.b.R gives a.b, and a bare R gives the empty layer.
        Result.Layers.insert(Name.find('.') == std::string::npos ? std::string() : Name.substr(0, Name.rfind('.')));
        std::vector<float>& Samples = Result.Samples[Name];
        Samples.resize(static_cast<size_t>(Width * Height));
        Frame.insert(Name,
            Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(Samples.data()), sizeof(float), sizeof(float) * Width));
    }
    File.setFrameBuffer(Frame);
    File.readPixels(Result.DataWindow.min.y, Result.DataWindow.max.y);
    return Result;
}

// Lists file names only; with the error_code overload a missing directory gives an empty set
// instead of an exception.
std::set<std::string> FilesIn(const std::string& Directory)
{
    std::set<std::string> Names;
    std::error_code Error;
    for (const auto& Entry : fs::directory_iterator(Directory, Error)) Names.insert(Entry.path().filename().string());
    return Names;
}

// Builds a queue with one job named Shot_0010, points its output setting at a temporary directory
// with the format shot.{frame_number}, adds the EXR output and initialises it against a pipeline.
// TearDown waits for the image write queue before shutting the output down, so no queued write
// outlives the output, the pipeline or the directory.
class FEXROutputTest : public testing::Test
{
protected:
    void SetUp() override
    {
        RegisterOpenExrRTTIModule();
        Queue = NewObject<UMoviePipelineQueue>();
        Job = Queue->AllocateNewJob();
        Job->JobName = "Shot_0010";
        UMoviePipelineMasterConfig* Config = Job->GetConfiguration();
        OutputSetting = Config->FindSetting<UMoviePipelineOutputSetting>();
        // Uses the output setting the configuration already has and adds one only when it lacks
        // it, so the directory and format below always have a target.
        if (!OutputSetting)
        {
            OutputSetting = static_cast<UMoviePipelineOutputSetting*>(
                Config->FindOrAddSettingByClass(UMoviePipelineOutputSetting::StaticClass()));
        }
        OutputSetting->OutputDirectory.Path = Directory();
        OutputSetting->FileNameFormat = "shot.{frame_number}";
        Output = static_cast<UVeltrinMoviePipelineImageSequenceOutput_EXR*>(
            Config->FindOrAddSettingByClass(UVeltrinMoviePipelineImageSequenceOutput_EXR::StaticClass()));
        // A pipeline without a world refuses to render, but it keeps its job,
        // which is all file-name resolution needs.
        Pipeline = NewObject<UMoviePipeline>();
        Pipeline->Initialize(Job);
        Output->OnMoviePipelineInitialized(Pipeline);
        // Drops whatever initialisation logged, so HasError sees only messages from the test body.
        Log.Clear();
    }

    void TearDown() override
    {
        // A fresh fence waits for the writes queued before it; shutting down first could leave
        // writes running against a shut-down output.
        IImageWriteQueue::Get().CreateFence().wait();
        Output->OnMoviePipelineShutdown(Pipeline);
        DestroyObject(Pipeline);
        DestroyObject(Queue);
    }

    // An Error line of the writer's category that contains Text.
    bool HasError(const std::string& Text) const
    {
        for (const FLogLine& Line : Log.Lines())
        {
            if (Line.Category == "LogMovieRenderPipeline" && Line.Verbosity == ELogVerbosity::Error &&
                Line.Message.find(Text) != std::string::npos)
            {
                return true;
            }
        }
        return false;
    }

    std::string Directory() const { return Temp.Path() + "/renders"; }
    std::string PathOf(const std::string& Name) const { return Directory() + "/" + Name; }

    // The output frame number is ten below the source number, yet frame 10 is written as
    // shot.0010, so file names do not follow the output number. The timecode is hour 1 with frame
    // number mod 24: frame 11 gives 01:00:00:11.
    static FMoviePipelineMergerOutputFrame MakeFrame(int32 FrameNumber)
    {
        FMoviePipelineMergerOutputFrame Frame;
        Frame.FrameOutputState.EffectiveFrameNumber = FrameNumber;
        Frame.FrameOutputState.SourceFrameNumber = FrameNumber;
        Frame.FrameOutputState.OutputFrameNumber = FrameNumber - 10;
        Frame.FrameOutputState.EffectiveTimeCode = FTimecode{1, 0, 0, FrameNumber % 24};
        return Frame;
    }

    // Hands the frame to the output and waits until its files are written.
    void Write(FMoviePipelineMergerOutputFrame& Frame)
    {
        Output->OnReceiveImageData(&Frame);
        IImageWriteQueue::Get().CreateFence().wait();
    }

    FTempDir Temp;
    FLogCapture Log;
    UMoviePipelineQueue* Queue = nullptr;
    UMoviePipelineExecutorJob* Job = nullptr;
    UMoviePipelineOutputSetting* OutputSetting = nullptr;
    UVeltrinMoviePipelineImageSequenceOutput_EXR* Output = nullptr;
    UMoviePipeline* Pipeline = nullptr;
};

// Passes of the first image's size share the main file and each further size gets its own file.
// One extra size is tagged _Add; with two or more they are numbered _Add(1), _Add(2) in order of
// first appearance, and passes of equal size share a file whatever their order, as pass1 and pass3
// show.
TEST_F(FEXROutputTest, EachImageSizeGetsItsOwnFileWithAddTags)
{
    struct FCase
    {
        std::vector<FIntPoint> Sizes; // one pass per entry, named pass0, pass1, ...
        std::map<std::string, std::set<std::string>> Files;
    };
    const std::vector<FCase> Cases = {
        {{{8, 4}, {8, 4}}, {{"shot.0010.exr", {"pass0", "pass1"}}}},
        {{{8, 4}, {6, 6}, {8, 4}}, {{"shot.0010.exr", {"pass0", "pass2"}}, {"shot.0010_Add.exr", {"pass1"}}}},
        {{{8, 4}, {6, 6}, {3, 2}, {6, 6}}, {{"shot.0010.exr", {"pass0"}}, {"shot.0010_Add(1).exr", {"pass1", "pass3"}},
                                               {"shot.0010_Add(2).exr", {"pass2"}}}},
    };
    for (const FCase& Case : Cases)
    {
        // Labels each case by its file count, which is 1, 2 and 3 across the cases.
        SCOPED_TRACE(Case.Files.size());
        // Empties the directory so files from an earlier case cannot satisfy the listing.
        fs::remove_all(Directory());
        FMoviePipelineMergerOutputFrame Frame = MakeFrame(10);
        for (size_t Index = 0; Index < Case.Sizes.size(); ++Index)
        {
            Frame.ImageOutputData.Add(FMoviePipelinePassIdentifier("pass" + std::to_string(Index)),
                HalfImage(Case.Sizes[Index], static_cast<float>(Index)));
        }
        Write(Frame);
        std::set<std::string> Expected;
        for (const auto& [Name, Layers] : Case.Files) Expected.insert(Name);
        EXPECT_EQ(FilesIn(Directory()), Expected);
        for (const auto& [Name, Layers] : Case.Files)
        {
            EXPECT_EQ(ReadExr(PathOf(Name)).Layers, Layers) << Name;
        }
    }
}

TEST_F(FEXROutputTest, LayersKeepTheirPrecisionAndByteImagesBecomeHalf)
{
    const FIntPoint Size(5, 3);
    FMoviePipelineMergerOutputFrame Frame = MakeFrame(10);
    Frame.ImageOutputData.Add(FMoviePipelinePassIdentifier("rgba"), HalfImage(Size, 0.5f));
    // Object ids are float bit patterns: any rounding would change the id.
    std::vector<FLinearColor> Ids(static_cast<size_t>(Size.X * Size.Y));
    const uint32 Id = VeltrinCryptomatte::ObjectId("Chair");
    float IdValue;
    // Copies the id's bits into a float without conversion; copying the read sample back the same
    // way shows no rounding changed them.
    std::memcpy(&IdValue, &Id, sizeof(IdValue));
    for (FLinearColor& Pixel : Ids) Pixel = {IdValue, 0.25f, IdValue, 0.75f};
    Frame.ImageOutputData.Add(FMoviePipelinePassIdentifier("ActorHitProxyMask00"),
        std::make_unique<TImagePixelData<FLinearColor>>(Size, std::move(Ids)));
    // An 8-bit pass is expected as half channels holding linear values, not as the raw byte.
    Frame.ImageOutputData.Add(FMoviePipelinePassIdentifier("stencil_Chair_rgba"), ByteImage(Size, 188));
    Write(Frame);

    const FReadFile File = ReadExr(PathOf("shot.0010.exr"));
    std::map<std::string, Imf::PixelType> Expected;
    for (const char* Letter : {"R", "G", "B", "A"})
    {
        Expected[std::string("rgba.") + Letter] = Imf::HALF;
        Expected[std::string("ActorHitProxyMask00.") + Letter] = Imf::FLOAT;
        // Half passes stay half, float passes stay float and byte passes become half.
        Expected[std::string("stencil_Chair_rgba.") + Letter] = Imf::HALF;
    }
    EXPECT_EQ(File.Channels, Expected);
    // Pixel (4, 2) of a 5-wide image is index 2 * 5 + 4 = 14; with seed 0.5 its R is 4 + 0.5 = 4.5
    // and its G is the row, 2.
    const int Pixel = 2 * Size.X + 4;
    EXPECT_FLOAT_EQ(File.Samples.at("rgba.R")[Pixel], 4.5f);
    EXPECT_FLOAT_EQ(File.Samples.at("rgba.G")[Pixel], 2.f);
    uint32 ReadId;
    std::memcpy(&ReadId, &File.Samples.at("ActorHitProxyMask00.R")[Pixel], sizeof(ReadId));
    EXPECT_EQ(ReadId, Id);
    EXPECT_FLOAT_EQ(File.Samples.at("ActorHitProxyMask00.A")[Pixel], 0.75f);
    // 188 is sRGB for about 0.5 linear.
    EXPECT_NEAR(File.Samples.at("stencil_Chair_rgba.R")[Pixel], 0.5f, 0.01f);
    EXPECT_FLOAT_EQ(File.Samples.at("stencil_Chair_rgba.A")[Pixel], 1.f);
}

// Runs the write task itself, without the queue; a layer mapped to the empty name writes channels
// R, G, B and A with no prefix, and a float image gives FLOAT channels.
TEST_F(FEXROutputTest, AnUnnamedLayerGivesBareChannelNames)
{
    auto Task = std::make_unique<FVeltrinEXRWriteTask>();
    Task->Filename = PathOf("bare.exr");
    Task->Width = 4;
    Task->Height = 2;
    Task->Layers.push_back(FloatImage({4, 2}, 1.f));
    // LayerNames is keyed by the image's pointer, so the entry has to use the same object that was
    // pushed into Layers.
    Task->LayerNames[Task->Layers.back().get()] = "";
    ASSERT_TRUE(Task->RunTask());
    const FReadFile File = ReadExr(PathOf("bare.exr"));
    EXPECT_EQ(File.Channels, (std::map<std::string, Imf::PixelType>{
                                 {"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}, {"A", Imf::FLOAT}}));
}

// Overscan leaves the data window at the full image and shrinks the display window on each side:
// with 10 on a 64x32 image the display window runs from (10, 10) to (53, 21).
TEST_F(FEXROutputTest, CompressionAndOverscanShapeTheHeader)
{
    const FIntPoint Size(64, 32);
    for (const auto& [Compression, Expected] : std::vector<std::pair<EVeltrinEXRCompressionFormat, Imf::Compression>>{
             {EVeltrinEXRCompressionFormat::None, Imf::NO_COMPRESSION},
             {EVeltrinEXRCompressionFormat::PIZ, Imf::PIZ_COMPRESSION},
             {EVeltrinEXRCompressionFormat::ZIP, Imf::ZIP_COMPRESSION}})
    {
        for (int32 Overscan : {0, 10})
        {
            // Combines enum value and overscan into one label, such as 110 for enum value 1 with
            // overscan 10.
            SCOPED_TRACE(static_cast<int>(Compression) * 100 + Overscan);
            Output->Compression = Compression;
            Output->Overscan = Overscan;
            FMoviePipelineMergerOutputFrame Frame = MakeFrame(10);
            Frame.ImageOutputData.Add(FMoviePipelinePassIdentifier("rgba"), HalfImage(Size, 0.f));
            Write(Frame);
            const FReadFile File = ReadExr(PathOf("shot.0010.exr"));
            EXPECT_EQ(File.Compression, Expected);
            EXPECT_EQ(File.DataWindow, Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(63, 31)));
            EXPECT_EQ(File.DisplayWindow,
                Imath::Box2i(Imath::V2i(Overscan, Overscan), Imath::V2i(63 - Overscan, 31 - Overscan)));
            // The last pixel (63, 31) is index 31 * 64 + 63 and its R with seed 0 is its X, 63, so
            // overscan crops nothing from the stored pixels.
            EXPECT_FLOAT_EQ(File.Samples.at("rgba.R")[31 * 64 + 63], 63.f);
        }
    }
}

// Cryptomatte metadata generated for no actors, plus a camera name, is passed as file metadata and
// expected back as string attributes, with an empty manifest of {}. The 24/1 frame rate and
// MakeFrame's timecode, hour 1 and frame 11, become the standard attributes.
TEST_F(FEXROutputTest, FileMetadataRateAndTimecodeBecomeAttributes)
{
    std::vector<AActor*> NoActors;
    FStringFormatNamedArguments Matte;
    UVeltrinObjectIdRenderPass::GenerateMetadata(Matte, NoActors);
    FMoviePipelineMergerOutputFrame Frame = MakeFrame(11);
    for (const auto& [Key, Value] : Matte)
    {
        // A format argument holds either a literal or a string; the field matching its type is
        // copied as text.
        Frame.FrameOutputState.FileMetadata[Key] =
            Value.Type == FStringFormatArg::StringLiteral ? Value.StringLiteralValue : Value.StringValue;
    }
    Frame.FrameOutputState.FileMetadata["unreal/camera/name"] = "CineCamera";
    Frame.ImageOutputData.Add(FMoviePipelinePassIdentifier("rgba"), HalfImage({4, 4}, 0.f));
    Write(Frame);

    const FReadFile File = ReadExr(PathOf("shot.0011.exr"));
    EXPECT_EQ(File.StringAttributes.at("unreal/camera/name"), "CineCamera");
    // The attribute prefix is cryptomatte/, then LayerKey of LayerName, then a slash.
    const std::string Key = "cryptomatte/" + VeltrinCryptomatte::LayerKey(VeltrinCryptomatte::LayerName) + "/";
    EXPECT_EQ(File.StringAttributes.at(Key + "name"), VeltrinCryptomatte::LayerName);
    EXPECT_EQ(File.StringAttributes.at(Key + "hash"), "MurmurHash3_32");
    EXPECT_EQ(File.StringAttributes.at(Key + "conversion"), "uint32_to_float32");
    EXPECT_EQ(File.StringAttributes.at(Key + "manifest"), "{}");
    ASSERT_TRUE(File.FramesPerSecond.has_value());
    EXPECT_EQ(File.FramesPerSecond->n, 24);
    EXPECT_EQ(File.FramesPerSecond->d, 1u);
    ASSERT_TRUE(File.TimeCode.has_value());
    EXPECT_EQ(File.TimeCode->hours(), 1);
    EXPECT_EQ(File.TimeCode->frame(), 11);
}

// All three frames are queued before a single wait, and each file still carries both layers.
TEST_F(FEXROutputTest, EveryFrameOfASequenceHasTheSameLayers)
{
    for (int32 FrameNumber : {10, 11, 12})
    {
        FMoviePipelineMergerOutputFrame Frame = MakeFrame(FrameNumber);
        Frame.ImageOutputData.Add(FMoviePipelinePassIdentifier("rgba"), HalfImage({4, 4}, 0.f));
        Frame.ImageOutputData.Add(FMoviePipelinePassIdentifier("stencil_Chair_rgba"), HalfImage({4, 4}, 1.f));
        Output->OnReceiveImageData(&Frame);
    }
    IImageWriteQueue::Get().CreateFence().wait();
    EXPECT_EQ(FilesIn(Directory()), (std::set<std::string>{"shot.0010.exr", "shot.0011.exr", "shot.0012.exr"}));
    for (const std::string Name : {"shot.0010.exr", "shot.0011.exr", "shot.0012.exr"})
    {
        EXPECT_EQ(ReadExr(PathOf(Name)).Layers, (std::set<std::string>{"rgba", "stencil_Chair_rgba"})) << Name;
    }
}

// When the format already ends in .exr, the _Add tag goes before the extension, giving
// shot.0010_Add.exr.
TEST_F(FEXROutputTest, FormatsWithAnExtensionKeepTheTagBeforeIt)
{
    OutputSetting->FileNameFormat = "shot.{frame_number}.exr";
    FMoviePipelineMergerOutputFrame Frame = MakeFrame(10);
    Frame.ImageOutputData.Add(FMoviePipelinePassIdentifier("rgba"), HalfImage({4, 4}, 0.f));
    Frame.ImageOutputData.Add(FMoviePipelinePassIdentifier("ActorHitProxyMask00"), FloatImage({2, 2}, 0.f));
    Write(Frame);
    EXPECT_EQ(FilesIn(Directory()), (std::set<std::string>{"shot.0010.exr", "shot.0010_Add.exr"}));
}

TEST(EXRWriteTaskFilename, GetsTheExrExtensionWithoutLosingAFrameNumber)
{
    const std::vector<std::pair<std::string, std::string>> Cases = {
        {"/r/shot.0001.exr", "/r/shot.0001.exr"},
        {"/r/shot.0001.EXR", "/r/shot.0001.EXR"},
        {"/r/shot.0001.png", "/r/shot.0001.exr"},
        {"/r/shot.0001", "/r/shot.0001.exr"},
        {"/r/shot_Add(2)", "/r/shot_Add(2).exr"},
    };
    for (const auto& [Filename, Expected] : Cases)
    {
        FVeltrinEXRWriteTask Task;
        Task.Filename = Filename;
        EXPECT_EQ(Task.GetResolvedFilename(), Expected) << Filename;
    }
}

// Without multilayer each pass gets its own file, named with the pass between the frame number and
// the extension.
TEST_F(FEXROutputTest, WithoutMultilayerEachPassIsItsOwnFile)
{
    Output->bMultilayer = false;
    FMoviePipelineMergerOutputFrame Frame = MakeFrame(10);
    Frame.ImageOutputData.Add(FMoviePipelinePassIdentifier("rgba"), HalfImage({4, 4}, 0.f));
    Frame.ImageOutputData.Add(FMoviePipelinePassIdentifier("depth"), FloatImage({2, 2}, 0.f));
    Write(Frame);
    EXPECT_EQ(FilesIn(Directory()), (std::set<std::string>{"shot.0010.rgba.exr", "shot.0010.depth.exr"}));
}

// Reads the whole file as raw bytes, so an untouched older file can be compared exactly.
std::string ReadBytes(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
}

// The older placeholder is not an EXR, yet afterwards the path reads as one with only the rgba
// layer, and nothing else is left in the directory.
TEST_F(FEXROutputTest, AnExistingFileIsReplacedByACompleteOne)
{
    fs::create_directories(Directory());
    std::ofstream(PathOf("shot.0010.exr")) << "an older file";
    FMoviePipelineMergerOutputFrame Frame = MakeFrame(10);
    Frame.ImageOutputData.Add(FMoviePipelinePassIdentifier("rgba"), HalfImage({4, 4}, 0.f));
    Write(Frame);
    EXPECT_EQ(ReadExr(PathOf("shot.0010.exr")).Layers, std::set<std::string>{"rgba"});
    EXPECT_EQ(FilesIn(Directory()), std::set<std::string>{"shot.0010.exr"});
}

// The library refuses images above its size limit when the encoder opens.
struct FScopedMaxImageSize
{
    // The same limit applies to width and height; in OpenEXR a limit of zero means none, which the
    // destructor sets back.
    explicit FScopedMaxImageSize(int Size) { Imf::Header::setMaxImageSize(Size, Size); }
    ~FScopedMaxImageSize() { Imf::Header::setMaxImageSize(0, 0); }
};

// A 16x16 image over the limit of 8 makes the encoder throw; the old bytes stay unchanged, no
// partial file remains, and two errors are logged: the caught exception and the failed path.
TEST_F(FEXROutputTest, AFailedEncodeSavesNothingAndKeepsTheOldFile)
{
    fs::create_directories(Directory());
    std::ofstream(PathOf("shot.0010.exr")) << "an older file";
    FMoviePipelineMergerOutputFrame Frame = MakeFrame(10);
    Frame.ImageOutputData.Add(FMoviePipelinePassIdentifier("rgba"), HalfImage({16, 16}, 0.f));
    {
        FScopedMaxImageSize Limit(8);
        Write(Frame);
    }
    EXPECT_EQ(ReadBytes(PathOf("shot.0010.exr")), "an older file");
    EXPECT_EQ(FilesIn(Directory()), std::set<std::string>{"shot.0010.exr"});
    EXPECT_TRUE(HasError("Caught exception"));
    EXPECT_TRUE(HasError("Failed to write image to '" + PathOf("shot.0010.exr") + "'"));
}

// Removing parent before frame 11 makes that write fail. Only parent is recreated before frame 12,
// yet frame 12 lands in renders, so a missing last directory is made while writing but a missing
// parent is not.
TEST_F(FEXROutputTest, AMissingDirectoryFailsOneFrameAndLaterFramesAreStillWritten)
{
    OutputSetting->OutputDirectory.Path = Temp.Path() + "/parent/renders";
    const std::string Renders = Temp.Path() + "/parent/renders/";
    fs::create_directories(Renders);
    for (int32 FrameNumber : {10, 11, 12})
    {
        if (FrameNumber == 11) fs::remove_all(Temp.Path() + "/parent");
        if (FrameNumber == 12) fs::create_directories(Temp.Path() + "/parent");
        FMoviePipelineMergerOutputFrame Frame = MakeFrame(FrameNumber);
        Frame.ImageOutputData.Add(FMoviePipelinePassIdentifier("rgba"), HalfImage({4, 4}, 0.f));
        Write(Frame);
        // A lost frame is counted but does not make HasFailed true while frames are still coming;
        // it turns true only after BeginFinalize.
        EXPECT_FALSE(Output->HasFailed()) << "a failed frame must not stop the frames after it";
    }
    EXPECT_EQ(FilesIn(Renders), std::set<std::string>{"shot.0012.exr"});
    EXPECT_TRUE(HasError("Failed to write image to '" + Renders + "shot.0011.exr'"));
    EXPECT_EQ(Output->GetNumFailedFiles(), 1);
    Output->BeginFinalize();
    EXPECT_TRUE(Output->HasFailed()) << "the render reports the lost frame once it is over";
}

// A file-size limit stands in for a full disk: writes past it fail with
// EFBIG (the signal it would raise is ignored meanwhile).
struct FScopedFileSizeLimit
{
    // Saves the current limits and ignores SIGXFSZ before lowering the soft limit, so an oversized
    // write fails with EFBIG instead of the signal ending the process.
    explicit FScopedFileSizeLimit(rlim_t Bytes)
    {
        getrlimit(RLIMIT_FSIZE, &Saved);
        OldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit Limit = Saved;
        Limit.rlim_cur = Bytes;
        setrlimit(RLIMIT_FSIZE, &Limit);
    }
    // Puts back the saved limit, then the saved handler.
    ~FScopedFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &Saved);
        std::signal(SIGXFSZ, OldHandler);
    }
    rlimit Saved{};
    void (*OldHandler)(int) = nullptr;
};

// With compression off a 64x64 float image holds 64 * 64 * 4 * 4 = 65536 bytes of pixels, far
// above the 4096-byte limit, so frame 11 cannot be written. Its older file survives byte for byte,
// frames 10 and 12 are written and the loss is counted once.
TEST_F(FEXROutputTest, AFullDiskFailsTheFrameKeepsTheOldFileAndLaterFramesAreWritten)
{
    Output->Compression = EVeltrinEXRCompressionFormat::None;
    fs::create_directories(Directory());
    std::ofstream(PathOf("shot.0011.exr")) << "an older file";
    for (int32 FrameNumber : {10, 11, 12})
    {
        FMoviePipelineMergerOutputFrame Frame = MakeFrame(FrameNumber);
        Frame.ImageOutputData.Add(FMoviePipelinePassIdentifier("rgba"), FloatImage({64, 64}, 0.f));
        if (FrameNumber == 11)
        {
            // The limit holds only in this block, for frame 11's write and the wait that follows.
            FScopedFileSizeLimit Limit(4096);
            Write(Frame);
        }
        else
        {
            Write(Frame);
        }
    }
    EXPECT_EQ(ReadBytes(PathOf("shot.0011.exr")), "an older file");
    EXPECT_EQ(FilesIn(Directory()), (std::set<std::string>{"shot.0010.exr", "shot.0011.exr", "shot.0012.exr"}));
    EXPECT_EQ(ReadExr(PathOf("shot.0012.exr")).Layers, std::set<std::string>{"rgba"});
    EXPECT_TRUE(HasError("Failed to write image to '" + PathOf("shot.0011.exr") + "'"));
    EXPECT_EQ(Output->GetNumFailedFiles(), 1);
}

// Each frame's files reach the job status file with their outcome as they
// finish (the failure's reason from the writer itself), and the job ends
// with the output's tear-down.
TEST_F(FEXROutputTest, EachFramesOutcomeReachesTheJobStatusFile)
{
    fs::create_directories(Directory());
    orsem::RequestRender Render;
    // The job file's name comes from the path pattern and the frame range: shot.####.exr with 10
    // to 12 gives shot.0010-0012.tavikjob.json in the same directory.
    Render.mutable_output_parameters()->set_file_path(Directory() + "/shot.####.exr");
    Render.mutable_output_parameters()->set_start_frame(10);
    Render.mutable_output_parameters()->set_end_frame(12);
    std::string Error;
    // Builds the status from the render's output parameters and a pass list of rgba; when it
    // yields nothing, Error holds the reason the assertion prints.
    Output->JobStatus = FVeltrinRenderJobStatus::Begin(Render, {"rgba"}, Error);
    ASSERT_TRUE(Output->JobStatus) << Error;
    // A folder holds the second frame's name: its file cannot be put there.
    fs::create_directory(PathOf("shot.0011.exr"));
    // Only frames 10 and 11 are written, so frame 12 stays Pending, and the one failed frame makes
    // the job Failed once it ends.
    for (int32 FrameNumber : {10, 11})
    {
        FMoviePipelineMergerOutputFrame Frame = MakeFrame(FrameNumber);
        Frame.ImageOutputData.Add(FMoviePipelinePassIdentifier("rgba"), HalfImage({4, 4}, 0.f));
        Write(Frame);
    }
    // Shutting down ends the job and writes its final state; TearDown shuts the output down a
    // second time afterwards.
    Output->OnMoviePipelineShutdown(Pipeline);

    std::stringstream Text;
    Text << std::ifstream(PathOf("shot.0010-0012.tavikjob.json")).rdbuf();
    RenderJobFile::FJobStatus Status;
    ASSERT_TRUE(RenderJobFile::FromJson(Text.str(), Status, Error)) << Error << Text.str();
    EXPECT_EQ(Status.State, RenderJobFile::EJobState::Failed);
    EXPECT_EQ(Status.Frames[10].State, RenderJobFile::EFrameState::Written);
    EXPECT_EQ(Status.Frames[10].File, PathOf("shot.0010.exr"));
    EXPECT_EQ(Status.Frames[11].State, RenderJobFile::EFrameState::Failed);
    EXPECT_EQ(Status.Frames[11].Reason, "the file cannot be put in place: Is a directory");
    EXPECT_EQ(Status.Frames[12].State, RenderJobFile::EFrameState::Pending);
}
}
