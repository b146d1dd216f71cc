/*
 * Declares SBorder. Its fluent setters each store one field and return the border as a shared
 * pointer, so a tree can be written as one expression. The brush and alignments are plain values,
 * while the background and padding are attributes that may be bound to getters, and the page
 * refreshes those.
 */
#pragma once
// A box drawn with a brush tinted by a background colour, around one child.
#include "Editor/EditorStyle.h"
#include "Editor/Widget.h"

class SBorder : public TWidget<SBorder>
{
public:
    const char* GetTypeName() const override { return "SBorder"; }

    // The brush is held as a raw pointer and not owned, so it must outlive the border, because
    // DescribeAttributes dereferences it.
    std::shared_ptr<SBorder> BorderImage(const FSlateBrush* Brush)
    {
        Image = Brush;
        return AsShared();
    }
    std::shared_ptr<SBorder> BorderBackgroundColor(TAttribute<FSlateColor> Color)
    {
        Background = std::move(Color);
        return AsShared();
    }
    std::shared_ptr<SBorder> Padding(TAttribute<FMargin> Margin)
    {
        ContentPadding = std::move(Margin);
        return AsShared();
    }
    std::shared_ptr<SBorder> HAlign(EHorizontalAlignment Alignment)
    {
        HAlignment = Alignment;
        return AsShared();
    }
    std::shared_ptr<SBorder> VAlign(EVerticalAlignment Alignment)
    {
        VAlignment = Alignment;
        return AsShared();
    }
    // Replaces any earlier child. Passing null leaves the border empty, and GetChildren then
    // returns no children.
    std::shared_ptr<SBorder> Content(std::shared_ptr<SWidget> Widget)
    {
        Child = std::move(Widget);
        return AsShared();
    }

    const FSlateBrush* GetBorderImage() const { return Image; }
    FSlateColor GetBorderBackgroundColor() const { return Background.Get(FLinearColor::White); }
    FMargin GetPadding() const { return ContentPadding.Get(FMargin(4.0f, 2.0f)); }
    std::shared_ptr<SWidget> GetContent() const { return Child; }
    std::vector<std::shared_ptr<SWidget>> GetChildren() const override;

protected:
    void DescribeAttributes(FWidgetWriter& Writer) const override;
    void DescribeChildren(nlohmann::json& Out) const override;

private:
    // Each new border starts with the style's group-border brush, which is looked up at
    // construction. Calling BorderImage(nullptr) clears it.
    const FSlateBrush* Image = FEditorStyle::GetBrush("ToolPanel.GroupBorder");
    TAttribute<FSlateColor> Background{FSlateColor(FLinearColor::White)};
    // The toolkit's default, as for the editor's borders.
    TAttribute<FMargin> ContentPadding{FMargin(4.0f, 2.0f)};
    EHorizontalAlignment HAlignment = HAlign_Fill;
    EVerticalAlignment VAlignment = VAlign_Fill;
    std::shared_ptr<SWidget> Child;
};
