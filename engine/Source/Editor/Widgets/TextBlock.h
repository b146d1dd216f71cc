/*
 * Each setter stores one property and returns the shared widget, so calls chain, and each getter
 * resolves what was left unset. A missing style falls back to the editor's default text style, and
 * a missing font override falls back to the font of whichever style is in effect. TextStyle keeps
 * only the address of the style it is given, so that style object has to stay alive for as long as
 * the block reads it.
 */
#pragma once
// A run of text: its colour, text style, font, margin and wrapping.
#include "Editor/EditorStyle.h"
#include "Editor/Widget.h"

#include <optional>

class STextBlock : public TWidget<STextBlock>
{
public:
    const char* GetTypeName() const override { return "STextBlock"; }

    std::shared_ptr<STextBlock> Text(TAttribute<FText> InText)
    {
        TextAttribute = std::move(InText);
        return AsShared();
    }
    std::shared_ptr<STextBlock> ColorAndOpacity(TAttribute<FSlateColor> Color)
    {
        ColorAttribute = std::move(Color);
        return AsShared();
    }
    std::shared_ptr<STextBlock> TextStyle(const FTextBlockStyle& Style)
    {
        // Only the address is kept, not a copy; passing a temporary leaves the pointer dangling
        // once the call returns.
        StylePtr = &Style;
        return AsShared();
    }
    std::shared_ptr<STextBlock> Font(const FSlateFontInfo& InFont)
    {
        FontOverride = InFont;
        return AsShared();
    }
    std::shared_ptr<STextBlock> Margin(TAttribute<FMargin> InMargin)
    {
        MarginAttribute = std::move(InMargin);
        return AsShared();
    }
    std::shared_ptr<STextBlock> AutoWrapText(bool bWrap)
    {
        bAutoWrap = bWrap;
        return AsShared();
    }

    // Reads the attribute each time it is called, so a bound attribute can yield different text on
    // different calls.
    FText GetText() const { return TextAttribute.Get(); }
    // The colour given to the block, else its text style's.
    FSlateColor GetColorAndOpacity() const;
    const FTextBlockStyle& GetTextStyle() const { return StylePtr ? *StylePtr : FEditorStyle::GetDefaultTextStyle(); }
    // A font given through Font wins; otherwise it is the style's font, e.g. the default style's
    // font when no TextStyle was set.
    FSlateFontInfo GetFont() const { return FontOverride.value_or(GetTextStyle().Font); }
    FMargin GetMargin() const { return MarginAttribute.Get(); }
    bool GetAutoWrapText() const { return bAutoWrap; }

protected:
    void DescribeAttributes(FWidgetWriter& Writer) const override;

private:
    TAttribute<FText> TextAttribute;
    TAttribute<FSlateColor> ColorAttribute;
    const FTextBlockStyle* StylePtr = nullptr;
    std::optional<FSlateFontInfo> FontOverride;
    TAttribute<FMargin> MarginAttribute;
    bool bAutoWrap = false;
};
