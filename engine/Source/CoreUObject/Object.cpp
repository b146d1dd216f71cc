/*
 * Keeps the table of live objects and builds object lifetime on it. FUObjectArray gives each
 * object a reusable slot and a serial number, indexes objects by outer and name, and answers
 * liveness and weak-reference lookups, all under one mutex. StaticConstructObject names and
 * registers new objects, and DestroyObject removes an object after its inner objects.
 * CollectGarbage destroys unrooted objects marked as garbage. Config loading and saving map a
 * class's config properties onto a section named by the class path in the project's
 * Default<ConfigName>.ini.
 */
#include "CoreUObject/Object.h"

#include "Core/Check.h"
#include "Core/ConfigFile.h"
#include "Core/Logging.h"
#include "Core/Paths.h"
#include "CoreUObject/WeakObjectPtr.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The table of live objects. Slots are reused; a slot's serial number grows
// each time it is reused so that stale weak references resolve to null.
class FUObjectArray
{
public:
    static FUObjectArray& Get()
    {
        // Heap-allocated and never deleted, so the table is not torn down at exit while other
        // statics may still use it.
        static FUObjectArray* Instance = new FUObjectArray();
        return *Instance;
    }

    void Add(UObject* Object)
    {
        std::lock_guard Lock(Mutex);
        int32 Index;
        if (!FreeSlots.empty())
        {
            Index = FreeSlots.back();
            FreeSlots.pop_back();
        }
        else
        {
            Index = static_cast<int32>(Slots.size());
            Slots.push_back({nullptr, 0});
        }
        Slots[Index].Object = Object;
        // The serial rises on every reuse. For example, a slot freed at serial 3 gets serial 4, so
        // a weak reference holding (index, 3) no longer resolves.
        Slots[Index].Serial += 1;
        Object->InternalIndex = Index;
        Object->SerialNumber = Slots[Index].Serial;
        // This overwrites any entry with the same outer and name, so callers choose a name not yet
        // taken in that outer.
        ByOuter[Object->Outer][Object->Name] = Object;
        Live.insert(Object);
        ++Count;
    }

    // Whether Object is a live object, without touching its memory: callers
    // may hold a pointer to one that has already been destroyed.
    bool IsLive(const UObject* Object)
    {
        std::lock_guard Lock(Mutex);
        return Live.count(Object) != 0;
    }

    void Remove(UObject* Object)
    {
        std::lock_guard Lock(Mutex);
        const int32 Index = Object->InternalIndex;
        // The slot must still hold this object, so a second Remove of the same pointer does
        // nothing.
        if (Index >= 0 && Index < static_cast<int32>(Slots.size()) && Slots[Index].Object == Object)
        {
            Slots[Index].Object = nullptr;
            FreeSlots.push_back(Index);
            Live.erase(Object);
            --Count;
            const auto Inner = ByOuter.find(Object->Outer);
            if (Inner != ByOuter.end())
            {
                Inner->second.erase(Object->Name);
                // Empty per-outer maps are dropped, so ByOuter does not keep entries for outers
                // with no inner objects left.
                if (Inner->second.empty())
                {
                    ByOuter.erase(Inner);
                }
            }
        }
    }

    UObject* Find(const UObject* Outer, const std::string& Name)
    {
        std::lock_guard Lock(Mutex);
        const auto Inner = ByOuter.find(Outer);
        if (Inner == ByOuter.end())
        {
            return nullptr;
        }
        const auto It = Inner->second.find(Name);
        return It == Inner->second.end() ? nullptr : It->second;
    }

    UObject* Resolve(int32 Index, int32 Serial)
    {
        std::lock_guard Lock(Mutex);
        // A serial mismatch means the slot was reused since the reference was taken. A freed slot
        // not yet reused keeps its serial but holds null, so both cases give null.
        if (Index < 0 || Index >= static_cast<int32>(Slots.size()) || Slots[Index].Serial != Serial)
        {
            return nullptr;
        }
        return Slots[Index].Object;
    }

    // A copy of a slot's identity taken under the lock, so callers can walk a list unlocked and
    // check each entry again with Resolve.
    struct FHandle
    {
        UObject* Object;
        int32 Index;
        int32 Serial;
        // Null once the object has been destroyed since the snapshot.
        UObject* Resolve() const { return FUObjectArray::Get().Resolve(Index, Serial); }
    };

