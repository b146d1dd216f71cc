/*
 * Writes a frame's render passes as multi-layer EXR files, one file per distinct image size, or
 * hands the frame to the base image-sequence output when bMultilayer is off.
 * OnReceiveImageDataImpl runs on the game thread. It groups the passes by size and resolves a file
 * path, a sequence file name and a clip name for each group. It then copies the pixels into an
 * FVeltrinEXRWriteTask, registers the file with the job status and enqueues the task wrapped in
 * FCountedEXRWriteTask. The wrapper runs on the queue's threads, bumping a shared failure counter
 * and reporting each outcome to the job status. Setup resets the counter and hooks pipeline
 * errors, BeginFinalizeImpl lets HasFailed see counted failures, and Teardown ends the job.
 */
#include "VeltrinMoviePipelineEXROutput.h"

#include "Core/Check.h"
#include "Core/ModuleManager.h"
#include "MovieRenderPipeline/MoviePipeline.h"
#include "MovieRenderPipeline/MoviePipelineConfig.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "MovieRenderPipeline/MoviePipelineFilenames.h"
#include "MovieRenderPipeline/OpenExrRTTI.h"
#include "VeltrinRenderJobStatus.h"

#include <OpenEXR/ImfThreading.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>

namespace {
// The enum names are listed in EVeltrinEXRCompressionFormat's declaration order, so each name
// lines up with the enumerator of the same index.
void DescribeEXROutput(UClass& Class)
{
    Class.SetDisplayName("Veltrin .exr Sequence [16bit]");
    Class
        .AddProperty("Compression", &UVeltrinMoviePipelineImageSequenceOutput_EXR::Compression, CPF_Edit, "EXR",
            "Which compression method should the resulting EXR file be compressed with")
        .EnumNames = {"None", "PIZ", "ZIP"};
    Class.AddProperty("bMultilayer", &UVeltrinMoviePipelineImageSequenceOutput_EXR::bMultilayer, CPF_Edit, "EXR",
        "Should we write all render passes to the same exr file? Not all software supports multi-layer exr files.");
    Class.AddProperty("Overscan", &UVeltrinMoviePipelineImageSequenceOutput_EXR::Overscan, CPF_Edit, "EXR",
        "Is there any overscan to write into the EXRs");
}

// Walks both strings from the back with reverse iterators; the size test comes first, so
// std::equal never reads past Text's start. For example, "Shot.{EXT}" ends with ".{ext}".
bool EndsWithNoCase(const std::string& Text, const std::string& Suffix)
{
    return Text.size() >= Suffix.size() &&
           std::equal(Suffix.rbegin(), Suffix.rend(), Text.rbegin(), [](char A, char B) {
               // Each char is cast to unsigned char before tolower, because tolower is undefined
               // for negative values other than EOF.
               return std::tolower(static_cast<unsigned char>(A)) == std::tolower(static_cast<unsigned char>(B));
           });
}

// The tag of the file of size index Group among NumSizes sizes.
std::string ExtraTag(int32 Group, int32 NumSizes)
{
    // Group 0, the first size met among the passes, keeps the untagged name.
    if (Group == 0) return std::string();
    // With two sizes the second file gets just "_Add"; with three sizes, groups 1 and 2 get
    // "_Add(1)" and "_Add(2)".
    if (NumSizes == 2) return "_Add";
    return "_Add(" + std::to_string(Group) + ")";
}

// OpenEXR spreads one file over the library's global pool; it starts with
// none. Sized once, on the game thread, before any task can use it.
void EnsureExrThreads()
{
    static std::once_flag Once;
    std::call_once(Once, [] {
        const int Cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        // hardware_concurrency may report 0, hence the floor of 1. The count is only ever raised,
        // so a larger pool set elsewhere is kept.
        if (Imf::globalThreadCount() < Cores) Imf::setGlobalThreadCount(Cores);
    });
}

// Counts a failed file for the output, and reports each file to the job
// status, without keeping the task: the queue owns it.
class FCountedEXRWriteTask : public IImageWriteTaskBase
{
public:
    // Takes ownership of the inner task. The failure counter and the job status are shared
    // pointers, so they stay alive for as long as the queue holds this task.
    FCountedEXRWriteTask(std::unique_ptr<FVeltrinEXRWriteTask> InTask, std::shared_ptr<std::atomic<int32>> InFailures,
        std::shared_ptr<FVeltrinRenderJobStatus> InJobStatus, int32 InFrame)
        : Task(std::move(InTask)), Failures(std::move(InFailures)), JobStatus(std::move(InJobStatus)), Frame(InFrame)
    {}
    // Each run reports to exactly one of OnFileWritten and OnFileFailed, which balances the
    // AddFile made for this file before enqueueing.
    bool RunTask() override
    {
        const bool bSuccess = Task->RunTask();
        if (!bSuccess) ++*Failures;
        if (JobStatus && bSuccess) JobStatus->OnFileWritten(Frame);
        if (JobStatus && !bSuccess) JobStatus->OnFileFailed(Frame, Task->GetResolvedFilename(), Task->FailureReason);
        return bSuccess;
    }
    // A dropped write counts as a failure like a failed run, with its own reason, before the inner
    // task's own abandon handling runs.
    void OnAbandoned() override
    {
        ++*Failures;
        if (JobStatus)
        {
            JobStatus->OnFileFailed(Frame, Task->GetResolvedFilename(),
                "the write was dropped before it ran (the image write queue stopped)");
        }
        Task->OnAbandoned();
    }

private:
    std::unique_ptr<FVeltrinEXRWriteTask> Task;
    std::shared_ptr<std::atomic<int32>> Failures;
    std::shared_ptr<FVeltrinRenderJobStatus> JobStatus;
    // The effective frame number at enqueue time, used as the key into the job status's frames.
    int32 Frame = 0;
};
}

