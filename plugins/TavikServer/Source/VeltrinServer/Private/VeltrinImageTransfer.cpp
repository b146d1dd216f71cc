#include "VeltrinImageTransfer.h"

#include "Core/Float16.h"
#include "MovieRenderPipeline/MoviePipelineTypes.h"
#include "Renderer/ImagePixelData.h"
#include "VeltrinServerLog.h"
#include "WireFrame.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace VeltrinImageTransfer
{
namespace
{
constexpr int32 CipherBlockSize = 16;
// What the envelope adds around the image bytes (field tags and lengths of
// the answer and its five fields), rounded up.
constexpr int64 AnswerEnvelopeBytes = 64;

struct FCipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX* Context) const { EVP_CIPHER_CTX_free(Context); }
};

// Every half once, by the engine's rule: a cached 1920x1080 pass holds
// eight million of them, and an answer from the cache is mostly this copy
// and the encryption.
const std::array<float, 65536>& HalfToFloatTable()
{
    static const std::array<float, 65536> Table = [] {
        std::array<float, 65536> Values{};
        FFloat16 Half;
        for (uint32 Bits = 0; Bits < 65536; ++Bits)
        {
            Half.Encoded = static_cast<uint16>(Bits);
            Values[Bits] = Half.GetFloat();
        }
        return Values;
    }();
    return Table;
}


// Copies the shared region; Source holds Width x Height pixels of four
// values each, rows from the top.
template <typename ValueType, typename ConvertType>
void CopyValues(std::vector<float>& Buffer, int32 OutWidth, int32 OutHeight, const ValueType* Source, int32 Width,
    int32 Height, const FChannelPairs& Pairs, int32 NumChannels, ConvertType ToFloat)
{
    int32 Wanted[4];
    int32 Targets[4];
    int32 NumWanted = 0;
    for (int32 K = 0; K < 4; ++K)
    {
        if (Pairs[K].first && Pairs[K].second >= 0 && Pairs[K].second < NumChannels)
        {
            Wanted[NumWanted] = K;
            Targets[NumWanted] = Pairs[K].second;
            ++NumWanted;
        }
    }
    const int32 Columns = std::min(Width, OutWidth);
    const int32 Rows = std::min(Height, OutHeight);
    for (int32 Y = 0; Y < Rows; ++Y)
    {
        const ValueType* SourceRow = Source + static_cast<size_t>(Y) * Width * 4;
        float* TargetRow = Buffer.data() + static_cast<size_t>(OutHeight - 1 - Y) * OutWidth * NumChannels;
        for (int32 X = 0; X < Columns; ++X)
        {
            const ValueType* Pixel = SourceRow + static_cast<size_t>(X) * 4;
            float* Target = TargetRow + static_cast<size_t>(X) * NumChannels;
            for (int32 I = 0; I < NumWanted; ++I)
            {
                Target[Targets[I]] = ToFloat(Pixel[Wanted[I]]);
            }
        }
    }
}
} // namespace

FChannelSelection BuildChannelSelection(const orsem::RequestRender& Render)
{
    FChannelSelection Selection;
    for (int32 Index = 0; Index < Render.channel_list_size(); ++Index)
    {
        const orsem::ChannelPair& Entry = Render.channel_list(Index);
        std::string PassName = EngineString::FromWireBytes(Entry.pass_name());
        if (PassName.empty())
        {
            continue;
        }
        auto [It, bInserted] = Selection.try_emplace(std::move(PassName),
            FChannelPairs{{{false, 0}, {false, 1}, {false, 2}, {false, 3}}});
        const int32 Channel = static_cast<int32>(Entry.channel());
        if (Channel >= 0 && Channel < 4)
        {
            It->second[static_cast<size_t>(Channel)] = {true, Index};
        }
    }
    return Selection;
}

ECopyResult CopyImage(std::vector<float>& Buffer, int32 OutWidth, int32 OutHeight, const FImagePixelData& Image,
    const FChannelPairs& Pairs, int32 NumChannels)
{
    const void* Raw = nullptr;
    int64 RawSize = 0;
    const FIntPoint Size = Image.GetSize();
    if (!Image.GetRawData(Raw, RawSize) ||
        RawSize != static_cast<int64>(Size.X) * Size.Y * (Image.GetBitDepth() / 8) * Image.GetNumChannels())
    {
        return ECopyResult::Malformed;
    }
    if (Image.GetNumChannels() != 4)
    {
        return ECopyResult::UnsupportedType;
    }
    if (OutWidth <= 0 || OutHeight <= 0 || NumChannels <= 0)
    {
        return ECopyResult::Copied;
    }
    if (Buffer.size() < static_cast<size_t>(OutWidth) * static_cast<size_t>(OutHeight) * static_cast<size_t>(NumChannels))
    {
        return ECopyResult::Malformed;
    }
    const EImagePixelType Type = Image.GetType();
    const int32 BitDepth = Image.GetBitDepth();
    if (Type == EImagePixelType::Color && BitDepth == 8)
    {
        CopyValues(Buffer, OutWidth, OutHeight, static_cast<const uint8*>(Raw), Size.X, Size.Y, Pairs, NumChannels,
            [](uint8 Value) { return static_cast<float>(Value) * 0.003921569f; });
    }
    else if (Type == EImagePixelType::Float16 && BitDepth == 16)
    {
        const float* Halves = HalfToFloatTable().data();
        CopyValues(Buffer, OutWidth, OutHeight, static_cast<const FFloat16*>(Raw), Size.X, Size.Y, Pairs, NumChannels,
            [Halves](const FFloat16& Value) { return Halves[Value.Encoded]; });
    }
    else if (Type == EImagePixelType::Float32 && BitDepth == 32)
    {
        CopyValues(Buffer, OutWidth, OutHeight, static_cast<const float*>(Raw), Size.X, Size.Y, Pairs, NumChannels,
            [](float Value) { return Value; });
    }
    else
    {
        return ECopyResult::UnsupportedType;
    }
    return ECopyResult::Copied;
}

