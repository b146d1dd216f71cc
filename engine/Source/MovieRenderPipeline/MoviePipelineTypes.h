#pragma once
// The values that travel through a render: pass identifiers, the state of
// one output frame, the metrics of one sample, the merged frame the outputs
// receive and the result a finished pipeline reports.
#include "Core/FrameRate.h"
#include "Core/Logging.h"
#include "Core/Math.h"
#include "Engine/Components.h"
#include "Renderer/ImagePixelData.h"
#include "Renderer/RendererInterface.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

DECLARE_LOG_CATEGORY_EXTERN(LogMovieRenderPipeline);

class UMoviePipeline;
class UMoviePipelineExecutorJob;

struct FMoviePipelinePassIdentifier
{
    FMoviePipelinePassIdentifier() = default;
    explicit FMoviePipelinePassIdentifier(std::string InName) : Name(std::move(InName)) {}
    bool operator==(const FMoviePipelinePassIdentifier&) const = default;
    bool operator<(const FMoviePipelinePassIdentifier& Other) const { return Name < Other.Name; }
    std::string Name;
};

// A map that keeps its entries in the order they were added (outputs walk a
// frame's images in that order); lookups compare keys with ==.
template <typename KeyType, typename ValueType>
class TOrderedMap
{
public:
    using FEntry = std::pair<KeyType, ValueType>;

    ValueType* Find(const KeyType& Key)
    {
        for (FEntry& Entry : Entries)
        {
            if (Entry.first == Key) return &Entry.second;
        }
        return nullptr;
    }
    const ValueType* Find(const KeyType& Key) const { return const_cast<TOrderedMap*>(this)->Find(Key); }
    bool Contains(const KeyType& Key) const { return Find(Key) != nullptr; }
    // Replaces the value of an existing key in place.
    ValueType& Add(const KeyType& Key, ValueType Value)
    {
        if (ValueType* Existing = Find(Key))
        {
            *Existing = std::move(Value);
            return *Existing;
        }
        Entries.emplace_back(Key, std::move(Value));
        return Entries.back().second;
    }
    bool Remove(const KeyType& Key)
    {
        for (auto It = Entries.begin(); It != Entries.end(); ++It)
        {
            if (It->first == Key)
            {
                Entries.erase(It);
                return true;
            }
        }
        return false;
    }
    int32 Num() const { return static_cast<int32>(Entries.size()); }
    void Empty() { Entries.clear(); }
    auto begin() { return Entries.begin(); }
    auto end() { return Entries.end(); }
    auto begin() const { return Entries.begin(); }
    auto end() const { return Entries.end(); }

private:
    std::vector<FEntry> Entries;
};

struct FMoviePipelineTimeData
{
    // Seconds of one sample (the frame interval over the temporal samples).
    double FrameDeltaTime = 0;
    // Seconds since the sequence's frame 0 at the sample's time.
    double WorldSeconds = 0;
    // Part of the frame interval the shutter is open.
    float MotionBlurFraction = 1.f;
};

enum class EMoviePipelineShutterTiming : uint8
{
    FrameOpen,
    FrameCenter,
    FrameClose,
};

// Which output frame a sample belongs to.
struct FMoviePipelineFrameOutputState
{
    // 0 for the first output frame of the job, one more for each later one.
    int32 OutputFrameNumber = 0;
    int32 ShotIndex = 0;
    // The frame in the sequence's display rate.
    int32 SourceFrameNumber = 0;
    // The frame at the job's effective frame rate (SourceFrameNumber unless a
    // custom frame rate is set); file names number frames by it.
    int32 EffectiveFrameNumber = 0;
    // The same, counted from the start of the rendered range.
    int32 CurrentShotSourceFrameNumber = 0;
    int32 TemporalSampleIndex = 0;
    int32 TemporalSampleCount = 1;
    bool bSkipRendering = false;
    bool bDiscardRenderResult = false;
    FTimecode SourceTimeCode;
    FTimecode EffectiveTimeCode;
    FMoviePipelineTimeData TimeData;
    std::string ShotName;
    std::string CameraName;
    // Written into image files as metadata (text to text); passes add to it.
    std::map<std::string, std::string> FileMetadata;

    bool operator<(const FMoviePipelineFrameOutputState& Other) const
    {
        return OutputFrameNumber < Other.OutputFrameNumber;
    }
};

// The camera of a sample and of the sample before it (for motion).
struct FMoviePipelineFrameInfo
{
    FVector CurrViewLocation;
    FRotator CurrViewRotation;
    FVector PrevViewLocation;
    FRotator PrevViewRotation;
    // Horizontal, degrees.
    float CurrFieldOfView = 90.f;
    ECameraProjectionMode ProjectionMode = ECameraProjectionMode::Perspective;
    float OrthoWidth = 512.f;
};

