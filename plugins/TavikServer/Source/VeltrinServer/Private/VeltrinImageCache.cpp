// The render manager's image cache and the image answer built from it.
#include "Renderer/ImagePixelData.h"
#include "VeltrinCustomRenderManager.h"
#include "VeltrinImageTransfer.h"
#include "VeltrinServerLog.h"
#include "VeltrinUE4Server.h"

void UVeltrinCustomRenderManager::CacheImage(const std::string& PassName, std::unique_ptr<FImagePixelData> Image)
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

bool UVeltrinCustomRenderManager::RequestedRenderExistInCache(const orsem::RequestWrapper& Request, std::string& OutKey) const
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

void UVeltrinCustomRenderManager::FillImageFromCache(std::vector<float>& Buffer, const FVeltrinChannelSelection& Selection,
    int32 NumChannels, int32 OutWidth, int32 OutHeight) const
{
    for (const auto& [PassName, Pairs] : Selection)
    {
        if (const FImagePixelData* Image = FindCachedImage(PassName))
        {
            CopyFromImage(Buffer, Image, Pairs, NumChannels, OutWidth, OutHeight);
        }
        else
        {
            VLOG(VeltrinServerLog, Error, "ImageCache does not include the channel: {}", PassName);
        }
    }
}

void UVeltrinCustomRenderManager::CopyFromImage(std::vector<float>& Buffer, const FImagePixelData* Image,
    const FVeltrinChannelPairs& Pairs, int32 NumChannels, int32 OutWidth, int32 OutHeight) const
{
    if (!Image)
    {
        return;
    }
    switch (VeltrinImageTransfer::CopyImage(Buffer, OutWidth, OutHeight, *Image, Pairs, NumChannels))
    {
    case VeltrinImageTransfer::ECopyResult::Copied:
        break;
    case VeltrinImageTransfer::ECopyResult::UnsupportedType:
        VLOG(VeltrinServerLog, Log, "No support for this image type");
        break;
    case VeltrinImageTransfer::ECopyResult::Malformed:
        VLOG(VeltrinServerLog, Error, "A cached image of {} x {} pixels does not hold its pixels; its channels are sent as zeros",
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
    std::vector<float> Buffer(static_cast<size_t>(Width) * static_cast<size_t>(Height) * static_cast<size_t>(NumChannels), 0.f);
    const FVeltrinChannelSelection Selection = VeltrinImageTransfer::BuildChannelSelection(Render);
    RenderManager->FillImageFromCache(Buffer, Selection, NumChannels, Width, Height);

    int32 ByteCount = 0;
    std::string Encrypted = EncryptPixels(Buffer, ByteCount);
    // The plain pixels are not needed while the answer is on its way.
    std::vector<float>().swap(Buffer);

    orsem::RespondWrapper Response;
    orsem::RespondRender* Answer = Response.mutable_render();
    Answer->set_width(Width);
    Answer->set_height(Height);
    Answer->set_channels(NumChannels);
    Answer->set_image_size(ByteCount);
    Answer->set_image(std::move(Encrypted));
    SendClientPacket(std::move(Response), ConnectionId);
}

std::string FVeltrinUE4Server::EncryptPixels(const std::vector<float>& Buffer, int32& OutCount) const
{
    return VeltrinImageTransfer::EncryptPixels(Buffer, EncryptionKey, OutCount);
}
