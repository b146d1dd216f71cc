/*
 * Evaluates and loads level sequences. Float channels keep their keys sorted by tick and evaluate
 * by holding the end values outside the keys and by constant, linear or Hermite interpolation
 * between them, and transform tracks lay nine such channels over a default transform.
 * ParseLevelSequenceJson first counts keys in a SAX pass against MaxSequenceKeys. It then parses
 * the document and reads the rates, playback range, timecode, bindings with their tracks, and
 * camera cuts into an FLevelSequenceData, throwing FJsonContentError, which ReadAtBoundary turns
 * into a reason. CreateLevelSequence moves that data into a new ULevelSequence and its
 * UMovieScene, and RegisterLevelSequenceFactory ties both to .sequence.json files.
 */
#include "Content/LevelSequence.h"

#include "Content/ContentLimits.h"
#include "Content/JsonContent.h"
#include "Content/PackageLoader.h"
#include "Core/EngineString.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <malloc.h>
#include <set>

IMPLEMENT_UCLASS(UMovieScene, "MovieScene", "/Script/MovieScene", NoClassSetup)
IMPLEMENT_UCLASS(ULevelSequence, "LevelSequence", "/Script/LevelSequence", NoClassSetup)

void FMovieSceneFloatChannel::AddKey(FFrameNumber Time, double Value, ERichCurveInterpMode Mode)
{
    // lower_bound finds the first key at or after Time, which keeps Keys sorted. A key already at
    // that tick is replaced, so each tick holds at most one key.
    const auto It = std::lower_bound(
        Keys.begin(), Keys.end(), Time, [](const FMovieSceneFloatValue& Key, FFrameNumber T) { return Key.Time < T; });
    if (It != Keys.end() && It->Time == Time)
    {
        *It = {Time, Value, Mode};
    }
    else
    {
        Keys.insert(It, {Time, Value, Mode});
    }
}

bool FMovieSceneFloatChannel::Evaluate(FFrameTime Time, double& OutValue) const
{
    if (Keys.empty())
    {
        return false;
    }
    // T is in fractional ticks. Outside the first and last keys the end values hold, and this also
    // covers a one-key channel before any division.
    const double T = Time.AsDecimal();
    if (T <= Keys.front().Time.Value)
    {
        OutValue = Keys.front().Value;
        return true;
    }
    if (T >= Keys.back().Time.Value)
    {
        OutValue = Keys.back().Value;
        return true;
    }
    // T lies strictly between the first and last keys, so upper_bound never returns begin or end,
    // and Left and Right are adjacent keys with T0 <= T < T1. For example, keys at 0 and 100 with
    // T = 25 give Alpha = 0.25, so linear values 10 and 30 give 15.
    const auto Right = std::upper_bound(Keys.begin(), Keys.end(), T,
        [](double Value, const FMovieSceneFloatValue& Key) { return Value < Key.Time.Value; });
    const auto Left = Right - 1;
    const double T0 = Left->Time.Value, T1 = Right->Time.Value;
    const double Alpha = (T - T0) / (T1 - T0);
    // The left key's mode governs the whole segment; the right key's mode plays no part here.
    switch (Left->InterpMode)
    {
    case ERichCurveInterpMode::Constant: OutValue = Left->Value; return true;
    case ERichCurveInterpMode::Linear: OutValue = Left->Value + (Right->Value - Left->Value) * Alpha; return true;
    case ERichCurveInterpMode::Cubic: break;
    }
    // Hermite with Catmull-Rom slopes (per tick), flat at the outer keys.
    auto Slope = [this](size_t I) {
        if (I == 0 || I + 1 >= Keys.size()) return 0.0;
        return (Keys[I + 1].Value - Keys[I - 1].Value) /
               static_cast<double>(Keys[I + 1].Time.Value - Keys[I - 1].Time.Value);
    };
    const size_t I0 = static_cast<size_t>(Left - Keys.begin());
    const double Span = T1 - T0;
    // Multiplying by Span turns per-tick slopes into the unit-interval tangents of the Hermite
    // basis. For example, keys (0,0), (100,10) and (200,20) at T = 50 give M0 = 0, M1 = 0.1 * 100
    // = 10 and Alpha = 0.5, so the value is 0.5*10 - 0.125*10 = 3.75.
    const double M0 = Slope(I0) * Span, M1 = Slope(I0 + 1) * Span;
    const double A2 = Alpha * Alpha, A3 = A2 * Alpha;
    OutValue = (2 * A3 - 3 * A2 + 1) * Left->Value + (A3 - 2 * A2 + Alpha) * M0 + (-2 * A3 + 3 * A2) * Right->Value +
               (A3 - A2) * M1;
    return true;
}

