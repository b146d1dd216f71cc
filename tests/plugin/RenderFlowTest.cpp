// Render requests through the render manager with the pipeline's test
// renderer, over real loopback connections: the image answer, the cache that
// answers identical requests, and what a render puts back when it ends.
#include "Content/LevelSequence.h"
#include "Content/PackageLoader.h"
#include "Content/SoftObjectPath.h"
#include "Core/GameThread.h"
#include "Core/Logging.h"
#include "Editor/PlaySession.h"
#include "Editor/SlateApplication.h"
#include "Engine/Engine.h"
#include "Engine/GameViewport.h"
#include "ImageAnswer.h"
#include "InProcessServer.h"
#include "RawClient.h"
#include "VeltrinCustomPIEExecutor.h"
#include "VeltrinCustomRenderManager.h"
#include "VeltrinTcpServer.h"
#include "VeltrinUE4Server.h"
#include "WireFrame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace {

// Tests count this line to tell a started render from an answer out of the cache; only renders of
// frame 0 of the shot on this map produce it.
const char* const LivingRoom = "/Game/Maps/LivingRoom";
const char* const Shot = "/Game/Sequences/Shot_0010";
const char* const StartedRender =
    "Initializing render. Sequence: /Game/Sequences/Shot_0010, Map: /Game/Maps/LivingRoom, Frame: 0";

// Server, Send, Wait, SendTogether, PumpUntil, Tick, Project, Editor, Port and Dispatched come
// from FInProcessServerTest; Log records every log line from the fixture's construction until the
// test ends.
class RenderFlow : public FInProcessServerTest
{
protected:
    UVeltrinCustomRenderManager* Manager() const { return Server->GetRenderManager(); }

    // Each pair names a pass and the channel of it that fills one slot of the answer's pixels;
    // slots follow the order of the list, so the answer carries Channels.size() floats per pixel.
    static orsem::RequestWrapper ImageRequest(
        int Width, int Height, std::vector<std::pair<std::string, orsem::Channel>> Channels)
    {
        orsem::RequestWrapper Request = RenderRequest(LivingRoom, Shot);
        Request.mutable_render()->mutable_info()->set_output_width(Width);
        Request.mutable_render()->mutable_info()->set_output_height(Height);
        for (const auto& [Pass, Channel] : Channels)
        {
            orsem::ChannelPair* Entry = Request.mutable_render()->add_channel_list();
            Entry->set_pass_name(Pass);
            Entry->set_channel(Channel);
        }
        return Request;
    }
    // Decrypts with the default phrase; when the answer is an error instead, the failure shows the
    // first 300 characters of the response and an empty vector comes back.
    static std::vector<float> PixelsOf(const TavikClient::FResult& Result)
    {
        std::vector<float> Pixels;
        std::string Error;
        EXPECT_TRUE(Result.Response.has_render()) << Result.Response.ShortDebugString().substr(0, 300);
        EXPECT_TRUE(ImageAnswer::Decrypt(Result.Response.render(), ImageAnswer::DefaultPassphrase, Pixels, Error))
            << Error;
        return Pixels;
    }
    static std::string ErrorOf(const TavikClient::FResult& Result)
    {
        // The placeholder makes a check on the message fail visibly when the server answered with
        // an image instead of an error.
        return Result.Response.has_error() ? Result.Response.error().error_message() : "<no error>";
    }
    FLogCapture Log;
};

