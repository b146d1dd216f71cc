// The render manager's image cache and the image answer built from it.
#include "Renderer/ImagePixelData.h"
#include "VeltrinCustomRenderManager.h"
#include "VeltrinImageTransfer.h"
#include "VeltrinServerLog.h"
#include "VeltrinUE4Server.h"

void UVeltrinCustomRenderManager::CacheImage(const std::string& PassName, std::shared_ptr<const FImagePixelData> Image)
{
    const auto Existing = ImageCache.find(PassName);
    if (Existing != ImageCache.end())
    {
        Existing->second = std::move(Image);
        return;
    }
    ImageCache.emplace(PassName, std::move(Image));
}

void UVeltrinCustomRenderManager::EmptyImageCache()
{
    ImageCache.clear();
    CurrentCacheKey.clear();
}

const FImagePixelData* UVeltrinCustomRenderManager::FindCachedImage(const std::string& PassName) const
{
    const auto Found = ImageCache.find(PassName);
    return Found != ImageCache.end() ? Found->second.get() : nullptr;
}

std::string UVeltrinCustomRenderManager::MakeCacheKey(const orsem::RequestWrapper& Request)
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

bool UVeltrinCustomRenderManager::RequestedRenderExistInCache(
    const orsem::RequestWrapper& Request, std::string& OutKey) const
{
    OutKey = MakeCacheKey(Request);
    if (OutKey != CurrentCacheKey)
    {
        return false;
    }
    for (const orsem::ChannelPair& Entry : Request.render().channel_list())
    {
        const std::string PassName = EngineString::FromWireBytes(Entry.pass_name());
        if (!PassName.empty() && !FindCachedImage(PassName))
        {
            return false;
        }
    }
    return true;
}

void UVeltrinCustomRenderManager::FillImageFromCache(
    VeltrinImageTransfer::FImageAnswerSource& Source, const FVeltrinChannelSelection& Selection) const
{
    for (const auto& [PassName, Pairs] : Selection)
    {
        const auto Found = ImageCache.find(PassName);
        if (Found != ImageCache.end() && Found->second)
        {
            CopyFromImage(Source, Found->second, Pairs);
        }
        else
        {
            VLOG(VeltrinServerLog, Error, "ImageCache does not include the channel: {}", PassName);
        }
    }
}

void UVeltrinCustomRenderManager::CopyFromImage(VeltrinImageTransfer::FImageAnswerSource& Source,
    const std::shared_ptr<const FImagePixelData>& Image, const FVeltrinChannelPairs& Pairs) const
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

void FVeltrinUE4Server::SendImages(const orsem::RequestWrapper& Request, int32 ConnectionId) const
{
    const orsem::RequestRender& Render = Request.render();
    std::string SizeError;
    if (!VeltrinImageTransfer::CheckAnswerSize(Render, SizeError))
    {
        SendErrorMessage(SizeError, ConnectionId);
        return;
    }
    const int32 Width = Render.info().output_width();
    const int32 Height = Render.info().output_height();
    const int32 NumChannels = Render.channel_list_size();
    auto Source = std::make_unique<VeltrinImageTransfer::FImageAnswerSource>(Width, Height, NumChannels);
    RenderManager->FillImageFromCache(*Source, VeltrinImageTransfer::BuildChannelSelection(Render));

    // The pixels are copied and encrypted a band at a time while the answer
    // is sent, on the connection's threads: the game thread only gathers the
    // images, and the plain and encrypted buffers never exist whole.
    auto Encryptor = std::make_unique<VeltrinImageTransfer::FPixelEncryptor>();
    if (Source->GetNumFloats() > 0 && Encryptor->Begin(EncryptionKey))
    {
        NetworkManager->SendStream(
            std::make_unique<VeltrinImageTransfer::FImageAnswerStream>(std::move(Source), std::move(Encryptor)),
            ConnectionId);
        return;
    }
    // No channels, or no cipher: an answer without image bytes.
    orsem::RespondWrapper Response;
    orsem::RespondRender* Answer = Response.mutable_render();
    Answer->set_width(Width);
    Answer->set_height(Height);
    Answer->set_channels(NumChannels);
    Answer->set_image_size(0);
    Answer->set_image(std::string());
    SendClientPacket(std::move(Response), ConnectionId);
}