// Everything a render pass needs to render one sample.
struct FMoviePipelineRenderPassMetrics
{
    FMoviePipelineFrameOutputState OutputState;
    FMoviePipelineFrameInfo FrameInfo;

    // The output resolution (the unpadded picture).
    FIntPoint BackbufferSize;
    FIntPoint TileSize;
    FIntPoint TileIndexes{0, 0};
    FIntPoint TileCounts{1, 1};
    // Pixels rendered beyond the picture on every side.
    FIntPoint OverlappedPad{0, 0};
    FVector2D OverlappedOffset;
    FVector2D OverlappedSubpixelShift;
    // Sub-pixel jitter of this sample, in pixels, each in [-0.5, 0.5].
    float SpatialShiftX = 0.f;
    float SpatialShiftY = 0.f;

    int32 TemporalSampleIndex = 0;
    int32 TemporalSampleCount = 1;
    int32 SpatialSampleIndex = 0;
    int32 SpatialSampleCount = 1;
    // Warm-up samples: rendered for history, never accumulated or output.
    bool bDiscardResult = false;
    bool bWriteSampleToDisk = false;
    bool bCameraCut = false;

    double FrameDeltaTime = 0;
    double WorldSeconds = 0;
    float TextureSharpnessBias = 0.f;
    float ScreenPercentage = 1.f;
    float AccumulationGamma = 1.f;
    EAntiAliasingMethod AntiAliasingMethod = AAM_None;

    bool IsFirstSampleOfFrame() const { return TemporalSampleIndex == 0 && SpatialSampleIndex == 0; }
    bool IsLastSampleOfFrame() const
    {
        return TemporalSampleIndex == TemporalSampleCount - 1 && SpatialSampleIndex == SpatialSampleCount - 1;
    }
};

// Attached to every image a pass produces.
struct FImagePixelDataPayload : IImagePixelDataPayload
{
    FMoviePipelineRenderPassMetrics SampleState;
    FMoviePipelinePassIdentifier PassIdentifier;
    int32 SortingOrder = 0;
    bool bRequireTransparentOutput = false;
};

// One output frame: every pass's image, ready for the outputs. The images
// are read-only once merged, so an output that keeps one (a cache, the
// viewport's last picture) shares it instead of copying a whole frame.
struct FMoviePipelineMergerOutputFrame
{
    FMoviePipelineFrameOutputState FrameOutputState;
    std::vector<FMoviePipelinePassIdentifier> ExpectedRenderPasses;
    TOrderedMap<FMoviePipelinePassIdentifier, std::shared_ptr<const FImagePixelData>> ImageOutputData;
};

struct FMoviePipelineRenderPassOutputData
{
    std::vector<std::string> FilePaths;
};

struct FMoviePipelineShotOutputData
{
    std::string ShotName;
    TOrderedMap<FMoviePipelinePassIdentifier, FMoviePipelineRenderPassOutputData> RenderPassData;
};

// What a finished pipeline reports.
struct FMoviePipelineOutputData
{
    UMoviePipeline* Pipeline = nullptr;
    UMoviePipelineExecutorJob* Job = nullptr;
    bool bSuccess = false;
    std::vector<FMoviePipelineShotOutputData> ShotData;
};

// File-name tokens and metadata resolved for one file.
struct FMoviePipelineFormatArgs
{
    std::map<std::string, std::string> FilenameArguments;
    std::map<std::string, std::string> FileMetadata;
    UMoviePipelineExecutorJob* InJob = nullptr;
};

enum class EMovieRenderPipelineState : uint8
{
    Uninitialized,
    ProducingFrames,
    Finalize,
    Export,
    Finished,
};

const char* LexToString(EMovieRenderPipelineState State);

namespace MoviePipeline {
struct FMoviePipelineRenderPassInitSettings
{
    // The picture size a pass renders (the output resolution).
    FIntPoint BackbufferResolution;
    FIntPoint TileCount{1, 1};
};
}
using MoviePipeline::FMoviePipelineRenderPassInitSettings;

// The display-colour transform of a pass; its default display gamma is the
// gamma render targets are shown with.
class FOpenColorIODisplayExtension
{
public:
    static constexpr float DefaultDisplayGamma = 2.2f;
};

struct FOpenColorIORendering
{
    static constexpr float DefaultDisplayGamma = FOpenColorIODisplayExtension::DefaultDisplayGamma;
};

// Largest output width or height, in pixels; larger resolutions are refused
// before anything is allocated.
inline constexpr int32 MaxOutputResolution = MaxRenderTargetDimension;
