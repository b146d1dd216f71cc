// exr-contact-sheet on a small file made here: tile order, the three display
// rules (as is, stretched, object ids) and the refusals.
#include "TestProcess.h"
#include "TestProject.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfStringAttribute.h>
#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

namespace {

constexpr int Width = 8;
constexpr int Height = 4;
constexpr int Scale = 4;
// The sheet's layout: an 8-pixel margin, captions 30 pixels high (text at
// twice the font's 7 pixels, a margin above and below).
constexpr int Margin = 8;
constexpr int Caption = 30;

float IdOf(uint32_t Bits)
{
    float Id = 0.f;
    std::memcpy(&Id, &Bits, sizeof(Id));
    return Id;
}

// "Depth" (one channel, 0 to 700 from left to right), "Mask00" (two ids on
// the left half, none on the right) and "rgba" (pure red), all FLOAT.
void WriteSample(const std::string& Path)
{
    std::map<std::string, std::vector<float>> Planes;
    for (const char* Name :
        {"Depth.R", "Mask00.R", "Mask00.G", "Mask00.B", "Mask00.A", "rgba.R", "rgba.G", "rgba.B", "rgba.A"})
    {
        Planes[Name].assign(Width * Height, 0.f);
    }
    for (int Y = 0; Y < Height; ++Y)
    {
        for (int X = 0; X < Width; ++X)
        {
            const int P = Y * Width + X;
            Planes["Depth.R"][P] = 100.f * X;
            Planes["rgba.R"][P] = 1.f;
            Planes["rgba.A"][P] = 1.f;
            if (X < Width / 2)
            {
                Planes["Mask00.R"][P] = IdOf(Y < Height / 2 ? 0x4a2f1c3bU : 0x19e0aa01U);
                Planes["Mask00.G"][P] = 1.f;
            }
        }
    }
    Imf::Header Header(Width, Height);
    Header.insert("cryptomatte/abc1234/name", Imf::StringAttribute("Mask"));
    Imf::FrameBuffer Buffer;
    for (auto& [Name, Plane] : Planes)
    {
        Header.channels().insert(Name, Imf::Channel(Imf::FLOAT));
        Buffer.insert(
            Name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(Plane.data()), sizeof(float), sizeof(float) * Width));
    }
    Imf::OutputFile File(Path.c_str(), Header);
    File.setFrameBuffer(Buffer);
    File.writePixels(Height);
}

struct FSheet
{
    int Width = 0;
    int Height = 0;
    std::vector<unsigned char> Rgb;
    // The colour of pixel (X, Y) of the layer shown in tile Index.
    std::vector<int> At(int Index, int Columns, int X, int Y) const
    {
        const int Left = Margin + (Index % Columns) * (::Width * Scale + Margin) + X * Scale;
        const int Top = Caption + (Index / Columns) * (::Height * Scale + Caption) + Y * Scale;
        const unsigned char* Pixel = &Rgb[(size_t(Top) * Width + Left) * 3];
        return {Pixel[0], Pixel[1], Pixel[2]};
    }
};

bool ReadPng(const std::string& Path, FSheet& Out)
{
    int Components = 0;
    unsigned char* Data = stbi_load(Path.c_str(), &Out.Width, &Out.Height, &Components, 3);
    if (!Data) return false;
    Out.Rgb.assign(Data, Data + size_t(Out.Width) * Out.Height * 3);
    stbi_image_free(Data);
    return true;
}

