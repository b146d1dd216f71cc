// The image answer: the request's channels out of the render manager's
// image cache, encrypted and sent while they are copied.
#include "VeltrinCustomRenderManager.h"
#include "VeltrinImageTransfer.h"
#include "VeltrinTcpServer.h"
#include "VeltrinUE4Server.h"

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
