/*
 * Keeps the images of the last render by pass name, along with a key built from the request that
 * rendered them. Holds builds a new request's key, compares it with the stored one and checks that
 * every named pass is present, so a repeated request can be answered through Fill instead of a new
 * render. Reset starts a new key with no images; Store adds or replaces one pass.
 */
#include "VeltrinImageCache.h"

#include "VeltrinImageTransfer.h"
#include "VeltrinServerLog.h"

void FVeltrinImageCache::Store(const std::string& PassName, std::shared_ptr<const FImagePixelData> Image)
{
    const auto Existing = Images.find(PassName);
    if (Existing != Images.end())
    {
        Existing->second = std::move(Image);
        return;
    }
    Images.emplace(PassName, std::move(Image));
}

void FVeltrinImageCache::Empty()
{
    Images.clear();
    Key.clear();
}

void FVeltrinImageCache::Reset(std::string NewKey)
{
    Images.clear();
    Key = std::move(NewKey);
}

const FImagePixelData* FVeltrinImageCache::Find(const std::string& PassName) const
{
    const auto Found = Images.find(PassName);
    return Found != Images.end() ? Found->second.get() : nullptr;
}

// Joins the serialized knobs, info, every camera and any commands. The channel list is left out,
// so requests for different passes of one render get the same key.
std::string FVeltrinImageCache::MakeKey(const orsem::RequestWrapper& Request)
{
    const orsem::RequestRender& Render = Request.render();
    std::string Key;
    if (Render.render_options().has_knobs_trigger_rerender())
    {
        Render.render_options().knobs_trigger_rerender().AppendPartialToString(&Key);
    }
    Render.info().AppendPartialToString(&Key);
    // Every camera: a request that differs from the last one only in a
    // camera must render again.
    for (const orsem::CameraInfo& Camera : Render.cameras())
    {
        Camera.AppendPartialToString(&Key);
    }
    if (Render.has_commands())
    {
        Render.commands().AppendPartialToString(&Key);
    }
    return Key;
}

bool FVeltrinImageCache::Holds(const orsem::RequestWrapper& Request, std::string& OutKey) const
{
    OutKey = MakeKey(Request);
    if (OutKey != Key)
    {
        return false;
    }
    for (const orsem::ChannelPair& Entry : Request.render().channel_list())
    {
        const std::string PassName = EngineString::FromWireBytes(Entry.pass_name());
        // Empty pass names are skipped, so they never force a new render.
        if (!PassName.empty() && !Find(PassName))
        {
            return false;
        }
    }
    return true;
}

namespace {
// Adds Image to Source when it is of a kind that can be copied.
void CopyFromImage(VeltrinImageTransfer::FImageAnswerSource& Source,
    const std::shared_ptr<const FImagePixelData>& Image, const FVeltrinChannelPairs& Pairs)
{
    switch (VeltrinImageTransfer::CheckImage(*Image))
    {
    case VeltrinImageTransfer::ECopyResult::Copied: Source.AddImage(Image, Pairs); break;
    case VeltrinImageTransfer::ECopyResult::UnsupportedType:
        VLOG(VeltrinServerLog, Log, "No support for this image type");
        break;
    case VeltrinImageTransfer::ECopyResult::Malformed:
        VLOG(VeltrinServerLog, Error,
            "A cached image of {} x {} pixels does not hold its pixels; its channels are sent as zeros",
            Image->GetSize().X, Image->GetSize().Y);
        break;
    }
}
}

void FVeltrinImageCache::Fill(
    VeltrinImageTransfer::FImageAnswerSource& Source, const FVeltrinChannelSelection& Selection) const
{
    for (const auto& [PassName, Pairs] : Selection)
    {
        const auto Found = Images.find(PassName);
        // A stored null image is treated like a missing one.
        if (Found != Images.end() && Found->second)
        {
            CopyFromImage(Source, Found->second, Pairs);
        }
        else
        {
            VLOG(VeltrinServerLog, Error, "ImageCache does not include the channel: {}", PassName);
        }
    }
}
