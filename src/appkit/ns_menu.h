// Menus of the AppKit stand-in: titled menus of titled items, which may hold
// a submenu. The window backends draw no menu bar.
#pragma once

#include "appkit/ns_view.h"

class NSMenu;

class NSMenuItem : public NSObject
{
public:
    explicit NSMenuItem(std::string title = {}, std::string keyEquivalent = {})
        : title_(std::move(title)), key_(std::move(keyEquivalent))
    {
    }
    const char* className() const override { return "NSMenuItem"; }
    const std::string& title() const { return title_; }
    void setTitle(const std::string& title) { title_ = title; }
    const std::string& keyEquivalent() const { return key_; }
    NSMenu* submenu() const { return submenu_.get(); }
    void setSubmenu(std::shared_ptr<NSMenu> menu) { submenu_ = std::move(menu); }
    void setAction(NSAction action) { action_ = std::move(action); }
    // Calls the action with this item as the sender; false without one.
    bool sendAction();

private:
    std::string title_;
    std::string key_;
    std::shared_ptr<NSMenu> submenu_;
    NSAction action_;
};

class NSMenu : public NSObject
{
public:
    explicit NSMenu(std::string title = {}) : title_(std::move(title)) {}
    const char* className() const override { return "NSMenu"; }
    const std::string& title() const { return title_; }
    void setTitle(const std::string& title) { title_ = title; }
    NSMenuItem* addItem(std::shared_ptr<NSMenuItem> item);
    const std::vector<std::shared_ptr<NSMenuItem>>& itemArray() const { return items_; }

private:
    std::string title_;
    std::vector<std::shared_ptr<NSMenuItem>> items_;
};