// The names match the "type" strings that ReadTrack accepts. A value outside the enum falls back
// to "transform".
const char* LexToString(EMovieSceneTrackType Type)
{
    switch (Type)
    {
    case EMovieSceneTrackType::Transform: return "transform";
    case EMovieSceneTrackType::FocalLength: return "focalLength";
    case EMovieSceneTrackType::FieldOfView: return "fieldOfView";
    case EMovieSceneTrackType::Filmback: return "filmback";
    }
    return "transform";
}

// These counts match the channel layout that ReadTrack fills and EvaluateTransform reads.
int32 FMovieSceneTrack::NumChannels(EMovieSceneTrackType Type)
{
    switch (Type)
    {
    case EMovieSceneTrackType::Transform: return 9;
    case EMovieSceneTrackType::Filmback: return 2;
    default: return 1;
    }
}

// Values starts as Default split into location, rotator and scale. Evaluate leaves an entry
// untouched when its channel has no keys, and at most nine channels are read; a track with fewer
// channels leaves the rest at Default.
FTransform FMovieSceneTrack::EvaluateTransform(FFrameTime Time, const FTransform& Default) const
{
    const FRotator DefaultRotation = Default.Rotator();
    double Values[9] = {Default.Translation.X, Default.Translation.Y, Default.Translation.Z, DefaultRotation.Pitch,
        DefaultRotation.Yaw, DefaultRotation.Roll, Default.Scale3D.X, Default.Scale3D.Y, Default.Scale3D.Z};
    for (size_t I = 0; I < Channels.size() && I < 9; ++I)
    {
        Channels[I].Evaluate(Time, Values[I]);
    }
    // Indices 3 to 5 hold Pitch, Yaw and Roll, matching the order in which ReadTrack stores a
    // rotation.
    return FTransform(FRotator(Values[3], Values[4], Values[5]), FVector(Values[0], Values[1], Values[2]),
        FVector(Values[6], Values[7], Values[8]));
}

// Returns the first track of the type in list order; a binding may list several tracks of one
// type.
const FMovieSceneTrack* FMovieSceneBinding::FindTrack(EMovieSceneTrackType Type) const
{
    for (const FMovieSceneTrack& Track : Tracks)
    {
        if (Track.Type == Type) return &Track;
    }
    return nullptr;
}

// Returns the first binding with this name; the parser refuses duplicate names.
const FMovieSceneBinding* UMovieScene::FindBinding(const std::string& Name) const
{
    for (const FMovieSceneBinding& Binding : Bindings)
    {
        if (Binding.Name == Name) return &Binding;
    }
    return nullptr;
}

// Cuts are scanned in file order, so where ranges overlap the earlier cut wins.
const FMovieSceneCameraCutSection* UMovieScene::FindCameraCutAt(FFrameNumber Time) const
{
    for (const FMovieSceneCameraCutSection& Cut : CameraCuts)
    {
        if (Cut.Range.Contains(Time)) return &Cut;
    }
    return nullptr;
}

namespace {
using JsonContent::json;

// Caps tick magnitudes below the int32 maximum (2147483647), so the int32 casts of ticks below
// stay in range.
constexpr int64_t MaxTick = 2000000000;
// A text of at least this size (1 MiB) triggers malloc_trim after parsing.
constexpr size_t LargeDocumentBytes = size_t(1) << 20;

// Counts the entries of "keys" arrays without building the document, and
// stops at the first past Cap: a file of a million keys would otherwise
// take a gigabyte as a document before its keys could be counted.
class FKeyCounter : public nlohmann::json_sax<json>
{
public:
    explicit FKeyCounter(int64_t InCap) : Cap(InCap) {}

