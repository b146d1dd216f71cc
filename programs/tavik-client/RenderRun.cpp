/*
 * Runs one render command from arguments to exit status. It first checks that the arguments name
 * an output. PrepareRenderRequest then asks for render info and builds the request under a
 * time-out of at least 30 s, and the names it uses may be checked against that info. The render is
 * sent under the caller's own time-out while FProgress shows the elapsed seconds. A render to disk
 * stops once the server accepts it, or hands the frame range to RenderWait and reports through
 * ReportWait. A single image is checked against what was asked, decrypted, judged plausible and
 * written as EXR or PNG.
 */
#include "RenderRun.h"

#include "ExitCodes.h"
#include "NameCheck.h"
#include "RenderWait.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace TavikClient {

namespace {

// Elapsed time on the terminal while a render runs (nothing when stderr is
// not a terminal, so scripts and logs stay clean).
class FProgress
{
public:
    // The thread keeps its own clock and redraws one line with a carriage return every 250 ms
    // until bDone is set, so a 1 s render redraws about four times and the last line shows roughly
    // 1.0 s.
    explicit FProgress(std::string InWhat) : What(std::move(InWhat))
    {
        // Without a terminal no thread starts, and the destructor's joinable check then skips the
        // join.
        if (!::isatty(2)) return;
        Thread = std::thread([this] {
            const auto Start = std::chrono::steady_clock::now();
            std::unique_lock Lock(Mutex);
            while (!Done.wait_for(Lock, std::chrono::milliseconds(250), [this] { return bDone; }))
            {
                const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
                std::fprintf(stderr, "\r%s... %.1f s", What.c_str(), Seconds);
                std::fflush(stderr);
                bPrinted = true;
            }
            // Clears the line only if something was drawn, so a render under 250 ms leaves no
            // trace.
            if (bPrinted) std::fprintf(stderr, "\r\033[K");
        });
    }
    // bDone is set under the mutex so the thread cannot miss the wake-up between testing the
    // predicate and waiting. The join makes sure the line is cleared before the caller prints
    // anything.
    ~FProgress()
    {
        {
            std::lock_guard Lock(Mutex);
            bDone = true;
        }
        Done.notify_all();
        if (Thread.joinable()) Thread.join();
    }

private:
    std::string What;
    std::mutex Mutex;
    std::condition_variable Done;
    bool bDone = false;
    bool bPrinted = false;
    std::thread Thread;
};

int ExitOf(ERequestFailure Failure)
{
    switch (Failure)
    {
    case ERequestFailure::BadArguments: return ExitUsage;
    case ERequestFailure::NoAnswer: return ExitNoAnswer;
    case ERequestFailure::ErrorAnswer: return ExitErrorAnswer;
    }
    // Reached only for a value outside the three enumerators.
    return ExitUsage;
}

// What a wait for a render to disk found, on stdout (the frames written) and
// stderr (those that were not, and why).
int ReportWait(const RenderWait::FResult& Waited, double WaitSeconds)
{
    if (!Waited.Note.empty()) std::fprintf(stderr, "tavik-client: %s\n", Waited.Note.c_str());
    // Every frame of the range lands in exactly one list, so with frames 1 to 10, 7 written, 1
    // failed and 2 missing, this prints "7 of 10 frames written".
    const size_t Total = Waited.Written.size() + Waited.Failed.size() + Waited.Missing.size();
    std::printf("%zu of %zu frames written\n", Waited.Written.size(), Total);
    for (const std::string& Path : Waited.Written) std::printf("  %s\n", Path.c_str());
    for (const RenderWait::FFailedFrame& Frame : Waited.Failed)
    {
        std::fprintf(stderr, "tavik-client: frame %d failed (%s): %s\n", Frame.Frame, Frame.Path.c_str(),
            Frame.Reason.empty() ? "the server gave no reason" : Frame.Reason.c_str());
    }
    // A failed frame ends the wait at once, so the frames still missing were simply not reached
    // yet rather than timed out.
    if (!Waited.Failed.empty() && !Waited.Missing.empty())
    {
        std::fprintf(stderr, "tavik-client: %zu further frames were not written yet\n", Waited.Missing.size());
    }
    else if (!Waited.JobEnd.empty())
    {
        std::fprintf(stderr, "tavik-client: the render ended (%s%s%s) before these frames were written:\n",
            Waited.JobEnd.c_str(), Waited.JobEndReason.empty() ? "" : ": ", Waited.JobEndReason.c_str());
        for (const std::string& Path : Waited.Missing) std::fprintf(stderr, "  %s\n", Path.c_str());
    }
    else
    {
        for (const std::string& Path : Waited.Missing)
        {
            std::fprintf(stderr, "tavik-client: not written within %g s: %s\n", WaitSeconds, Path.c_str());
        }
    }
    // Any failed or missing frame turns an accepted render into ExitFramesMissing.
    return Waited.Failed.empty() && Waited.Missing.empty() ? ExitAnswer : ExitFramesMissing;
}

} // namespace

