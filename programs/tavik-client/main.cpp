// tavik-client: asks a running tavik-server one question per command and
// prints the answer. Exit status: 0 an answer, 1 an error answer, 2 a usage
// error, 3 no answer (refused, timed out, connection lost, a bad answer).
#include "SequencePrinting.h"
#include "TavikClient.h"
#include "VocabularyPrinting.h"

#include <CLI/CLI.hpp>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum ExitCode
{
    ExitAnswer = 0,
    ExitErrorAnswer = 1,
    ExitUsage = 2,
    ExitNoAnswer = 3,
};

struct FGlobalOptions
{
    TavikClient::FOptions Connection;
    double TimeoutSeconds = 30.0;
    bool bJson = false;
    // metadata: print only the object-id manifest.
    bool bManifest = false;
};

// Arguments of the subcommands, filled by CLI11.
struct FArguments
{
    std::string Map;
    std::string Sequence;
    bool bTavikUnits = false;
    bool bStencil = false;
    std::vector<std::string> Names;
    std::string File;
    bool bManifest = false;
};

std::string ToText(const google::protobuf::Message& Message)
{
    std::string Text;
    google::protobuf::TextFormat::PrintToString(Message, &Text);
    return Text;
}

std::string ToJson(const google::protobuf::Message& Message)
{
    std::string Json;
    google::protobuf::util::JsonPrintOptions Options;
    Options.add_whitespace = true;
    Options.preserve_proto_field_names = true;
    (void)google::protobuf::util::MessageToJsonString(Message, &Json, Options);
    return Json;
}

// A readable rendering of the answers people read most; everything else is
// printed in protobuf text format.
void PrintHuman(const orsem::RespondWrapper& Response)
{
    if (Response.has_version())
    {
        std::printf("TavikServer %s\n%s\n", Response.version().version().c_str(), Response.version().engine_version().c_str());
    }
    else if (Response.has_project())
    {
        const auto& Project = Response.project();
        std::printf("Project: %s\nMaps (%d):\n", Project.project_path().c_str(), Project.num_maps());
        for (const auto& Map : Project.maps()) std::printf("  %s\n", Map.c_str());
        std::printf("Level sequences (%d):\n", Project.num_sequences());
        for (const auto& Sequence : Project.sequence_names()) std::printf("  %s\n", Sequence.c_str());
    }
    else if (Response.has_map())
    {
        // One row per renderable actor, its cells as the answer carries them.
        const auto& Table = Response.map().objects().table();
        std::printf("Renderable actors (%d):\n", Table.entries_size());
        for (const auto& Row : Table.entries())
        {
            std::string Line;
            for (const auto& Cell : Row.column_entries())
            {
                Line += (Line.empty() ? "" : "\t") + Cell;
            }
            std::printf("  %s\n", Line.c_str());
        }
    }
    else if (Response.has_sequence())
    {
        std::fputs(TavikClient::FormatSequence(Response.sequence()).c_str(), stdout);
    }
    else if (Response.has_metadata())
    {
        std::fputs(TavikClient::FormatMetadata(Response.metadata()).c_str(), stdout);
    }
    else if (Response.has_render_info())
    {
        std::fputs(TavikClient::FormatRenderInfo(Response.render_info()).c_str(), stdout);
    }
    else if (Response.has_available_channels())
    {
        std::fputs(TavikClient::FormatChannels(Response.available_channels()).c_str(), stdout);
    }
    else if (Response.has_console_commands())
    {
        if (Response.console_commands().has_error_message())
        {
            std::printf("%s\n", Response.console_commands().error_message().c_str());
        }
        else
        {
            std::printf("All console variables exist.\n");
        }
    }
    else
    {
        std::fputs(ToText(Response).c_str(), stdout);
    }
}

