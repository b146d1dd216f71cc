/*
 * Gives STextBlock its colour and its description. Text and margin may be bound, while style, font
 * and wrap are fixed values.
 */
#include "Editor/Widgets/TextBlock.h"

#include "Editor/WidgetWriter.h"

FSlateColor STextBlock::GetColorAndOpacity() const
{
    // An explicitly set colour, bound or not, overrides the text style's colour. When no colour is
    // set, the style's colour is written as a fixed value and is never listed as bound.
    if (ColorAttribute.IsSet())
    {
        return ColorAttribute.Get();
    }
    return GetTextStyle().ColorAndOpacity;
}

void STextBlock::DescribeAttributes(FWidgetWriter& Writer) const
{
    Writer.Attribute("text", TextAttribute);
    if (ColorAttribute.IsSet())
    {
        Writer.Attribute("color", ColorAttribute);
    }
    else
    {
        Writer.Fixed("color", ToJson(GetTextStyle().ColorAndOpacity));
    }
    Writer.Fixed("textStyle", ToJson(GetTextStyle()));
    Writer.Fixed("font", ToJson(GetFont()));
    Writer.Attribute("margin", MarginAttribute);
    Writer.Fixed("wrap", bAutoWrap);
}
