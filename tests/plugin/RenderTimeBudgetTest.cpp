// The render time budget, with the server singleton in the test's process:
// a render for a waiting client that runs past RenderTimeBudgetSeconds ends
// with an error answer naming the budget, and the next render goes; a
// render to disk, which nobody waits for, runs to its end.
#include "Core/Logging.h"
#include "InProcessServer.h"
#include "TestProject.h"
#include "VeltrinCustomRenderManager.h"
#include "VeltrinUE4Server.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace std::chrono_literals;

class RenderTimeBudget : public FInProcessServerTest
{
protected:
    void SetUp() override
    {
        FInProcessServerTest::SetUp();
        Saved = Settings()->RenderTimeBudgetSeconds;
    }
    void TearDown() override
    {
        Settings()->RenderTimeBudgetSeconds = Saved;
        FInProcessServerTest::TearDown();
    }
    static UServerSettings* Settings() { return GetMutableDefault<UServerSettings>(); }

    // Shot_0010 at 64x64 with Samples spatial samples (under a millisecond
    // each with the renderer of these tests).
    static orsem::RequestWrapper Render(int32 Samples)
    {
        orsem::RequestWrapper Request = RenderRequest("/Game/Maps/LivingRoom", "/Game/Sequences/Shot_0010");
        Request.mutable_render()->mutable_info()->set_output_width(64);
        Request.mutable_render()->mutable_info()->set_output_height(64);
        orsem::KnobAttribute* Knob =
            Request.mutable_render()->mutable_render_options()->mutable_knobs_trigger_rerender()->add_knobs();
        Knob->set_name("spatialSampleCount");
        Knob->set_type(orsem::KnobAttribute::INT);
        Knob->set_integer_value(Samples);
        return Request;
    }

    // Whether a captured line holds Part.
    bool Logged(const std::string& Part) const
    {
        for (const FLogLine& Line : Log.Lines())
        {
            if (Line.Message.find(Part) != std::string::npos) return true;
        }
        return false;
    }

    double Saved = 0.0;
    FLogCapture Log;
};

const char* const OverBudget =
    "The render took longer than the render time budget of 0.5 s (RenderTimeBudgetSeconds) and was stopped.";

TEST_F(RenderTimeBudget, EndsARenderForAWaitingClientWithAnErrorNamingIt)
{
    Settings()->RenderTimeBudgetSeconds = 0.5;
    const auto Start = std::chrono::steady_clock::now();
    // Seconds of work without the budget.
    const TavikClient::FResult Result = Wait(Send(Render(200000)));
    ASSERT_EQ(Result.Status, TavikClient::EStatus::Ok) << Result.Detail;
    EXPECT_EQ(Result.Response.error().error_message(), OverBudget) << Result.Response.ShortDebugString();
    // The map opens first; the render itself stops at half a second.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);
    EXPECT_TRUE(Logged(OverBudget));

    const TavikClient::FResult Next = Wait(Send(Render(1)));
    EXPECT_FALSE(Next.Response.has_error()) << Next.Response.error().error_message();
}

TEST_F(RenderTimeBudget, DoesNotBindARenderToDisk)
{
    Settings()->RenderTimeBudgetSeconds = 0.1;
    FTempDir Out;
    // Several times the budget.
    orsem::RequestWrapper Request = Render(10000);
    orsem::OutputParameters* Output = Request.mutable_render()->mutable_output_parameters();
    Output->set_file_path(Out.Path() + "/budget.####.exr");
    Output->set_start_frame(0);
    Output->set_end_frame(0);
    const TavikClient::FResult Result = Wait(Send(Request));
    ASSERT_TRUE(Result.Response.has_render_to_disk()) << Result.Response.ShortDebugString();
    ASSERT_TRUE(PumpUntil([&] { return Logged("(1 of 1 frames delivered)"); }, 30s));
    EXPECT_TRUE(Logged("finished after")) << "the render to disk did not finish";
    EXPECT_TRUE(std::filesystem::exists(Out.Path() + "/budget.0000.exr"));
    EXPECT_FALSE(Logged("RenderTimeBudgetSeconds"));
}

} // namespace