int64 EncryptedPayloadSize(int64 Width, int64 Height, int64 NumChannels)
{
    const int64 Bytes = Width * Height * NumChannels * static_cast<int64>(sizeof(float));
    return (Bytes + CipherBlockSize - 1) / CipherBlockSize * CipherBlockSize;
}

std::string EncryptPixels(const std::vector<float>& Buffer, const std::string& Passphrase, int32& OutCount)
{
    OutCount = 0;
    const EVP_CIPHER* Cipher = EVP_aes_256_cbc();
    unsigned char Key[EVP_MAX_KEY_LENGTH];
    unsigned char Iv[EVP_MAX_IV_LENGTH];
    EVP_BytesToKey(Cipher, EVP_sha1(), nullptr, reinterpret_cast<const unsigned char*>(Passphrase.data()),
        static_cast<int>(Passphrase.size()), 1, Key, Iv);

    const int64 PlainBytes = static_cast<int64>(Buffer.size() * sizeof(float));
    const int64 PaddedBytes = EncryptedPayloadSize(1, 1, static_cast<int64>(Buffer.size()));
    std::string Output(static_cast<size_t>(PaddedBytes + CipherBlockSize), '\0');

    std::unique_ptr<EVP_CIPHER_CTX, FCipherContextDeleter> Context(EVP_CIPHER_CTX_new());
    if (!Context)
    {
        VLOG(VeltrinServerLog, Error, "Error creating context");
        Output.clear();
        return Output;
    }
    if (EVP_EncryptInit_ex(Context.get(), Cipher, nullptr, Key, Iv) != 1)
    {
        VLOG(VeltrinServerLog, Error, "Error in init encryption of image");
        Output.clear();
        return Output;
    }
    EVP_CIPHER_CTX_set_padding(Context.get(), 0);

    auto* Target = reinterpret_cast<unsigned char*>(Output.data());
    const auto* Plain = reinterpret_cast<const unsigned char*>(Buffer.data());
    // The whole blocks straight from the buffer, then the tail padded with
    // zeros to a last whole block.
    const int64 WholeBytes = PlainBytes / CipherBlockSize * CipherBlockSize;
    int64 Written = 0;
    int Length = 0;
    constexpr int64 MaxChunk = int64{1} << 30;
    for (int64 Offset = 0; Offset < WholeBytes; Offset += MaxChunk)
    {
        const int Chunk = static_cast<int>(std::min(MaxChunk, WholeBytes - Offset));
        if (EVP_EncryptUpdate(Context.get(), Target + Written, &Length, Plain + Offset, Chunk) != 1)
        {
            VLOG(VeltrinServerLog, Error, "Error in encryption of image");
            Output.resize(static_cast<size_t>(Written));
            OutCount = static_cast<int32>(Written);
            return Output;
        }
        Written += Length;
    }
    if (PlainBytes > WholeBytes)
    {
        unsigned char Tail[CipherBlockSize] = {};
        std::memcpy(Tail, Plain + WholeBytes, static_cast<size_t>(PlainBytes - WholeBytes));
        if (EVP_EncryptUpdate(Context.get(), Target + Written, &Length, Tail, CipherBlockSize) != 1)
        {
            VLOG(VeltrinServerLog, Error, "Error in encryption of image");
            Output.resize(static_cast<size_t>(Written));
            OutCount = static_cast<int32>(Written);
            return Output;
        }
        Written += Length;
    }
    if (EVP_EncryptFinal_ex(Context.get(), Target + Written, &Length) != 1)
    {
        VLOG(VeltrinServerLog, Error, "Error in final encryption of image");
    }
    else
    {
        Written += Length;
    }
    Output.resize(static_cast<size_t>(Written));
    OutCount = static_cast<int32>(Written);
    return Output;
}

bool CheckAnswerSize(const orsem::RequestRender& Render, std::string& OutError)
{
    const int64 Width = Render.info().output_width();
    const int64 Height = Render.info().output_height();
    if (Width <= 0 || Height <= 0)
    {
        OutError = fmt::format("The output size {} x {} is not a size: width and height must be at least 1.", Width, Height);
        return false;
    }
    if (Width > MaxOutputResolution || Height > MaxOutputResolution)
    {
        OutError = fmt::format("The output size {} x {} is larger than the largest size the server renders, {} x {}.",
            Width, Height, MaxOutputResolution, MaxOutputResolution);
        return false;
    }
    if (Render.has_output_parameters())
    {
        return true;
    }
    const int64 Channels = Render.channel_list_size();
    const int64 AnswerBytes = EncryptedPayloadSize(Width, Height, Channels) + AnswerEnvelopeBytes;
    if (AnswerBytes > WireFrame::MaxAnswerSize)
    {
        OutError = fmt::format("An image of {} x {} pixels with {} channels needs an answer of {} bytes, more than the "
                               "answer limit of {} bytes. Ask for fewer channels or a smaller size.",
            Width, Height, Channels, AnswerBytes, WireFrame::MaxAnswerSize);
        return false;
    }
    return true;
}
} // namespace VeltrinImageTransfer