TEST_F(RenderFlow, ARenderIsAnsweredWithItsPixelsBottomRowFirst)
{
    constexpr int W = 6, H = 3;
    // The fourth slot spells the pass in capitals; its alpha is still expected to come back as 1.
    const auto Result =
        Wait(Send(ImageRequest(W, H, {{"rgba", orsem::R}, {"rgba", orsem::G}, {"", orsem::B}, {"RGBA", orsem::A}})));
    ASSERT_EQ(Result.Status, TavikClient::EStatus::Ok) << Result.Detail;
    const orsem::RespondRender& Answer = Result.Response.render();
    EXPECT_EQ(Answer.width(), W);
    EXPECT_EQ(Answer.height(), H);
    EXPECT_EQ(Answer.channels(), 4);
    // 288 bytes: whole blocks, every float arrives.
    EXPECT_EQ(Answer.image_size(), W * H * 4 * 4);
    const std::vector<float> Pixels = PixelsOf(Result);
    ASSERT_EQ(Pixels.size(), static_cast<size_t>(W * H * 4));
    // The test pattern (kept as halves): R grows to the right, G downwards; the buffer's
    // first row is the image's bottom row.
    for (int Row = 0; Row < H; ++Row)
    {
        // Buffer row 0 is the image's bottom row: with H = 3, Row 0 is ImageY 2, whose G is
        // expected at (2 + 0.5) / 3, about 0.833.
        const int ImageY = H - 1 - Row;
        for (int X = 0; X < W; ++X)
        {
            // Pixels are four interleaved floats; Row 1, X 2 starts at (1 * 6 + 2) * 4 = 32.
            const float* Pixel = &Pixels[static_cast<size_t>((Row * W + X) * 4)];
            EXPECT_NEAR(Pixel[0], (X + 0.5f) / W, 2e-3f) << X << "," << ImageY;
            EXPECT_NEAR(Pixel[1], (ImageY + 0.5f) / H, 2e-3f) << X << "," << ImageY;
            EXPECT_EQ(Pixel[2], 0.f) << "an empty pass name leaves its channel at zero";
            EXPECT_NEAR(Pixel[3], 1.f, 1e-6f);
        }
    }
    // After answering, the manager keeps the play session open and watches it instead of going
    // idle.
    EXPECT_EQ(Manager()->GetRenderState(), EVeltrinRenderState::Watching);
    EXPECT_EQ(Log.Count(StartedRender), 1u);
}