int Run(const FGlobalOptions& Global, const orsem::RequestWrapper& Request, bool bRawText)
{
    TavikClient::FOptions Options = Global.Connection;
    Options.Timeout = std::chrono::milliseconds(static_cast<long long>(Global.TimeoutSeconds * 1000.0));
    const TavikClient::FResult Result = TavikClient::Send(Options, Request);
    if (Result.Status != TavikClient::EStatus::Ok)
    {
        std::fprintf(stderr, "tavik-client: %s\n", Result.Detail.c_str());
        return ExitNoAnswer;
    }
    if (Global.bManifest && Result.Response.has_metadata())
    {
        const std::optional<std::string> Manifest = TavikClient::FindManifest(Result.Response.metadata());
        std::printf("%s\n", Manifest ? Manifest->c_str() : "{}");
    }
    else if (Global.bJson)
    {
        std::printf("%s\n", ToJson(Result.Response).c_str());
    }
    else if (bRawText)
    {
        std::fputs(ToText(Result.Response).c_str(), stdout);
    }
    else if (!Result.Response.has_error())
    {
        PrintHuman(Result.Response);
    }
    if (Result.Response.has_error())
    {
        const std::string& Message = Result.Response.error().error_message();
        std::fprintf(stderr, "tavik-client: server error: %s\n", Message.empty() ? "(no message)" : Message.c_str());
        return ExitErrorAnswer;
    }
    return ExitAnswer;
}

struct FSubcommand
{
    const char* Name;
    const char* Help;
    std::function<void(CLI::App&, FArguments&)> Declare;
    // Builds the request; false with a message on bad arguments.
    std::function<bool(const FArguments&, orsem::RequestWrapper&, std::string&)> Build;
    bool bRawText = false;
};

