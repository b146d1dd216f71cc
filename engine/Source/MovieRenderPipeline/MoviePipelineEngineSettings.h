#pragma once
// The engine's own settings of a render configuration, with their defaults:
// output, anti-aliasing, camera, console variables, game overrides, colour
// and high resolution; and the project's pipeline settings.
#include "Core/ConsoleManager.h"
#include "Core/FrameRate.h"
#include "Core/Math.h"
#include "MovieRenderPipeline/MoviePipelineSetting.h"
#include "MovieRenderPipeline/MoviePipelineTypes.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

struct FDirectoryPath
{
    std::string Path;
};

// Where and how frames are written, and which frames are rendered.
//
// Frame range: the sequence's playback range unless bUseCustomPlaybackRange,
// then [CustomStartFrame, CustomEndFrame) in display frames; widened by
// HandleFrameCount on both sides; every OutputFrameStep-th frame is rendered.
// File names number frames by their effective frame number plus
// FrameNumberOffset, padded with zeros to ZeroPadFrameNumbers digits.
class UMoviePipelineOutputSetting : public UMoviePipelineSetting
{
    DECLARE_UCLASS(UMoviePipelineOutputSetting, UMoviePipelineSetting)

public:
    FDirectoryPath OutputDirectory{"{project_dir}/Saved/MovieRenders/"};
    std::string FileNameFormat = "{sequence_name}.{frame_number}";
    FIntPoint OutputResolution{1920, 1080};
    bool bUseCustomFrameRate = false;
    FFrameRate OutputFrameRate{24, 1};
    bool bOverrideExistingOutput = true;
    int32 HandleFrameCount = 0;
    int32 OutputFrameStep = 1;
    bool bUseCustomPlaybackRange = false;
    int32 CustomStartFrame = 0;
    int32 CustomEndFrame = 0;
    int32 VersionNumber = 1;
    bool bAutoVersion = false;
    int32 ZeroPadFrameNumbers = 4;
    int32 FrameNumberOffset = 0;
};

enum class EMoviePipelineTextureStreamingMethod : uint8
{
    None,
    Disabled,
    FullyLoad,
};

// Samples per output frame. TemporalSampleCount samples are spread over the
// shutter interval (the sequence is evaluated at each one's time);
// SpatialSampleCount jittered samples are taken at each of those times; all
// of a frame's samples are averaged. Before the first frame the engine runs
// EngineWarmUpCount frames (rendered and discarded when bRenderWarmUpFrames),
// then renders RenderWarmUpCount discarded samples at the first frame's time
// to fill temporal history.
class UMoviePipelineAntiAliasingSetting : public UMoviePipelineSetting
{
    DECLARE_UCLASS(UMoviePipelineAntiAliasingSetting, UMoviePipelineSetting)

public:
    bool IsValidOnShots() const override { return true; }

    int32 SpatialSampleCount = 1;
    int32 TemporalSampleCount = 1;
    bool bOverrideAntiAliasing = false;
    EAntiAliasingMethod AntiAliasingMethod = AAM_None;
    int32 RenderWarmUpCount = 32;
    bool bUseCameraCutForWarmUp = false;
    int32 EngineWarmUpCount = 0;
    bool bRenderWarmUpFrames = false;

    // What a render uses: counts below 1 count as 1.
    int32 GetEffectiveSpatialSampleCount() const { return std::max(1, SpatialSampleCount); }
    int32 GetEffectiveTemporalSampleCount() const { return std::max(1, TemporalSampleCount); }
};

// When the shutter is open relative to a frame (FrameOpen: [f, f + 1),
// FrameCenter: [f - 0.5, f + 0.5), FrameClose: [f - 1, f)); temporal sample k
// of N is taken at the middle of the k-th N-th of that interval. Overscan
// renders OverscanPercentage of the picture's size beyond it (half on each
// side).
class UMoviePipelineCameraSetting : public UMoviePipelineSetting
{
    DECLARE_UCLASS(UMoviePipelineCameraSetting, UMoviePipelineSetting)

public:
    bool IsValidOnShots() const override { return true; }

    EMoviePipelineShutterTiming ShutterTiming = EMoviePipelineShutterTiming::FrameCenter;
    float OverscanPercentage = 0.f;
};

// Console variables set for the duration of a render (with console priority,
// so that nothing of lower priority overrides them meanwhile) and commands
// run at its start and end. Tear-down puts every variable back to its value
// and priority from before, also after an error.
class UMoviePipelineConsoleVariableSetting : public UMoviePipelineSetting
{
    DECLARE_UCLASS(UMoviePipelineConsoleVariableSetting, UMoviePipelineSetting)

public:
    bool IsValidOnShots() const override { return true; }

    std::map<std::string, float> ConsoleVariables;
    std::vector<std::string> StartConsoleCommands;
    std::vector<std::string> EndConsoleCommands;

protected:
    void SetupForPipelineImpl(UMoviePipeline* InPipeline) override;
    void TeardownForPipelineImpl(UMoviePipeline* InPipeline) override;

private:
    struct FSavedValue
    {
        std::string Name;
        std::string Value;
        EConsoleVariableSetBy SetBy;
    };
    std::vector<FSavedValue> PreviousValues;
};

// Scalability for final-quality frames. Applied through the console
// variables of these names where the engine registers them.
class UMoviePipelineGameOverrideSetting : public UMoviePipelineSetting
{
    DECLARE_UCLASS(UMoviePipelineGameOverrideSetting, UMoviePipelineSetting)

public:
    bool bCinematicQualitySettings = true;
    EMoviePipelineTextureStreamingMethod TextureStreaming = EMoviePipelineTextureStreamingMethod::FullyLoad;
    bool bUseLODZero = true;
    bool bDisableHLODs = true;
    bool bUseHighQualityShadows = true;
    int32 ShadowDistanceScale = 10;
    float ShadowRadiusThreshold = 0.001f;
    bool bOverrideViewDistanceScale = true;
    int32 ViewDistanceScale = 50;
    bool bFlushGrassStreaming = true;
};

struct FOpenColorIODisplayConfiguration
{
    bool bIsEnabled = false;
    std::string ConfigurationSource;
};

class UMoviePipelineColorSetting : public UMoviePipelineSetting
{
    DECLARE_UCLASS(UMoviePipelineColorSetting, UMoviePipelineSetting)

public:
    FOpenColorIODisplayConfiguration OCIOConfiguration;
    bool bDisableToneCurve = false;
};

class UMoviePipelineHighResSetting : public UMoviePipelineSetting
{
    DECLARE_UCLASS(UMoviePipelineHighResSetting, UMoviePipelineSetting)

public:
    int32 TileCount = 1;
    float TextureSharpnessBias = 0.f;
    float OverlapRatio = 0.f;
    bool bOverrideSubSurfaceScattering = false;
    int32 BurleySampleCount = 64;
    bool bAllocateHistoryPerTile = false;
};

// The project's pipeline settings: which pipeline class executors create.
class UMovieRenderPipelineProjectSettings : public UObject
{
    DECLARE_UCLASS(UMovieRenderPipelineProjectSettings, UObject)

public:
    // A class name or path ("MoviePipeline", "/Script/MovieRenderPipelineCore.MoviePipeline").
    std::string DefaultPipeline = "/Script/MovieRenderPipelineCore.MoviePipeline";
    // The class DefaultPipeline names when it is UMoviePipeline or derived;
    // UMoviePipeline otherwise.
    UClass* GetDefaultPipelineClass() const;
};
