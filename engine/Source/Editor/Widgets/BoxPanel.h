/*
 * FBoxSlot holds one slot's layout: a size rule, a fill weight, padding and alignment. Each is set
 * through a chained setter that returns the slot itself. SBoxPanel stores slots paired with
 * widgets, in the order they are added. SVerticalBox and SHorizontalBox add only a type name, a
 * Slot() factory, and an Add that returns the box so that children can be chained.
 */
#pragma once
// Boxes that lay their children out in a column or a row. Each child sits in
// a slot that either takes its content's size (auto) or shares the space
// left over in proportion to its fill value; the slot pads and aligns its
// content.
#include "Editor/Widget.h"

class FBoxSlot
{
public:
    enum class ESizeRule
    {
        Auto,
        Fill,
    };

    // AutoWidth and AutoHeight set the same rule, and the box's direction decides which axis it
    // applies to. Both leave FillValue as it was.
    FBoxSlot& AutoWidth()
    {
        SizeRule = ESizeRule::Auto;
        return *this;
    }
    FBoxSlot& AutoHeight()
    {
        SizeRule = ESizeRule::Auto;
        return *this;
    }
    // Sets both the rule and the weight. The weight is stored as given, including zero or negative
    // values.
    FBoxSlot& FillWidth(float Value)
    {
        SizeRule = ESizeRule::Fill;
        FillValue = Value;
        return *this;
    }
    FBoxSlot& FillHeight(float Value)
    {
        SizeRule = ESizeRule::Fill;
        FillValue = Value;
        return *this;
    }
    FBoxSlot& Padding(const FMargin& Margin)
    {
        SlotPadding = Margin;
        return *this;
    }
    // The four floats are in left, top, right, bottom order and are forwarded to the FMargin
    // overload.
    FBoxSlot& Padding(float Left, float Top, float Right, float Bottom)
    {
        return Padding(FMargin(Left, Top, Right, Bottom));
    }
    FBoxSlot& HAlign(EHorizontalAlignment Alignment)
    {
        HAlignment = Alignment;
        return *this;
    }
    FBoxSlot& VAlign(EVerticalAlignment Alignment)
    {
        VAlignment = Alignment;
        return *this;
    }

    ESizeRule GetSizeRule() const { return SizeRule; }
    float GetFillValue() const { return FillValue; }
    const FMargin& GetPadding() const { return SlotPadding; }
    EHorizontalAlignment GetHAlign() const { return HAlignment; }
    EVerticalAlignment GetVAlign() const { return VAlignment; }

private:
    // A fresh slot is a fill slot of weight 1, with default padding and fill alignment on both
    // axes.
    ESizeRule SizeRule = ESizeRule::Fill;
    float FillValue = 1.0f;
    FMargin SlotPadding;
    EHorizontalAlignment HAlignment = HAlign_Fill;
    EVerticalAlignment VAlignment = VAlign_Fill;
};

class SBoxPanel : public SWidget
{
public:
    struct FChild
    {
        FBoxSlot Slot;
        std::shared_ptr<SWidget> Widget;
    };

    // The slot is copied in, so later changes to the caller's FBoxSlot do not reach the panel.
    void AddSlot(const FBoxSlot& Slot, std::shared_ptr<SWidget> Widget)
    {
        Children.push_back({Slot, std::move(Widget)});
    }
    const std::vector<FChild>& GetSlots() const { return Children; }
    std::vector<std::shared_ptr<SWidget>> GetChildren() const override;

protected:
    void DescribeAttributes(FWidgetWriter& Writer) const override;
    void DescribeChildren(nlohmann::json& Out) const override;

private:
    std::vector<FChild> Children;
};

class SVerticalBox : public TWidget<SVerticalBox, SBoxPanel>
{
public:
    const char* GetTypeName() const override { return "SVerticalBox"; }
    // Returns a fresh slot by value, to be configured and passed to Add, as in
    // Add(SVerticalBox::Slot().AutoHeight(), Child).
    static FBoxSlot Slot() { return FBoxSlot(); }
    std::shared_ptr<SVerticalBox> Add(const FBoxSlot& Slot, std::shared_ptr<SWidget> Widget)
    {
        // AsShared needs the box to be owned by a shared_ptr, so Add must be called on a box made
        // by SNew.
        AddSlot(Slot, std::move(Widget));
        return AsShared();
    }
};

class SHorizontalBox : public TWidget<SHorizontalBox, SBoxPanel>
{
public:
    const char* GetTypeName() const override { return "SHorizontalBox"; }
    static FBoxSlot Slot() { return FBoxSlot(); }
    std::shared_ptr<SHorizontalBox> Add(const FBoxSlot& Slot, std::shared_ptr<SWidget> Widget)
    {
        AddSlot(Slot, std::move(Widget));
        return AsShared();
    }
};
