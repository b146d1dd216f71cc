// Render requests against the real server over real sockets: the answer
// carries the frame's pixels, identical requests are answered from the
// cache, a client that leaves during its render does not stop the queue,
// and a thousand cached answers leave threads and memory flat.
#include "ImageAnswer.h"
#include "RawClient.h"
#include "RenderCommand.h"
#include "TestProject.h"
#include "WireFrame.h"

#include <gtest/gtest.h>

#include <limits>

#include <cmath>

namespace {

// The render command's request for the main image of a Shot_0010 frame.
orsem::RequestWrapper RenderRequest(const FServerUnderTest& Server, int Width, int Height, int Frame)
{
    TavikClient::FRenderArguments Arguments;
    Arguments.Map = "/Game/Maps/LivingRoom";
    Arguments.Sequence = "/Game/Sequences/Shot_0010";
    Arguments.Frame = Frame;
    Arguments.Size = std::to_string(Width) + "x" + std::to_string(Height);
    orsem::RequestWrapper Request;
    std::string Error;
    EXPECT_TRUE(TavikClient::PrepareRenderRequest(Server.ClientOptions(), Arguments, Request, Error)) << Error;
    return Request;
}

size_t Count(const std::string& Text, const std::string& Part)
{
    size_t Found = 0;
    for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + Part.size())) ++Found;
    return Found;
}

const char* const RenderStarted = "Initializing render. Sequence: /Game/Sequences/Shot_0010";

TEST(Render, AFrameIsAnsweredWithItsPixelsThenFromTheCache)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    const orsem::RequestWrapper Request = RenderRequest(Server, 160, 90, 0);
    const auto First = Server.Send(Request);
    ASSERT_EQ(First.Status, TavikClient::EStatus::Ok) << First.Detail;
    ASSERT_TRUE(First.Response.has_render()) << First.Response.ShortDebugString().substr(0, 300);
    const orsem::RespondRender& Answer = First.Response.render();
    EXPECT_EQ(Answer.width(), 160);
    EXPECT_EQ(Answer.height(), 90);
    EXPECT_EQ(Answer.channels(), 4);
    std::vector<float> Pixels;
    std::string Error;
    ASSERT_TRUE(ImageAnswer::Decrypt(Answer, ImageAnswer::DefaultPassphrase, Pixels, Error)) << Error;
    // A lit room: finite colours, opaque, not one flat value.
    float Lowest = INFINITY, Highest = -INFINITY;
    size_t Opaque = 0;
    for (size_t I = 0; I < Pixels.size(); I += 4)
    {
        for (size_t C = 0; C < 3; ++C)
        {
            ASSERT_TRUE(std::isfinite(Pixels[I + C])) << I;
            Lowest = std::min(Lowest, Pixels[I + C]);
            Highest = std::max(Highest, Pixels[I + C]);
        }
        Opaque += Pixels[I + 3] > 0.99f ? 1 : 0;
    }
    EXPECT_GT(Highest - Lowest, 0.05f);
    EXPECT_EQ(Opaque, Pixels.size() / 4);

    // The same request: the cache answers with the same bytes, no render.
    const auto Second = Server.Send(Request);
    ASSERT_TRUE(Second.Response.has_render());
    EXPECT_EQ(Second.Response.render().image(), Answer.image());
    EXPECT_EQ(Count(Server.Log(), RenderStarted), 1u);
}

TEST(Render, ThePassPhraseFromTheEnvironmentEncryptsAndIsNeverLogged)
{
    FServerUnderTest Server({}, true, {"TAVIK_IMAGE_PASSPHRASE=Orchid Tunnel 7"});
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    const auto Result = Server.Send(RenderRequest(Server, 32, 18, 0));
    ASSERT_TRUE(Result.Response.has_render()) << Result.Response.ShortDebugString().substr(0, 300);
    std::vector<float> Pixels;
    std::string Error;
    ASSERT_TRUE(ImageAnswer::Decrypt(Result.Response.render(), "Orchid Tunnel 7", Pixels, Error)) << Error;
    size_t Opaque = 0;
    for (size_t I = 3; I < Pixels.size(); I += 4) Opaque += Pixels[I] > 0.99f && Pixels[I] < 1.01f ? 1 : 0;
    EXPECT_EQ(Opaque, Pixels.size() / 4);
    EXPECT_EQ(Server.Log().find("Orchid"), std::string::npos);
}

