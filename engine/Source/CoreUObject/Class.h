/*
 * Describes reflected classes and their properties. Each UClass holds its identity, super class,
 * factory, flags, config name and an owned list of properties. AddProperty turns a pointer to
 * member into an FProperty whose Get and Set callables convert between the member and the
 * FPropertyValue variant. The IMPLEMENT_UCLASS macros build each class once inside StaticClass,
 * run a setup callable that adds flags and properties, and register the class. A namespace-scope
 * registrar calls StaticClass during static initialization, so FindClass can see a class before
 * its first use.
 */
#pragma once
// Classes and their reflected properties. A class knows its name, script
// package, super class, how to make an instance, its flags and the
// properties that config files and details views read and write.
#include "Core/CoreTypes.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class UObject;

// Bit flags combined with |= on a class. SetConfig sets CLASS_Config, and sets CLASS_DefaultConfig
// when asked.
enum EClassFlags : uint32
{
    CLASS_None = 0,
    CLASS_Config = 1u << 0,
    CLASS_DefaultConfig = 1u << 1,
    CLASS_Abstract = 1u << 2,
};

// LoadConfig reads properties that have CPF_Config. SaveConfig writes only those that also have
// CPF_Edit.
enum EPropertyFlags : uint64
{
    CPF_None = 0,
    CPF_Edit = 1u << 0,
    CPF_Config = 1u << 1,
    CPF_EditConst = 1u << 2,
};

enum class EPropertyType
{
    Int,
    Float,
    Bool,
    String,
    Enum,
};

using FPropertyValue = std::variant<int32, float, bool, std::string>;

// One reflected field. Get and Set are type-erased accessors built by AddProperty that static_cast
// the UObject to the owning class, so they must only be given objects of that class or a subclass.
class FProperty
{
public:
    std::string Name;
    EPropertyType Type = EPropertyType::Int;
    uint64 Flags = CPF_None;
    std::string Category;
    std::string Tooltip;
    std::string DisplayName;
    std::string EditCondition;
    std::vector<std::string> EnumNames; // for Enum: the names, by value
    // Yields bool, float, string or int32. A double member narrows to float, and enum and integer
    // members convert to int32.
    std::function<FPropertyValue(const UObject*)> Get;
    // A value of the wrong kind is ignored: a string for a numeric member, or a number for a
    // string member, leaves the member unchanged.
    std::function<void(UObject*, const FPropertyValue&)> Set;

    bool HasAnyPropertyFlags(uint64 Mask) const { return (Flags & Mask) != 0; }
    // The value as config text, and back; false when Text does not parse.
    std::string ExportText(const UObject* Object) const;
    bool ImportText(UObject* Object, const std::string& Text) const;
    const char* GetTypeName() const;
};

class UClass
{
public:
    using FFactory = std::function<UObject*()>;

    UClass(std::string InName, std::string InPackage, UClass* InSuper, FFactory InFactory);

    // "ServerSettings" for UServerSettings: the C++ name without its prefix.
    const std::string& GetName() const { return Name; }
    const std::string& GetPackageName() const { return Package; }
    // "/Script/VeltrinServer.ServerSettings".
    std::string GetPathName() const { return Package + "." + Name; }
    UClass* GetSuperClass() const { return Super; }
    bool IsChildOf(const UClass* Other) const;

    uint32 GetClassFlags() const { return ClassFlags; }
    bool HasAnyClassFlags(uint32 Mask) const { return (ClassFlags & Mask) != 0; }
    const std::string& GetConfigName() const { return ConfigName; }
    std::string DisplayName;

    UClass& SetConfig(const std::string& InConfigName, bool bDefaultConfig);
    UClass& SetFlags(uint32 Flags)
    {
        ClassFlags |= Flags;
        return *this;
    }
    UClass& SetDisplayName(const std::string& Name)
    {
        DisplayName = Name;
        return *this;
    }

    template <typename ObjectType, typename MemberType>
    FProperty& AddProperty(const std::string& PropertyName, MemberType ObjectType::*Member, uint64 Flags,
        const std::string& Category = std::string(), const std::string& Tooltip = std::string());

    // Own properties first, then those of the super classes.
    std::vector<const FProperty*> GetProperties() const;
    const FProperty* FindProperty(const std::string& PropertyName) const;

    // Null for abstract classes, whose factory is null.
    UObject* CreateInstance() const { return Factory ? Factory() : nullptr; }
    // The class default object, made on first use (config loaded into it).
    UObject* GetDefaultObject();

    static UClass* FindClass(const std::string& NameOrPath);
    static std::vector<UClass*> GetAllClasses();
    static void Register(UClass* Class);

private:
    std::string Name;
    std::string Package;
    // Null only for the root Object class, where IsChildOf and GetProperties stop.
    UClass* Super;
    FFactory Factory;
    uint32 ClassFlags = CLASS_None;
    std::string ConfigName;
    // Held by unique_ptr, so the FProperty references returned by AddProperty stay valid as more
    // properties are added.
    std::vector<std::unique_ptr<FProperty>> Properties;
    UObject* DefaultObject = nullptr;
};

