#pragma once
// Render configurations: an ordered list of settings, each found or added by
// class. The master configuration also holds the transient settings added
// for one render and knows the job's effective frame rate.
#include "Core/FrameRate.h"
#include "MovieRenderPipeline/MoviePipelineSetting.h"

#include <string>
#include <vector>

class ULevelSequence;

class UMoviePipelineConfigBase : public UObject
{
    DECLARE_UCLASS(UMoviePipelineConfigBase, UObject)

public:
    // The configuration's setting of InClass (or derived), created and added
    // when there is none. Null for a class that is not a setting or abstract.
    UMoviePipelineSetting* FindOrAddSettingByClass(UClass* InClass, bool bIncludeDisabledSettings = false);
    // The first setting of InClass or a subclass, transient ones included.
    UMoviePipelineSetting* FindSettingByClass(UClass* InClass, bool bIncludeDisabledSettings = false) const;
    template <typename T>
    T* FindSetting(bool bIncludeDisabledSettings = false) const
    {
        return static_cast<T*>(FindSettingByClass(T::StaticClass(), bIncludeDisabledSettings));
    }
    template <typename T>
    std::vector<T*> FindSettings(bool bIncludeDisabledSettings = false, bool bIncludeTransient = true) const
    {
        std::vector<T*> Result;
        for (UMoviePipelineSetting* Setting : GetAllSettings(bIncludeDisabledSettings, bIncludeTransient))
        {
            if (Setting->IsA<T>()) Result.push_back(static_cast<T*>(Setting));
        }
        return Result;
    }
    // Removes and destroys Setting.
    void RemoveSetting(UMoviePipelineSetting* Setting);

    // The user's settings in the order they were added.
    const std::vector<UMoviePipelineSetting*>& GetUserSettings() const { return Settings; }
    // User settings, then transient ones.
    virtual std::vector<UMoviePipelineSetting*> GetAllSettings(
        bool bIncludeDisabledSettings = false, bool bIncludeTransient = true) const;

    std::string DisplayName;

protected:
    virtual bool CanSettingBeAdded(const UMoviePipelineSetting* Setting) const
    {
        (void)Setting;
        return true;
    }
    std::vector<UMoviePipelineSetting*> Settings;
};

class UMoviePipelineMasterConfig : public UMoviePipelineConfigBase
{
    DECLARE_UCLASS(UMoviePipelineMasterConfig, UMoviePipelineConfigBase)

public:
    // Adds, as transient settings, the settings a render needs that the user
    // did not add (output, anti-aliasing, camera, high resolution); earlier
    // transient settings are dropped first.
    void InitializeTransientSettings();
    void ClearTransientSettings();
    const std::vector<UMoviePipelineSetting*>& GetTransientSettings() const { return TransientSettings; }
    std::vector<UMoviePipelineSetting*> GetAllSettings(
        bool bIncludeDisabledSettings = false, bool bIncludeTransient = true) const override;

    // The output setting's custom frame rate when it uses one, else the
    // sequence's display rate (24 fps without a sequence).
    FFrameRate GetEffectiveFrameRate(const ULevelSequence* InSequence) const;

    void BeginDestroy() override;

protected:
    bool CanSettingBeAdded(const UMoviePipelineSetting* Setting) const override { return Setting->IsValidOnMaster(); }

private:
    std::vector<UMoviePipelineSetting*> TransientSettings;
};
