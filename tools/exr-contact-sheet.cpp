// exr-contact-sheet: one PNG that shows every layer of a multi-layer EXR, each
// tile captioned with its layer name, so the layers of a render to disk can
// be looked at (and documented) without a compositor.
//
// Display rules, per layer: object-id layers (named by a "cryptomatte/*/name"
// attribute) show each id in its own colour, weighted by its coverage; a layer whose values all lie in
// 0..1 is shown as it is; any other layer (depth, positions, normals) is
// stretched from its 1st to its 99th percentile so its shape is visible.
#include <CLI/CLI.hpp>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfStringAttribute.h>
#include <stb/stb_easy_font.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

struct FLayer
{
    std::string Name;
    // Shown: R, G, B (or the only channel); id layers also A.
    std::vector<std::string> Channels;
    bool bObjectIds = false;
};

struct FOptions
{
    std::string Input;
    std::string Output;
    int Columns = 4;
    int Scale = 1;
};

struct FCanvas
{
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Rgb;

    void Fill(int X0, int Y0, int X1, int Y1, const uint8_t Colour[3])
    {
        for (int Y = std::max(Y0, 0); Y < std::min(Y1, Height); ++Y)
        {
            for (int X = std::max(X0, 0); X < std::min(X1, Width); ++X)
            {
                std::memcpy(&Rgb[(size_t(Y) * Width + X) * 3], Colour, 3);
            }
        }
    }

    // ASCII text with its top-left corner at (X, Y), each font pixel Scale wide.
    void Text(int X, int Y, const std::string& Text, int Scale, const uint8_t Colour[3])
    {
        std::vector<char> Vertices(Text.size() * 300 + 64);
        std::string Copy = Text;
        const int Quads = stb_easy_font_print(0, 0, Copy.data(), nullptr, Vertices.data(), int(Vertices.size()));
        for (int Q = 0; Q < Quads; ++Q)
        {
            // Four vertices of 16 bytes (x, y, z, colour); 0 and 2 are opposite corners.
            float Corner[2][2];
            std::memcpy(Corner[0], &Vertices[size_t(Q) * 64], sizeof(Corner[0]));
            std::memcpy(Corner[1], &Vertices[size_t(Q) * 64 + 32], sizeof(Corner[1]));
            Fill(X + int(Corner[0][0] * Scale), Y + int(Corner[0][1] * Scale), X + int(Corner[1][0] * Scale),
                Y + int(Corner[1][1] * Scale), Colour);
        }
    }
};

std::string LayerOf(const std::string& Channel)
{
    const size_t Dot = Channel.rfind('.');
    return Dot == std::string::npos ? std::string() : Channel.substr(0, Dot);
}

std::string LetterOf(const std::string& Channel)
{
    const size_t Dot = Channel.rfind('.');
    return Dot == std::string::npos ? Channel : Channel.substr(Dot + 1);
}

// Layers in the file's order with the main image ("rgba" or the unnamed
// layer) first; the channels shown are R, G, B when present, else the first.
std::vector<FLayer> ListLayers(const Imf::Header& Header)
{
    std::vector<std::string> IdLayerPrefixes;
    for (auto Attribute = Header.begin(); Attribute != Header.end(); ++Attribute)
    {
        const std::string Name = Attribute.name();
        const auto* Text = dynamic_cast<const Imf::StringAttribute*>(&Attribute.attribute());
        if (Text && Name.rfind("cryptomatte/", 0) == 0 && Name.size() > 5 && Name.substr(Name.size() - 5) == "/name")
        {
            IdLayerPrefixes.push_back(Text->value());
        }
    }
    std::map<std::string, std::map<std::string, std::string>> LettersOfLayer;
    std::vector<std::string> Order;
    for (auto Channel = Header.channels().begin(); Channel != Header.channels().end(); ++Channel)
    {
        const std::string Layer = LayerOf(Channel.name());
        if (!LettersOfLayer.count(Layer)) Order.push_back(Layer);
        LettersOfLayer[Layer][LetterOf(Channel.name())] = Channel.name();
    }
    std::stable_partition(
        Order.begin(), Order.end(), [](const std::string& Name) { return Name.empty() || Name == "rgba"; });
    std::vector<FLayer> Layers;
    for (const std::string& Name : Order)
    {
        FLayer Layer;
        Layer.Name = Name.empty() ? "(main image)" : Name;
        const auto& Letters = LettersOfLayer[Name];
        for (const std::string& Prefix : IdLayerPrefixes)
        {
            Layer.bObjectIds = Layer.bObjectIds || (!Prefix.empty() && Name.rfind(Prefix, 0) == 0);
        }
        // An id layer holds two ranks: (id, coverage) in R, G and in B, A.
        const bool bTwoRanks =
            Layer.bObjectIds && Letters.count("R") && Letters.count("G") && Letters.count("B") && Letters.count("A");
        for (const char* Letter : {"R", "G", "B", "A"})
        {
            if (Letters.count(Letter) && (bTwoRanks || std::strcmp(Letter, "A") != 0))
            {
                Layer.Channels.push_back(Letters.at(Letter));
            }
        }
        if (Layer.Channels.empty()) Layer.Channels.push_back(Letters.begin()->second);
        Layer.bObjectIds = Layer.bObjectIds && (bTwoRanks || Layer.Channels.size() >= 2);
        Layers.push_back(Layer);
    }
    return Layers;
}

