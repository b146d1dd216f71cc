#pragma once
// The base of everything a render configuration holds: engine settings,
// render passes and outputs. The pipeline calls OnMoviePipelineInitialized
// when a render starts and OnMoviePipelineShutdown when it ends (in the
// reverse order of set-up, also after an error); anything a setting changes
// outside itself it must put back in TeardownForPipelineImpl. Objects a
// setting makes for a render must be destroyed at tear-down: nothing collects
// unreferenced objects.
#include "CoreUObject/Object.h"

#include <string>

class UMoviePipeline;

class UMoviePipelineSetting : public UObject
{
    DECLARE_UCLASS(UMoviePipelineSetting, UObject)

public:
    void OnMoviePipelineInitialized(UMoviePipeline* InPipeline);
    void OnMoviePipelineShutdown(UMoviePipeline* InPipeline);

    virtual bool IsValidOnShots() const { return false; }
    virtual bool IsValidOnMaster() const { return true; }
    virtual std::string GetDisplayText() const
    {
        return GetClass()->DisplayName.empty() ? GetClass()->GetName() : GetClass()->DisplayName;
    }

    bool IsEnabled() const { return bEnabled; }
    void SetIsEnabled(bool bInEnabled) { bEnabled = bInEnabled; }
    // Settings the configuration adds for one render because the render
    // needs them and the user did not add them.
    bool IsTransient() const { return bIsTransient; }
    void SetIsTransient(bool bValue) { bIsTransient = bValue; }

    // The pipeline rendering with this setting, between set-up and tear-down.
    UMoviePipeline* GetPipeline() const { return CachedPipeline; }

    // Lets the setting pass its overrides on to a render in a separate
    // process: URL parameters and command-line arguments are appended to.
    void BuildNewProcessCommandLine(std::string& InOutUnrealURLParams, std::string& InOutCommandLineArgs) const
    {
        BuildNewProcessCommandLineImpl(InOutUnrealURLParams, InOutCommandLineArgs);
    }

protected:
    virtual void SetupForPipelineImpl(UMoviePipeline* InPipeline) { (void)InPipeline; }
    virtual void TeardownForPipelineImpl(UMoviePipeline* InPipeline) { (void)InPipeline; }
    virtual void BuildNewProcessCommandLineImpl(
        std::string& InOutUnrealURLParams, std::string& InOutCommandLineArgs) const
    {
        (void)InOutUnrealURLParams;
        (void)InOutCommandLineArgs;
    }

private:
    UMoviePipeline* CachedPipeline = nullptr;
    bool bEnabled = true;
    bool bIsTransient = false;
};
