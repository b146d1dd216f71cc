#include "VeltrinImageTransfer.h"

#include "Core/Float16.h"
#include "MovieRenderPipeline/MoviePipelineTypes.h"
#include "Renderer/ImagePixelData.h"
#include "VeltrinServerLog.h"
#include "WireFrame.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace VeltrinImageTransfer {
namespace {
constexpr int32 CipherBlockSize = ImageCipher::BlockSize;
// What the envelope adds around the image bytes (field tags and lengths of
// the answer and its five fields), rounded up.
constexpr int64 AnswerEnvelopeBytes = 64;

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

// Halves to floats by the engine's rule, eight at a time where the CPU
// converts halves itself: the table costs a dependent load per value, and
// an answer from the cache is mostly this copy and the encryption.
__attribute__((target("avx,f16c"))) void HalvesToFloatsF16c(const uint16* In, float* Out, size_t Count)
{
    const __m256 Largest = _mm256_set1_ps(65504.f);
    const __m256 SignBit = _mm256_set1_ps(-0.f);
    size_t I = 0;
    for (; I + 8 <= Count; I += 8)
    {
        const __m256 Values = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(In + I)));
        // Infinity and NaN (the only values beyond the largest half) become
        // the largest half with their sign.
        const __m256 Magnitude = _mm256_andnot_ps(SignBit, Values);
        const __m256 Beyond = _mm256_cmp_ps(Magnitude, Largest, _CMP_NLE_UQ);
        const __m256 Clamped = _mm256_or_ps(_mm256_and_ps(Values, SignBit), Largest);
        _mm256_storeu_ps(Out + I, _mm256_blendv_ps(Values, Clamped, Beyond));
    }
    const float* Table = HalfToFloatTable().data();
    for (; I < Count; ++I)
    {
        Out[I] = Table[In[I]];
    }
}

void HalvesToFloats(const uint16* In, float* Out, size_t Count)
{
    // Every processor with AVX2 converts halves (the feature test for the
    // conversion itself is not known to every compiler).
    static const bool bF16c = __builtin_cpu_supports("avx2");
    if (bF16c)
    {
        HalvesToFloatsF16c(In, Out, Count);
        return;
    }
    const float* Table = HalfToFloatTable().data();
    for (size_t I = 0; I < Count; ++I)
    {
        Out[I] = Table[In[I]];
    }
}

// The wanted source channels of a pass and the output channel of each.
struct FWanted
{
    int32 Source[4];
    int32 Target[4];
    int32 Count = 0;

    FWanted(const FChannelPairs& Pairs, int32 NumChannels)
    {
        for (int32 K = 0; K < 4; ++K)
        {
            if (Pairs[K].first && Pairs[K].second >= 0 && Pairs[K].second < NumChannels)
            {
                Source[Count] = K;
                Target[Count] = Pairs[K].second;
                ++Count;
            }
        }
    }
};

// Float pixels of four values into their output channels; a pass whose
// four channels go to four neighbouring outputs (all of them, in order, as
// a client asks for them) is copied a pixel or a row at a time.
void ScatterFloatRow(const float* Pixels, int32 Columns, float* TargetRow, int32 NumChannels, const FWanted& Wanted)
{
    const bool bInOrder = Wanted.Count == 4 && Wanted.Source[0] == 0 && Wanted.Source[3] == 3 &&
                          Wanted.Target[1] == Wanted.Target[0] + 1 && Wanted.Target[2] == Wanted.Target[0] + 2 &&
                          Wanted.Target[3] == Wanted.Target[0] + 3;
    if (bInOrder && NumChannels == 4)
    {
        std::memcpy(TargetRow, Pixels, static_cast<size_t>(Columns) * 4 * sizeof(float));
        return;
    }
    if (bInOrder)
    {
        float* Out = TargetRow + Wanted.Target[0];
        for (int32 X = 0; X < Columns; ++X)
        {
            std::memcpy(
                Out + static_cast<size_t>(X) * NumChannels, Pixels + static_cast<size_t>(X) * 4, 4 * sizeof(float));
        }
        return;
    }
    for (int32 X = 0; X < Columns; ++X)
    {
        const float* Pixel = Pixels + static_cast<size_t>(X) * 4;
        float* Out = TargetRow + static_cast<size_t>(X) * NumChannels;
        for (int32 I = 0; I < Wanted.Count; ++I)
        {
            Out[Wanted.Target[I]] = Pixel[Wanted.Source[I]];
        }
    }
}

