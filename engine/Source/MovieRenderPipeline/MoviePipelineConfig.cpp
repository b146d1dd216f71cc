/*
 * Holds render configurations as ordered lists of setting objects, jobs that each hold one master
 * configuration, and a queue of jobs. Settings are found by class through GetAllSettings, which
 * lists user settings and, on the master configuration, transient settings after them.
 * FindOrAddSettingByClass creates a setting only when that lookup finds nothing. Settings,
 * configurations and jobs are made with their container as outer, and DestroyObject destroys them
 * when they are removed or replaced. A setting gets its pipeline from OnMoviePipelineInitialized
 * and gives it up in OnMoviePipelineShutdown.
 */
#include "MovieRenderPipeline/MoviePipelineConfig.h"

#include "Content/LevelSequence.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "MovieRenderPipeline/MoviePipelineQueue.h"

#include <algorithm>

DEFINE_LOG_CATEGORY(LogMovieRenderPipeline, Log);

IMPLEMENT_ABSTRACT_UCLASS(
    UMoviePipelineSetting, "MoviePipelineSetting", "/Script/MovieRenderPipelineCore", NoClassSetup)
IMPLEMENT_UCLASS(UMoviePipelineConfigBase, "MoviePipelineConfigBase", "/Script/MovieRenderPipelineCore", NoClassSetup)
IMPLEMENT_UCLASS(
    UMoviePipelineMasterConfig, "MoviePipelineMasterConfig", "/Script/MovieRenderPipelineCore", NoClassSetup)
IMPLEMENT_UCLASS(UMoviePipelineExecutorJob, "MoviePipelineExecutorJob", "/Script/MovieRenderPipelineCore", NoClassSetup)
IMPLEMENT_UCLASS(UMoviePipelineQueue, "MoviePipelineQueue", "/Script/MovieRenderPipelineCore", NoClassSetup)

void UMoviePipelineSetting::OnMoviePipelineInitialized(UMoviePipeline* InPipeline)
{
    // The pipeline is stored before the subclass set-up runs and cleared only after its teardown,
    // so both hooks run while it is still stored.
    CachedPipeline = InPipeline;
    SetupForPipelineImpl(InPipeline);
}

void UMoviePipelineSetting::OnMoviePipelineShutdown(UMoviePipeline* InPipeline)
{
    TeardownForPipelineImpl(InPipeline);
    CachedPipeline = nullptr;
}

UMoviePipelineSetting* UMoviePipelineConfigBase::FindOrAddSettingByClass(UClass* InClass, bool bIncludeDisabledSettings)
{
    // A null class, or one outside the setting hierarchy, returns null without creating anything.
    if (!InClass || !InClass->IsChildOf(UMoviePipelineSetting::StaticClass())) return nullptr;
    // The lookup includes transient settings, so an existing transient setting is returned instead
    // of adding a user one. With bIncludeDisabledSettings false, a disabled setting of the class
    // is passed over and a second one is added.
    if (UMoviePipelineSetting* Existing = FindSettingByClass(InClass, bIncludeDisabledSettings)) return Existing;
    auto* Setting = NewObject<UMoviePipelineSetting>(this, InClass);
    if (!Setting) return nullptr;
    // On the master configuration this rejects settings that are not valid on a master. The
    // rejected object is destroyed so it does not stay inside the configuration.
    if (!CanSettingBeAdded(Setting))
    {
        VLOG(LogMovieRenderPipeline, Warning, "{} cannot be added to {}", InClass->GetName(), GetName());
        DestroyObject(Setting);
        return nullptr;
    }
    Settings.push_back(Setting);
    return Setting;
}

UMoviePipelineSetting* UMoviePipelineConfigBase::FindSettingByClass(
    UClass* InClass, bool bIncludeDisabledSettings) const
{
    // Returns the first match in GetAllSettings order, user settings before transient ones; IsA
    // also matches subclasses of InClass.
    for (UMoviePipelineSetting* Setting : GetAllSettings(bIncludeDisabledSettings, true))
    {
        if (Setting->IsA(InClass)) return Setting;
    }
    return nullptr;
}

void UMoviePipelineConfigBase::RemoveSetting(UMoviePipelineSetting* Setting)
{
    // Only user settings are searched, so a transient or unknown pointer leaves everything
    // unchanged.
    const auto It = std::find(Settings.begin(), Settings.end(), Setting);
    if (It == Settings.end()) return;
    Settings.erase(It);
    DestroyObject(Setting);
}

// The transient flag is ignored here because the base keeps no transient settings.
std::vector<UMoviePipelineSetting*> UMoviePipelineConfigBase::GetAllSettings(bool bIncludeDisabledSettings, bool) const
{
    std::vector<UMoviePipelineSetting*> Result;
    for (UMoviePipelineSetting* Setting : Settings)
    {
        if (bIncludeDisabledSettings || Setting->IsEnabled()) Result.push_back(Setting);
    }
    return Result;
}

