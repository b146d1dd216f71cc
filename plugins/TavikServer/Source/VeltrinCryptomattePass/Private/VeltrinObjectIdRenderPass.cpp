/*
 * A movie-pipeline image pass that renders each sample unlit with hit proxies, then maps each
 * pixel's hit component to the hashed name of its owning actor. It sums those ids in a
 * FVeltrinObjectIdCoverage over all samples of one output frame. On the frame's last sample,
 * DeliverFrame ranks each pixel's ids and emits three images of two id/coverage pairs each, tagged
 * with metadata built from every actor in the world. Coverage and CoverageFrame carry state
 * between samples, and SetupImpl and TeardownImpl clear them.
 */
#include "VeltrinObjectIdRenderPass.h"

#include "Engine/Actor.h"
#include "Engine/World.h"
#include "MovieRenderPipeline/MoviePipeline.h"
#include "VeltrinCryptomatteMetadata.h"

#include <bit>
#include <string>
#include <unordered_map>

IMPLEMENT_UCLASS(UVeltrinObjectIdRenderPass, "VeltrinObjectIdRenderPass", "/Script/VeltrinCryptomattePass",
    [](UClass& Class) { Class.SetDisplayName("Object Ids (Veltrin)"); })

namespace {
// Turns a metadata value into file-metadata text; an unlisted type gives an empty string.
std::string MetadataText(const FStringFormatArg& Value)
{
    switch (Value.Type)
    {
    case FStringFormatArg::Int: return std::to_string(Value.IntValue);
    case FStringFormatArg::UInt: return std::to_string(Value.UIntValue);
    case FStringFormatArg::Double: return std::to_string(Value.DoubleValue);
    case FStringFormatArg::String: return Value.StringValue;
    case FStringFormatArg::StringLiteral: return Value.StringLiteralValue;
    }
    return {};
}
}

UVeltrinObjectIdRenderPass::UVeltrinObjectIdRenderPass()
{
    // The pass goes by the layer name, but GatherOutputPassesImpl announces the three suffixed
    // outputs that DeliverFrame actually sends.
    PassIdentifier = FMoviePipelinePassIdentifier(VeltrinCryptomatte::LayerName);
}

const std::array<std::string, 3>& UVeltrinObjectIdRenderPass::GetMaskPassNames()
{
    // Built once; the suffixes 00, 01 and 02 match the image index in DeliverFrame.
    static const std::array<std::string, 3> Names = {std::string(VeltrinCryptomatte::LayerName) + "00",
        std::string(VeltrinCryptomatte::LayerName) + "01", std::string(VeltrinCryptomatte::LayerName) + "02"};
    return Names;
}

void UVeltrinObjectIdRenderPass::AddFrameCamera(int32 Frame, const FVector& Location, const FRotator& Rotation)
{
    // A later call for the same frame replaces the earlier camera.
    FrameCameras[Frame] = FFrameCamera{Location, Rotation};
}

void UVeltrinObjectIdRenderPass::GenerateMetadata(
    FStringFormatNamedArguments& OutMetadata, const std::vector<AActor*>& Actors)
{
    std::vector<std::string> Names;
    Names.reserve(Actors.size());
    for (const AActor* Actor : Actors)
    {
        // Null actors are left out of the manifest.
        if (Actor)
        {
            Names.push_back(Actor->GetName());
        }
    }
    // Every key sits under "cryptomatte/" followed by the seven-digit layer key, so readers can
    // group the four entries.
    const std::string Prefix =
        std::string("cryptomatte/") + VeltrinCryptomatte::LayerKey(VeltrinCryptomatte::LayerName) + "/";
    OutMetadata.insert_or_assign(Prefix + "name", FStringFormatArg(VeltrinCryptomatte::LayerName));
    OutMetadata.insert_or_assign(Prefix + "hash", FStringFormatArg("MurmurHash3_32"));
    OutMetadata.insert_or_assign(Prefix + "conversion", FStringFormatArg("uint32_to_float32"));
    OutMetadata.insert_or_assign(Prefix + "manifest", FStringFormatArg(VeltrinCryptomatte::Manifest(std::move(Names))));
}