// Adds a property for a data member, choosing its kind from the member type at compile time. It
// returns the property so the caller can fill fields such as EnumNames, DisplayName or
// EditCondition.
template <typename ObjectType, typename MemberType>
FProperty& UClass::AddProperty(const std::string& PropertyName, MemberType ObjectType::*Member, uint64 Flags,
    const std::string& Category, const std::string& Tooltip)
{
    auto Property = std::make_unique<FProperty>();
    Property->Name = PropertyName;
    Property->Flags = Flags;
    Property->Category = Category;
    Property->Tooltip = Tooltip;
    // bool is tested first because it is itself an integral type and would otherwise become Int.
    if constexpr (std::is_same_v<MemberType, bool>)
    {
        Property->Type = EPropertyType::Bool;
    }
    else if constexpr (std::is_same_v<MemberType, float> || std::is_same_v<MemberType, double>)
    {
        Property->Type = EPropertyType::Float;
    }
    else if constexpr (std::is_same_v<MemberType, std::string>)
    {
        Property->Type = EPropertyType::String;
    }
    else if constexpr (std::is_enum_v<MemberType>)
    {
        // Enums store their value as int32. The names shown for each value come from EnumNames,
        // which the caller must fill.
        Property->Type = EPropertyType::Enum;
    }
    else
    {
        // Any other type that is not integral, such as a container, fails to compile here.
        static_assert(std::is_integral_v<MemberType>, "unsupported property type");
        Property->Type = EPropertyType::Int;
    }
    Property->Get = [Member](const UObject* Object) -> FPropertyValue {
        const MemberType& Value = static_cast<const ObjectType*>(Object)->*Member;
        if constexpr (std::is_same_v<MemberType, bool>)
            return Value;
        else if constexpr (std::is_same_v<MemberType, float> || std::is_same_v<MemberType, double>)
            return static_cast<float>(Value);
        else if constexpr (std::is_same_v<MemberType, std::string>)
            return Value;
        else
            return static_cast<int32>(Value);
    };
    Property->Set = [Member](UObject* Object, const FPropertyValue& Value) {
        MemberType& Target = static_cast<ObjectType*>(Object)->*Member;
        // std::visit dispatches on the held alternative. String members accept only strings, and
        // other members accept any non-string alternative cast to MemberType. For example, float
        // 2.7 stored into an int32 member becomes 2.
        std::visit(
            [&Target](const auto& V) {
                using V_t = std::decay_t<decltype(V)>;
                if constexpr (std::is_same_v<MemberType, std::string>)
                {
                    if constexpr (std::is_same_v<V_t, std::string>) Target = V;
                }
                else if constexpr (!std::is_same_v<V_t, std::string>)
                {
                    Target = static_cast<MemberType>(V);
                }
            },
            Value);
    };
    // The reference is taken before the move. It stays valid because the vector owns the property
    // through a unique_ptr.
    FProperty& Ref = *Property;
    Properties.push_back(std::move(Property));
    return Ref;
}

// Defines StaticClass of a class declared with DECLARE_UCLASS. Setup is a
// callable taking UClass& that adds flags and properties.
#define IMPLEMENT_UCLASS_WITH_FACTORY(ThisClass, ClassName, ScriptPackage, Factory, Setup)                             \
    UClass* ThisClass::StaticClass()                                                                                   \
    {                                                                                                                  \
        static UClass* Class = [] {                                                                                    \
            UClass* NewClass = new UClass(ClassName, ScriptPackage, ThisClass::Super::StaticClass(), Factory);         \
            (Setup)(*NewClass);                                                                                        \
            UClass::Register(NewClass);                                                                                \
            return NewClass;                                                                                           \
        }();                                                                                                           \
        return Class;                                                                                                  \
    }                                                                                                                  \
    static UClass* const ThisClass##_Registrar = ThisClass::StaticClass();

// The default factory allocates the object with new and default-constructs ThisClass.
#define IMPLEMENT_UCLASS(ThisClass, ClassName, ScriptPackage, Setup)                                                   \
    IMPLEMENT_UCLASS_WITH_FACTORY(                                                                                     \
        ThisClass, ClassName, ScriptPackage, []() -> UObject* { return new ThisClass(); }, Setup)

// Abstract classes get a null factory, so CreateInstance returns null. The abstract flag is set
// before the caller's setup runs.
#define IMPLEMENT_ABSTRACT_UCLASS(ThisClass, ClassName, ScriptPackage, Setup)                                          \
    IMPLEMENT_UCLASS_WITH_FACTORY(ThisClass, ClassName, ScriptPackage, nullptr, [](UClass& C) {                        \
        C.SetFlags(CLASS_Abstract);                                                                                    \
        (Setup)(C);                                                                                                    \
    })

// A setup callable that adds nothing, for classes with no flags or properties.
inline constexpr auto NoClassSetup = [](UClass&) {};