std::vector<FSubcommand> Subcommands()
{
    return {
        {"project", "List the project's maps and level sequences.",
            [](CLI::App&, FArguments&) {},
            [](const FArguments&, orsem::RequestWrapper& R, std::string&) { R.mutable_project(); return true; }},
        {"map", "List the renderable actors of a map (opens it on the server).",
            [](CLI::App& App, FArguments& A) { App.add_option("map", A.Map, "Map package, e.g. /Game/Maps/Room")->required(); },
            [](const FArguments& A, orsem::RequestWrapper& R, std::string&) { R.mutable_map()->set_map_name(A.Map); return true; }},
        {"sequence", "Show a level sequence's frame range and cameras.",
            [](CLI::App& App, FArguments& A) {
                App.add_option("map", A.Map, "Map package")->required();
                App.add_option("sequence", A.Sequence, "Level sequence package")->required();
                App.add_flag("--tavik-units", A.bTavikUnits, "Convert cameras to the compositor's axes and units");
            },
            [](const FArguments& A, orsem::RequestWrapper& R, std::string&) {
                auto* S = R.mutable_sequence();
                S->set_sequence_name(A.Sequence);
                S->set_map_name(A.Map);
                S->set_convert_to_tavik_units(A.bTavikUnits);
                return true;
            }},
        {"metadata", "Show a map's object-id metadata and a sequence's start timecode and frame rate.",
            [](CLI::App& App, FArguments& A) {
                App.add_option("map", A.Map, "Map package")->required();
                App.add_option("sequence", A.Sequence, "Level sequence package (optional)");
                App.add_flag("--manifest", A.bManifest, "Print only the object-id manifest, as JSON");
            },
            [](const FArguments& A, orsem::RequestWrapper& R, std::string&) {
                R.mutable_metadata()->set_map_name(A.Map);
                R.mutable_metadata()->set_sequence_name(A.Sequence);
                return true;
            }},
        {"render-info", "List the render passes and settings the server offers.",
            [](CLI::App& App, FArguments& A) {
                App.add_option("--map", A.Map, "Map package, for project-specific knobs");
                App.add_option("--sequence", A.Sequence, "Level sequence package");
                App.add_flag("--stencil", A.bStencil, "Ask for the stencil-layer render mode");
            },
            [](const FArguments& A, orsem::RequestWrapper& R, std::string&) {
                auto* Info = R.mutable_render_info();
                if (!A.Map.empty()) Info->set_map_name(A.Map);
                if (!A.Sequence.empty()) Info->set_sequence_name(A.Sequence);
                if (A.bStencil) Info->set_render_mode(orsem::STENCILLAYER);
                return true;
            }},
        {"channels", "List the channels a choice of knobs yields (knobs from a RenderOptions text file).",
            [](CLI::App& App, FArguments& A) {
                App.add_option("--knobs", A.File, "RenderOptions in protobuf text format")->check(CLI::ExistingFile);
                App.add_flag("--stencil", A.bStencil, "Stencil-layer render mode");
            },
            [](const FArguments& A, orsem::RequestWrapper& R, std::string& Error) {
                auto* Options = R.mutable_available_channels()->mutable_render_options();
                if (!A.File.empty())
                {
                    std::ifstream In(A.File);
                    std::stringstream Text;
                    Text << In.rdbuf();
                    if (!google::protobuf::TextFormat::ParseFromString(Text.str(), Options))
                    {
                        Error = A.File + " is not a RenderOptions message in text format";
                        return false;
                    }
                }
                if (A.bStencil) Options->set_render_mode(orsem::STENCILLAYER);
                return true;
            }},
        {"version", "Show the plugin and engine versions.",
            [](CLI::App&, FArguments&) {},
            [](const FArguments&, orsem::RequestWrapper& R, std::string&) { R.mutable_version(); return true; }},
        {"verify-cvars", "Check that console variables exist on the server.",
            [](CLI::App& App, FArguments& A) { App.add_option("names", A.Names, "Console variable names")->required(); },
            [](const FArguments& A, orsem::RequestWrapper& R, std::string&) {
                auto* Commands = R.mutable_console_commands()->mutable_commands();
                for (const std::string& Name : A.Names)
                {
                    auto* Variable = Commands->add_variables();
                    Variable->set_name(Name);
                    Variable->set_value(0.0f);
                }
                return true;
            }},
        {"send", "Send a RequestWrapper written in protobuf text format ('-' reads stdin) and print the answer.",
            [](CLI::App& App, FArguments& A) { App.add_option("file", A.File, "Request file, or - for stdin")->required(); },
            [](const FArguments& A, orsem::RequestWrapper& R, std::string& Error) {
                std::stringstream Text;
                if (A.File == "-")
                {
                    Text << std::cin.rdbuf();
                }
                else
                {
                    std::ifstream In(A.File);
                    if (!In)
                    {
                        Error = "cannot read " + A.File;
                        return false;
                    }
                    Text << In.rdbuf();
                }
                google::protobuf::TextFormat::Parser Parser;
                Parser.AllowPartialMessage(true);
                if (!Parser.ParseFromString(Text.str(), &R))
                {
                    Error = A.File + " is not a RequestWrapper in protobuf text format";
                    return false;
                }
                return true;
            },
            true},
    };
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App App{"tavik-client: asks a tavik-server about its project and for renders, one request per command."};
    App.require_subcommand(1);
    App.footer("Exit status: 0 answer, 1 error answer from the server, 2 usage error, 3 no answer or a bad one.");
    FGlobalOptions Global;
    App.add_option("--host", Global.Connection.Host, "Server host name or address")->capture_default_str();
    App.add_option("--port", Global.Connection.Port, "Server port")->check(CLI::Range(1, 65535))->capture_default_str();
    App.add_option("--timeout", Global.TimeoutSeconds, "Seconds to wait for the answer")->check(CLI::PositiveNumber)->capture_default_str();
    App.add_option("--max-answer", Global.Connection.MaxAnswer,
           "Largest answer to read, in bytes; a longer one is refused with status 3")
        ->check(CLI::Range(int64_t(0), int64_t(2147483647)))
        ->capture_default_str();
    App.add_flag("--json", Global.bJson, "Print the answer as JSON");

    FArguments Arguments;
    const std::vector<FSubcommand> Commands = Subcommands();
    std::vector<CLI::App*> Apps;
    for (const FSubcommand& Command : Commands)
    {
        CLI::App* Sub = App.add_subcommand(Command.Name, Command.Help);
        Command.Declare(*Sub, Arguments);
        Apps.push_back(Sub);
    }

    try
    {
        App.parse(argc, argv);
    }
    catch (const CLI::ParseError& Error)
    {
        const int Code = App.exit(Error);
        return Code == 0 ? 0 : ExitUsage;
    }

    for (size_t I = 0; I < Commands.size(); ++I)
    {
        if (!Apps[I]->parsed()) continue;
        orsem::RequestWrapper Request;
        std::string Error;
        if (!Commands[I].Build(Arguments, Request, Error))
        {
            std::fprintf(stderr, "tavik-client: %s\n", Error.c_str());
            return ExitUsage;
        }
        FGlobalOptions Options = Global;
        Options.bManifest = Arguments.bManifest;
        return Run(Options, Request, Commands[I].bRawText);
    }
    return ExitUsage;
}
