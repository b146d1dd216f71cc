/*
 * Implements console variables, which keep their value as text and convert it on each read, and a
 * process-wide manager whose case-insensitively ordered maps own every variable and command. A
 * single mutex guards both maps. A variable is registered once, and later registrations of that
 * name return the first object. Exec parses a console line, prefers a variable over a command of
 * the same name, and runs commands outside the lock.
 */
#include "Core/ConsoleManager.h"

#include "Core/Logging.h"

#include <charconv>
#include <sstream>

IConsoleVariable::IConsoleVariable(
    std::string InName, EConsoleVariableType InType, std::string InDefault, std::string InHelp)
    : Name(std::move(InName)), Type(InType), Value(std::move(InDefault)), Help(std::move(InHelp))
{}

int32 IConsoleVariable::GetInt() const
{
    // Truncates GetFloat's result toward zero: "2.9" gives 2, "-1.5" gives -1 and "true" gives 1.
    return static_cast<int32>(GetFloat());
}

float IConsoleVariable::GetFloat() const
{
    // "true" and "false" match in any case. Otherwise strtof reads the leading number, so "1.5x"
    // gives 1.5 and "abc" gives 0.
    if (EngineString::EqualsIgnoreCase(Value, "true")) return 1.0f;
    if (EngineString::EqualsIgnoreCase(Value, "false")) return 0.0f;
    char* End = nullptr;
    const float Result = std::strtof(Value.c_str(), &End);
    return End == Value.c_str() ? 0.0f : Result;
}

bool IConsoleVariable::GetBool() const
{
    return GetFloat() != 0.0f;
}

bool IConsoleVariable::Set(const std::string& NewValue, EConsoleVariableSetBy InSetBy)
{
    // Only a strictly lower priority is refused; an equal one overwrites. After a Console set (8),
    // a Code set (7) is ignored and returns false, while another Console set succeeds.
    if (static_cast<int>(InSetBy) < static_cast<int>(SetBy))
    {
        VLOG(
            LogCore, Warning, "Setting {} to {} was ignored: it was set with a higher priority before", Name, NewValue);
        return false;
    }
    ForceSet(NewValue, InSetBy);
    return true;
}

bool IConsoleVariable::Set(float NewValue, EConsoleVariableSetBy InSetBy)
{
    std::string Text;
    // The float is turned into text of the variable's type before the priority check. For Int, 2.7
    // becomes "2"; for Bool, any nonzero value becomes "1"; other types get fmt's shortest form.
    switch (Type)
    {
    case EConsoleVariableType::Int: Text = std::to_string(static_cast<int32>(NewValue)); break;
    case EConsoleVariableType::Bool: Text = NewValue != 0.0f ? "1" : "0"; break;
    default: Text = fmt::format("{}", NewValue); break;
    }
    return Set(Text, InSetBy);
}

void IConsoleVariable::ForceSet(const std::string& NewValue, EConsoleVariableSetBy InSetBy)
{
    Value = NewValue;
    // The recorded priority becomes InSetBy even when it is lower, so ForceSet with Constructor
    // reopens the variable to every later Set.
    SetBy = InSetBy;
}

IConsoleManager& IConsoleManager::Get()
{
    // A function-local static is built once, on the first call, with thread-safe initialisation;
    // its constructor registers the defaults below before any caller sees the manager.
    static IConsoleManager Instance;
    return Instance;
}

