/*
 * Names the output files of a render job and reads and writes its status file as JSON. FramePath
 * and StatusPath both go through Substitute, which swaps the pattern's frame token for padded
 * numbers and sets the extension. ToJson and FromJson carry an FJobStatus to and from text,
 * writing each state enum by name.
 */
#include "RenderJobFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <regex>

namespace RenderJobFile {
namespace {
// Case-insensitive replacement of every occurrence of Token.
std::string ReplaceAllNoCase(const std::string& Text, const std::string& Token, const std::string& With)
{
    const auto Lower = [](std::string S) {
        std::transform(
            S.begin(), S.end(), S.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
        return S;
    };
    const std::string LowerText = Lower(Text), LowerToken = Lower(Token);
    std::string Out;
    size_t From = 0;
    // Positions are found in the lowered copies but text is copied from the original, which works
    // because lowering keeps every byte in place; e.g. Text "a_X_x", Token "x", With "7" gives
    // "a_7_7".
    for (size_t At = LowerText.find(LowerToken); At != std::string::npos; At = LowerText.find(LowerToken, From))
    {
        Out += Text.substr(From, At - From) + With;
        From = At + Token.size();
    }
    return Out + Text.substr(From);
}

std::string Padded(int32_t Frame, int Digits)
{
    // The magnitude is taken as int64 so the most negative int32 can be negated. The sign goes
    // before the zeros, so -5 with 3 digits gives "-005", and a longer number is never cut: 12345
    // with 3 stays "12345".
    const std::string Number = std::to_string(Frame < 0 ? -static_cast<int64_t>(Frame) : Frame);
    const std::string Zeros(Number.size() < static_cast<size_t>(Digits) ? Digits - Number.size() : 0, '0');
    return (Frame < 0 ? "-" : "") + Zeros + Number;
}

// Pattern's folder and file name without its extension, with its frame
// token (if any) replaced by Number(digits of the token, 0 without one) or,
// without a token, Number(0) appended after a dot; then Extension.
template <typename FNumber>
std::string Substitute(const std::string& Pattern, const FNumber& Number, const char* Extension)
{
    const size_t Slash = Pattern.find_last_of("/\\");
    const std::string Directory = Slash == std::string::npos ? std::string() : Pattern.substr(0, Slash + 1);
    std::string Base = Slash == std::string::npos ? Pattern : Pattern.substr(Slash + 1);
    // Only the last extension is dropped, searched in the file name alone, so a dot in a folder
    // name is kept.
    const size_t Dot = Base.rfind('.');
    if (Dot != std::string::npos) Base.resize(Dot);

    std::smatch Match;
    // The token is a run of # (its length is the digit count) or %Nd (N digits, capped at 32);
    // "out/shot_####.png" and frame 7 give "out/shot_0007.exr", and "out/shot_%03d.png" gives
    // "out/shot_007.exr".
    static const std::regex Token("(#+|%(\\d+)d)");
    if (std::regex_search(Base, Match, Token))
    {
        const std::string Text = Match[1].str();
        const int Digits = Text[0] == '#' ? static_cast<int>(Text.size()) : std::min(std::stoi(Match[2].str()), 32);
        // Every occurrence of the first token's text is replaced, so "a_##_b_##" gets the number
        // twice.
        Base = ReplaceAllNoCase(Base, Text, Number(Digits));
    }
    else
    {
        // Without a token Number gets 0 digits, so no padding: "out/shot.png" and frame 7 give
        // "out/shot.7.exr".
        Base += "." + Number(0);
    }
    return Directory + Base + Extension;
}

// The index of the exactly matching name becomes the enum value, so each name array must list its
// states in the enum's order; with no match Out is left untouched.
template <typename EState, size_t N>
bool ParseState(const std::string& Text, const char* const (&Names)[N], EState& Out)
{
    for (size_t Index = 0; Index < N; ++Index)
    {
        if (Text == Names[Index])
        {
            Out = static_cast<EState>(Index);
            return true;
        }
    }
    return false;
}

const char* const FrameStateNames[] = {"pending", "written", "failed"};
const char* const JobStateNames[] = {"running", "finished", "failed", "cancelled"};
}

std::string FramePath(const std::string& Pattern, int32_t Frame)
{
    return Substitute(
        Pattern, [Frame](int Digits) { return Padded(Frame, Digits); }, ".exr");
}

// Example: pattern "out/shot_####.png" for frames 1 to 24 gives
// "out/shot_0001-0024.tavikjob.json".
std::string StatusPath(const std::string& Pattern, int32_t First, int32_t Last)
{
    return Substitute(
        Pattern, [First, Last](int Digits) { return Padded(First, Digits) + "-" + Padded(Last, Digits); },
        ".tavikjob.json");
}

// State indexes the name array directly, so it must be one of the enum's listed values.
const char* LexToString(EFrameState State)
{
    return FrameStateNames[static_cast<size_t>(State)];
}

const char* LexToString(EJobState State)
{
    return JobStateNames[static_cast<size_t>(State)];
}

std::string ToJson(const FJobStatus& Status)
{
    // ordered_json keeps insertion order, so the file's fields appear as written here, and frames
    // are keyed by their decimal number.
    nlohmann::ordered_json Frames = nlohmann::ordered_json::object();
    for (const auto& [Number, Frame] : Status.Frames)
    {
        nlohmann::ordered_json Entry = {{"state", LexToString(Frame.State)}};
        // Optional frame fields are left out when empty; FromJson reads an absent one back as
        // empty.
        if (!Frame.File.empty()) Entry["file"] = Frame.File;
        if (!Frame.ExtraFiles.empty()) Entry["extra_files"] = Frame.ExtraFiles;
        if (!Frame.Reason.empty()) Entry["reason"] = Frame.Reason;
        Frames[std::to_string(Number)] = std::move(Entry);
    }
    const FRequestSummary& Request = Status.Request;
    nlohmann::ordered_json Json = {
        {"version", Status.Version},
        {"job_id", Status.JobId},
        {"request",
            {
                {"map", Request.Map},
                {"sequence", Request.Sequence},
                {"pattern", Request.Pattern},
                {"first_frame", Request.FirstFrame},
                {"last_frame", Request.LastFrame},
                {"width", Request.Width},
                {"height", Request.Height},
                {"passes", Request.Passes},
            }},
        {"started", Status.Started},
        {"updated", Status.Updated},
        {"state", LexToString(Status.State)},
    };
    if (!Status.Reason.empty()) Json["reason"] = Status.Reason;
    Json["frames"] = std::move(Frames);
    // Invalid UTF-8 in a path or reason is replaced rather than refused: the
    // file must always be written.
    return Json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool FromJson(const std::string& Text, FJobStatus& OutStatus, std::string& OutError)
{
    // Parsing without exceptions marks bad syntax as discarded; missing or wrongly typed fields
    // later throw from at, get or value and land in the catch below.
    const nlohmann::json Json = nlohmann::json::parse(Text, nullptr, false);
    if (Json.is_discarded() || !Json.is_object())
    {
        OutError = "it is not a JSON object";
        return false;
    }
    FJobStatus Status;
    try
    {
        // The version is checked before any other field, so a file of another format is refused
        // for its version rather than for a field error.
        Status.Version = Json.at("version").get<int32_t>();
        if (Status.Version != FormatVersion)
        {
            OutError = "its version " + std::to_string(Status.Version) + " is not " + std::to_string(FormatVersion);
            return false;
        }
        Status.JobId = Json.at("job_id").get<std::string>();
        const nlohmann::json& Request = Json.at("request");
        // value supplies a default for the optional fields, while job_id, first_frame, last_frame
        // and state are required through at.
        Status.Request.Map = Request.value("map", "");
        Status.Request.Sequence = Request.value("sequence", "");
        Status.Request.Pattern = Request.value("pattern", "");
        Status.Request.FirstFrame = Request.at("first_frame").get<int32_t>();
        Status.Request.LastFrame = Request.at("last_frame").get<int32_t>();
        Status.Request.Width = Request.value("width", 0);
        Status.Request.Height = Request.value("height", 0);
        Status.Request.Passes = Request.value("passes", std::vector<std::string>());
        Status.Started = Json.value("started", "");
        Status.Updated = Json.value("updated", "");
        Status.Reason = Json.value("reason", "");
        const std::string State = Json.at("state").get<std::string>();
        if (!ParseState(State, JobStateNames, Status.State))
        {
            OutError = "its job state \"" + State + "\" is unknown";
            return false;
        }
        for (const auto& [Key, Entry] : Json.at("frames").items())
        {
            int32_t Number = 0;
            // The key must be a whole decimal int32: "12" and "-3" pass, while "12a" or an empty
            // key fails.
            const auto [End, Failure] = std::from_chars(Key.data(), Key.data() + Key.size(), Number);
            const std::string FrameState = Entry.at("state").get<std::string>();
            FFrame& Frame = Status.Frames[Number];
            if (Failure != std::errc() || End != Key.data() + Key.size() ||
                !ParseState(FrameState, FrameStateNames, Frame.State))
            {
                OutError = "its frame \"" + Key + "\" (state \"" + FrameState + "\") is not understood";
                return false;
            }
            Frame.File = Entry.value("file", "");
            Frame.ExtraFiles = Entry.value("extra_files", std::vector<std::string>());
            Frame.Reason = Entry.value("reason", "");
        }
    }
    catch (const std::exception& Exception)
    {
        OutError = std::string("a field is missing or of the wrong type: ") + Exception.what();
        return false;
    }
    // Status is built apart and moved out only on success, so OutStatus is unchanged after any
    // failure.
    OutStatus = std::move(Status);
    return true;
}

} // namespace RenderJobFile
