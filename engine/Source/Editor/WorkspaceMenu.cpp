/*
 * Workspace items form a tree in which each parent owns its children through shared pointers and
 * each child refers back to its parent weakly. AddItem keeps an item in only one parent's list by
 * detaching it from any former parent first. GetChildItems hands out a copy, sorted only when the
 * group asks for it.
 */
#include "Editor/WorkspaceMenu.h"

#include "Core/EngineString.h"

#include <algorithm>

std::shared_ptr<FWorkspaceItem> FWorkspaceItem::NewGroup(
    const FText& DisplayName, const FSlateIcon& Icon, bool bSortChildren)
{
    // Built with new because the constructor is protected, which std::make_shared cannot reach.
    return std::shared_ptr<FWorkspaceItem>(new FWorkspaceItem(DisplayName, Icon, bSortChildren));
}

std::shared_ptr<FWorkspaceItem> FWorkspaceItem::AddGroup(
    const FText& InDisplayName, const FSlateIcon& InIcon, bool bInSortChildren)
{
    std::shared_ptr<FWorkspaceItem> Group = NewGroup(InDisplayName, InIcon, bInSortChildren);
    AddItem(Group);
    return Group;
}

void FWorkspaceItem::AddItem(const std::shared_ptr<FWorkspaceItem>& Item)
{
    if (!Item || Item.get() == this)
    {
        return;
    }
    // Detaching first keeps the item in a single list; re-adding it to its current parent moves it
    // to the end.
    if (const std::shared_ptr<FWorkspaceItem> OldParent = Item->Parent.lock())
    {
        OldParent->RemoveItem(Item);
    }
    // Comes out empty unless this item is itself held by a shared pointer, as items made through
    // NewGroup are.
    Item->Parent = weak_from_this();
    Children.push_back(Item);
}

void FWorkspaceItem::RemoveItem(const std::shared_ptr<FWorkspaceItem>& Item)
{
    const auto It = std::find(Children.begin(), Children.end(), Item);
    if (It != Children.end())
    {
        (*It)->Parent.reset();
        Children.erase(It);
    }
}

std::vector<std::shared_ptr<FWorkspaceItem>> FWorkspaceItem::GetChildItems() const
{
    // The copy is what gets sorted, so the stored order stays the order of insertion; stable_sort
    // keeps that order among names that differ only in case.
    std::vector<std::shared_ptr<FWorkspaceItem>> Result = Children;
    if (bSortChildren)
    {
        std::stable_sort(Result.begin(), Result.end(), [](const auto& A, const auto& B) {
            return EngineString::ToLower(A->GetDisplayName().ToString()) <
                   EngineString::ToLower(B->GetDisplayName().ToString());
        });
    }
    return Result;
}

FWorkspaceMenuStructure::FWorkspaceMenuStructure()
    : Root(FWorkspaceItem::NewGroup(NSLOCTEXT("WorkspaceMenu", "WorkspaceMenu_Root", "Window")))
{}
