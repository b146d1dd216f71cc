/*
 * A movie-pipeline setting that overrides the motion-blur console variables while it is enabled.
 * At setup it saves each variable it overrides and sets the variable, and at teardown it writes
 * the saved values back, so teardown must follow a setup of the same object. The same overrides
 * are also written onto a new process's command line, and registration describes the editable
 * properties and their edit conditions.
 */
#include "VeltrinCustomRenderSettings.h"

#include "Core/ConsoleManager.h"
#include "VeltrinServerLog.h"

#include <fmt/format.h>

#include <cstdio>

namespace {
// The edit conditions tie each amount to its override flag and hide every override while motion
// blur is disabled.
void DescribeMotionBlurSetting(UClass& Class)
{
    Class.SetDisplayName("Motion Blur");
    constexpr const char* Category = "Motion Blur Settings";
    constexpr const char* Overrides = "Motion Blur Settings|Overrides";
    Class.AddProperty("bDisableMotionBlur", &UMotionBlurSetting::bDisableMotionBlur, CPF_Edit, Category);
    Class.AddProperty("bOverrideMotionBlurAmount", &UMotionBlurSetting::bOverrideMotionBlurAmount, CPF_Edit, Overrides)
        .EditCondition = "!bDisableMotionBlur";
    Class
        .AddProperty("MotionBlurAmount", &UMotionBlurSetting::MotionBlurAmount, CPF_Edit, Overrides,
            "Sets the scale of the motion blur")
        .EditCondition = "!bDisableMotionBlur && bOverrideMotionBlurAmount";
    Class.AddProperty("bOverrideMotionBlurMax", &UMotionBlurSetting::bOverrideMotionBlurMax, CPF_Edit, Overrides)
        .EditCondition = "!bDisableMotionBlur";
    Class
        .AddProperty("MotionBlurMax", &UMotionBlurSetting::MotionBlurMax, CPF_Edit, Overrides,
            "Set the max length of the motion blur, in percent of the screen width")
        .EditCondition = "!bDisableMotionBlur && bOverrideMotionBlurMax";
}

// A float as the engine prints it for command lines: fixed notation without
// trailing zeros, but always with one fractional digit ("5.0", "0.25").
std::string SanitizeFloat(double Value)
{
    std::string Text = fmt::format("{:f}", Value);
    const size_t Dot = Text.find('.');
    if (Dot == std::string::npos)
    {
        return Text + ".0";
    }
    size_t End = Text.size();
    // The loop stops two characters past the dot, so one fractional digit remains: "5.000000" ends
    // as "5.0", and "0.250000" ends as "0.25".
    while (End > Dot + 2 && Text[End - 1] == '0')
    {
        --End;
    }
    Text.resize(End);
    return Text;
}

// The variables are registered by the engine; a missing one is a broken
// engine, reported the way the engine reports a failed non-fatal check.
IConsoleVariable* FindOverriddenVariable(const char* Name)
{
    IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name);
    if (!Variable)
    {
        VLOG(VeltrinServerLog, Error, "Ensure condition failed: Failed to find CVar TEXT(\"{}\") to override.", Name);
    }
    return Variable;
}

std::string PrintG(float Value)
{
    char Buffer[64];
    // %g keeps six significant digits: 0.5 prints as "0.5" and 1234567 as "1.23457e+06".
    std::snprintf(Buffer, sizeof(Buffer), "%g", static_cast<double>(Value));
    return Buffer;
}
} // namespace

IMPLEMENT_UCLASS(UMotionBlurSetting, "MotionBlurSetting", "/Script/VeltrinServer", DescribeMotionBlurSetting)

void UMotionBlurSetting::SetupForPipelineImpl(UMoviePipeline*)
{
    VLOG(VeltrinServerLog, Log, "Applying Motion Blur settings and cvars.");
    ApplyCVarSettings(true);
}

void UMotionBlurSetting::TeardownForPipelineImpl(UMoviePipeline*)
{
    VLOG(VeltrinServerLog, Log, "Restoring Motion Blur settings and cvars.");
    ApplyCVarSettings(false);
}

// Each overridden variable is saved and then set when applying, and set back to the saved value
// when restoring; a variable that cannot be found is skipped both times.
void UMotionBlurSetting::ApplyCVarSettings(bool bApply)
{
    if (!IsEnabled())
    {
        return;
    }
    // Values are set at console priority, so they can replace values that were set at lower
    // priorities.
    constexpr EConsoleVariableSetBy Priority = EConsoleVariableSetBy::Console;
    if (bDisableMotionBlur)
    {
        if (IConsoleVariable* Quality = FindOverriddenVariable("r.MotionBlurQuality"))
        {
            if (bApply)
            {
                PreviousMotionBlurQuality = Quality->GetInt();
            }
            Quality->Set(fmt::format("{}", bApply ? 0 : PreviousMotionBlurQuality), Priority);
        }
    }
    // The edit conditions only hide these in the editor: an override applies
    // even when motion blur is disabled.
    if (bOverrideMotionBlurAmount)
    {
        if (IConsoleVariable* Amount = FindOverriddenVariable("r.MotionBlur.Amount"))
        {
            if (bApply)
            {
                PreviousMotionBlurAmount = Amount->GetFloat();
            }
            Amount->Set(PrintG(bApply ? MotionBlurAmount : PreviousMotionBlurAmount), Priority);
        }
    }
    if (bOverrideMotionBlurMax)
    {
        if (IConsoleVariable* Max = FindOverriddenVariable("r.MotionBlur.Max"))
        {
            if (bApply)
            {
                PreviousMotionBlurMax = Max->GetFloat();
            }
            Max->Set(PrintG(bApply ? MotionBlurMax : PreviousMotionBlurMax), Priority);
        }
    }
}

// Each enabled override is followed by a comma, so disabling blur with an amount of 0.5 appends "
// -dpcvars=r.MotionBlurQuality=0,r.MotionBlur.Amount=0.5, -execcmds="; with no override set, the
// empty options are still appended.
void UMotionBlurSetting::BuildNewProcessCommandLineImpl(std::string&, std::string& InOutCommandLineArgs) const
{
    if (!IsEnabled())
    {
        return;
    }
    std::string Variables;
    if (bDisableMotionBlur)
    {
        Variables += "r.MotionBlurQuality=0,";
    }
    if (bOverrideMotionBlurAmount)
    {
        Variables += "r.MotionBlur.Amount=" + SanitizeFloat(MotionBlurAmount) + ",";
    }
    if (bOverrideMotionBlurMax)
    {
        Variables += "r.MotionBlur.Max=" + SanitizeFloat(MotionBlurMax) + ",";
    }
    InOutCommandLineArgs += fmt::format(" -dpcvars={} -execcmds={}", Variables, "");
}
