// The image answer's pure parts: the channel selection, copying cached
// images of the three pixel kinds into the bottom-row-first buffer, the
// encryption (checked by decrypting with OpenSSL here), the answer-size
// bound and the cache key.
#include "Core/Logging.h"
#include "ImageAnswer.h"
#include "Renderer/ImagePixelData.h"
#include "VeltrinCustomRenderManager.h"
#include "VeltrinImageTransfer.h"
#include "WireFrame.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>

namespace {

using namespace VeltrinImageTransfer;

constexpr FChannelPairs NoneWanted{{{false, 0}, {false, 1}, {false, 2}, {false, 3}}};

FChannelPairs Want(std::initializer_list<std::pair<int, int>> SourceToOutput)
{
    FChannelPairs Pairs = NoneWanted;
    for (const auto& [Source, Output] : SourceToOutput) Pairs[static_cast<size_t>(Source)] = {true, Output};
    return Pairs;
}

// A 2 x 2 image whose pixel (x, y) holds 4 values v(x, y, k) in memory order.
template <typename PixelType>
std::unique_ptr<FImagePixelData> MakeImage(int W, int H, PixelType (*Make)(int X, int Y))
{
    std::vector<PixelType> Pixels;
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) Pixels.push_back(Make(X, Y));
    return std::make_unique<TImagePixelData<PixelType>>(FIntPoint(W, H), std::move(Pixels));
}

TEST(ImageTransfer, TheThreePixelKindsArriveBottomRowFirstWithoutReordering)
{
    // Channels R (0) and A (3) wanted, to output channels 0 and 1.
    const FChannelPairs Pairs = Want({{0, 0}, {3, 1}});
    struct FCase
    {
        const char* Name;
        std::unique_ptr<FImagePixelData> Image;
        // Expected output (R-slot value, A-slot value) of pixel (x, y).
        std::pair<float, float> (*Expected)(int X, int Y);
    };
    FCase Cases[] = {
        // 8-bit: the first stored value is B; it is taken as channel 0 as is.
        {"Color",
            MakeImage<FColor>(2, 2,
                [](int X, int Y) {
                    return FColor{uint8(10 * X + 100 * Y), 7, 9, 255};
                }),
            [](int X, int Y) {
                return std::pair{float(10 * X + 100 * Y) * 0.003921569f, 1.f};
            }},
        {"Float16",
            MakeImage<FFloat16Color>(2, 2,
                [](int X, int Y) {
                    return FFloat16Color(FLinearColor{X + 2.f * Y, 0, 0, 0.5f});
                }),
            [](int X, int Y) {
                return std::pair{X + 2.f * Y, 0.5f};
            }},
        {"Float32",
            MakeImage<FLinearColor>(2, 2,
                [](int X, int Y) {
                    return FLinearColor{X + 0.25f * Y, 0, 0, -3.f};
                }),
            [](int X, int Y) {
                return std::pair{X + 0.25f * Y, -3.f};
            }},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        std::vector<float> Buffer(2 * 2 * 2, 0.f);
        ASSERT_EQ(CopyImage(Buffer, 2, 2, *Case.Image, Pairs, 2), ECopyResult::Copied);
        // The buffer's first pixel is the bottom-left one: image (0, 1).
        for (int Y = 0; Y < 2; ++Y)
            for (int X = 0; X < 2; ++X)
            {
                const size_t At = static_cast<size_t>(((1 - Y) * 2 + X) * 2);
                EXPECT_FLOAT_EQ(Buffer[At], Case.Expected(X, Y).first) << X << "," << Y;
                EXPECT_FLOAT_EQ(Buffer[At + 1], Case.Expected(X, Y).second) << X << "," << Y;
            }
    }
}