    // The objects directly inside Outer.
    std::vector<FHandle> InnerHandles(const UObject* Outer)
    {
        std::lock_guard Lock(Mutex);
        std::vector<FHandle> Handles;
        const auto Inner = ByOuter.find(Outer);
        if (Inner != ByOuter.end())
        {
            for (const auto& [Name, Object] : Inner->second)
            {
                Handles.push_back({Object, Object->InternalIndex, Object->SerialNumber});
            }
        }
        return Handles;
    }

    std::vector<FHandle> SnapshotHandles()
    {
        std::lock_guard Lock(Mutex);
        std::vector<FHandle> Handles;
        Handles.reserve(static_cast<size_t>(Count));
        for (size_t I = 0; I < Slots.size(); ++I)
        {
            // Empty slots are skipped, so the snapshot holds only the objects live at this moment.
            if (Slots[I].Object) Handles.push_back({Slots[I].Object, static_cast<int32>(I), Slots[I].Serial});
        }
        return Handles;
    }

    int32 Num()
    {
        std::lock_guard Lock(Mutex);
        return Count;
    }

    // Moves the object's entry in ByOuter. UObject::Rename checks for a name clash before it calls
    // this.
    void Rename(UObject* Object, const std::string& NewName, UObject* NewOuter)
    {
        std::lock_guard Lock(Mutex);
        const auto Inner = ByOuter.find(Object->Outer);
        if (Inner != ByOuter.end())
        {
            Inner->second.erase(Object->Name);
            if (Inner->second.empty()) ByOuter.erase(Inner);
        }
        Object->Name = NewName;
        Object->Outer = NewOuter;
        ByOuter[NewOuter][NewName] = Object;
    }

    // Static and unlocked. It is called before Add, while the object is not yet in the table.
    static void SetIdentity(UObject* Object, const std::string& Name, UObject* Outer, uint32 Flags)
    {
        Object->Name = Name;
        Object->Outer = Outer;
        Object->Flags = Flags;
    }

private:
    struct FSlot
    {
        UObject* Object;
        int32 Serial;
    };
    std::mutex Mutex;
    std::vector<FSlot> Slots;
    std::vector<int32> FreeSlots;
    int32 Count = 0;
    // Names are unique within an outer: this finds an object by its outer
    // and name, and an outer's inner objects, without a walk of all objects.
    std::unordered_map<const UObject*, std::unordered_map<std::string, UObject*>> ByOuter;
    std::unordered_set<const UObject*> Live;
};

UObject* ResolveWeakObject(int32 Index, int32 SerialNumber)
{
    return FUObjectArray::Get().Resolve(Index, SerialNumber);
}

UObject::~UObject() = default;

IMPLEMENT_UCLASS_WITH_FACTORY(
    UPackage, "Package", "/Script/CoreUObject", []() -> UObject* { return new UPackage(); }, NoClassSetup)

UClass* UObject::StaticClass()
{
    // Built by hand because the macro reads ThisClass::Super, which UObject does not declare.
    static UClass* Class = [] {
        UClass* NewClass =
            new UClass("Object", "/Script/CoreUObject", nullptr, []() -> UObject* { return new UObject(); });
        UClass::Register(NewClass);
        return NewClass;
    }();
    return Class;
}

std::string UObject::GetPathName() const
{
    if (!Outer)
    {
        return Name;
    }
    // For example, package "/Game/Map", object "Level" inside it, and "Actor" inside that give
    // "/Game/Map.Level:Actor".
    const std::string OuterPath = Outer->GetPathName();
    // Objects directly inside a package read "/Package.Object"; deeper ones
    // use ':' after the first level.
    return OuterPath + (Outer->Outer ? ":" : ".") + Name;
}

UPackage* UObject::GetPackage() const
{
    const UObject* Top = this;
    while (Top->Outer)
    {
        Top = Top->Outer;
    }
    return Cast<UPackage>(const_cast<UObject*>(Top));
}

void UObject::AddToRoot()
{
    bRooted = true;
}

void UObject::RemoveFromRoot()
{
    bRooted = false;
}

namespace {
std::string ConfigSection(const UClass* Class)
{
    return Class->GetPathName();
}

std::string ConfigFilePath(const UClass* Class)
{
    return FPaths::ProjectConfigDir() + "Default" + Class->GetConfigName() + ".ini";
}
}

