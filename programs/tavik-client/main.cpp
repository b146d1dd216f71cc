// tavik-client: asks a running tavik-server one question per command and
// prints the answer; the exit status says how it went (ExitCodes.h).
#include "ExitCodes.h"
#include "ImageCipher.h"
#include "RenderRun.h"
#include "SequencePrinting.h"
#include "TavikClient.h"
#include "VocabularyPrinting.h"

#include <CLI/CLI.hpp>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Options given before the subcommand. The seconds are kept as doubles here and only become the
// millisecond fields of Connection in ConnectionOf, so Connection's own timeout fields are
// overwritten there.
struct FGlobalOptions
{
    TavikClient::FOptions Connection;
    // Unset: 30 s for questions, no limit for a render (the server has its
    // own time budget for those).
    std::optional<double> TimeoutSeconds;
    // 5.0 s, the same as the 5000 ms FOptions starts with.
    double ConnectTimeoutSeconds = 5.0;
    // JSON output takes precedence over the raw text form in Run, but not over --manifest.
    bool bJson = false;
    // metadata: print only the object-id manifest.
    bool bManifest = false;
};

// Arguments of the subcommands, filled by CLI11.
struct FArguments
{
    // One FArguments serves every subcommand: each Declare binds its options to the fields it
    // needs, and only the parsed subcommand's fields are read. Map is used by map, sequence,
    // metadata and render-info.
    std::string Map;
    std::string Sequence;
    bool bTavikUnits = false;
    bool bStencil = false;
    std::vector<std::string> Names;
    // A RenderOptions file for channels, or a request file ("-" for stdin) for send.
    std::string File;
    bool bManifest = false;
    // Filled by DeclareRender and handed whole to RunRender. Apart from bNoCheck, render reads no
    // other field here.
    TavikClient::FRenderArguments Render;
    // render: skip checking the names against the server.
    bool bNoCheck = false;
};

// Protobuf text format of any message. The success flag of PrintToString is not looked at.
std::string ToText(const google::protobuf::Message& Message)
{
    std::string Text;
    google::protobuf::TextFormat::PrintToString(Message, &Text);
    return Text;
}

// Indented JSON that keeps the field names as written in the .proto file instead of
// lowerCamelCase. The conversion's status is discarded, so a failure shows only in what the
// returned string holds.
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
    // The answer kinds are tested in a fixed order and only the first one present is printed. An
    // answer with none of them falls through to text format at the end.
    if (Response.has_version())
    {
        std::printf(
            "TavikServer %s\n%s\n", Response.version().version().c_str(), Response.version().engine_version().c_str());
    }
    else if (Response.has_project())
    {
        const auto& Project = Response.project();
        // The counts printed are the answer's own num_maps and num_sequences fields, not the sizes
        // of the lists under them.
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
                // Cells are joined with tabs, with no tab before the first cell.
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
        // An error message names what was not found. Without one the server found every name, and
        // the exit status stays ExitAnswer.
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

// Converts the seconds into milliseconds, truncating: 2.5 s becomes 2500 ms. An unset timeout
// becomes 30 s. main sets it to 0.0 for a render, which FOptions reads as no limit.
TavikClient::FOptions ConnectionOf(const FGlobalOptions& Global)
{
    TavikClient::FOptions Options = Global.Connection;
    Options.Timeout = std::chrono::milliseconds(static_cast<long long>(Global.TimeoutSeconds.value_or(30.0) * 1000.0));
    Options.ConnectTimeout = std::chrono::milliseconds(static_cast<long long>(Global.ConnectTimeoutSeconds * 1000.0));
    return Options;
}

// Sends one request and prints its answer. A failed exchange prints only its detail on stderr and
// exits ExitNoAnswer. Otherwise the form is chosen in this order: manifest, JSON, raw text,
// readable. The exit status is then decided from the answer's content.
int Run(const FGlobalOptions& Global, const orsem::RequestWrapper& Request, bool bRawText)
{
    const TavikClient::FOptions Options = ConnectionOf(Global);
    const TavikClient::FResult Result = TavikClient::Send(Options, Request);
    if (Result.Status != TavikClient::EStatus::Ok)
    {
        std::fprintf(stderr, "tavik-client: %s\n", Result.Detail.c_str());
        return TavikClient::ExitNoAnswer;
    }
    // --manifest applies only to a metadata answer. When no manifest is found it prints "{}", so
    // the output is still JSON. For any other answer the branches below apply.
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
        // Reached only when the answer carries no error; the error itself is reported on stderr
        // below. The JSON and text forms print error answers too.
        PrintHuman(Result.Response);
    }
    // An error answer exits ExitErrorAnswer whichever form was printed.
    if (Result.Response.has_error())
    {
        const std::string& Message = Result.Response.error().error_message();
        std::fprintf(stderr, "tavik-client: server error: %s\n", Message.empty() ? "(no message)" : Message.c_str());
        return TavikClient::ExitErrorAnswer;
    }
    // A verification naming an unknown variable is a refusal in all but form.
    if (Result.Response.has_console_commands() && Result.Response.console_commands().has_error_message())
    {
        return TavikClient::ExitErrorAnswer;
    }
    return TavikClient::ExitAnswer;
}

