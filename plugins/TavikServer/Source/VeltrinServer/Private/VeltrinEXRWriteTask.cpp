// Encoding one multi-layer EXR file on a worker of the image write queue.
#include "VeltrinMoviePipelineEXROutput.h"

#include "Core/Check.h"
#include "Core/GameThread.h"
#include "Core/ModuleManager.h"
#include "MovieRenderPipeline/MoviePipelineFilenames.h"
#include "MovieRenderPipeline/OpenExrRTTI.h"

#include <OpenEXR/Iex.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfTimeCode.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <thread>

namespace {
// Maps the three known settings onto the library's compression modes; any other value falls
// through to the CHECK.
Imf::Compression ToExrCompression(EVeltrinEXRCompressionFormat Format)
{
    switch (Format)
    {
    case EVeltrinEXRCompressionFormat::None: return Imf::NO_COMPRESSION;
    case EVeltrinEXRCompressionFormat::PIZ: return Imf::PIZ_COMPRESSION;
    case EVeltrinEXRCompressionFormat::ZIP: return Imf::ZIP_COMPRESSION;
    }
    CHECK_EQ(static_cast<int>(Format), -1);
    return Imf::NO_COMPRESSION;
}

// Bytes of one channel for each pixel type (1, 2 or 4). This is the step between channels inside
// an interleaved pixel.
int32 BytesPerChannel(EImagePixelType Type)
{
    switch (Type)
    {
    case EImagePixelType::Color: return 1;
    case EImagePixelType::Float16: return 2;
    case EImagePixelType::Float32: return 4;
    }
    CHECK_EQ(static_cast<int>(Type), -1);
    return 0;
}

// A display timecode fits the attribute's fields (hours 0-23, frames 0-29);
// others, such as negative or high-rate ones, are left out rather than
// written wrong.
void AddTimeCode(Imf::Header& Header, const FTimecode& Code)
{
    if (Code.Hours < 0 || Code.Hours > 23 || Code.Minutes < 0 || Code.Minutes > 59 || Code.Seconds < 0 ||
        Code.Seconds > 59 || Code.Frames < 0 || Code.Frames > 29)
    {
        return;
    }
    Imf::addTimeCode(Header, Imf::TimeCode(Code.Hours, Code.Minutes, Code.Seconds, Code.Frames, Code.bDropFrameFormat));
}

// Creates the file's directory (one level) and refuses an existing file
// that may not be replaced, with OutReason. The existing file stays until
// the new one is complete: the save renames over it.
bool MakeFileWritable(const std::string& Path, bool bOverwriteFile, std::string& OutReason)
{
    // Errors from the queries go into Error; the creation error is kept apart so the reason can
    // quote it. create_directory makes a single level, so the path fails if the folder above it is
    // also missing.
    std::error_code Error;
    const std::filesystem::path File(Path);
    std::error_code CreateError;
    if (File.has_parent_path() && !std::filesystem::is_directory(File.parent_path(), Error))
    {
        std::filesystem::create_directory(File.parent_path(), CreateError);
    }
    // Checked again after trying to create it, so a failed creation shows up here.
    const bool bDirectoryReady = !File.has_parent_path() || std::filesystem::is_directory(File.parent_path(), Error);
    const bool bExists = std::filesystem::exists(File, Error);
    // A path with no folder part counts as ready. An existing file passes only when overwriting is
    // allowed.
    if (bDirectoryReady && (!bExists || bOverwriteFile)) return true;
    OutReason = !bDirectoryReady ? "the folder " + File.parent_path().string() +
                                       " does not exist and cannot be created: " + CreateError.message()
                                 : "the file exists and may not be replaced";
    VLOG(LogMovieRenderPipeline, Error,
        "Failed to write image to '{}'. Should Overwrite: {} - If we should have overwritten the file, we failed to "
        "delete the file. "
        "If we shouldn't have overwritten the file the file already exists so we can't replace it.",
        Path, bOverwriteFile ? 1 : 0);
    return false;
}
}

// Names a channel "Layer.Letter", or just the letter for an unnamed layer. The letter follows the
// pixel layout, so index 0 is R for RGBA but B for BGRA; a gray layer has only channel 0, named G.
// For example, layer "Depth", index 2 and RGBA give "Depth.B". Any other layout leaves Letter null
// and fails the CHECK.
std::string MakeChannelName(const std::string& LayerName, int32 ChannelIndex, ERGBFormat Layout)
{
    static const char* const RGBA[] = {"R", "G", "B", "A"};
    static const char* const BGRA[] = {"B", "G", "R", "A"};
    CHECK(ChannelIndex >= 0 && ChannelIndex < 4);
    const char* Letter = nullptr;
    switch (Layout)
    {
    case ERGBFormat::RGBA: Letter = RGBA[ChannelIndex]; break;
    case ERGBFormat::BGRA: Letter = BGRA[ChannelIndex]; break;
    case ERGBFormat::Gray:
        CHECK_EQ(ChannelIndex, 0);
        Letter = "G";
        break;
    }
    CHECK(Letter != nullptr);
    return LayerName.empty() ? std::string(Letter) : LayerName + "." + Letter;
}

