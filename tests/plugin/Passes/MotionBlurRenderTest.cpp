// The motion-blur setting in a real render: the console variables it
// overrides hold the new values while the frame is rendered and delivered,
// and their old ones once the render has ended; switches left off leave
// their variables alone.
#include "Core/ConsoleManager.h"
#include "PassRenderFixture.h"
#include "VeltrinCustomDeferredPass.h"
#include "VeltrinCustomRenderSettings.h"

#include <optional>

namespace {

// Snapshot of the three motion-blur console variables. The defaulted == lets a whole snapshot be
// compared with Before after each run.
struct FMotionBlurVariables
{
    int32 Quality = 0;
    float Amount = 0.f;
    float Max = 0.f;

    static FMotionBlurVariables Now()
    {
        IConsoleManager& Console = IConsoleManager::Get();
        return {Console.FindConsoleVariable("r.MotionBlurQuality")->GetInt(),
            Console.FindConsoleVariable("r.MotionBlur.Amount")->GetFloat(),
            Console.FindConsoleVariable("r.MotionBlur.Max")->GetFloat()};
    }
    bool operator==(const FMotionBlurVariables&) const = default;
};

class FMotionBlurRenderTest : public FPassRenderTest
{};

TEST_F(FMotionBlurRenderTest, OverridesHoldWhileTheFrameRendersAndAreGivenBackAfter)
{
    UseTestPattern();
    IConsoleManager& Console = IConsoleManager::Get();
    // Writes all three variables from text. Every case starts from 3, 0.25 and 7, so its expected
    // values are absolute.
    auto SetAll = [&Console](const std::string& Quality, const std::string& Amount, const std::string& Max) {
        Console.FindConsoleVariable("r.MotionBlurQuality")->ForceSet(Quality, EConsoleVariableSetBy::Constructor);
        Console.FindConsoleVariable("r.MotionBlur.Amount")->ForceSet(Amount, EConsoleVariableSetBy::Constructor);
        Console.FindConsoleVariable("r.MotionBlur.Max")->ForceSet(Max, EConsoleVariableSetBy::Constructor);
    };
    const FMotionBlurVariables Original = FMotionBlurVariables::Now();
    struct FCase
    {
        const char* Name;
        bool bDisable, bAmount, bMax;
        FMotionBlurVariables During;
    };
    const FMotionBlurVariables Before{3, 0.25f, 7.f};
    // Disabling drops quality to 0, and each override switch replaces only its own variable, with
    // 0.5 or 3. With every switch off, the render sees Before unchanged.
    const FCase Cases[] = {
        {"all switches", true, true, true, {0, 0.5f, 3.f}},
        {"amount only", false, true, false, {3, 0.5f, 7.f}},
        {"switches off", false, false, false, Before},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        SetAll("3", "0.25", "7");
        ASSERT_EQ(FMotionBlurVariables::Now(), Before);

        UMoviePipelineQueue* Queue = MakeQueue(32, 18);
        Setting<UVeltrinCustomDeferredPass>(Queue);
        auto* Blur = Setting<UMotionBlurSetting>(Queue);
        Blur->bDisableMotionBlur = Case.bDisable;
        Blur->bOverrideMotionBlurAmount = Case.bAmount;
        Blur->MotionBlurAmount = 0.5f;
        Blur->bOverrideMotionBlurMax = Case.bMax;
        Blur->MotionBlurMax = 3.f;
        std::optional<FMotionBlurVariables> During;
        // Reads the variables while the frame is delivered. If no frame arrives, During stays
        // empty and the assertion below stops the case.
        UPassTestRecordingOutput::OnFrame() = [&During] { During = FMotionBlurVariables::Now(); };
        UPassTestRecordingOutput::Frames().clear();
        ASSERT_TRUE(Run(Queue));

        ASSERT_TRUE(During);
        EXPECT_EQ(During->Quality, Case.During.Quality);
        EXPECT_FLOAT_EQ(During->Amount, Case.During.Amount);
        EXPECT_FLOAT_EQ(During->Max, Case.During.Max);
        // Once Run returns, every variable is back at Before, whichever switches were on.
        EXPECT_EQ(FMotionBlurVariables::Now(), Before);
    }
    // Clears the callback, which still holds a reference to the last case's During.
    UPassTestRecordingOutput::OnFrame() = nullptr;
    // Restores the values read at the start. std::to_string writes floats with six decimals, such
    // as 0.250000.
    SetAll(std::to_string(Original.Quality), std::to_string(Original.Amount), std::to_string(Original.Max));
}

} // namespace
