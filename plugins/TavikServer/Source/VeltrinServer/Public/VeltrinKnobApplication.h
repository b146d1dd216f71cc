#pragma once
// Knob application: how the knob values and the request's output and console
// parameters a client sends become properties of a render configuration's
// settings.
#include "Core/CoreTypes.h"
#include "VeltrinKnobTable.h"

#include "message.pb.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

class UMoviePipelineSetting;

// The configuration's setting of each group, for one render.
using FKnobSettingMap = std::map<EKnobSettingGroup, UMoviePipelineSetting*>;

// Applies every knob of Knobs that the index knows, in order: deferred-pass
// knobs to each pass of DeferredPasses, the others to their group's setting.
// A value outside its catalogue bounds is clamped with a Warning first.
void ApplyKnobs(const orsem::KnobInfo& Knobs, const FKnobSettingMap& Settings,
    const std::vector<UMoviePipelineSetting*>& DeferredPasses);

// The group appliers: each writes knob Id to Setting when Setting is of its
// class, and warns (changing nothing) about an id that is not its own.
void ApplyAntiAliasingKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob);
void ApplyCameraKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob);
void ApplyColorKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob);
void ApplyDeferredPassKnob(UMoviePipelineSetting* Pass, int32 Id, const orsem::KnobAttribute& Knob);
void ApplyGameOverrideKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob);
void ApplyHighResKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob);
void ApplyMotionBlurKnob(UMoviePipelineSetting* Setting, int32 Id, const orsem::KnobAttribute& Knob);

// Output size and frame range from the request; for a render to disk also the
// directory, file-name format and padding from its file path. Every deferred
// pass gets the request's overscan and render mode.
void ApplyOutputSettings(UMoviePipelineSetting* Output, const orsem::RequestRender& Render,
    const std::vector<UMoviePipelineSetting*>& DeferredPasses);

// A file name with a frame-number token ("####" or "%04d") as a file-name
// format with "{frame_number}" and the padding the token asks for (0 without
// a token).
std::pair<std::string, int32> ConvertFrameNumberPattern(const std::string& BaseName);

// The request's console variables and start and end commands, added to the
// console-variable setting.
void ApplyConsoleCommands(const orsem::ConsoleCommands& Commands, UMoviePipelineSetting* Setting);
