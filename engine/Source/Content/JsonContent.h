#pragma once
// Helpers for reading the JSON content formats strictly: every reader
// throws FJsonContentError with a reason naming the offending key, and the
// parse function of each format catches it at its boundary (ReadAtBoundary).
#include "Core/Math.h"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <stdexcept>
#include <string>

class FJsonContentError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

namespace JsonContent {

using json = nlohmann::json;

// Reads a whole file; false with a reason when it cannot be read.
bool LoadTextFile(const std::string& Filename, std::string& OutText, std::string& OutReason);

// Parses Text; the reason names the line and column of a syntax error.
json ParseText(const std::string& Text);
// Throws when Object is not an object or holds a key not in Allowed.
void ExpectKeys(const json& Object, const std::string& Where, std::initializer_list<const char*> Allowed);

double Number(const json& Object, const char* Key, double Default, double Min, double Max, const std::string& Where);
int64_t Integer(
    const json& Object, const char* Key, int64_t Default, int64_t Min, int64_t Max, const std::string& Where);
bool Bool(const json& Object, const char* Key, bool Default, const std::string& Where);
std::string String(const json& Object, const char* Key, const std::string& Default, const std::string& Where);
// Three or four numbers; a fourth defaults to Default.A.
FLinearColor Color(const json& Object, const char* Key, const FLinearColor& Default, const std::string& Where);
FVector Vector(const json& Value, const std::string& Where);

// Runs Read, a format's reader, at the format's boundary: true when it
// returns; false when it throws, with a content error's reason as it is and
// any other exception's after "invalid <What>: ".
template <typename FRead>
bool ReadAtBoundary(const char* What, std::string& OutReason, FRead&& Read)
{
    try
    {
        Read();
        return true;
    }
    catch (const FJsonContentError& Error)
    {
        OutReason = Error.what();
    }
    catch (const std::exception& Error)
    {
        OutReason = std::string("invalid ") + What + ": " + Error.what();
    }
    return false;
}

} // namespace JsonContent
