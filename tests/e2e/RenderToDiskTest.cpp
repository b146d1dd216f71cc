// A render to disk of Shot_0010 over a real socket: the answer that comes
// before the frames, the files that follow, and what a compositor reads from
// them, checked both with the EXR library and with the command-line tool a
// pipeline engineer would reach for.
#include "RenderCommand.h"
#include "RenderJobFile.h"
#include "TestProject.h"

#include <ImfChannelList.h>
#include <ImfCompressionAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfRationalAttribute.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <ImfTimeCodeAttribute.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const char* const LivingRoom = "/Game/Maps/LivingRoom";
const char* const Shot = "/Game/Sequences/Shot_0010";
constexpr int Width = 160;
constexpr int Height = 90;
constexpr int FirstFrame = 0;
constexpr int LastFrame = 2;

std::string FrameFile(const std::string& Dir, int Frame)
{
    char Name[32];
    std::snprintf(Name, sizeof(Name), "/shot.%04d.exr", Frame);
    return Dir + Name;
}

// The layer of a channel name: everything before the last dot ("" for R, G...).
std::string LayerOf(const std::string& Channel)
{
    const size_t Dot = Channel.rfind('.');
    return Dot == std::string::npos ? std::string() : Channel.substr(0, Dot);
}

// A program on PATH, or empty.
std::string FindOnPath(const std::string& Program)
{
    const char* Path = std::getenv("PATH");
    std::stringstream Dirs(Path ? Path : "");
    std::string Dir;
    while (std::getline(Dirs, Dir, ':'))
    {
        const fs::path Candidate = fs::path(Dir.empty() ? "." : Dir) / Program;
        if (::access(Candidate.c_str(), X_OK) == 0) return Candidate.string();
    }
    return {};
}

// A render of LivingRoom's Shot_0010 at Width x Height with Passes, as the
// client builds it; Change adjusts the arguments first.
orsem::RequestWrapper ShotRequest(const std::function<void(TavikClient::FRenderArguments&)>& Change)
{
    TavikClient::FRenderArguments Arguments;
    Arguments.Map = LivingRoom;
    Arguments.Sequence = Shot;
    Arguments.Size = std::to_string(Width) + "x" + std::to_string(Height);
    Change(Arguments);
    orsem::RenderOptions Options;
    orsem::RequestWrapper Request;
    std::string Error;
    const bool bBuilt = TavikClient::BuildRenderOptions(Arguments, Options, Error) &&
                        TavikClient::BuildRenderRequest(Arguments, Options, {}, Request, Error);
    EXPECT_TRUE(bBuilt) << Error;
    return Request;
}

