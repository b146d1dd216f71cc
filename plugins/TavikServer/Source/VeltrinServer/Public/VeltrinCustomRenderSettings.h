#pragma once
// A render setting that switches motion blur off, or overrides its amount and
// maximum length, for the duration of a render only: the console variables
// are set at set-up and put back at tear-down. A render in a separate process
// gets the same overrides on its command line.
#include "MovieRenderPipeline/MoviePipelineSetting.h"

class UMotionBlurSetting : public UMoviePipelineSetting
{
    DECLARE_UCLASS(UMotionBlurSetting, UMoviePipelineSetting)

public:
    ~UMotionBlurSetting() override = default;

    std::string GetDisplayText() const override { return "Motion Blur"; }
    bool IsValidOnShots() const override { return true; }
    bool IsValidOnMaster() const override { return true; }

    bool bDisableMotionBlur = false;
    bool bOverrideMotionBlurAmount = false;
    float MotionBlurAmount = 0.5f;
    bool bOverrideMotionBlurMax = false;
    float MotionBlurMax = 5.0f;

protected:
    void SetupForPipelineImpl(UMoviePipeline* InPipeline) override;
    void TeardownForPipelineImpl(UMoviePipeline* InPipeline) override;
    void BuildNewProcessCommandLineImpl(
        std::string& InOutUnrealURLParams, std::string& InOutCommandLineArgs) const override;

    // Sets the overridden variables (saving their values) when bApply, else
    // puts the saved values back.
    void ApplyCVarSettings(bool bApply);

private:
    int32 PreviousMotionBlurQuality = 0;
    float PreviousMotionBlurAmount = 0.f;
    float PreviousMotionBlurMax = 0.f;
};