int RunRender(const FOptions& Options, const FRenderArguments& Arguments, bool bCheckNames)
{
    const bool bToDisk = !Arguments.ToDisk.empty();
    if (Arguments.WaitSeconds && !bToDisk)
    {
        std::fprintf(stderr, "tavik-client: --wait follows a render to disk; it needs --to-disk PATTERN\n");
        return ExitUsage;
    }
    if (!bToDisk && Arguments.Output.empty())
    {
        std::fprintf(stderr, "tavik-client: render needs -o FILE (.exr or .png) or --to-disk PATTERN\n");
        return ExitUsage;
    }
    // The last four characters decide the format. Only all-lower or all-upper extensions are
    // accepted, and a name shorter than four characters gives an empty extension that fails the
    // check.
    const std::string Extension =
        Arguments.Output.size() >= 4 ? Arguments.Output.substr(Arguments.Output.size() - 4) : "";
    const bool bPng = Extension == ".png" || Extension == ".PNG";
    if (!bToDisk && !bPng && Extension != ".exr" && Extension != ".EXR")
    {
        std::fprintf(stderr, "tavik-client: -o must name an .exr or .png file\n");
        return ExitUsage;
    }

    std::string Error;
    orsem::RequestWrapper Request;
    ERequestFailure Failure = ERequestFailure::BadArguments;
    // The questions before the render are answered at once, whatever the
    // render's own time-out.
    FOptions Questions = Options;
    // The copy only affects the questions. The render itself is sent with Options unchanged, so a
    // zero time-out there still reaches the render.
    if (Questions.Timeout.count() == 0) Questions.Timeout = std::chrono::seconds(30);
    orsem::RespondRenderInfo Info;
    // Info is kept so the name check can compare against the passes the server offers.
    if (!PrepareRenderRequest(Questions, Arguments, Request, Error, &Failure, &Info))
    {
        std::fprintf(stderr, "tavik-client: %s\n", Error.c_str());
        return ExitOf(Failure);
    }
    if (bCheckNames)
    {
        std::vector<std::string> Unknown;
        if (!FindUnknownNames(Questions, Arguments, Info, Request, Unknown, Error, Failure))
        {
            std::fprintf(stderr, "tavik-client: %s\n", Error.c_str());
            return ExitOf(Failure);
        }
        // Every unknown name is printed before giving up, so one run shows them all.
        for (const std::string& Message : Unknown) std::fprintf(stderr, "tavik-client: %s\n", Message.c_str());
        if (!Unknown.empty())
        {
            std::fprintf(stderr, "tavik-client: nothing rendered; --no-check renders with these names anyway\n");
            return ExitUsage;
        }
    }
    // The channels come from the request, not the answer, so the answer can be checked against
    // what was asked.
    const std::vector<orsem::ChannelPair> Channels(
        Request.render().channel_list().begin(), Request.render().channel_list().end());

    const int32_t FirstFrame = Request.render().output_parameters().start_frame();
    const int32_t LastFrame = Request.render().output_parameters().end_frame();
    // One path per frame is held while waiting; a range this long is a typo.
    constexpr int64_t MostFramesToWait = 1000000;
    // The range is computed in 64 bits: frames INT32_MIN to INT32_MAX give 4294967296, which does
    // not fit in int32_t.
    if (Arguments.WaitSeconds && int64_t(LastFrame) - FirstFrame + 1 > MostFramesToWait)
    {
        std::fprintf(stderr, "tavik-client: --wait follows at most %lld frames, not %lld\n",
            static_cast<long long>(MostFramesToWait), static_cast<long long>(int64_t(LastFrame) - FirstFrame + 1));
        return ExitUsage;
    }
    // A status file of an earlier job under the same pattern is not this
    // one's; without status files, neither are earlier frame files (file
    // times lag the clock by a tick, hence the margin).
    const std::string EarlierJobId =
        Arguments.WaitSeconds
            ? RenderWait::ReadJobId(Request.render().output_parameters().file_path(), FirstFrame, LastFrame)
            : std::string();
    // Taken before the request is sent, so frame files the server writes for this render are never
    // older than this.
    const auto NotBefore = std::filesystem::file_time_type::clock::now() - std::chrono::milliseconds(100);

    orsem::RespondWrapper Answer;
    bool bAnswered = false;
    {
        // The scope ends the progress line before any error message is printed below.
        FProgress Progress(bToDisk ? "Starting the render" : "Rendering");
        bAnswered =
            bToDisk ? AskFor(Options, Request, &orsem::RespondWrapper::has_render_to_disk, "render_to_disk", Answer,
                          Error, Failure)
                    : AskFor(Options, Request, &orsem::RespondWrapper::has_render, "an image", Answer, Error, Failure);
    }
    if (!bAnswered)
    {
        std::fprintf(stderr, "tavik-client: %s\n", Error.c_str());
        return ExitOf(Failure);
    }
    if (bToDisk)
    {
        const std::string& Pattern = Request.render().output_parameters().file_path();
        std::printf("The server renders frames %d to %d to %s\n", FirstFrame, LastFrame, Pattern.c_str());
        // Without --wait, the server taking the render on counts as success.
        if (!Arguments.WaitSeconds) return ExitAnswer;
        // Flushed so this line reaches the terminal before the progress bar on stderr.
        std::fflush(stdout);
        RenderWait::FOptions Wait;
        Wait.Pattern = Pattern;
        Wait.FirstFrame = FirstFrame;
        Wait.LastFrame = LastFrame;
        // Truncates to whole milliseconds: 2.5 s becomes 2500 ms.
        Wait.Timeout = std::chrono::milliseconds(static_cast<long long>(*Arguments.WaitSeconds * 1000.0));
        Wait.NotBefore = NotBefore;
        Wait.EarlierJobId = EarlierJobId;
        const RenderWait::FResult Waited = RenderWait::WaitForFrames(Wait, ::isatty(2) ? stderr : nullptr);
        return ReportWait(Waited, *Arguments.WaitSeconds);
    }
    const orsem::RespondRender& Image = Answer.render();
    // The writers lay out Pixels by the request's channels, so any mismatch in size or count is
    // refused before decrypting.
    if (Image.width() != Request.render().info().output_width() ||
        Image.height() != Request.render().info().output_height() || Image.channels() != int(Channels.size()))
    {
        std::fprintf(stderr,
            "tavik-client: the image is %d x %d with %d channels, not the %d x %d with %zu asked for\n", Image.width(),
            Image.height(), Image.channels(), Request.render().info().output_width(),
            Request.render().info().output_height(), Channels.size());
        return ExitBadImage;
    }
    std::vector<float> Pixels;
    std::string Note;
    if (!DecryptImage(Image, ResolvePassphrase(Arguments.Passphrase), Pixels, Error, &Note))
    {
        std::fprintf(stderr, "tavik-client: %s\n", Error.c_str());
        return ExitBadImage;
    }
    if (!Note.empty()) std::fprintf(stderr, "tavik-client: %s\n", Note.c_str());
    // A wrong pass phrase still decrypts without error, so only the values show it.
    if (!MainImageLooksDecrypted(Channels, Pixels))
    {
        std::fprintf(stderr, "tavik-client: could not decrypt the image: wrong pass phrase?\n");
        return ExitBadImage;
    }
    // A single --pass picks that pass for the preview. Otherwise the empty name leaves the choice
    // to WritePreviewPng: the answer's only pass, or a contact sheet.
    const bool bWritten =
        bPng ? WritePreviewPng(Arguments.Output, Image.width(), Image.height(), Channels, Pixels, Error,
                   Arguments.Passes.size() == 1 ? Arguments.Passes.front() : std::string())
             : WriteLayeredExr(Arguments.Output, Image.width(), Image.height(), Channels, Pixels, Error);
    if (!bWritten)
    {
        std::fprintf(stderr, "tavik-client: %s\n", Error.c_str());
        return ExitBadImage;
    }
    std::printf(
        "Wrote %s: %d x %d, %zu channels\n", Arguments.Output.c_str(), Image.width(), Image.height(), Channels.size());
    return ExitAnswer;
}

} // namespace TavikClient