bool WaitForFile(const std::string& Path, std::chrono::seconds Timeout)
{
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    while (!fs::exists(Path))
    {
        if (std::chrono::steady_clock::now() > Deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The job status file of Pattern's frames First to Last once its job is no
// longer running, or what it last said when the time runs out.
RenderJobFile::FJobStatus WaitForJobEnd(
    const std::string& Pattern, int First, int Last, std::chrono::seconds Timeout = std::chrono::seconds(120))
{
    const std::string Path = RenderJobFile::StatusPath(Pattern, First, Last);
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    RenderJobFile::FJobStatus Status;
    for (;;)
    {
        std::stringstream Text;
        Text << std::ifstream(Path).rdbuf();
        std::string Error;
        const bool bRead = RenderJobFile::FromJson(Text.str(), Status, Error);
        if ((bRead && Status.State != RenderJobFile::EJobState::Running) || std::chrono::steady_clock::now() > Deadline)
        {
            EXPECT_TRUE(bRead) << Path << ": " << Error;
            return Status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// One render to disk shared by the tests below: it is the expensive part, and
// every test reads the same three files from a different side.
class RenderToDisk : public ::testing::Test
{
protected:
    struct FShared
    {
        FServerUnderTest Server;
        FTempDir Out;
        // Layers the server's channel answer announces for the request's knobs.
        std::set<std::string> AnnouncedLayers;
        std::map<std::string, std::string> Metadata;
        orsem::RespondWrapper Answer;
        bool bLastFrameExistedAtAnswer = true;
        bool bAllWritten = false;
        std::string Failure;
    };
    static inline std::unique_ptr<FShared> Shared;

    static void SetUpTestSuite()
    {
        Shared = std::make_unique<FShared>();
        FShared& S = *Shared;
        if (!S.Server.IsUp())
        {
            S.Failure = "the server did not start: " + S.Server.Log();
            return;
        }
        const orsem::RequestWrapper Request = ShotRequest([&S](TavikClient::FRenderArguments& Arguments) {
            Arguments.Passes = {"WorldNormal", "BaseColor", "SceneDepth", "Cryptomatte"};
            Arguments.ToDisk = S.Out.Path() + "/shot.####.exr";
            Arguments.Frames = std::to_string(FirstFrame) + "-" + std::to_string(LastFrame);
            Arguments.Compression = "piz";
        });

        orsem::RequestWrapper Channels;
        *Channels.mutable_available_channels()->mutable_render_options() = Request.render().render_options();
        const TavikClient::FResult ChannelsAnswer = S.Server.Send(Channels);
        for (const orsem::ChannelPair& Pair : ChannelsAnswer.Response.available_channels().channels())
        {
            S.AnnouncedLayers.insert(Pair.pass_name());
        }
        orsem::RequestWrapper Metadata;
        Metadata.mutable_metadata()->set_map_name(LivingRoom);
        Metadata.mutable_metadata()->set_sequence_name(Shot);
        const TavikClient::FResult MetadataAnswer = S.Server.Send(Metadata);
        for (const orsem::MetadataAttribute& Attribute : MetadataAnswer.Response.metadata().attributes())
        {
            S.Metadata[Attribute.key()] =
                Attribute.type() == orsem::MetadataAttribute::STRING ? Attribute.string_value()
                : Attribute.type() == orsem::MetadataAttribute::INT  ? std::to_string(Attribute.integer_value())
                                                                     : std::to_string(Attribute.float_value());
        }

        const TavikClient::FResult Result = S.Server.Send(Request);
        S.Answer = Result.Response;
        S.bLastFrameExistedAtAnswer = fs::exists(FrameFile(S.Out.Path(), LastFrame));
        S.bAllWritten = true;
        for (int Frame = FirstFrame; Frame <= LastFrame; ++Frame)
        {
            S.bAllWritten = S.bAllWritten && WaitForFile(FrameFile(S.Out.Path(), Frame), std::chrono::seconds(240));
        }
    }
    static void TearDownTestSuite() { Shared.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(Shared->Failure.empty()) << Shared->Failure;
        ASSERT_TRUE(Shared->bAllWritten) << Shared->Answer.ShortDebugString() << Shared->Server.Log();
    }
    static const std::string& OutDir() { return Shared->Out.Path(); }
};

TEST_F(RenderToDisk, IsAnsweredBeforeItsFramesAndLeavesTheSessionOpen)
{
    EXPECT_TRUE(Shared->Answer.has_render_to_disk()) << Shared->Answer.ShortDebugString();
    EXPECT_FALSE(Shared->Answer.has_error());
    EXPECT_FALSE(Shared->bLastFrameExistedAtAnswer);

    // One file per frame, complete under its final name, and the job's
    // status file: nothing half-written or temporary is left beside them once
    // the job is over, and no "_Add" file with one size.
    WaitForJobEnd(OutDir() + "/shot.####.exr", FirstFrame, LastFrame);
    std::set<std::string> Names;
    for (const auto& Entry : fs::directory_iterator(OutDir())) Names.insert(Entry.path().filename().string());
    EXPECT_EQ(Names,
        (std::set<std::string>{"shot.0000.exr", "shot.0001.exr", "shot.0002.exr", "shot.0000-0002.tavikjob.json"}));

    // The log follows the sequence frame by frame with what is left to do.
    FServerUnderTest& Server = Shared->Server;
    EXPECT_TRUE(Server.WaitForLog("Render of MoviePipelineExecutorJob_0 finished"));
    const std::string Log = Server.Log();
    for (const char* Progress : {"Rendered frame 1/3 ", "Rendered frame 2/3 ", "Rendered frame 3/3 "})
    {
        const size_t At = Log.find(Progress);
        ASSERT_NE(At, std::string::npos) << Progress << Log;
        EXPECT_NE(Log.substr(At, Log.find('\n', At) - At).find(" to go"), std::string::npos) << Progress;
    }

    // The map stays open after the render: a further question about it is
    // answered without starting another play session.
    orsem::RequestWrapper Sequence;
    Sequence.mutable_sequence()->set_map_name(LivingRoom);
    Sequence.mutable_sequence()->set_sequence_name(Shot);
    EXPECT_TRUE(Server.Send(Sequence).Response.has_sequence());
    const std::string After = Server.Log();
    size_t Sessions = 0;
    for (size_t At = After.find("Play in editor started"); At != std::string::npos;
         At = After.find("Play in editor started", At + 1))
    {
        ++Sessions;
    }
    EXPECT_EQ(Sessions, 1u) << After;
}

// The job status file beside the frames describes the request and, once
// the job is over, every frame as written with its file.
TEST_F(RenderToDisk, TheJobStatusFileDescribesTheFinishedJob)
{
    const std::string Pattern = OutDir() + "/shot.####.exr";
    const RenderJobFile::FJobStatus Status = WaitForJobEnd(Pattern, FirstFrame, LastFrame);
    EXPECT_EQ(Status.Version, 1);
    EXPECT_FALSE(Status.JobId.empty());
    EXPECT_EQ(Status.State, RenderJobFile::EJobState::Finished);
    EXPECT_EQ(Status.Request.Map, LivingRoom);
    EXPECT_EQ(Status.Request.Sequence, Shot);
    EXPECT_EQ(Status.Request.Pattern, Pattern);
    EXPECT_EQ(Status.Request.FirstFrame, FirstFrame);
    EXPECT_EQ(Status.Request.LastFrame, LastFrame);
    EXPECT_EQ(Status.Request.Width, Width);
    EXPECT_EQ(Status.Request.Height, Height);
    for (const char* Pass : {"WorldNormal", "BaseColor", "SceneDepth"})
    {
        EXPECT_NE(
            std::find(Status.Request.Passes.begin(), Status.Request.Passes.end(), Pass), Status.Request.Passes.end())
            << Pass;
    }
    const std::regex Utc(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
    EXPECT_TRUE(std::regex_match(Status.Started, Utc)) << Status.Started;
    EXPECT_TRUE(std::regex_match(Status.Updated, Utc)) << Status.Updated;
    EXPECT_GE(Status.Updated, Status.Started);
    ASSERT_EQ(Status.Frames.size(), size_t(LastFrame - FirstFrame + 1));
    for (const auto& [Frame, Entry] : Status.Frames)
    {
        EXPECT_EQ(Entry.State, RenderJobFile::EFrameState::Written) << Frame;
        EXPECT_EQ(Entry.File, FrameFile(OutDir(), Frame));
        EXPECT_TRUE(Entry.ExtraFiles.empty());
    }
}

// Two jobs never share a status file: one for the file of a job still
// running is refused before anything renders, naming the file; once that
// job is over the next takes the file over.
TEST_F(RenderToDisk, AJobForTheStatusFileOfARunningJobIsRefused)
{
    FTempDir Dir;
    const auto Request = ShotRequest([&Dir](TavikClient::FRenderArguments& Arguments) {
        Arguments.ToDisk = Dir.Path() + "/held.####.exr";
        Arguments.Frames = "0-2";
    });
    const auto First = Shared->Server.Send(Request);
    ASSERT_TRUE(First.Response.has_render_to_disk()) << First.Response.ShortDebugString();
    const auto Second = Shared->Server.Send(Request);
    ASSERT_TRUE(Second.Response.has_error()) << Second.Response.ShortDebugString();
    EXPECT_NE(Second.Response.error().error_message().find("The job status file " + Dir.Path() +
                                                           "/held.0000-0002.tavikjob.json belongs to a render to disk "
                                                           "still running on this server"),
        std::string::npos)
        << Second.Response.error().error_message();

    const RenderJobFile::FJobStatus Ended = WaitForJobEnd(Dir.Path() + "/held.####.exr", 0, 2);
    EXPECT_EQ(Ended.State, RenderJobFile::EJobState::Finished);
    const auto Third = Shared->Server.Send(Request);
    ASSERT_TRUE(Third.Response.has_render_to_disk()) << Third.Response.ShortDebugString();
    const RenderJobFile::FJobStatus Next = WaitForJobEnd(Dir.Path() + "/held.####.exr", 0, 2);
    EXPECT_NE(Next.JobId, Ended.JobId);
    EXPECT_EQ(Next.State, RenderJobFile::EJobState::Finished);
}

// A file name the file system refuses would fail every frame: the job whose
// status file cannot be written is refused with the file and the reason,
// where its frames' failures used to be only logged.
TEST_F(RenderToDisk, AJobWhoseStatusFileCannotBeWrittenIsRefused)
{
    FTempDir Dir;
    const std::string Name(240, 'n');
    const auto Answer = Shared->Server.Send(ShotRequest([&](TavikClient::FRenderArguments& Arguments) {
        Arguments.ToDisk = Dir.Path() + "/" + Name + ".####.exr";
        Arguments.Frames = "0-0";
    }));
    ASSERT_TRUE(Answer.Response.has_error()) << Answer.Response.ShortDebugString();
    const std::string& Message = Answer.Response.error().error_message();
    EXPECT_NE(Message.find("The job status file " + Dir.Path() + "/" + Name +
                           ".0000-0000.tavikjob.json cannot be "
                           "written (the file cannot be created: File name too long)"),
        std::string::npos)
        << Message;
    EXPECT_TRUE(fs::is_empty(Dir.Path()));
}

TEST_F(RenderToDisk, EveryFrameHoldsTheAnnouncedLayersAndTheCompositorsAttributes)
{
    const std::set<std::string>& Announced = Shared->AnnouncedLayers;
    ASSERT_TRUE(Announced.count("rgba") && Announced.count("WorldNormal") && Announced.count("ActorHitProxyMask00"))
        << Announced.size();
    ASSERT_TRUE(Shared->Metadata.count("input/starttimecode") && Shared->Metadata.count("input/frame_rate"));
    int StartHours = 0, StartMinutes = 0, StartSeconds = 0, StartFrames = 0;
    ASSERT_EQ(std::sscanf(Shared->Metadata["input/starttimecode"].c_str(), "%d:%d:%d:%d", &StartHours, &StartMinutes,
                  &StartSeconds, &StartFrames),
        4);
    const double Rate = std::atof(Shared->Metadata["input/frame_rate"].c_str());

    std::map<std::string, Imf::PixelType> FirstFrameTypes;
    for (int Frame = FirstFrame; Frame <= LastFrame; ++Frame)
    {
        SCOPED_TRACE("frame " + std::to_string(Frame));
        Imf::InputFile File(FrameFile(OutDir(), Frame).c_str());
        const Imf::Header& Header = File.header();
        EXPECT_EQ(Header.compression(), Imf::PIZ_COMPRESSION);
        EXPECT_EQ(Header.dataWindow(), Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(Width - 1, Height - 1)));
        EXPECT_EQ(Header.displayWindow(), Header.dataWindow());

        // Every announced layer is there, whole (R, G, B and A); the object
        // ids stay 32-bit float, as their bit patterns are the ids.
        std::map<std::string, Imf::PixelType> Types;
        std::set<std::string> Layers;
        for (auto Channel = Header.channels().begin(); Channel != Header.channels().end(); ++Channel)
        {
            Types[Channel.name()] = Channel.channel().type;
            Layers.insert(LayerOf(Channel.name()));
        }
        EXPECT_EQ(Layers, Announced);
        for (const std::string& Layer : Announced)
        {
            for (const char* Letter : {".R", ".G", ".B", ".A"})
            {
                const auto Found = Types.find(Layer + Letter);
                ASSERT_NE(Found, Types.end()) << Layer << Letter;
                EXPECT_TRUE(Found->second == Imf::HALF || Found->second == Imf::FLOAT) << Layer << Letter;
                if (Layer.rfind("ActorHitProxyMask", 0) == 0)
                {
                    EXPECT_EQ(Found->second, Imf::FLOAT) << Layer << Letter;
                }
            }
        }
        if (FirstFrameTypes.empty()) FirstFrameTypes = Types;
        EXPECT_EQ(Types, FirstFrameTypes);

        // The rate and the frame's own timecode, as a compositor reads them.
        ASSERT_TRUE(Imf::hasFramesPerSecond(Header));
        EXPECT_DOUBLE_EQ(double(Imf::framesPerSecond(Header)), Rate);
        ASSERT_TRUE(Imf::hasTimeCode(Header));
        const Imf::TimeCode Code = Imf::timeCode(Header);
        const int Expected = ((StartHours * 60 + StartMinutes) * 60 + StartSeconds) * int(Rate) + StartFrames + Frame;
        EXPECT_EQ(((Code.hours() * 60 + Code.minutes()) * 60 + Code.seconds()) * int(Rate) + Code.frame(), Expected);

        // The Cryptomatte entries share one key, name the id layers, and the
        // manifest knows every id found in the pixels.
        std::map<std::string, std::string> Cryptomatte;
        for (auto Attribute = Header.begin(); Attribute != Header.end(); ++Attribute)
        {
            const std::string Name = Attribute.name();
            if (Name.rfind("cryptomatte/", 0) != 0) continue;
            const auto* Text = dynamic_cast<const Imf::StringAttribute*>(&Attribute.attribute());
            ASSERT_NE(Text, nullptr) << Name;
            Cryptomatte[Name] = Text->value();
        }
        ASSERT_EQ(Cryptomatte.size(), 4u);
        const std::string Key = Cryptomatte.begin()->first.substr(0, Cryptomatte.begin()->first.rfind('/') + 1);
        EXPECT_EQ(Cryptomatte[Key + "name"], "ActorHitProxyMask");
        EXPECT_EQ(Cryptomatte[Key + "hash"], "MurmurHash3_32");
        EXPECT_EQ(Cryptomatte[Key + "conversion"], "uint32_to_float32");
        std::set<std::string> ManifestIds;
        const std::string& Manifest = Cryptomatte[Key + "manifest"];
        const std::regex Entry("\"[^\"]+\":\"([0-9a-f]{8})\"");
        for (std::sregex_iterator It(Manifest.begin(), Manifest.end(), Entry), End; It != End; ++It)
        {
            ManifestIds.insert((*It)[1]);
        }
        ASSERT_GT(ManifestIds.size(), 2u) << Manifest;

        std::vector<float> Ids(size_t(Width) * Height);
        Imf::FrameBuffer Buffer;
        Buffer.insert(Cryptomatte[Key + "name"] + "00.R",
            Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(Ids.data()), sizeof(float), sizeof(float) * Width));
        File.setFrameBuffer(Buffer);
        File.readPixels(0, Height - 1);
        std::set<std::string> Seen;
        for (const float Id : Ids)
        {
            if (Id == 0.f) continue;
            uint32_t Bits = 0;
            std::memcpy(&Bits, &Id, sizeof(Bits));
            char Hex[9];
            std::snprintf(Hex, sizeof(Hex), "%08x", Bits);
            Seen.insert(Hex);
        }
        EXPECT_GE(Seen.size(), 3u) << "a room shows several objects";
        for (const std::string& Id : Seen) EXPECT_TRUE(ManifestIds.count(Id)) << Id << " is not in the manifest";
    }
}

TEST_F(RenderToDisk, ExrheaderReadsEveryLayerAndAttribute)
{
    const std::string Tool = FindOnPath("exrheader");
    if (Tool.empty()) GTEST_SKIP() << "exrheader is not installed (Debian package openexr; scripts/setup installs it)";
    const std::regex ChannelLine(R"(^\s+(\S+), (16|32)-bit floating-point, sampling 1 1$)");
    const std::regex AttributeLine(R"(^(\S+) \(type (\w+)\))");
    for (int Frame = FirstFrame; Frame <= LastFrame; ++Frame)
    {
        const std::string Path = FrameFile(OutDir(), Frame);
        SCOPED_TRACE(Path);
        const FRunResult Run = RunProgram(Tool, {Path}, std::chrono::seconds(30));
        ASSERT_EQ(Run.ExitStatus, 0) << Run.Stdout << Run.Stderr;

        // The tool sees exactly the channels the library sees, with the same
        // precision, and every attribute with its type.
        Imf::InputFile File(Path.c_str());
        std::map<std::string, std::string> Expected;
        for (auto Channel = File.header().channels().begin(); Channel != File.header().channels().end(); ++Channel)
        {
            Expected[Channel.name()] = Channel.channel().type == Imf::FLOAT ? "32" : "16";
        }
        std::map<std::string, std::string> Listed;
        std::map<std::string, std::string> Attributes;
        std::stringstream Lines(Run.Stdout);
        std::string Line;
        std::smatch Match;
        while (std::getline(Lines, Line))
        {
            if (std::regex_match(Line, Match, ChannelLine))
            {
                Listed[Match[1]] = Match[2];
            }
            else if (std::regex_search(Line, Match, AttributeLine))
            {
                Attributes[Match[1]] = Match[2];
            }
        }
        EXPECT_EQ(Listed, Expected) << Run.Stdout;
        std::set<std::string> Layers;
        for (const auto& [Name, Bits] : Listed) Layers.insert(LayerOf(Name));
        EXPECT_EQ(Layers, Shared->AnnouncedLayers);
        EXPECT_EQ(Attributes["framesPerSecond"], "rational");
        EXPECT_EQ(Attributes["timeCode"], "timecode");
        EXPECT_EQ(Attributes["compression"], "compression");
        size_t CryptomatteStrings = 0;
        for (const auto& [Name, Type] : Attributes)
        {
            CryptomatteStrings += Name.rfind("cryptomatte/", 0) == 0 && Type == "string" ? 1 : 0;
        }
        EXPECT_EQ(CryptomatteStrings, 4u) << Run.Stdout;
        EXPECT_NE(Run.Stdout.find("piz"), std::string::npos);
    }
}

} // namespace

namespace {

// The client's pattern, compression and overscan as they reach the file: a
// pattern without ".exr" or a frame token still makes one EXR per frame, and
// an overscan pads the image on every side with the frame as display window.
TEST_F(RenderToDisk, PatternCompressionAndOverscanShapeTheFile)
{
    const struct
    {
        const char* Pattern;
        const char* Compression;
        int Overscan;
        const char* File;
        Imf::Compression Expected;
    } Cases[] = {
        {"plain", "none", 10, "plain.1.exr", Imf::NO_COMPRESSION},
        {"clip.%03d.exr", "zip", 0, "clip.001.exr", Imf::ZIP_COMPRESSION},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Pattern);
        FTempDir Dir;
        const auto Result = Shared->Server.Send(ShotRequest([&](TavikClient::FRenderArguments& Arguments) {
            Arguments.ToDisk = Dir.Path() + "/" + Case.Pattern;
            Arguments.Frames = "1-1";
            Arguments.Compression = Case.Compression;
            Arguments.Overscan = Case.Overscan;
        }));
        ASSERT_TRUE(Result.Response.has_render_to_disk()) << Result.Response.ShortDebugString();
        const std::string Path = Dir.Path() + "/" + Case.File;
        ASSERT_TRUE(WaitForFile(Path, std::chrono::seconds(120))) << Shared->Server.Log();
        Imf::InputFile File(Path.c_str());
        const Imf::Header& Header = File.header();
        EXPECT_EQ(Header.compression(), Case.Expected);
        const int Pad = Case.Overscan;
        EXPECT_EQ(
            Header.dataWindow(), Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(Width + 2 * Pad - 1, Height + 2 * Pad - 1)));
        EXPECT_EQ(
            Header.displayWindow(), Imath::Box2i(Imath::V2i(Pad, Pad), Imath::V2i(Width + Pad - 1, Height + Pad - 1)));
        // The main image is there and lit, padding included.
        std::vector<float> Alpha(size_t(Width + 2 * Pad) * (Height + 2 * Pad));
        Imf::FrameBuffer Buffer;
        Buffer.insert("rgba.A", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(Alpha.data()), sizeof(float),
                                    sizeof(float) * size_t(Width + 2 * Pad)));
        File.setFrameBuffer(Buffer);
        File.readPixels(0, Height + 2 * Pad - 1);
        EXPECT_EQ(std::count(Alpha.begin(), Alpha.end(), 1.f), std::ptrdiff_t(Alpha.size()));
    }

    // An overscan that would make images larger than any render target is
    // refused with the reason, and the server goes on.
    const auto Huge =
        Shared->Server.Send(ShotRequest([](TavikClient::FRenderArguments& Arguments) { Arguments.Overscan = 20000; }));
    ASSERT_TRUE(Huge.Response.has_error()) << Huge.Response.ShortDebugString();
    EXPECT_NE(
        Huge.Response.error().error_message().find("with an overscan of 20000 makes images of 40160 x 40090 pixels"),
        std::string::npos)
        << Huge.Response.error().error_message();
    orsem::RequestWrapper Version;
    Version.mutable_version();
    EXPECT_TRUE(Shared->Server.Send(Version).Response.has_version());
}

} // namespace

// A relative path would resolve against the server's working directory, which
// a remote client cannot know: it is refused, and nothing is written there.
TEST(RenderToDiskPaths, ARelativePathGetsAnErrorAnswerAndWritesNothing)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    FTempDir Out;
    // The server shares this process's working directory, so the folder
    // exists from where a relative path would be resolved.
    const std::string Relative = fs::relative(Out.Path(), fs::current_path()).string() + "/shot.####.exr";
    ASSERT_FALSE(fs::path(Relative).is_absolute());
    orsem::RequestWrapper Request = ShotRequest([](TavikClient::FRenderArguments& Arguments) {
        Arguments.ToDisk = "/placeholder/shot.####.exr";
        Arguments.Frames = "0-0";
    });
    // As a client other than tavik-client would send it.
    Request.mutable_render()->mutable_output_parameters()->set_file_path(Relative);

    const orsem::RespondWrapper Answer = Server.Send(Request).Response;
    ASSERT_TRUE(Answer.has_error()) << Answer.ShortDebugString();
    EXPECT_NE(Answer.error().error_message().find("absolute path"), std::string::npos)
        << Answer.error().error_message();
    // A render that had started would have written its one frame by now.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(fs::is_empty(Out.Path()));
}
