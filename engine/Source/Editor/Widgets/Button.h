#pragma once
// A clickable box around one child. A click reaches the handler only while
// the button is enabled and visible: a page that shows an old state cannot
// press a button the panel has since disabled or hidden.
#include "Editor/EditorStyle.h"
#include "Editor/Widget.h"

#include <functional>

class SButton : public TWidget<SButton>
{
public:
    using FOnClicked = std::function<FReply()>;

    const char* GetTypeName() const override { return "SButton"; }

    std::shared_ptr<SButton> Content(std::shared_ptr<SWidget> Widget)
    {
        Child = std::move(Widget);
        return AsShared();
    }
    std::shared_ptr<SButton> ButtonStyle(const FButtonStyle& Style)
    {
        StylePtr = &Style;
        return AsShared();
    }
    std::shared_ptr<SButton> ContentPadding(TAttribute<FMargin> Padding)
    {
        PaddingAttribute = std::move(Padding);
        return AsShared();
    }
    std::shared_ptr<SButton> IsEnabled(TAttribute<bool> bEnabled)
    {
        EnabledAttribute = std::move(bEnabled);
        return AsShared();
    }
    std::shared_ptr<SButton> OnClicked(FOnClicked Handler)
    {
        ClickHandler = std::move(Handler);
        return AsShared();
    }
    // A member of a shared widget, held weakly.
    template <typename ObjectType>
    std::shared_ptr<SButton> OnClicked(const std::shared_ptr<ObjectType>& Object, FReply (ObjectType::*Method)())
    {
        std::weak_ptr<ObjectType> Weak = Object;
        return OnClicked([Weak, Method]() {
            if (const std::shared_ptr<ObjectType> Locked = Weak.lock())
            {
                return ((*Locked).*Method)();
            }
            return FReply::Unhandled();
        });
    }

    bool IsEnabled() const { return EnabledAttribute.Get(true); }
    const FButtonStyle& GetButtonStyle() const { return StylePtr ? *StylePtr : FEditorStyle::GetDefaultButtonStyle(); }
    FMargin GetContentPadding() const { return PaddingAttribute.Get(); }
    std::shared_ptr<SWidget> GetContent() const { return Child; }
    std::vector<std::shared_ptr<SWidget>> GetChildren() const override;

    // A press from the user: runs the handler when the button is enabled and
    // visible, else does nothing.
    FReply Click();

protected:
    void DescribeAttributes(FWidgetWriter& Writer) const override;
    void DescribeChildren(nlohmann::json& Out) const override;

private:
    std::shared_ptr<SWidget> Child;
    const FButtonStyle* StylePtr = nullptr;
    TAttribute<FMargin> PaddingAttribute{FMargin(4.0f, 2.0f)};
    TAttribute<bool> EnabledAttribute{true};
    FOnClicked ClickHandler;
};
