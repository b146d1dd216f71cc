/*
 * One style set, built on first use, holds brushes, fonts, text styles and button styles in maps
 * keyed by name. The FEditorStyle getters look names up there. On a miss they log one warning per
 * kind and name and return a fallback: a magenta brush, "NormalText", "Button" or "NormalFont".
 * The ToJson overloads turn styles into nested JSON objects, with a button's brushes, a text
 * style's font and each colour written in full.
 */
#include "Editor/EditorStyle.h"

#include "Core/Logging.h"
#include "Editor/WidgetWriter.h"

#include <map>
#include <mutex>
#include <set>

DEFINE_LOG_CATEGORY(LogEditorStyle, Log);

// The warning sign of Unicode, drawn by the system's symbol fonts; the page
// loads no icon font from elsewhere.
const std::string FEditorFontGlyphs::Exclamation_Triangle = "\xE2\x9A\xA0";

namespace {

constexpr const char* UiFamily = "Roboto, 'DejaVu Sans', 'Liberation Sans', Arial, sans-serif";
constexpr const char* SymbolFamily = "'DejaVu Sans', 'Noto Sans Symbols', 'Segoe UI Symbol', sans-serif";

// Radius and outline default to square corners and no outline.
FSlateBrush MakeBrush(
    const std::string& Name, FLinearColor Tint, float Radius = 0.0f, FLinearColor Outline = FLinearColor::Transparent)
{
    FSlateBrush Brush;
    Brush.Name = Name;
    Brush.Tint = Tint;
    Brush.CornerRadius = Radius;
    Brush.OutlineColor = Outline;
    return Brush;
}

// The hovered state brightens the base colour by 1.35 and the pressed state darkens it by 0.7,
// both keeping alpha. The disabled state keeps the base colour at alpha 0.35. A base of 0.1 gives
// 0.135 hovered and 0.07 pressed.
FButtonStyle MakeButton(const std::string& Name, FLinearColor Base)
{
    auto Scale = [](FLinearColor C, float F) { return FLinearColor(C.R * F, C.G * F, C.B * F, C.A); };
    FButtonStyle Style;
    Style.Name = Name;
    Style.Normal = MakeBrush(Name + ".Normal", Base, 2.0f);
    Style.Hovered = MakeBrush(Name + ".Hovered", Scale(Base, 1.35f), 2.0f);
    Style.Pressed = MakeBrush(Name + ".Pressed", Scale(Base, 0.7f), 2.0f);
    Style.Disabled = MakeBrush(Name + ".Disabled", FLinearColor(Base.R, Base.G, Base.B, 0.35f), 2.0f);
    return Style;
}

struct FStyleSet
{
    std::map<std::string, FSlateBrush> Brushes;
    std::map<std::string, FTextBlockStyle> TextStyles;
    std::map<std::string, FButtonStyle> ButtonStyles;
    std::map<std::string, FSlateFontInfo> Fonts;

