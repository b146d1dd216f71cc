#pragma once
// Multicast events. Handlers are called in the order they were added; a
// handler may add or remove handlers (itself included) during a broadcast:
// a removed handler is not called again, even later in the same broadcast,
// and a handler added during a broadcast is first called by the next one.
#include "Core/CoreTypes.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class FDelegateHandle
{
public:
    FDelegateHandle() = default;
    bool IsValid() const { return Id != 0; }
    void Reset() { Id = 0; }
    uint64 GetId() const { return Id; }
    bool operator==(const FDelegateHandle&) const = default;

    static FDelegateHandle MakeNew();

private:
    explicit FDelegateHandle(uint64 InId) : Id(InId) {}
    uint64 Id = 0;
};

template <typename... ArgTypes>
class TMulticastDelegate
{
public:
    using FFunction = std::function<void(ArgTypes...)>;

    FDelegateHandle AddLambda(FFunction Function) { return AddEntry(nullptr, std::move(Function)); }

    // A bound object method; extra payload values are appended to the call's
    // arguments.
    template <typename ObjectType, typename MethodType, typename... PayloadTypes>
    FDelegateHandle AddRaw(ObjectType* Object, MethodType Method, PayloadTypes... Payload)
    {
        return AddEntry(Object, [Object, Method, Payload...](ArgTypes... Args) {
            (Object->*Method)(std::forward<ArgTypes>(Args)..., Payload...);
        });
    }

    bool Remove(FDelegateHandle Handle)
    {
        for (auto It = Entries.begin(); It != Entries.end(); ++It)
        {
            if ((*It)->Handle == Handle)
            {
                (*It)->bRemoved = true;
                Entries.erase(It);
                return true;
            }
        }
        return false;
    }

    // Removes every handler bound to Object.
    int32 RemoveAll(const void* Object)
    {
        int32 Removed = 0;
        for (auto It = Entries.begin(); It != Entries.end();)
        {
            if (Object && (*It)->Object == Object)
            {
                (*It)->bRemoved = true;
                It = Entries.erase(It);
                ++Removed;
            }
            else
            {
                ++It;
            }
        }
        return Removed;
    }

    void Clear()
    {
        for (auto& Entry : Entries)
        {
            Entry->bRemoved = true;
        }
        Entries.clear();
    }

    bool IsBound() const { return !Entries.empty(); }
    bool IsBoundToObject(const void* Object) const
    {
        for (const auto& Entry : Entries)
        {
            if (Entry->Object == Object) return true;
        }
        return false;
    }
    int32 Num() const { return static_cast<int32>(Entries.size()); }

    void Broadcast(ArgTypes... Args) const
    {
        // The snapshot keeps entries alive while they run; the removed flag
        // stops entries taken out by an earlier handler of this broadcast.
        const std::vector<std::shared_ptr<FEntry>> Snapshot = Entries;
        for (const auto& Entry : Snapshot)
        {
            if (!Entry->bRemoved)
            {
                Entry->Function(Args...);
            }
        }
    }

private:
    struct FEntry
    {
        FDelegateHandle Handle;
        const void* Object = nullptr;
        FFunction Function;
        bool bRemoved = false;
    };

    FDelegateHandle AddEntry(const void* Object, FFunction Function)
    {
        auto Entry = std::make_shared<FEntry>();
        Entry->Handle = FDelegateHandle::MakeNew();
        Entry->Object = Object;
        Entry->Function = std::move(Function);
        Entries.push_back(Entry);
        return Entry->Handle;
    }

    std::vector<std::shared_ptr<FEntry>> Entries;
};

// A single-cast delegate: one bound function or none.
template <typename Signature>
class TDelegate;

template <typename ReturnType, typename... ArgTypes>
class TDelegate<ReturnType(ArgTypes...)>
{
public:
    TDelegate() = default;

    template <typename FunctionType>
    static TDelegate CreateLambda(FunctionType Function)
    {
        TDelegate Delegate;
        Delegate.Function = std::move(Function);
        return Delegate;
    }

    template <typename ObjectType, typename MethodType>
    static TDelegate CreateRaw(ObjectType* Object, MethodType Method)
    {
        TDelegate Delegate;
        Delegate.Function = [Object, Method](ArgTypes... Args) -> ReturnType {
            return (Object->*Method)(std::forward<ArgTypes>(Args)...);
        };
        return Delegate;
    }

    bool IsBound() const { return static_cast<bool>(Function); }
    void Unbind() { Function = nullptr; }
    ReturnType Execute(ArgTypes... Args) const { return Function(std::forward<ArgTypes>(Args)...); }
    template <typename DefaultType = ReturnType>
    ReturnType ExecuteIfBound(ArgTypes... Args) const
    {
        if (Function)
        {
            return Function(std::forward<ArgTypes>(Args)...);
        }
        if constexpr (!std::is_void_v<ReturnType>)
        {
            return ReturnType{};
        }
    }

private:
    std::function<ReturnType(ArgTypes...)> Function;
};