// One row per subcommand. Declare adds its arguments to the CLI11 subcommand. After the parse,
// main calls Action when it is set, and otherwise Build followed by Run.
struct FSubcommand
{
    const char* Name;
    const char* Help;
    std::function<void(CLI::App&, FArguments&)> Declare;
    // Builds the request; false with a message on bad arguments.
    std::function<bool(const FArguments&, orsem::RequestWrapper&, std::string&)> Build;
    // Prints the answer in text format instead of the readable form. In the table below only send
    // sets it.
    bool bRawText = false;
    // Commands that need more than one request run themselves.
    std::function<int(const FGlobalOptions&, const FArguments&)> Action = nullptr;
};

// Binds every option to A.Render except --no-check, which goes to A.bNoCheck. The render Action
// passes the two to RunRender separately.
void DeclareRender(CLI::App& App, FArguments& A)
{
    TavikClient::FRenderArguments& R = A.Render;
    App.add_option("map", R.Map, "Map package, e.g. /Game/Maps/LivingRoom")->required();
    App.add_option("sequence", R.Sequence, "Level sequence package")->required();
    App.add_option("--frame", R.Frame, "Frame of the sequence to render")->capture_default_str();
    App.add_option("--size", R.Size, "Output size WIDTHxHEIGHT")->capture_default_str();
    // NonNegativeNumber rejects a negative overscan during the parse, which then ends with the
    // usage status.
    App.add_option("--overscan", R.Overscan, "Pixels of overdraw per cube face")->check(CLI::NonNegativeNumber);
    App.add_flag("--tavik-units", R.bTavikUnits, "Cameras and world units in the compositor's axes and metres");
    App.add_option("--pass", R.Passes, "Render pass to deliver besides rgba (repeatable), e.g. WorldNormal");
    App.add_option("--layer", R.Layers,
        "Actor to render on a stencil layer of its own (repeatable); each pass then comes as stencil_ACTOR_PASS too");
    App.add_flag(
        "--remove-occluders", R.bRemoveOccluders, "With --layer: hide what stands in front of a layer's actor");
    App.add_flag("--remove-occluder-shadows", R.bRemoveOccluderShadows,
        "With --layer: hidden occluders (and particles and late translucency of other actors) cast no shadows either");
    App.add_option("--knobs", R.KnobsFile, "RenderOptions in protobuf text format; the flags below override its knobs")
        ->check(CLI::ExistingFile);
    App.add_option("--spatial-samples", R.SpatialSamples, "Spatial samples per temporal sample");
    App.add_option("--temporal-samples", R.TemporalSamples, "Temporal samples per frame");
    App.add_option("--warm-up", R.WarmUpFrames, "Render warm-up count");
    App.add_option("--anti-aliasing", R.AntiAliasing,
        "Anti-aliasing option: 0 engine setting, 1 none, 2 FXAA, 3 temporal AA, 4 MSAA");
    App.add_flag("--cubemap", R.bCubemap, "Render six cube faces per pass");
    App.add_flag("--disable-motion-blur", R.bDisableMotionBlur, "Switch motion blur off");
    App.add_option("--cvar", R.ConsoleVariables, "Console variable for the render, NAME=VALUE (repeatable)");
    App.add_option("--camera", R.Camera,
        "Camera at the frame: X,Y,Z,RX,RY,RZ in the compositor's axes (Y up), the position in centimetres (metres "
        "with --tavik-units), the rotation in degrees. The server keeps the sequence camera's field of view and "
        "aspect ratio, so there is no --fov");
    App.add_option("-o,--output", R.Output, "Image to write: .exr (one layer per pass, float) or .png (one pass)");
    App.add_option("--to-disk", R.ToDisk, "Render to EXR files on the server instead, e.g. /renders/shot.####.exr");
    App.add_option("--frames", R.Frames, "Frame range FIRST-LAST for --to-disk (default: --frame)");
    // --wait may come with or without a value (expected(0, 1)). The callback parses the value
    // itself instead of leaving it to CLI11.
    App.add_option_function<std::string>(
           "--wait",
           [&R](const std::string& Text) {
               // A bare --wait waits as long as a render is given by default.
               if (Text.empty())
               {
                   R.WaitSeconds = 600.0;
                   return;
               }
               // strtod must consume the whole text: "12" gives 12, while "12s" stops at 's' and
               // is refused.
               char* End = nullptr;
               const double Seconds = std::strtod(Text.c_str(), &End);
               // !(Seconds >= 0.0) refuses negatives and also NaN, which compares false with
               // everything.
               if (End == Text.c_str() || *End != '\0' || !(Seconds >= 0.0) || Seconds > 1e7)
               {
                   // ValidationError is a CLI11 ParseError, so it reaches main's handler and exits
                   // with the usage status.
                   throw CLI::ValidationError(
                       "--wait", "SECONDS must be a number of seconds from 0 to 10000000, not '" + Text + "'");
               }
               R.WaitSeconds = Seconds;
           },
           "With --to-disk: wait up to SECONDS (default 600) until every frame's file is written, following the job "
           "status file the server keeps beside them; a failed frame ends the wait at once")
        ->type_name("[SECONDS]")
        ->expected(0, 1);
    App.add_option("--compression", R.Compression, "EXR compression for --to-disk: none, zip or piz")
        ->capture_default_str();
    // The flag is inverted when passed on: without --no-check, RunRender checks the names.
    App.add_flag("--no-check", A.bNoCheck,
        "Render without first checking --pass, --layer and --cvar names against the server (an unknown name otherwise "
        "renders nothing and exits 2, naming the closest known names)");
    App.add_option("--passphrase", R.Passphrase,
        std::string("Image pass phrase (default: $") + ImageCipher::PassphraseVariable + ", else the built-in one)");
}

