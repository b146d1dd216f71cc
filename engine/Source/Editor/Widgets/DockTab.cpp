#include "Editor/Widgets/DockTab.h"

#include "Editor/WidgetWriter.h"

std::vector<std::shared_ptr<SWidget>> SDockTab::GetChildren() const
{
    if (Child)
    {
        return {Child};
    }
    return {};
}

void SDockTab::RequestCloseTab()
{
    if (bClosed)
    {
        return;
    }
    bClosed = true;
    // A closed handler may drop the last owner of this tab.
    const std::shared_ptr<SWidget> KeepAlive = shared_from_this();
    // Moved out first, so the content is destroyed after the handlers ran and
    // after this tab no longer points at it.
    std::shared_ptr<SWidget> Released = std::move(Child);
    const std::vector<std::function<void()>> Handlers = std::move(OnClosed);
    for (const auto& Handler : Handlers)
    {
        Handler();
    }
}

void SDockTab::DescribeAttributes(FWidgetWriter& Writer) const
{
    Writer.Fixed("label", ToJson(LabelText));
    const char* Role = TabRoleValue == ETabRole::MajorTab   ? "major"
                       : TabRoleValue == ETabRole::NomadTab ? "nomad"
                                                            : "panel";
    Writer.Fixed("role", Role);
}

void SDockTab::DescribeChildren(nlohmann::json& Out) const
{
    if (Child)
    {
        Out["content"] = Child->Describe();
    }
}