TEST_F(RenderFlow, TheCacheAnswersWhatItHoldsAndRendersTheRest)
{
    // Each case copies First and applies only its own change, so no case inherits the changes of
    // the cases before it.
    const orsem::RequestWrapper First = ImageRequest(8, 4, {{"rgba", orsem::R}, {"rgba", orsem::A}});
    std::filesystem::create_directories(Project->Dir() + "/Renders");
    struct FCase
    {
        const char* Name;
        std::function<void(orsem::RequestRender&)> Change;
        bool bRenders;
    };
    const FCase Cases[] = {
        {"the first request", [](orsem::RequestRender&) {}, true},
        {"the same again", [](orsem::RequestRender&) {}, false},
        {"a knob that does not trigger a render",
            [](orsem::RequestRender& R) {
                orsem::KnobAttribute* Knob =
                    R.mutable_render_options()->mutable_knobs_no_trigger_rerender()->add_knobs();
                Knob->set_name("outputName");
                Knob->set_type(orsem::KnobAttribute::STRING);
            },
            false},
        {"other channels of a cached pass",
            [](orsem::RequestRender& R) { R.mutable_channel_list(0)->set_channel(orsem::B); }, false},
        {"one camera",
            [](orsem::RequestRender& R) {
                orsem::CameraInfo* Camera = R.add_cameras();
                Camera->set_frame(0);
                Camera->set_projection_mode(orsem::PERSPECTIVE);
                Camera->set_aspect_ratio(2.f);
            },
            true},
        {"back without the camera", [](orsem::RequestRender&) {}, true},
        {"a pass that is not cached",
            [](orsem::RequestRender& R) {
                orsem::ChannelPair* Entry = R.add_channel_list();
                Entry->set_pass_name("NoSuchPass");
                Entry->set_channel(orsem::R);
            },
            true},
        {"back to the cached passes", [](orsem::RequestRender&) {}, false},
        {"a render to disk of the cached key",
            [this](orsem::RequestRender& R) {
                orsem::OutputParameters* Output = R.mutable_output_parameters();
                Output->set_file_path(Project->Dir() + "/Renders/shot.####.exr");
                Output->set_start_frame(0);
                Output->set_end_frame(0);
            },
            true},
    };
    // Running total of the renders the table expects; after all nine cases it is 5.
    size_t Renders = 0;
    std::string FirstImage;
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        orsem::RequestWrapper Request = First;
        Case.Change(*Request.mutable_render());
        const auto Result = Wait(Send(Request));
        ASSERT_EQ(Result.Status, TavikClient::EStatus::Ok) << Result.Detail;
        Renders += Case.bRenders ? 1 : 0;
        // Answered from the cache: within the dispatch, no render started.
        EXPECT_EQ(Log.Count(StartedRender), Renders);
        // A render to disk answers before its frames are done, so the session is checked only once
        // the manager is no longer busy.
        if (Request.render().has_output_parameters())
        {
            EXPECT_TRUE(Result.Response.has_render_to_disk()) << Result.Response.ShortDebugString();
            PumpUntil([this] { return !Manager()->IsBusy(); });
            // A render to disk leaves the session as any render does: the map
            // open, edits and clicks outside the game watched.
            EXPECT_EQ(Manager()->GetRenderState(), EVeltrinRenderState::Watching);
            EXPECT_TRUE(Manager()->IsMapOpenInPIE(LivingRoom));
            EXPECT_TRUE(
                FSlateApplication::Get().OnApplicationMousePreInputButtonDownListener().IsBoundToObject(Manager()));
            EXPECT_TRUE(FPackageLoader::Get().PackageMarkedDirtyEvent.IsBoundToObject(Manager()));
            continue;
        }
        ASSERT_TRUE(Result.Response.has_render()) << Result.Response.ShortDebugString();
        // Set by the first image answer, the first case, and compared with later answers to
        // requests identical to First.
        if (FirstImage.empty()) FirstImage = Result.Response.render().image();
        const int Channels = Request.render().channel_list_size();
        for (int Channel = 0; Channel < Channels; ++Channel)
        {
            if (Request.render().channel_list(Channel).pass_name() != "NoSuchPass") continue;
            // A pass the render does not make arrives as zeros beside the others.
            const std::vector<float> Pixels = PixelsOf(Result);
            // With First's two channels plus NoSuchPass, Channels is 3, so the 8 x 4 image arrives
            // as 96 floats.
            ASSERT_EQ(Pixels.size(), static_cast<size_t>(8 * 4 * Channels));
            for (size_t Pixel = 0; Pixel < 8 * 4; ++Pixel)
            {
                // Slot Pixel * Channels + Channel is NoSuchPass; slot Pixel * Channels is rgba R,
                // which the test pattern makes at least (0 + 0.5) / 8 everywhere.
                EXPECT_EQ(Pixels[Pixel * Channels + Channel], 0.f);
                EXPECT_GT(Pixels[Pixel * Channels], 0.f);
            }
        }
        // Byte-equal requests must be answered with byte-equal images, whether rendered or taken
        // from the cache.
        if (Request.SerializeAsString() == First.SerializeAsString())
        {
            EXPECT_EQ(Result.Response.render().image(), FirstImage);
        }
    }
    // Only the request that asked for NoSuchPass should log the cache's miss on it; the later
    // cached answer must not repeat it.
    EXPECT_EQ(Log.Count("ImageCache does not include the channel: NoSuchPass"), 1u);
}

