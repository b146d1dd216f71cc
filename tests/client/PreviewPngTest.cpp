// What a PNG preview shows of each kind of pass, and the contact sheet that
// several passes make, on images of a few pixels.
#include "RenderCommand.h"
#include "TestProject.h"

#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

orsem::ChannelPair Pair(const std::string& Pass, orsem::Channel Channel)
{
    orsem::ChannelPair P;
    P.set_pass_name(Pass);
    P.set_channel(Channel);
    return P;
}

struct FPng
{
    int Width = 0;
    int Height = 0;
    std::vector<unsigned char> Rgba;

    const unsigned char* At(int X, int Y) const { return &Rgba[(size_t(Y) * size_t(Width) + size_t(X)) * 4]; }
};

// The preview WritePreviewPng writes of Pixels, read back; empty (Error
// saying why) when it writes none.
FPng Preview(int Width, int Height, const std::vector<orsem::ChannelPair>& Channels, const std::vector<float>& Pixels,
    std::string& Error)
{
    FTempDir Temp;
    const std::string Path = Temp.Path() + "/preview.png";
    FPng Png;
    if (!TavikClient::WritePreviewPng(Path, Width, Height, Channels, Pixels, Error)) return Png;
    int ChannelsRead = 0;
    unsigned char* Bytes = stbi_load(Path.c_str(), &Png.Width, &Png.Height, &ChannelsRead, 4);
    if (Bytes)
    {
        Png.Rgba.assign(Bytes, Bytes + size_t(Png.Width) * size_t(Png.Height) * 4);
        stbi_image_free(Bytes);
    }
    return Png;
}

// One pass of four pixels in a row; Pixel[X] holds R, G, B.
struct FPassCase
{
    const char* Pass;
    float Pixel[4][3];
    unsigned char Expected[4][3];
};

TEST(PreviewPng, EachKindOfPassIsShownForAScreen)
{
    const float Inf = std::numeric_limits<float>::infinity();
    const FPassCase Cases[] = {
        // Linear mid-grey is 118 once sRGB-encoded (46 if written linear);
        // above 1 clamps, negatives are black.
        {"rgba", {{0.18f, 0.18f, 0.18f}, {0.f, 1.f, 0.5f}, {2.f, -1.f, 0.0031308f}, {0.18f, 0.18f, 0.18f}},
            {{118, 118, 118}, {0, 255, 188}, {255, 0, 10}, {118, 118, 118}}},
        // Normals -1..1 become 0..1; negatives are not black.
        {"WorldNormal", {{-1.f, 0.f, 1.f}, {1.f, 0.f, -1.f}, {0.f, 0.f, 0.f}, {-0.5f, 0.5f, 0.f}},
            {{0, 128, 255}, {255, 128, 0}, {128, 128, 128}, {64, 191, 128}}},
        // A depth ramp far above 1 spans the whole range, an infinite
        // (empty) pixel aside, rather than clamping to white.
        {"WorldDepth", {{100.f, 100.f, 100.f}, {3400.f, 3400.f, 3400.f}, {10000.f, 10000.f, 10000.f}, {Inf, Inf, Inf}},
            {{0, 0, 0}, {85, 85, 85}, {255, 255, 255}, {0, 0, 0}}},
        // Cube faces of the main image are main images too.
        {"rgba_cube_front", {{0.18f, 0.18f, 0.18f}, {1.f, 1.f, 1.f}, {0.f, 0.f, 0.f}, {0.5f, 0.5f, 0.5f}},
            {{118, 118, 118}, {255, 255, 255}, {0, 0, 0}, {188, 188, 188}}},
    };
    for (const FPassCase& Case : Cases)
    {
        const std::vector<orsem::ChannelPair> Channels = {
            Pair(Case.Pass, orsem::R), Pair(Case.Pass, orsem::G), Pair(Case.Pass, orsem::B)};
        std::vector<float> Pixels;
        for (const auto& Pixel : Case.Pixel) Pixels.insert(Pixels.end(), Pixel, Pixel + 3);
        std::string Error;
        const FPng Png = Preview(4, 1, Channels, Pixels, Error);
        ASSERT_TRUE(Error.empty()) << Case.Pass << ": " << Error;
        ASSERT_EQ(Png.Width, 4) << Case.Pass;
        ASSERT_EQ(Png.Height, 1) << Case.Pass;
        for (int X = 0; X < 4; ++X)
        {
            for (int K = 0; K < 3; ++K)
            {
                EXPECT_EQ(Png.At(X, 0)[K], Case.Expected[X][K]) << Case.Pass << " pixel " << X << " channel " << K;
            }
            EXPECT_EQ(Png.At(X, 0)[3], 255) << Case.Pass << " has no alpha: opaque";
        }
    }
}

