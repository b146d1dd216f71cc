#include "ExrImage.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>

#include <algorithm>
#include <cmath>
#include <exception>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {
const char* const ChannelNames[4] = {"R", "G", "B", "A"};
}

bool ReadExrImage(const std::string& Path, FExrImage& Out, std::string& OutError)
{
    try
    {
        Imf::InputFile File(Path.c_str());
        const Imath::Box2i Window = File.header().dataWindow();
        Out.Width = Window.max.x - Window.min.x + 1;
        Out.Height = Window.max.y - Window.min.y + 1;
        Out.Pixels.assign(static_cast<size_t>(Out.Width) * Out.Height * 4, 0.f);
        Imf::FrameBuffer Buffer;
        char* Base = reinterpret_cast<char*>(Out.Pixels.data()) -
                     (static_cast<ptrdiff_t>(Window.min.x) + static_cast<ptrdiff_t>(Window.min.y) * Out.Width) * 4 *
                         static_cast<ptrdiff_t>(sizeof(float));
        for (int C = 0; C < 4; ++C)
        {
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
        Imf::Header Header(Image.Width, Image.Height);
        Header.compression() = Imf::ZIP_COMPRESSION;
        for (const char* Name : ChannelNames) Header.channels().insert(Name, Imf::Channel(Imf::FLOAT));
        Imf::OutputFile File(Path.c_str(), Header);
        Imf::FrameBuffer Buffer;
        char* Base = const_cast<char*>(reinterpret_cast<const char*>(Image.Pixels.data()));
        for (int C = 0; C < 4; ++C)
        {
            Buffer.insert(ChannelNames[C], Imf::Slice(Imf::FLOAT, Base + C * sizeof(float), 4 * sizeof(float),
                                               4 * sizeof(float) * static_cast<size_t>(Image.Width)));
        }
        File.setFrameBuffer(Buffer);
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