// A stable, saturated colour for an id's bit pattern; no id is black.
void IdColour(float Id, uint8_t Out[3])
{
    uint32_t Bits = 0;
    std::memcpy(&Bits, &Id, sizeof(Bits));
    Bits ^= Bits >> 16;
    Bits *= 0x7feb352dU;
    Bits ^= Bits >> 15;
    Bits *= 0x846ca68bU;
    Bits ^= Bits >> 16;
    for (int C = 0; C < 3; ++C) Out[C] = uint8_t(64 + ((Bits >> (8 * C)) & 0xff) * 191 / 255);
}

uint8_t ToByte(float Value)
{
    return uint8_t(std::lround(std::clamp(std::isfinite(Value) ? Value : 0.f, 0.f, 1.f) * 255.f));
}

// The layer's tile as 8-bit RGB, Width x Height, rows from the top.
std::vector<uint8_t> ShowLayer(Imf::InputFile& File, const FLayer& Layer, int Width, int Height)
{
    const Imath::Box2i Window = File.header().dataWindow();
    const size_t Pixels = size_t(Width) * Height;
    std::vector<std::vector<float>> Planes(Layer.Channels.size(), std::vector<float>(Pixels));
    Imf::FrameBuffer Buffer;
    for (size_t C = 0; C < Planes.size(); ++C)
    {
        char* Base = reinterpret_cast<char*>(Planes[C].data()) -
                     (ptrdiff_t(Window.min.x) + ptrdiff_t(Window.min.y) * Width) * ptrdiff_t(sizeof(float));
        Buffer.insert(Layer.Channels[C], Imf::Slice(Imf::FLOAT, Base, sizeof(float), sizeof(float) * size_t(Width)));
    }
    File.setFrameBuffer(Buffer);
    File.readPixels(Window.min.y, Window.max.y);

    std::vector<uint8_t> Rgb(Pixels * 3, 0);
    if (Layer.bObjectIds)
    {
        // Each id's colour weighted by its coverage, summed over the layer's
        // ranks, as a matte preview shows them.
        for (size_t P = 0; P < Pixels; ++P)
        {
            float Sum[3] = {0.f, 0.f, 0.f};
            for (size_t Rank = 0; Rank + 1 < Planes.size(); Rank += 2)
            {
                if (Planes[Rank][P] == 0.f) continue;
                uint8_t Colour[3];
                IdColour(Planes[Rank][P], Colour);
                const float Coverage =
                    std::isfinite(Planes[Rank + 1][P]) ? std::clamp(Planes[Rank + 1][P], 0.f, 1.f) : 0.f;
                for (int C = 0; C < 3; ++C) Sum[C] += Colour[C] * Coverage;
            }
            for (int C = 0; C < 3; ++C) Rgb[P * 3 + C] = uint8_t(std::min(Sum[C], 255.f));
        }
        return Rgb;
    }
    std::vector<float> Finite;
    Finite.reserve(Pixels * Planes.size());
    for (const auto& Plane : Planes)
    {
        for (const float Value : Plane)
        {
            if (std::isfinite(Value)) Finite.push_back(Value);
        }
    }
    float Low = 0.f, High = 1.f;
    if (!Finite.empty() && (*std::min_element(Finite.begin(), Finite.end()) < 0.f ||
                               *std::max_element(Finite.begin(), Finite.end()) > 1.f))
    {
        const auto At = [&Finite](double Fraction) {
            const size_t Index = std::min(Finite.size() - 1, size_t(Fraction * double(Finite.size() - 1)));
            std::nth_element(Finite.begin(), Finite.begin() + ptrdiff_t(Index), Finite.end());
            return Finite[Index];
        };
        Low = At(0.01);
        High = At(0.99);
        if (!(High > Low)) High = Low + 1.f;
    }
    for (size_t P = 0; P < Pixels; ++P)
    {
        for (int C = 0; C < 3; ++C)
        {
            const float Value = Planes[std::min(size_t(C), Planes.size() - 1)][P];
            Rgb[P * 3 + C] = ToByte((Value - Low) / (High - Low));
        }
    }
    return Rgb;
}