TEST(PreviewPng, MainImageKeepsItsAlphaAndRowsRunFromTheTop)
{
    // Buffer rows start at the bottom: the bottom pixel is half covered.
    const std::vector<orsem::ChannelPair> Channels = {
        Pair("rgba", orsem::R), Pair("rgba", orsem::G), Pair("rgba", orsem::B), Pair("rgba", orsem::A)};
    const std::vector<float> Pixels = {0.f, 0.f, 0.f, 0.5f, 1.f, 1.f, 1.f, 1.f};
    std::string Error;
    const FPng Png = Preview(1, 2, Channels, Pixels, Error);
    ASSERT_TRUE(Error.empty()) << Error;
    ASSERT_EQ(Png.Height, 2);
    EXPECT_EQ(Png.At(0, 0)[0], 255);
    EXPECT_EQ(Png.At(0, 0)[3], 255);
    EXPECT_EQ(Png.At(0, 1)[0], 0);
    EXPECT_EQ(Png.At(0, 1)[3], 128);
}

TEST(PreviewPng, ObjectIdsShowEachIdInItsColourWeightedByCoverage)
{
    // (id, coverage) in R, G and in B, A: one id fully, the same id half
    // covered, no id.
    const std::string Pass = "ActorHitProxyMask00";
    const std::vector<orsem::ChannelPair> Channels = {
        Pair(Pass, orsem::R), Pair(Pass, orsem::G), Pair(Pass, orsem::B), Pair(Pass, orsem::A)};
    const std::vector<float> Pixels = {1.5f, 1.f, 0.f, 0.f, 1.5f, 0.5f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f};
    std::string Error;
    const FPng Png = Preview(3, 1, Channels, Pixels, Error);
    ASSERT_TRUE(Error.empty()) << Error;
    ASSERT_EQ(Png.Width, 3);
    for (int K = 0; K < 3; ++K)
    {
        EXPECT_GE(Png.At(0, 0)[K], 64) << "no id colour is dark, channel " << K;
        EXPECT_NEAR(Png.At(1, 0)[K], Png.At(0, 0)[K] / 2, 1) << "half coverage, channel " << K;
        EXPECT_EQ(Png.At(2, 0)[K], 0) << "no id, channel " << K;
    }
    EXPECT_EQ(Png.At(0, 0)[3], 255);
}

TEST(PreviewPng, SeveralPassesMakeOneCaptionedSheet)
{
    // 4 x 2 tiles, two in a row: an 8-pixel margin around and between
    // tiles, a 30-pixel title line and a 30-pixel caption under each row.
    const int W = 4;
    const int H = 2;
    const std::vector<orsem::ChannelPair> Channels = {Pair("rgba", orsem::R), Pair("rgba", orsem::G),
        Pair("rgba", orsem::B), Pair("WorldNormal", orsem::R), Pair("WorldNormal", orsem::G),
        Pair("WorldNormal", orsem::B)};
    std::vector<float> Pixels;
    for (int P = 0; P < W * H; ++P) Pixels.insert(Pixels.end(), {0.18f, 0.18f, 0.18f, -1.f, 0.f, 1.f});
    std::string Error;
    const FPng Png = Preview(W, H, Channels, Pixels, Error);
    ASSERT_TRUE(Error.empty()) << Error;
    EXPECT_EQ(Png.Width, 8 + 2 * (W + 8));
    EXPECT_EQ(Png.Height, 30 + H + 30);
    ASSERT_EQ(Png.Rgba.size(), size_t(Png.Width) * size_t(Png.Height) * 4);
    // Each tile is shown as a one-pass preview would show it.
    for (int Y = 30; Y < 30 + H; ++Y)
    {
        for (int X = 0; X < W; ++X)
        {
            EXPECT_EQ(Png.At(8 + X, Y)[0], 118);
            const unsigned char* Normal = Png.At(8 + W + 8 + X, Y);
            EXPECT_EQ(Normal[0], 0);
            EXPECT_EQ(Normal[1], 128);
            EXPECT_EQ(Normal[2], 255);
        }
    }
}

TEST(PreviewPng, SheetTooLargeIsRefusedNamingTheLimit)
{
    // Five passes of 4100 x 1, four to a row, would make a sheet 16440 pixels wide.
    std::vector<orsem::ChannelPair> Channels;
    for (const char* Pass : {"rgba", "A", "B", "C", "D"}) Channels.push_back(Pair(Pass, orsem::R));
    const std::vector<float> Pixels(4100 * Channels.size(), 0.5f);
    std::string Error;
    EXPECT_TRUE(Preview(4100, 1, Channels, Pixels, Error).Rgba.empty());
    EXPECT_NE(Error.find("larger than 16384 on a side"), std::string::npos) << Error;
}

} // namespace
