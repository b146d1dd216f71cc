/*
 * Implements the strict JSON readers. Text is loaded through ContentFiles and checked for nesting
 * depth by JsonNesting before nlohmann parses it. Each typed reader looks up one key of an object:
 * it returns the caller's default when the key is absent, and throws FJsonContentError when the
 * key is present with the wrong type or out of range. Reasons name the key as Where.Key, or as the
 * quoted key alone when Where is empty, so a format's ReadAtBoundary can report them unchanged.
 */
#include "Content/JsonContent.h"

#include "Content/ContentFiles.h"
#include "Core/JsonNesting.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace JsonContent {

bool LoadTextFile(const std::string& Filename, std::string& OutText, std::string& OutReason)
{
    return ContentFiles::ReadRegularFile(Filename, OutText, OutReason);
}

json ParseText(const std::string& Text)
{
    // The depth check comes first, so a text nested past the limit is refused and never reaches
    // json::parse.
    if (JsonNesting::Exceeds(Text))
    {
        throw FJsonContentError(JsonNesting::Refusal());
    }
    try
    {
        return json::parse(Text);
    }
    catch (const json::parse_error& Error)
    {
        // nlohmann's message starts "[json.exception.parse_error.101] parse
        // error at line 3, column 5: ..."; keep what follows the tag.
        std::string Message = Error.what();
        const size_t Tag = Message.find("] ");
        // When the message holds no "] " it is kept whole after the "invalid JSON: " prefix.
        throw FJsonContentError("invalid JSON: " + (Tag == std::string::npos ? Message : Message.substr(Tag + 2)));
    }
}

void ExpectKeys(const json& Object, const std::string& Where, std::initializer_list<const char*> Allowed)
{
    if (!Object.is_object())
    {
        throw FJsonContentError(Where + " must be a JSON object");
    }
    // Every key is compared with each allowed name, and the first unknown key in the object's
    // iteration order stops the check. An empty object always passes.
    for (const auto& [Key, Value] : Object.items())
    {
        bool bKnown = false;
        for (const char* Name : Allowed)
        {
            if (Key == Name) bKnown = true;
        }
        if (!bKnown)
        {
            throw FJsonContentError(Where + " has the unknown key \"" + Key + "\"");
        }
    }
}

namespace {
// An empty Where gives the quoted key, so KeyName("", "readOnly") is "\"readOnly\"", while
// KeyName("timecodeSource", "dropFrame") is "timecodeSource.dropFrame".
std::string KeyName(const std::string& Where, const char* Key)
{
    return Where.empty() ? std::string("\"") + Key + "\"" : Where + "." + Key;
}
}

double Number(const json& Object, const char* Key, double Default, double Min, double Max, const std::string& Where)
{
    const auto It = Object.find(Key);
    // An absent key returns Default unchecked, so Default need not lie in [Min, Max]. ReadTrack
    // passes 0 against a minimum of 0.001, but only after checking that the key is there.
    if (It == Object.end())
    {
        return Default;
    }
    if (!It->is_number())
    {
        throw FJsonContentError(KeyName(Where, Key) + " must be a number");
    }
    const double Value = It->get<double>();
    if (!std::isfinite(Value) || Value < Min || Value > Max)
    {
        // The bounds print through std::to_string, so a minimum of 0.001 shows as "0.001000".
        throw FJsonContentError(
            KeyName(Where, Key) + " must lie in [" + std::to_string(Min) + ", " + std::to_string(Max) + "]");
    }
    return Value;
}

int64_t Integer(
    const json& Object, const char* Key, int64_t Default, int64_t Min, int64_t Max, const std::string& Where)
{
    const auto It = Object.find(Key);
    if (It == Object.end())
    {
        return Default;
    }
    // A JSON number written with a fraction, such as 3.0, is refused here even though its value is
    // whole.
    if (!It->is_number_integer())
    {
        throw FJsonContentError(KeyName(Where, Key) + " must be an integer");
    }
    const int64_t Value = It->get<int64_t>();
    if (Value < Min || Value > Max)
    {
        throw FJsonContentError(
            KeyName(Where, Key) + " must lie in [" + std::to_string(Min) + ", " + std::to_string(Max) + "]");
    }
    return Value;
}

bool Bool(const json& Object, const char* Key, bool Default, const std::string& Where)
{
    const auto It = Object.find(Key);
    if (It == Object.end())
    {
        return Default;
    }
    if (!It->is_boolean())
    {
        throw FJsonContentError(KeyName(Where, Key) + " must be true or false");
    }
    return It->get<bool>();
}

std::string String(const json& Object, const char* Key, const std::string& Default, const std::string& Where)
{
    const auto It = Object.find(Key);
    if (It == Object.end())
    {
        return Default;
    }
    if (!It->is_string())
    {
        throw FJsonContentError(KeyName(Where, Key) + " must be a string");
    }
    return It->get<std::string>();
}

FLinearColor Color(const json& Object, const char* Key, const FLinearColor& Default, const std::string& Where)
{
    const auto It = Object.find(Key);
    if (It == Object.end())
    {
        return Default;
    }
    if (!It->is_array() || (It->size() != 3 && It->size() != 4))
    {
        throw FJsonContentError(KeyName(Where, Key) + " must be an array of 3 or 4 numbers");
    }
    // Alpha starts as Default.A, so a three-number array keeps the default's alpha. Red, green and
    // blue start at 0 but are always overwritten, since at least three entries are read.
    float Channels[4] = {0, 0, 0, Default.A};
    for (size_t I = 0; I < It->size(); ++I)
    {
        // Each entry is checked as a double for finiteness and then stored as a float.
        if (!(*It)[I].is_number() || !std::isfinite((*It)[I].get<double>()))
        {
            throw FJsonContentError(KeyName(Where, Key) + " must be an array of 3 or 4 numbers");
        }
        Channels[I] = (*It)[I].get<float>();
    }
    return {Channels[0], Channels[1], Channels[2], Channels[3]};
}

FVector Vector(const json& Value, const std::string& Where)
{
    if (!Value.is_array() || Value.size() != 3 || !Value[0].is_number() || !Value[1].is_number() ||
        !Value[2].is_number())
    {
        throw FJsonContentError(Where + " must be an array of 3 numbers");
    }
    const FVector Result(Value[0].get<double>(), Value[1].get<double>(), Value[2].get<double>());
    if (!std::isfinite(Result.X) || !std::isfinite(Result.Y) || !std::isfinite(Result.Z))
    {
        throw FJsonContentError(Where + " must hold finite numbers");
    }
    return Result;
}

} // namespace JsonContent