IMPLEMENT_UCLASS(UVeltrinMoviePipelineImageSequenceOutput_EXR, "VeltrinMoviePipelineImageSequenceOutput_EXR",
    "/Script/VeltrinServer", DescribeEXROutput)

UVeltrinMoviePipelineImageSequenceOutput_EXR::UVeltrinMoviePipelineImageSequenceOutput_EXR()
{
    // Tells the base class that the format is EXR.
    OutputFormat = EImageFormat::EXR;
}

UVeltrinMoviePipelineImageSequenceOutput_EXR::~UVeltrinMoviePipelineImageSequenceOutput_EXR() = default;

std::string UVeltrinMoviePipelineImageSequenceOutput_EXR::GetDisplayText() const
{
    return "Veltrin .exr Sequence [16bit]";
}

bool UVeltrinMoviePipelineImageSequenceOutput_EXR::HasFailed() const
{
    // Counted failures fail the output only once finalizing has begun, so a failed file does not
    // stop the frames after it; before that point, only the base class's state counts.
    return Super::HasFailed() || (bFinalizing && GetNumFailedFiles() > 0);
}

void UVeltrinMoviePipelineImageSequenceOutput_EXR::SetupForPipelineImpl(UMoviePipeline* InPipeline)
{
    Super::SetupForPipelineImpl(InPipeline);
    // A fresh counter for each render: tasks still queued from an earlier render hold the old
    // counter, so their failures never count toward this render.
    MultilayerFailures = std::make_shared<std::atomic<int32>>(0);
    bFinalizing = false;
    // The error hook is added only with a job status, because OnPipelineErrored dereferences
    // JobStatus without a check.
    if (JobStatus)
        InPipeline->OnMoviePipelineErrored().AddRaw(
            this, &UVeltrinMoviePipelineImageSequenceOutput_EXR::OnPipelineErrored);
}

