/*
 * Gives SBorder its one optional child and writes its description. Brush and alignments are fixed
 * values, background and padding may be bound, and the child is nested under "content".
 */
#include "Editor/Widgets/Border.h"

#include "Editor/WidgetWriter.h"

std::vector<std::shared_ptr<SWidget>> SBorder::GetChildren() const
{
    if (Child)
    {
        return {Child};
    }
    return {};
}

void SBorder::DescribeAttributes(FWidgetWriter& Writer) const
{
    // A null brush is written as JSON null.
    Writer.Fixed("brush", Image ? ToJson(*Image) : nlohmann::json());
    Writer.Attribute("background", Background, FSlateColor(FLinearColor::White));
    Writer.Attribute("padding", ContentPadding, FMargin(4.0f, 2.0f));
    Writer.Fixed("hAlign", ToJson(HAlignment));
    Writer.Fixed("vAlign", ToJson(VAlignment));
}

void SBorder::DescribeChildren(nlohmann::json& Out) const
{
    if (Child)
    {
        Out["content"] = Child->Describe();
    }
}