void UObject::LoadConfig()
{
    UClass* Class = GetClass();
    // Does nothing for classes without CLASS_Config or when no project file is set. A file that
    // fails to load keeps the current values.
    if (!Class->HasAnyClassFlags(CLASS_Config) || FPaths::GetProjectFilePath().empty())
    {
        return;
    }
    FConfigFile Config;
    if (!Config.Load(ConfigFilePath(Class)))
    {
        return;
    }
    for (const FProperty* Property : Class->GetProperties())
    {
        if (!Property->HasAnyPropertyFlags(CPF_Config))
        {
            continue;
        }
        // Keys absent from the section keep their current values.
        if (const auto Text = Config.GetString(ConfigSection(Class), Property->Name))
        {
            if (!Property->ImportText(this, *Text))
            {
                // A value that fails to parse is logged and skipped, and ImportText leaves the
                // property as it was.
                VLOG(LogConfig, Warning, "{}: [{}] {}={} is not a valid {}; the default is kept", ConfigFilePath(Class),
                    ConfigSection(Class), Property->Name, *Text, Property->GetTypeName());
            }
        }
    }
}

std::vector<std::string> UObject::LoadConfigArray(const std::string& Key) const
{
    UClass* Class = GetClass();
    FConfigFile Config;
    if (!Class->HasAnyClassFlags(CLASS_Config) || FPaths::GetProjectFilePath().empty() ||
        !Config.Load(ConfigFilePath(Class)))
    {
        return {};
    }
    return Config.GetArray(ConfigSection(Class), Key);
}

bool UObject::SaveConfig()
{
    UClass* Class = GetClass();
    if (!Class->HasAnyClassFlags(CLASS_Config) || FPaths::GetProjectFilePath().empty())
    {
        return false;
    }
    const std::string Path = ConfigFilePath(Class);
    FConfigFile Config;
    // Edits start from the file's loaded contents. When the file cannot be loaded, nothing is
    // written and the call returns false.
    if (!Config.Load(Path))
    {
        return false;
    }
    for (const FProperty* Property : Class->GetProperties())
    {
        // Only what a user edits is written back: configuration-only values
        // (limits, secrets) stay as the file has them, or absent.
        if (Property->HasAnyPropertyFlags(CPF_Config) && Property->HasAnyPropertyFlags(CPF_Edit))
        {
            Config.SetString(ConfigSection(Class), Property->Name, Property->ExportText(this));
        }
    }
    // The default object is updated only after a successful write.
    if (!Config.Save(Path))
    {
        return false;
    }
    // Saving an instance copies its values to the default object, as the
    // default object is what every reader of the setting consults.
    UObject* Default = Class->GetDefaultObject();
    if (Default != this)
    {
        for (const FProperty* Property : Class->GetProperties())
        {
            if (Property->HasAnyPropertyFlags(CPF_Config))
            {
                Property->Set(Default, Property->Get(this));
            }
        }
    }
    return true;
}

UPackage* GetTransientPackage()
{
    // Built once. StaticConstructObject gives no transient outer to a UPackage, so the null outer
    // here does not recurse.
    static UPackage* Package = [] {
        UPackage* NewPackage = static_cast<UPackage*>(
            StaticConstructObject(UPackage::StaticClass(), nullptr, "/Engine/Transient", RF_Transient));
        // Rooted so CollectGarbage skips it even if it is marked as garbage.
        NewPackage->AddToRoot();
        return NewPackage;
    }();
    return Package;
}

namespace {
std::mutex NamesMutex;
// Per-base-name counters shared by both name generators. They only grow, so a number is not handed
// out again after its object is destroyed.
std::unordered_map<std::string, int32> NextNameSuffix;

bool NameTaken(UObject* Outer, const std::string& Name)
{
    return FindObject(Outer, Name) != nullptr;
}
}

std::string MakeUniqueObjectName(UObject* Outer, const UClass* Class, const std::string& BaseName)
{
    std::lock_guard Lock(NamesMutex);
    // For example, base "Actor" with its counter at 3 tries "Actor_3", then "Actor_4" if that is
    // taken, and leaves the counter one past the name returned.
    const std::string Base = BaseName.empty() ? (Class ? Class->GetName() : std::string("Object")) : BaseName;
    int32& Suffix = NextNameSuffix[Base];
    std::string Name;
    do
    {
        Name = Base + "_" + std::to_string(Suffix++);
    } while (NameTaken(Outer, Name));
    return Name;
}