void UVeltrinMoviePipelineImageSequenceOutput_EXR::TeardownForPipelineImpl(UMoviePipeline* InPipeline)
{
    Super::TeardownForPipelineImpl(InPipeline);
    // Removed unconditionally; when there is no job status, nothing was bound.
    InPipeline->OnMoviePipelineErrored().RemoveAll(this);
    // Every write has finished by now: the pipeline waits for the queue
    // before it tears down.
    if (JobStatus) JobStatus->End();
}

// The fatal flag is ignored; the job status keeps only the first message it is given.
void UVeltrinMoviePipelineImageSequenceOutput_EXR::OnPipelineErrored(UMoviePipeline*, bool, std::string Message)
{
    JobStatus->OnRenderError(Message);
}

void UVeltrinMoviePipelineImageSequenceOutput_EXR::BeginFinalizeImpl()
{
    Super::BeginFinalizeImpl();
    // From here on, HasFailed takes the counted write failures into account.
    bFinalizing = true;
}

void UVeltrinMoviePipelineImageSequenceOutput_EXR::OnReceiveImageDataImpl(
    FMoviePipelineMergerOutputFrame* InMergedOutputFrame)
{
    if (!bMultilayer)
    {
        Super::OnReceiveImageDataImpl(InMergedOutputFrame);
        return;
    }
    // Loaded here, on the game thread, so the writers on the queue's
    // threads find it loaded.
    FModuleManager::Get().LoadModule(IUEOpenExrRTTIModule::ModuleName);
    // The pool is sized before the first task is enqueued.
    EnsureExrThreads();
    CHECK(InMergedOutputFrame != nullptr);
    UMoviePipeline* Pipeline = GetPipeline();
    CHECK(Pipeline != nullptr);
    const UMoviePipelineMasterConfig* Config = Pipeline->GetPipelineMasterConfig();
    // A null Config gives a null setting, which the CHECK below stops on, so Config is non-null
    // where it is used further down.
    const UMoviePipelineOutputSetting* OutputSetting =
        Config ? Config->FindSetting<UMoviePipelineOutputSetting>() : nullptr;
    CHECK(OutputSetting != nullptr);
    const FMoviePipelineFrameOutputState& OutputState = InMergedOutputFrame->FrameOutputState;

    std::string Directory = OutputSetting->OutputDirectory.Path;
    // A separator is appended so that Directory + Format forms a path. An empty directory stays
    // empty, leaving the resolved path as the bare format.
    if (!Directory.empty() && Directory.back() != '/' && Directory.back() != '\\') Directory += '/';

    // The tag goes before the extension, so "_Add" files never resolve to
    // the main file's name; formats without an extension get one.
    std::string BaseFormat = OutputSetting->FileNameFormat;
    // ".{ext}" is tried before ".exr", and at most one suffix is stripped:
    // "{sequence_name}.{frame_number}.{ext}" becomes "{sequence_name}.{frame_number}", and
    // ".{ext}" is added back below.
    for (const char* Extension : {".{ext}", ".exr"})
    {
        if (EndsWithNoCase(BaseFormat, Extension))
        {
            BaseFormat.resize(BaseFormat.size() - std::char_traits<char>::length(Extension));
            break;
        }
    }

    // Distinct sizes in first-seen order, found by a linear search. Null images are skipped, so a
    // frame with no images produces no files.
    std::vector<FIntPoint> Sizes;
    for (const auto& [Pass, Image] : InMergedOutputFrame->ImageOutputData)
    {
        if (Image && std::find(Sizes.begin(), Sizes.end(), Image->GetSize()) == Sizes.end())
            Sizes.push_back(Image->GetSize());
    }
    const int32 NumSizes = static_cast<int32>(Sizes.size());
    const std::optional<FFrameRate> FrameRate = Config->GetEffectiveFrameRate(Pipeline->GetTargetSequence());

    for (int32 Group = 0; Group < NumSizes; ++Group)
    {
        std::string Format = BaseFormat + "{ExtraTag}";
        UE::MoviePipeline::ValidateOutputFormatString(Format, false, true);
        // render_pass is emptied because one file holds every pass; ext is forced to "exr",
        // whatever the setting says.
        const std::map<std::string, std::string> Overrides = {
            {"render_pass", ""}, {"ext", "exr"}, {"ExtraTag", ExtraTag(Group, NumSizes)}};

        std::string SequenceFileName;
        FMoviePipelineFormatArgs SequenceArgs;
        // The name without the directory, used for the output metadata.
        Pipeline->ResolveFilenameFormatArguments(Format + ".{ext}", Overrides, SequenceFileName, SequenceArgs,
            &OutputState, -OutputState.EffectiveFrameNumber);

        std::string FilePath;
        FMoviePipelineFormatArgs FinalArgs;
        // The full path. FinalArgs also supplies the metadata that the task writes as header
        // attributes.
        Pipeline->ResolveFilenameFormatArguments(
            Directory + Format + ".{ext}", Overrides, FilePath, FinalArgs, &OutputState);

        std::string ClipFormat = Format;
        // Frame-number tokens are removed so that every frame resolves to the same clip name.
        UE::MoviePipeline::RemoveFrameNumberFormatStrings(ClipFormat, true);
        std::string ClipName;
        FMoviePipelineFormatArgs ClipArgs;
        Pipeline->ResolveFilenameFormatArguments(ClipFormat, Overrides, ClipName, ClipArgs, &OutputState);
        // A trailing "exr", then one trailing dot, are trimmed, so "shot.exr" gives "shot".
        if (EndsWithNoCase(ClipName, "exr")) ClipName.resize(ClipName.size() - 3);
        if (!ClipName.empty() && ClipName.back() == '.') ClipName.pop_back();

        auto Task = std::make_unique<FVeltrinEXRWriteTask>();
        Task->Filename = FilePath;
        Task->Compression = Compression;
        Task->Overscan = Overscan;
        Task->FileMetadata = FinalArgs.FileMetadata;
        // An unset or invalid rate leaves the task's FrameRate empty, so no framesPerSecond
        // attribute is written.
        if (FrameRate && FrameRate->IsValid()) Task->FrameRate = *FrameRate;
        Task->TimeCode = OutputState.EffectiveTimeCode;
        Task->Width = Sizes[Group].X;
        Task->Height = Sizes[Group].Y;

        // Alpha comes from the payload of the first pass of this size only.
        bool bHasAlpha = false;
        bool bFirst = true;
        for (const auto& [Pass, Image] : InMergedOutputFrame->ImageOutputData)
        {
            if (!Image || Image->GetSize() != Sizes[Group]) continue;
            if (bFirst)
            {
                const auto* Payload = Image->GetPayload<FImagePixelDataPayload>();
                bHasAlpha = Payload && Payload->bRequireTransparentOutput;
                bFirst = false;
            }
            // The copy gives the task its own pixels. LayerNames is keyed by the raw pointer,
            // which stays valid after the unique_ptr moves into Layers, since a move leaves the
            // pointee in place.
            std::unique_ptr<FImagePixelData> Copy = Image->CopyImageData();
            Task->LayerNames[Copy.get()] = Pass.Name;
            Task->Layers.push_back(std::move(Copy));
        }

        // AddFile comes before Enqueue, so the write cannot finish first; group 0's file becomes
        // the frame's main file, and the others become its extra files.
        if (JobStatus) JobStatus->AddFile(OutputState.EffectiveFrameNumber, Task->GetResolvedFilename());
        // An injected queue takes precedence over the global one.
        IImageWriteQueue* Queue = ImageWriteQueue ? ImageWriteQueue : &IImageWriteQueue::Get();
        Queue->Enqueue(std::make_unique<FCountedEXRWriteTask>(
                           std::move(Task), MultilayerFailures, JobStatus, OutputState.EffectiveFrameNumber),
            true);
        // One metadata entry is added per file, under that group's clip name and sequence name.
        Pipeline->AddFrameToOutputMetadata(ClipName, SequenceFileName, OutputState, "exr", bHasAlpha);
    }
}
