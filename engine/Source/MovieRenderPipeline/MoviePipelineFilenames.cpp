/*
 * Builds render file names and converts rendered pixel buffers. Formats are first made distinct
 * per file by appending missing render-pass or frame tokens, can have their frame-number tokens
 * stripped, and are resolved by replacing {key} tokens from a map; frame numbers are zero-padded.
 * Pixel conversion widens a supported buffer to float RGBA and then narrows it to 8-bit colour,
 * 16-bit half floats or 32-bit floats, optionally through the sRGB transfer curve.
 */
#include "MovieRenderPipeline/MoviePipelineFilenames.h"

#include <algorithm>
#include <cmath>

namespace UE::MoviePipeline {

namespace {
bool Contains(const std::string& Text, const std::string& Token)
{
    return Text.find(Token) != std::string::npos;
}

bool IsSeparator(char C)
{
    // These four characters count as separators, and one of them is removed along with a
    // frame-number token.
    return C == '.' || C == '_' || C == '-' || C == ' ';
}

float LinearToSrgb(float Value)
{
    // Clamped to [0, 1] before encoding. For example, 0.5 encodes to about 0.735, which ToByte
    // turns into 188.
    Value = std::clamp(Value, 0.f, 1.f);
    return Value <= 0.0031308f ? Value * 12.92f : 1.055f * std::pow(Value, 1.f / 2.4f) - 0.055f;
}

float SrgbToLinear(float Value)
{
    // No clamp is applied; callers pass byte values divided by 255, which already lie in [0, 1].
    return Value <= 0.04045f ? Value / 12.92f : std::pow((Value + 0.055f) / 1.055f, 2.4f);
}

uint8 ToByte(float Value)
{
    // Rounds to the nearest byte after clamping. For example, 0.5 gives 128 and any negative value
    // gives 0.
    return static_cast<uint8>(std::lround(std::clamp(Value, 0.f, 1.f) * 255.f));
}
}

void ValidateOutputFormatString(std::string& InOutFilenameFormatString, bool bTestRenderPass, bool bTestFrameNumber)
{
    // The render pass is added before the frame number. For example, "{sequence_name}" with both
    // tests becomes "{sequence_name}.{render_pass}.{frame_number}".
    if (bTestRenderPass && !Contains(InOutFilenameFormatString, "{render_pass}"))
    {
        InOutFilenameFormatString += ".{render_pass}";
    }
    if (bTestFrameNumber)
    {
        // Any one of the four frame tokens satisfies the test, so a format that has only
        // {frame_number_shot} is left as it is.
        const bool bHasFrame = Contains(InOutFilenameFormatString, "{frame_number}") ||
                               Contains(InOutFilenameFormatString, "{frame_number_shot}") ||
                               Contains(InOutFilenameFormatString, "{frame_number_rel}") ||
                               Contains(InOutFilenameFormatString, "{frame_number_shot_rel}");
        if (!bHasFrame) InOutFilenameFormatString += ".{frame_number}";
    }
}

void RemoveFrameNumberFormatStrings(std::string& InOutFilenameFormatString, bool bIncludeShots)
{
    std::vector<std::string> Tokens = {"{frame_number}", "{frame_number_rel}"};
    if (bIncludeShots)
    {
        Tokens.push_back("{frame_number_shot}");
        Tokens.push_back("{frame_number_shot_rel}");
    }
    std::string& S = InOutFilenameFormatString;
    for (const std::string& Token : Tokens)
    {
        // The search starts again from the beginning after each erase, so every occurrence is
        // removed.
        for (size_t At = S.find(Token); At != std::string::npos; At = S.find(Token))
        {
            size_t Begin = At;
            size_t End = At + Token.size();
            // A separator before the token is preferred. For example,
            // "{sequence_name}.{frame_number}" becomes "{sequence_name}", and
            // "{frame_number}_{shot_name}" loses the '_' after the token and becomes
            // "{shot_name}".
            if (Begin > 0 && IsSeparator(S[Begin - 1]))
                --Begin;
            else if (End < S.size() && IsSeparator(S[End]))
                ++End;
            S.erase(Begin, End - Begin);
        }
    }
}

std::string FormatNamedArguments(const std::string& Format, const std::map<std::string, std::string>& Arguments)
{
    std::string Out;
    Out.reserve(Format.size());
    size_t Position = 0;
    while (Position < Format.size())
    {
        const size_t Open = Format.find('{', Position);
        if (Open == std::string::npos)
        {
            Out.append(Format, Position, std::string::npos);
            break;
        }
        // A '{' with no '}' after it ends the scan: the rest of the format is copied unchanged.
        const size_t Close = Format.find('}', Open + 1);
        if (Close == std::string::npos)
        {
            Out.append(Format, Position, std::string::npos);
            break;
        }
        Out.append(Format, Position, Open - Position);
        // The key is the text between the braces, matched exactly, including case.
        const auto It = Arguments.find(Format.substr(Open + 1, Close - Open - 1));
        if (It != Arguments.end())
        {
            Out += It->second;
            // Scanning continues after the closing brace, so substituted values are never
            // themselves searched for tokens.
            Position = Close + 1;
        }
        else
        {
            // Unknown token: keep its brace and look for tokens after it.
            Out += '{';
            // Restarting just after the brace lets a nested token still resolve. For example, in
            // "{a{b}" with only b known, the '{' before a is kept and {b} is replaced.
            Position = Open + 1;
        }
    }
    return Out;
}

std::string PadFrameNumber(int32 Frame, int32 Digits)
{
    // The absolute value is taken in 64 bits, so the most negative int32 does not overflow.
    std::string Number = std::to_string(std::abs(static_cast<int64>(Frame)));
    // Digits is a minimum, not a width: 12345 with 4 digits stays "12345".
    if (static_cast<int32>(Number.size()) < Digits) Number.insert(0, static_cast<size_t>(Digits) - Number.size(), '0');
    return Frame < 0 ? "-" + Number : Number;
}

std::vector<FLinearColor> GetLinearPixels(const FImagePixelData& InData, bool bDecodeSrgb)
{
    std::vector<FLinearColor> Out;
    const void* Raw = nullptr;
    int64 Bytes = 0;
    // Returns an empty vector when the raw bytes cannot be obtained.
    if (!InData.GetRawData(Raw, Bytes)) return Out;
    const size_t Count = static_cast<size_t>(InData.GetSize().X) * static_cast<size_t>(InData.GetSize().Y);
    Out.resize(Count);
    switch (InData.GetType())
    {
    // Float pixels are copied unchanged.
    case EImagePixelType::Float32: std::copy_n(static_cast<const FLinearColor*>(Raw), Count, Out.data()); break;
    case EImagePixelType::Float16:
    {
        const auto* Pixels = static_cast<const FFloat16Color*>(Raw);
        for (size_t I = 0; I < Count; ++I) Out[I] = Pixels[I].GetFloats();
        break;
    }
    case EImagePixelType::Color:
    {
        const auto* Pixels = static_cast<const FColor*>(Raw);
        for (size_t I = 0; I < Count; ++I)
        {
            // Decoding applies only to RGB. Alpha is always scaled linearly, so 255 becomes 1.0.
            const auto Channel = [bDecodeSrgb](uint8 V) { return bDecodeSrgb ? SrgbToLinear(V / 255.f) : V / 255.f; };
            Out[I] = {Channel(Pixels[I].R), Channel(Pixels[I].G), Channel(Pixels[I].B), Pixels[I].A / 255.f};
        }
        break;
    }
    }
    return Out;
}

std::unique_ptr<FImagePixelData> QuantizeImagePixelDataToBitDepth(const FImagePixelData* InData, int32 TargetBitDepth,
    std::shared_ptr<IImagePixelDataPayload> InPayload, bool bConvertToSrgb)
{
    // Returns null for missing or malformed input; the default case below returns null for any
    // depth other than 8, 16 or 32.
    if (!InData || !InData->IsDataWellFormed()) return nullptr;
    // A payload the caller passes replaces the source's; otherwise the source's is reused.
    std::shared_ptr<IImagePixelDataPayload> Payload = InPayload ? std::move(InPayload) : InData->GetPayloadPtr();
    if (InData->GetBitDepth() == TargetBitDepth)
    {
        // At the same depth the data is copied as it is, with no sRGB conversion even when it is
        // requested.
        auto Copy = InData->CopyImageData();
        Copy->SetPayload(Payload);
        return Copy;
    }
    const bool bFrom8 = InData->GetBitDepth() == 8;
    // Float pixels are read where they are; other kinds are widened first.
    std::vector<FLinearColor> Widened;
    const FLinearColor* Linear = nullptr;
    const FIntPoint Size = InData->GetSize();
    const size_t Count = static_cast<size_t>(Size.X) * static_cast<size_t>(Size.Y);
    if (InData->GetType() == EImagePixelType::Float32)
    {
        const void* Raw = nullptr;
        int64 Bytes = 0;
        InData->GetRawData(Raw, Bytes);
        // Reads the source buffer in place, so InData must stay alive for the rest of this call.
        Linear = static_cast<const FLinearColor*>(Raw);
    }
    else
    {
        // Decoding applies only to 8-bit sources. A 16-bit source with bConvertToSrgb is taken as
        // already linear and is encoded only when going to 8 bits.
        Widened = GetLinearPixels(*InData, bFrom8 && bConvertToSrgb);
        Linear = Widened.data();
    }
    switch (TargetBitDepth)
    {
    case 8:
    {
        std::vector<FColor> Pixels(Count);
        for (size_t I = 0; I < Count; ++I)
        {
            const auto Channel = [bConvertToSrgb](float V) { return ToByte(bConvertToSrgb ? LinearToSrgb(V) : V); };
            // Only RGB is encoded as sRGB; alpha is clamped and rounded linearly.
            Pixels[I] = {Channel(Linear[I].B), Channel(Linear[I].G), Channel(Linear[I].R), ToByte(Linear[I].A)};
        }
        return std::make_unique<TImagePixelData<FColor>>(Size, std::move(Pixels), Payload);
    }
    case 16:
    {
        std::vector<FFloat16Color> Pixels;
        Pixels.reserve(Count);
        // Each pixel becomes a half-float colour, constructed from its linear float value.
        for (size_t I = 0; I < Count; ++I) Pixels.emplace_back(Linear[I]);
        return std::make_unique<TImagePixelData<FFloat16Color>>(Size, std::move(Pixels), Payload);
    }
    case 32:
        // Only other kinds reach here: a float image is copied above.
        return std::make_unique<TImagePixelData<FLinearColor>>(Size, std::move(Widened), Payload);
    default: return nullptr;
    }
}

}