    // Each scalar counts as one key entry when it sits directly in a "keys" array.
    bool null() override { return Value(); }
    bool boolean(bool) override { return Value(); }
    bool number_integer(number_integer_t) override { return Value(); }
    bool number_unsigned(number_unsigned_t) override { return Value(); }
    bool number_float(number_float_t, const string_t&) override { return Value(); }
    bool string(string_t&) override { return Value(); }
    bool binary(binary_t&) override { return Value(); }
    // Opening an object or array counts it as a value of its parent first, so a key written as an
    // object counts once, and the values inside that object do not count.
    bool start_object(std::size_t) override { return Push(EContainer::Object); }
    bool key(string_t& Key) override
    {
        // An array that opens inside an object right after the key "keys" is taken as a keys
        // array; the next key resets the flag.
        bLastKeyIsKeys = Key == "keys";
        return true;
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override
    {
        const bool bKeys = !Containers.empty() && Containers.back() == EContainer::Object && bLastKeyIsKeys;
        return Push(bKeys ? EContainer::Keys : EContainer::Array);
    }
    bool end_array() override { return Close(); }
    // Returning false ends the SAX pass with the count still within Cap, so malformed text goes on
    // to ParseText, which reports the syntax error.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool IsOverCap() const { return Count > Cap; }

private:
    enum class EContainer : uint8
    {
        Object,
        Array,
        Keys,
    };

    // Counts an entry only when the innermost open container is a keys array. Returning false once
    // Count passes Cap halts the parse. For example, with Cap 2 and "keys": [1,2,3], the third
    // value makes Count 3 and stops it.
    bool Value()
    {
        if (!Containers.empty() && Containers.back() == EContainer::Keys) ++Count;
        return Count <= Cap;
    }
    bool Push(EContainer Kind)
    {
        const bool bWithinCap = Value();
        Containers.push_back(Kind);
        return bWithinCap;
    }
    bool Close()
    {
        Containers.pop_back();
        return true;
    }

    int64_t Cap;
    int64_t Count = 0;
    bool bLastKeyIsKeys = false;
    std::vector<EContainer> Containers;
};

// Throws when Text holds more keys than one sequence may.
void CheckKeyCount(const std::string& Text)
{
    // Runs before ParseText, so an oversized sequence is refused before its document is built. The
    // cap covers all "keys" arrays of the text together, not each track on its own.
    const int64_t Cap = ContentLimits::Get().MaxSequenceKeys;
    FKeyCounter Counter(Cap);
    json::sax_parse(Text, &Counter);
    if (Counter.IsOverCap())
    {
        throw FJsonContentError(
            fmt::format("the sequence holds more than {} keys, the most one sequence may hold (MaxSequenceKeys)", Cap));
    }
}

// A number is dumped back to its JSON text so FFrameRate::Parse reads it in the same form as a
// string; for example, 24 becomes "24". Any other type, or text that Parse refuses, throws with
// the value as written.
FFrameRate ReadRate(const json& Root, const char* Key, FFrameRate Default)
{
    const auto It = Root.find(Key);
    if (It == Root.end())
    {
        return Default;
    }
    std::optional<FFrameRate> Rate;
    if (It->is_string())
    {
        Rate = FFrameRate::Parse(It->get<std::string>());
    }
    else if (It->is_number())
    {
        Rate = FFrameRate::Parse(It->dump());
    }
    if (!Rate)
    {
        throw FJsonContentError(
            std::string("\"") + Key + "\" must be a positive rate such as \"24\" or \"30000/1001\", not " + It->dump());
    }
    return *Rate;
}

// Reads a time given as "tick" (at the tick resolution) or "frame" (at the
// display rate, converted to the nearest tick).
struct FTimeReader
{
    FFrameRate DisplayRate;
    FFrameRate TickResolution;

    FFrameNumber FrameToTick(double Frame, const std::string& Where) const
    {
        // For example, frame 12 at display rate 24 and resolution 24000 gives 12 * 24000 / 24 =
        // 12000 ticks. The result is refused past MaxTick and rounded to the nearest tick.
        const double Ticks = Frame * TickResolution.AsDecimal() / DisplayRate.AsDecimal();
        if (!std::isfinite(Ticks) || std::abs(Ticks) > MaxTick)
        {
            throw FJsonContentError(Where + " is out of range");
        }
        return FFrameNumber(static_cast<int32>(std::llround(Ticks)));
    }

