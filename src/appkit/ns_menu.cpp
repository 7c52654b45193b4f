/*
 * Runs a menu item's action and lets menus share ownership of their items.
 */
#include "appkit/ns_menu.h"

bool NSMenuItem::sendAction()
{
    if (!action_)
        return false;
    // A copy: the action may call setAction on this item while it runs.
    NSAction action = action_;
    action(this);
    return true;
}

NSMenuItem* NSMenu::addItem(std::shared_ptr<NSMenuItem> item)
{
    items_.push_back(std::move(item));
    return items_.back().get();
}
