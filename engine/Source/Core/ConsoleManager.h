#pragma once
// Console variables: named values with a type, a help text and the priority
// of whoever set them last. Console commands share the namespace but are not
// variables: FindConsoleVariable never returns one.
#include "Core/CoreTypes.h"
#include "Core/EngineString.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum class EConsoleVariableType
{
    Int,
    Float,
    Bool,
    String,
};

// Higher priorities win; a set with a lower priority than the last one is
// ignored.
enum class EConsoleVariableSetBy : int
{
    Constructor = 0,
    Scalability,
    GameSetting,
    ProjectSetting,
    DeviceProfile,
    ConsoleVariablesIni,
    Commandline,
    Code,
    Console,
};

class IConsoleVariable
{
public:
    IConsoleVariable(std::string InName, EConsoleVariableType InType, std::string InDefault, std::string InHelp);

    const std::string& GetName() const { return Name; }
    const std::string& GetHelp() const { return Help; }
    EConsoleVariableType GetType() const { return Type; }
    EConsoleVariableSetBy GetSetBy() const { return SetBy; }

    int32 GetInt() const;
    float GetFloat() const;
    bool GetBool() const;
    std::string GetString() const { return Value; }

    // False when a higher priority set it before.
    bool Set(const std::string& NewValue, EConsoleVariableSetBy InSetBy = EConsoleVariableSetBy::Code);
    bool Set(float NewValue, EConsoleVariableSetBy InSetBy = EConsoleVariableSetBy::Code);
    // Sets regardless of priority (restoring a saved value).
    void ForceSet(const std::string& NewValue, EConsoleVariableSetBy InSetBy);

private:
    std::string Name;
    EConsoleVariableType Type;
    std::string Value;
    std::string Help;
    EConsoleVariableSetBy SetBy = EConsoleVariableSetBy::Constructor;
};

class IConsoleManager
{
public:
    static IConsoleManager& Get();

    IConsoleVariable* RegisterConsoleVariable(
        const std::string& Name, EConsoleVariableType Type, const std::string& Default, const std::string& Help);
    void RegisterConsoleCommand(
        const std::string& Name, const std::string& Help, std::function<void(const std::vector<std::string>&)> Command);

    // Case-insensitive; null for unknown names and for commands.
    IConsoleVariable* FindConsoleVariable(const std::string& Name) const;
    bool IsConsoleCommand(const std::string& Name) const;
    // Runs "name args..." or "name value"; false when nothing of that name.
    bool Exec(const std::string& Line);

    std::vector<std::string> ListVariableNames() const;

private:
    IConsoleManager();

    struct FCommand
    {
        std::string Help;
        std::function<void(const std::vector<std::string>&)> Function;
    };

    mutable std::mutex Mutex;
    std::map<std::string, std::unique_ptr<IConsoleVariable>, EngineString::FCaseInsensitiveLess> Variables;
    std::map<std::string, FCommand, EngineString::FCaseInsensitiveLess> Commands;
};

// The value of a registered console variable, or Default when no variable
// has that name (a console command, an unregistered name).
int32 GetConsoleInt(const std::string& Name, int32 Default);
float GetConsoleFloat(const std::string& Name, float Default);
