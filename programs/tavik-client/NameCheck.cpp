/*
 * Checks a render's names against the server and words the complaint for each unknown one.
 * OfferedPassNames collects the pass names from a render-info answer, and FindUnknownNames checks
 * the requested passes against them locally. It then asks the server for the map's actors when
 * stencil layers are given, and verifies the console variables through FindUnknownVariables. Each
 * unknown name becomes a message from DescribeUnknownName, which ranks suggestions by ClosestNames
 * over a case-blind edit distance.
 */
#include "NameCheck.h"

#include <algorithm>
#include <cctype>
#include <numeric>

namespace TavikClient {

namespace {

// Always offered, and placed first by OfferedPassNames, since the main image is not a row of the
// pass table.
constexpr const char* MainImagePassName = "rgba";
constexpr const char* PassTableKnobName = "renderPasses";

char Lower(char C)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
}

// Levenshtein distance over lower-cased characters, one row at a time.
size_t EditDistance(std::string_view A, std::string_view B)
{
    std::vector<size_t> Row(B.size() + 1);
    std::iota(Row.begin(), Row.end(), size_t(0));
    for (size_t I = 1; I <= A.size(); ++I)
    {
        // Diagonal keeps the previous row's value at J - 1, which Row[J - 1] has already
        // overwritten by the time cell J is computed.
        size_t Diagonal = Row[0];
        Row[0] = I;
        for (size_t J = 1; J <= B.size(); ++J)
        {
            const size_t Above = Row[J];
            const size_t Substitute = Diagonal + (Lower(A[I - 1]) == Lower(B[J - 1]) ? 0 : 1);
            Row[J] = std::min({Above + 1, Row[J - 1] + 1, Substitute});
            Diagonal = Above;
        }
    }
    // Example: "normal" against "Normals" gives 1, a single insertion, because the case of N is
    // ignored.
    return Row[B.size()];
}

std::vector<std::string> TableNames(const orsem::KnobAttribute& Knob)
{
    std::vector<std::string> Names;
    for (const orsem::TableEntry& Row : Knob.table().entries())
    {
        // The name is the first column; a row with no columns names nothing and is skipped.
        if (Row.column_entries_size() > 0) Names.push_back(Row.column_entries(0));
    }
    return Names;
}

bool IsKnown(const std::string& Name, const std::vector<std::string>& Known)
{
    return std::find(Known.begin(), Known.end(), Name) != Known.end();
}

// The variable names the server's verify request does not know; the server
// names only the first unknown one of a request, so after a refusal each is
// asked about alone.
bool FindUnknownVariables(const FOptions& Server, const orsem::ConsoleCommands& Commands,
    std::vector<std::string>& OutUnknown, std::string& OutError, ERequestFailure& OutFailure)
{
    // One verify request for Variables; a failed exchange leaves its reason in OutError and
    // OutFailure and returns false, so callers stop at once.
    const auto Verify = [&](const auto& Variables, bool& bOutKnown) {
        orsem::RequestWrapper Request;
        orsem::ConsoleCommands& Asked = *Request.mutable_console_commands()->mutable_commands();
        for (const orsem::ConsoleVariable& Variable : Variables) *Asked.add_variables() = Variable;
        orsem::RespondWrapper Answer;
        if (!AskFor(Server, Request, &orsem::RespondWrapper::has_console_commands, "console_commands", Answer, OutError,
                OutFailure))
        {
            return false;
        }
        bOutKnown = !Answer.console_commands().has_error_message();
        return true;
    };
    bool bAllKnown = false;
    if (!Verify(Commands.variables(), bAllKnown)) return false;
    // The common case costs one request; otherwise the variables are asked about one at a time, N
    // more requests for N variables.
    if (bAllKnown) return true;
    for (const orsem::ConsoleVariable& Variable : Commands.variables())
    {
        bool bKnown = false;
        if (!Verify(std::vector<orsem::ConsoleVariable>{Variable}, bKnown)) return false;
        if (!bKnown) OutUnknown.push_back(Variable.name());
    }
    return true;
}

} // namespace