template <typename ValueType, typename ConvertType>
void ScatterRow(const ValueType* Pixels, int32 Columns, float* TargetRow, int32 NumChannels, const FWanted& Wanted,
    ConvertType ToFloat)
{
    for (int32 X = 0; X < Columns; ++X)
    {
        const ValueType* Pixel = Pixels + static_cast<size_t>(X) * 4;
        float* Out = TargetRow + static_cast<size_t>(X) * NumChannels;
        for (int32 I = 0; I < Wanted.Count; ++I)
        {
            Out[Wanted.Target[I]] = ToFloat(Pixel[Wanted.Source[I]]);
        }
    }
}

// Copies the shared region of buffer rows [FirstRow, FirstRow + NumRows)
// into Target (the first of those rows) from an image that passed
// CheckImage: Width x Height pixels of four values each, rows from the top.
void CopyImageRows(float* Target, int32 FirstRow, int32 NumRows, int32 OutWidth, int32 OutHeight,
    const FImagePixelData& Image, const FChannelPairs& Pairs, int32 NumChannels)
{
    const FWanted Wanted(Pairs, NumChannels);
    if (Wanted.Count == 0)
    {
        return;
    }
    const void* Raw = nullptr;
    int64 RawSize = 0;
    Image.GetRawData(Raw, RawSize);
    const int32 Width = Image.GetSize().X;
    const int32 Height = Image.GetSize().Y;
    const int32 Columns = std::min(Width, OutWidth);
    // An image larger than the answer was rendered with overscan: the frame
    // plus an equal border on each side. The answer holds the frame, so the
    // copy takes the centre; a smaller image fills the answer from its
    // top-left corner.
    const int32 XOffset = Width > OutWidth ? (Width - OutWidth) / 2 : 0;
    const int32 YOffset = Height > OutHeight ? (Height - OutHeight) / 2 : 0;
    std::vector<float> Converted;
    for (int32 Row = FirstRow; Row < FirstRow + NumRows; ++Row)
    {
        // Buffer row r holds image row H - 1 - r: the buffer starts with the
        // bottom row.
        const int32 Y = OutHeight - 1 - Row + YOffset;
        if (Y < 0 || Y >= Height)
        {
            continue;
        }
        const size_t RowStart = (static_cast<size_t>(Y) * Width + static_cast<size_t>(XOffset)) * 4;
        float* TargetRow = Target + static_cast<size_t>(Row - FirstRow) * OutWidth * NumChannels;
        switch (Image.GetType())
        {
        case EImagePixelType::Color:
            ScatterRow(static_cast<const uint8*>(Raw) + RowStart, Columns, TargetRow, NumChannels, Wanted,
                [](uint8 Value) { return static_cast<float>(Value) * 0.003921569f; });
            break;
        case EImagePixelType::Float16:
            Converted.resize(static_cast<size_t>(Columns) * 4);
            HalvesToFloats(static_cast<const uint16*>(Raw) + RowStart, Converted.data(), Converted.size());
            ScatterFloatRow(Converted.data(), Columns, TargetRow, NumChannels, Wanted);
            break;
        case EImagePixelType::Float32:
            ScatterFloatRow(static_cast<const float*>(Raw) + RowStart, Columns, TargetRow, NumChannels, Wanted);
            break;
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
        auto [It, bInserted] =
            Selection.try_emplace(std::move(PassName), FChannelPairs{{{false, 0}, {false, 1}, {false, 2}, {false, 3}}});
        const int32 Channel = static_cast<int32>(Entry.channel());
        if (Channel >= 0 && Channel < 4)
        {
            It->second[static_cast<size_t>(Channel)] = {true, Index};
        }
    }
    return Selection;
}

ECopyResult CheckImage(const FImagePixelData& Image)
{
    const void* Raw = nullptr;
    int64 RawSize = 0;
    const FIntPoint Size = Image.GetSize();
    if (!Image.GetRawData(Raw, RawSize) ||
        RawSize != static_cast<int64>(Size.X) * Size.Y * (Image.GetBitDepth() / 8) * Image.GetNumChannels())
    {
        return ECopyResult::Malformed;
    }
    const EImagePixelType Type = Image.GetType();
    const int32 BitDepth = Image.GetBitDepth();
    const bool bSupported = (Type == EImagePixelType::Color && BitDepth == 8) ||
                            (Type == EImagePixelType::Float16 && BitDepth == 16) ||
                            (Type == EImagePixelType::Float32 && BitDepth == 32);
    if (Image.GetNumChannels() != 4 || !bSupported)
    {
        return ECopyResult::UnsupportedType;
    }
    return ECopyResult::Copied;
}

ECopyResult CopyImage(std::vector<float>& Buffer, int32 OutWidth, int32 OutHeight, const FImagePixelData& Image,
    const FChannelPairs& Pairs, int32 NumChannels)
{
    const ECopyResult Check = CheckImage(Image);
    if (Check != ECopyResult::Copied || OutWidth <= 0 || OutHeight <= 0 || NumChannels <= 0)
    {
        return Check;
    }
    if (Buffer.size() <
        static_cast<size_t>(OutWidth) * static_cast<size_t>(OutHeight) * static_cast<size_t>(NumChannels))
    {
        return ECopyResult::Malformed;
    }
    CopyImageRows(Buffer.data(), 0, OutHeight, OutWidth, OutHeight, Image, Pairs, NumChannels);
    return ECopyResult::Copied;
}

FImageAnswerSource::FImageAnswerSource(int32 InWidth, int32 InHeight, int32 InNumChannels)
    : Width(std::max(InWidth, 0)), Height(std::max(InHeight, 0)), NumChannels(std::max(InNumChannels, 0))
{}

void FImageAnswerSource::AddImage(std::shared_ptr<const FImagePixelData> Image, const FChannelPairs& Pairs)
{
    // The output channels this image writes at every pixel.
    if (Image->GetSize().X >= Width && Image->GetSize().Y >= Height)
    {
        Covered.resize(static_cast<size_t>(NumChannels), false);
        for (const auto& [bWanted, Target] : Pairs)
        {
            if (bWanted && Target >= 0 && Target < NumChannels)
            {
                Covered[static_cast<size_t>(Target)] = true;
            }
        }
    }
    Entries.push_back({std::move(Image), Pairs});
}

void FImageAnswerSource::FillRows(int32 FirstRow, int32 NumRows, float* Out) const
{
    // Zeros only where no image writes every pixel.
    if (Covered.size() != static_cast<size_t>(NumChannels) ||
        std::find(Covered.begin(), Covered.end(), false) != Covered.end())
    {
        std::fill_n(Out, static_cast<size_t>(NumRows) * Width * NumChannels, 0.f);
    }
    for (const FEntry& Entry : Entries)
    {
        CopyImageRows(Out, FirstRow, NumRows, Width, Height, *Entry.Image, Entry.Pairs, NumChannels);
    }
}

bool FPixelEncryptor::Begin(const std::string& Passphrase)
{
    switch (Cipher.Begin(ImageCipher::EDirection::Encrypt, Passphrase))
    {
    case ImageCipher::EBeginResult::Ready: return true;
    case ImageCipher::EBeginResult::NoContext: VLOG(VeltrinServerLog, Error, "Error creating context"); return false;
    case ImageCipher::EBeginResult::NoKey:
    case ImageCipher::EBeginResult::NoInit: break;
    }
    VLOG(VeltrinServerLog, Error, "Error in init encryption of image");
    return false;
}

bool FPixelEncryptor::Update(const uint8* Plain, int64 Count, uint8* Out)
{
    if (!Cipher.Update(Plain, Count, Out))
    {
        VLOG(VeltrinServerLog, Error, "Error in encryption of image");
        return false;
    }
    return true;
}

bool FPixelEncryptor::Finish()
{
    if (!Cipher.Finish())
    {
        VLOG(VeltrinServerLog, Error, "Error in final encryption of image");
        return false;
    }
    return true;
}

std::string MakeImageAnswerPrefix(int32 Width, int32 Height, int32 NumChannels, int32 ImageSize)
{
    using google::protobuf::internal::WireFormatLite;
    using google::protobuf::io::CodedOutputStream;
    orsem::RespondRender Fields;
    Fields.set_width(Width);
    Fields.set_height(Height);
    Fields.set_channels(NumChannels);
    Fields.set_image_size(ImageSize);
    // The image is the last field of the answer and the answer the only
    // member of the envelope, so the image bytes end the body.
    std::string Render = Fields.SerializePartialAsString();
    auto AppendVarint = [](std::string& Out, uint32 Value) {
        uint8 Bytes[5];
        const uint8* End = CodedOutputStream::WriteVarint32ToArray(Value, Bytes);
        Out.append(reinterpret_cast<const char*>(Bytes), static_cast<size_t>(End - Bytes));
    };
    AppendVarint(Render,
        WireFormatLite::MakeTag(orsem::RespondRender::kImageFieldNumber, WireFormatLite::WIRETYPE_LENGTH_DELIMITED));
    AppendVarint(Render, static_cast<uint32>(ImageSize));
    std::string Envelope;
    AppendVarint(Envelope,
        WireFormatLite::MakeTag(orsem::RespondWrapper::kRenderFieldNumber, WireFormatLite::WIRETYPE_LENGTH_DELIMITED));
    AppendVarint(Envelope, static_cast<uint32>(Render.size() + static_cast<size_t>(ImageSize)));
    std::string Prefix = WireFrame::FormatHeader(Envelope.size() + Render.size() + static_cast<size_t>(ImageSize));
    Prefix += Envelope;
    Prefix += Render;
    return Prefix;
}

FImageAnswerStream::FImageAnswerStream(
    std::unique_ptr<FImageAnswerSource> InSource, std::unique_ptr<FPixelEncryptor> InEncryptor)
    : Source(std::move(InSource)), Encryptor(std::move(InEncryptor))
{
    PaddedBytes = EncryptedPayloadSize(Source->GetWidth(), Source->GetHeight(), Source->GetNumChannels());
    Prefix = MakeImageAnswerPrefix(
        Source->GetWidth(), Source->GetHeight(), Source->GetNumChannels(), static_cast<int32>(PaddedBytes));
    const int32 Height = Source->GetHeight();
    const int64 RowFloats = static_cast<int64>(Source->GetWidth()) * Source->GetNumChannels();
    if (PaddedBytes == 0 || RowFloats == 0)
    {
        return;
    }
    // Bands of about 256 KiB stay in the cache between the copy that writes
    // them and the encryption that reads them, and a band is a whole number
    // of cipher blocks (four floats): rows of an odd count of floats go four
    // at a time.
    const int64 RowsPerBlock = RowFloats % 4 == 0 ? 1 : RowFloats % 2 == 0 ? 2 : 4;
    const int64 Rows = std::max<int64>(1, (256 * 1024 / 4) / RowFloats);
    RowsPerBand = static_cast<int32>(std::min<int64>((Rows + RowsPerBlock - 1) / RowsPerBlock * RowsPerBlock, Height));
    NumBands = (Height + RowsPerBand - 1) / RowsPerBand;
    for (std::vector<float>& Band : Ring)
    {
        // A band, and the zeros that complete the last block.
        Band.resize(static_cast<size_t>(RowsPerBand * RowFloats + 3));
    }
}

FImageAnswerStream::~FImageAnswerStream()
{
    {
        std::lock_guard Lock(Mutex);
        bStopping = true;
    }
    Changed.notify_all();
    if (Copier.joinable())
    {
        Copier.join();
    }
}

int64 FImageAnswerStream::GetFrameSize() const
{
    return static_cast<int64>(Prefix.size()) + PaddedBytes;
}

void FImageAnswerStream::CopyBands()
{
    const int32 Height = Source->GetHeight();
    const size_t RowFloats = static_cast<size_t>(Source->GetWidth()) * Source->GetNumChannels();
    for (int64 Index = 0; Index < NumBands; ++Index)
    {
        {
            std::unique_lock Lock(Mutex);
            Changed.wait(Lock, [&] { return bStopping || Index - BandsReleased < RingSize; });
            if (bStopping)
            {
                return;
            }
        }
        const size_t Slot = static_cast<size_t>(Index % RingSize);
        float* Floats = Ring[Slot].data();
        const int32 FirstRow = static_cast<int32>(Index * RowsPerBand);
        const int32 Rows = std::min(RowsPerBand, Height - FirstRow);
        Source->FillRows(FirstRow, Rows, Floats);
        const size_t Count = static_cast<size_t>(Rows) * RowFloats;
        const size_t Padded = (Count + 3) / 4 * 4;
        std::fill(Floats + Count, Floats + Padded, 0.f);
        {
            std::lock_guard Lock(Mutex);
            RingFloats[Slot] = Padded;
            ++BandsCopied;
        }
        Changed.notify_all();
    }
}

void FImageAnswerStream::TakeBand()
{
    if (!Copier.joinable())
    {
        Copier = std::thread([this] { CopyBands(); });
    }
    const int64 Index = BandsReleased;
    std::unique_lock Lock(Mutex);
    Changed.wait(Lock, [&] { return BandsCopied > Index; });
    const size_t Slot = static_cast<size_t>(Index % RingSize);
    Current = Ring[Slot].data();
    CurrentFloats = RingFloats[Slot];
    CurrentDone = 0;
}

void FImageAnswerStream::ReleaseBand()
{
    Current = nullptr;
    {
        std::lock_guard Lock(Mutex);
        ++BandsReleased;
    }
    Changed.notify_all();
}

int64 FImageAnswerStream::Produce(std::span<uint8> Out)
{
    size_t Written = 0;
    if (PrefixSent < Prefix.size())
    {
        const size_t Count = std::min(Prefix.size() - PrefixSent, Out.size());
        std::memcpy(Out.data(), Prefix.data() + PrefixSent, Count);
        PrefixSent += Count;
        Written += Count;
    }
    while (EncryptedBytes < PaddedBytes)
    {
        const size_t Room = (Out.size() - Written) / CipherBlockSize * CipherBlockSize;
        if (Room == 0)
        {
            break;
        }
        if (!Current)
        {
            TakeBand();
        }
        const size_t Bytes = std::min((CurrentFloats - CurrentDone) * sizeof(float), Room);
        if (!Encryptor->Update(
                reinterpret_cast<const uint8*>(Current + CurrentDone), static_cast<int64>(Bytes), Out.data() + Written))
        {
            return -1;
        }
        CurrentDone += Bytes / sizeof(float);
        Written += Bytes;
        EncryptedBytes += static_cast<int64>(Bytes);
        if (CurrentDone == CurrentFloats)
        {
            ReleaseBand();
        }
        if (EncryptedBytes == PaddedBytes && !Encryptor->Finish())
        {
            return -1;
        }
    }
    return static_cast<int64>(Written);
}

int64 EncryptedPayloadSize(int64 Width, int64 Height, int64 NumChannels)
{
    const int64 Bytes = Width * Height * NumChannels * static_cast<int64>(sizeof(float));
    return (Bytes + CipherBlockSize - 1) / CipherBlockSize * CipherBlockSize;
}

std::string EncryptPixels(const std::vector<float>& Buffer, const std::string& Passphrase, int32& OutCount)
{
    OutCount = 0;
    std::string Output;
    FPixelEncryptor Encryptor;
    if (!Encryptor.Begin(Passphrase))
    {
        return Output;
    }
    const int64 PlainBytes = static_cast<int64>(Buffer.size() * sizeof(float));
    const int64 WholeBytes = PlainBytes / CipherBlockSize * CipherBlockSize;
    Output.resize(static_cast<size_t>(EncryptedPayloadSize(1, 1, static_cast<int64>(Buffer.size()))));
    auto* Target = reinterpret_cast<uint8*>(Output.data());
    const auto* Plain = reinterpret_cast<const uint8*>(Buffer.data());
    // The whole blocks straight from the buffer, then the tail padded with
    // zeros to a last whole block.
    if (!Encryptor.Update(Plain, WholeBytes, Target))
    {
        Output.clear();
        return Output;
    }
    if (PlainBytes > WholeBytes)
    {
        uint8 Tail[CipherBlockSize] = {};
        std::memcpy(Tail, Plain + WholeBytes, static_cast<size_t>(PlainBytes - WholeBytes));
        if (!Encryptor.Update(Tail, CipherBlockSize, Target + WholeBytes))
        {
            Output.resize(static_cast<size_t>(WholeBytes));
            OutCount = static_cast<int32>(WholeBytes);
            return Output;
        }
    }
    Encryptor.Finish();
    OutCount = static_cast<int32>(Output.size());
    return Output;
}

bool CheckAnswerSize(const orsem::RequestRender& Render, std::string& OutError)
{
    const int64 Width = Render.info().output_width();
    const int64 Height = Render.info().output_height();
    if (Width <= 0 || Height <= 0)
    {
        OutError =
            fmt::format("The output size {} x {} is not a size: width and height must be at least 1.", Width, Height);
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
