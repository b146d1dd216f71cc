#pragma once
// The editor's window menu as a tree: groups (display name, icon, and
// whether their children are listed sorted by name) holding tab spawner
// entries and further groups. The "WorkspaceMenuStructure" module holds the
// root.
#include "Core/ModuleManager.h"
#include "Editor/SlateTypes.h"

#include <memory>
#include <vector>

class FTabSpawnerEntry;

class FWorkspaceItem : public std::enable_shared_from_this<FWorkspaceItem>
{
public:
    static std::shared_ptr<FWorkspaceItem> NewGroup(
        const FText& DisplayName, const FSlateIcon& Icon = FSlateIcon(), bool bSortChildren = false);

    virtual ~FWorkspaceItem() = default;

    // Creates a group and adds it under this item.
    std::shared_ptr<FWorkspaceItem> AddGroup(
        const FText& DisplayName, const FSlateIcon& Icon = FSlateIcon(), bool bSortChildren = false);
    // Moves Item under this one (out of its former parent).
    void AddItem(const std::shared_ptr<FWorkspaceItem>& Item);
    void RemoveItem(const std::shared_ptr<FWorkspaceItem>& Item);

    const FText& GetDisplayName() const { return DisplayName; }
    const FText& GetTooltipText() const { return TooltipText; }
    const FSlateIcon& GetIcon() const { return Icon; }
    bool GetSortChildren() const { return bSortChildren; }
    std::shared_ptr<FWorkspaceItem> GetParent() const { return Parent.lock(); }
    // In the order added, or by display name when the item sorts its children.
    std::vector<std::shared_ptr<FWorkspaceItem>> GetChildItems() const;

    virtual std::shared_ptr<FTabSpawnerEntry> AsSpawnerEntry() { return nullptr; }

protected:
    FWorkspaceItem(const FText& InDisplayName, const FSlateIcon& InIcon, bool bInSortChildren)
        : DisplayName(InDisplayName), Icon(InIcon), bSortChildren(bInSortChildren)
    {}

    FText DisplayName;
    FText TooltipText;
    FSlateIcon Icon;
    bool bSortChildren = false;

private:
    std::vector<std::shared_ptr<FWorkspaceItem>> Children;
    std::weak_ptr<FWorkspaceItem> Parent;
};

class FWorkspaceMenuStructure
{
public:
    FWorkspaceMenuStructure();
    std::shared_ptr<FWorkspaceItem> GetStructureRoot() const { return Root; }

private:
    std::shared_ptr<FWorkspaceItem> Root;
};

class FWorkspaceMenuStructureModule : public IModuleInterface
{
public:
    FWorkspaceMenuStructure& GetWorkspaceMenuStructure() { return Structure; }

private:
    FWorkspaceMenuStructure Structure;
};
