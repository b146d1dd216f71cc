/*
 * SDetailsView holds one object weakly and, each time it is described, reads that object's
 * CPF_Edit properties into category groups of JSON rows for the widget writer. Edits come in as
 * text through SetPropertyValueFromText. That method checks the object, the property and its
 * read-only flag, then imports the text. It broadcasts the finished-changing event only when the
 * exported value differs from the value before the edit. FPropertyEditorModule creates views with
 * their arguments already set.
 */
#include "Editor/DetailsView.h"

#include "Core/Logging.h"
#include "CoreUObject/Class.h"
#include "Editor/WidgetWriter.h"

#include <algorithm>
#include <cctype>

DEFINE_LOG_CATEGORY(LogPropertyEditor, Log);

namespace {

// Converts the property's value by its type: numbers, bools and strings come from the matching
// variant alternative, and enums come as their exported text. This relies on Get holding the
// alternative that matches Type, since std::get throws otherwise; any other type yields JSON null.
nlohmann::json ValueToJson(const FProperty& Property, const UObject* Object)
{
    const FPropertyValue Value = Property.Get(Object);
    switch (Property.Type)
    {
    case EPropertyType::Int: return std::get<int32>(Value);
    case EPropertyType::Float: return std::get<float>(Value);
    case EPropertyType::Bool: return std::get<bool>(Value);
    case EPropertyType::String: return std::get<std::string>(Value);
    case EPropertyType::Enum: return Property.ExportText(Object);
    }
    return nullptr;
}

// The same test decides both which rows are described and which edits are accepted, so only a
// property a user can see can be set.
bool IsShown(const FProperty& Property)
{
    return Property.HasAnyPropertyFlags(CPF_Edit);
}

} // namespace

// Because the pointer is weak, once the object is destroyed Get returns null; the view then
// describes no categories and refuses every edit.
void SDetailsView::SetObject(UObject* InObject, bool)
{
    // Every description reads the object afresh, so a forced refresh needs
    // no cached rows to be rebuilt.
    Object = InObject;
}

bool SDetailsView::SetPropertyValueFromText(
    const std::string& PropertyName, const std::string& Text, std::string& OutError)
{
    // The checks run in a fixed order (object alive, property found and shown, not EditConst), and
    // each failure returns before anything is written to the object.
    UObject* Target = Object.Get();
    if (!Target)
    {
        OutError = "The details view shows no object";
        return false;
    }
    const FProperty* Property = Target->GetClass()->FindProperty(PropertyName);
    if (!Property || !IsShown(*Property))
    {
        OutError = "No property named " + PropertyName + " is shown";
        return false;
    }
    if (Property->HasAnyPropertyFlags(CPF_EditConst))
    {
        OutError = "The property " + PropertyName + " is read-only";
        return false;
    }
    // Snapshotting the exported text lets a value of any type be compared as text; typing 5 into
    // an Int that is already 5 exports "5" twice and returns true with no event.
    const std::string Before = Property->ExportText(Target);
    if (!Property->ImportText(Target, Text))
    {
        OutError = "\"" + Text + "\" is not a valid " + Property->GetTypeName() + " value for " + PropertyName;
        VLOG(LogPropertyEditor, Log, "Edit of {}.{} refused: {}", Target->GetName(), PropertyName, OutError);
        return false;
    }
    // The re-exported value is compared, not the typed text, so the result goes by the value the
    // property ended up with.
    if (Property->ExportText(Target) == Before)
    {
        return true;
    }
    VLOG(LogPropertyEditor, Verbose, "{}.{} = {}", Target->GetName(), PropertyName, Property->ExportText(Target));
    // The event is broadcast only after the write, so listeners read the new value through
    // Event.Object.
    FPropertyChangedEvent Event;
    Event.Property = Property;
    Event.Object = Target;
    FinishedChanging.Broadcast(Event);
    return true;
}

// An explicit DisplayName wins; otherwise the name is split into words. For HTTPServer2Port this
// gives "HTTP Server 2 Port": P is followed by upper S, so it gets no space; S gets one because it
// ends an acronym and is followed by lower e; 2 follows a letter; P follows a digit.
std::string SDetailsView::GetDisplayName(const FProperty& Property)
{
    if (!Property.DisplayName.empty())
    {
        return Property.DisplayName;
    }
    std::string Name = Property.Name;
    // Only Bool properties lose a leading b, so a String named bFoo reads "b Foo".
    if (Property.Type == EPropertyType::Bool && Name.size() > 1 && Name[0] == 'b' &&
        std::isupper(static_cast<unsigned char>(Name[1])))
    {
        Name.erase(0, 1);
    }
    std::string Result;
    for (size_t I = 0; I < Name.size(); ++I)
    {
        const unsigned char C = static_cast<unsigned char>(Name[I]);
        if (I > 0)
        {
            const unsigned char Prev = static_cast<unsigned char>(Name[I - 1]);
            const bool bNextLower = I + 1 < Name.size() && std::islower(static_cast<unsigned char>(Name[I + 1]));
            const bool bWordStart =
                (std::isupper(C) && (std::islower(Prev) || std::isdigit(Prev) || (std::isupper(Prev) && bNextLower))) ||
                (std::isdigit(C) && std::isalpha(Prev));
            if (bWordStart)
            {
                Result += ' ';
            }
        }
        Result += static_cast<char>(C);
    }
    return Result;
}

void SDetailsView::DescribeAttributes(FWidgetWriter& Writer) const
{
    const UObject* Target = Object.Get();
    Writer.Fixed("allowSearch", Args.bAllowSearch);
    // The object name is JSON null when no object is shown or bShowObjectName is off.
    Writer.Fixed("objectName", Target && Args.bShowObjectName ? nlohmann::json(Target->GetName()) : nlohmann::json());
    nlohmann::json Categories = nlohmann::json::array();
    if (Target)
    {
        for (const FProperty* Property : Target->GetClass()->GetProperties())
        {
            if (!IsShown(*Property))
            {
                continue;
            }
            // Categories appear in the order their first property comes up, and properties with no
            // category are grouped under the class name.
            const std::string Category =
                Property->Category.empty() ? Target->GetClass()->GetName() : Property->Category;
            auto It = std::find_if(Categories.begin(), Categories.end(),
                [&](const nlohmann::json& Entry) { return Entry["name"] == Category; });
            if (It == Categories.end())
            {
                Categories.push_back({{"name", Category}, {"properties", nlohmann::json::array()}});
                // push_back may reallocate the array, so the iterator is taken afresh to point at
                // the newly added category.
                It = Categories.end() - 1;
            }
            nlohmann::json Row = {
                {"name", Property->Name},
                {"displayName", GetDisplayName(*Property)},
                {"tooltip", Property->Tooltip},
                {"type", Property->GetTypeName()},
                {"value", ValueToJson(*Property, Target)},
                {"editable", !Property->HasAnyPropertyFlags(CPF_EditConst)},
            };
            if (Property->Type == EPropertyType::Enum)
            {
                Row["options"] = Property->EnumNames;
            }
            (*It)["properties"].push_back(std::move(Row));
        }
    }
    // Values are read from the object on every description, so an edit made
    // elsewhere shows up at the next refresh.
    Writer.Live("categories", std::move(Categories));
}

std::shared_ptr<SDetailsView> FPropertyEditorModule::CreateDetailView(const FDetailsViewArgs& Args)
{
    // The view shows no object until SetObject is called and until then describes empty
    // categories.
    std::shared_ptr<SDetailsView> View = SNew<SDetailsView>();
    View->SetArgs(Args);
    return View;
}