std::string FVeltrinEXRWriteTask::GetResolvedFilename() const
{
    const std::filesystem::path Path(Filename);
    const std::string Extension = Path.extension().string();
    std::string Lower = Extension;
    std::transform(
        Lower.begin(), Lower.end(), Lower.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    // The test ignores case, so "shot.EXR" is kept as it is. "shot" has no extension at all and
    // becomes "shot.exr" through the branch below.
    if (Lower == ".exr") return Filename;
    // A real extension (".png") is replaced; what only looks like one, such
    // as a frame number ("shot.0042"), is kept so frames never share a file.
    const bool bRealExtension = Extension.size() > 1 && std::all_of(Extension.begin() + 1, Extension.end(),
                                                            [](unsigned char C) { return std::isalpha(C); });
    if (!bRealExtension) return Filename + ".exr";
    return Filename.substr(0, Filename.size() - Extension.size()) + ".exr";
}

// Resolves the name, encodes and saves, and posts the result to the game thread. The callback is
// moved into that task, so it runs there rather than on this worker.
bool FVeltrinEXRWriteTask::RunTask()
{
    const std::string Path = GetResolvedFilename();
    const bool bSuccess = WriteFile(Path);
    if (OnCompleted)
    {
        AsyncTask(ENamedThreads::GameThread, [Callback = std::move(OnCompleted), bSuccess] { Callback(bSuccess); });
    }
    return bSuccess;
}

// A task dropped without running still answers its callback, with failure.
void FVeltrinEXRWriteTask::OnAbandoned()
{
    if (OnCompleted)
    {
        AsyncTask(ENamedThreads::GameThread, [Callback = std::move(OnCompleted)] { Callback(false); });
    }
}

bool FVeltrinEXRWriteTask::WriteFile(const std::string& Path)
{
    const auto LogWriteFailure = [&Path] {
        VLOG(LogMovieRenderPipeline, Error,
            "Failed to write image to '{}'. The pixel format may not be compatible with this image type, or there was "
            "an error "
            "writing to that filename.",
            Path);
    };
    // Cleared so that a reason from an earlier run does not survive a success.
    FailureReason.clear();
    if (!MakeFileWritable(Path, bOverwriteFile, FailureReason))
    {
        LogWriteFailure();
        return false;
    }

    // A display window inside out would make the library refuse the file.
    const int32 MaxOverscan = std::max(0, (std::min(Width, Height) - 1) / 2);
    const int32 Pad = std::clamp(Overscan, 0, MaxOverscan);
    if (Pad != Overscan)
    {
        VLOG(LogMovieRenderPipeline, Warning, "Overscan {} does not fit a {}x{} image in '{}'; {} is used", Overscan,
            Width, Height, Path, Pad);
    }

    bool bFailed = false;
    // The file is first encoded into memory and reaches the disk only when encoding succeeds.
    FVeltrinEXRMemoryStream Stream;
    // Converted 8-bit layers live until the pixels are written.
    std::vector<std::unique_ptr<FImagePixelData>> Converted;
    try
    {
        Imf::Header Header(Imath::Box2i(Imath::V2i(Pad, Pad), Imath::V2i(Width - Pad - 1, Height - Pad - 1)),
            Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(Width - 1, Height - 1)), 1.f, Imath::V2f(0.f, 0.f), 1.f,
            Imf::INCREASING_Y, ToExrCompression(Compression));

        // Without the module, the file is written without the metadata.
        if (IModuleInterface* Module = FModuleManager::Get().LoadModule(IUEOpenExrRTTIModule::ModuleName))
        {
            FStringFormatNamedArguments Metadata;
            for (const auto& [Key, Value] : FileMetadata) Metadata.emplace(Key, FStringFormatArg(Value));
            static_cast<IUEOpenExrRTTIModule*>(Module)->AddFileMetadata(Metadata, Header);
        }
        if (FrameRate && FrameRate->IsValid())
            Imf::addFramesPerSecond(Header, Imf::Rational(FrameRate->Numerator, FrameRate->Denominator));
        if (TimeCode) AddTimeCode(Header, *TimeCode);

        Imf::FrameBuffer Frame;
        for (const std::unique_ptr<FImagePixelData>& Original : Layers)
        {
            CHECK(Original != nullptr);
            const int32 BitDepth = Original->GetBitDepth();
            CHECK(BitDepth == 8 || BitDepth == 16 || BitDepth == 32);
            // A layer of another size is left out, but the file is still written with the rest.
            if (Original->GetSize() != FIntPoint(Width, Height))
            {
                VLOG(LogMovieRenderPipeline, Error,
                    "Skipping layer due to mismatched width/height from rest of EXR file!");
                continue;
            }
            const auto Name = LayerNames.find(Original.get());
            const std::string LayerName = Name != LayerNames.end() ? Name->second : std::string();

            const FImagePixelData* Layer = Original.get();
            const void* Raw = nullptr;
            int64 NumBytes = 0;
            // Bytes per channel, times channels, times pixels: a 16-bit RGBA layer of 1920x1080
            // needs 2 × 4 × 1920 × 1080 = 16,588,800 bytes.
            const int64 Expected = static_cast<int64>(BitDepth / 8) * Layer->GetNumChannels() * Width * Height;
            if (!Layer->GetRawData(Raw, NumBytes) || !Raw || NumBytes != Expected)
            {
                VLOG(
                    LogMovieRenderPipeline, Error, "Failed to retrieve raw data from image data for writing. Bailing.");
                FailureReason = "the pixels of layer '" + LayerName + "' could not be read";
                bFailed = true;
                break;
            }
            if (BitDepth == 8)
            {
                // The file holds only half or float channels, so 8-bit layers are widened to 16
                // bits first.
                Converted.push_back(UE::MoviePipeline::QuantizeImagePixelDataToBitDepth(Layer, 16, nullptr, true));
                Layer = Converted.back().get();
                if (!Layer || !Layer->GetRawData(Raw, NumBytes) || !Raw)
                {
                    VLOG(LogMovieRenderPipeline, Error,
                        "Failed to retrieve raw data from image data for writing. Bailing.");
                    FailureReason = "the pixels of layer '" + LayerName + "' could not be converted to 16 bits";
                    bFailed = true;
                    break;
                }
            }

            const Imf::PixelType Type = Layer->GetBitDepth() == 16 ? Imf::HALF : Imf::FLOAT;
            const size_t ChannelBytes = static_cast<size_t>(BytesPerChannel(Layer->GetType()));
            const size_t NumChannels = static_cast<size_t>(Layer->GetNumChannels());
            // Channel c of a pixel starts c × ChannelBytes into it; the next pixel is one pixel's
            // bytes on and the next row is Width pixels on. For a half RGBA layer 1920 wide, G is
            // at offset 2, with steps of 8 and 15,360 bytes.
            char* Base = static_cast<char*>(const_cast<void*>(Raw));
            for (size_t Channel = 0; Channel < NumChannels; ++Channel)
            {
                const std::string ChannelName =
                    MakeChannelName(LayerName, static_cast<int32>(Channel), Layer->GetPixelLayout());
                Header.channels().insert(ChannelName, Imf::Channel(Type, 1, 1, false));
                Frame.insert(ChannelName, Imf::Slice(Type, Base + Channel * ChannelBytes, ChannelBytes * NumChannels,
                                              static_cast<size_t>(Width) * ChannelBytes * NumChannels, 1, 1, 0.0));
            }
        }

        if (!bFailed)
        {
            // hardware_concurrency may report 0, so at least one thread is used.
            const int Threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
            Imf::OutputFile File(Stream, Header, Threads);
            File.setFrameBuffer(Frame);
            // Writes every row of the data window, which spans the whole image.
            File.writePixels(Height);
        }
    }
    catch (const std::exception& Exception)
    {
        VLOG(LogMovieRenderPipeline, Error, "Caught exception: {}", Exception.what());
        FailureReason = std::string("the EXR library could not encode the image: ") + Exception.what();
        // What the stream holds is a broken file: keep the old one.
        bFailed = true;
    }
    // Encoding is finished with the converted pixels at this point, so they are released before
    // saving.
    Converted.clear();

    std::string Reason;
    // After a failure nothing is saved, so an existing file stays. Reason is only filled by
    // SaveBytes, so an encoding failure keeps its own FailureReason.
    if (bFailed || !ImageWriters::SaveBytes(Path, Stream.GetData(), Reason))
    {
        if (!Reason.empty())
        {
            VLOG(LogMovieRenderPipeline, Error, "Failed to save '{}': {}", Path, Reason);
            FailureReason = Reason;
        }
        LogWriteFailure();
        return false;
    }
    return true;
}
