#pragma once
// `tavik-client render`: the request a render command line makes, the
// decryption of the pixels that come back, and the image files they go to.
#include "TavikClient.h"
#include "message.pb.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TavikClient {

struct FRenderArguments
{
    std::string Map;
    std::string Sequence;
    int32_t Frame = 0;
    std::string Size = "1920x1080";
    int32_t Overscan = 0;
    bool bTavikUnits = false;
    std::vector<std::string> Passes;
    // Actors to render on stencil layers of their own (stencil-layer mode).
    std::vector<std::string> Layers;
    bool bRemoveOccluders = false;
    bool bRemoveOccluderShadows = false;
    // A RenderOptions in protobuf text format; the flags below override its knobs.
    std::string KnobsFile;
    std::optional<int32_t> SpatialSamples;
    std::optional<int32_t> TemporalSamples;
    std::optional<int32_t> WarmUpFrames;
    std::optional<int32_t> AntiAliasing;
    bool bCubemap = false;
    bool bDisableMotionBlur = false;
    std::vector<std::string> ConsoleVariables; // NAME=VALUE
    // X,Y,Z,RX,RY,RZ in the compositor's axes; one camera at the frame. Its
    // field of view is the sequence camera's: the server takes no other.
    std::string Camera;
    std::string Output;
    // Render to files on the server instead: a file pattern and A-B.
    std::string ToDisk;
    std::string Frames;
    std::string Compression = "zip";
    // Seconds to follow a render to disk until its files are written; unset
    // to return once the server has taken the render on.
    std::optional<double> WaitSeconds;
    std::string Passphrase;
};

// Parses "WxH"; false for anything but two positive whole numbers.
bool ParseSize(const std::string& Text, int32_t& OutWidth, int32_t& OutHeight);

// The render options of Arguments: the knobs file's, then the flags' knobs
// (replacing knobs of the same name), the passes selected in the
// "renderPasses" table and, with layers, stencil-layer mode with the actors
// in the "stencilLayers" table. False with a message on bad arguments.
bool BuildRenderOptions(const FRenderArguments& Arguments, orsem::RenderOptions& OutOptions, std::string& OutError);

// Fills Options as a compositor fills the knobs it shows: every value knob
// of the server's render info (number, text, flag, choice) that Options does
// not hold yet, in either list, is added with the server's default value, in
// the list its should_trigger_rerender flag names. Tables, buttons, tabs and
// dividers carry no value and are left out. Without this the server keeps
// its engine's own defaults for the knobs not sent (32 warm-up renders of
// the first frame, for one), so a command line would not get the image a
// compositor gets for the same choices.
void AddDefaultKnobs(const orsem::RespondRenderInfo& Info, orsem::RenderOptions& Options);

// The render-info request whose answer AddDefaultKnobs reads for Arguments
// (its map, sequence and the options' render mode).
orsem::RequestWrapper MakeRenderInfoRequest(const FRenderArguments& Arguments, const orsem::RenderOptions& Options);

// The render request. Channels is the channel list (from the server's
// channels answer for the same options); empty for a render to disk.
bool BuildRenderRequest(const FRenderArguments& Arguments, const orsem::RenderOptions& Options,
    const std::vector<orsem::ChannelPair>& Channels, orsem::RequestWrapper& OutRequest, std::string& OutError);

// Why a request of the render command came to nothing.
enum class ERequestFailure
{
    BadArguments,
    // No answer, or not the answer asked for.
    NoAnswer,
    // The server answered with an error; the message is its.
    ErrorAnswer,
};

// Sends Request; true with the answer when it holds the part Has looks for
// (&orsem::RespondWrapper::has_render, ...), else false with a message
// naming PartName, and why in OutFailure.
bool AskFor(const FOptions& Server, const orsem::RequestWrapper& Request, bool (orsem::RespondWrapper::*Has)() const,
    const char* PartName, orsem::RespondWrapper& OutAnswer, std::string& OutError, ERequestFailure& OutFailure);

// The render request of Arguments as the render command sends it: its
// options completed with the server's knob defaults (AddDefaultKnobs; its
// render info is asked for first), and the channels Server names for them
// (none for a render to disk). False with a message on bad arguments or no
// answer, and why in OutFailure when given. OutInfo, when given, receives
// the render-info answer (the passes it offers).
bool PrepareRenderRequest(const FOptions& Server, const FRenderArguments& Arguments, orsem::RequestWrapper& OutRequest,
    std::string& OutError, ERequestFailure* OutFailure = nullptr, orsem::RespondRenderInfo* OutInfo = nullptr);

// The pass phrase: --passphrase, else the environment's, else the default
// (both named in ImageCipher.h).
std::string ResolvePassphrase(const std::string& FromCommandLine);

// Decrypts an image answer into width x height x channels floats, bottom
// row first. An answer shorter than that (an older server drops the last
// partial block) leaves the missing floats at zero and says so in OutNote.
bool DecryptImage(const orsem::RespondRender& Answer, const std::string& Passphrase, std::vector<float>& OutPixels,
    std::string& OutError, std::string* OutNote = nullptr);

// False when the main image of decrypted Pixels cannot be a picture: more
// than 1 % of its floats non-finite or above 1e20 in magnitude, which is what
// another pass phrase than the server's yields (AES without padding cannot
// tell otherwise). Other passes are not judged: object ids are arbitrary bit
// patterns. True when Channels hold no main image.
bool MainImageLooksDecrypted(const std::vector<orsem::ChannelPair>& Channels, const std::vector<float>& Pixels);

// One EXR layer per pass of Channels, named as the pass (the main image is
// "rgba": "rgba.R", ...), 32-bit float, rows from the top, ZIP-compressed.
bool WriteLayeredExr(const std::string& Path, int32_t Width, int32_t Height,
    const std::vector<orsem::ChannelPair>& Channels, const std::vector<float>& Pixels, std::string& OutError);

// An 8-bit preview: of the only pass of the answer, or of WantedPass among
// several, or else a captioned contact sheet of every pass. The main image is
// sRGB-encoded (with its alpha), normals shown as n x 0.5 + 0.5, object ids in
// colours of their own, passes within 0..1 as they are and any other
// (depth, positions) stretched between its 1st and 99th percentiles.
bool WritePreviewPng(const std::string& Path, int32_t Width, int32_t Height,
    const std::vector<orsem::ChannelPair>& Channels, const std::vector<float>& Pixels, std::string& OutError,
    const std::string& WantedPass = {});

} // namespace TavikClient
