#pragma once
// Images in memory as renderers, passes and outputs hand them on: 8-bit
// colour (BGRA bytes), 16-bit float or 32-bit float RGBA, rows from the top.
// The pixel array always holds exactly width x height pixels; an optional
// payload carries what the producer wants the consumer to know.
#include "Core/Check.h"
#include "Core/Float16.h"
#include "Core/Math.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct FColor
{
    uint8 B = 0, G = 0, R = 0, A = 255; // memory order of the engine's 8-bit images
    bool operator==(const FColor&) const = default;
};

struct FFloat16Color
{
    FFloat16 R, G, B, A;
    FFloat16Color() = default;
    explicit FFloat16Color(const FLinearColor& C) : R(C.R), G(C.G), B(C.B), A(C.A) {}
    FLinearColor GetFloats() const { return {R.GetFloat(), G.GetFloat(), B.GetFloat(), A.GetFloat()}; }
};

enum class EImagePixelType
{
    Color,
    Float16,
    Float32,
};

enum class ERGBFormat
{
    RGBA,
    BGRA,
    Gray,
};

// What a producer attaches to an image for its consumers (a pass's sample
// state, for instance).
struct IImagePixelDataPayload
{
    virtual ~IImagePixelDataPayload() = default;
};

class FImagePixelData
{
public:
    virtual ~FImagePixelData() = default;

    FIntPoint GetSize() const { return Size; }
    EImagePixelType GetType() const { return Type; }
    ERGBFormat GetPixelLayout() const { return Layout; }
    int32 GetNumChannels() const { return NumChannels; }
    // Bits per channel: 8, 16 or 32.
    int32 GetBitDepth() const { return BitDepth; }
    // Bytes of one pixel.
    int32 GetBytesPerPixel() const { return NumChannels * BitDepth / 8; }

    // The pixels as bytes; false when the array does not hold exactly
    // width x height pixels.
    bool GetRawData(const void*& OutData, int64& OutSizeInBytes) const;
    bool IsDataWellFormed() const;
    virtual std::unique_ptr<FImagePixelData> CopyImageData() const = 0;

    template <typename T>
    const T* GetPayload() const
    {
        return dynamic_cast<const T*>(Payload.get());
    }
    const std::shared_ptr<IImagePixelDataPayload>& GetPayloadPtr() const { return Payload; }
    void SetPayload(std::shared_ptr<IImagePixelDataPayload> InPayload) { Payload = std::move(InPayload); }

protected:
    FImagePixelData(FIntPoint InSize, EImagePixelType InType, ERGBFormat InLayout, int32 InBitDepth, int32 InChannels,
        std::shared_ptr<IImagePixelDataPayload> InPayload)
        : Size(InSize), Type(InType), Layout(InLayout), BitDepth(InBitDepth), NumChannels(InChannels),
          Payload(std::move(InPayload))
    {}
    virtual const void* RawPixels(int64& OutCount) const = 0;

private:
    FIntPoint Size;
    EImagePixelType Type;
    ERGBFormat Layout;
    int32 BitDepth;
    int32 NumChannels;
    std::shared_ptr<IImagePixelDataPayload> Payload;
};

template <typename PixelType>
struct TImagePixelDataTraits;
template <>
struct TImagePixelDataTraits<FColor>
{
    static constexpr EImagePixelType Type = EImagePixelType::Color;
    static constexpr ERGBFormat Layout = ERGBFormat::BGRA;
    static constexpr int32 BitDepth = 8;
};
template <>
struct TImagePixelDataTraits<FFloat16Color>
{
    static constexpr EImagePixelType Type = EImagePixelType::Float16;
    static constexpr ERGBFormat Layout = ERGBFormat::RGBA;
    static constexpr int32 BitDepth = 16;
};
template <>
struct TImagePixelDataTraits<FLinearColor>
{
    static constexpr EImagePixelType Type = EImagePixelType::Float32;
    static constexpr ERGBFormat Layout = ERGBFormat::RGBA;
    static constexpr int32 BitDepth = 32;
};

template <typename PixelType>
class TImagePixelData : public FImagePixelData
{
    using Traits = TImagePixelDataTraits<PixelType>;

public:
    // Pixels start out zero.
    explicit TImagePixelData(FIntPoint InSize, std::shared_ptr<IImagePixelDataPayload> InPayload = nullptr)
        : FImagePixelData(InSize, Traits::Type, Traits::Layout, Traits::BitDepth, 4, std::move(InPayload)),
          Pixels(static_cast<size_t>(std::max(0, InSize.X)) * static_cast<size_t>(std::max(0, InSize.Y)))
    {}
    TImagePixelData(
        FIntPoint InSize, std::vector<PixelType> InPixels, std::shared_ptr<IImagePixelDataPayload> InPayload = nullptr)
        : FImagePixelData(InSize, Traits::Type, Traits::Layout, Traits::BitDepth, 4, std::move(InPayload)),
          Pixels(std::move(InPixels))
    {
        CHECK_EQ(Pixels.size(), static_cast<size_t>(InSize.X) * static_cast<size_t>(InSize.Y));
    }

    std::unique_ptr<FImagePixelData> CopyImageData() const override
    {
        return std::make_unique<TImagePixelData>(GetSize(), Pixels, GetPayloadPtr());
    }

    std::vector<PixelType> Pixels;

protected:
    const void* RawPixels(int64& OutCount) const override
    {
        OutCount = static_cast<int64>(Pixels.size());
        return Pixels.data();
    }
};

inline bool FImagePixelData::GetRawData(const void*& OutData, int64& OutSizeInBytes) const
{
    int64 Count = 0;
    OutData = RawPixels(Count);
    OutSizeInBytes = Count * GetBytesPerPixel();
    return IsDataWellFormed();
}

inline bool FImagePixelData::IsDataWellFormed() const
{
    int64 Count = 0;
    const void* Data = RawPixels(Count);
    return Data != nullptr && Size.X > 0 && Size.Y > 0 && Count == static_cast<int64>(Size.X) * Size.Y;
}

// Where a producer pushes images for consumers it does not know: every
// endpoint receives its own copy (the last one the original). Thread-safe.
class FImagePixelPipe
{
public:
    using FEndpoint = std::function<void(std::unique_ptr<FImagePixelData>&&)>;

    void AddEndpoint(FEndpoint Endpoint)
    {
        std::lock_guard Lock(Mutex);
        Endpoints.push_back(std::move(Endpoint));
    }
    void Push(std::unique_ptr<FImagePixelData>&& Data)
    {
        std::vector<FEndpoint> Copy;
        {
            std::lock_guard Lock(Mutex);
            Copy = Endpoints;
        }
        for (size_t I = 0; I + 1 < Copy.size(); ++I) Copy[I](Data->CopyImageData());
        if (!Copy.empty()) Copy.back()(std::move(Data));
    }
    size_t NumEndpoints() const
    {
        std::lock_guard Lock(Mutex);
        return Endpoints.size();
    }

private:
    mutable std::mutex Mutex;
    std::vector<FEndpoint> Endpoints;
};
