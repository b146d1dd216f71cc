// PNG and EXR encoding for the image write queue; the only place that sees
// the image libraries.
#include "MovieRenderPipeline/ExrMemoryStream.h"
#include "MovieRenderPipeline/ImageWriteQueue.h"
#include "MovieRenderPipeline/MoviePipelineFilenames.h"
#include "MovieRenderPipeline/MoviePipelineTypes.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <stb/stb_image_write.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// stb calls this once per chunk of the encoded file; each chunk is appended to the vector passed
// as the context.
void AppendBytes(void* Context, void* Data, int Size)
{
    auto* Out = static_cast<std::vector<uint8>*>(Context);
    const auto* Begin = static_cast<const uint8*>(Data);
    Out->insert(Out->end(), Begin, Begin + Size);
}

bool EncodePng(const FImagePixelData& Image, std::vector<uint8>& OutBytes, std::string& OutError)
{
    // The PNG path always works on an 8-bit copy of the image; a null result means the image could
    // not be converted.
    auto Bytes8 = UE::MoviePipeline::QuantizeImagePixelDataToBitDepth(&Image, 8, nullptr, true);
    if (!Bytes8)
    {
        OutError = "the image cannot be converted to 8 bits";
        return false;
    }
    // The 8-bit copy is read as FColor pixels. Each channel is copied by name into the R, G, B, A
    // byte order that stbi expects, so FColor's own memory order does not matter.
    const auto& Pixels = static_cast<const TImagePixelData<FColor>&>(*Bytes8).Pixels;
    std::vector<uint8> Rgba(Pixels.size() * 4);
    for (size_t I = 0; I < Pixels.size(); ++I)
    {
        Rgba[I * 4 + 0] = Pixels[I].R;
        Rgba[I * 4 + 1] = Pixels[I].G;
        Rgba[I * 4 + 2] = Pixels[I].B;
        Rgba[I * 4 + 3] = Pixels[I].A;
    }
    const FIntPoint Size = Image.GetSize();
    OutBytes.clear();
    // Four channels and a stride of Size.X * 4: a 1920-wide image has rows of 7680 bytes. OutBytes
    // is cleared first because AppendBytes only appends.
    if (!stbi_write_png_to_func(AppendBytes, &OutBytes, Size.X, Size.Y, 4, Rgba.data(), Size.X * 4))
    {
        OutError = "the PNG encoder failed";
        return false;
    }
    return true;
}

bool EncodeExr(
    const FImagePixelData& Image, int32 CompressionQuality, std::vector<uint8>& OutBytes, std::string& OutError)
{
    std::unique_ptr<FImagePixelData> Converted;
    const FImagePixelData* Source = &Image;
    // 8-bit images become 16-bit (half) before writing. Every other depth is used as it is, and
    // anything that is not 16 bits is written as 32-bit float.
    if (Image.GetBitDepth() == 8)
    {
        Converted = UE::MoviePipeline::QuantizeImagePixelDataToBitDepth(&Image, 16, nullptr, true);
        Source = Converted.get();
    }
    const void* Raw = nullptr;
    int64 Bytes = 0;
    if (!Source || !Source->GetRawData(Raw, Bytes))
    {
        OutError = "the image data is malformed";
        return false;
    }
    const FIntPoint Size = Source->GetSize();
    const bool bHalf = Source->GetBitDepth() == 16;
    const size_t ChannelBytes = bHalf ? 2 : 4;
    // Four interleaved channels are assumed. For half data, G starts 2 bytes into the pixel, a
    // pixel is 8 bytes, and a 1920-wide row is 15360 bytes.
    const size_t PixelBytes = ChannelBytes * 4;
    FExrMemoryStream Stream;
    try
    {
        Imf::Header Header(Size.X, Size.Y);
        // Any quality other than Uncompressed, the default included, selects ZIP.
        Header.compression() = CompressionQuality == static_cast<int32>(EImageCompressionQuality::Uncompressed)
                                   ? Imf::NO_COMPRESSION
                                   : Imf::ZIP_COMPRESSION;
        Imf::FrameBuffer Frame;
        const char* Names[4] = {"R", "G", "B", "A"};
        // Slice takes a non-const pointer, so the read-only pixel buffer is cast for it.
        char* Base = static_cast<char*>(const_cast<void*>(Raw));
        for (int Channel = 0; Channel < 4; ++Channel)
        {
            const Imf::PixelType Type = bHalf ? Imf::HALF : Imf::FLOAT;
            Header.channels().insert(Names[Channel], Imf::Channel(Type));
            Frame.insert(
                Names[Channel], Imf::Slice(Type, Base + Channel * ChannelBytes, PixelBytes, PixelBytes * Size.X));
        }
        // The file object lives only inside the try block, so it is destroyed, which writes its
        // offset table, before TakeData takes the bytes.
        Imf::OutputFile File(Stream, Header, 1);
        File.setFrameBuffer(Frame);
        File.writePixels(Size.Y);
    }
    catch (const std::exception& Exception)
    {
        // OpenEXR reports failures by throwing; the message is kept in OutError.
        OutError = std::string("the EXR encoder failed: ") + Exception.what();
        return false;
    }
    OutBytes = Stream.TakeData();
    return true;
}
}