TEST_F(RenderFlow, QueuedRendersStartOnePerCompletionInOrder)
{
    std::vector<orsem::RequestWrapper> Requests;
    for (int Frame = 0; Frame < 3; ++Frame)
    {
        orsem::RequestWrapper Request = ImageRequest(4, 2, {{"rgba", orsem::R}});
        Request.mutable_render()->mutable_info()->set_frame(Frame);
        Requests.push_back(Request);
    }
    // Sent at once, one render runs and the other two wait, hence 2 pending right after.
    const auto Calls = SendTogether(Requests);
    EXPECT_EQ(Manager()->GetNumPendingRenders(), 2u);
    for (const auto& Call : Calls)
    {
        const auto Result = Wait(Call);
        EXPECT_TRUE(Result.Response.has_render()) << Result.Response.ShortDebugString();
    }
    EXPECT_EQ(Manager()->GetNumPendingRenders(), 0u);
    const std::vector<FLogLine> Lines = Log.Lines();
    std::vector<std::string> Started;
    for (const FLogLine& Line : Lines)
    {
        // rfind at position 0 is a prefix test; the last 8 characters read Frame: N only while
        // frames have one digit.
        if (Line.Message.rfind("Initializing render.", 0) == 0)
            Started.push_back(Line.Message.substr(Line.Message.size() - 8));
    }
    EXPECT_THAT(Started, ::testing::ElementsAre("Frame: 0", "Frame: 1", "Frame: 2"));
}

TEST_F(RenderFlow, ARequestForAnotherMapWaitsForTheRunningRender)
{
    const auto Calls =
        SendTogether({ImageRequest(4, 2, {{"rgba", orsem::R}}), MapRequest("/Game/Maps/Outdoor/Courtyard")});
    // Waiting for the render to start makes the map request arrive while it runs; the single
    // pending entry is that map request.
    ASSERT_TRUE(PumpUntil([this] { return Manager()->GetRenderState() == EVeltrinRenderState::Rendering; }));
    EXPECT_EQ(Manager()->GetNumPendingRenders(), 1u);
    const auto Render = Wait(Calls[0]);
    EXPECT_TRUE(Render.Response.has_render()) << Render.Response.ShortDebugString();
    const auto Map = Wait(Calls[1]);
    EXPECT_EQ(Map.Response.map().objects().table().entries_size(), 4);
    EXPECT_TRUE(Manager()->IsMapOpenInPIE("/Game/Maps/Outdoor/Courtyard"));
}

TEST_F(RenderFlow, AfterARenderEditsEmptyTheCacheAndClicksOutsideTheGameClosePIE)
{
    const orsem::RequestWrapper Request = ImageRequest(4, 2, {{"rgba", orsem::G}});
    ASSERT_TRUE(Wait(Send(Request)).Response.has_render());
    ASSERT_EQ(Manager()->GetRenderState(), EVeltrinRenderState::Watching);
    ASSERT_GT(Manager()->GetNumCachedImages(), 0u);

    // Any package marked dirty empties the cache; the next request renders.
    FPackageLoader::Get().MarkPackageDirty("/Game/Maps/Outdoor/Courtyard");
    EXPECT_EQ(Manager()->GetNumCachedImages(), 0u);
    ASSERT_TRUE(Wait(Send(Request)).Response.has_render());
    EXPECT_EQ(Log.Count(StartedRender), 2u);

    // A click in the game belongs to the game.
    FViewport* GameView = GEngine->GameViewport->GetGameViewport();
    // The ticks give the manager time to react to the click; the session must still be open
    // afterwards.
    FSlateApplication::Get().ProcessClick(FPointerEvent{}, GameView);
    for (int I = 0; I < 3; ++I) Tick();
    EXPECT_TRUE(Manager()->IsMapOpenInPIE(LivingRoom));
    // A click elsewhere in the editor ends the session; the cache stays.
    FSlateApplication::Get().ProcessClick(FPointerEvent{}, nullptr);
    EXPECT_TRUE(PumpUntil([this] { return Editor->PlayWorld == nullptr; }));
    // With the session gone the manager is idle rather than watching.
    EXPECT_EQ(Manager()->GetRenderState(), EVeltrinRenderState::Idle);
    EXPECT_GT(Manager()->GetNumCachedImages(), 0u);
    // The click listener went with the session: later clicks do nothing.
    EXPECT_FALSE(FSlateApplication::Get().OnApplicationMousePreInputButtonDownListener().IsBoundToObject(Manager()));
}

