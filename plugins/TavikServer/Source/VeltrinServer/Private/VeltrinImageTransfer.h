#pragma once
// The image answer's payload: which cached channels go where in the float
// buffer, the copy of one cached image into it (bottom row first, channels
// interleaved in the order the client listed them), the encryption of the
// buffer, and the size bound every image answer is checked against before
// anything is rendered or allocated.
#include "ImageCipher.h"
#include "VeltrinCustomRenderManager.h"
#include "VeltrinTcpServer.h"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FImagePixelData;

namespace VeltrinImageTransfer {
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

// Whether Image can be copied: its pixels fill its size (else Malformed),
// and it is one of the three supported kinds (else UnsupportedType).
ECopyResult CheckImage(const FImagePixelData& Image);

// Copies the wanted channels of Image into Buffer, an OutWidth x OutHeight x
// NumChannels float buffer whose first row is the image's bottom row. Only
// the region the image and the buffer share is copied, so an image of
// another size never reads or writes out of bounds. 8-bit values are scaled
// by 1/255 in the order the image stores its channels; halves follow the
// engine's rule (infinity and NaN become +-65504).
ECopyResult CopyImage(std::vector<float>& Buffer, int32 OutWidth, int32 OutHeight, const FImagePixelData& Image,
    const FChannelPairs& Pairs, int32 NumChannels);

// The plain pixel buffer of one answer, W x H x C floats bottom row first,
// produced a band of rows at a time from the images it was given (which it
// shares, so the cache may drop them meanwhile): the answer is encrypted as
// it is produced, and the whole buffer never exists.
class FImageAnswerSource
{
public:
    FImageAnswerSource(int32 InWidth, int32 InHeight, int32 InNumChannels);
    // Image must pass CheckImage.
    void AddImage(std::shared_ptr<const FImagePixelData> Image, const FChannelPairs& Pairs);
    // Writes buffer rows [FirstRow, FirstRow + NumRows) to Out, W x C floats
    // a row; what no image provides is zero.
    void FillRows(int32 FirstRow, int32 NumRows, float* Out) const;

    int32 GetWidth() const { return Width; }
    int32 GetHeight() const { return Height; }
    int32 GetNumChannels() const { return NumChannels; }
    int64 GetNumFloats() const { return static_cast<int64>(Width) * Height * NumChannels; }

private:
    struct FEntry
    {
        std::shared_ptr<const FImagePixelData> Image;
        FChannelPairs Pairs;
    };
    int32 Width;
    int32 Height;
    int32 NumChannels;
    std::vector<FEntry> Entries;
    // Per output channel, whether an image writes it at every pixel.
    std::vector<bool> Covered;
};

// The image cipher (ImageCipher.h) encrypting one answer, with the server's
// log lines for its failures.
class FPixelEncryptor
{
public:
    // False, with "Error creating context" or "Error in init encryption of
    // image" logged, when the cipher cannot be set up.
    bool Begin(const std::string& Passphrase);
    // Encrypts Count bytes, a multiple of 16; false (logged "Error in
    // encryption of image") on failure.
    bool Update(const uint8* Plain, int64 Count, uint8* Out);
    // Ends the stream; with whole blocks nothing is left to write. False
    // (logged "Error in final encryption of image") on failure.
    bool Finish();

private:
    ImageCipher::FCipher Cipher;
};

// The frame header and the body's bytes before the image bytes of a
// RespondWrapper holding only a RespondRender with these fields and an image
// of ImageSize bytes: the image bytes follow, and the frame is then
// byte-identical to the serialised message.
std::string MakeImageAnswerPrefix(int32 Width, int32 Height, int32 NumChannels, int32 ImageSize);

// An image answer produced while it is sent: the prefix, then the source's
// floats encrypted a band at a time, zero-padded to a whole last block. The
// copy of the bands out of the cache runs on a thread of the stream's own, a
// few bands ahead of the encryption, so the thread that encrypts (the
// stream's one serial stage) does nothing else.
class FImageAnswerStream : public FAnswerStream
{
public:
    // Encryptor has begun; the stream owns it from here.
    FImageAnswerStream(std::unique_ptr<FImageAnswerSource> InSource, std::unique_ptr<FPixelEncryptor> InEncryptor);
    ~FImageAnswerStream() override;
    int64 GetFrameSize() const override;
    int64 Produce(std::span<uint8> Out) override;

private:
    // Bands copied and not yet encrypted, at most.
    static constexpr int32 RingSize = 4;

    // The copying thread: every band in turn, into the ring, as slots of it
    // are released.
    void CopyBands();
    // Waits for the next band to be copied and makes it the current one.
    void TakeBand();
    // Gives the current band's slot back to the copy.
    void ReleaseBand();

    std::unique_ptr<FImageAnswerSource> Source;
    std::unique_ptr<FPixelEncryptor> Encryptor;
    std::string Prefix;
    size_t PrefixSent = 0;
    int64 PaddedBytes = 0;
    int64 EncryptedBytes = 0;
    // Every band but the last is a whole number of cipher blocks; the last
    // is completed with zeros.
    int32 RowsPerBand = 1;
    int64 NumBands = 0;
    std::array<std::vector<float>, RingSize> Ring;
    std::array<size_t, RingSize> RingFloats{};
    std::mutex Mutex;
    std::condition_variable Changed;
    int64 BandsCopied = 0;
    int64 BandsReleased = 0;
    bool bStopping = false;
    std::thread Copier;
    // The band being encrypted (nullptr between bands) and how far.
    const float* Current = nullptr;
    size_t CurrentFloats = 0;
    size_t CurrentDone = 0;
};

// The buffer encrypted whole with the image cipher. The plaintext is the buffer's bytes followed by zeros up to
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
