#pragma once

// 8-bit pictures of float render passes, shared by the client's PNG previews
// and the contact-sheet tool so both show a pass the same way.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TavikPreview {

// How a pass's floats become display bytes.
enum class ELook
{
    // A picture meant for a screen (the main image): sRGB-encoded, clamped 0..1.
    Display,
    // Unit vectors: -1..1 shown as 0..1 (n x 0.5 + 0.5).
    Normal,
    // Values within 0..1 as they are; any other pass (depth, positions)
    // stretched from its 1st to its 99th percentile so its shape is visible.
    Fit,
    // Ranks of (id, coverage) in channel pairs: each id in its own colour,
    // weighted by its coverage.
    ObjectIds,
};

// The channels shown of one pass inside a float buffer. Channel[K] points at
// the top-left value of the K-th channel shown (R, G, B, then A for ids);
// strides are in floats and may be negative (a buffer whose rows start at the
// bottom). A pass of fewer than three channels repeats its last one.
struct FPassView
{
    const float* Channel[4] = {nullptr, nullptr, nullptr, nullptr};
    int Count = 0;
    int Width = 0;
    int Height = 0;
    ptrdiff_t PixelStride = 1;
    ptrdiff_t RowStride = 0;

    float At(int K, int X, int Y) const { return Channel[K][ptrdiff_t(Y) * RowStride + ptrdiff_t(X) * PixelStride]; }
};

// The look of a pass the client receives, from its name: the main image (and
// its cube faces and stencil layers), normals, object ids, else Fit.
ELook LookOfPassName(const std::string& Name);

// The sRGB transfer function of a linear value, clamped 0..1, as a byte.
uint8_t SrgbByte(float Linear);

// The pass as 8-bit RGB, Width x Height, rows from the top.
std::vector<uint8_t> ShowPass(const FPassView& Pass, ELook Look);

struct FCanvas
{
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Rgb;

    void Fill(int X0, int Y0, int X1, int Y1, const uint8_t Colour[3]);
    // ASCII text with its top-left corner at (X, Y), each font pixel Scale wide.
    void Text(int X, int Y, const std::string& Text, int Scale, const uint8_t Colour[3]);
};

// A grid of captioned tiles under a title line.
struct FSheetLayout
{
    int TileWidth = 0;
    int TileHeight = 0;
    int Columns = 1;
    int Scale = 1;
    int Width = 0;
    int Height = 0;
};

// Sheets larger than this on a side are refused.
constexpr int64_t LargestSheetSide = 16384;

// The layout of Tiles tiles of Width x Height, each enlarged Scale times;
// false (and OutError saying the size) when the sheet would be larger than
// LargestSheetSide on a side.
bool PlanSheet(int Tiles, int Width, int Height, int Columns, int Scale, FSheetLayout& Out, std::string& OutError);

// A blank sheet of Layout with Title on its first line.
FCanvas StartSheet(const FSheetLayout& Layout, const std::string& Title);

// Tile (Layout's tile size before enlargement, 8-bit RGB) at grid place
// Index, Label under it.
void PlaceTile(FCanvas& Sheet, const FSheetLayout& Layout, size_t Index, const std::vector<uint8_t>& Tile,
    const std::string& Label);

} // namespace TavikPreview
