#pragma once
// The module's EXR sequence output. With bMultilayer every render pass of a
// frame becomes one layer of a single EXR file per distinct image size (the
// extra sizes go to "_Add" files), with its own compression, an overscan
// display window and the frame's metadata as header attributes. Without it
// the engine's one-file-per-pass output does the work.
#include "Core/FrameRate.h"
#include "MovieRenderPipeline/ExrMemoryStream.h"
#include "MovieRenderPipeline/MoviePipelineOutput.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FVeltrinRenderJobStatus;

enum class EVeltrinEXRCompressionFormat : uint8
{
    // "No compression is applied."
    None,
    // "Good compression quality for grainy images. Lossless."
    PIZ,
    // "Good compression quality for images with low amounts of noise. Lossless."
    ZIP,
};

class UVeltrinMoviePipelineImageSequenceOutput_EXR : public UMoviePipelineImageSequenceOutputBase
{
    DECLARE_UCLASS(UVeltrinMoviePipelineImageSequenceOutput_EXR, UMoviePipelineImageSequenceOutputBase)

public:
    UVeltrinMoviePipelineImageSequenceOutput_EXR();
    ~UVeltrinMoviePipelineImageSequenceOutput_EXR() override;
    std::string GetDisplayText() const override;

    // Which compression method should the resulting EXR file be compressed with
    EVeltrinEXRCompressionFormat Compression = EVeltrinEXRCompressionFormat::PIZ;
    // Should we write all render passes to the same exr file? Not all software
    // supports multi-layer exr files.
    bool bMultilayer = true;
    // Is there any overscan to write into the EXRs
    int32 Overscan = 0;

    // Multi-layer files that could not be written so far in this render.
    int32 GetNumFailedFiles() const { return MultilayerFailures ? MultilayerFailures->load() : 0; }
    // A failed file never stops the frames after it; the render reports the
    // failure only once every frame has been tried.
    bool HasFailed() const override;

    // The job status file of a render to disk: each frame is marked written
    // or failed as its files finish, and the job ends with the render.
    std::shared_ptr<FVeltrinRenderJobStatus> JobStatus;

protected:
    void SetupForPipelineImpl(UMoviePipeline* InPipeline) override;
    void TeardownForPipelineImpl(UMoviePipeline* InPipeline) override;
    void OnReceiveImageDataImpl(FMoviePipelineMergerOutputFrame* InMergedOutputFrame) override;
    void BeginFinalizeImpl() override;

private:
    void OnPipelineErrored(UMoviePipeline* InPipeline, bool bFatal, std::string Message);

    std::shared_ptr<std::atomic<int32>> MultilayerFailures = std::make_shared<std::atomic<int32>>(0);
    bool bFinalizing = false;
};

// The multi-layer files are encoded in memory through the pipeline's stream.
using FVeltrinEXRMemoryStream = FExrMemoryStream;

// One multi-layer file: the layers of one size of one frame. Owned by the
// image write queue once enqueued.
class FVeltrinEXRWriteTask : public IImageWriteTaskBase
{
public:
    std::string Filename;
    // An existing file is replaced; the output never turns this off.
    bool bOverwriteFile = true;
    EVeltrinEXRCompressionFormat Compression = EVeltrinEXRCompressionFormat::PIZ;
    // Called on the game thread with the result when bound.
    std::function<void(bool)> OnCompleted;
    int32 Width = 0;
    int32 Height = 0;
    int32 Overscan = 0;
    // Written as string attributes of the header.
    std::map<std::string, std::string> FileMetadata;
    // Written as the standard framesPerSecond and timeCode attributes when set.
    std::optional<FFrameRate> FrameRate;
    std::optional<FTimecode> TimeCode;
    std::vector<std::unique_ptr<FImagePixelData>> Layers;
    std::map<const FImagePixelData*, std::string> LayerNames;

    bool RunTask() override;
    void OnAbandoned() override;

    // Why the last run failed, for the job status file (the log has more).
    std::string FailureReason;

    // The path the file is written to: Filename with its extension replaced
    // by ".exr" when it has another one.
    std::string GetResolvedFilename() const;

private:
    bool WriteFile(const std::string& Path);
};

// "<layer>.<letter>" of channel ChannelIndex in Layout, or the letter alone
// for an unnamed layer.
std::string MakeChannelName(const std::string& LayerName, int32 ChannelIndex, ERGBFormat Layout);