namespace ImageWriters {

bool Encode(const FImagePixelData& Image, EImageFormat Format, int32 CompressionQuality, std::vector<uint8>& OutBytes,
    std::string& OutError)
{
    switch (Format)
    {
    case EImageFormat::PNG: return EncodePng(Image, OutBytes, OutError);
    case EImageFormat::EXR: return EncodeExr(Image, CompressionQuality, OutBytes, OutError);
    // Only PNG and EXR are encoded; every other format fails here with a message.
    default: OutError = "the image format is not supported"; return false;
    }
}

bool SaveBytes(const std::string& Path, const std::vector<uint8>& Bytes, std::string& OutError, bool bLogReplacement)
{
    // A fresh name of our own in the target folder, created exclusively and
    // never through a link: a name planted beside the output (a symlink
    // called like our temporary) cannot redirect the write, and two writers
    // of the same path each fill their own file; the rename makes one of
    // them whole at Path, never a mix.
    const std::filesystem::path Target(Path);
    const std::filesystem::path Folder = Target.has_parent_path() ? Target.parent_path() : ".";
    // For "out/f.png" the template is "out/.f.png.XXXXXX.part". The 5 passed to mkostemps is the
    // length of ".part", the suffix kept after the random characters.
    std::string Template = (Folder / ("." + Target.filename().string() + ".XXXXXX.part")).string();
    // O_EXCL (mkostemps' own) never follows a link.
    const int Descriptor = mkostemps(Template.data(), 5, O_CLOEXEC);
    if (Descriptor < 0)
    {
        OutError = std::string("the file cannot be created: ") + std::strerror(errno);
        return false;
    }
    const std::string Temporary = Template;
    // Fail reads errno when it is called, so it has to follow the failing call directly; it also
    // closes and removes the temporary file.
    const auto Fail = [&](const char* What) {
        OutError = std::string(What) + ": " + std::strerror(errno);
        close(Descriptor);
        unlink(Temporary.c_str());
        return false;
    };
    // mkostemps makes the file private; an image is as readable as any file
    // the process creates.
    const mode_t Mask = umask(0);
    umask(Mask);
    if (fchmod(Descriptor, 0666 & ~Mask) != 0)
    {
        return Fail("the file cannot be made readable");
    }
    size_t Written = 0;
    while (Written < Bytes.size())
    {
        const ssize_t Count = write(Descriptor, Bytes.data() + Written, Bytes.size() - Written);
        // An interrupted write is retried. A write of zero bytes counts as a failure, so the loop
        // cannot spin forever.
        if (Count < 0 && errno == EINTR) continue;
        if (Count <= 0)
        {
            return Fail("the file cannot be written");
        }
        Written += static_cast<size_t>(Count);
    }
    // The data is synced before the rename, so the name never points at a file whose bytes are not
    // yet on disk.
    if (fsync(Descriptor) != 0)
    {
        return Fail("the file cannot be written");
    }
    // The descriptor is already closed here, so Fail, which would close it again, is not used.
    if (close(Descriptor) != 0)
    {
        OutError = std::string("the file cannot be written: ") + std::strerror(errno);
        unlink(Temporary.c_str());
        return false;
    }
    struct stat Existing;
    // lstat looks at the name itself, so a link at Path counts as an existing file. The result is
    // used only for the log line below.
    const bool bReplaces = lstat(Path.c_str(), &Existing) == 0;
    // rename replaces whatever is at Path in one step, and a link there is replaced rather than
    // followed.
    if (rename(Temporary.c_str(), Path.c_str()) != 0)
    {
        OutError = std::string("the file cannot be put in place: ") + std::strerror(errno);
        unlink(Temporary.c_str());
        return false;
    }
    if (bReplaces && bLogReplacement)
    {
        VLOG(LogMovieRenderPipeline, Display, "Replaced the existing file '{}'", Path);
    }
    return true;
}

}
