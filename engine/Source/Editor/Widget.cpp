/*
 * Turns widget trees into JSON for the web front end. Each widget takes its id from one
 * process-wide atomic counter when it is constructed, and FindWidget walks the tree through
 * GetChildren to resolve an id that a page sends back. Describe writes the full tree: SWidget's
 * visibility and tool tip come first, then the subclass's DescribeAttributes, then its
 * DescribeChildren. DescribeBindings writes only bound values, into one flat map keyed by id. The
 * ToJson overloads give enums their names and round floats to six decimals.
 */
#include "Editor/Widget.h"

#include "Editor/WidgetWriter.h"

#include <atomic>
#include <cmath>

namespace {
// The counter starts at 1 and is shared by every thread that builds widgets, so fetch_add keeps
// ids distinct even when widgets are made concurrently.
std::atomic<uint64> NextWidgetId{1};
}

const char* LexToString(EVisibility Visibility)
{
    switch (Visibility)
    {
    case EVisibility::Visible: return "Visible";
    case EVisibility::Collapsed: return "Collapsed";
    case EVisibility::Hidden: return "Hidden";
    case EVisibility::HitTestInvisible: return "HitTestInvisible";
    case EVisibility::SelfHitTestInvisible: return "SelfHitTestInvisible";
    }
    // This line is reached only for a value outside the listed enumerators, which falls back to
    // the default visibility.
    return "Visible";
}

const char* LexToString(EHorizontalAlignment Alignment)
{
    switch (Alignment)
    {
    case HAlign_Fill: return "fill";
    case HAlign_Left: return "left";
    case HAlign_Center: return "center";
    case HAlign_Right: return "right";
    }
    return "fill";
}

const char* LexToString(EVerticalAlignment Alignment)
{
    switch (Alignment)
    {
    case VAlign_Fill: return "fill";
    case VAlign_Top: return "top";
    case VAlign_Center: return "center";
    case VAlign_Bottom: return "bottom";
    }
    return "fill";
}

namespace {
// Floats as the short decimals they were written as (0.3, not
// 0.30000001192092896).
double Short(float Value)
{
    // For example, 0.3f widens to 0.30000001192092896, times 1e6 gives 300000.0119, which rounds
    // to 300000, and dividing by 1e6 gives 0.3. Digits past the sixth decimal are lost, so
    // 0.1234567 becomes 0.123457.
    return std::round(static_cast<double>(Value) * 1e6) / 1e6;
}
}

nlohmann::json ToJson(const FText& Text)
{
    return Text.ToString();
}
nlohmann::json ToJson(const FLinearColor& Color)
{
    return nlohmann::json::array({Short(Color.R), Short(Color.G), Short(Color.B), Short(Color.A)});
}
nlohmann::json ToJson(const FSlateColor& Color)
{
    // An unspecified colour is written as JSON null, so the page can tell it apart from any RGBA
    // array.
    return Color.IsColorSpecified() ? ToJson(Color.GetSpecifiedColor()) : nlohmann::json();
}
nlohmann::json ToJson(const FMargin& Margin)
{
    return nlohmann::json::array({Short(Margin.Left), Short(Margin.Top), Short(Margin.Right), Short(Margin.Bottom)});
}
nlohmann::json ToJson(EVisibility Visibility)
{
    return LexToString(Visibility);
}
nlohmann::json ToJson(EHorizontalAlignment Alignment)
{
    return LexToString(Alignment);
}
nlohmann::json ToJson(EVerticalAlignment Alignment)
{
    return LexToString(Alignment);
}

SWidget::SWidget() : Id(NextWidgetId.fetch_add(1))
{}

// Returns the first match in preorder: this widget, then each child's subtree in GetChildren
// order. Null children are skipped, and null is returned when nothing in the subtree has the id.
std::shared_ptr<SWidget> SWidget::FindWidget(uint64 WidgetId)
{
    if (Id == WidgetId)
    {
        // shared_from_this needs the widget to be owned by a shared_ptr, which SNew guarantees by
        // creating widgets with make_shared.
        return shared_from_this();
    }
    for (const std::shared_ptr<SWidget>& Child : GetChildren())
    {
        if (Child)
        {
            if (std::shared_ptr<SWidget> Found = Child->FindWidget(WidgetId))
            {
                return Found;
            }
        }
    }
    return nullptr;
}

nlohmann::json SWidget::Describe() const
{
    nlohmann::json Out = nlohmann::json::object();
    Out["id"] = Id;
    Out["type"] = GetTypeName();
    // The list is created empty before any attribute is written, because FWidgetWriter appends the
    // key of each bound attribute to it.
    Out["bound"] = nlohmann::json::array();
    FWidgetWriter Writer(Out, false);
    Writer.Attribute("visibility", Visibility, EVisibility::Visible);
    // An unset tool tip is left out of the full description. A set but unbound one is still
    // written once, as its current value.
    if (ToolTipText.IsSet())
    {
        Writer.Attribute("tooltip", ToolTipText);
    }
    DescribeAttributes(Writer);
    DescribeChildren(Out);
    return Out;
}

void SWidget::DescribeBindings(nlohmann::json& OutById) const
{
    nlohmann::json Own = nlohmann::json::object();
    FWidgetWriter Writer(Own, true);
    Writer.Attribute("visibility", Visibility, EVisibility::Visible);
    // There is no IsSet check here, because in bindings mode the writer writes the tool tip only
    // when it is bound.
    Writer.Attribute("tooltip", ToolTipText);
    DescribeAttributes(Writer);
    // A widget with no bound attributes adds no entry, so the map holds only the widgets the page
    // must refresh. The id becomes a string key, since JSON object keys are strings: widget 42 is
    // stored under "42".
    if (!Own.empty())
    {
        OutById[std::to_string(Id)] = std::move(Own);
    }
    // Children are visited even when this widget added no entry, because a bound attribute may sit
    // anywhere below it.
    for (const std::shared_ptr<SWidget>& Child : GetChildren())
    {
        if (Child)
        {
            Child->DescribeBindings(OutById);
        }
    }
}

// This is the default for childless widgets, which write nothing.
void SWidget::DescribeChildren(nlohmann::json&) const
{}

std::vector<std::shared_ptr<SWidget>> SCompoundWidget::GetChildren() const
{
    if (ChildSlot)
    {
        return {ChildSlot};
    }
    return {};
}

void SCompoundWidget::DescribeAttributes(FWidgetWriter&) const
{}

void SCompoundWidget::DescribeChildren(nlohmann::json& Out) const
{
    if (ChildSlot)
    {
        // The single child's whole description is nested under "content".
        Out["content"] = ChildSlot->Describe();
    }
}
