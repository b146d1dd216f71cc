#pragma once
// Option values every benchmark reads the same way.
#include <cstdio>
#include <cstdlib>
#include <string>

// Reads Value, the value of option Key, as a whole number from Least to
// Most into Out; false, with the reason and Usage on standard error, when
// it is not one.
inline bool ReadBenchCount(
    const char* Program, const std::string& Key, const char* Value, long Least, long Most, const char* Usage, int& Out)
{
    char* End = nullptr;
    const long Parsed = Value ? std::strtol(Value, &End, 10) : 0;
    if (!Value || *Value == '\0' || *End != '\0' || Parsed < Least || Parsed > Most)
    {
        std::fprintf(stderr, "%s: %s needs a whole number from %ld to %ld, not \"%s\"\n%s\n", Program, Key.c_str(),
            Least, Most, Value ? Value : "", Usage);
        return false;
    }
    Out = static_cast<int>(Parsed);
    return true;
}

// Whether Arg asks for the usage.
inline bool IsBenchHelp(const std::string& Arg)
{
    return Arg == "--help" || Arg == "-h";
}