int Run(const FOptions& Options)
{
    Imf::InputFile File(Options.Input.c_str());
    const Imath::Box2i Window = File.header().dataWindow();
    const int Width = Window.max.x - Window.min.x + 1;
    const int Height = Window.max.y - Window.min.y + 1;
    const std::vector<FLayer> Layers = ListLayers(File.header());
    if (Layers.empty())
    {
        std::fprintf(stderr, "exr-contact-sheet: %s has no channels\n", Options.Input.c_str());
        return 1;
    }

    const int Margin = 8;
    const int TextScale = 2;
    const int Caption = 7 * TextScale + 2 * Margin;
    const int TileWidth = Width * Options.Scale;
    const int TileHeight = Height * Options.Scale;
    const int Columns = std::min<int>(Options.Columns, int(Layers.size()));
    const int Rows = (int(Layers.size()) + Columns - 1) / Columns;
    const int64_t SheetWidth = Margin + int64_t(Columns) * (int64_t(TileWidth) + Margin);
    const int64_t SheetHeight = Caption + int64_t(Rows) * (int64_t(TileHeight) + Caption);
    constexpr int64_t LargestSide = 16384;
    if (SheetWidth > LargestSide || SheetHeight > LargestSide)
    {
        std::fprintf(stderr,
            "exr-contact-sheet: a sheet of %lld x %lld pixels is larger than %lld on a side; use fewer "
            "--columns or a smaller --scale\n",
            (long long)SheetWidth, (long long)SheetHeight, (long long)LargestSide);
        return 2;
    }
    FCanvas Sheet;
    Sheet.Width = int(SheetWidth);
    Sheet.Height = int(SheetHeight);
    Sheet.Rgb.assign(size_t(Sheet.Width) * Sheet.Height * 3, 0);
    const uint8_t Background[3] = {32, 32, 36};
    const uint8_t Ink[3] = {230, 230, 230};
    Sheet.Fill(0, 0, Sheet.Width, Sheet.Height, Background);
    const std::string Title = std::filesystem::path(Options.Input).filename().string() + "  " + std::to_string(Width) +
                              "x" + std::to_string(Height) + ", " + std::to_string(Layers.size()) + " layers";
    Sheet.Text(Margin, Margin, Title, TextScale, Ink);

    for (size_t I = 0; I < Layers.size(); ++I)
    {
        const std::vector<uint8_t> Tile = ShowLayer(File, Layers[I], Width, Height);
        const int Left = Margin + int(I % Columns) * (TileWidth + Margin);
        const int Top = Caption + int(I / Columns) * (TileHeight + Caption);
        for (int Y = 0; Y < TileHeight; ++Y)
        {
            for (int X = 0; X < TileWidth; ++X)
            {
                const size_t From = (size_t(Y / Options.Scale) * Width + X / Options.Scale) * 3;
                std::memcpy(&Sheet.Rgb[(size_t(Top + Y) * Sheet.Width + Left + X) * 3], &Tile[From], 3);
            }
        }
        const std::string Label = Layers[I].Name + (Layers[I].bObjectIds ? " (ids)" : "");
        Sheet.Text(Left, Top + TileHeight + Margin / 2, Label, TextScale, Ink);
    }
    if (!stbi_write_png(Options.Output.c_str(), Sheet.Width, Sheet.Height, 3, Sheet.Rgb.data(), Sheet.Width * 3))
    {
        std::fprintf(stderr, "exr-contact-sheet: %s could not be written\n", Options.Output.c_str());
        return 1;
    }
    std::printf("Wrote %s: %zu layers of %s, %d x %d\n", Options.Output.c_str(), Layers.size(), Options.Input.c_str(),
        Sheet.Width, Sheet.Height);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    FOptions Options;
    CLI::App App{"exr-contact-sheet: a PNG with every layer of an EXR file, each captioned with its name."};
    App.add_option("input", Options.Input, "EXR file to show")->required()->check(CLI::ExistingFile);
    App.add_option("-o,--output", Options.Output, "PNG to write")->required();
    App.add_option("--columns", Options.Columns, "Tiles per row")->capture_default_str()->check(CLI::Range(1, 64));
    App.add_option("--scale", Options.Scale, "Whole-number enlargement of each tile")
        ->capture_default_str()
        ->check(CLI::Range(1, 16));
    CLI11_PARSE(App, argc, argv);
    try
    {
        return Run(Options);
    }
    catch (const std::exception& Error)
    {
        std::fprintf(stderr, "exr-contact-sheet: %s: %s\n", Options.Input.c_str(), Error.what());
        return 1;
    }
}
