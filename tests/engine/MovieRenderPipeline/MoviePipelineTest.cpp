// Renders of Shot_0010 with the test-pattern renderer: frame ranges and
// numbering, sample times, jitter and accumulation, one spatial sample per
// tick and cancelling, warm-up, set-up and tear-down, bad jobs.
#include "Content/Texture.h"
#include "Core/App.h"
#include "Core/ConsoleManager.h"
#include "Core/Logging.h"
#include "Engine/Engine.h"
#include "Engine/GameViewport.h"
#include "MovieRenderPipeline/MoviePipelineFilenames.h"
#include "PipelineFixture.h"

#include <gmock/gmock.h>

#include <bit>
#include <limits>
#include <numeric>

namespace {
using testing::ElementsAre;
using testing::ElementsAreArray;

// Returns the effective frame number of each frame the recording output received, in arrival
// order.
std::vector<int32> EffectiveFrames()
{
    std::vector<int32> Frames;
    for (const auto& Frame : UTestRecordingOutput::Frames()) Frames.push_back(Frame.State.EffectiveFrameNumber);
    return Frames;
}

TEST_F(FPipelineTest, RendersOneMergedFramePerOutputFrameOfTheRange)
{
    struct FCase
    {
        const char* Name;
        bool bCustom;
        int32 Start, End, Step, Handles;
        std::optional<FFrameRate> Rate;
        std::vector<int32> Expected;
    };
    // Frames 0 through 99 are expected when the sequence's own range is used.
    std::vector<int32> Whole(100);
    std::iota(Whole.begin(), Whole.end(), 0);
    // The end frame is exclusive: 10 to 13 yields 10, 11 and 12. A step of 2 over 10 to 16 keeps
    // 10, 12 and 14. One handle frame adds 9 in front. At 48 fps the two 24 fps frames 10 and 11
    // become four frames, 20 to 23.
    const std::vector<FCase> Cases = {
        {"custom range", true, 10, 13, 1, 0, {}, {10, 11, 12}},
        {"sequence range", false, 0, 0, 1, 0, {}, Whole},
        {"frame step", true, 10, 16, 2, 0, {}, {10, 12, 14}},
        {"handles", true, 10, 12, 1, 1, {}, {9, 10, 11, 12}},
        {"custom rate doubles the frames", true, 10, 12, 1, 0, FFrameRate(48, 1), {20, 21, 22, 23}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // The recorded frames persist across runs in this loop, so each case starts empty.
        UTestRecordingOutput::Frames().clear();
        UMoviePipelineQueue* Queue = MakeQueue();
        auto* Output = Setting<UMoviePipelineOutputSetting>(Queue);
        // A 2x2 output keeps each case's renders small.
        Output->OutputResolution = {2, 2};
        Output->bUseCustomPlaybackRange = Case.bCustom;
        Output->CustomStartFrame = Case.Start;
        Output->CustomEndFrame = Case.End;
        Output->OutputFrameStep = Case.Step;
        Output->HandleFrameCount = Case.Handles;
        Output->bUseCustomFrameRate = Case.Rate.has_value();
        if (Case.Rate) Output->OutputFrameRate = *Case.Rate;
        const FPipelineRun Result = Run(Queue);
        ASSERT_TRUE(Result.bFinished);
        EXPECT_TRUE(Result.bSuccess);
        EXPECT_THAT(EffectiveFrames(), ElementsAreArray(Case.Expected));
        for (size_t I = 0; I < UTestRecordingOutput::Frames().size(); ++I)
        {
            const auto& Frame = UTestRecordingOutput::Frames()[I];
            // Output numbers count from 0 in delivery order, whatever the effective number is; in
            // the handles case, frame 9 is output 0.
            EXPECT_EQ(Frame.State.OutputFrameNumber, static_cast<int32>(I));
            // Each frame carries exactly one pass, named FinalImage.
            EXPECT_THAT(Frame.PassNames, ElementsAre("FinalImage"));
        }
    }
}

TEST_F(FPipelineTest, TemporalSamplesSpreadOverTheShutterIntervalAtTheSequencesCameraPositions)
{
    struct FCase
    {
        EMoviePipelineShutterTiming Timing;
        double Open; // where the shutter opens, relative to the frame
    };
    for (const FCase& Case :
        {FCase{EMoviePipelineShutterTiming::FrameOpen, 0.0}, FCase{EMoviePipelineShutterTiming::FrameCenter, -0.5},
            FCase{EMoviePipelineShutterTiming::FrameClose, -1.0}})
    {
        SCOPED_TRACE(static_cast<int>(Case.Timing));
        // The renderer keeps appending views across runs, so each timing case starts from an empty
        // list.
        Renderer.ClearRenderedViews();
        UMoviePipelineQueue* Queue = MakeQueue();
        Setting<UMoviePipelineAntiAliasingSetting>(Queue)->TemporalSampleCount = 4;
        Setting<UMoviePipelineCameraSetting>(Queue)->ShutterTiming = Case.Timing;
        ASSERT_TRUE(Run(Queue).bSuccess);

        const auto Views = Renderer.GetRenderedViews();
        ASSERT_EQ(Views.size(), 8u); // 2 frames x 4 temporal samples
        for (size_t I = 0; I < Views.size(); ++I)
        {
            // Whole frame I/4 after frame 10, shifted by the shutter's opening, plus the centre of
            // the sample's quarter of the interval. For FrameCenter and I=5 this is 10 + 1 - 0.5 +
            // 1.5/4 = 10.875.
            const double Time = 10 + static_cast<double>(I / 4) + Case.Open + (static_cast<double>(I % 4) + 0.5) / 4;
            EXPECT_TRUE(Views[I].ViewLocation.Equals(ExpectedCameraLocation(Time), 1e-2)) << I << " at " << Time;
            // World time is the display frame divided by 24 frames per second.
            EXPECT_NEAR(Views[I].WorldTime, Time / 24.0, 1e-5);
            // Motion comes from the sample before, except at the first sample.
            EXPECT_TRUE(
                Views[I].PrevViewLocation.Equals(I == 0 ? Views[I].ViewLocation : Views[I - 1].ViewLocation, 1e-6))
                << I;
        }
        // The frame's image is the average of its samples.
        ASSERT_EQ(UTestRecordingOutput::Frames().size(), 2u);
        // Frame [1] is frame 11, whose four samples are views 4 to 7. The cast assumes
        // linear-colour pixel data.
        const auto& Image =
            static_cast<const TImagePixelData<FLinearColor>&>(*UTestRecordingOutput::Frames()[1].Images[0]);
        double Blue = 0;
        // The test pattern's blue channel carries a value computed from the camera, so averaging
        // it over the four samples predicts the merged pixel.
        for (size_t I = 4; I < 8; ++I)
            Blue += FTestPatternRenderer::CameraValue(Views[I].ViewLocation, Views[I].ViewRotation) / 4.0;
        EXPECT_NEAR(Image.Pixels[0].B, Blue, 1e-5);
        // Clearing here keeps the next case's size check at two frames.
        UTestRecordingOutput::Frames().clear();
    }
}

TEST_F(FPipelineTest, SpatialSamplesAreJitteredAndAccumulateToTheirAverage)
{
    UMoviePipelineQueue* Queue = MakeQueue();
    Setting<UMoviePipelineAntiAliasingSetting>(Queue)->SpatialSampleCount = 4;
    Setting<UMoviePipelineAntiAliasingSetting>(Queue)->TemporalSampleCount = 2;
    // With start 10 and end 11 (exclusive) a single frame renders, so 4 spatial times 2 temporal
    // gives 8 views.
    Setting<UMoviePipelineOutputSetting>(Queue)->CustomEndFrame = 11;
    ASSERT_TRUE(Run(Queue).bSuccess);

    const auto Views = Renderer.GetRenderedViews();
    ASSERT_EQ(Views.size(), 8u);
    double JitterX = 0, JitterY = 0, Blue = 0;
    for (size_t I = 0; I < Views.size(); ++I)
    {
        const FVector2D Jitter = Views[I].TemporalJitterPixels;
        // Each jitter offset stays within half a pixel on both axes.
        EXPECT_TRUE(Jitter.X >= -0.5 && Jitter.X <= 0.5 && Jitter.Y >= -0.5 && Jitter.Y <= 0.5) << I;
        // The four spatial samples of a temporal sample share its camera.
        EXPECT_EQ(Views[I].ViewLocation, Views[I - I % 4].ViewLocation);
        // The accumulator averages all eight samples, so the merged image should be shifted by the
        // mean jitter.
        JitterX += Jitter.X / 8;
        JitterY += Jitter.Y / 8;
        Blue += FTestPatternRenderer::CameraValue(Views[I].ViewLocation, Views[I].ViewRotation) / 8;
    }
    // Consecutive samples must get different jitter offsets, or nothing would be antialiased.
    EXPECT_NE(Views[0].TemporalJitterPixels, Views[1].TemporalJitterPixels);

    ASSERT_EQ(UTestRecordingOutput::Frames().size(), 1u);
    const auto& Image = static_cast<const TImagePixelData<FLinearColor>&>(*UTestRecordingOutput::Frames()[0].Images[0]);
    // 8x4 is MakeQueue's default resolution.
    ASSERT_EQ(Image.GetSize(), FIntPoint(8, 4));
    for (int32 Y = 0; Y < 4; ++Y)
    {
        for (int32 X = 0; X < 8; ++X)
        {
            const FLinearColor& Pixel = Image.Pixels[static_cast<size_t>(Y) * 8 + X];
            // Red and green follow the pixel centre, normalised by the image size and moved by the
            // mean jitter. With zero mean jitter, X=0 gives 0.5/8 = 0.0625.
            EXPECT_NEAR(Pixel.R, (X + 0.5 + JitterX) / 8, 1e-5) << X << "," << Y;
            EXPECT_NEAR(Pixel.G, (Y + 0.5 + JitterY) / 4, 1e-5) << X << "," << Y;
            EXPECT_NEAR(Pixel.B, Blue, 1e-5);
            EXPECT_EQ(Pixel.A, 1.f); // alpha is not accumulated unless asked
        }
    }
}

// A task that posts itself again, recording on each run how many views the
// renderer has drawn, until stopped; OnRun may act on the count.
struct FViewCountWatch
{
    // InRenderer is held by reference and must outlive the watch.
    explicit FViewCountWatch(const FTestPatternRenderer& InRenderer, std::function<void(size_t)> InOnRun = {})
        : Renderer(InRenderer), OnRun(std::move(InOnRun))
    {}

    const FTestPatternRenderer& Renderer;
    std::function<void(size_t)> OnRun;
    // One view count per run of the task, in the order the runs happened.
    std::vector<size_t> Seen;
    // Read by the posted task; once it is set, the task neither records nor posts itself again.
    bool bStopped = false;

    // Without draining, a task still queued would later run with a dangling this. Setting bStopped
    // first also keeps ProcessTasksUntilIdle from looping forever on a task that keeps reposting
    // itself.
    ~FViewCountWatch()
    {
        // Its last task runs now, while the watch is still there.
        bStopped = true;
        FGameThread::Get().ProcessTasksUntilIdle();
    }
    void Post()
    {
        // Posting again from inside the task keeps one task in the queue for as long as the watch
        // is running.
        FGameThread::Get().Post([this] {
            if (bStopped) return;
            Seen.push_back(Renderer.GetRenderedViews().size());
            if (OnRun) OnRun(Seen.back());
            Post();
        });
    }
};

TEST_F(FPipelineTest, PostedTasksRunBetweenSpatialSamples)
{
    UMoviePipelineQueue* Queue = MakeQueue();
    Setting<UMoviePipelineAntiAliasingSetting>(Queue)->SpatialSampleCount = 4;
    Setting<UMoviePipelineAntiAliasingSetting>(Queue)->TemporalSampleCount = 2;
    Setting<UMoviePipelineOutputSetting>(Queue)->CustomEndFrame = 11;
    // The watch is posted before Run, so it records count 0 and every count reached while the
    // render yields to the game thread.
    FViewCountWatch Watch(Renderer);
    Watch.Post();
    const FPipelineRun Result = Run(Queue);
    ASSERT_TRUE(Result.bSuccess);
    // The game thread came back after every one of the eight samples.
    for (size_t Views = 0; Views <= 8; ++Views)
        EXPECT_NE(std::find(Watch.Seen.begin(), Watch.Seen.end(), Views), Watch.Seen.end()) << Views;
    // Only frame 10 falls in the range that ends at 11.
    EXPECT_EQ(UTestRecordingOutput::Frames().size(), 1u);
}

TEST_F(FPipelineTest, ACancelEndsTheRenderAtTheNextSampleAndDropsTheUnfinishedFrame)
{
    UMoviePipelineQueue* Queue = MakeQueue();
    // Each frame here takes four spatial samples of one temporal sample, so six views means frame
    // 11 is half done.
    Setting<UMoviePipelineAntiAliasingSetting>(Queue)->SpatialSampleCount = 4;
    // Frame 10 complete after four samples, frame 11 half-way at six.
    FViewCountWatch Watch(Renderer, [this](size_t Views) {
        UMoviePipeline* Pipeline = Executor->GetActiveMoviePipeline();
        // There is no active pipeline before the render starts or after it ends, so the pointer is
        // checked first.
        if (Views == 6 && Pipeline) Pipeline->Cancel();
    });
    Watch.Post();
    // The capture is made before Run so that it sees the cancel message.
    FLogCapture Log;
    const FPipelineRun Result = Run(Queue);
    // A cancel is no error of the job: the executor finishes, the pipeline
    // without its frames.
    EXPECT_TRUE(Result.bFinished);
    EXPECT_TRUE(Result.Errors.empty());
    // Exactly six views means the seventh sample was never rendered after the cancel.
    EXPECT_EQ(Renderer.GetRenderedViews().size(), 6u);
    // Frame 10 may or may not have reached the output before the cancel;
    // frame 11 never does.
    EXPECT_THAT(EffectiveFrames(), testing::Each(10));
    EXPECT_TRUE(Log.Contains("LogMovieRenderPipeline", ELogVerbosity::Log, "The render of TestJob was cancelled"));
}

TEST(MoviePipelineAccumulatorTest, AFrameOfOneSampleComesOutAsAccumulatingItWould)
{
    // Signed zeros, infinities, a NaN, denormals and rounding-prone values:
    // the in-place result must match the sum-and-fetch result bit for bit.
    const std::vector<FLinearColor> Sample = {{1.5f, -0.f, 0.f, -2.25f},
        {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
            -std::numeric_limits<float>::infinity(), 1e-40f},
        {3.4e38f, -1e-45f, 0.1f, -0.f}, {1.f / 3.f, -7.f, 65504.f, 0.5f}};
    // Both alpha modes are run, because the final alpha depends on whether alpha is accumulated.
    for (const bool bIncludeAlpha : {false, true})
    {
        SCOPED_TRACE(bIncludeAlpha);
        FMoviePipelineAccumulator Accumulator;
        // Four sample pixels fill a 2x2 frame.
        Accumulator.Reset({2, 2}, bIncludeAlpha);
        // A single sample with weight 1 must come out unchanged, apart from the accumulator's own
        // rules.
        Accumulator.AccumulatePixels(Sample.data(), 1.f);
        std::vector<FLinearColor> Fetched;
        Accumulator.FetchFinalPixels(Fetched);
        std::vector<FLinearColor> InPlace = Sample;
        // The in-place path finalises a one-sample frame without going through the accumulator.
        FMoviePipelineAccumulator::FinalizeSingleSample(InPlace, bIncludeAlpha);
        ASSERT_EQ(InPlace.size(), Fetched.size());
        for (size_t I = 0; I < InPlace.size(); ++I)
        {
            for (const float FLinearColor::*Channel :
                {&FLinearColor::R, &FLinearColor::G, &FLinearColor::B, &FLinearColor::A})
            {
                // Comparing bit patterns makes a NaN match a NaN and keeps -0 apart from +0, which
                // a float comparison would not do.
                EXPECT_EQ(std::bit_cast<uint32>(InPlace[I].*Channel), std::bit_cast<uint32>(Fetched[I].*Channel)) << I;
            }
        }
        EXPECT_EQ(std::bit_cast<uint32>(InPlace[0].G), 0u) << "a -0 sample sums to +0";
        // Without alpha accumulation the output alpha is 1; with it, the denormal input survives.
        EXPECT_EQ(InPlace[1].A, bIncludeAlpha ? 1e-40f : 1.f);
    }
}

TEST_F(FPipelineTest, WarmUpFramesAndSamplesAreRenderedButNeverOutput)
{
    UMoviePipelineQueue* Queue = MakeQueue();
    auto* AntiAliasing = Setting<UMoviePipelineAntiAliasingSetting>(Queue);
    AntiAliasing->EngineWarmUpCount = 2;
    AntiAliasing->bRenderWarmUpFrames = true;
    AntiAliasing->RenderWarmUpCount = 3;
    ASSERT_TRUE(Run(Queue).bSuccess);

    const auto Views = Renderer.GetRenderedViews();
    // Two engine warm-up frames, three render warm-up samples of frame 10, and one sample each for
    // frames 10 and 11.
    ASSERT_EQ(Views.size(), 2u + 3u + 2u);
    // Engine warm-up runs over frames 8 and 9, the two just before the start frame 10.
    EXPECT_TRUE(Views[0].ViewLocation.Equals(ExpectedCameraLocation(8), 1e-2));
    EXPECT_TRUE(Views[1].ViewLocation.Equals(ExpectedCameraLocation(9), 1e-2));
    // Views 2 to 4 are the warm-up samples of frame 10; view 5 is its real sample.
    for (size_t I = 2; I < 6; ++I) EXPECT_TRUE(Views[I].ViewLocation.Equals(ExpectedCameraLocation(10), 1e-2)) << I;
    EXPECT_TRUE(Views[6].ViewLocation.Equals(ExpectedCameraLocation(11), 1e-2));
    // Only the real frames arrive, each with its one sample (the warm-up
    // samples of frame 10 were not accumulated into it).
    EXPECT_THAT(EffectiveFrames(), ElementsAre(10, 11));
    const auto& Image = static_cast<const TImagePixelData<FLinearColor>&>(*UTestRecordingOutput::Frames()[0].Images[0]);
    // Frame 10's blue matches view 5 alone, which shows the warm-up samples were discarded.
    EXPECT_NEAR(
        Image.Pixels[0].B, FTestPatternRenderer::CameraValue(Views[5].ViewLocation, Views[5].ViewRotation), 1e-5);

    // Without rendering them, engine warm-up frames only tick.
    Renderer.ClearRenderedViews();
    Queue = MakeQueue();
    Setting<UMoviePipelineAntiAliasingSetting>(Queue)->EngineWarmUpCount = 2;
    ASSERT_TRUE(Run(Queue).bSuccess);
    // Only the two real frames are drawn.
    EXPECT_EQ(Renderer.GetRenderedViews().size(), 2u);
}

// Returns the registered variable if a previous test made it, and otherwise registers it with the
// value 5.
IConsoleVariable* TestVariable()
{
    IConsoleManager& Manager = IConsoleManager::Get();
    if (IConsoleVariable* Existing = Manager.FindConsoleVariable("test.PipelineValue")) return Existing;
    return Manager.RegisterConsoleVariable(
        "test.PipelineValue", EConsoleVariableType::Int, "5", "A variable renders change");
}

TEST_F(FPipelineTest, SettingsAreTornDownInReverseAndRestoreConsoleVariablesAndTheClockAlsoAfterAnError)
{
    IConsoleVariable* Variable = TestVariable();
    // Set by ProjectSetting, so the test can also check that the set-by state is restored.
    Variable->ForceSet("5", EConsoleVariableSetBy::ProjectSetting);
    // A clock that is not fixed and runs at 30 fps differs from the fixed 24 fps the render uses,
    // so a missed restore would show.
    FApp::SetUseFixedTimeStep(false);
    FApp::SetFixedDeltaTime(1.0 / 30.0);

    for (const bool bFail : {false, true})
    {
        SCOPED_TRACE(bFail ? "failing write" : "success");
        LifecycleLog().clear();
        UMoviePipelineQueue* Queue = MakeQueue();
        // Settings are added in the order A, console variables, B; the lifecycle log checks that
        // teardown runs in reverse.
        Setting<UTestLoggingSettingA>(Queue);
        auto* Variables = Setting<UMoviePipelineConsoleVariableSetting>(Queue);
        Variables->ConsoleVariables["test.PipelineValue"] = 42;
        Setting<UTestLoggingSettingB>(Queue);
        if (bFail)
        {
            // A directory below a regular file cannot be made.
            Setting<UMoviePipelineOutputSetting>(Queue)->OutputDirectory.Path =
                Project.Dir() + "/DemoProject.tavikproject/Renders";
            Setting<UMoviePipelineImageSequenceOutput_PNG>(Queue);
        }
        std::vector<std::string> Seen;
        // Runs while a frame is delivered, so it sees the overridden variable and the render's
        // fixed clock.
        UTestRecordingOutput::OnFrame() = [&Seen, Variable] {
            Seen.push_back(Variable->GetString());
            EXPECT_TRUE(FApp::UseFixedTimeStep());
            EXPECT_DOUBLE_EQ(FApp::GetFixedDeltaTime(), 1.0 / 24.0);
        };
        FLogCapture Log;
        const FPipelineRun Result = Run(Queue);
        ASSERT_TRUE(Result.bFinished);
        EXPECT_EQ(Result.bSuccess, !bFail);
        // The failing case still delivers frame 10 to the recording output before the PNG write
        // fails.
        ASSERT_FALSE(Seen.empty());
        EXPECT_EQ(Seen.front(), "42");
        // Teardown entries mirror the setup entries in reverse order.
        EXPECT_THAT(LifecycleLog(), ElementsAre("setup pass", "setup A", "setup B", "pass setup", "pass teardown",
                                        "teardown B", "teardown A", "teardown pass"));
        // The value, its set-by and the clock are restored after both the successful run and the
        // failing one.
        EXPECT_EQ(Variable->GetString(), "5");
        EXPECT_EQ(Variable->GetSetBy(), EConsoleVariableSetBy::ProjectSetting);
        EXPECT_FALSE(FApp::UseFixedTimeStep());
        EXPECT_DOUBLE_EQ(FApp::GetFixedDeltaTime(), 1.0 / 30.0);
        if (bFail)
        {
            const std::string Directory = Project.Dir() + "/DemoProject.tavikproject/Renders";
            const auto Lines = Log.Lines();
            // The error must quote the full path of frame 10's PNG, with the frame number padded
            // to four digits.
            EXPECT_TRUE(std::any_of(Lines.begin(), Lines.end(), [&Directory](const FLogLine& Line) {
                return Line.Verbosity == ELogVerbosity::Error &&
                       Line.Message.find("'" + Directory + "/Shot_0010.0010.png'") != std::string::npos;
            }));
            EXPECT_FALSE(Result.Errors.empty());
        }
        // Cleared because the callback holds a reference to Seen, which is local to this
        // iteration.
        UTestRecordingOutput::OnFrame() = nullptr;
    }
}

TEST_F(FPipelineTest, BadJobsEndWithAnErrorThatSaysWhyAndSetNothingUp)
{
    // A null end frame gives the sequence an open playback range.
    Project.WriteFile("Content/Sequences/Open.sequence.json",
        R"({"displayRate": 24, "playbackRange": {"startFrame": 0, "endFrame": null}})");
    struct FCase
    {
        const char* Name;
        std::string Sequence;
        std::string Map;
        FIntPoint Resolution;
        const char* Message;
    };
    const std::string Shot = "/Game/Sequences/Shot_0010.Shot_0010";
    const std::string Map = "/Game/Maps/LivingRoom.LivingRoom";
    // Width and height must each lie within 1 to 16384, inclusive.
    const std::vector<FCase> Cases = {
        {"no map", Shot, "", {8, 4}, "names no map"},
        {"no sequence", "", Map, {8, 4}, "names no level sequence"},
        {"missing sequence", "/Game/Sequences/Nope.Nope", Map, {8, 4}, "cannot be loaded"},
        {"open range", "/Game/Sequences/Open.Open", Map, {8, 4}, "open playback range"},
        {"zero width", Shot, Map, {0, 4}, "outside 1 to 16384"},
        {"negative height", Shot, Map, {8, -1}, "outside 1 to 16384"},
        {"too wide", Shot, Map, {16385, 4}, "outside 1 to 16384"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        LifecycleLog().clear();
        UMoviePipelineQueue* Queue = MakeQueue(Case.Sequence, Case.Map);
        Setting<UMoviePipelineOutputSetting>(Queue)->OutputResolution = Case.Resolution;
        // The queue otherwise uses the job's custom range, which would hide the sequence's open
        // range.
        if (std::string(Case.Name) == "open range")
            Setting<UMoviePipelineOutputSetting>(Queue)->bUseCustomPlaybackRange = false;
        const FPipelineRun Result = Run(Queue);
        ASSERT_TRUE(Result.bFinished);
        EXPECT_FALSE(Result.bSuccess);
        ASSERT_EQ(Result.Errors.size(), 1u);
        EXPECT_THAT(Result.Errors[0], testing::HasSubstr(Case.Message));
        // A bad job is refused before any setting is set up or any frame is delivered.
        EXPECT_TRUE(LifecycleLog().empty());
        EXPECT_TRUE(UTestRecordingOutput::Frames().empty());
        // World is a copy of the map, so an equal actor count means no camera was left behind.
        EXPECT_EQ(World->GetActors().size(), LoadObject<UWorld>(Map)->GetActors().size()); // no camera left spawned
    }
    // Sixteen thousand pixels a side is allowed (refused only above it).
    UMoviePipelineQueue* Queue = MakeQueue();
    // An end of 11 keeps the boundary case to one frame.
    Setting<UMoviePipelineOutputSetting>(Queue)->OutputResolution = {16384, 1};
    Setting<UMoviePipelineOutputSetting>(Queue)->CustomEndFrame = 11;
    EXPECT_TRUE(Run(Queue).bSuccess);
}

TEST_F(FPipelineTest, FileNamesResolveTheirTokens)
{
    struct FCase
    {
        std::string Format;
        std::map<std::string, std::string> Overrides;
        int32 Offset;
        std::string Expected;
    };
    // Frame 12 is the third frame from start 10, so its relative and shot numbers are 2. An offset
    // of -20 gives -8, padded as -0008. Unknown tokens and unclosed braces are kept as written,
    // and backslashes become slashes.
    const std::vector<FCase> Cases = {
        {"{sequence_name}.{frame_number}", {}, 0, "Shot_0010.0012"},
        {"{level_name}_{map_name}_{job_name}", {}, 0, "LivingRoom_LivingRoom_TestJob"},
        {"f{frame_number_rel}_{frame_number_shot}", {}, 0, "f0002_0002"},
        {"{frame_number}", {}, -20, "-0008"},
        {"{render_pass}.{ext}", {{"render_pass", "rgba"}, {"ext", "exr"}}, 0, "rgba.exr"},
        {"shot{ExtraTag}", {{"ExtraTag", "_Add"}}, 0, "shot_Add"},
        {"{output_resolution} {frame_rate} {version} {camera_name}", {}, 0, "8x4 24 v001 ShotCam"},
        {"{unknown}/{frame_number", {}, 0, "{unknown}/{frame_number"},
        {"a\\b\\{frame_number}", {}, 0, "a/b/0012"},
    };
    std::vector<std::string> Resolved;
    UTestRecordingOutput::OnFrame() = [&] {
        // Resolving only at the third frame ties every case to frame 12's state.
        if (UTestRecordingOutput::Frames().size() != 3) return;
        for (const FCase& Case : Cases)
        {
            std::string Path;
            FMoviePipelineFormatArgs Args;
            UTestRecordingOutput::LastPipeline()->ResolveFilenameFormatArguments(
                Case.Format, Case.Overrides, Path, Args, &UTestRecordingOutput::Frames().back().State, Case.Offset);
            Resolved.push_back(Path);
        }
    };
    UMoviePipelineQueue* Queue = MakeQueue();
    // An exclusive end of 13 renders frames 10, 11 and 12.
    Setting<UMoviePipelineOutputSetting>(Queue)->CustomEndFrame = 13;
    ASSERT_TRUE(Run(Queue).bSuccess);
    ASSERT_EQ(Resolved.size(), Cases.size());
    for (size_t I = 0; I < Cases.size(); ++I) EXPECT_EQ(Resolved[I], Cases[I].Expected) << Cases[I].Format;
}

TEST(MoviePipelineFilenamesTest, FormatsAreCompletedAndFrameNumbersRemoved)
{
    struct FValidate
    {
        std::string Format;
        bool bPass, bFrame;
        std::string Expected;
    };
    // A missing {render_pass} or frame token is appended with a dot when requested.
    // {frame_number_rel} counts as a frame token, and an empty format becomes ".{frame_number}".
    for (const FValidate& Case : std::vector<FValidate>{{"shot", true, true, "shot.{render_pass}.{frame_number}"},
             {"shot.{frame_number_rel}", false, true, "shot.{frame_number_rel}"},
             {"{render_pass}", true, false, "{render_pass}"}, {"", false, true, ".{frame_number}"}})
    {
        std::string Format = Case.Format;
        UE::MoviePipeline::ValidateOutputFormatString(Format, Case.bPass, Case.bFrame);
        EXPECT_EQ(Format, Case.Expected) << Case.Format;
    }
    struct FRemove
    {
        std::string Format;
        bool bShots;
        std::string Expected;
    };
    // Frame tokens are removed together with their adjacent separator, and every occurrence goes.
    // {frame_number_shot} is removed only when bShots is set.
    for (const FRemove& Case : std::vector<FRemove>{{"shot.{frame_number}", false, "shot"},
             {"{frame_number}_shot", false, "shot"}, {"a_{frame_number_shot}.b", false, "a_{frame_number_shot}.b"},
             {"a_{frame_number_shot}.b", true, "a.b"}, {"a.{frame_number}.{frame_number}", false, "a"}})
    {
        std::string Format = Case.Format;
        UE::MoviePipeline::RemoveFrameNumberFormatStrings(Format, Case.bShots);
        EXPECT_EQ(Format, Case.Expected) << Case.Format;
    }
    // The width is a minimum: longer numbers are not cut, and a width of 0 leaves the sign in
    // place.
    EXPECT_EQ(UE::MoviePipeline::PadFrameNumber(7, 4), "0007");
    EXPECT_EQ(UE::MoviePipeline::PadFrameNumber(12345, 4), "12345");
    EXPECT_EQ(UE::MoviePipeline::PadFrameNumber(-7, 0), "-7");
}
}

namespace {

// A render in a play session's world leaves its last frame in that session's
// game viewport, as the player would see it: the first pass's image of the
// last frame, in display colours. (The test pattern barely changes between
// the two frames; the frame number tells which one was kept.)
TEST_F(FPipelineTest, TheLastFrameStaysInTheGameViewportOfTheWorldRenderedIn)
{
    // Any existing global engine is reused, and only a temporary one is made and destroyed here;
    // GEngine is restored at the end.
    UEngine* const SavedEngine = GEngine;
    UEngine* Engine = SavedEngine ? SavedEngine : NewObject<UEngine>(GetTransientPackage(), "PipelineTestEngine");
    GEngine = Engine;
    // A play-session context for the test world, with a game viewport the pipeline can write into.
    FWorldContext& Context = Engine->CreateNewWorldContext(EWorldType::PIE);
    Context.SetCurrentWorld(World);
    Context.GameViewport = NewObject<UGameViewportClient>(World, "GameViewport");
    // The version taken before the run shows whether the render replaced the viewport image.
    const uint64 VersionBefore = Context.GameViewport->GetLastRenderedImageVersion();

    const FPipelineRun Result = Run(MakeQueue());
    ASSERT_TRUE(Result.bSuccess);
    const std::shared_ptr<const IViewportImage> Image = Context.GameViewport->GetLastRenderedImage();
    ASSERT_NE(Image, nullptr);
    EXPECT_NE(Context.GameViewport->GetLastRenderedImageVersion(), VersionBefore);
    EXPECT_EQ(Image->GetWidth(), 8);
    EXPECT_EQ(Image->GetHeight(), 4);
    // Frame 11 is the last frame of the range 10 to 12, whose end is exclusive.
    EXPECT_EQ(Image->GetFrameNumber(), 11);

    std::vector<uint8> Png;
    std::string Error;
    ASSERT_TRUE(Image->EncodePng(Png, Error)) << Error;
    const std::shared_ptr<FTextureData> Decoded = DecodeTexture(Png.data(), Png.size(), "viewport", Error);
    ASSERT_NE(Decoded, nullptr) << Error;
    ASSERT_EQ(UTestRecordingOutput::Frames().size(), 2u);
    // The same 8-bit conversion of the last delivered frame's first image gives the bytes the
    // viewport should hold.
    const auto Expected = UE::MoviePipeline::QuantizeImagePixelDataToBitDepth(
        UTestRecordingOutput::Frames().back().Images.front().get(), 8, nullptr, true);
    const auto& ExpectedPixels = static_cast<const TImagePixelData<FColor>&>(*Expected).Pixels;
    // The decoded PNG has four bytes per pixel; only R, G and B are compared.
    ASSERT_EQ(Decoded->Mips[0].Pixels.size(), ExpectedPixels.size() * 4);
    for (size_t I = 0; I < ExpectedPixels.size(); ++I)
    {
        SCOPED_TRACE(I);
        EXPECT_EQ(Decoded->Mips[0].Pixels[I * 4 + 0], ExpectedPixels[I].R);
        EXPECT_EQ(Decoded->Mips[0].Pixels[I * 4 + 1], ExpectedPixels[I].G);
        EXPECT_EQ(Decoded->Mips[0].Pixels[I * 4 + 2], ExpectedPixels[I].B);
    }

    Engine->DestroyWorldContext(Context);
    if (!SavedEngine) DestroyObject(Engine);
    GEngine = SavedEngine;
}

} // namespace
