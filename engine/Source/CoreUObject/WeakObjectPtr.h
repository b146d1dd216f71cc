#pragma once
// A weak reference: resolves to its object until that object is destroyed,
// then to null. Cheap to copy; safe to hold on any thread, resolved on the
// game thread.
#include "CoreUObject/Object.h"

UObject* ResolveWeakObject(int32 Index, int32 SerialNumber);

template <typename T>
class TWeakObjectPtr
{
public:
    TWeakObjectPtr() = default;
    TWeakObjectPtr(const T* Object)
    {
        if (Object)
        {
            Index = Object->GetInternalIndex();
            Serial = Object->GetSerialNumber();
        }
    }

    T* Get() const
    {
        UObject* Object = Index >= 0 ? ResolveWeakObject(Index, Serial) : nullptr;
        return Object && !Object->IsPendingKill() ? static_cast<T*>(Object) : nullptr;
    }
    bool IsValid() const { return Get() != nullptr; }
    void Reset()
    {
        Index = -1;
        Serial = 0;
    }
    T* operator->() const { return Get(); }
    explicit operator bool() const { return IsValid(); }
    bool operator==(const TWeakObjectPtr& Other) const { return Index == Other.Index && Serial == Other.Serial; }

private:
    int32 Index = -1;
    int32 Serial = 0;
};
