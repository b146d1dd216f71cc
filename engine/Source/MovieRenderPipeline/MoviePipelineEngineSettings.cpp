/*
 * Registers the engine's render setting classes, each with its script package and display name,
 * and implements the two of them that carry behaviour. The console-variable setting works in pairs
 * of calls: set-up records each named variable's current value and priority in PreviousValues
 * before overriding it and then runs the start commands; tear-down runs the end commands and then
 * restores what was recorded. The project settings resolve DefaultPipeline to a class that an
 * executor can instantiate.
 */
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"

#include "MovieRenderPipeline/MoviePipeline.h"

IMPLEMENT_UCLASS(UMoviePipelineOutputSetting, "MoviePipelineOutputSetting", "/Script/MovieRenderPipelineCore",
    [](UClass& C) { C.SetDisplayName("Output"); })
IMPLEMENT_UCLASS(UMoviePipelineAntiAliasingSetting, "MoviePipelineAntiAliasingSetting",
    "/Script/MovieRenderPipelineCore", [](UClass& C) { C.SetDisplayName("Anti-aliasing"); })
IMPLEMENT_UCLASS(UMoviePipelineCameraSetting, "MoviePipelineCameraSetting", "/Script/MovieRenderPipelineCore",
    [](UClass& C) { C.SetDisplayName("Camera"); })
IMPLEMENT_UCLASS(UMoviePipelineConsoleVariableSetting, "MoviePipelineConsoleVariableSetting",
    "/Script/MovieRenderPipelineSettings", [](UClass& C) { C.SetDisplayName("Console Variables"); })
IMPLEMENT_UCLASS(UMoviePipelineGameOverrideSetting, "MoviePipelineGameOverrideSetting",
    "/Script/MovieRenderPipelineSettings", [](UClass& C) { C.SetDisplayName("Game Overrides"); })
IMPLEMENT_UCLASS(UMoviePipelineColorSetting, "MoviePipelineColorSetting", "/Script/MovieRenderPipelineCore",
    [](UClass& C) { C.SetDisplayName("Color Output"); })
IMPLEMENT_UCLASS(UMoviePipelineHighResSetting, "MoviePipelineHighResSetting", "/Script/MovieRenderPipelineCore",
    [](UClass& C) { C.SetDisplayName("High Resolution"); })
IMPLEMENT_UCLASS(UMovieRenderPipelineProjectSettings, "MovieRenderPipelineProjectSettings",
    "/Script/MovieRenderPipelineCore", NoClassSetup)

void UMoviePipelineConsoleVariableSetting::SetupForPipelineImpl(UMoviePipeline*)
{
    // Starts a fresh record, so tear-down restores only what this set-up changed.
    PreviousValues.clear();
    IConsoleManager& Manager = IConsoleManager::Get();
    for (const auto& [Name, Value] : ConsoleVariables)
    {
        // A name the console manager does not know is skipped and not recorded, so tear-down
        // leaves it alone.
        IConsoleVariable* Variable = Manager.FindConsoleVariable(Name);
        if (!Variable)
        {
            VLOG(LogMovieRenderPipeline, Warning,
                "Console variable \"{}\" does not exist; it is not set for this render", Name);
            continue;
        }
        // Recorded before any change, so the saved value and priority are those from before the
        // render; the name is the variable's own, not the map key.
        PreviousValues.push_back({Variable->GetName(), Variable->GetString(), Variable->GetSetBy()});
        // A render's own values win over anything set before, whatever its
        // priority; tear-down puts both value and priority back.
        Variable->ForceSet(Variable->GetString(), EConsoleVariableSetBy::Console);
        // The log below reads the value back from the variable, so it shows the value as the
        // variable holds it after Set.
        Variable->Set(Value, EConsoleVariableSetBy::Console);
        VLOG(LogMovieRenderPipeline, Log, "Set console variable {} to {} for the render", Variable->GetName(),
            Variable->GetString());
    }
    // Start commands run after every variable is set, so they already see the render's values.
    for (const std::string& Command : StartConsoleCommands)
    {
        // Empty entries are skipped; a command that Exec reports as unhandled only logs a warning.
        if (!Command.empty() && !Manager.Exec(Command))
        {
            VLOG(LogMovieRenderPipeline, Warning, "Unknown console command at render start: {}", Command);
        }
    }
}

// Runs the end commands before anything is restored, so they still see the render's values.
void UMoviePipelineConsoleVariableSetting::TeardownForPipelineImpl(UMoviePipeline*)
{
    IConsoleManager& Manager = IConsoleManager::Get();
    for (const std::string& Command : EndConsoleCommands)
    {
        if (!Command.empty() && !Manager.Exec(Command))
        {
            VLOG(LogMovieRenderPipeline, Warning, "Unknown console command at render end: {}", Command);
        }
    }
    // Reverse order, so a variable named twice ends at its first saved value.
    for (auto It = PreviousValues.rbegin(); It != PreviousValues.rend(); ++It)
    {
        // A variable that can no longer be found is skipped; ForceSet restores its earlier
        // priority together with its value.
        if (IConsoleVariable* Variable = Manager.FindConsoleVariable(It->Name))
            Variable->ForceSet(It->Value, It->SetBy);
    }
    // Emptied so that a second tear-down restores nothing.
    PreviousValues.clear();
}

UClass* UMovieRenderPipelineProjectSettings::GetDefaultPipelineClass() const
{
    // DefaultPipeline may be a bare class name or a full script path.
    UClass* Class = UClass::FindClass(DefaultPipeline);
    // The class must derive from UMoviePipeline and must not be abstract, because executors create
    // objects of it. For example, "NoSuchClass", or an abstract subclass, falls back to
    // UMoviePipeline.
    if (Class && Class->IsChildOf(UMoviePipeline::StaticClass()) && !Class->HasAnyClassFlags(CLASS_Abstract))
        return Class;
    return UMoviePipeline::StaticClass();
}
