/*
 * Turns the render-vocabulary answers into plain text. FormatRenderInfo prints the pass knobs and
 * then the setting knobs as two aligned lists through AppendKnobList, which fills each row's last
 * two cells from DefaultText and BoundsText. It then appends the rows of every knob that carries a
 * table through AppendTables. FormatChannels works on its own. No state is shared: each helper
 * only appends to or returns a string.
 */
#include "VocabularyPrinting.h"

#include <fmt/format.h>

#include <algorithm>

namespace TavikClient {
namespace {

using FKnobs = google::protobuf::RepeatedPtrField<orsem::KnobAttribute>;

// The default goes in one cell, chosen by the knob's type. An ENUM default is an index into its
// options: with options {"a","b"} and integer_value 1 it prints "b" in quotes, while an index out
// of range, such as 5 or -1, prints as the bare number. A TABLE shows only its row count. Any type
// not listed gives an empty cell.
std::string DefaultText(const orsem::KnobAttribute& Knob)
{
    switch (Knob.type())
    {
    case orsem::KnobAttribute::BOOL: return Knob.boolean_value() ? "true" : "false";
    case orsem::KnobAttribute::INT: return std::to_string(Knob.integer_value());
    case orsem::KnobAttribute::FLOAT: return fmt::format("{}", Knob.float_value());
    case orsem::KnobAttribute::STRING: return Knob.string_value();
    case orsem::KnobAttribute::ENUM:
        if (Knob.integer_value() >= 0 && Knob.integer_value() < Knob.enum_options_size())
        {
            return fmt::format("\"{}\"", Knob.enum_options(Knob.integer_value()));
        }
        return std::to_string(Knob.integer_value());
    case orsem::KnobAttribute::TABLE: return fmt::format("{} rows", Knob.table().entries_size());
    default: return "";
    }
}

// An ENUM lists its options. Other types show "min .. max" when at least one bound is set; an
// unset bound still prints whatever its accessor returns.
std::string BoundsText(const orsem::KnobAttribute& Knob)
{
    if (Knob.type() == orsem::KnobAttribute::ENUM)
    {
        std::string Options;
        for (const std::string& Option : Knob.enum_options())
        {
            // The separator is skipped only before the first option, so {"a","b"} gives "a", "b",
            // each in quotes.
            Options += (Options.empty() ? "" : ", ") + fmt::format("\"{}\"", Option);
        }
        return Options;
    }
    if (!Knob.has_min_value() && !Knob.has_max_value())
    {
        return "";
    }
    return fmt::format("{} .. {}", Knob.min_value(), Knob.max_value());
}

void AppendKnobList(std::string& Out, const char* Title, const FKnobs& Knobs)
{
    // The name column is at least as wide as its heading "NAME" (4), otherwise as wide as the
    // longest name: names "Exposure" and "Gi" give 8.
    size_t NameWidth = 4;
    for (const auto& Knob : Knobs)
    {
        NameWidth = std::max(NameWidth, Knob.name().size());
    }
    Out += fmt::format("{} ({}):\n", Title, Knobs.size());
    Out += fmt::format("  {:<{}}  {:<7}  {:<19}  {}\n", "NAME", NameWidth, "TYPE", "DEFAULT", "BOUNDS");
    for (const auto& Knob : Knobs)
    {
        const std::string Type = orsem::KnobAttribute::Type_Name(Knob.type());
        // Tabs and dividers carry no value. They print as a bracketed type name heading the knobs
        // that follow, outside the aligned columns.
        if (Knob.type() == orsem::KnobAttribute::TAB || Knob.type() == orsem::KnobAttribute::DIVIDER)
        {
            Out += fmt::format("  [{}] {}\n", Type, Knob.name());
            continue;
        }
        std::string Line = fmt::format(
            "  {:<{}}  {:<7}  {:<19}  {}", Knob.name(), NameWidth, Type, DefaultText(Knob), BoundsText(Knob));
        // Empty default or bounds cells leave padding at the end of the line, so everything after
        // the last non-space character is cut.
        Line.erase(Line.find_last_not_of(' ') + 1);
        Out += Line + "\n";
    }
}

void AppendTables(std::string& Out, const FKnobs& Knobs)
{
    for (const auto& Knob : Knobs)
    {
        // Only knobs that carry a table get a section. It is titled by the label, or by the name
        // when the label is empty.
        if (!Knob.has_table())
        {
            continue;
        }
        Out += fmt::format(
            "\n{} ({} rows):\n", Knob.label().empty() ? Knob.name() : Knob.label(), Knob.table().entries_size());
        // Only the first column is padded, to its widest cell. Rows without cells don't count
        // toward the width.
        size_t FirstWidth = 0;
        for (const auto& Row : Knob.table().entries())
        {
            if (Row.column_entries_size() > 0)
            {
                FirstWidth = std::max(FirstWidth, Row.column_entries(0).size());
            }
        }
        for (const auto& Row : Knob.table().entries())
        {
            std::string Line;
            for (int Cell = 0; Cell < Row.column_entries_size(); ++Cell)
            {
                Line += Cell == 0 ? fmt::format("{:<{}}", Row.column_entries(0), FirstWidth)
                                  : "  " + Row.column_entries(Cell);
            }
            Line.erase(Line.find_last_not_of(' ') + 1);
            Out += "  " + Line + "\n";
        }
    }
}

} // namespace

// Both lists come first, then the tables of the pass knobs before those of the setting knobs.
std::string FormatRenderInfo(const orsem::RespondRenderInfo& Info)
{
    std::string Out;
    AppendKnobList(Out, "Render pass knobs", Info.render_pass_knobs());
    Out += "\n";
    AppendKnobList(Out, "Render setting knobs", Info.render_setting_knobs());
    AppendTables(Out, Info.render_pass_knobs());
    AppendTables(Out, Info.render_setting_knobs());
    return Out;
}

std::string FormatChannels(const orsem::RespondAvailableChannels& Channels)
{
    std::string Out;
    for (const orsem::ChannelPair& Pair : Channels.channels())
    {
        // Channel_Name gives the enum value's name, joined to the pass name with a dot.
        Out += Pair.pass_name() + "." + orsem::Channel_Name(Pair.channel()) + "\n";
    }
    return Out;
}

} // namespace TavikClient
