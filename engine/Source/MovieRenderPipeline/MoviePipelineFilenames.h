#pragma once
// File-name formats of renders. A format is text with {token}s; resolving it
// replaces every token it knows and leaves the others as they are. Tokens a
// pipeline knows (UMoviePipeline::ResolveFilenameFormatArguments):
//
//   {frame_number}            effective frame number + offsets, zero-padded
//   {frame_number_shot}       frame in the shot (display rate) + offsets, padded
//   {frame_number_rel}        output frames since the first + offsets, padded
//   {frame_number_shot_rel}   the same (one shot per job)
//   {sequence_name}           the level sequence's asset name
//   {level_name}, {map_name}  the map's asset name
//   {job_name}                the job's name, else the sequence's
//   {shot_name}, {camera_name} the shot and its active camera
//   {frame_rate}              the effective frame rate ("24", "29.97")
//   {output_width}, {output_height}, {output_resolution} ("1920x1080")
//   {version}                 "v" and the output's version, three digits
//   {date}, {time}            when the render started (YYYY.MM.DD, HH.MM.SS)
//   {project_dir}             the project folder, without the last '/'
//   {render_pass}, {ext}, {ExtraTag}  empty unless the caller overrides them
//
// Offsets: the output setting's frame number offset plus the caller's. A
// negative frame number keeps its sign before the padded digits.
#include "CoreUObject/Object.h"
#include "Renderer/ImagePixelData.h"

#include <map>
#include <memory>
#include <string>

namespace UE::MoviePipeline {
// Makes sure the format names what must differ between files: appends
// ".{render_pass}" when bTestRenderPass and the format has no {render_pass},
// and ".{frame_number}" when bTestFrameNumber and it has no frame-number token.
void ValidateOutputFormatString(std::string& InOutFilenameFormatString, bool bTestRenderPass, bool bTestFrameNumber);
// Removes the frame-number tokens ({frame_number}, {frame_number_rel}, and
// with bIncludeShots the shot ones), each with one separator ('.', '_', '-'
// or ' ') just before it, or just after it when none is before.
void RemoveFrameNumberFormatStrings(std::string& InOutFilenameFormatString, bool bIncludeShots);
// Replaces each {key} of Arguments (keys without braces, compared exactly).
std::string FormatNamedArguments(const std::string& Format, const std::map<std::string, std::string>& Arguments);
// Frame at least Digits digits long, zeros in front ("-0007" for -7 and 4).
std::string PadFrameNumber(int32 Frame, int32 Digits);
// A copy of InData at TargetBitDepth (8, 16 or 32 bits per channel) carrying
// InPayload (InData's when null). Going to 8 bits with bConvertToSrgb
// encodes linear values as sRGB; coming from 8 bits with it decodes them.
std::unique_ptr<FImagePixelData> QuantizeImagePixelDataToBitDepth(const FImagePixelData* InData, int32 TargetBitDepth,
    std::shared_ptr<IImagePixelDataPayload> InPayload = nullptr, bool bConvertToSrgb = false);
// Every pixel of InData as float RGBA, rows from the top.
std::vector<FLinearColor> GetLinearPixels(const FImagePixelData& InData, bool bDecodeSrgb = false);
}
