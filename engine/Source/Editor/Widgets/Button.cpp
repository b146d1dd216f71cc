/*
 * Implements SButton's click gate and its description. The style is fixed, padding and enabled may
 * be bound, and the child is nested under "content".
 */
#include "Editor/Widgets/Button.h"

#include "Editor/WidgetWriter.h"

std::vector<std::shared_ptr<SWidget>> SButton::GetChildren() const
{
    if (Child)
    {
        return {Child};
    }
    return {};
}

FReply SButton::Click()
{
    // Enabled and visibility are read at the moment of the click, so a bound getter decides. A
    // disabled, hidden or handler-less button answers Unhandled, and the handler never runs.
    if (!IsEnabled() || !IsVisibleAndTakesInput(GetVisibility()) || !ClickHandler)
    {
        return FReply::Unhandled();
    }
    return ClickHandler();
}

void SButton::DescribeAttributes(FWidgetWriter& Writer) const
{
    Writer.Fixed("buttonStyle", ToJson(GetButtonStyle()));
    Writer.Attribute("contentPadding", PaddingAttribute, FMargin(4.0f, 2.0f));
    Writer.Attribute("enabled", EnabledAttribute, true);
}

void SButton::DescribeChildren(nlohmann::json& Out) const
{
    if (Child)
    {
        Out["content"] = Child->Describe();
    }
}
