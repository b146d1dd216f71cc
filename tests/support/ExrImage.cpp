/*
 * Moves float RGBA images between memory and OpenEXR files, and writes PNGs for viewing and for
 * fixtures. Pixels stay interleaved R, G, B, A with a row stride of four times the width. The EXR
 * reader and writer point one OpenEXR slice per channel into that one array, and library
 * exceptions become false with the path in the error. EncodeBlackPng builds its file without a
 * library: a hand-written deflate stream of repeated matches, wrapped in zlib and PNG chunks with
 * their own Adler-32 and CRC-32.
 */
#include "ExrImage.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {
// The order matches the interleave: channel C sits C floats into each pixel.
const char* const ChannelNames[4] = {"R", "G", "B", "A"};
}

bool ReadExrImage(const std::string& Path, FExrImage& Out, std::string& OutError)
{
    try
    {
        Imf::InputFile File(Path.c_str());
        const Imath::Box2i Window = File.header().dataWindow();
        // Window bounds are inclusive, so min.x 0 and max.x 159 give a width of 160.
        Out.Width = Window.max.x - Window.min.x + 1;
        Out.Height = Window.max.y - Window.min.y + 1;
        Out.Pixels.assign(static_cast<size_t>(Out.Width) * Out.Height * 4, 0.f);
        Imf::FrameBuffer Buffer;
        // OpenEXR addresses a pixel at base plus x and y strides in window coordinates. The base
        // is therefore moved back by the window's origin, so that pixel (min.x, min.y) lands on
        // Pixels[0]. With origin (10, 5) and width 160, that is (10 + 5 * 160) * 16 bytes back.
        char* Base = reinterpret_cast<char*>(Out.Pixels.data()) -
                     (static_cast<ptrdiff_t>(Window.min.x) + static_cast<ptrdiff_t>(Window.min.y) * Out.Width) * 4 *
                         static_cast<ptrdiff_t>(sizeof(float));
        for (int C = 0; C < 4; ++C)
        {
            // A channel missing from the file is filled with the slice's value: 0 for R, G and B,
            // and 1 for A, so an RGB file reads as opaque.
            Buffer.insert(
                ChannelNames[C], Imf::Slice(Imf::FLOAT, Base + C * sizeof(float), 4 * sizeof(float),
                                     4 * sizeof(float) * static_cast<size_t>(Out.Width), 1, 1, C == 3 ? 1.0 : 0.0));
        }
        File.setFrameBuffer(Buffer);
        File.readPixels(Window.min.y, Window.max.y);
        return true;
    }
    catch (const std::exception& Error)
    {
        OutError = Path + ": " + Error.what();
        return false;
    }
}

bool WriteExrImage(const std::string& Path, const FExrImage& Image, std::string& OutError)
{
    try
    {
        // The header's data window starts at (0, 0), so Pixels[0] is the top-left pixel with no
        // offset needed.
        Imf::Header Header(Image.Width, Image.Height);
        Header.compression() = Imf::ZIP_COMPRESSION;
        for (const char* Name : ChannelNames) Header.channels().insert(Name, Imf::Channel(Imf::FLOAT));
        Imf::OutputFile File(Path.c_str(), Header);
        Imf::FrameBuffer Buffer;
        // The slice takes a non-const pointer, but writing only reads through it.
        char* Base = const_cast<char*>(reinterpret_cast<const char*>(Image.Pixels.data()));
        for (int C = 0; C < 4; ++C)
        {
            Buffer.insert(ChannelNames[C], Imf::Slice(Imf::FLOAT, Base + C * sizeof(float), 4 * sizeof(float),
                                               4 * sizeof(float) * static_cast<size_t>(Image.Width)));
        }
        File.setFrameBuffer(Buffer);
        // All rows go out in one call.
        File.writePixels(Image.Height);
        return true;
    }
    catch (const std::exception& Error)
    {
        OutError = Path + ": " + Error.what();
        return false;
    }
}

bool WritePngPreview(const std::string& Path, const FExrImage& Image, std::string& OutError)
{
    std::vector<unsigned char> Bytes(static_cast<size_t>(Image.Width) * Image.Height * 3);
    // Alpha is dropped. NaN and infinities count as 0 before the clamp, and rounding turns 0.5
    // into 128.
    for (size_t P = 0; P < Bytes.size() / 3; ++P)
    {
        for (int C = 0; C < 3; ++C)
        {
            const float V = Image.Pixels[P * 4 + C];
            Bytes[P * 3 + C] =
                static_cast<unsigned char>(std::lround(std::clamp(std::isfinite(V) ? V : 0.f, 0.f, 1.f) * 255.f));
        }
    }
    if (!stbi_write_png(Path.c_str(), Image.Width, Image.Height, 3, Bytes.data(), Image.Width * 3))
    {
        OutError = Path + ": the PNG could not be written";
        return false;
    }
    return true;
}

