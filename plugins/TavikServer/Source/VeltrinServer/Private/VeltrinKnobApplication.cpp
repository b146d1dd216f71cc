/*
 * Applies a render request's settings to movie pipeline setting objects. ApplyKnobs looks up each
 * sent knob by name in KnobSettingIndex, clamps its value to its catalogue row's bounds, then
 * routes it by group to a typed Apply function. Each Apply function passes through
 * ApplyKnobOfGroup, which casts the setting and checks that the row belongs to that group before
 * calling the row's Write. ApplyOutputSettings sets the resolution, frame range, output path and
 * file-name format, and the overscan and render mode of each custom deferred pass. It relies on
 * ConvertFrameNumberPattern to turn frame tokens into the pipeline's frame-number placeholder, and
 * ApplyConsoleCommands copies console variables and commands.
 */
#include "VeltrinKnobApplication.h"

#include "Core/EngineString.h"
#include "Core/Paths.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "VeltrinCustomDeferredPass.h"
#include "VeltrinKnobTargets.h"
#include "VeltrinServerLog.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <regex>

namespace {

// A copy of Knob with the value its row reads clamped to the row's bounds,
// or nullopt when it is within them (or has none). An integer knob's bounds
// are the whole numbers between its bounds.
std::optional<orsem::KnobAttribute> ClampToCatalogueBounds(const orsem::KnobAttribute& Knob, const FKnobRow& Row)
{
    // Only bounded rows that read an integer or a float value are clamped; every other knob passes
    // through unchanged.
    const EKnobReads Reads = KnobValueField(Row.Type);
    if (!Row.bBounded || (Reads != EKnobReads::Integer && Reads != EKnobReads::Float))
    {
        return std::nullopt;
    }
    const float Min = Row.Min;
    const float Max = Row.Max;
    const std::string Name = EngineString::FromWireBytes(Knob.name());
    if (Reads == EKnobReads::Integer)
    {
        // The integer bounds are the whole numbers inside the float bounds: Min 1.5 and Max 4.7
        // give 2 to 4, so a sent 7 becomes 4 and a sent 0 becomes 2.
        const int64 Low = static_cast<int64>(std::ceil(Min));
        const int64 High = static_cast<int64>(std::floor(Max));
        const int64 Value = Knob.integer_value();
        if (Value >= Low && Value <= High)
        {
            return std::nullopt;
        }
        const int64 Clamped = std::clamp(Value, Low, High);
        VLOG(VeltrinServerLog, Warning,
            "The knob {} has the value {}, outside its bounds {} to {}; {} is used instead.", Name, Value, Low, High,
            Clamped);
        orsem::KnobAttribute Copy = Knob;
        Copy.set_integer_value(static_cast<int32>(Clamped));
        return Copy;
    }
    const float Value = Knob.float_value();
    if (Value >= Min && Value <= Max)
    {
        return std::nullopt;
    }
    // NaN compares false both ways and takes the lower bound.
    const float Clamped = Value > Max ? Max : Min;
    VLOG(VeltrinServerLog, Warning, "The knob {} has the value {}, outside its bounds {} to {}; {} is used instead.",
        Name, Value, Min, Max, Clamped);
    orsem::KnobAttribute Copy = Knob;
    Copy.set_float_value(Clamped);
    return Copy;
}

void WarnNotOwnKnob(const char* Format, const orsem::KnobAttribute& Knob)
{
    // Format is a runtime format string whose single placeholder takes the knob's name.
    VLOG(VeltrinServerLog, Warning, "{}", fmt::format(fmt::runtime(Format), EngineString::FromWireBytes(Knob.name())));
}

// Writes knob Id to Setting when Setting is of SettingType and the id's row
// belongs to its group; warns with NotOwnFormat about any other id.
template <typename SettingType>
void ApplyKnobOfGroup(
    UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob, const char* NotOwnFormat)
{
    // A setting of another type, or a null one, is skipped without a warning. Only a setting of
    // the right type given a row from another group warns.
    SettingType* Typed = Cast<SettingType>(Setting);
    if (!Typed)
    {
        return;
    }
    const FKnobRow* Row = FindKnobRow(Id);
    if (!Row || Row->Target.Group != KnobGroupOf<SettingType>)
    {
        WarnNotOwnKnob(NotOwnFormat, Knob);
        return;
    }
    // A row with no Write accepts the knob but changes nothing.
    if (Row->Target.Write)
    {
        Row->Target.Write(*Typed, Knob);
    }
}

} // namespace

