#pragma once
// Value types of the panel toolkit: text, colours, margins, visibility,
// alignment, click replies, icons, and attributes that hold either a value
// or a getter evaluated each time the attribute is read.
#include "Core/CoreTypes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

// Display text. Localised texts remember their namespace and key, so a
// translation table could replace the source string later; plain texts have
// neither.
class FText
{
public:
    FText() = default;

    static FText FromString(std::string Source)
    {
        FText Text;
        Text.Source = std::move(Source);
        return Text;
    }
    static FText Localized(std::string Namespace, std::string Key, std::string Source)
    {
        FText Text;
        Text.Namespace = std::move(Namespace);
        Text.Key = std::move(Key);
        Text.Source = std::move(Source);
        return Text;
    }
    static FText GetEmpty() { return FText(); }

    const std::string& ToString() const { return Source; }
    const std::string& GetNamespace() const { return Namespace; }
    const std::string& GetKey() const { return Key; }
    bool IsEmpty() const { return Source.empty(); }
    bool operator==(const FText& Other) const { return Source == Other.Source; }

private:
    std::string Namespace;
    std::string Key;
    std::string Source;
};

#define NSLOCTEXT(Namespace, Key, Source) FText::Localized(Namespace, Key, Source)

// A colour in linear space; the page converts it to sRGB for display.
struct FLinearColor
{
    float R = 0.0f;
    float G = 0.0f;
    float B = 0.0f;
    float A = 1.0f;

    constexpr FLinearColor() = default;
    constexpr FLinearColor(float InR, float InG, float InB, float InA = 1.0f) : R(InR), G(InG), B(InB), A(InA) {}
    bool operator==(const FLinearColor&) const = default;
    FLinearColor operator*(const FLinearColor& Other) const
    {
        return {R * Other.R, G * Other.G, B * Other.B, A * Other.A};
    }

    static const FLinearColor White;
    static const FLinearColor Black;
    static const FLinearColor Red;
    static const FLinearColor Yellow;
    static const FLinearColor Green;
    static const FLinearColor Transparent;
};

inline constexpr FLinearColor FLinearColor::White{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr FLinearColor FLinearColor::Black{0.0f, 0.0f, 0.0f, 1.0f};
inline constexpr FLinearColor FLinearColor::Red{1.0f, 0.0f, 0.0f, 1.0f};
inline constexpr FLinearColor FLinearColor::Yellow{1.0f, 1.0f, 0.0f, 1.0f};
inline constexpr FLinearColor FLinearColor::Green{0.0f, 1.0f, 0.0f, 1.0f};
inline constexpr FLinearColor FLinearColor::Transparent{0.0f, 0.0f, 0.0f, 0.0f};

// A widget colour: a specific colour, or the foreground colour of whatever
// the widget sits in.
class FSlateColor
{
public:
    FSlateColor() = default;
    FSlateColor(const FLinearColor& InColor) : Color(InColor) {}
    static FSlateColor UseForeground() { return FSlateColor(); }

    bool IsColorSpecified() const { return Color.has_value(); }
    FLinearColor GetSpecifiedColor() const { return Color.value_or(FLinearColor::White); }
    bool operator==(const FSlateColor&) const = default;

private:
    std::optional<FLinearColor> Color;
};

// Left, top, right, bottom, in panel units (one unit is one CSS pixel).
struct FMargin
{
    float Left = 0.0f;
    float Top = 0.0f;
    float Right = 0.0f;
    float Bottom = 0.0f;

    constexpr FMargin() = default;
    constexpr FMargin(float Uniform) : Left(Uniform), Top(Uniform), Right(Uniform), Bottom(Uniform) {}
    constexpr FMargin(float Horizontal, float Vertical)
        : Left(Horizontal), Top(Vertical), Right(Horizontal), Bottom(Vertical)
    {}
    constexpr FMargin(float InLeft, float InTop, float InRight, float InBottom)
        : Left(InLeft), Top(InTop), Right(InRight), Bottom(InBottom)
    {}
    bool operator==(const FMargin&) const = default;
};

// Collapsed takes no space; Hidden keeps its space but is not drawn.
enum class EVisibility
{
    Visible,
    Collapsed,
    Hidden,
    HitTestInvisible,
    SelfHitTestInvisible,
};

const char* LexToString(EVisibility Visibility);
inline bool IsVisibleAndTakesInput(EVisibility Visibility)
{
    return Visibility == EVisibility::Visible;
}

enum EHorizontalAlignment
{
    HAlign_Fill,
    HAlign_Left,
    HAlign_Center,
    HAlign_Right,
};

enum EVerticalAlignment
{
    VAlign_Fill,
    VAlign_Top,
    VAlign_Center,
    VAlign_Bottom,
};

const char* LexToString(EHorizontalAlignment Alignment);
const char* LexToString(EVerticalAlignment Alignment);

// What an input handler did with its event.
class FReply
{
public:
    static FReply Handled() { return FReply(true); }
    static FReply Unhandled() { return FReply(false); }
    bool IsEventHandled() const { return bHandled; }

private:
    explicit FReply(bool bInHandled) : bHandled(bInHandled) {}
    bool bHandled;
};

// An icon by style set and style name; the default one is empty.
class FSlateIcon
{
public:
    FSlateIcon() = default;
    FSlateIcon(std::string InStyleSetName, std::string InStyleName)
        : StyleSetName(std::move(InStyleSetName)), StyleName(std::move(InStyleName))
    {}
    bool IsSet() const { return !StyleName.empty(); }
    const std::string& GetStyleSetName() const { return StyleSetName; }
    const std::string& GetStyleName() const { return StyleName; }

private:
    std::string StyleSetName;
    std::string StyleName;
};

// A widget attribute: a fixed value, or a getter read each time the
// attribute is evaluated. Getters bound to a widget hold it weakly, so a
// widget's bindings never keep it alive; once it is gone they yield the
// attribute's fallback value.
template <typename T>
class TAttribute
{
public:
    using FGetter = std::function<T()>;

    TAttribute() = default;
    TAttribute(const T& InValue) : Value(InValue) {}
    template <typename U>
    requires(std::is_constructible_v<T, const U&> && !std::is_same_v<std::decay_t<U>, TAttribute>)
        TAttribute(const U& InValue)
        : Value(T(InValue))
    {}

    static TAttribute CreateLambda(FGetter Getter)
    {
        TAttribute Attribute;
        Attribute.Getter = std::move(Getter);
        return Attribute;
    }

    // Binds a const or non-const member getter of a shared object.
    template <typename ObjectType, typename MethodType>
    static TAttribute CreateSP(const std::shared_ptr<ObjectType>& Object, MethodType Method)
    {
        std::weak_ptr<ObjectType> Weak = Object;
        return CreateLambda([Weak, Method]() -> T {
            if (const std::shared_ptr<ObjectType> Locked = Weak.lock())
            {
                return ((*Locked).*Method)();
            }
            return T{};
        });
    }

    bool IsSet() const { return Value.has_value() || static_cast<bool>(Getter); }
    bool IsBound() const { return static_cast<bool>(Getter); }
    T Get(const T& Fallback = T{}) const
    {
        if (Getter)
        {
            return Getter();
        }
        return Value.value_or(Fallback);
    }
    void Set(const T& InValue)
    {
        Getter = nullptr;
        Value = InValue;
    }

private:
    std::optional<T> Value;
    FGetter Getter;
};