std::string EncodeSolidPng(int Width, int Height, unsigned char Red, unsigned char Green, unsigned char Blue)
{
    std::vector<unsigned char> Pixels(static_cast<size_t>(Width) * Height * 3);
    for (size_t P = 0; P < Pixels.size(); P += 3)
    {
        Pixels[P] = Red;
        Pixels[P + 1] = Green;
        Pixels[P + 2] = Blue;
    }
    std::string Png;
    // The lambda captures nothing, so it converts to the plain function pointer stb expects. The
    // string travels as the context pointer and grows with each piece written.
    stbi_write_png_to_func(
        [](void* Context, void* Data, int Size) {
            static_cast<std::string*>(Context)->append(static_cast<const char*>(Data), static_cast<size_t>(Size));
        },
        &Png, Width, Height, 3, Pixels.data(), Width * 3);
    return Png;
}

namespace {
// Reflected CRC-32 over Bytes from Begin to the end. 0u - (Crc & 1u) is all ones when the low bit
// is set and zero otherwise, so the polynomial is XORed in without a branch.
uint32_t Crc32(const std::string& Bytes, size_t Begin)
{
    uint32_t Crc = 0xffffffffu;
    for (size_t I = Begin; I < Bytes.size(); ++I)
    {
        Crc ^= static_cast<unsigned char>(Bytes[I]);
        for (int Bit = 0; Bit < 8; ++Bit) Crc = (Crc >> 1) ^ (0xedb88320u & (0u - (Crc & 1u)));
    }
    return ~Crc;
}

void AppendBigEndian(std::string& Out, uint32_t Value)
{
    for (int Shift = 24; Shift >= 0; Shift -= 8) Out.push_back(static_cast<char>((Value >> Shift) & 0xff));
}

// The CRC covers the type and data but not the length, which is why Begin is taken after the
// length is appended.
void AppendChunk(std::string& Png, const char* Type, const std::string& Data)
{
    AppendBigEndian(Png, static_cast<uint32_t>(Data.size()));
    const size_t Begin = Png.size();
    Png += Type;
    Png += Data;
    AppendBigEndian(Png, Crc32(Png, Begin));
}

// Deflate's bits go least significant first; Huffman codes go most
// significant first within that.
class FBitWriter
{
public:
    // Lowest bit first, for header fields.
    void Bits(uint32_t Value, int Count)
    {
        for (int I = 0; I < Count; ++I) Put((Value >> I) & 1u);
    }
    // Highest bit first, for Huffman codes.
    void Code(uint32_t Value, int Count)
    {
        for (int I = Count - 1; I >= 0; --I) Put((Value >> I) & 1u);
    }
    // A partial last byte is flushed with its unused high bits left at zero.
    std::string Finish()
    {
        if (Used) Out.push_back(static_cast<char>(Pending));
        return Out;
    }

private:
    // Used counts the bits already in Pending, which fills from bit 0 upward.
    void Put(uint32_t Bit)
    {
        Pending |= Bit << Used;
        if (++Used == 8)
        {
            Out.push_back(static_cast<char>(Pending));
            Pending = 0;
            Used = 0;
        }
    }
    std::string Out;
    uint32_t Pending = 0;
    int Used = 0;
};
}

std::string EncodeBlackPng(int Width, int Height)
{
    // Each row is its filter byte (0) and its zero samples.
    const uint64_t Zeros = (1 + static_cast<uint64_t>(Width) * 3) * static_cast<uint64_t>(Height);
    FBitWriter Deflate;
    Deflate.Bits(1, 1); // the last block
    Deflate.Bits(1, 2); // fixed Huffman codes
    // In the fixed code, literal 0 is the 8-bit code 0x30.
    const auto Literal = [&Deflate] { Deflate.Code(0x30, 8); };
    Literal();
    // One literal comes first, so the distance-1 matches have a zero to copy. For 2 x 2 pixels,
    // Zeros is (1 + 6) * 2 = 14: one literal, then Left is 13, which is under 258, so thirteen
    // more literals follow and no match.
    uint64_t Left = Zeros - 1;
    // Each match of length 258 costs 13 bits in place of 258 bytes.
    for (; Left >= 258; Left -= 258)
    {
        Deflate.Code(0xc5, 8); // length 258
        Deflate.Code(0, 5);    // distance 1
    }
    // The remainder, under 258, goes out as literals.
    for (; Left > 0; --Left) Literal();
    Deflate.Code(0, 7); // end of block
    // The two-byte zlib header names deflate and carries the check bits that make it a multiple of
    // 31.
    std::string Zlib = "\x78\x01" + Deflate.Finish();
    // Adler-32 of zeros: the sum stays 1, the sum of sums counts them.
    AppendBigEndian(Zlib, static_cast<uint32_t>((Zeros % 65521) << 16 | 1));

    std::string Header;
    // IHDR holds width and height big-endian, then the five bytes below.
    AppendBigEndian(Header, static_cast<uint32_t>(Width));
    AppendBigEndian(Header, static_cast<uint32_t>(Height));
    Header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter set, not interlaced
    // The fixed eight-byte PNG signature.
    std::string Png("\x89PNG\r\n\x1a\n", 8);
    AppendChunk(Png, "IHDR", Header);
    AppendChunk(Png, "IDAT", Zlib);
    AppendChunk(Png, "IEND", "");
    return Png;
}