void ApplyKnobs(const orsem::KnobInfo& Knobs, const FKnobSettingMap& Settings,
    const std::vector<UMoviePipelineSetting*>& DeferredPasses)
{
    auto SettingOf = [&Settings](EKnobSettingGroup Group) -> UMoviePipelineSetting* {
        const auto Found = Settings.find(Group);
        return Found == Settings.end() ? nullptr : Found->second;
    };
    for (const orsem::KnobAttribute& Sent : Knobs.knobs())
    {
        // Knobs whose names are not in the index are ignored without a warning.
        const auto Indexed = KnobSettingIndex.find(Sent.name());
        if (Indexed == KnobSettingIndex.end())
        {
            continue;
        }
        const auto [Group, Id] = Indexed->second;
        // Every id in KnobSettingIndex must have a catalogue row, because the row is dereferenced
        // here. Clamped must stay alive while Knob refers to it, which it does until the end of
        // this iteration.
        const std::optional<orsem::KnobAttribute> Clamped = ClampToCatalogueBounds(Sent, *FindKnobRow(Id));
        const orsem::KnobAttribute& Knob = Clamped ? *Clamped : Sent;
        switch (Group)
        {
        case EKnobSettingGroup::DeferredPass:
            // Deferred-pass knobs go to every pass; a pass that is not a
            // UVeltrinCustomDeferredPass is skipped by the cast.
            for (UMoviePipelineSetting* Pass : DeferredPasses)
            {
                ApplyDeferredPassKnob(Pass, Id, Knob);
            }
            break;
        // SettingOf gives nullptr for a group missing from Settings.
        case EKnobSettingGroup::AntiAliasing: ApplyAntiAliasingKnob(SettingOf(Group), Id, Knob); break;
        case EKnobSettingGroup::Camera: ApplyCameraKnob(SettingOf(Group), Id, Knob); break;
        case EKnobSettingGroup::Color: ApplyColorKnob(SettingOf(Group), Id, Knob); break;
        case EKnobSettingGroup::GameOverride: ApplyGameOverrideKnob(SettingOf(Group), Id, Knob); break;
        case EKnobSettingGroup::HighRes: ApplyHighResKnob(SettingOf(Group), Id, Knob); break;
        case EKnobSettingGroup::MotionBlur: ApplyMotionBlurKnob(SettingOf(Group), Id, Knob); break;
        // Output knobs are not written here; ApplyOutputSettings sets the output from the request
        // instead.
        case EKnobSettingGroup::None:
        case EKnobSettingGroup::Output: break;
        }
    }
}

void ApplyAntiAliasingKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob)
{
    ApplyKnobOfGroup<UMoviePipelineAntiAliasingSetting>(
        Setting, Id, Knob, "The knob {} is not an anti-aliasing setting attribute.");
}

void ApplyCameraKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob)
{
    ApplyKnobOfGroup<UMoviePipelineCameraSetting>(Setting, Id, Knob, "The knob {} is not a camera setting attribute.");
}

void ApplyColorKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob)
{
    ApplyKnobOfGroup<UMoviePipelineColorSetting>(Setting, Id, Knob, "The knob {} is not a color setting attribute.");
}

void ApplyDeferredPassKnob(UMoviePipelineSetting* Pass, int32 Id, const orsem::KnobAttribute& Knob)
{
    ApplyKnobOfGroup<UVeltrinCustomDeferredPass>(Pass, Id, Knob, "The knob {} is not a deferred pass attribute.");
}

void ApplyGameOverrideKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob)
{
    ApplyKnobOfGroup<UMoviePipelineGameOverrideSetting>(
        Setting, Id, Knob, "The knob {} is not a game override setting attribute.");
}

void ApplyHighResKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob)
{
    ApplyKnobOfGroup<UMoviePipelineHighResSetting>(
        Setting, Id, Knob, "The knob {} is not a high res setting attribute.");
}

void ApplyMotionBlurKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob)
{
    ApplyKnobOfGroup<UMotionBlurSetting>(Setting, Id, Knob, "The knob {} is not a motion blur setting attribute.");
}

