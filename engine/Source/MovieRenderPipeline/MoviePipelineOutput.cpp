/*
 * Writes each pass image of every merged frame to its own file through the image write queue and
 * counts the writes that fail. SetupForPipelineImpl binds the queue and resets the failure counter
 * and the fence. OnReceiveImageDataImpl resolves one path per pass, enqueues the write, and
 * registers the file with the pipeline's output metadata under a clip name that has no frame
 * number. BeginFinalizeImpl takes a fence on the queue, and HasFinishedProcessingImpl polls that
 * fence. Each write task shares the failure counter, so HasFailed sees failures as they happen.
 */
#include "MovieRenderPipeline/MoviePipelineOutput.h"

#include "Core/Paths.h"
#include "MovieRenderPipeline/MoviePipeline.h"
#include "MovieRenderPipeline/MoviePipelineConfig.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "MovieRenderPipeline/MoviePipelineFilenames.h"

IMPLEMENT_ABSTRACT_UCLASS(
    UMoviePipelineOutputBase, "MoviePipelineOutputBase", "/Script/MovieRenderPipelineCore", NoClassSetup)
IMPLEMENT_ABSTRACT_UCLASS(UMoviePipelineImageSequenceOutputBase, "MoviePipelineImageSequenceOutputBase",
    "/Script/MovieRenderPipelineCore", NoClassSetup)
IMPLEMENT_UCLASS(UMoviePipelineImageSequenceOutput_EXR, "MoviePipelineImageSequenceOutput_EXR",
    "/Script/MovieRenderPipelineCore", [](UClass& C) { C.SetDisplayName(".exr Sequence [16bit]"); })
IMPLEMENT_UCLASS(UMoviePipelineImageSequenceOutput_PNG, "MoviePipelineImageSequenceOutput_PNG",
    "/Script/MovieRenderPipelineCore", [](UClass& C) { C.SetDisplayName(".png Sequence [8bit]"); })

void UMoviePipelineImageSequenceOutputBase::SetupForPipelineImpl(UMoviePipeline*)
{
    // Cached so that writes and the fence go through one queue; EnqueueWrite and BeginFinalizeImpl
    // fall back to the global queue when setup has not run.
    ImageWriteQueue = &IImageWriteQueue::Get();
    // A new counter for each render: tasks left over from an earlier render still hold the old
    // counter and cannot mark this render failed.
    FailedWrites = std::make_shared<std::atomic<int32>>(0);
    // An invalid future makes HasFinishedProcessingImpl report finished until BeginFinalizeImpl
    // sets a real fence.
    FinalizeFence = {};
}

void UMoviePipelineImageSequenceOutputBase::OnReceiveImageDataImpl(FMoviePipelineMergerOutputFrame* InMergedOutputFrame)
{
    UMoviePipeline* Pipeline = GetPipeline();
    if (!InMergedOutputFrame || !Pipeline) return;
    const auto* OutputSetting = Pipeline->GetPipelineMasterConfig()->FindSetting<UMoviePipelineOutputSetting>();
    if (!OutputSetting) return;

    std::string Format = OutputSetting->FileNameFormat;
    // The flag is true when the frame holds two or more passes, so the format is made to give each
    // pass its own file name.
    UE::MoviePipeline::ValidateOutputFormatString(Format, InMergedOutputFrame->ImageOutputData.Num() > 1, true);
    const std::string Extension = GetImageFormatExtension(OutputFormat);
    std::string Directory = OutputSetting->OutputDirectory.Path;
    // "Out" becomes "Out/", while "Out/" and "Out\" stay as they are; an empty directory stays
    // empty, so the path is just the resolved format.
    if (!Directory.empty() && Directory.back() != '/' && Directory.back() != '\\') Directory += '/';

    for (const auto& [PassIdentifier, Image] : InMergedOutputFrame->ImageOutputData)
    {
        if (!Image) continue;
        // {render_pass} and {ext} are resolved from these overrides; every other token is resolved
        // by the pipeline from the frame's output state.
        const std::map<std::string, std::string> Overrides = {{"render_pass", PassIdentifier.Name}, {"ext", Extension}};
        std::string Path;
        FMoviePipelineFormatArgs Args;
        Pipeline->ResolveFilenameFormatArguments(
            Directory + Format + ".{ext}", Overrides, Path, Args, &InMergedOutputFrame->FrameOutputState);
        // May be null; the frame is then recorded as not needing transparency.
        const auto* Payload = Image->GetPayload<FImagePixelDataPayload>();
        EnqueueWrite(Image->CopyImageData(), Path, OutputFormat, GetCompressionQuality(),
            OutputSetting->bOverrideExistingOutput);

        // Frame-number tokens are removed, so every frame of a pass resolves to the same clip
        // name; the clip name has no directory and no extension.
        std::string ClipFormat = Format;
        UE::MoviePipeline::RemoveFrameNumberFormatStrings(ClipFormat, true);
        std::string ClipName;
        FMoviePipelineFormatArgs ClipArgs;
        Pipeline->ResolveFilenameFormatArguments(
            ClipFormat, Overrides, ClipName, ClipArgs, &InMergedOutputFrame->FrameOutputState);
        Pipeline->AddFrameToOutputMetadata(ClipName, Path, InMergedOutputFrame->FrameOutputState, Extension,
            Payload && Payload->bRequireTransparentOutput);
    }
}

void UMoviePipelineImageSequenceOutputBase::EnqueueWrite(std::unique_ptr<FImagePixelData> Image,
    const std::string& Path, EImageFormat Format, int32 CompressionQuality, bool bOverwrite)
{
    // The copy of the pixels is moved into the task; the task is then wrapped so that its outcome
    // feeds FailedWrites.
    auto Task = std::make_unique<FImageWriteTask>();
    Task->Filename = Path;
    Task->Format = Format;
    Task->CompressionQuality = CompressionQuality;
    Task->bOverwriteFile = bOverwrite;
    Task->PixelData = std::move(Image);
    // The count is shared with the task, so a failure is known before the
    // task's completion (and the fence) is.
    struct FCountingTask : IImageWriteTaskBase
    {
        std::unique_ptr<FImageWriteTask> Inner;
        std::shared_ptr<std::atomic<int32>> Failures;
        bool RunTask() override
        {
            // The failure is counted inside RunTask, before the queue marks the task complete.
            const bool bSuccess = Inner->RunTask();
            if (!bSuccess) ++*Failures;
            return bSuccess;
        }
        void OnAbandoned() override
        {
            // A task the queue drops without running also counts as a failed write.
            ++*Failures;
            Inner->OnAbandoned();
        }
    };
    auto Counting = std::make_unique<FCountingTask>();
    Counting->Inner = std::move(Task);
    // The task holds its own reference to the counter, so the count outlives a later
    // SetupForPipelineImpl that replaces FailedWrites.
    Counting->Failures = FailedWrites;
    (ImageWriteQueue ? ImageWriteQueue : &IImageWriteQueue::Get())->Enqueue(std::move(Counting));
}

void UMoviePipelineImageSequenceOutputBase::BeginFinalizeImpl()
{
    FinalizeFence = (ImageWriteQueue ? ImageWriteQueue : &IImageWriteQueue::Get())->CreateFence();
}

bool UMoviePipelineImageSequenceOutputBase::HasFinishedProcessingImpl()
{
    // A zero-second wait polls the fence without blocking the game thread's tick.
    return !FinalizeFence.valid() || FinalizeFence.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}