bool UObject::Rename(const std::string& NewName, UObject* NewOuter)
{
    UObject* TargetOuter = NewOuter ? NewOuter : Outer;
    // Refuses to place an object inside itself or inside any object below it, which would make a
    // cycle of outers that GetPathName would follow forever.
    if (TargetOuter == this) return false;
    for (UObject* Above = TargetOuter; Above; Above = Above->Outer)
    {
        if (Above == this) return false; // an object cannot move inside itself
    }
    const std::string FinalName = NewName.empty() ? MakeUniqueObjectName(TargetOuter, GetClass(), {}) : NewName;
    // Keeping the name the object already has in the same outer succeeds.
    if (UObject* Existing = FindObject(TargetOuter, FinalName); Existing && Existing != this) return false;
    FUObjectArray::Get().Rename(this, FinalName, TargetOuter);
    return true;
}

UObject* FindObject(UObject* Outer, const std::string& Name)
{
    return FUObjectArray::Get().Find(Outer, Name);
}

UObject* StaticConstructObject(UClass* Class, UObject* Outer, const std::string& Name, uint32 Flags)
{
    CHECK(Class != nullptr);
    UObject* Object = Class->CreateInstance();
    if (!Object)
    {
        VLOG(LogCore, Error, "Cannot create an object of the abstract class {}", Class->GetName());
        return nullptr;
    }
    // Every object except a package gets an outer, so only packages can be top-level.
    if (!Outer && Class != UPackage::StaticClass())
    {
        Outer = GetTransientPackage();
    }
    std::string FinalName = Name;
    // An empty or taken name becomes the base, "_" and the base's counter, so "Level" taken
    // becomes "Level_0" the first time. This uses the same counters as MakeUniqueObjectName.
    if (FinalName.empty() || (Outer && NameTaken(Outer, FinalName)))
    {
        std::lock_guard Lock(NamesMutex);
        const std::string Base = FinalName.empty() ? Class->GetName() : FinalName;
        int32& Suffix = NextNameSuffix[Base];
        do
        {
            FinalName = Base + "_" + std::to_string(Suffix++);
        } while (Outer && NameTaken(Outer, FinalName));
    }
    // Identity is set before Add because Add indexes the object by its outer and name.
    FUObjectArray::SetIdentity(Object, FinalName, Outer, Flags);
    FUObjectArray::Get().Add(Object);
    // Runs after registration, so the object can already be found by name.
    Object->PostInitProperties();
    return Object;
}

bool IsValid(const UObject* Object)
{
    if (!Object)
    {
        return false;
    }
    // IsLive is checked first so IsPendingKill never reads a destroyed object's memory.
    return FUObjectArray::Get().IsLive(Object) && !Object->IsPendingKill();
}

void DestroyObject(UObject* Object)
{
    // A pointer not in the live set is ignored, so a second destroy of the same pointer does
    // nothing.
    if (!Object || !FUObjectArray::Get().IsLive(Object))
    {
        return;
    }
    // Inner objects first.
    for (const auto& Handle : FUObjectArray::Get().InnerHandles(Object))
    {
        // Each handle is resolved again because the list was taken before any of these
        // destructions began.
        if (UObject* Other = Handle.Resolve())
        {
            DestroyObject(Other);
        }
    }
    // Marking as garbage before BeginDestroy makes IsValid report false during teardown.
    Object->MarkAsGarbage();
    Object->BeginDestroy();
    // Removed from the table before delete, so lookups and weak references stop finding the object
    // before its memory is freed.
    FUObjectArray::Get().Remove(Object);
    delete Object;
}

int32 CollectGarbage()
{
    int32 Destroyed = 0;
    // Works on a snapshot, so destroying objects does not disturb the walk over the table.
    for (const auto& Handle : FUObjectArray::Get().SnapshotHandles())
    {
        // A snapshot entry may already be gone with its outer.
        UObject* Object = Handle.Resolve();
        // Rooted objects survive even when marked. Inner objects destroyed along with their outer
        // are not counted.
        if (Object && Object->IsPendingKill() && !Object->IsRooted())
        {
            DestroyObject(Object);
            ++Destroyed;
        }
    }
    return Destroyed;
}

int32 GetObjectCount()
{
    return FUObjectArray::Get().Num();
}
