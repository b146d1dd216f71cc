#pragma once
// The passes offered to the client, one row each: its name, the description
// the client shows, and what produces it. The render-info answer lists the
// rows, and the render manager builds its pass tables from them.
#include "Core/CoreTypes.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class UClass;

enum class ERenderPassProducer : uint8
{
    // A post-process material over the main image, shared by every render.
    Material,
    // An instance of a post-process material whose parameters each render
    // sets.
    DynamicMaterial,
    // A variant of the deferred pass, rendered with its own view mode.
    DeferredPass,
    // The object-id pass, which yields matte images instead of one of its
    // name.
    ObjectIdPass,
};

struct FRenderPassDescription
{
    std::string_view Name;
    std::string_view Description;
    ERenderPassProducer Producer = ERenderPassProducer::Material;
    // The material's object path (materials only).
    const char* MaterialPath = nullptr;
    // The pass class (passes only).
    UClass* (*PassClass)() = nullptr;
};

// The passes in the row order of the client's render-pass table.
// Constant-initialised, so it is ready before any static constructor.
extern const std::span<const FRenderPassDescription> RenderPassDescriptions;

// A lookup table of passes by exact name that keeps the order in which its
// entries were first added: the knob application walks it in that order.
template <typename ValueType>
class TVeltrinPassTable
{
public:
    // A key already present keeps its place and takes the new value.
    void Add(const std::string& Name, ValueType Value)
    {
        for (auto& Entry : Entries)
        {
            if (Entry.first == Name)
            {
                Entry.second = std::move(Value);
                return;
            }
        }
        Entries.emplace_back(Name, std::move(Value));
    }
    const ValueType* Find(std::string_view Name) const
    {
        for (const auto& Entry : Entries)
        {
            if (Entry.first == Name)
            {
                return &Entry.second;
            }
        }
        return nullptr;
    }
    bool Contains(std::string_view Name) const { return Find(Name) != nullptr; }
    int32 Num() const { return static_cast<int32>(Entries.size()); }
    auto begin() const { return Entries.begin(); }
    auto end() const { return Entries.end(); }

private:
    std::vector<std::pair<std::string, ValueType>> Entries;
};