TEST_F(RenderFlow, ARenderPutsBackTheReadOnlyFlagAndTheMouseLockMode)
{
    auto* Sequence = Cast<ULevelSequence>(FSoftObjectPath(Shot).TryLoad());
    ASSERT_TRUE(Sequence && Sequence->GetMovieScene());
    // The render must make the movie scene writable while it runs and set it back to read-only
    // afterwards.
    Sequence->GetMovieScene()->SetReadOnly(true);
    // Seen when the render has finished, before the manager puts back.
    bool bWritableDuringRender = false;
    // Both start at values opposite to the expected ones, so the checks pass only if the lambda
    // actually ran.
    EMouseLockMode LockDuringRender = EMouseLockMode::LockAlways;
    const FDelegateHandle Watch =
        Manager()->GetExecutor()->OnVeltrinPipelineFinished().AddLambda([&](UVeltrinCustomPIEExecutor*) {
            bWritableDuringRender = !Sequence->GetMovieScene()->IsReadOnly();
            LockDuringRender = GEngine->GameViewport->GetMouseLockMode();
        });
    ASSERT_TRUE(Wait(Send(ImageRequest(4, 2, {{"rgba", orsem::G}}))).Response.has_render());
    // The lambda holds references to this test's locals, so it is removed before they go out of
    // scope.
    Manager()->GetExecutor()->OnVeltrinPipelineFinished().Remove(Watch);
    EXPECT_TRUE(bWritableDuringRender);
    EXPECT_EQ(LockDuringRender, EMouseLockMode::DoNotLock);
    EXPECT_TRUE(Sequence->GetMovieScene()->IsReadOnly());
    EXPECT_TRUE(Log.Contains("VeltrinServerLog", ELogVerbosity::Warning, "Setting read only to false"));
    // The render left the lock mode at the input settings' default, not at the DoNotLock it used
    // while running.
    EXPECT_EQ(GEngine->GameViewport->GetMouseLockMode(), GetDefault<UInputSettings>()->DefaultViewportMouseLockMode);
}

TEST_F(RenderFlow, AnExecutorErrorAnswersItsClientAndTheQueueGoesOn)
{
    orsem::RequestWrapper Second = ImageRequest(4, 2, {{"rgba", orsem::R}});
    Second.mutable_render()->mutable_info()->set_frame(1);
    const auto Calls = SendTogether({ImageRequest(4, 2, {{"rgba", orsem::R}}), Second});
    ASSERT_TRUE(PumpUntil([this] { return Manager()->GetRenderState() == EVeltrinRenderState::Rendering; }));
    UVeltrinCustomPIEExecutor* Executor = Manager()->GetExecutor();
    // The error is raised by hand during the first render; its message must reach that render's
    // client as the error text.
    Executor->OnExecutorErrored().Broadcast(Executor, nullptr, true, "The render went wrong");
    const auto First = Wait(Calls[0]);
    EXPECT_EQ(ErrorOf(First), "The render went wrong");
    // Answered once: the render's own completion, should it come, is nobody's.
    const auto Next = Wait(Calls[1]);
    EXPECT_TRUE(Next.Response.has_render()) << Next.Response.ShortDebugString();
    EXPECT_EQ(Manager()->GetNumPendingRenders(), 0u);
    EXPECT_FALSE(Manager()->IsBusy());
}

TEST_F(RenderFlow, ASessionEndingUnderARenderAnswersWithAnError)
{
    const auto Call = Send(ImageRequest(4, 2, {{"rgba", orsem::R}}));
    ASSERT_TRUE(PumpUntil([this] { return Manager()->GetRenderState() == EVeltrinRenderState::Rendering; }));
    // Ending the play session while the render runs must answer the client with an error and leave
    // nothing in the cache.
    Editor->RequestEndPlayMap();
    EXPECT_EQ(ErrorOf(Wait(Call)), "The render did not finish; see the server's log for the reason.");
    EXPECT_EQ(Manager()->GetNumCachedImages(), 0u);
    // The same request renders again instead of answering a cut-short picture.
    EXPECT_TRUE(Wait(Send(ImageRequest(4, 2, {{"rgba", orsem::R}}))).Response.has_render());
    // Two starts: the cut-short render and the new one, since the cache had been emptied.
    EXPECT_EQ(Log.Count(StartedRender), 2u);
}