TEST(Render, AClientThatLeavesDuringItsRenderDoesNotStopTheQueue)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    {
        FRawClient Leaving(Server.Port());
        ASSERT_TRUE(Leaving.IsConnected());
        // Warm-up renders keep the server busy well past the moment the
        // client leaves.
        orsem::RequestWrapper Long = RenderRequest(Server, 320, 180, 0);
        for (orsem::KnobAttribute& Knob :
            *Long.mutable_render()->mutable_render_options()->mutable_knobs_trigger_rerender()->mutable_knobs())
        {
            if (Knob.name() == "renderWarmUpCount") Knob.set_integer_value(32);
        }
        std::string Body;
        Long.SerializeToString(&Body);
        ASSERT_TRUE(Leaving.SendBytes(WireFrame::MakeFrame(Body)));
        ASSERT_TRUE(Server.WaitForLog("Render Request"));
    }
    const auto Next = Server.Send(RenderRequest(Server, 64, 36, 1));
    ASSERT_EQ(Next.Status, TavikClient::EStatus::Ok) << Next.Detail;
    EXPECT_TRUE(Next.Response.has_render()) << Next.Response.ShortDebugString().substr(0, 300);
    // The log may reach the test after the answer does.
    EXPECT_TRUE(Server.WaitForLog(std::string(RenderStarted) + ", Map: /Game/Maps/LivingRoom, Frame: 1"));
    EXPECT_EQ(Count(Server.Log(), RenderStarted), 2u) << Server.Log();
}

TEST(Render, AThousandCachedAnswersLeaveThreadsAndMemoryFlat)
{
    FServerUnderTest Server({"--log-level", "Display"});
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    const int Pid = Server.Process().GetPid();
    const orsem::RequestWrapper Request = RenderRequest(Server, 64, 32, 0);
    const auto First = Server.Send(Request);
    ASSERT_TRUE(First.Response.has_render()) << First.Response.ShortDebugString().substr(0, 300);
    const long IdleThreads = ReadProcessStatus(Pid).Threads;

    auto RunBatch = [&](int Requests) {
        int Same = 0;
        for (int I = 0; I < Requests; ++I)
        {
            const auto Result = Server.Send(Request);
            Same += Result.Response.has_render() && Result.Response.render().image() == First.Response.render().image()
                        ? 1
                        : 0;
        }
        return Same;
    };
    ASSERT_EQ(RunBatch(100), 100);
    ASSERT_TRUE(WaitForThreadCount(Pid, IdleThreads))
        << ReadProcessStatus(Pid).Threads << " threads, idle " << IdleThreads;
    const long WarmKiB = ReadProcessStatus(Pid).ResidentKiB;
    ASSERT_EQ(RunBatch(1000), 1000);
    EXPECT_TRUE(WaitForThreadCount(Pid, IdleThreads))
        << ReadProcessStatus(Pid).Threads << " threads, idle " << IdleThreads;
    const long AfterKiB = ReadProcessStatus(Pid).ResidentKiB;
    RecordProperty("resident_kib_growth", std::to_string(AfterKiB - WarmKiB));
    if (!TAVIK_HAS_ASAN)
    {
        // Each answer builds and frees 32 KiB of pixels; keeping even one in
        // ten would show as 3 MiB here.
        EXPECT_LT(AfterKiB - WarmKiB, 1536) << "resident " << WarmKiB << " KiB -> " << AfterKiB << " KiB";
    }
}

} // namespace

namespace {
// A request camera that cannot be rendered gets an error answer naming it,
// never a success with an empty image, and the server stays up.
TEST(Render, ACameraThatCannotBeRenderedIsRefusedByName)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    for (const float X : {std::numeric_limits<float>::quiet_NaN(), 1e17f})
    {
        orsem::RequestWrapper Request = RenderRequest(Server, 32, 18, 0);
        Request.mutable_render()->mutable_info()->set_convert_to_tavik_units(true);
        orsem::CameraInfo* Camera = Request.mutable_render()->add_cameras();
        Camera->set_frame(0);
        for (const float Value : {X, 0.f, 0.f}) Camera->add_translation(Value);
        for (const float Value : {0.f, 0.f, 0.f}) Camera->add_rotation(Value);
        const auto Answer = Server.Send(Request);
        ASSERT_EQ(Answer.Status, TavikClient::EStatus::Ok) << Answer.Detail;
        ASSERT_TRUE(Answer.Response.has_error()) << X;
        EXPECT_NE(Answer.Response.error().error_message().find("The camera for frame 0"), std::string::npos)
            << Answer.Response.error().error_message();
    }
    orsem::RequestWrapper Version;
    Version.mutable_version();
    EXPECT_TRUE(Server.Send(Version).Response.has_version()) << Server.Log();
}
}
