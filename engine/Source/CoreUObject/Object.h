#pragma once
// Engine objects: a name unique in its outer, an outer, a class, flags. Objects
// are created with NewObject (in the transient package unless told otherwise),
// live until destroyed, and may be held weakly. Rooted objects survive garbage
// collection; everything else that was marked as garbage is destroyed by
// CollectGarbage, together with the objects inside it.
#include "Core/CoreTypes.h"
#include "CoreUObject/Class.h"

#include <string>
#include <type_traits>
#include <vector>

enum EObjectFlags : uint32
{
    RF_NoFlags = 0,
    RF_Transient = 1u << 0,
    RF_ClassDefaultObject = 1u << 1,
    RF_Garbage = 1u << 2,
    RF_Standalone = 1u << 3,
};

class UObject;
class UPackage;

// Declares the reflection hooks of a class: put it first in the class body.
#define DECLARE_UCLASS(ThisClass, SuperClass)                                                                          \
public:                                                                                                                \
    using Super = SuperClass;                                                                                          \
    static UClass* StaticClass();                                                                                      \
    UClass* GetClass() const override                                                                                  \
    {                                                                                                                  \
        return ThisClass::StaticClass();                                                                               \
    }

class UObject
{
public:
    UObject() = default;
    virtual ~UObject();
    UObject(const UObject&) = delete;
    UObject& operator=(const UObject&) = delete;

    static UClass* StaticClass();
    virtual UClass* GetClass() const { return UObject::StaticClass(); }

    // Called after construction, once name, outer and flags are set.
    virtual void PostInitProperties() {}
    // Called before the object is deleted.
    virtual void BeginDestroy() {}

    const std::string& GetName() const { return Name; }
    // Gives the object a new name and, when NewOuter is set, a new outer (an
    // empty name makes a unique one). False when the name is taken there or
    // the outer lies inside the object.
    bool Rename(const std::string& NewName = {}, UObject* NewOuter = nullptr);
    UObject* GetOuter() const { return Outer; }
    // "/Outer/Path.Name" style path of the object.
    std::string GetPathName() const;
    UPackage* GetPackage() const;

    uint32 GetFlags() const { return Flags; }
    bool HasAnyFlags(uint32 Mask) const { return (Flags & Mask) != 0; }
    void SetFlags(uint32 Mask) { Flags |= Mask; }
    void ClearFlags(uint32 Mask) { Flags &= ~Mask; }

    void AddToRoot();
    void RemoveFromRoot();
    bool IsRooted() const { return bRooted; }
    void MarkAsGarbage() { SetFlags(RF_Garbage); }
    bool IsPendingKill() const { return HasAnyFlags(RF_Garbage); }

    bool IsA(const UClass* Class) const { return GetClass()->IsChildOf(Class); }
    template <typename T>
    bool IsA() const
    {
        return IsA(T::StaticClass());
    }

    // Config properties of the class, from and to the class's configuration
    // file (the project's Config/Default<ConfigName>.ini for default-config
    // classes).
    void LoadConfig();
    bool SaveConfig();
    // A list setting of the class: its "+Key=" lines in the configuration
    // file, in order; empty when there are none.
    std::vector<std::string> LoadConfigArray(const std::string& Key) const;

    int32 GetInternalIndex() const { return InternalIndex; }
    int32 GetSerialNumber() const { return SerialNumber; }

private:
    friend class FUObjectArray;
    std::string Name;
    UObject* Outer = nullptr;
    uint32 Flags = 0;
    bool bRooted = false;
    int32 InternalIndex = -1;
    int32 SerialNumber = 0;
};

class UPackage : public UObject
{
    DECLARE_UCLASS(UPackage, UObject)
};

UPackage* GetTransientPackage();

// Creates an object of Class in Outer (the transient package when null) with
// a unique name (Class name and a number when Name is empty or taken).
UObject* StaticConstructObject(UClass* Class, UObject* Outer, const std::string& Name, uint32 Flags);

template <typename T>
T* NewObject(UObject* Outer = nullptr, const std::string& Name = std::string(), uint32 Flags = RF_NoFlags)
{
    return static_cast<T*>(StaticConstructObject(T::StaticClass(), Outer, Name, Flags));
}

template <typename T>
T* NewObject(UObject* Outer, UClass* Class, const std::string& Name = std::string(), uint32 Flags = RF_NoFlags)
{
    return (Class && Class->IsChildOf(T::StaticClass()))
               ? static_cast<T*>(StaticConstructObject(Class, Outer, Name, Flags))
               : nullptr;
}

template <typename T>
T* Cast(UObject* Object)
{
    return (Object && Object->IsA(T::StaticClass())) ? static_cast<T*>(Object) : nullptr;
}
template <typename T>
const T* Cast(const UObject* Object)
{
    return (Object && Object->IsA(T::StaticClass())) ? static_cast<const T*>(Object) : nullptr;
}

template <typename T>
T* GetMutableDefault()
{
    return static_cast<T*>(T::StaticClass()->GetDefaultObject());
}
template <typename T>
const T* GetDefault()
{
    return GetMutableDefault<T>();
}

// True for a live object that is not marked as garbage.
bool IsValid(const UObject* Object);

// Destroys Object and every object inside it, now.
void DestroyObject(UObject* Object);
// Destroys every object marked as garbage that is not rooted.
int32 CollectGarbage();
// Number of live objects (for tests and the memory benchmarks).
int32 GetObjectCount();
UObject* FindObject(UObject* Outer, const std::string& Name);
// A name not taken in Outer: BaseName (the class's name when empty), "_" and
// a number.
std::string MakeUniqueObjectName(UObject* Outer, const UClass* Class, const std::string& BaseName);