// A raw client sends one framed request and disconnects as soon as the server has dispatched it.
TEST_F(RenderFlow, AClientGoneDuringItsRenderDoesNotStopTheQueue)
{
    FRawClient Leaving(Port);
    ASSERT_TRUE(Leaving.IsConnected());
    std::string Body;
    ImageRequest(4, 2, {{"rgba", orsem::R}}).SerializeToString(&Body);
    ASSERT_TRUE(Leaving.SendBytes(WireFrame::MakeFrame(Body)));
    ASSERT_TRUE(PumpUntil([this] { return Dispatched == 1; }));
    Leaving.Close();
    orsem::RequestWrapper Other = ImageRequest(4, 2, {{"rgba", orsem::R}});
    // Frame 2 makes this request differ from the gone client's, so it is rendered instead of
    // answered from the cache.
    Other.mutable_render()->mutable_info()->set_frame(2);
    const auto Call = Send(Other);
    EXPECT_TRUE(Wait(Call).Response.has_render());
    // Nobody waits for the gone client's render: it is not started once its
    // map is open (or, had the map opened before the leaving was noticed,
    // cancelled at its first sample).
    const auto Logged = [this](const std::string& Part) {
        const auto Lines = Log.Lines();
        return std::any_of(Lines.begin(), Lines.end(),
            [&Part](const FLogLine& Line) { return Line.Message.find(Part) != std::string::npos; });
    };
    EXPECT_TRUE(Logged("The render is not started: its client closed the connection") ||
                Logged("The render was cancelled: its client closed the connection"));
    size_t Errors = 0;
    // Any line logged at Error during the whole test fails it, including the handling of the
    // vanished client.
    for (const FLogLine& Line : Log.Lines()) Errors += Line.Verbosity == ELogVerbosity::Error ? 1 : 0;
    EXPECT_EQ(Errors, 0u);
}