std::vector<std::string> ClosestNames(std::string_view Name, const std::vector<std::string>& Known, size_t MaxCount)
{
    std::vector<std::pair<size_t, std::string>> Ranked;
    for (const std::string& Candidate : Known)
    {
        // A linear search over what is ranked so far, so each distinct name is scored and offered
        // once, at its first place in Known.
        const bool bSeen = std::any_of(
            Ranked.begin(), Ranked.end(), [&Candidate](const auto& Entry) { return Entry.second == Candidate; });
        if (!bSeen) Ranked.emplace_back(EditDistance(Name, Candidate), Candidate);
    }
    // A stable sort, so names at equal distance keep the order Known gave them.
    std::stable_sort(Ranked.begin(), Ranked.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    std::vector<std::string> Closest;
    for (size_t I = 0; I < Ranked.size() && I < MaxCount; ++I) Closest.push_back(std::move(Ranked[I].second));
    return Closest;
}

std::string DescribeUnknownName(const char* What, const std::string& Name, const std::vector<std::string>& Known)
{
    std::string Message = std::string("unknown ") + What + " '" + Name + "'";
    const std::vector<std::string> Closest = ClosestNames(Name, Known);
    if (Closest.empty()) return Message + " (the server offers none)";
    Message += "; did you mean ";
    for (size_t I = 0; I < Closest.size(); ++I)
    {
        // Joins as "a, b or c": a comma between names and " or " before the last.
        if (I > 0) Message += I + 1 == Closest.size() ? " or " : ", ";
        Message += Closest[I];
    }
    return Message + "?";
}

std::vector<std::string> OfferedPassNames(const orsem::RespondRenderInfo& Info)
{
    std::vector<std::string> Names{MainImagePassName};
    // Both knob lists are searched, so the table is found in either; a table present in both adds
    // its names twice, which ClosestNames folds together.
    for (const auto* Knobs : {&Info.render_pass_knobs(), &Info.render_setting_knobs()})
    {
        for (const orsem::KnobAttribute& Knob : *Knobs)
        {
            if (Knob.name() != PassTableKnobName) continue;
            const std::vector<std::string> Rows = TableNames(Knob);
            Names.insert(Names.end(), Rows.begin(), Rows.end());
        }
    }
    return Names;
}

bool FindUnknownNames(const FOptions& Server, const FRenderArguments& Arguments, const orsem::RespondRenderInfo& Info,
    const orsem::RequestWrapper& Request, std::vector<std::string>& OutUnknown, std::string& OutError,
    ERequestFailure& OutFailure)
{
    // Stencil-layer renders offer fewer passes (no object ids); the render
    // info was asked for in the render's mode, so its table says which.
    const std::vector<std::string> Passes = OfferedPassNames(Info);
    // The kind word tells the user the pass list was the stencil-layer one.
    const char* PassKind = Arguments.Layers.empty() ? "pass" : "pass for --layer";
    for (const std::string& Pass : Arguments.Passes)
    {
        if (!IsKnown(Pass, Passes)) OutUnknown.push_back(DescribeUnknownName(PassKind, Pass, Passes));
    }

    if (!Arguments.Layers.empty())
    {
        orsem::RequestWrapper Ask;
        Ask.mutable_map()->set_map_name(Arguments.Map);
        orsem::RespondWrapper Answer;
        // Layers are checked against the map's object table; when this question fails, the pass
        // messages already added stay in OutUnknown.
        if (!AskFor(Server, Ask, &orsem::RespondWrapper::has_map, "the map's actors", Answer, OutError, OutFailure))
        {
            return false;
        }
        const std::vector<std::string> Actors = TableNames(Answer.map().objects());
        for (const std::string& Layer : Arguments.Layers)
        {
            if (!IsKnown(Layer, Actors)) OutUnknown.push_back(DescribeUnknownName("layer actor", Layer, Actors));
        }
    }

    if (Request.render().commands().variables_size() > 0)
    {
        std::vector<std::string> Unknown;
        if (!FindUnknownVariables(Server, Request.render().commands(), Unknown, OutError, OutFailure)) return false;
        for (const std::string& Name : Unknown)
        {
            OutUnknown.push_back("unknown console variable '" + Name + "': the server has none of that name");
        }
    }
    return true;
}

} // namespace TavikClient
