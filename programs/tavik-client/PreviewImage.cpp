/*
 * Turns float passes from the server into 8-bit RGB previews and lays them out as a captioned
 * contact sheet. LookOfPassName picks how a pass is shown from its name, and ShowPass converts it:
 * object-id colours, sRGB display, normals mapped from -1..1, or a fitted range for anything else.
 * PlanSheet sizes the sheet and refuses one larger than LargestSheetSide. StartSheet then paints
 * the background and title, and PlaceTile copies each tile, scaled, into its grid cell with a
 * label below it. FCanvas draws filled rectangles and stb_easy_font text into the sheet's RGB
 * buffer.
 */
#include "PreviewImage.h"

#include <stb/stb_easy_font.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include <fmt/format.h>

namespace TavikPreview {

namespace {

// Part of the name of every object-id pass the server makes (their cube
// faces included): ranks of (id, coverage) pairs.
constexpr const char* ObjectIdPassName = "ActorHitProxyMask";

constexpr int Margin = 8;
constexpr int TextScale = 2;
// Text at twice the font's 7 pixels with a margin above and below.
constexpr int Caption = 7 * TextScale + 2 * Margin;

bool ContainsNoCase(const std::string& Text, const char* Word)
{
    const size_t Length = std::strlen(Word);
    for (size_t I = 0; I + Length <= Text.size(); ++I)
    {
        // A case-blind match of Word at every starting offset; a Word longer than Text never
        // enters the loop.
        if (strncasecmp(Text.c_str() + I, Word, Length) == 0) return true;
    }
    return false;
}

// A stable, saturated colour for an id's bit pattern; no id is black.
void IdColour(float Id, uint8_t Out[3])
{
    uint32_t Bits = 0;
    std::memcpy(&Bits, &Id, sizeof(Bits));
    // The float's bits are mixed so that close ids get unrelated colours; each byte of the result
    // then becomes one channel in 64..255.
    Bits ^= Bits >> 16;
    Bits *= 0x7feb352dU;
    Bits ^= Bits >> 15;
    Bits *= 0x846ca68bU;
    Bits ^= Bits >> 16;
    for (int C = 0; C < 3; ++C) Out[C] = uint8_t(64 + ((Bits >> (8 * C)) & 0xff) * 191 / 255);
}

float Unit(float Value)
{
    // NaN and infinities count as 0, so they show as black rather than spreading through the
    // arithmetic.
    return std::clamp(std::isfinite(Value) ? Value : 0.f, 0.f, 1.f);
}

uint8_t ToByte(float Value)
{
    return uint8_t(std::lround(Unit(Value) * 255.f));
}

void ShowIds(const FPassView& Pass, std::vector<uint8_t>& Rgb)
{
    // Each id's colour weighted by its coverage, summed over the ranks, as a
    // matte preview shows them.
    for (int Y = 0; Y < Pass.Height; ++Y)
    {
        for (int X = 0; X < Pass.Width; ++X)
        {
            float Sum[3] = {0.f, 0.f, 0.f};
            // Channels come in (id, coverage) pairs; the bound needs both of a pair, so a lone
            // last channel is ignored.
            for (int Rank = 0; Rank + 1 < Pass.Count; Rank += 2)
            {
                const float Id = Pass.At(Rank, X, Y);
                // An id of 0 is no object and adds nothing, which leaves the pixel black where
                // nothing is covered.
                if (Id == 0.f) continue;
                uint8_t Colour[3];
                IdColour(Id, Colour);
                const float Coverage = Unit(Pass.At(Rank + 1, X, Y));
                for (int C = 0; C < 3; ++C) Sum[C] += Colour[C] * Coverage;
            }
            uint8_t* Out = &Rgb[(size_t(Y) * size_t(Pass.Width) + size_t(X)) * 3];
            // Overlapping ranks can add up past 255, so the sum is clamped before it is narrowed
            // to a byte.
            for (int C = 0; C < 3; ++C) Out[C] = uint8_t(std::min(Sum[C], 255.f));
        }
    }
}

// The range Fit maps to 0..1: 0..1 when every value lies in it, else the
// 1st and 99th percentiles of the finite values.
void FitRange(const FPassView& Pass, float& OutLow, float& OutHigh)
{
    OutLow = 0.f;
    OutHigh = 1.f;
    // Only the channels ShowPass draws, at most the first three, decide the range.
    const int Shown = std::min(Pass.Count, 3);
    std::vector<float> Finite;
    Finite.reserve(size_t(Pass.Width) * size_t(Pass.Height) * size_t(Shown));
    bool bOutside = false;
    for (int K = 0; K < Shown; ++K)
    {
        for (int Y = 0; Y < Pass.Height; ++Y)
        {
            for (int X = 0; X < Pass.Width; ++X)
            {
                const float Value = Pass.At(K, X, Y);
                if (!std::isfinite(Value)) continue;
                Finite.push_back(Value);
                bOutside = bOutside || Value < 0.f || Value > 1.f;
            }
        }
    }
    // bOutside is only set once a value has been pushed, so Finite is never empty past this point.
    if (!bOutside) return;
    const auto At = [&Finite](double Fraction) {
        // Index is the fraction of the last position, truncated: with 101 values, 0.01 and 0.99
        // give indices 1 and 99.
        const size_t Index = std::min(Finite.size() - 1, size_t(Fraction * double(Finite.size() - 1)));
        std::nth_element(Finite.begin(), Finite.begin() + ptrdiff_t(Index), Finite.end());
        return Finite[Index];
    };
    OutLow = At(0.01);
    OutHigh = At(0.99);
    // A flat pass, where both percentiles are equal, gets a range of width 1, so the scale 1 /
    // (High - Low) stays finite.
    if (!(OutHigh > OutLow)) OutHigh = OutLow + 1.f;
}

} // namespace

ELook LookOfPassName(const std::string& Name)
{
    // Tested first and case-sensitively; of the two case-blind tests, "rgba" wins over "normal"
    // when a name holds both.
    if (Name.find(ObjectIdPassName) != std::string::npos) return ELook::ObjectIds;
    if (ContainsNoCase(Name, "rgba")) return ELook::Display;
    if (ContainsNoCase(Name, "normal")) return ELook::Normal;
    return ELook::Fit;
}

uint8_t SrgbByte(float Linear)
{
    const float V = Unit(Linear);
    // The sRGB encoding curve: 0.5 becomes about 0.735, which is byte 188.
    const float Encoded = V <= 0.0031308f ? V * 12.92f : 1.055f * std::pow(V, 1.f / 2.4f) - 0.055f;
    return ToByte(Encoded);
}

std::vector<uint8_t> ShowPass(const FPassView& Pass, ELook Look)
{
    const size_t Pixels = size_t(Pass.Width) * size_t(Pass.Height);
    std::vector<uint8_t> Rgb(Pixels * 3, 0);
    // A pass without channels is shown all black.
    if (Pass.Count < 1) return Rgb;
    if (Look == ELook::ObjectIds)
    {
        ShowIds(Pass, Rgb);
        return Rgb;
    }
    float Low = 0.f, High = 1.f;
    if (Look == ELook::Fit) FitRange(Pass, Low, High);
    // Fit example: with Low 2 and High 6 the scale is 0.25 and the offset -0.5, so 4 maps to 0.5
    // and shows as 128. Normal maps -1..1 to 0..1.
    const float Scale = Look == ELook::Normal ? 0.5f : 1.f / (High - Low);
    const float Offset = Look == ELook::Normal ? 0.5f : -Low * Scale;
    for (int Y = 0; Y < Pass.Height; ++Y)
    {
        for (int X = 0; X < Pass.Width; ++X)
        {
            uint8_t* Out = &Rgb[(size_t(Y) * size_t(Pass.Width) + size_t(X)) * 3];
            for (int C = 0; C < 3; ++C)
            {
                // A pass with fewer than three channels repeats its last one: one channel shows as
                // grey, and two fill blue from the second.
                const float Value = Pass.At(std::min(C, Pass.Count - 1), X, Y);
                Out[C] = Look == ELook::Display ? SrgbByte(Value) : ToByte(Value * Scale + Offset);
            }
        }
    }
    return Rgb;
}

void FCanvas::Fill(int X0, int Y0, int X1, int Y1, const uint8_t Colour[3])
{
    // The rectangle is half-open, [X0, X1) by [Y0, Y1), and is clipped to the canvas, so text near
    // an edge cannot write outside Rgb.
    for (int Y = std::max(Y0, 0); Y < std::min(Y1, Height); ++Y)
    {
        for (int X = std::max(X0, 0); X < std::min(X1, Width); ++X)
        {
            std::memcpy(&Rgb[(size_t(Y) * size_t(Width) + size_t(X)) * 3], Colour, 3);
        }
    }
}

void FCanvas::Text(int X, int Y, const std::string& Text, int Scale, const uint8_t Colour[3])
{
    std::vector<char> Vertices(Text.size() * 300 + 64);
    // A copy, because stb_easy_font_print takes a non-const char pointer.
    std::string Copy = Text;
    const int Quads = stb_easy_font_print(0, 0, Copy.data(), nullptr, Vertices.data(), int(Vertices.size()));
    for (int Q = 0; Q < Quads; ++Q)
    {
        // Four vertices of 16 bytes (x, y, z, colour); 0 and 2 are opposite corners.
        float Corner[2][2];
        std::memcpy(Corner[0], &Vertices[size_t(Q) * 64], sizeof(Corner[0]));
        std::memcpy(Corner[1], &Vertices[size_t(Q) * 64 + 32], sizeof(Corner[1]));
        // Quad corners come in font units from the origin; they are scaled and then moved to (X,
        // Y).
        Fill(X + int(Corner[0][0] * Scale), Y + int(Corner[0][1] * Scale), X + int(Corner[1][0] * Scale),
            Y + int(Corner[1][1] * Scale), Colour);
    }
}

bool PlanSheet(int Tiles, int Width, int Height, int Columns, int Scale, FSheetLayout& Out, std::string& OutError)
{
    Out.TileWidth = Width;
    Out.TileHeight = Height;
    Out.Scale = Scale;
    // Clamped to 1..Tiles, so a sheet is never wider than its tiles need, and a Columns of 0 or
    // less still makes a grid.
    Out.Columns = std::max(1, std::min(Columns, Tiles));
    const int64_t Rows = (int64_t(Tiles) + Out.Columns - 1) / Out.Columns;
    const int64_t SheetWidth = Margin + int64_t(Out.Columns) * (int64_t(Width) * Scale + Margin);
    // Example: 5 tiles of 100 x 50 at scale 2 in 3 columns make 2 rows, 8 + 3 * 208 = 632 wide and
    // 30 + 2 * 130 = 290 high.
    const int64_t SheetHeight = Caption + Rows * (int64_t(Height) * Scale + Caption);
    if (SheetWidth > LargestSheetSide || SheetHeight > LargestSheetSide)
    {
        OutError =
            fmt::format("a contact sheet of {} tiles of {} x {} would be {} x {} pixels, larger than {} on a side",
                Tiles, int64_t(Width) * Scale, int64_t(Height) * Scale, SheetWidth, SheetHeight, LargestSheetSide);
        return false;
    }
    Out.Width = int(SheetWidth);
    Out.Height = int(SheetHeight);
    return true;
}

FCanvas StartSheet(const FSheetLayout& Layout, const std::string& Title)
{
    FCanvas Sheet;
    Sheet.Width = Layout.Width;
    Sheet.Height = Layout.Height;
    Sheet.Rgb.assign(size_t(Sheet.Width) * size_t(Sheet.Height) * 3, 0);
    const uint8_t Background[3] = {32, 32, 36};
    const uint8_t Ink[3] = {230, 230, 230};
    Sheet.Fill(0, 0, Sheet.Width, Sheet.Height, Background);
    Sheet.Text(Margin, Margin, Title, TextScale, Ink);
    return Sheet;
}

void PlaceTile(FCanvas& Sheet, const FSheetLayout& Layout, size_t Index, const std::vector<uint8_t>& Tile,
    const std::string& Label)
{
    const int TileWidth = Layout.TileWidth * Layout.Scale;
    const int TileHeight = Layout.TileHeight * Layout.Scale;
    const int Left = Margin + int(Index % size_t(Layout.Columns)) * (TileWidth + Margin);
    // The first caption band holds the title; each row of tiles is followed by its own caption
    // band for the labels.
    const int Top = Caption + int(Index / size_t(Layout.Columns)) * (TileHeight + Caption);
    for (int Y = 0; Y < TileHeight; ++Y)
    {
        for (int X = 0; X < TileWidth; ++X)
        {
            // Nearest-neighbour scaling: each tile pixel fills a Scale x Scale block of the sheet.
            const size_t From = (size_t(Y / Layout.Scale) * size_t(Layout.TileWidth) + size_t(X / Layout.Scale)) * 3;
            std::memcpy(&Sheet.Rgb[(size_t(Top + Y) * size_t(Sheet.Width) + size_t(Left + X)) * 3], &Tile[From], 3);
        }
    }
    const uint8_t Ink[3] = {230, 230, 230};
    Sheet.Text(Left, Top + TileHeight + Margin / 2, Label, TextScale, Ink);
}

} // namespace TavikPreview