    // Reads TickKey or FrameKey of Object; nullopt when neither is there or
    // the value is null (an open bound).
    std::optional<FFrameNumber> Read(
        const json& Object, const char* TickKey, const char* FrameKey, const std::string& Where) const
    {
        const auto Tick = Object.find(TickKey);
        const auto Frame = Object.find(FrameKey);
        // A null on either key counts as absent, so "startTick": null marks an open bound and may
        // sit beside "startFrame".
        if (Tick != Object.end() && Frame != Object.end() && !Tick->is_null() && !Frame->is_null())
        {
            throw FJsonContentError(Where + " gives both \"" + TickKey + "\" and \"" + FrameKey + "\"");
        }
        if (Tick != Object.end() && !Tick->is_null())
        {
            // Ticks must be JSON integers, so 12.0 is refused, while frames may be fractional.
            if (!Tick->is_number_integer() || std::llabs(Tick->get<int64_t>()) > MaxTick)
            {
                throw FJsonContentError(Where + "." + TickKey + " must be an integer number of ticks");
            }
            return FFrameNumber(static_cast<int32>(Tick->get<int64_t>()));
        }
        if (Frame != Object.end() && !Frame->is_null())
        {
            if (!Frame->is_number())
            {
                throw FJsonContentError(Where + "." + FrameKey + " must be a number");
            }
            return FrameToTick(Frame->get<double>(), Where + "." + FrameKey);
        }
        return std::nullopt;
    }