TEST(ContactSheet, ShowsEachLayerByItsKindMainImageFirst)
{
    FTempDir Dir;
    const std::string Exr = Dir.Path() + "/sample.exr";
    const std::string Png = Dir.Path() + "/sheet.png";
    WriteSample(Exr);
    const FRunResult Run =
        RunProgram(TAVIK_CONTACT_SHEET_BINARY, {Exr, "-o", Png, "--columns", "2", "--scale", std::to_string(Scale)});
    ASSERT_EQ(Run.ExitStatus, 0) << Run.Stdout << Run.Stderr;
    EXPECT_NE(Run.Stdout.find("3 layers"), std::string::npos) << Run.Stdout;
    FSheet Sheet;
    ASSERT_TRUE(ReadPng(Png, Sheet));
    // Two columns, two rows of tiles.
    EXPECT_EQ(Sheet.Width, Margin + 2 * (Width * Scale + Margin));
    EXPECT_EQ(Sheet.Height, Caption + 2 * (Height * Scale + Caption));

    // Tile 0: the main image as it is.
    EXPECT_EQ(Sheet.At(0, 2, 3, 1), (std::vector<int>{255, 0, 0}));
    // Tile 1: depth, far outside 0..1, stretched into a visible ramp.
    const std::vector<int> Near = Sheet.At(1, 2, 0, 0);
    const std::vector<int> Middle = Sheet.At(1, 2, 4, 0);
    const std::vector<int> Far = Sheet.At(1, 2, Width - 1, 0);
    EXPECT_LT(Near[0], 10);
    EXPECT_GT(Far[0], 245);
    EXPECT_GT(Middle[0], Near[0] + 60);
    EXPECT_LT(Middle[0], Far[0] - 60);
    EXPECT_EQ(Near[0], Near[1]) << "a one-channel layer is grey";
    // Tile 2: object ids, each in a colour of its own; no id is black.
    const std::vector<int> First = Sheet.At(2, 2, 0, 0);
    const std::vector<int> Second = Sheet.At(2, 2, 0, Height - 1);
    EXPECT_NE(First, Second);
    EXPECT_GT(First[0] + First[1] + First[2], 150);
    EXPECT_EQ(Sheet.At(2, 2, Width - 1, 0), (std::vector<int>{0, 0, 0}));
}

TEST(ContactSheet, RefusesWhatItCannotShow)
{
    FTempDir Dir;
    const std::string NotExr = Dir.Path() + "/notes.exr";
    std::ofstream(NotExr) << "not an image";
    const FRunResult Bad = RunProgram(TAVIK_CONTACT_SHEET_BINARY, {NotExr, "-o", Dir.Path() + "/a.png"});
    EXPECT_EQ(Bad.ExitStatus, 1);
    EXPECT_NE(Bad.Stderr.find(NotExr), std::string::npos) << Bad.Stderr;
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() + "/a.png"));

    // A sheet over 16384 pixels on a side is refused before it is drawn.
    const std::string Wide = Dir.Path() + "/wide.exr";
    {
        std::vector<float> Row(4100, 0.5f);
        Imf::Header Header(int(Row.size()), 1);
        Header.channels().insert("Y", Imf::Channel(Imf::FLOAT));
        Imf::FrameBuffer Buffer;
        Buffer.insert("Y",
            Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(Row.data()), sizeof(float), sizeof(float) * Row.size()));
        Imf::OutputFile File(Wide.c_str(), Header);
        File.setFrameBuffer(Buffer);
        File.writePixels(1);
    }
    const FRunResult Large =
        RunProgram(TAVIK_CONTACT_SHEET_BINARY, {Wide, "-o", Dir.Path() + "/b.png", "--scale", "4"});
    EXPECT_EQ(Large.ExitStatus, 2);
    EXPECT_NE(Large.Stderr.find("larger than 16384 on a side"), std::string::npos) << Large.Stderr;
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() + "/b.png"));

    const std::string Exr = Dir.Path() + "/sample.exr";
    WriteSample(Exr);
    const FRunResult Unwritable =
        RunProgram(TAVIK_CONTACT_SHEET_BINARY, {Exr, "-o", Dir.Path() + "/no/such/dir/c.png"});
    EXPECT_EQ(Unwritable.ExitStatus, 1);
    EXPECT_NE(Unwritable.Stderr.find("could not be written"), std::string::npos) << Unwritable.Stderr;
}

} // namespace
