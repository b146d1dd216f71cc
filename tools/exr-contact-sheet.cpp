// exr-contact-sheet: one PNG that shows every layer of a multi-layer EXR, each
// tile captioned with its layer name, so the layers of a render to disk can
// be looked at (and documented) without a compositor.
//
// Display rules, per layer: object-id layers (named by a "cryptomatte/*/name"
// attribute) show each id in its own colour, weighted by its coverage; a layer whose values all lie in
// 0..1 is shown as it is; any other layer (depth, positions, normals) is
// stretched from its 1st to its 99th percentile so its shape is visible.
#include "PreviewImage.h"

#include <CLI/CLI.hpp>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfStringAttribute.h>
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

// The layer's tile as 8-bit RGB, Width x Height, rows from the top.
std::vector<uint8_t> ShowLayer(Imf::InputFile& File, const FLayer& Layer, int Width, int Height)
{
    const Imath::Box2i Window = File.header().dataWindow();
    const size_t Pixels = size_t(Width) * Height;
    std::vector<std::vector<float>> Planes(Layer.Channels.size(), std::vector<float>(Pixels));
    Imf::FrameBuffer Buffer;
    TavikPreview::FPassView View;
    View.Width = Width;
    View.Height = Height;
    View.RowStride = Width;
    for (size_t C = 0; C < Planes.size(); ++C)
    {
        char* Base = reinterpret_cast<char*>(Planes[C].data()) -
                     (ptrdiff_t(Window.min.x) + ptrdiff_t(Window.min.y) * Width) * ptrdiff_t(sizeof(float));
        Buffer.insert(Layer.Channels[C], Imf::Slice(Imf::FLOAT, Base, sizeof(float), sizeof(float) * size_t(Width)));
        if (C < 4) View.Channel[View.Count++] = Planes[C].data();
    }
    File.setFrameBuffer(Buffer);
    File.readPixels(Window.min.y, Window.max.y);
    return TavikPreview::ShowPass(View, Layer.bObjectIds ? TavikPreview::ELook::ObjectIds : TavikPreview::ELook::Fit);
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

    TavikPreview::FSheetLayout Layout;
    std::string Error;
    if (!TavikPreview::PlanSheet(int(Layers.size()), Width, Height, Options.Columns, Options.Scale, Layout, Error))
    {
        std::fprintf(stderr, "exr-contact-sheet: %s; use fewer --columns or a smaller --scale\n", Error.c_str());
        return 2;
    }
    const std::string Title = std::filesystem::path(Options.Input).filename().string() + "  " + std::to_string(Width) +
                              "x" + std::to_string(Height) + ", " + std::to_string(Layers.size()) + " layers";
    TavikPreview::FCanvas Sheet = TavikPreview::StartSheet(Layout, Title);
    for (size_t I = 0; I < Layers.size(); ++I)
    {
        const std::string Label = Layers[I].Name + (Layers[I].bObjectIds ? " (ids)" : "");
        TavikPreview::PlaceTile(Sheet, Layout, I, ShowLayer(File, Layers[I], Width, Height), Label);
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