TEST(ImageTransfer, HalvesFollowTheEngineRule)
{
    const uint16 Bits[] = {0x7C00, 0xFC00, 0x7E00, 0x0001, 0x8000, 0x3C00};
    const float Expected[] = {65504.f, -65504.f, 65504.f, std::ldexp(1.f, -24), -0.f, 1.f};
    std::vector<FFloat16Color> Pixels(6);
    for (size_t I = 0; I < 6; ++I) Pixels[I].R.Encoded = Bits[I];
    const TImagePixelData<FFloat16Color> Image(FIntPoint(6, 1), Pixels);
    std::vector<float> Buffer(6, 1.f);
    ASSERT_EQ(CopyImage(Buffer, 6, 1, Image, Want({{0, 0}}), 1), ECopyResult::Copied);
    for (size_t I = 0; I < 6; ++I)
    {
        EXPECT_EQ(Buffer[I], Expected[I]) << std::hex << Bits[I];
        EXPECT_EQ(std::signbit(Buffer[I]), std::signbit(Expected[I])) << std::hex << Bits[I];
    }

    // Every half, through whichever conversion the machine uses, against
    // the engine's own.
    std::vector<FFloat16Color> All(16384);
    FFloat16 FFloat16Color::*const Members[] = {
        &FFloat16Color::R, &FFloat16Color::G, &FFloat16Color::B, &FFloat16Color::A};
    for (uint32 Bits = 0; Bits < 65536; ++Bits) (All[Bits / 4].*Members[Bits % 4]).Encoded = static_cast<uint16>(Bits);
    const TImagePixelData<FFloat16Color> Every(FIntPoint(16384, 1), All);
    std::vector<float> Out(65536);
    ASSERT_EQ(CopyImage(Out, 16384, 1, Every, Want({{0, 0}, {1, 1}, {2, 2}, {3, 3}}), 4), ECopyResult::Copied);
    size_t Different = 0;
    for (uint32 Bits = 0; Bits < 65536; ++Bits)
    {
        FFloat16 Half;
        Half.Encoded = static_cast<uint16>(Bits);
        Different += std::bit_cast<uint32>(Out[Bits]) != std::bit_cast<uint32>(Half.GetFloat()) ? 1 : 0;
    }
    EXPECT_EQ(Different, 0u);
}

TEST(ImageTransfer, AnImageOfAnotherSizeCopiesOnlyTheSharedRegion)
{
    // 3 x 3 image, value = 10 y + x, into a 2 x 4 buffer (wider rows of the
    // image and rows beyond it are left alone).
    const auto Image = MakeImage<FLinearColor>(3, 3, [](int X, int Y) {
        return FLinearColor{float(10 * Y + X), 0, 0, 0};
    });
    std::vector<float> Buffer(2 * 4, -1.f);
    ASSERT_EQ(CopyImage(Buffer, 2, 4, *Image, Want({{0, 0}}), 1), ECopyResult::Copied);
    // Output row r holds image row 3 - r; image rows 0..2 land in rows 3..1.
    const std::vector<float> Expected = {-1, -1, 20, 21, 10, 11, 0, 1};
    EXPECT_EQ(Buffer, Expected);

    const auto Small = MakeImage<FLinearColor>(1, 1, [](int, int) { return FLinearColor{5, 0, 0, 0}; });
    std::vector<float> Larger(3 * 2, 0.f);
    ASSERT_EQ(CopyImage(Larger, 3, 2, *Small, Want({{0, 0}}), 1), ECopyResult::Copied);
    EXPECT_EQ(Larger, (std::vector<float>{0, 0, 0, 5, 0, 0}));

    // An image rendered with overscan (a 2 x 1 frame with a border of 1)
    // gives the answer its frame, not its top-left corner.
    const auto Padded = MakeImage<FLinearColor>(4, 3, [](int X, int Y) {
        return FLinearColor{float(10 * Y + X), 0, 0, 0};
    });
    std::vector<float> Frame(2 * 1, -1.f);
    ASSERT_EQ(CopyImage(Frame, 2, 1, *Padded, Want({{0, 0}}), 1), ECopyResult::Copied);
    EXPECT_EQ(Frame, (std::vector<float>{11, 12}));
}

// An image the engine can hand over but the answer does not carry.
class FGrayImage : public FImagePixelData
{
public:
    FGrayImage() : FImagePixelData(FIntPoint(2, 1), EImagePixelType::Float32, ERGBFormat::Gray, 32, 1, nullptr) {}
    std::unique_ptr<FImagePixelData> CopyImageData() const override { return std::make_unique<FGrayImage>(); }

protected:
    const void* RawPixels(int64& OutCount) const override
    {
        OutCount = 2;
        return Values;
    }
    float Values[2] = {1.f, 2.f};
};

TEST(ImageTransfer, OtherPixelKindsCopyNothing)
{
    std::vector<float> Buffer(2, 0.f);
    EXPECT_EQ(CopyImage(Buffer, 2, 1, FGrayImage(), Want({{0, 0}}), 1), ECopyResult::UnsupportedType);
    EXPECT_EQ(Buffer, (std::vector<float>{0, 0}));
}

TEST(ImageTransfer, ChannelSelectionComparesPassNamesWithoutCase)
{
    orsem::RequestRender Render;
    auto Add = [&Render](const char* Pass, orsem::Channel Channel) {
        orsem::ChannelPair* Entry = Render.add_channel_list();
        Entry->set_pass_name(Pass);
        Entry->set_channel(Channel);
    };
    Add("rgba", orsem::B);
    Add("RGBA", orsem::R);
    Add("", orsem::G);
    Add("WorldDepth", orsem::R);
    Add("worlddepth", orsem::R);
    const FChannelSelection Selection = BuildChannelSelection(Render);
    ASSERT_EQ(Selection.size(), 2u);
    const FChannelPairs& Rgba = Selection.at("Rgba");
    EXPECT_EQ(Rgba[2], (std::pair<bool, int32>{true, 0}));
    EXPECT_EQ(Rgba[0], (std::pair<bool, int32>{true, 1}));
    EXPECT_FALSE(Rgba[1].first);
    // Listed twice: the later output channel wins, the earlier stays zero.
    EXPECT_EQ(Selection.at("WORLDDEPTH")[0], (std::pair<bool, int32>{true, 4}));
}

