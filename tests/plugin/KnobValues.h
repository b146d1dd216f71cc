#pragma once
// Knobs as the client sends them back in a request: a name, a type and the
// value field of that type.
#include "message.pb.h"

#include <string>
#include <vector>

// SetValue writes the value field of the knob's type.
template <typename FSetValue>
orsem::KnobAttribute TypedKnob(const std::string& Name, orsem::KnobAttribute::Type Type, FSetValue&& SetValue)
{
    orsem::KnobAttribute Knob;
    Knob.set_name(Name);
    Knob.set_type(Type);
    SetValue(Knob);
    return Knob;
}

inline orsem::KnobAttribute IntKnob(const std::string& Name, int32_t Value)
{
    return TypedKnob(
        Name, orsem::KnobAttribute::INT, [Value](orsem::KnobAttribute& Knob) { Knob.set_integer_value(Value); });
}

inline orsem::KnobAttribute FloatKnob(const std::string& Name, float Value)
{
    return TypedKnob(
        Name, orsem::KnobAttribute::FLOAT, [Value](orsem::KnobAttribute& Knob) { Knob.set_float_value(Value); });
}

inline orsem::KnobAttribute BoolKnob(const std::string& Name, bool bValue)
{
    return TypedKnob(
        Name, orsem::KnobAttribute::BOOL, [bValue](orsem::KnobAttribute& Knob) { Knob.set_boolean_value(bValue); });
}

// A table knob with one entry per row, one cell per string.
inline orsem::KnobAttribute TableKnob(const std::string& Name, const std::vector<std::vector<std::string>>& Rows)
{
    return TypedKnob(Name, orsem::KnobAttribute::TABLE, [&Rows](orsem::KnobAttribute& Knob) {
        // Present even without rows: an empty table is not a missing one.
        orsem::KnobTable* Table = Knob.mutable_table();
        for (const auto& Row : Rows)
        {
            orsem::TableEntry* Entry = Table->add_entries();
            for (const std::string& Cell : Row)
            {
                Entry->add_column_entries(Cell);
            }
        }
    });
}
