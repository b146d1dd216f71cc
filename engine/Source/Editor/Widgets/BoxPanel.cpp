/*
 * Lists a box's children for tree walks and describes each slot for the page, in insertion order.
 */
#include "Editor/Widgets/BoxPanel.h"

#include "Editor/WidgetWriter.h"

std::vector<std::shared_ptr<SWidget>> SBoxPanel::GetChildren() const
{
    std::vector<std::shared_ptr<SWidget>> Result;
    for (const FChild& Child : Children)
    {
        Result.push_back(Child.Widget);
    }
    return Result;
}

void SBoxPanel::DescribeAttributes(FWidgetWriter&) const
{}

void SBoxPanel::DescribeChildren(nlohmann::json& Out) const
{
    nlohmann::json Slots = nlohmann::json::array();
    for (const FChild& Child : Children)
    {
        const FBoxSlot& Slot = Child.Slot;
        // The fill value is written for auto slots too, holding whatever it last held. For
        // example, FillWidth(2) followed by AutoWidth() still writes 2.
        nlohmann::json Entry = {
            {"size", Slot.GetSizeRule() == FBoxSlot::ESizeRule::Auto ? "auto" : "fill"},
            {"fill", Slot.GetFillValue()},
            {"padding", ToJson(Slot.GetPadding())},
            {"hAlign", ToJson(Slot.GetHAlign())},
            {"vAlign", ToJson(Slot.GetVAlign())},
        };
        // A slot with no widget still gets an entry, with null as its widget.
        Entry["widget"] = Child.Widget ? Child.Widget->Describe() : nlohmann::json();
        Slots.push_back(std::move(Entry));
    }
    Out["slots"] = std::move(Slots);
}