void UVeltrinObjectIdRenderPass::SetupImpl(const FMoviePipelineRenderPassInitSettings& InInitSettings)
{
    UMoviePipelineImagePassBase::SetupImpl(InInitSettings);
    // A CoverageFrame of -1 matches no output frame, so the first sample always resets coverage.
    Coverage.Reset({0, 0});
    CoverageFrame = -1;
}

void UVeltrinObjectIdRenderPass::TeardownImpl()
{
    Coverage.Reset({0, 0});
    CoverageFrame = -1;
    UMoviePipelineImagePassBase::TeardownImpl();
}

void UVeltrinObjectIdRenderPass::GatherOutputPassesImpl(std::vector<FMoviePipelinePassIdentifier>& ExpectedRenderPasses)
{
    for (const std::string& Name : GetMaskPassNames())
    {
        ExpectedRenderPasses.emplace_back(Name);
    }
}

void UVeltrinObjectIdRenderPass::GetViewShowFlags(FEngineShowFlags& OutShowFlag, EViewModeIndex& OutViewModeIndex) const
{
    OutShowFlag = FEngineShowFlags(ESFIM_Game);
    OutViewModeIndex = VMI_Unlit;
    EngineShowFlagOverride(ESFIM_Game, VMI_Unlit, OutShowFlag, false);
    OutShowFlag.SetTranslucency(false);
    OutShowFlag.SetPostProcessing(false);
}

void UVeltrinObjectIdRenderPass::RenderSample_GameThreadImpl(const FMoviePipelineRenderPassMetrics& InSampleState)
{
    // Warm-up samples build history for image passes; ids have none.
    if (InSampleState.bDiscardResult)
    {
        return;
    }
    // Works on a copy so that overriding the camera leaves the caller's metrics untouched.
    FMoviePipelineRenderPassMetrics Metrics = InSampleState;
    const int32 Frame = Metrics.OutputState.SourceFrameNumber;
    if (const auto Camera = FrameCameras.find(Frame); Camera != FrameCameras.end())
    {
        const auto Previous = FrameCameras.find(Frame - 1);
        // Without a camera for the previous frame, the current one is reused, which means no
        // camera motion.
        const FFrameCamera& Before = Previous != FrameCameras.end() ? Previous->second : Camera->second;
        Metrics.FrameInfo.CurrViewLocation = Camera->second.Location;
        Metrics.FrameInfo.CurrViewRotation = Camera->second.Rotation;
        Metrics.FrameInfo.PrevViewLocation = Before.Location;
        Metrics.FrameInfo.PrevViewRotation = Before.Rotation;
    }

    // Padding is counted on both sides; for example, a 1920×1080 backbuffer with a pad of 16 gives
    // 1952×1112.
    const FIntPoint Size = Metrics.BackbufferSize + Metrics.OverlappedPad * 2;
    // Coverage restarts on a new output frame or a size change. A mid-frame size change drops the
    // samples gathered so far.
    if (CoverageFrame != Metrics.OutputState.OutputFrameNumber || Coverage.GetSize() != Size)
    {
        Coverage.Reset(Size);
        CoverageFrame = Metrics.OutputState.OutputFrameNumber;
    }

    std::shared_ptr<FSceneViewFamily> Family = CalculateViewFamily(Metrics);
    std::vector<const UPrimitiveComponent*> Hits;
    if (!Family->Views.empty())
    {
        // Only the first view collects hits, into a local vector that must outlive
        // RenderViewFamily.
        Family->Views.front()->HitProxyComponents = &Hits;
    }
    UMoviePipeline* Pipeline = GetPipeline();
    FCanvas Canvas(nullptr, nullptr, Pipeline ? Pipeline->GetWorld() : nullptr, ERHIFeatureLevel::SM5);
    // A failed render adds no sample, so it does not dilute coverage.
    if (!RenderViewFamily(Canvas, *Family, Metrics))
    {
        return;
    }

    // A renderer without hit proxies (or a refused view) leaves no hits: the
    // sample counts as one that saw nothing.
    std::vector<uint32> Ids(static_cast<size_t>(Size.X) * static_cast<size_t>(Size.Y), 0u);
    // If the number of hits does not match the pixel count, they are ignored and the sample counts
    // as empty.
    if (Hits.size() == Ids.size())
    {
        std::unordered_map<const UPrimitiveComponent*, uint32> IdOfComponent;
        for (size_t Pixel = 0; Pixel < Hits.size(); ++Pixel)
        {
            const UPrimitiveComponent* Component = Hits[Pixel];
            if (!Component)
            {
                continue;
            }
            // Caches each component's id so its owner's name is hashed only once per sample.
            auto [Found, bNew] = IdOfComponent.try_emplace(Component, 0u);
            if (bNew)
            {
                const AActor* Owner = Component->GetOwner();
                // A component with no owner maps to 0, meaning nothing was hit.
                Found->second = Owner ? VeltrinCryptomatte::ObjectId(Owner->GetName()) : 0u;
            }
            Ids[Pixel] = Found->second;
        }
    }
    Coverage.AddSample(Ids);

    if (Metrics.IsLastSampleOfFrame())
    {
        DeliverFrame(Metrics);
        // Forces the next frame's first sample to reset coverage, even when the frame number
        // repeats.
        CoverageFrame = -1;
    }
}