    FStyleSet()
    {
        // The category header of details views: a dark box the owner tints.
        Brushes["DetailsView.CategoryTop"] = MakeBrush("DetailsView.CategoryTop",
            FLinearColor(0.25f, 0.25f, 0.25f, 1.0f), 0.0f, FLinearColor(0.02f, 0.02f, 0.02f, 1.0f));
        Brushes["ToolPanel.GroupBorder"] = MakeBrush("ToolPanel.GroupBorder", FLinearColor(0.02f, 0.02f, 0.02f, 1.0f));
        Brushes["NoBorder"] = MakeBrush("NoBorder", FLinearColor::Transparent);

        Fonts["NormalFont"] = {"NormalFont", UiFamily, 9, false};
        Fonts["BoldFont"] = {"BoldFont", UiFamily, 9, true};
        // Symbol fonts exist only for these eight sizes, so "FontAwesome.13" misses, warns and
        // falls back to NormalFont.
        for (int32 Size : {7, 8, 9, 10, 11, 12, 14, 16})
        {
            const std::string Name = "FontAwesome." + std::to_string(Size);
            Fonts[Name] = {Name, SymbolFamily, Size, false};
        }

        // The fonts must be filled first, because operator[] on a missing key would insert a
        // default font. NormalText.Important builds its own 10-point bold font, which is not added
        // to Fonts.
        TextStyles["NormalText"] = {"NormalText", Fonts["NormalFont"], FLinearColor(0.72f, 0.72f, 0.72f, 1.0f)};
        TextStyles["NormalText.Important"] = {
            "NormalText.Important", {"NormalText.Important", UiFamily, 10, true}, FLinearColor(0.9f, 0.9f, 0.9f, 1.0f)};
        TextStyles["NormalText.Subdued"] = {
            "NormalText.Subdued", Fonts["NormalFont"], FLinearColor(0.4f, 0.4f, 0.4f, 1.0f)};

        ButtonStyles["Button"] = MakeButton("Button", FLinearColor(0.1f, 0.1f, 0.1f, 1.0f));
        ButtonStyles["FlatButton.Default"] = MakeButton("FlatButton.Default", FLinearColor(0.06f, 0.06f, 0.06f, 1.0f));
        ButtonStyles["FlatButton.Success"] = MakeButton("FlatButton.Success", FLinearColor(0.05f, 0.3f, 0.05f, 1.0f));
        ButtonStyles["FlatButton.Warning"] = MakeButton("FlatButton.Warning", FLinearColor(0.45f, 0.25f, 0.02f, 1.0f));
        ButtonStyles["FlatButton.Danger"] = MakeButton("FlatButton.Danger", FLinearColor(0.4f, 0.03f, 0.03f, 1.0f));
    }
};

// A function-local static is built once on first call, even if first calls race, and is never
// changed afterwards, so the pointers and references handed out stay valid.
const FStyleSet& Styles()
{
    static const FStyleSet Set;
    return Set;
}

// One warning per missing name, not one per lookup: panels look styles up on
// every refresh.
void WarnMissing(const char* Kind, const std::string& Name)
{
    // The mutex guards the set shared by every caller. The key combines kind and name, so the same
    // missing name warns once as a brush and once as a font. The set grows by one per distinct
    // miss and is never cleared.
    static std::mutex Mutex;
    static std::set<std::string> Warned;
    std::lock_guard Lock(Mutex);
    if (Warned.insert(std::string(Kind) + ":" + Name).second)
    {
        VLOG(LogEditorStyle, Warning, "The editor style set has no {} named \"{}\"; using a fallback", Kind, Name);
    }
}

// Returns null on a miss, or a pointer into the map; std::map nodes do not move, and this map is
// never modified after construction.
template <typename MapType>
const typename MapType::mapped_type* Find(const MapType& Map, const std::string& Name)
{
    const auto It = Map.find(Name);
    return It == Map.end() ? nullptr : &It->second;
}

} // namespace

// Never returns null: a missing name gets the shared magenta brush.
const FSlateBrush* FEditorStyle::GetBrush(const std::string& Name)
{
    if (const FSlateBrush* Brush = Find(Styles().Brushes, Name))
    {
        return Brush;
    }
    WarnMissing("brush", Name);
    // Magenta, as a missing brush should be noticed.
    static const FSlateBrush Missing = MakeBrush("Default", FLinearColor(1.0f, 0.0f, 1.0f, 1.0f));
    return &Missing;
}

const FTextBlockStyle& FEditorStyle::GetTextStyle(const std::string& Name)
{
    if (const FTextBlockStyle* Style = Find(Styles().TextStyles, Name))
    {
        return *Style;
    }
    WarnMissing("text style", Name);
    // Dereferencing is sound only because the constructor always adds NormalText; the same holds
    // for Button and NormalFont below.
    return *Find(Styles().TextStyles, "NormalText");
}

const FButtonStyle& FEditorStyle::GetButtonStyle(const std::string& Name)
{
    if (const FButtonStyle* Style = Find(Styles().ButtonStyles, Name))
    {
        return *Style;
    }
    WarnMissing("button style", Name);
    return *Find(Styles().ButtonStyles, "Button");
}

// Returned by value, unlike the other getters, so callers may change their copy.
FSlateFontInfo FEditorStyle::GetFontStyle(const std::string& Name)
{
    if (const FSlateFontInfo* Font = Find(Styles().Fonts, Name))
    {
        return *Font;
    }
    WarnMissing("font", Name);
    return *Find(Styles().Fonts, "NormalFont");
}

nlohmann::json ToJson(const FSlateBrush& Brush)
{
    return {{"name", Brush.Name}, {"tint", ToJson(Brush.Tint)}, {"radius", Brush.CornerRadius},
        {"outline", ToJson(Brush.OutlineColor)}};
}

nlohmann::json ToJson(const FSlateFontInfo& Font)
{
    return {{"name", Font.Name}, {"family", Font.Family}, {"size", Font.Size}, {"bold", Font.bBold}};
}

nlohmann::json ToJson(const FTextBlockStyle& Style)
{
    return {{"name", Style.Name}, {"font", ToJson(Style.Font)}, {"color", ToJson(Style.ColorAndOpacity)}};
}

// Includes the foreground colour, which the constructor never sets, so every button here carries
// the header's default.
nlohmann::json ToJson(const FButtonStyle& Style)
{
    return {{"name", Style.Name}, {"normal", ToJson(Style.Normal)}, {"hovered", ToJson(Style.Hovered)},
        {"pressed", ToJson(Style.Pressed)}, {"disabled", ToJson(Style.Disabled)},
        {"foreground", ToJson(Style.Foreground)}};
}