TEST(ImageTransfer, EncryptionPadsToWholeBlocksSoEveryFloatArrives)
{
    FLogCapture Log;
    for (const size_t Count : {size_t{0}, size_t{4}, size_t{6}, size_t{37}})
    {
        SCOPED_TRACE(Count);
        std::vector<float> Buffer(Count);
        for (size_t I = 0; I < Count; ++I) Buffer[I] = 0.5f + static_cast<float>(I);
        int32 Bytes = -1;
        const std::string Encrypted = EncryptPixels(Buffer, ImageAnswer::DefaultPassphrase, Bytes);
        EXPECT_EQ(Bytes, static_cast<int32>((Count * 4 + 15) / 16 * 16));
        ASSERT_EQ(Encrypted.size(), static_cast<size_t>(Bytes));

        orsem::RespondRender Answer;
        Answer.set_width(static_cast<int32>(Count));
        Answer.set_height(1);
        Answer.set_channels(1);
        Answer.set_image_size(Bytes);
        Answer.set_image(Encrypted);
        std::vector<float> Decrypted;
        std::string Error;
        ASSERT_TRUE(ImageAnswer::Decrypt(Answer, ImageAnswer::DefaultPassphrase, Decrypted, Error)) << Error;
        EXPECT_EQ(Decrypted, Buffer);
        // Another pass phrase gives other bytes.
        int32 OtherBytes = 0;
        if (Count > 0)
        {
            EXPECT_NE(EncryptPixels(Buffer, "another phrase", OtherBytes), Encrypted);
        }
    }
    EXPECT_EQ(Log.Count("Error in final encryption of image"), 0u);
}

TEST(ImageTransfer, TheStreamedAnswerIsTheSerialisedAnswerByteForByte)
{
    // The answer as one message: the buffer filled by CopyImage, encrypted
    // whole, serialised in its frame. The stream must put the same bytes on
    // the wire, whatever the sizes of the pieces it is asked for.
    struct FCase
    {
        int32 Width, Height, Channels;
    };
    // Padding to a block, a body length crossing a one-byte length, rows
    // that end inside a cipher block, and more bands than the stream holds
    // copied ahead (rows of an odd and of an even count of floats).
    const FCase Cases[] = {
        {1, 1, 1}, {3, 2, 3}, {2, 2, 8}, {301, 250, 1}, {300, 200, 5}, {301, 1000, 1}, {150, 1500, 3}};
    const auto Wide = std::shared_ptr<const FImagePixelData>(MakeImage<FLinearColor>(320, 240, [](int X, int Y) {
        return FLinearColor{X + 0.5f, float(Y), X * 0.25f - Y, 1.f + X + Y};
    }));
    const auto Narrow = std::shared_ptr<const FImagePixelData>(MakeImage<FFloat16Color>(2, 3, [](int X, int Y) {
        return FFloat16Color(FLinearColor{-1.f - X, 2.f + Y, 0.5f, 0.25f});
    }));
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(::testing::Message() << Case.Width << "x" << Case.Height << "x" << Case.Channels);
        const int32 C = Case.Channels;
        const FChannelPairs WidePairs = Want({{0, 0}, {3, C - 1}});
        const FChannelPairs NarrowPairs = Want({{1, C > 1 ? 1 : 0}});

        std::vector<float> Buffer(static_cast<size_t>(Case.Width) * Case.Height * C, 0.f);
        ASSERT_EQ(CopyImage(Buffer, Case.Width, Case.Height, *Wide, WidePairs, C), ECopyResult::Copied);
        ASSERT_EQ(CopyImage(Buffer, Case.Width, Case.Height, *Narrow, NarrowPairs, C), ECopyResult::Copied);
        int32 Bytes = 0;
        orsem::RespondWrapper Whole;
        orsem::RespondRender* Render = Whole.mutable_render();
        Render->set_width(Case.Width);
        Render->set_height(Case.Height);
        Render->set_channels(C);
        Render->set_image(EncryptPixels(Buffer, ImageAnswer::DefaultPassphrase, Bytes));
        Render->set_image_size(Bytes);
        const std::string Expected = WireFrame::MakeFrame(Whole.SerializeAsString());

        auto Source = std::make_unique<FImageAnswerSource>(Case.Width, Case.Height, C);
        Source->AddImage(Wide, WidePairs);
        Source->AddImage(Narrow, NarrowPairs);
        auto Encryptor = std::make_unique<FPixelEncryptor>();
        ASSERT_TRUE(Encryptor->Begin(ImageAnswer::DefaultPassphrase));
        FImageAnswerStream Stream(std::move(Source), std::move(Encryptor));
        EXPECT_EQ(Stream.GetFrameSize(), static_cast<int64>(Expected.size()));
        std::string Produced;
        const size_t Pieces[] = {64, 100, 4096, 777, 1 << 20};
        std::vector<uint8> Room(1 << 20);
        for (size_t Turn = 0; Produced.size() < Expected.size() + 1 && Turn < 100000; ++Turn)
        {
            const int64 Count = Stream.Produce(std::span<uint8>(Room.data(), Pieces[Turn % 5]));
            ASSERT_GE(Count, 0);
            if (Count == 0)
            {
                break;
            }
            Produced.append(reinterpret_cast<const char*>(Room.data()), static_cast<size_t>(Count));
        }
        ASSERT_EQ(Produced.size(), Expected.size());
        EXPECT_TRUE(Produced == Expected);
    }
}

