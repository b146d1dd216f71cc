#pragma once
// Details views: an object's editable reflected properties grouped by
// category, each with its display name, tool tip, type and current value.
// An edit writes the property and then raises the view's
// finished-changing-properties event. The "PropertyEditor" module makes them.
#include "Core/Delegates.h"
#include "Core/ModuleManager.h"
#include "CoreUObject/WeakObjectPtr.h"
#include "Editor/Widget.h"

#include <string>

class FProperty;

struct FPropertyChangedEvent
{
    const FProperty* Property = nullptr;
    UObject* Object = nullptr;
};

struct FDetailsViewArgs
{
    bool bAllowSearch = false;
    bool bShowObjectName = false;
};

class SDetailsView : public TWidget<SDetailsView>
{
public:
    using FOnFinishedChangingProperties = TMulticastDelegate<const FPropertyChangedEvent&>;

    const char* GetTypeName() const override { return "SDetailsView"; }

    void SetArgs(const FDetailsViewArgs& InArgs) { Args = InArgs; }
    void SetObject(UObject* InObject, bool bForceRefresh = false);
    UObject* GetObject() const { return Object.Get(); }
    FOnFinishedChangingProperties& OnFinishedChangingProperties() { return FinishedChanging; }

    // A user's edit of one property, as the text the user typed. False, with
    // the reason in OutError, when the view shows no object, the property is
    // not shown or read-only, or the text is no value of its type. Setting
    // the value it already has is no change and raises no event.
    bool SetPropertyValueFromText(const std::string& PropertyName, const std::string& Text, std::string& OutError);

    // "Port Number" for PortNumber, "Enabled" for bEnabled.
    static std::string GetDisplayName(const FProperty& Property);

protected:
    void DescribeAttributes(FWidgetWriter& Writer) const override;

private:
    FDetailsViewArgs Args;
    TWeakObjectPtr<UObject> Object;
    FOnFinishedChangingProperties FinishedChanging;
};

class FPropertyEditorModule : public IModuleInterface
{
public:
    std::shared_ptr<SDetailsView> CreateDetailView(const FDetailsViewArgs& Args);
};