// main adds the subcommands in this order and pairs each with its CLI11 subcommand by index.
std::vector<FSubcommand> Subcommands()
{
    return {
        {"project", "List the project's maps and level sequences.", [](CLI::App&, FArguments&) {},
            [](const FArguments&, orsem::RequestWrapper& R, std::string&) {
                // mutable_project() marks the field present even though nothing is set inside it.
                // That presence alone makes the request a project question.
                R.mutable_project();
                return true;
            }},
        {"map", "List the renderable actors of a map (opens it on the server).",
            [](CLI::App& App, FArguments& A) {
                App.add_option("map", A.Map, "Map package, e.g. /Game/Maps/Room")->required();
            },
            [](const FArguments& A, orsem::RequestWrapper& R, std::string&) {
                R.mutable_map()->set_map_name(A.Map);
                return true;
            }},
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
                // The sequence name is set even when none was given, as an empty string.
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
                // Unlike metadata, only the names and the mode actually given are set.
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
                // The options message is created first, so the request carries a RenderOptions
                // even without --knobs. Unlike send, this parse does not allow partial messages.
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
                // Applied after the file, so --stencil overrides any render mode the file sets.
                if (A.bStencil) Options->set_render_mode(orsem::STENCILLAYER);
                return true;
            }},
        {"render", "Render a frame and write its passes to an EXR (or one pass to a PNG).", DeclareRender,
            [](const FArguments&, orsem::RequestWrapper&, std::string&) { return true; }, false,
            [](const FGlobalOptions& Global, const FArguments& A) {
                // Because Action is set, main never calls render's Build. The options arrive with
                // the timeout main chose, 0 meaning no limit unless --timeout was given.
                return TavikClient::RunRender(ConnectionOf(Global), A.Render, !A.bNoCheck);
            }},
        {"version", "Show the plugin and engine versions.", [](CLI::App&, FArguments&) {},
            [](const FArguments&, orsem::RequestWrapper& R, std::string&) {
                R.mutable_version();
                return true;
            }},
        {"verify-cvars", "Check that console variables exist on the server (exit status 1 when one does not).",
            [](CLI::App& App, FArguments& A) {
                App.add_option("names", A.Names, "Console variable names")->required();
            },
            [](const FArguments& A, orsem::RequestWrapper& R, std::string&) {
                // Each name becomes one variable with value 0.0, in the given order and with
                // duplicates kept.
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
            [](CLI::App& App, FArguments& A) {
                App.add_option("file", A.File, "Request file, or - for stdin")->required();
            },
            [](const FArguments& A, orsem::RequestWrapper& R, std::string& Error) {
                std::stringstream Text;
                // "-" reads stdin to its end before parsing.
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
                // The file may leave required fields out. Send serializes with
                // SerializePartialAsString, so such a request is still sent.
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
    // Exactly one subcommand must be given; none or two is a parse error.
    App.require_subcommand(1);
    App.footer(
        "Exit status: 0 answer, 1 error answer from the server (for verify-cvars: a name is unknown), 2 usage error "
        "(for render also an unknown pass, layer or console variable), 3 no answer or a bad one, "
        "4 an image that could not be decrypted or written, 5 frames of --wait that failed or were not written in "
        "time.");
    FGlobalOptions Global;
    App.add_option("--host", Global.Connection.Host, "Server host name or address")->capture_default_str();
    App.add_option("--port", Global.Connection.Port, "Server port")->check(CLI::Range(1, 65535))->capture_default_str();
    App.add_option("--connect-timeout", Global.ConnectTimeoutSeconds,
           "Seconds to wait for the connection (nothing listening fails at once)")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    // TimeoutSeconds stays an optional until main decides on it: unset means 30 s for questions
    // and no limit for a render.
    App.add_option("--timeout", Global.TimeoutSeconds,
           "Seconds to wait for the answer once connected [default: 30; render: no limit, the server's "
           "RenderTimeBudgetSeconds bounds it]")
        ->check(CLI::PositiveNumber);
    // The bound keeps the answer within an int, since ReadAnswer casts the body size to int for
    // the parse.
    App.add_option("--max-answer", Global.Connection.MaxAnswer,
           "Largest answer to read, in bytes; a longer one is refused with status 3")
        ->check(CLI::Range(int64_t(0), int64_t(2147483647)))
        ->capture_default_str();
    App.add_flag("--json", Global.bJson, "Print the answer as JSON");

    // Declare binds options to Arguments by reference, so Arguments and Commands must outlive the
    // parse and the dispatch below.
    FArguments Arguments;
    const std::vector<FSubcommand> Commands = Subcommands();
    // Apps[I] is the CLI11 subcommand of Commands[I]; the loop after the parse relies on that
    // pairing.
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
        // App.exit prints the help or the error and returns its code. Code 0, as for --help, is
        // kept; any other code becomes the usage status.
        const int Code = App.exit(Error);
        return Code == 0 ? 0 : TavikClient::ExitUsage;
    }

    for (size_t I = 0; I < Commands.size(); ++I)
    {
        // The first parsed subcommand runs and returns; with require_subcommand(1) there is
        // exactly one.
        if (!Apps[I]->parsed()) continue;
        if (Commands[I].Action)
        {
            FGlobalOptions Options = Global;
            // A render takes as long as it takes unless told otherwise.
            if (!Options.TimeoutSeconds) Options.TimeoutSeconds = 0.0;
            return Commands[I].Action(Options, Arguments);
        }
        orsem::RequestWrapper Request;
        std::string Error;
        if (!Commands[I].Build(Arguments, Request, Error))
        {
            std::fprintf(stderr, "tavik-client: %s\n", Error.c_str());
            return TavikClient::ExitUsage;
        }
        FGlobalOptions Options = Global;
        // Only metadata declares --manifest, so for any other command this stays false.
        Options.bManifest = Arguments.bManifest;
        return Run(Options, Request, Commands[I].bRawText);
    }
    // Reached only if no subcommand is found parsed.
    return TavikClient::ExitUsage;
}