    FFrameNumberRange ReadRange(const json& Object, const std::string& Where) const
    {
        // "binding" is allowed because camera cuts use this reader. The playback range is checked
        // against a narrower key set before it gets here.
        JsonContent::ExpectKeys(Object, Where, {"startTick", "endTick", "startFrame", "endFrame", "binding"});
        FFrameNumberRange Range;
        Range.Lower = Read(Object, "startTick", "startFrame", Where);
        Range.Upper = Read(Object, "endTick", "endFrame", Where);
        return Range;
    }
};

// Puts keys listed in any order in time order; of keys at one time the one
// listed last holds, as AddKey leaves them. One sort, where a sorted insert
// per key would take time growing with the square of their count for keys
// listed backwards.
void SortKeys(std::vector<FMovieSceneFloatValue>& Keys)
{
    // stable_sort keeps keys at one tick in listed order, and the loop keeps only the last of each
    // run of equal times. For example, ticks listed 10, 0, 10 with values a, b, c sort to 0:b,
    // 10:a, 10:c and keep 0:b and 10:c.
    std::stable_sort(Keys.begin(), Keys.end(),
        [](const FMovieSceneFloatValue& A, const FMovieSceneFloatValue& B) { return A.Time < B.Time; });
    auto Kept = Keys.begin();
    for (auto It = Keys.begin(); It != Keys.end(); ++It)
    {
        if (std::next(It) == Keys.end() || !(std::next(It)->Time == It->Time)) *Kept++ = *It;
    }
    Keys.erase(Kept, Keys.end());
    Keys.shrink_to_fit();
}

ERichCurveInterpMode ReadInterp(const json& Key, const std::string& Where)
{
    // The mode defaults to linear when "interp" is absent, and names match case-insensitively.
    const std::string Mode = JsonContent::String(Key, "interp", "linear", Where);
    if (EngineString::EqualsIgnoreCase(Mode, "linear")) return ERichCurveInterpMode::Linear;
    if (EngineString::EqualsIgnoreCase(Mode, "constant")) return ERichCurveInterpMode::Constant;
    if (EngineString::EqualsIgnoreCase(Mode, "cubic")) return ERichCurveInterpMode::Cubic;
    throw FJsonContentError(Where + ".interp must be linear, constant or cubic, not \"" + Mode + "\"");
}

FMovieSceneTrack ReadTrack(const json& TrackJson, const FTimeReader& Times, const std::string& Where)
{
    JsonContent::ExpectKeys(TrackJson, Where, {"type", "keys"});
    const std::string TypeName = JsonContent::String(TrackJson, "type", "", Where);
    FMovieSceneTrack Track;
    if (TypeName == "transform")
        Track.Type = EMovieSceneTrackType::Transform;
    else if (TypeName == "focalLength")
        Track.Type = EMovieSceneTrackType::FocalLength;
    else if (TypeName == "fieldOfView")
        Track.Type = EMovieSceneTrackType::FieldOfView;
    else if (TypeName == "filmback")
        Track.Type = EMovieSceneTrackType::Filmback;
    else
        throw FJsonContentError(
            Where + ".type must be transform, focalLength, fieldOfView or filmback, not \"" + TypeName + "\"");
    // The channels are sized before any key is read, so Set can index them by channel number.
    Track.Channels.resize(static_cast<size_t>(FMovieSceneTrack::NumChannels(Track.Type)));

    const auto Keys = TrackJson.find("keys");
    if (Keys == TrackJson.end() || !Keys->is_array())
    {
        throw FJsonContentError(Where + ".keys must be an array");
    }
    for (size_t I = 0; I < Keys->size(); ++I)
    {
        const json& Key = (*Keys)[I];
        const std::string KeyWhere = Where + ".keys[" + std::to_string(I) + "]";
        // Each track type allows only its own value keys besides tick, frame and interp.
        switch (Track.Type)
        {
        case EMovieSceneTrackType::Transform:
            JsonContent::ExpectKeys(Key, KeyWhere, {"tick", "frame", "interp", "location", "rotation", "scale"});
            break;
        case EMovieSceneTrackType::Filmback:
            JsonContent::ExpectKeys(Key, KeyWhere, {"tick", "frame", "interp", "sensorWidth", "sensorHeight"});
            break;
        default: JsonContent::ExpectKeys(Key, KeyWhere, {"tick", "frame", "interp", "value"}); break;
        }
        const auto Time = Times.Read(Key, "tick", "frame", KeyWhere);
        if (!Time)
        {
            throw FJsonContentError(KeyWhere + " needs a \"tick\" or a \"frame\"");
        }
        const ERichCurveInterpMode Mode = ReadInterp(Key, KeyWhere);
        // Set appends unsorted; order and duplicate times are settled by SortKeys after the loop.
        // A key fills only the channels it names, so the channels of one track may hold different
        // key times.
        auto Set = [&](size_t Channel, double Value) { Track.Channels[Channel].Keys.push_back({*Time, Value, Mode}); };
        switch (Track.Type)
        {
        case EMovieSceneTrackType::Transform:
        {
            bool bAny = false;
            const char* Parts[3] = {"location", "rotation", "scale"};
            for (size_t Part = 0; Part < 3; ++Part)
            {
                if (const auto Value = Key.find(Parts[Part]); Value != Key.end())
                {
                    const FVector V = JsonContent::Vector(*Value, KeyWhere + "." + Parts[Part]);
                    // The channel index is Part * 3 + axis: location 0 to 2, rotation 3 to 5 as
                    // Pitch, Yaw and Roll, and scale 6 to 8, the layout EvaluateTransform reads.
                    Set(Part * 3 + 0, V.X);
                    Set(Part * 3 + 1, V.Y);
                    Set(Part * 3 + 2, V.Z);
                    bAny = true;
                }
            }
            if (!bAny)
            {
                throw FJsonContentError(KeyWhere + " needs \"location\", \"rotation\" or \"scale\"");
            }
            break;
        }
        case EMovieSceneTrackType::Filmback:
            if (!Key.contains("sensorWidth") && !Key.contains("sensorHeight"))
            {
                throw FJsonContentError(KeyWhere + " needs \"sensorWidth\" or \"sensorHeight\"");
            }
            // Number's default of 0 is never returned here, since each key was checked with
            // contains first. Sensor sizes must lie in [0.001, 1000].
            if (Key.contains("sensorWidth")) Set(0, JsonContent::Number(Key, "sensorWidth", 0, 0.001, 1000, KeyWhere));
            if (Key.contains("sensorHeight"))
                Set(1, JsonContent::Number(Key, "sensorHeight", 0, 0.001, 1000, KeyWhere));
            break;
        case EMovieSceneTrackType::FocalLength:
            if (!Key.contains("value")) throw FJsonContentError(KeyWhere + " needs a \"value\"");
            // A focal length must lie in [0.001, 100000].
            Set(0, JsonContent::Number(Key, "value", 0, 0.001, 100000, KeyWhere));
            break;
        case EMovieSceneTrackType::FieldOfView:
            if (!Key.contains("value")) throw FJsonContentError(KeyWhere + " needs a \"value\"");
            // The field of view stays below 180 degrees, with the same minimum of 0.001.
            Set(0, JsonContent::Number(Key, "value", 0, 0.001, 179.999, KeyWhere));
            break;
        }
    }
    for (FMovieSceneFloatChannel& Channel : Track.Channels)
    {
        SortKeys(Channel.Keys);
    }
    return Track;
}
}

bool ParseLevelSequenceJson(const std::string& Text, FLevelSequenceData& Out, std::string& OutReason)
{
    using namespace JsonContent;
    // Any throw inside the lambda becomes OutReason through ReadAtBoundary. Out is assigned only
    // at the end, so a failed read leaves it untouched.
    const bool bRead = ReadAtBoundary("sequence", OutReason, [&] {
        CheckKeyCount(Text);
        const json Root = ParseText(Text);
        ExpectKeys(Root, "the sequence",
            {"displayName", "displayRate", "tickResolution", "playbackRange", "timecodeSource", "readOnly", "bindings",
                "cameraCuts"});
        FLevelSequenceData Data;
        Data.DisplayName = String(Root, "displayName", "", "");
        // The defaults are FMovieSceneData's rates of 24/1 and 24000/1. The time reader is built
        // only after both rates are read, so frames convert with the file's own rates.
        Data.DisplayRate = ReadRate(Root, "displayRate", Data.DisplayRate);
        Data.TickResolution = ReadRate(Root, "tickResolution", Data.TickResolution);
        const FTimeReader Times{Data.DisplayRate, Data.TickResolution};

        if (const auto Range = Root.find("playbackRange"); Range != Root.end())
        {
            // This check leaves out "binding", which ReadRange would otherwise allow for a
            // playback range.
            ExpectKeys(*Range, "playbackRange", {"startTick", "endTick", "startFrame", "endFrame"});
            Data.PlaybackRange = Times.ReadRange(*Range, "playbackRange");
        }
        if (const auto Timecode = Root.find("timecodeSource"); Timecode != Root.end())
        {
            ExpectKeys(*Timecode, "timecodeSource", {"timecode", "dropFrame"});
            // When "timecode" is absent, "00:00:00:00" is parsed. "dropFrame" defaults to what
            // Parse reported and may override it.
            const std::string TimecodeText = String(*Timecode, "timecode", "00:00:00:00", "timecodeSource");
            const auto Parsed = FTimecode::Parse(TimecodeText);
            if (!Parsed)
            {
                throw FJsonContentError("timecodeSource.timecode must read HH:MM:SS:FF, not \"" + TimecodeText + "\"");
            }
            Data.TimecodeSource = *Parsed;
            Data.TimecodeSource.bDropFrameFormat =
                Bool(*Timecode, "dropFrame", Parsed->bDropFrameFormat, "timecodeSource");
        }
        Data.bReadOnly = Bool(Root, "readOnly", false, "");

        // Collects binding names so a duplicate is refused, and so camera cuts, read after the
        // bindings, can be checked against them.
        std::set<std::string> Names;
        if (const auto Bindings = Root.find("bindings"); Bindings != Root.end())
        {
            if (!Bindings->is_array())
            {
                throw FJsonContentError("\"bindings\" must be an array");
            }
            for (size_t I = 0; I < Bindings->size(); ++I)
            {
                const json& BindingJson = (*Bindings)[I];
                const std::string Where = "bindings[" + std::to_string(I) + "]";
                ExpectKeys(BindingJson, Where, {"name", "actor", "spawnable", "tracks"});
                FMovieSceneBinding Binding;
                Binding.ActorName = String(BindingJson, "actor", "", Where);
                Binding.SpawnClass = String(BindingJson, "spawnable", "", Where);
                // Equal emptiness means both or neither were given, so exactly one must be
                // non-empty.
                if (Binding.ActorName.empty() == Binding.SpawnClass.empty())
                {
                    throw FJsonContentError(
                        Where + " needs exactly one of \"actor\" (a world actor's name) and \"spawnable\"");
                }
                if (!Binding.SpawnClass.empty() && Binding.SpawnClass != "CameraActor" &&
                    Binding.SpawnClass != "CineCameraActor")
                {
                    throw FJsonContentError(Where + ".spawnable must be CameraActor or CineCameraActor, not \"" +
                                            Binding.SpawnClass + "\"");
                }
                Binding.Kind = Binding.SpawnClass.empty() ? EMovieSceneBindingKind::Possessable
                                                          : EMovieSceneBindingKind::Spawnable;
                // A possessable's name defaults to its actor name. A spawnable has no default and
                // must give a name.
                Binding.Name = String(BindingJson, "name",
                    Binding.Kind == EMovieSceneBindingKind::Possessable ? Binding.ActorName : "", Where);
                if (Binding.Name.empty())
                {
                    throw FJsonContentError(Where + " needs a \"name\"");
                }
                if (!Names.insert(Binding.Name).second)
                {
                    throw FJsonContentError(Where + ": the binding name \"" + Binding.Name + "\" is used twice");
                }
                if (const auto Tracks = BindingJson.find("tracks"); Tracks != BindingJson.end())
                {
                    if (!Tracks->is_array())
                    {
                        throw FJsonContentError(Where + ".tracks must be an array");
                    }
                    for (size_t T = 0; T < Tracks->size(); ++T)
                    {
                        Binding.Tracks.push_back(
                            ReadTrack((*Tracks)[T], Times, Where + ".tracks[" + std::to_string(T) + "]"));
                    }
                }
                Data.Bindings.push_back(std::move(Binding));
            }
        }
        // bHasCameraCutTrack is set for any "cameraCuts" array, even an empty one.
        if (const auto Cuts = Root.find("cameraCuts"); Cuts != Root.end())
        {
            if (!Cuts->is_array())
            {
                throw FJsonContentError("\"cameraCuts\" must be an array");
            }
            Data.bHasCameraCutTrack = true;
            for (size_t I = 0; I < Cuts->size(); ++I)
            {
                const std::string Where = "cameraCuts[" + std::to_string(I) + "]";
                FMovieSceneCameraCutSection Cut;
                Cut.Range = Times.ReadRange((*Cuts)[I], Where);
                // An absent "binding" reads as the empty string. No binding can carry that name,
                // since empty names are refused above, so such a cut always throws.
                Cut.BindingName = String((*Cuts)[I], "binding", "", Where);
                if (!Names.count(Cut.BindingName))
                {
                    throw FJsonContentError(
                        Where + ".binding names no binding of the sequence (\"" + Cut.BindingName + "\")");
                }
                Data.CameraCuts.push_back(std::move(Cut));
            }
        }
        Out = std::move(Data);
    });
    // The document of a long sequence is hundreds of thousands of small
    // blocks, freed now but kept by the allocator between the blocks that
    // stay; hand them back, or each read would leave its peak resident.
    if (Text.size() >= LargeDocumentBytes) malloc_trim(0);
    return bRead;
}

ULevelSequence* CreateLevelSequence(FLevelSequenceData Data, UObject* Outer, const std::string& Name)
{
    // The sequence is made RF_Standalone in Outer, and the movie scene is made with the sequence
    // as its outer and the same name.
    ULevelSequence* Sequence = NewObject<ULevelSequence>(Outer, Name, RF_Standalone);
    UMovieScene* Scene = NewObject<UMovieScene>(Sequence, Name);
    // Only the FMovieSceneData part moves into the scene. DisplayName lies outside that part, so
    // it is still whole when it is read on the next line.
    static_cast<FMovieSceneData&>(*Scene) = std::move(static_cast<FMovieSceneData&>(Data));
    Sequence->MovieScene = Scene;
    Sequence->DisplayName = Data.DisplayName;
    return Sequence;
}

void RegisterLevelSequenceFactory()
{
    // Ties the .sequence.json extension to this parse, to the creation of the sequence in the
    // asset's package, and to LoadTextFile for reading the file.
    FPackageLoader::Get().RegisterFactory(MakeTextAssetFactory<FLevelSequenceData>(
        ".sequence.json", ULevelSequence::StaticClass(), &ParseLevelSequenceJson,
        [](FLevelSequenceData&& Data, UPackage* Package, const std::string& AssetName) -> UObject* {
            return CreateLevelSequence(std::move(Data), Package, AssetName);
        },
        &JsonContent::LoadTextFile));
}
