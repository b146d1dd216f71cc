#pragma once
// A tab that a tab manager opens: a label, a role, and the content widget.
// Closing the tab releases its content.
#include "Editor/Widget.h"

#include <functional>

enum class ETabRole
{
    MajorTab,
    NomadTab,
    PanelTab,
};

class SDockTab : public TWidget<SDockTab>
{
public:
    const char* GetTypeName() const override { return "SDockTab"; }

    std::shared_ptr<SDockTab> TabRole(ETabRole Role)
    {
        TabRoleValue = Role;
        return AsShared();
    }
    std::shared_ptr<SDockTab> Label(FText InLabel)
    {
        LabelText = std::move(InLabel);
        return AsShared();
    }
    std::shared_ptr<SDockTab> Content(std::shared_ptr<SWidget> Widget)
    {
        Child = std::move(Widget);
        return AsShared();
    }
    // Handlers run in the order added when the tab closes.
    std::shared_ptr<SDockTab> OnTabClosed(std::function<void()> Handler)
    {
        OnClosed.push_back(std::move(Handler));
        return AsShared();
    }

    ETabRole GetTabRole() const { return TabRoleValue; }
    const FText& GetLabel() const { return LabelText; }
    std::shared_ptr<SWidget> GetContent() const { return Child; }
    bool IsOpen() const { return !bClosed; }
    std::vector<std::shared_ptr<SWidget>> GetChildren() const override;

    // Releases the content (destroying it unless someone else holds it) and
    // tells the closed handlers; a second close does nothing.
    void RequestCloseTab();

protected:
    void DescribeAttributes(FWidgetWriter& Writer) const override;
    void DescribeChildren(nlohmann::json& Out) const override;

private:
    ETabRole TabRoleValue = ETabRole::PanelTab;
    FText LabelText;
    std::shared_ptr<SWidget> Child;
    std::vector<std::function<void()>> OnClosed;
    bool bClosed = false;
};
