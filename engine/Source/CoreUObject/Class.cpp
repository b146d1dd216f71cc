/*
 * Implements class registration and lookup, and the text form of reflected properties. Classes
 * register into a process-wide list guarded by a mutex. Property walks go from a class up its
 * super chain. ExportText and ImportText convert a value to and from config text through the
 * property's Get and Set callables. GetDefaultObject builds the default object lazily and loads
 * its config.
 */
#include "CoreUObject/Class.h"

#include "Core/EngineString.h"
#include "CoreUObject/Object.h"

#include <charconv>
#include <fmt/format.h>
#include <mutex>

namespace {
// Function-local statics are built on first call, so registration from static initializers in
// other files does not depend on their initialization order.
std::mutex& RegistryMutex()
{
    static std::mutex Mutex;
    return Mutex;
}
std::vector<UClass*>& Registry()
{
    static std::vector<UClass*> Classes;
    return Classes;
}
}

UClass::UClass(std::string InName, std::string InPackage, UClass* InSuper, FFactory InFactory)
    : Name(std::move(InName)), Package(std::move(InPackage)), Super(InSuper), Factory(std::move(InFactory))
{
    DisplayName = Name;
}

bool UClass::IsChildOf(const UClass* Other) const
{
    // Walks this class and each super in turn. A class counts as its own child, so X->IsChildOf(X)
    // is true.
    for (const UClass* Class = this; Class; Class = Class->Super)
    {
        if (Class == Other)
        {
            return true;
        }
    }
    return false;
}

UClass& UClass::SetConfig(const std::string& InConfigName, bool bDefaultConfig)
{
    ConfigName = InConfigName;
    ClassFlags |= CLASS_Config;
    if (bDefaultConfig)
    {
        ClassFlags |= CLASS_DefaultConfig;
    }
    return *this;
}

std::vector<const FProperty*> UClass::GetProperties() const
{
    std::vector<const FProperty*> Result;
    for (const UClass* Class = this; Class; Class = Class->Super)
    {
        for (const auto& Property : Class->Properties)
        {
            Result.push_back(Property.get());
        }
    }
    return Result;
}

const FProperty* UClass::FindProperty(const std::string& PropertyName) const
{
    // The match ignores case and the first hit wins, so an own property hides a same-named
    // property of a super class.
    for (const FProperty* Property : GetProperties())
    {
        if (EngineString::EqualsIgnoreCase(Property->Name, PropertyName))
        {
            return Property;
        }
    }
    return nullptr;
}

UObject* UClass::GetDefaultObject()
{
    if (!DefaultObject)
    {
        // A null result (abstract class) leaves DefaultObject null, so a later call tries again.
        DefaultObject = StaticConstructObject(this, GetTransientPackage(), "Default__" + Name, RF_ClassDefaultObject);
        if (DefaultObject)
        {
            // Rooting keeps CollectGarbage from destroying it, and config is loaded before any
            // caller reads a value.
            DefaultObject->AddToRoot();
            DefaultObject->LoadConfig();
        }
    }
    return DefaultObject;
}

void UClass::Register(UClass* Class)
{
    std::lock_guard Lock(RegistryMutex());
    Registry().push_back(Class);
}

UClass* UClass::FindClass(const std::string& NameOrPath)
{
    std::lock_guard Lock(RegistryMutex());
    for (UClass* Class : Registry())
    {
        // Scans in registration order and returns the first class whose short name or
        // package-qualified path matches.
        if (Class->GetName() == NameOrPath || Class->GetPathName() == NameOrPath)
        {
            return Class;
        }
    }
    return nullptr;
}

std::vector<UClass*> UClass::GetAllClasses()
{
    std::lock_guard Lock(RegistryMutex());
    // Returns a copy, so callers iterate without holding the lock while other classes register.
    return Registry();
}

std::string FProperty::ExportText(const UObject* Object) const
{
    const FPropertyValue Value = Get(Object);
    switch (Type)
    {
    case EPropertyType::Bool: return std::get<bool>(Value) ? "True" : "False";
    case EPropertyType::Float: return fmt::format("{:.6f}", std::get<float>(Value));
    case EPropertyType::String: return std::get<std::string>(Value);
    case EPropertyType::Enum:
    {
        const int32 Index = std::get<int32>(Value);
        // An out-of-range enum value exports as its number. For example, 7 with three names gives
        // "7", which ImportText reads back through the Int path.
        return (Index >= 0 && Index < static_cast<int32>(EnumNames.size())) ? EnumNames[Index] : std::to_string(Index);
    }
    case EPropertyType::Int: return std::to_string(std::get<int32>(Value));
    }
    return {};
}

bool FProperty::ImportText(UObject* Object, const std::string& Text) const
{
    switch (Type)
    {
    case EPropertyType::Bool:
        // Accepts true or false in any case, or 1 or 0. Any other text leaves the value unchanged
        // and returns false.
        if (EngineString::EqualsIgnoreCase(Text, "true") || Text == "1")
        {
            Set(Object, true);
            return true;
        }
        if (EngineString::EqualsIgnoreCase(Text, "false") || Text == "0")
        {
            Set(Object, false);
            return true;
        }
        return false;
    case EPropertyType::Float:
    {
        float Value = 0;
        const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
        // from_chars must consume the whole text, so "1.5x" fails because End stops before the x.
        if (Error != std::errc() || End != Text.data() + Text.size()) return false;
        Set(Object, Value);
        return true;
    }
    case EPropertyType::String: Set(Object, Text); return true;
    case EPropertyType::Enum:
        for (size_t I = 0; I < EnumNames.size(); ++I)
        {
            if (EngineString::EqualsIgnoreCase(EnumNames[I], Text))
            {
                Set(Object, static_cast<int32>(I));
                return true;
            }
        }
        // An unmatched enum name falls through to integer parsing, so numeric text such as "2"
        // sets the enum to index 2.
        [[fallthrough]];
    case EPropertyType::Int:
    {
        int32 Value = 0;
        const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
        if (Error != std::errc() || End != Text.data() + Text.size()) return false;
        Set(Object, Value);
        return true;
    }
    }
    return false;
}

const char* FProperty::GetTypeName() const
{
    switch (Type)
    {
    case EPropertyType::Int: return "int32";
    case EPropertyType::Float: return "float";
    case EPropertyType::Bool: return "bool";
    case EPropertyType::String: return "string";
    case EPropertyType::Enum: return "enum";
    }
    return "unknown";
}