IConsoleManager::IConsoleManager()
{
    // The variables the renderer and the movie pipeline read.
    RegisterConsoleVariable("r.ScreenPercentage", EConsoleVariableType::Float, "100",
        "Scales the resolution of the 3D view, in percent (10..400).");
    RegisterConsoleVariable("r.CustomDepth", EConsoleVariableType::Int, "1",
        "0: custom depth off, 1: on when needed, 2: always on, 3: always on with stencil.");
    RegisterConsoleVariable(
        "r.MotionBlurQuality", EConsoleVariableType::Int, "4", "Motion blur quality, 0 (off) to 4 (highest).");
    RegisterConsoleVariable("r.MotionBlur.Amount", EConsoleVariableType::Float, "-1",
        "Overrides the motion blur amount of post-process settings when 0 or above.");
    RegisterConsoleVariable("r.MotionBlur.Max", EConsoleVariableType::Float, "-1",
        "Overrides the largest blur distance (percent of the screen width) when 0 or above.");
    RegisterConsoleVariable("r.BufferVisualizationDumpFramesAsHDR", EConsoleVariableType::Int, "0",
        "1: buffer visualisation frames are captured as HDR.");
    RegisterConsoleVariable("r.PostProcessingColorFormat", EConsoleVariableType::Int, "0",
        "0: 8-bit-per-channel post-processing targets, 1: 32-bit float.");
    RegisterConsoleVariable("r.AmbientOcclusion.Method", EConsoleVariableType::Int, "1",
        "0: screen space, 1: ray traced ambient occlusion.");
    RegisterConsoleVariable(
        "r.AmbientOcclusionRadiusScale", EConsoleVariableType::Float, "1", "Scales the radius of ambient occlusion.");
    RegisterConsoleVariable(
        "r.RayTracing.Reflections", EConsoleVariableType::Int, "1", "1: ray traced reflections on.");
    RegisterConsoleVariable("r.RayTracing.Reflections.MaxBounces", EConsoleVariableType::Int, "1",
        "Reflection bounces of ray traced reflections.");
    RegisterConsoleVariable(
        "r.PathTracing.SamplesPerPixel", EConsoleVariableType::Int, "16", "Samples per pixel of the path tracer.");
    RegisterConsoleVariable("r.PathTracing.MaxBounces", EConsoleVariableType::Int, "4", "Bounces of the path tracer.");
    RegisterConsoleVariable("r.Shadow.Enabled", EConsoleVariableType::Int, "1", "0: no shadows.");
    RegisterConsoleVariable("r.Tonemapper.Sharpen", EConsoleVariableType::Float, "0", "Sharpening in the tone mapper.");
    RegisterConsoleVariable(
        "r.TemporalAASamples", EConsoleVariableType::Int, "8", "Jitter positions of temporal anti-aliasing.");

    RegisterConsoleCommand("stat", "Shows statistics.", [](const std::vector<std::string>&) {});
}

IConsoleVariable* IConsoleManager::RegisterConsoleVariable(
    const std::string& Name, EConsoleVariableType Type, const std::string& Default, const std::string& Help)
{
    std::lock_guard Lock(Mutex);
    // operator[] inserts an empty slot on first use. A name already present, in any letter case,
    // keeps its first variable, and the type, default and help passed in this call are dropped.
    auto& Slot = Variables[Name];
    if (!Slot)
    {
        Slot = std::make_unique<IConsoleVariable>(Name, Type, Default, Help);
    }
    // The variable lives on the heap under a unique_ptr, so the returned pointer stays put while
    // the map grows.
    return Slot.get();
}

void IConsoleManager::RegisterConsoleCommand(
    const std::string& Name, const std::string& Help, std::function<void(const std::vector<std::string>&)> Command)
{
    std::lock_guard Lock(Mutex);
    // A second registration of a name replaces the earlier command.
    Commands[Name] = FCommand{Help, std::move(Command)};
}

IConsoleVariable* IConsoleManager::FindConsoleVariable(const std::string& Name) const
{
    std::lock_guard Lock(Mutex);
    const auto It = Variables.find(Name);
    return It == Variables.end() ? nullptr : It->second.get();
}

bool IConsoleManager::IsConsoleCommand(const std::string& Name) const
{
    std::lock_guard Lock(Mutex);
    return Commands.count(Name) > 0;
}

bool IConsoleManager::Exec(const std::string& Line)
{
    std::istringstream Stream(Line);
    std::string Name;
    Stream >> Name;
    std::vector<std::string> Args;
    for (std::string Arg; Stream >> Arg;)
    {
        Args.push_back(Arg);
    }
    if (Name.empty())
    {
        return false;
    }
    // Variables are checked first, so when a variable and a command share a name, Exec can never
    // reach the command.
    if (IConsoleVariable* Variable = FindConsoleVariable(Name))
    {
        if (!Args.empty())
        {
            // Only the first argument is used, and a bare name changes nothing. The result is true
            // even when Set refused the value.
            Variable->Set(Args[0], EConsoleVariableSetBy::Console);
        }
        return true;
    }
    std::function<void(const std::vector<std::string>&)> Function;
    {
        std::lock_guard Lock(Mutex);
        const auto It = Commands.find(Name);
        if (It == Commands.end())
        {
            return false;
        }
        // The function is copied out and run after the lock is released, so a command may itself
        // register or find variables without deadlocking on the non-recursive mutex.
        Function = It->second.Function;
    }
    Function(Args);
    return true;
}

std::vector<std::string> IConsoleManager::ListVariableNames() const
{
    std::lock_guard Lock(Mutex);
    std::vector<std::string> Names;
    // Names come out in the map's case-insensitive order.
    for (const auto& [Name, Variable] : Variables)
    {
        Names.push_back(Name);
    }
    return Names;
}

int32 GetConsoleInt(const std::string& Name, int32 Default)
{
    const IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name);
    return Variable ? Variable->GetInt() : Default;
}

float GetConsoleFloat(const std::string& Name, float Default)
{
    const IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name);
    return Variable ? Variable->GetFloat() : Default;
}