std::vector<UMoviePipelineSetting*> UMoviePipelineMasterConfig::GetAllSettings(
    bool bIncludeDisabledSettings, bool bIncludeTransient) const
{
    std::vector<UMoviePipelineSetting*> Result =
        UMoviePipelineConfigBase::GetAllSettings(bIncludeDisabledSettings, bIncludeTransient);
    if (bIncludeTransient)
    {
        for (UMoviePipelineSetting* Setting : TransientSettings)
        {
            if (bIncludeDisabledSettings || Setting->IsEnabled()) Result.push_back(Setting);
        }
    }
    return Result;
}

void UMoviePipelineMasterConfig::InitializeTransientSettings()
{
    // Earlier transient settings are destroyed first, so repeated calls do not pile up duplicates.
    ClearTransientSettings();
    for (UClass* Class : {UMoviePipelineOutputSetting::StaticClass(), UMoviePipelineAntiAliasingSetting::StaticClass(),
             UMoviePipelineCameraSetting::StaticClass(), UMoviePipelineHighResSetting::StaticClass()})
    {
        // Any user setting of the class, disabled ones included, stops the transient one from
        // being added.
        if (FindSettingByClass(Class, true)) continue;
        auto* Setting = NewObject<UMoviePipelineSetting>(this, Class);
        Setting->SetIsTransient(true);
        TransientSettings.push_back(Setting);
    }
}

void UMoviePipelineMasterConfig::ClearTransientSettings()
{
    for (UMoviePipelineSetting* Setting : TransientSettings) DestroyObject(Setting);
    TransientSettings.clear();
}

FFrameRate UMoviePipelineMasterConfig::GetEffectiveFrameRate(const ULevelSequence* InSequence) const
{
    const auto* Output = FindSetting<UMoviePipelineOutputSetting>();
    // A custom rate is used only when it is switched on and valid; for example, an enabled output
    // setting with a custom 30/1 rate wins over a sequence shown at 24/1.
    if (Output && Output->bUseCustomFrameRate && Output->OutputFrameRate.IsValid()) return Output->OutputFrameRate;
    if (InSequence && InSequence->GetMovieScene()) return InSequence->GetMovieScene()->GetDisplayRate();
    // With no sequence or no movie scene, the rate falls back to 24 frames per second.
    return FFrameRate(24, 1);
}

void UMoviePipelineMasterConfig::BeginDestroy()
{
    // Inner objects are destroyed with the configuration; only the lists go.
    TransientSettings.clear();
    Settings.clear();
}

void UMoviePipelineExecutorJob::SetConfiguration(UMoviePipelineMasterConfig* InConfig)
{
    // The old configuration is destroyed on replacement, but not when the same pointer is passed
    // again. Passing null destroys the old one and leaves the job without a configuration.
    if (Configuration && Configuration != InConfig) DestroyObject(Configuration);
    Configuration = InConfig;
}

void UMoviePipelineExecutorJob::BeginDestroy()
{
    // A configuration made elsewhere and given to the job is not inside it,
    // so it is not destroyed with it by itself.
    // It may also be gone already (destroyed by whoever made it).
    if (Configuration && IsValid(Configuration) && Configuration->GetOuter() != this) DestroyObject(Configuration);
    Configuration = nullptr;
}

UMoviePipelineExecutorJob* UMoviePipelineQueue::AllocateNewJob(UClass* InJobType)
{
    // A null job type falls back to the base job class.
    UClass* Class = InJobType ? InJobType : UMoviePipelineExecutorJob::StaticClass();
    auto* Job = NewObject<UMoviePipelineExecutorJob>(this, Class);
    if (!Job) return nullptr;
    // The configuration is made with the job as outer, so the job's BeginDestroy does not destroy
    // it itself.
    Job->SetConfiguration(NewObject<UMoviePipelineMasterConfig>(Job));
    Jobs.push_back(Job);
    return Job;
}

void UMoviePipelineQueue::DeleteJob(UMoviePipelineExecutorJob* InJob)
{
    const auto It = std::find(Jobs.begin(), Jobs.end(), InJob);
    if (It == Jobs.end()) return;
    Jobs.erase(It);
    DestroyObject(InJob);
}

// Deleting from the back means each erase removes the last element.
void UMoviePipelineQueue::DeleteAllJobs()
{
    while (!Jobs.empty()) DeleteJob(Jobs.back());
}

void UMoviePipelineQueue::BeginDestroy()
{
    // Only the list is emptied; the jobs themselves are not destroyed here.
    Jobs.clear();
}
