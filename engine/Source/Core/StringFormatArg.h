#pragma once
// A typed value for named text arguments: the kinds a formatter (or a
// metadata writer) tells apart.
#include "Core/CoreTypes.h"

#include <map>
#include <string>

struct FStringFormatArg
{
    enum EType
    {
        Int,
        UInt,
        Double,
        String,
        StringLiteral,
    };

    FStringFormatArg(int32 Value) : Type(Int), IntValue(Value) {}
    FStringFormatArg(int64 Value) : Type(Int), IntValue(Value) {}
    FStringFormatArg(uint32 Value) : Type(UInt), UIntValue(Value) {}
    FStringFormatArg(uint64 Value) : Type(UInt), UIntValue(Value) {}
    FStringFormatArg(float Value) : Type(Double), DoubleValue(Value) {}
    FStringFormatArg(double Value) : Type(Double), DoubleValue(Value) {}
    FStringFormatArg(std::string Value) : Type(String), StringValue(std::move(Value)) {}
    // Kept by pointer: the literal must outlive the argument.
    FStringFormatArg(const char* Value) : Type(StringLiteral), StringLiteralValue(Value ? Value : "") {}

    EType Type;
    int64 IntValue = 0;
    uint64 UIntValue = 0;
    double DoubleValue = 0;
    std::string StringValue;
    const char* StringLiteralValue = "";
};

using FStringFormatNamedArguments = std::map<std::string, FStringFormatArg>;
