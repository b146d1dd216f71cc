#pragma once
// The editor's named styles: brushes, fonts, text styles and button styles,
// looked up by name. A name the set does not hold yields a visible fallback
// and a warning, as a misspelt style must not stop a panel from opening.
#include "Editor/SlateTypes.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

struct FSlateBrush
{
    std::string Name;
    // Multiplied with the colour the widget gives the brush.
    FLinearColor Tint = FLinearColor::White;
    float CornerRadius = 0.0f;
    // A thin outline (transparent for none).
    FLinearColor OutlineColor = FLinearColor::Transparent;
};

struct FSlateFontInfo
{
    std::string Name;
    // CSS font families, in order of preference.
    std::string Family = "sans-serif";
    // In points, as text sizes are given in the editor (the page draws them
    // at 96 dots per inch).
    int32 Size = 9;
    bool bBold = false;
};

struct FTextBlockStyle
{
    std::string Name;
    FSlateFontInfo Font;
    FSlateColor ColorAndOpacity = FLinearColor(0.72f, 0.72f, 0.72f, 1.0f);
};

struct FButtonStyle
{
    std::string Name;
    FSlateBrush Normal;
    FSlateBrush Hovered;
    FSlateBrush Pressed;
    FSlateBrush Disabled;
    // The content's foreground colour; disabled buttons fade it.
    FLinearColor Foreground = FLinearColor(0.9f, 0.9f, 0.9f, 1.0f);
};

nlohmann::json ToJson(const FSlateBrush& Brush);
nlohmann::json ToJson(const FSlateFontInfo& Font);
nlohmann::json ToJson(const FTextBlockStyle& Style);
nlohmann::json ToJson(const FButtonStyle& Style);

class FEditorStyle
{
public:
    static const FSlateBrush* GetBrush(const std::string& Name);
    static const FTextBlockStyle& GetTextStyle(const std::string& Name);
    static const FButtonStyle& GetButtonStyle(const std::string& Name);
    static FSlateFontInfo GetFontStyle(const std::string& Name);

    static const FTextBlockStyle& GetDefaultTextStyle() { return GetTextStyle("NormalText"); }
    static const FButtonStyle& GetDefaultButtonStyle() { return GetButtonStyle("Button"); }
    static const char* GetStyleSetName() { return "EditorStyle"; }
};

// Glyphs of the editor's icon font, as UTF-8 text.
struct FEditorFontGlyphs
{
    static const std::string Exclamation_Triangle;
};
