#pragma once
// Widgets of the editor's panels. A widget has a process-wide id, a type
// name, a bound-able visibility, a tool tip and children. The web front end
// draws a widget tree from its description: every attribute with its value
// at the moment of description, and which attributes are bound to getters
// (those are the ones the page refreshes).
#include "Editor/SlateTypes.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <vector>

class SWidget : public std::enable_shared_from_this<SWidget>
{
public:
    SWidget();
    virtual ~SWidget() = default;
    SWidget(const SWidget&) = delete;
    SWidget& operator=(const SWidget&) = delete;

    uint64 GetId() const { return Id; }
    virtual const char* GetTypeName() const = 0;

    void SetVisibility(TAttribute<EVisibility> InVisibility) { Visibility = std::move(InVisibility); }
    EVisibility GetVisibility() const { return Visibility.Get(EVisibility::Visible); }
    void SetToolTipText(TAttribute<FText> InToolTip) { ToolTipText = std::move(InToolTip); }
    FText GetToolTipText() const { return ToolTipText.Get(); }

    virtual std::vector<std::shared_ptr<SWidget>> GetChildren() const { return {}; }

    // This widget and its descendants, depth first.
    std::shared_ptr<SWidget> FindWidget(uint64 WidgetId);

    // The whole tree: every attribute, the list of bound ones, the children.
    nlohmann::json Describe() const;
    // Only the bound attributes of this widget and its descendants, keyed by
    // widget id; what the page refreshes.
    void DescribeBindings(nlohmann::json& OutById) const;

protected:
    // Writes this widget's own attributes (not those of SWidget, not its
    // children). With bOnlyBound, only attributes bound to getters.
    virtual void DescribeAttributes(class FWidgetWriter& Writer) const = 0;
    // Writes the children's descriptions (slot settings with each).
    virtual void DescribeChildren(nlohmann::json& Out) const;

    friend class FWidgetWriter;

private:
    uint64 Id;
    TAttribute<EVisibility> Visibility{EVisibility::Visible};
    TAttribute<FText> ToolTipText;
};

// Creates a widget; widgets with a Construct() member are constructed at
// once, after they are owned by a shared pointer (so Construct can bind
// attributes to the widget itself).
template <typename WidgetType, typename... ArgTypes>
std::shared_ptr<WidgetType> SNew(ArgTypes&&... Args)
{
    std::shared_ptr<WidgetType> Widget = std::make_shared<WidgetType>();
    if constexpr (requires { Widget->Construct(std::forward<ArgTypes>(Args)...); })
    {
        Widget->Construct(std::forward<ArgTypes>(Args)...);
    }
    return Widget;
}

// Base of a widget that presents one child it builds itself.
class SCompoundWidget : public SWidget
{
public:
    const char* GetTypeName() const override { return "SCompoundWidget"; }
    std::vector<std::shared_ptr<SWidget>> GetChildren() const override;

protected:
    // The single child.
    void SetChild(std::shared_ptr<SWidget> InChild) { ChildSlot = std::move(InChild); }
    template <typename ObjectType>
    std::shared_ptr<ObjectType> SharedThis(ObjectType* Object)
    {
        return std::static_pointer_cast<ObjectType>(Object->shared_from_this());
    }

    void DescribeAttributes(FWidgetWriter& Writer) const override;
    void DescribeChildren(nlohmann::json& Out) const override;

private:
    std::shared_ptr<SWidget> ChildSlot;
};

// Fluent setters of widgets return the widget as its own shared pointer, so
// a tree can be written as one expression.
template <typename Derived, typename Base = SWidget>
class TWidget : public Base
{
public:
    std::shared_ptr<Derived> AsShared() { return std::static_pointer_cast<Derived>(this->shared_from_this()); }
    std::shared_ptr<Derived> Visibility(TAttribute<EVisibility> InVisibility)
    {
        this->SetVisibility(std::move(InVisibility));
        return AsShared();
    }
    std::shared_ptr<Derived> ToolTipText(TAttribute<FText> InToolTip)
    {
        this->SetToolTipText(std::move(InToolTip));
        return AsShared();
    }
};
