/*
 * Turns command-line render arguments into requests for the render server, and turns its encrypted
 * float answer into image files. PrepareRenderRequest sets the order: BuildRenderOptions makes the
 * knob lists, a render-info request brings the server's knobs, AddDefaultKnobs fills in their
 * defaults, an available-channels request (made only when not rendering to disk) fixes the channel
 * list, and BuildRenderRequest fills the render request. After the answer, DecryptImage yields one
 * float buffer: Width x Height pixels, rows from the bottom, each pixel holding one float per
 * listed channel in list order. MainImageLooksDecrypted judges that buffer, and WriteLayeredExr or
 * WritePreviewPng write it, grouping its channels by pass through GroupByPass.
 */
#include "RenderCommand.h"

#include "ImageCipher.h"
#include "PreviewImage.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <fmt/format.h>
#include <google/protobuf/text_format.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <strings.h>
#include <system_error>

namespace TavikClient {

namespace {

// Pass name of the main image; BuildRenderOptions leaves it out of the pass table, and
// MainImageLooksDecrypted judges only its channels.
constexpr const char* MainImagePass = "rgba";
// Table knob, in the no-rerender list, that names the extra passes to render.
constexpr const char* PassTableKnob = "renderPasses";
// Table knob, in the no-rerender list, that names one actor per stencil layer.
constexpr const char* LayerTableKnob = "stencilLayers";
// Indexed by channel number 0..3 to give the EXR channel suffix.
constexpr const char* ChannelLetters = "RGBA";
// Tiles per row of a preview that shows several passes.
constexpr int SheetColumns = 4;

// Base-10 signed integer parse that rejects empty text, text over 12 characters, and trailing
// characters. The length cap keeps the value well inside int64, so callers only range-check the
// result. For example "640" gives 640, while "64a" and "" fail.
bool ParseInt(const std::string& Text, int64_t& Out)
{
    if (Text.empty() || Text.size() > 12) return false;
    char* End = nullptr;
    Out = std::strtoll(Text.c_str(), &End, 10);
    // End points past the last digit read; anything left over, such as the "a" in "64a", makes the
    // parse fail.
    return *End == '\0';
}

// Replaces a knob of the same name in List, or appends one.
orsem::KnobAttribute* SetKnob(orsem::KnobInfo& List, const std::string& Name, orsem::KnobAttribute::Type Type)
{
    // A knob already in List, for instance one read from the knobs file, is wiped by Clear and
    // reused, so the caller's value replaces it rather than duplicating the name.
    for (orsem::KnobAttribute& Knob : *List.mutable_knobs())
    {
        if (Knob.name() == Name)
        {
            Knob.Clear();
            Knob.set_name(Name);
            Knob.set_type(Type);
            return &Knob;
        }
    }
    orsem::KnobAttribute* Knob = List.add_knobs();
    Knob->set_name(Name);
    Knob->set_type(Type);
    return Knob;
}

// The passes of Channels in first-seen order, each with the buffer index of
// its R, G, B and A (-1 for a channel not asked for).
struct FPassChannels
{
    std::string Name;
    int Index[4] = {-1, -1, -1, -1};
};

std::vector<FPassChannels> GroupByPass(const std::vector<orsem::ChannelPair>& Channels)
{
    std::vector<FPassChannels> Passes;
    std::map<std::string, size_t> PassOfName;
    for (size_t I = 0; I < Channels.size(); ++I)
    {
        const auto [Found, bNew] = PassOfName.emplace(Channels[I].pass_name(), Passes.size());
        if (bNew)
        {
            // A pass enters the list when its name is first seen, so the list order follows the
            // channel list.
            Passes.push_back({Channels[I].pass_name(), {-1, -1, -1, -1}});
        }
        // A channel number outside 0..3 is ignored, but its pass still gets an entry (with all
        // indices -1 if it has no other channels).
        const int Channel = Channels[I].channel();
        if (Channel >= 0 && Channel < 4)
        {
            // The index is the channel's position in the list, which is also its float offset
            // inside a pixel, because the buffer's stride is the channel count. For channels
            // (rgba,0..3),(depth,0), depth gets {4,-1,-1,-1}. If a (pass, channel) pair repeats,
            // the later position wins.
            Passes[Found->second].Index[Channel] = static_cast<int>(I);
        }
    }
    return Passes;
}

// The shown channels of Pass in the buffer (rows from the bottom): R, G, B
// that are present, and for object ids their A too.
TavikPreview::FPassView ViewOfPass(const FPassChannels& Pass, TavikPreview::ELook Look, int32_t Width, int32_t Height,
    size_t Stride, const std::vector<float>& Pixels)
{
    TavikPreview::FPassView View;
    View.Width = Width;
    View.Height = Height;
    View.PixelStride = ptrdiff_t(Stride);
    View.RowStride = -ptrdiff_t(size_t(Width) * Stride);
    // The buffer's last row in memory is the picture's top row. For Width 4, Height 3 and Stride 5
    // it starts at float 40, and the negative row stride of -20 steps upward from there.
    const float* TopRow = Pixels.data() + size_t(Height - 1) * size_t(Width) * Stride;
    const int Letters = Look == TavikPreview::ELook::ObjectIds ? 4 : 3;
    for (int K = 0; K < Letters; ++K)
    {
        // Present channels are packed to the front, so a pass with only G and B shows G as
        // Channel[0] and B as Channel[1], with Count 2.
        if (Pass.Index[K] >= 0) View.Channel[View.Count++] = TopRow + Pass.Index[K];
    }
    // A pass of alpha alone shows its alpha.
    if (View.Count == 0 && Pass.Index[3] >= 0) View.Channel[View.Count++] = TopRow + Pass.Index[3];
    return View;
}

// Writes one pass as an RGBA PNG, top row first, converted with the look its name selects.
bool WritePassPng(const std::string& Path, int32_t Width, int32_t Height, const FPassChannels& Pass, size_t Stride,
    const std::vector<float>& Pixels, std::string& OutError)
{
    const TavikPreview::ELook Look = TavikPreview::LookOfPassName(Pass.Name);
    const TavikPreview::FPassView View = ViewOfPass(Pass, Look, Width, Height, Stride, Pixels);
    const std::vector<uint8_t> Rgb = TavikPreview::ShowPass(View, Look);
    // Only the main image's alpha is coverage; other passes are opaque.
    const bool bAlpha = Look == TavikPreview::ELook::Display && Pass.Index[3] >= 0;
    const float* TopRow = Pixels.data() + size_t(Height - 1) * size_t(Width) * Stride;
    std::vector<unsigned char> Bytes(size_t(Width) * size_t(Height) * 4);
    // Every pixel starts opaque; only the main image's alpha overwrites this below.
    for (size_t P = 0; P < size_t(Width) * size_t(Height); ++P)
    {
        std::memcpy(&Bytes[P * 4], &Rgb[P * 3], 3);
        Bytes[P * 4 + 3] = 255;
    }
    if (bAlpha)
    {
        for (int32_t Y = 0; Y < Height; ++Y)
        {
            // Y counts from the top of the picture, so each step moves one buffer row toward the
            // start of Pixels.
            const float* Row = TopRow - ptrdiff_t(Y) * ptrdiff_t(size_t(Width) * Stride);
            for (int32_t X = 0; X < Width; ++X)
            {
                const float Alpha = Row[size_t(X) * Stride + size_t(Pass.Index[3])];
                // Coverage is clamped to 0..1 and scaled to a byte; NaN or infinity becomes fully
                // transparent. For example, 0.5 gives lround(127.5) = 128.
                Bytes[(size_t(Y) * size_t(Width) + size_t(X)) * 4 + 3] = static_cast<unsigned char>(
                    std::lround((std::isfinite(Alpha) ? std::clamp(Alpha, 0.f, 1.f) : 0.f) * 255.f));
            }
        }
    }
    // stbi_write_png returns 0 on failure; the row pitch is Width x 4 bytes.
    if (!stbi_write_png(Path.c_str(), Width, Height, 4, Bytes.data(), Width * 4))
    {
        OutError = "cannot write " + Path;
        return false;
    }
    return true;
}

// Every pass, captioned, in one picture: the main image first, as the
// server sends it.
bool WriteSheetPng(const std::string& Path, int32_t Width, int32_t Height, const std::vector<FPassChannels>& Passes,
    size_t Stride, const std::vector<float>& Pixels, std::string& OutError)
{
    TavikPreview::FSheetLayout Layout;
    // One column per tile up to SheetColumns, tiles at their rendered size (Scale 1). PlanSheet
    // refuses sheets over LargestSheetSide, and the hint points at the EXR output, which has no
    // such limit.
    if (!TavikPreview::PlanSheet(int(Passes.size()), Width, Height, SheetColumns, 1, Layout, OutError))
    {
        OutError += " (write an .exr instead)";
        return false;
    }
    TavikPreview::FCanvas Sheet =
        TavikPreview::StartSheet(Layout, fmt::format("{}x{}, {} passes", Width, Height, Passes.size()));
    for (size_t I = 0; I < Passes.size(); ++I)
    {
        const TavikPreview::ELook Look = TavikPreview::LookOfPassName(Passes[I].Name);
        TavikPreview::PlaceTile(Sheet, Layout, I,
            TavikPreview::ShowPass(ViewOfPass(Passes[I], Look, Width, Height, Stride, Pixels), Look), Passes[I].Name);
    }
    if (!stbi_write_png(Path.c_str(), Sheet.Width, Sheet.Height, 3, Sheet.Rgb.data(), Sheet.Width * 3))
    {
        OutError = "cannot write " + Path;
        return false;
    }
    return true;
}

} // namespace

// Parses "WIDTHxHEIGHT", with either case of x, into sizes from 1 to 65535. For "1920x1080", X is
// 4, giving 1920 and 1080. Both "x1080" and "1920x" fail, because ParseInt rejects an empty side.
bool ParseSize(const std::string& Text, int32_t& OutWidth, int32_t& OutHeight)
{
    const size_t X = Text.find_first_of("xX");
    int64_t Width = 0;
    int64_t Height = 0;
    if (X == std::string::npos || !ParseInt(Text.substr(0, X), Width) || !ParseInt(Text.substr(X + 1), Height) ||
        Width < 1 || Height < 1 || Width > 65535 || Height > 65535)
    {
        return false;
    }
    OutWidth = static_cast<int32_t>(Width);
    OutHeight = static_cast<int32_t>(Height);
    return true;
}

// Builds the options in two layers: first the knobs file, if any, then the command-line flags,
// which replace same-named knobs through SetKnob. It fails with a message on an unreadable or
// unparsable file, on occluder flags without layers, and on an empty layer or pass name.
bool BuildRenderOptions(const FRenderArguments& Arguments, orsem::RenderOptions& OutOptions, std::string& OutError)
{
    if (!Arguments.KnobsFile.empty())
    {
        std::ifstream In(Arguments.KnobsFile);
        if (!In)
        {
            OutError = "cannot read " + Arguments.KnobsFile;
            return false;
        }
        std::stringstream Text;
        Text << In.rdbuf();
        google::protobuf::TextFormat::Parser Parser;
        // Partial messages are accepted, so a knobs file may give only the fields it wants to set.
        Parser.AllowPartialMessage(true);
        if (!Parser.ParseFromString(Text.str(), &OutOptions))
        {
            OutError = Arguments.KnobsFile + " is not a RenderOptions message in protobuf text format";
            return false;
        }
    }
    // The server keys its cache on the knobs that trigger a re-render, and
    // reads the pass table from the others, as its render-info answer says.
    orsem::KnobInfo& Rerender = *OutOptions.mutable_knobs_trigger_rerender();
    // Each optional integer flag becomes a rerender knob only when given; otherwise the file's
    // value, or later the server's default, stands.
    const auto SetInt = [&Rerender](const char* Name, const std::optional<int32_t>& Value) {
        if (Value)
        {
            SetKnob(Rerender, Name, orsem::KnobAttribute::INT)->set_integer_value(*Value);
        }
    };
    SetInt("spatialSampleCount", Arguments.SpatialSamples);
    SetInt("temporalSampleCount", Arguments.TemporalSamples);
    SetInt("renderWarmUpCount", Arguments.WarmUpFrames);
    if (Arguments.AntiAliasing)
    {
        // The enum's choice travels as the knob's integer value.
        SetKnob(Rerender, "antiAliasingMethod", orsem::KnobAttribute::ENUM)->set_integer_value(*Arguments.AntiAliasing);
    }
    if (Arguments.bCubemap)
    {
        SetKnob(Rerender, "renderAsCubemap", orsem::KnobAttribute::BOOL)->set_boolean_value(true);
    }
    if (Arguments.bDisableMotionBlur)
    {
        SetKnob(Rerender, "disableMotionBlur", orsem::KnobAttribute::BOOL)->set_boolean_value(true);
    }

    // This is checked before any occluder knob is set, so a missing --layer fails the whole build
    // and not just that option.
    if (Arguments.Layers.empty() && (Arguments.bRemoveOccluders || Arguments.bRemoveOccluderShadows))
    {
        OutError = std::string(Arguments.bRemoveOccluders ? "--remove-occluders" : "--remove-occluder-shadows") +
                   " needs at least one --layer";
        return false;
    }
    if (Arguments.bRemoveOccluders)
    {
        SetKnob(Rerender, "removeLayerOcclusion", orsem::KnobAttribute::BOOL)->set_boolean_value(true);
    }
    if (Arguments.bRemoveOccluderShadows)
    {
        SetKnob(Rerender, "removeOccludingLayerShadows", orsem::KnobAttribute::BOOL)->set_boolean_value(true);
    }
    if (!Arguments.Layers.empty())
    {
        // One row per actor: the server makes one layer of each named actor.
        std::vector<std::string> Actors;
        for (const std::string& Actor : Arguments.Layers)
        {
            if (Actor.empty())
            {
                OutError = "--layer needs an actor name";
                return false;
            }
            // Repeated actor names are dropped, keeping the first order, so each actor gets one
            // table row. For example "a b a" gives rows a, b.
            if (std::find(Actors.begin(), Actors.end(), Actor) == Actors.end())
            {
                Actors.push_back(Actor);
            }
        }
        // Naming layers switches the render to stencil layers; MakeRenderInfoRequest passes this
        // mode on when asking for render info.
        OutOptions.set_render_mode(orsem::STENCILLAYER);
        orsem::KnobAttribute* Table =
            SetKnob(*OutOptions.mutable_knobs_no_trigger_rerender(), LayerTableKnob, orsem::KnobAttribute::TABLE);
        Table->set_should_trigger_rerender(false);
        for (const std::string& Actor : Actors)
        {
            Table->mutable_table()->add_entries()->add_column_entries(Actor);
        }
    }

    std::vector<std::string> Selected;
    for (const std::string& Pass : Arguments.Passes)
    {
        if (Pass.empty())
        {
            OutError = "--pass needs a pass name";
            return false;
        }
        // The main image is left out of the pass table, since the server sends it anyway (as
        // WritePreviewPng relies on); other names are kept once each, in first order.
        if (Pass != MainImagePass && std::find(Selected.begin(), Selected.end(), Pass) == Selected.end())
        {
            Selected.push_back(Pass);
        }
    }
    if (!Selected.empty())
    {
        orsem::KnobAttribute* Table =
            SetKnob(*OutOptions.mutable_knobs_no_trigger_rerender(), PassTableKnob, orsem::KnobAttribute::TABLE);
        Table->set_should_trigger_rerender(false);
        for (const std::string& Pass : Selected)
        {
            Table->mutable_table()->add_entries()->add_column_entries(Pass);
        }
    }
    return true;
}

// Fills OutRequest from the parsed arguments, the finished options and the channel list. It fails,
// with a message naming the flag, on a bad size, --cvar, --camera, --frames or --compression, or
// on a --to-disk path that cannot be made absolute.
bool BuildRenderRequest(const FRenderArguments& Arguments, const orsem::RenderOptions& Options,
    const std::vector<orsem::ChannelPair>& Channels, orsem::RequestWrapper& OutRequest, std::string& OutError)
{
    int32_t Width = 0;
    int32_t Height = 0;
    if (!ParseSize(Arguments.Size, Width, Height))
    {
        OutError = "--size must be WIDTHxHEIGHT with whole numbers from 1 to 65535, not '" + Arguments.Size + "'";
        return false;
    }
    // A request built before is replaced, not added to: its channel list
    // and cameras would otherwise be sent twice.
    OutRequest.Clear();
    orsem::RequestRender& Render = *OutRequest.mutable_render();
    orsem::RequiredRenderInfo& Info = *Render.mutable_info();
    Info.set_frame(Arguments.Frame);
    Info.set_output_width(Width);
    Info.set_output_height(Height);
    Info.set_overscan(Arguments.Overscan);
    Info.set_unreal_map_name(Arguments.Map);
    Info.set_unreal_sequence_name(Arguments.Sequence);
    Info.set_convert_to_tavik_units(Arguments.bTavikUnits);
    *Render.mutable_render_options() = Options;
    for (const orsem::ChannelPair& Channel : Channels)
    {
        *Render.add_channel_list() = Channel;
    }

    for (const std::string& Assignment : Arguments.ConsoleVariables)
    {
        // "r.Foo=1.5" gives name "r.Foo" and value 1.5. Rejected are "=1" (empty name), "r.Foo="
        // (End stays at the value's start, so nothing was read) and "r.Foo=1x" (trailing text).
        const size_t Equals = Assignment.find('=');
        char* End = nullptr;
        // When there is no '=', End stays null, but the check below tests the missing '=' first
        // and never reads through it.
        const float Value = Equals == std::string::npos ? 0.f : std::strtof(Assignment.c_str() + Equals + 1, &End);
        if (Equals == std::string::npos || Equals == 0 || End == Assignment.c_str() + Equals + 1 || *End != '\0')
        {
            OutError = "--cvar must be NAME=NUMBER, not '" + Assignment + "'";
            return false;
        }
        orsem::ConsoleVariable* Variable = Render.mutable_commands()->add_variables();
        Variable->set_name(Assignment.substr(0, Equals));
        Variable->set_value(Value);
    }

    if (!Arguments.Camera.empty())
    {
        std::vector<float> Values;
        std::stringstream Parts(Arguments.Camera);
        std::string Part;
        while (std::getline(Parts, Part, ','))
        {
            char* End = nullptr;
            const float Value = std::strtof(Part.c_str(), &End);
            // An empty or non-numeric part clears Values, so the size check below rejects the
            // whole text. For example "1,,2,3,4,5" fails.
            if (Part.empty() || *End != '\0')
            {
                Values.clear();
                break;
            }
            Values.push_back(Value);
        }
        if (Values.size() != 6)
        {
            OutError = "--camera must be six numbers X,Y,Z,RX,RY,RZ, not '" + Arguments.Camera + "'";
            return false;
        }
        // "0,0,100,0,90,0" gives translation (0,0,100) and rotation (0,90,0).
        orsem::CameraInfo* Camera = Render.add_cameras();
        Camera->set_frame(Arguments.Frame);
        for (int I = 0; I < 3; ++I) Camera->add_translation(Values[I]);
        for (int I = 3; I < 6; ++I) Camera->add_rotation(Values[I]);
        Camera->set_projection_mode(orsem::PERSPECTIVE);
        // The aspect ratio follows the output size, for example 1920 / 1080 ≈ 1.778.
        Camera->set_aspect_ratio(static_cast<float>(Width) / static_cast<float>(Height));
    }

    if (!Arguments.ToDisk.empty())
    {
        int64_t First = 0;
        int64_t Last = 0;
        // The search starts at index 1, so a leading minus on FIRST is not taken as the separator.
        // For example "-5-10" splits at index 2 into -5 and 10.
        const size_t Dash = Arguments.Frames.find('-', 1);
        if (Arguments.Frames.empty())
        {
            // Without --frames, the disk output covers only the rendered frame.
            First = Last = Arguments.Frame;
        }
        else if (Dash == std::string::npos || !ParseInt(Arguments.Frames.substr(0, Dash), First) ||
                 !ParseInt(Arguments.Frames.substr(Dash + 1), Last) || Last < First || First < INT32_MIN ||
                 Last > INT32_MAX)
        {
            OutError = "--frames must be FIRST-LAST with FIRST <= LAST, not '" + Arguments.Frames + "'";
            return false;
        }
        // zip is the default when --compression names it or was left at its value.
        orsem::OutputParameters_Compression Compression = orsem::OutputParameters::ZIP;
        if (Arguments.Compression == "none")
            Compression = orsem::OutputParameters::NONE;
        else if (Arguments.Compression == "piz")
            Compression = orsem::OutputParameters::PIZ;
        else if (Arguments.Compression != "zip")
        {
            OutError = "--compression must be none, zip or piz, not '" + Arguments.Compression + "'";
            return false;
        }
        orsem::OutputParameters& Output = *Render.mutable_output_parameters();
        // The server refuses a relative path (its working directory is not
        // ours); made absolute here, --wait watches the files it writes.
        std::error_code PathError;
        const std::filesystem::path Absolute = std::filesystem::absolute(Arguments.ToDisk, PathError);
        if (PathError)
        {
            OutError = "--to-disk " + Arguments.ToDisk + " cannot be made absolute: " + PathError.message();
            return false;
        }
        Output.set_file_path(Absolute.string());
        Output.set_start_frame(static_cast<int32_t>(First));
        Output.set_end_frame(static_cast<int32_t>(Last));
        Output.set_compression(Compression);
    }
    return true;
}

// Copies into Options the server's value for each scalar knob (int, float, string, bool, enum)
// that neither list already names. Each knob goes to the list its should_trigger_rerender flag
// picks. Table and other knob types are skipped, and so are names the user or the knobs file set,
// so their values win.
void AddDefaultKnobs(const orsem::RespondRenderInfo& Info, orsem::RenderOptions& Options)
{
    const auto Holds = [&Options](const std::string& Name) {
        // Both lists are searched, so a knob set in either is never added again to the other.
        for (const orsem::KnobInfo* List : {&Options.knobs_trigger_rerender(), &Options.knobs_no_trigger_rerender()})
        {
            for (const orsem::KnobAttribute& Knob : List->knobs())
            {
                if (Knob.name() == Name) return true;
            }
        }
        return false;
    };
    for (const auto* Knobs : {&Info.render_pass_knobs(), &Info.render_setting_knobs()})
    {
        for (const orsem::KnobAttribute& Knob : *Knobs)
        {
            switch (Knob.type())
            {
            case orsem::KnobAttribute::INT:
            case orsem::KnobAttribute::FLOAT:
            case orsem::KnobAttribute::STRING:
            case orsem::KnobAttribute::BOOL:
            case orsem::KnobAttribute::ENUM: break;
            default: continue;
            }
            if (Holds(Knob.name())) continue;
            orsem::KnobInfo& List = Knob.should_trigger_rerender() ? *Options.mutable_knobs_trigger_rerender()
                                                                   : *Options.mutable_knobs_no_trigger_rerender();
            // The value alone: labels, tooltips and options are the server's
            // own and would only lengthen the request and its cache key.
            orsem::KnobAttribute* Value = SetKnob(List, Knob.name(), Knob.type());
            // Each value field is copied only when the server set it, so an unset field stays
            // unset in the request too.
            if (Knob.has_integer_value()) Value->set_integer_value(Knob.integer_value());
            if (Knob.has_float_value()) Value->set_float_value(Knob.float_value());
            if (Knob.has_string_value()) Value->set_string_value(Knob.string_value());
            if (Knob.has_boolean_value()) Value->set_boolean_value(Knob.boolean_value());
        }
    }
}

orsem::RequestWrapper MakeRenderInfoRequest(const FRenderArguments& Arguments, const orsem::RenderOptions& Options)
{
    orsem::RequestWrapper Request;
    orsem::RequestRenderInfo& Ask = *Request.mutable_render_info();
    Ask.set_map_name(Arguments.Map);
    Ask.set_sequence_name(Arguments.Sequence);
    // The render mode is forwarded only when the options set one, for example the stencil-layer
    // mode that --layer selects.
    if (Options.has_render_mode()) Ask.set_render_mode(Options.render_mode());
    return Request;
}

// Sends Request and accepts the answer only if it carries the part that Has tests for. A transport
// failure, or an answer without that part, reports NoAnswer; a server error reports ErrorAnswer
// with its message. On success, the response is moved into OutAnswer.
bool AskFor(const FOptions& Server, const orsem::RequestWrapper& Request, bool (orsem::RespondWrapper::*Has)() const,
    const char* PartName, orsem::RespondWrapper& OutAnswer, std::string& OutError, ERequestFailure& OutFailure)
{
    FResult Answer = Send(Server, Request);
    if (Answer.Status != EStatus::Ok)
    {
        OutError = Answer.Detail;
        OutFailure = ERequestFailure::NoAnswer;
        return false;
    }
    if (Answer.Response.has_error())
    {
        const std::string& Message = Answer.Response.error().error_message();
        OutError = "server error: " + (Message.empty() ? std::string("(no message)") : Message);
        OutFailure = ERequestFailure::ErrorAnswer;
        return false;
    }
    if (!(Answer.Response.*Has)())
    {
        OutError = std::string("the server did not answer with ") + PartName;
        OutFailure = ERequestFailure::NoAnswer;
        return false;
    }
    OutAnswer = std::move(Answer.Response);
    return true;
}

// Runs the whole request build in order: options, render info, server defaults, channel list, then
// the request itself. Later steps depend on earlier results, so the order matters. OutFailure,
// when given, receives BadArguments for argument errors, or AskFor's category when a server
// exchange fails.
bool PrepareRenderRequest(const FOptions& Server, const FRenderArguments& Arguments, orsem::RequestWrapper& OutRequest,
    std::string& OutError, ERequestFailure* OutFailure, orsem::RespondRenderInfo* OutInfo)
{
    ERequestFailure Failure = ERequestFailure::BadArguments;
    // Failure holds BadArguments until AskFor overwrites it, so the lambda reports whichever step
    // failed last.
    const auto Failed = [&Failure, OutFailure] {
        if (OutFailure) *OutFailure = Failure;
        return false;
    };
    orsem::RenderOptions Options;
    if (!BuildRenderOptions(Arguments, Options, OutError))
    {
        return Failed();
    }
    orsem::RespondWrapper Answer;
    if (!AskFor(Server, MakeRenderInfoRequest(Arguments, Options), &orsem::RespondWrapper::has_render_info,
            "its render info", Answer, OutError, Failure))
    {
        return Failed();
    }
    AddDefaultKnobs(Answer.render_info(), Options);
    // The render info is swapped out before the channels request reuses Answer, so OutInfo keeps
    // it.
    if (OutInfo) OutInfo->Swap(Answer.mutable_render_info());
    // The server names the channels the options make (cube faces, the
    // object-id images); the render asks for exactly those.
    std::vector<orsem::ChannelPair> Channels;
    // For a render to disk, the request carries no channel list and no channels are asked for.
    if (Arguments.ToDisk.empty())
    {
        orsem::RequestWrapper Request;
        *Request.mutable_available_channels()->mutable_render_options() = Options;
        if (!AskFor(
                Server, Request, &orsem::RespondWrapper::has_available_channels, "channels", Answer, OutError, Failure))
        {
            return Failed();
        }
        Channels.assign(Answer.available_channels().channels().begin(), Answer.available_channels().channels().end());
    }
    if (!BuildRenderRequest(Arguments, Options, Channels, OutRequest, OutError))
    {
        return Failed();
    }
    return true;
}

// The command line wins; next comes the environment variable if it is set and non-empty; otherwise
// the cipher's default is used.
std::string ResolvePassphrase(const std::string& FromCommandLine)
{
    if (!FromCommandLine.empty()) return FromCommandLine;
    const char* FromEnvironment = std::getenv(ImageCipher::PassphraseVariable);
    return (FromEnvironment && *FromEnvironment) ? FromEnvironment : ImageCipher::DefaultPassphrase;
}

bool DecryptImage(const orsem::RespondRender& Answer, const std::string& Passphrase, std::vector<float>& OutPixels,
    std::string& OutError, std::string* OutNote)
{
    // The image size in floats. A negative size, or more than 2^31 floats, is refused before any
    // buffer is sized from it.
    const int64_t Floats = int64_t(Answer.width()) * Answer.height() * Answer.channels();
    if (Answer.width() < 0 || Answer.height() < 0 || Answer.channels() < 0 || Floats > (int64_t(1) << 31))
    {
        OutError = fmt::format("the answer announces an impossible image of {} x {} x {} floats", Answer.width(),
            Answer.height(), Answer.channels());
        return false;
    }
    const std::string& Cipher = Answer.image();
    // The ciphertext must be whole 16-byte blocks and exactly as long as the answer announces.
    if (Cipher.size() % 16 != 0 || Answer.image_size() < 0 || size_t(Answer.image_size()) != Cipher.size())
    {
        OutError = fmt::format(
            "the image holds {} bytes, announced as {}; an AES block is 16 bytes", Cipher.size(), Answer.image_size());
        return false;
    }
    ImageCipher::FCipher Decryptor;
    if (const ImageCipher::EBeginResult Begun = Decryptor.Begin(ImageCipher::EDirection::Decrypt, Passphrase);
        Begun != ImageCipher::EBeginResult::Ready)
    {
        OutError =
            Begun == ImageCipher::EBeginResult::NoKey ? "cannot derive the image key" : "cannot decrypt the image";
        return false;
    }
    // Whole blocks only: the plain text's length is known from the answer.
    std::vector<unsigned char> Plain(Cipher.size());
    if (!Decryptor.Update(
            reinterpret_cast<const unsigned char*>(Cipher.data()), static_cast<int64_t>(Cipher.size()), Plain.data()) ||
        !Decryptor.Finish())
    {
        OutError = "cannot decrypt the image";
        return false;
    }
    const size_t PlainBytes = Plain.size();
    // The output always has the announced size. Any part the plaintext does not cover stays zero,
    // and plaintext beyond it is ignored.
    OutPixels.assign(size_t(Floats), 0.f);
    const size_t Wanted = size_t(Floats) * sizeof(float);
    // An answer without pixels leaves OutPixels empty (and its data null).
    if (const size_t Copied = std::min(Wanted, PlainBytes); Copied > 0)
    {
        std::memcpy(OutPixels.data(), Plain.data(), Copied);
    }
    if (PlainBytes < Wanted && OutNote)
    {
        *OutNote =
            fmt::format("the answer held {} of the image's {} bytes; the rest is left at zero", PlainBytes, Wanted);
    }
    return true;
}

// Judges the decryption by the main image's values. A value counts as implausible when it is
// non-finite or its magnitude is over 1e20, and the result is true when at most 1% are. For 1000
// pixels of 4 rgba channels, 4000 values are judged and up to 40 may be implausible. Without rgba
// channels nothing is judged and the result is true.
bool MainImageLooksDecrypted(const std::vector<orsem::ChannelPair>& Channels, const std::vector<float>& Pixels)
{
    const size_t Stride = Channels.size();
    if (Stride == 0) return true;
    // The stride is the channel count, the same layout DecryptImage produced.
    const size_t PixelCount = Pixels.size() / Stride;
    size_t Judged = 0;
    size_t Implausible = 0;
    for (size_t C = 0; C < Stride; ++C)
    {
        if (Channels[C].pass_name() != MainImagePass) continue;
        for (size_t P = 0; P < PixelCount; ++P)
        {
            const float Value = Pixels[P * Stride + C];
            Implausible += !std::isfinite(Value) || std::fabs(Value) > 1e20f;
        }
        Judged += PixelCount;
    }
    return Implausible * 100 <= Judged;
}

// Writes every channel as a 32-bit float channel of a ZIP-compressed EXR, named "pass.R", "pass.G"
// and so on, or just the letter for an unnamed pass. It fails on a buffer whose size is not Width
// x Height x channel count, and on any exception the OpenEXR library throws.
bool WriteLayeredExr(const std::string& Path, int32_t Width, int32_t Height,
    const std::vector<orsem::ChannelPair>& Channels, const std::vector<float>& Pixels, std::string& OutError)
{
    const size_t C = Channels.size();
    if (C == 0 || Width < 1 || Height < 1 || Pixels.size() != size_t(Width) * size_t(Height) * C)
    {
        OutError = "there are no pixels to write";
        return false;
    }
    try
    {
        Imf::Header Header(Width, Height);
        Header.compression() = Imf::ZIP_COMPRESSION;
        Imf::FrameBuffer Frame;
        // The buffer starts with the bottom row; a negative row stride reads
        // it from the top without a copy.
        const char* TopRow = reinterpret_cast<const char*>(Pixels.data() + size_t(Height - 1) * size_t(Width) * C);
        const ptrdiff_t PixelStride = ptrdiff_t(C * sizeof(float));
        const ptrdiff_t RowStride = -ptrdiff_t(size_t(Width) * C * sizeof(float));
        for (const FPassChannels& Pass : GroupByPass(Channels))
        {
            // The server's names: the main image is the layer "rgba", as in
            // the files a render to disk writes.
            const std::string Prefix = Pass.Name.empty() ? "" : Pass.Name + ".";
            for (int K = 0; K < 4; ++K)
            {
                if (Pass.Index[K] < 0) continue;
                const std::string Name = Prefix + ChannelLetters[K];
                // A name already inserted keeps its first slice; later duplicates are skipped.
                if (Header.channels().findChannel(Name)) continue;
                Header.channels().insert(Name, Imf::Channel(Imf::FLOAT));
                // Slice takes a non-const pointer; the output file only reads through it. The base
                // points at the top row plus the channel's float offset within the pixel.
                Frame.insert(Name, Imf::Slice(Imf::FLOAT, const_cast<char*>(TopRow) + Pass.Index[K] * sizeof(float),
                                       PixelStride, RowStride));
            }
        }
        Imf::OutputFile File(Path.c_str(), Header);
        File.setFrameBuffer(Frame);
        // All rows are written in one call, read from the top through the negative row stride.
        File.writePixels(Height);
    }
    catch (const std::exception& Error)
    {
        OutError = "cannot write " + Path + ": " + Error.what();
        return false;
    }
    return true;
}

// Writes one pass as its own PNG when there is only one pass, or when WantedPass names one
// (case-insensitively, so "Depth" matches "depth"). Otherwise it writes a captioned sheet of all
// passes. Size checks match WriteLayeredExr.
bool WritePreviewPng(const std::string& Path, int32_t Width, int32_t Height,
    const std::vector<orsem::ChannelPair>& Channels, const std::vector<float>& Pixels, std::string& OutError,
    const std::string& WantedPass)
{
    const std::vector<FPassChannels> Passes = GroupByPass(Channels);
    const size_t C = Channels.size();
    if (C == 0 || Width < 1 || Height < 1 || Pixels.size() != size_t(Width) * size_t(Height) * C)
    {
        OutError = "there are no pixels to write";
        return false;
    }
    // The server sends the main image beside the passes asked for, so a
    // render of one named pass shows that pass.
    const auto Wanted = std::find_if(Passes.begin(), Passes.end(), [&WantedPass](const FPassChannels& Pass) {
        return !WantedPass.empty() && strcasecmp(Pass.Name.c_str(), WantedPass.c_str()) == 0;
    });
    if (Passes.size() == 1 || Wanted != Passes.end())
    {
        // With a single pass and no match, that only pass is written.
        return WritePassPng(
            Path, Width, Height, Wanted != Passes.end() ? *Wanted : Passes.front(), C, Pixels, OutError);
    }
    return WriteSheetPng(Path, Width, Height, Passes, C, Pixels, OutError);
}

} // namespace TavikClient