void UVeltrinObjectIdRenderPass::DeliverFrame(const FMoviePipelineRenderPassMetrics& InSampleState)
{
    UMoviePipeline* Pipeline = GetPipeline();
    if (!Pipeline)
    {
        return;
    }
    // The images' ids are named by the manifest of every actor of the world.
    FStringFormatNamedArguments Metadata;
    std::vector<AActor*> Actors;
    if (const UWorld* World = Pipeline->GetWorld())
    {
        Actors = World->GetActors();
    }
    GenerateMetadata(Metadata, Actors);

    // Delivered images take the coverage size, including the overlap padding.
    const FIntPoint Size = Coverage.GetSize();
    const size_t NumPixels = static_cast<size_t>(Size.X) * static_cast<size_t>(Size.Y);
    std::array<std::vector<FLinearColor>, 3> Images;
    for (auto& Image : Images)
    {
        Image.resize(NumPixels);
    }
    for (int32 Y = 0; Y < Size.Y; ++Y)
    {
        for (int32 X = 0; X < Size.X; ++X)
        {
            const FVeltrinObjectIdCoverage::FRanks Ranks = Coverage.Rank(X, Y);
            const size_t Pixel = static_cast<size_t>(Y) * static_cast<size_t>(Size.X) + static_cast<size_t>(X);
            for (size_t Image = 0; Image < Images.size(); ++Image)
            {
                // Image i holds ranks 2i and 2i+1, so the six highest-ranked ids are written. The
                // id bits go into red and blue via bit_cast, and coverage goes into green and
                // alpha.
                const auto& A = Ranks[Image * 2];
                const auto& B = Ranks[Image * 2 + 1];
                Images[Image][Pixel] = {std::bit_cast<float>(A.Id), A.Coverage, std::bit_cast<float>(B.Id), B.Coverage};
            }
        }
    }

    for (size_t Image = 0; Image < Images.size(); ++Image)
    {
        auto Payload = std::make_shared<FImagePixelDataPayload>();
        Payload->SampleState = InSampleState;
        for (const auto& [Key, Value] : Metadata)
        {
            // Every one of the three images carries the full metadata.
            Payload->SampleState.OutputState.FileMetadata[Key] = MetadataText(Value);
        }
        Payload->PassIdentifier = FMoviePipelinePassIdentifier(GetMaskPassNames()[Image]);
        Payload->SortingOrder = GetOutputFileSortingOrder();
        // Coverage lives in the alpha channel too.
        Payload->bRequireTransparentOutput = true;
        // The pixel vector is moved into the pipeline, so Images[Image] is empty after this call.
        Pipeline->OnCompleteRenderPassDataAvailable_AnyThread(
            std::make_unique<TImagePixelData<FLinearColor>>(Size, std::move(Images[Image]), std::move(Payload)));
    }
}