TEST(ImageTransfer, AnswersOutsideTheBoundsAreRefusedBeforeAnything)
{
    struct FCase
    {
        int32 Width, Height, Channels;
        bool bToDisk;
        bool bAccepted;
    };
    const FCase Cases[] = {
        {160, 90, 4, false, true},
        {0, 90, 4, false, false},
        {160, -1, 4, false, false},
        {16385, 8, 1, false, false},
        {16384, 16384, 1, false, true},
        // Two float channels of the largest picture: 2 GiB, above the cap.
        {16384, 16384, 2, false, false},
        // Nothing comes back for a render to disk.
        {16384, 16384, 8, true, true},
        {0, 8, 0, true, false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(::testing::Message() << Case.Width << "x" << Case.Height << "x" << Case.Channels);
        orsem::RequestRender Render;
        Render.mutable_info()->set_output_width(Case.Width);
        Render.mutable_info()->set_output_height(Case.Height);
        for (int32 I = 0; I < Case.Channels; ++I) Render.add_channel_list()->set_pass_name("rgba");
        if (Case.bToDisk) Render.mutable_output_parameters()->set_file_path("/tmp/x.exr");
        std::string Error;
        EXPECT_EQ(CheckAnswerSize(Render, Error), Case.bAccepted) << Error;
        EXPECT_EQ(Error.empty(), Case.bAccepted);
    }
    EXPECT_LE(EncryptedPayloadSize(16384, 16384, 1) + 64, WireFrame::MaxAnswerSize);
}

TEST(ImageTransfer, TheCacheKeyHoldsWhatChangesThePicture)
{
    orsem::RequestWrapper Base;
    orsem::RequestRender* Render = Base.mutable_render();
    Render->mutable_info()->set_frame(3);
    Render->mutable_info()->set_output_width(16);
    Render->mutable_info()->set_output_height(9);
    Render->mutable_render_options()->mutable_knobs_trigger_rerender()->add_knobs()->set_name("spatialSampleCount");
    const std::string Key = UVeltrinCustomRenderManager::MakeCacheKey(Base);

    auto Changed = [&Base](auto Change) {
        orsem::RequestWrapper Request = Base;
        Change(*Request.mutable_render());
        return UVeltrinCustomRenderManager::MakeCacheKey(Request);
    };
    // Not part of the picture.
    EXPECT_EQ(Changed([](orsem::RequestRender& R) {
        R.mutable_render_options()->mutable_knobs_no_trigger_rerender()->add_knobs()->set_name("x");
    }),
        Key);
    EXPECT_EQ(Changed([](orsem::RequestRender& R) { R.add_channel_list()->set_pass_name("rgba"); }), Key);
    EXPECT_EQ(
        Changed([](orsem::RequestRender& R) { R.mutable_output_parameters()->set_file_path("/tmp/a.exr"); }), Key);
    // Part of it: every camera counts, one as much as two.
    EXPECT_NE(Changed([](orsem::RequestRender& R) { R.add_cameras()->set_frame(3); }), Key);
    EXPECT_NE(Changed([](orsem::RequestRender& R) { R.add_cameras()->set_frame(3); }),
        Changed([](orsem::RequestRender& R) { R.add_cameras()->set_frame(4); }));
    EXPECT_NE(Changed([](orsem::RequestRender& R) { R.mutable_info()->set_frame(4); }), Key);
    EXPECT_NE(Changed([](orsem::RequestRender& R) {
        R.mutable_render_options()->mutable_knobs_trigger_rerender()->add_knobs()->set_name("y");
    }),
        Key);
    EXPECT_NE(Changed([](orsem::RequestRender& R) {
        R.mutable_commands()->add_variables()->set_name("r.MotionBlur.Amount");
    }),
        Key);
}

} // namespace