void ApplyOutputSettings(UMoviePipelineSetting* Setting, const orsem::RequestRender& Render,
    const std::vector<UMoviePipelineSetting*>& DeferredPasses)
{
    auto* Output = Cast<UMoviePipelineOutputSetting>(Setting);
    if (!Output)
    {
        return;
    }
    const orsem::RequiredRenderInfo& Info = Render.info();
    Output->OutputResolution = FIntPoint(Info.output_width(), Info.output_height());
    // The playback range is always custom: either the client's range or the single requested
    // frame.
    Output->bUseCustomPlaybackRange = true;
    if (Render.has_output_parameters())
    {
        const orsem::OutputParameters& Parameters = Render.output_parameters();
        // A client range of 10 to 20 becomes start 10 and end 21.
        Output->CustomStartFrame = Parameters.start_frame();
        // The range's end is exclusive; the client names the last frame.
        Output->CustomEndFrame = Parameters.end_frame() + 1;
        const std::string Path = EngineString::FromWireBytes(Parameters.file_path());
        // The directory part of the path becomes the output directory, and the file name without
        // its last extension becomes the name format.
        Output->OutputDirectory.Path = FPaths::GetPath(Path);
        // Only the last extension goes: "shot.####.exr" keeps its frame token
        // (the host's base-file-name cuts at the first dot, for asset names).
        std::string BaseName = FPaths::GetCleanFilename(Path);
        if (const size_t Dot = BaseName.rfind('.'); Dot != std::string::npos)
        {
            BaseName.resize(Dot);
        }
        // "shot.####.exr" becomes "shot.####", then a format of "shot.{frame_number}" with 4
        // digits of padding.
        auto [Format, Digits] = ConvertFrameNumberPattern(BaseName);
        Output->FileNameFormat = std::move(Format);
        Output->ZeroPadFrameNumbers = Digits;
    }
    else
    {
        // Without output parameters, frame 5 renders the range [5, 6).
        Output->CustomStartFrame = Info.frame();
        Output->CustomEndFrame = Info.frame() + 1;
    }
    const orsem::RenderOptions& Options = Render.render_options();
    // With no render mode set, the request renders as a render pass.
    const orsem::RenderMode Mode = Options.has_render_mode() ? Options.render_mode() : orsem::RENDERPASS;
    for (UMoviePipelineSetting* Setting : DeferredPasses)
    {
        if (auto* Pass = Cast<UVeltrinCustomDeferredPass>(Setting))
        {
            Pass->PixelOverdraw = Info.overscan();
            Pass->RenderMode = Mode == orsem::STENCILLAYER ? ERenderMode::StencilLayer : ERenderMode::RenderPass;
        }
    }
}

std::pair<std::string, int32> ConvertFrameNumberPattern(const std::string& BaseName)
{
    // Only the first token found decides the padding: a run of '#' or a printf-style "%<digits>d".
    static const std::regex Token("(#+|%\\d+d)");
    std::pair<std::string, int32> Result{BaseName, 0};
    std::smatch Match;
    if (!std::regex_search(BaseName, Match, Token))
    {
        return Result;
    }
    const std::string Found = Match[1].str();
    if (Found.find('#') != std::string::npos)
    {
        // "####" pads to 4 digits.
        Result.second = static_cast<int32>(Found.size());
    }
    else
    {
        // "%05d": the digits between the percent sign and the d. A width
        // that does not fit a frame number's padding is no padding.
        const std::string Width = Found.substr(1, Found.size() - 2);
        // "%05d" gives 5. More than nine digits counts as no padding, which keeps the value within
        // int32.
        const long Value = Width.size() > 9 ? 0 : std::strtol(Width.c_str(), nullptr, 10);
        Result.second = static_cast<int32>(Value);
    }
    // Every occurrence of the token, so "a.##.b.##" numbers both places.
    std::string& Format = Result.first;
    const std::string Lower = EngineString::ToLower(Found);
    constexpr std::string_view FrameNumber = "{frame_number}";
    // The search matches case-insensitively against a lowered copy of Format. Each search resumes
    // after the inserted placeholder, so the placeholder is never searched again.
    for (size_t At = EngineString::ToLower(Format).find(Lower); At != std::string::npos;
         At = EngineString::ToLower(Format).find(Lower, At + FrameNumber.size()))
    {
        Format.replace(At, Found.size(), FrameNumber);
    }
    return Result;
}

void ApplyConsoleCommands(const orsem::ConsoleCommands& Commands, UMoviePipelineSetting* Setting)
{
    auto* Variables = Cast<UMoviePipelineConsoleVariableSetting>(Setting);
    if (!Variables)
    {
        return;
    }
    for (const orsem::ConsoleVariable& Variable : Commands.variables())
    {
        // A variable name sent twice keeps its later value. Commands are appended after any the
        // setting already holds.
        Variables->ConsoleVariables[EngineString::FromWireBytes(Variable.name())] = Variable.value();
    }
    for (const std::string& Command : Commands.start_console_commands())
    {
        Variables->StartConsoleCommands.push_back(EngineString::FromWireBytes(Command));
    }
    for (const std::string& Command : Commands.end_console_commands())
    {
        Variables->EndConsoleCommands.push_back(EngineString::FromWireBytes(Command));
    }
}