TEST_F(RenderFlow, ThePassPhraseComesFromTheProjectSettingAndStaysSecret)
{
    const std::string Ini = Project->Dir() + "/Config/DefaultEditor.ini";
    {
        // The block closes the stream, so the appended setting is on disk before the server
        // restarts and reads it.
        std::ofstream Out(Ini, std::ios::app);
        Out << "\n[/Script/VeltrinServer.VeltrinImageSettings]\nImagePassphrase=Lantern Quartz 42\n";
    }
    Server->StopServer();
    ASSERT_TRUE(Server->StartServer());
    // The restarted server may listen on another port, so Send needs the new one.
    Port = Server->GetNetworkManager()->GetListeningPort();
    const auto Result = Wait(Send(ImageRequest(4, 2, {{"rgba", orsem::R}})));
    ASSERT_TRUE(Result.Response.has_render());
    std::vector<float> Pixels;
    std::string Error;
    EXPECT_TRUE(ImageAnswer::Decrypt(Result.Response.render(), "Lantern Quartz 42", Pixels, Error)) << Error;
    // With the right phrase the first float is the bottom-left pixel's R: (0 + 0.5) / 4 = 0.125.
    EXPECT_NEAR(Pixels.at(0), 0.125f, 2e-3f);
    // The default phrase reads other pixels from the same bytes.
    std::vector<float> WithDefault;
    // Decryption with the wrong phrase still reports success and only yields other floats, so
    // success alone does not prove the phrase matched.
    ASSERT_TRUE(ImageAnswer::Decrypt(Result.Response.render(), ImageAnswer::DefaultPassphrase, WithDefault, Error))
        << Error;
    EXPECT_NE(WithDefault, Pixels);
    for (const FLogLine& Line : Log.Lines()) EXPECT_EQ(Line.Message.find("Lantern"), std::string::npos) << Line.Message;
    // Starting the server saves its settings; the pass phrase is not among them.
    std::ifstream In(Ini);
    const std::string Saved((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    ASSERT_NE(Saved.find("Lantern"), std::string::npos);
    // find equal to rfind means the phrase occurs exactly once: the line appended above, not
    // written again when the settings were saved.
    EXPECT_EQ(Saved.find("Lantern"), Saved.rfind("Lantern")) << Saved;
}

TEST_F(RenderFlow, FramesTheSequenceDoesNotPlayAreRefusedWithItsRange)
{
    std::filesystem::create_directories(Project->Dir() + "/Renders");
    // Shot_0010 plays frames 0 to 99.
    struct FCase
    {
        int Frame;
        int ToDiskEnd;     // a render to disk of Frame to this frame; -2 for an image
        const char* Error; // null: the frame renders
    };
    const FCase Cases[] = {
        {-1, -2, "The level sequence /Game/Sequences/Shot_0010 plays frames 0 to 99; frame -1 lies outside them."},
        {100, -2, "The level sequence /Game/Sequences/Shot_0010 plays frames 0 to 99; frame 100 lies outside them."},
        {95, 100,
            "The level sequence /Game/Sequences/Shot_0010 plays frames 0 to 99; the frame range 95 to 100 lies outside "
            "them."},
        {99, -2, nullptr},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Frame);
        orsem::RequestWrapper Request = ImageRequest(4, 2, {{"rgba", orsem::R}});
        Request.mutable_render()->mutable_info()->set_frame(Case.Frame);
        // -2 marks an image request; any other value asks for a render to disk from Frame to
        // ToDiskEnd.
        if (Case.ToDiskEnd != -2)
        {
            orsem::OutputParameters* Output = Request.mutable_render()->mutable_output_parameters();
            Output->set_file_path(Project->Dir() + "/Renders/shot.####.exr");
            Output->set_start_frame(Case.Frame);
            Output->set_end_frame(Case.ToDiskEnd);
        }
        const auto Result = Wait(Send(Request));
        if (Case.Error)
        {
            EXPECT_EQ(ErrorOf(Result), Case.Error);
        }
        else
        {
            EXPECT_TRUE(Result.Response.has_render()) << Result.Response.ShortDebugString().substr(0, 300);
        }
        // Each case waits until the manager is idle, so the next one never queues behind it.
        PumpUntil([this] { return !Manager()->IsBusy(); });
    }
    // Only the frame inside the range started a render.
    size_t Started = 0;
    for (const FLogLine& Line : Log.Lines()) Started += Line.Message.rfind("Initializing render.", 0) == 0 ? 1 : 0;
    // Every render start is counted, whatever its frame; only frame 99 lies in the range, so
    // exactly one.
    EXPECT_EQ(Started, 1u);
}

TEST_F(RenderFlow, ImpossibleSizesAreRefusedAtOnce)
{
    const auto Result = Wait(Send(ImageRequest(0, 4, {{"rgba", orsem::R}})));
    EXPECT_EQ(ErrorOf(Result), "The output size 0 x 4 is not a size: width and height must be at least 1.");
    // Two channels of 16384 x 16384 floats take 16384 * 16384 * 2 * 4 = 2147483648 bytes, more
    // than the limit.
    const auto Huge = Wait(Send(ImageRequest(16384, 16384, {{"rgba", orsem::R}, {"rgba", orsem::G}})));
    EXPECT_THAT(ErrorOf(Huge), ::testing::HasSubstr("more than the answer limit of 1610612736 bytes"));
    // Both refusals happen before any session opens: the manager stays idle and there is no play
    // world.
    EXPECT_EQ(Manager()->GetRenderState(), EVeltrinRenderState::Idle);
    EXPECT_FALSE(Editor->PlayWorld);
}

} // namespace
