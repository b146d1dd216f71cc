#pragma once
// The image answer's payload: which cached channels go where in the float
// buffer, the copy of one cached image into it (bottom row first, channels
// interleaved in the order the client listed them), the encryption of the
// buffer, and the size bound every image answer is checked against before
// anything is rendered or allocated.
#include "VeltrinCustomRenderManager.h"

#include <string>
#include <vector>

class FImagePixelData;

namespace VeltrinImageTransfer
{
using FChannelPairs = FVeltrinChannelPairs;
using FChannelSelection = FVeltrinChannelSelection;

// The selection of a render request's channel list: empty pass names are
// skipped (their output channels stay zero); a pass and channel listed twice
// go to the later output channel.
FChannelSelection BuildChannelSelection(const orsem::RequestRender& Render);

enum class ECopyResult : uint8
{
    Copied,
    // Not 8-bit colour, 16-bit float or 32-bit float RGBA: nothing copied.
    UnsupportedType,
    // The pixels do not fill the image's size: nothing copied.
    Malformed,
};

// Copies the wanted channels of Image into Buffer, an OutWidth x OutHeight x
// NumChannels float buffer whose first row is the image's bottom row. Only
// the region the image and the buffer share is copied, so an image of
// another size never reads or writes out of bounds. 8-bit values are scaled
// by 1/255 in the order the image stores its channels; halves follow the
// engine's rule (infinity and NaN become +-65504).
ECopyResult CopyImage(std::vector<float>& Buffer, int32 OutWidth, int32 OutHeight, const FImagePixelData& Image,
    const FChannelPairs& Pairs, int32 NumChannels);

// AES-256-CBC without padding, key and IV from Passphrase (SHA-1, no salt,
// one round). The plaintext is the buffer's bytes followed by zeros up to
// the next multiple of 16, so every float arrives. Failures log their line
// and return what was produced (OutCount bytes of the result).
std::string EncryptPixels(const std::vector<float>& Buffer, const std::string& Passphrase, int32& OutCount);

// Bytes of the encrypted payload of a W x H x C answer (padded to 16).
int64 EncryptedPayloadSize(int64 Width, int64 Height, int64 NumChannels);

// Whether an image answer for Render can be built and sent: a positive
// output size, and an answer within the wire's answer cap (the client's
// default --max-answer). False with the client's error text otherwise.
bool CheckAnswerSize(const orsem::RequestRender& Render, std::string& OutError);
} // namespace VeltrinImageTransfer
