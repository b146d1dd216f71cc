#pragma once
// Writes a widget's attributes into its description. Used by widget
// implementations only; the description format is read by the page.
#include "Editor/SlateTypes.h"

#include <nlohmann/json.hpp>

nlohmann::json ToJson(const FText& Text);
nlohmann::json ToJson(const FLinearColor& Color);
nlohmann::json ToJson(const FSlateColor& Color);
nlohmann::json ToJson(const FMargin& Margin);
nlohmann::json ToJson(EVisibility Visibility);
nlohmann::json ToJson(EHorizontalAlignment Alignment);
nlohmann::json ToJson(EVerticalAlignment Alignment);
inline nlohmann::json ToJson(bool bValue)
{
    return bValue;
}
inline nlohmann::json ToJson(float Value)
{
    return Value;
}
inline nlohmann::json ToJson(const std::string& Value)
{
    return Value;
}

class FWidgetWriter
{
public:
    FWidgetWriter(nlohmann::json& InOut, bool bInOnlyBound) : Out(InOut), bOnlyBound(bInOnlyBound) {}

    bool IsOnlyBound() const { return bOnlyBound; }

    // An attribute that may be bound: written always in a full description
    // (and listed as bound when it is), and in a bindings description only
    // when bound.
    template <typename T>
    void Attribute(const char* Key, const TAttribute<T>& Value, const T& Fallback = T{})
    {
        if (Value.IsBound())
        {
            Out[Key] = ToJson(Value.Get(Fallback));
            if (!bOnlyBound)
            {
                Out["bound"].push_back(Key);
            }
        }
        else if (!bOnlyBound)
        {
            Out[Key] = ToJson(Value.Get(Fallback));
        }
    }

    // A fixed value, only in full descriptions.
    void Fixed(const char* Key, nlohmann::json Value)
    {
        if (!bOnlyBound)
        {
            Out[Key] = std::move(Value);
        }
    }

    // A value read live from elsewhere (an object's property): refreshed
    // like a bound attribute.
    void Live(const char* Key, nlohmann::json Value)
    {
        Out[Key] = std::move(Value);
        if (!bOnlyBound)
        {
            Out["bound"].push_back(Key);
        }
    }

private:
    nlohmann::json& Out;
    bool bOnlyBound;
};
