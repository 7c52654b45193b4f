// The main window's layout, standing in for the main nib: one table gives
// every view outlet its kind, superview, frame, font and flags; loading it
// creates the window, the views, the menus and the controller, connects the
// outlets and actions, and wakes the controller.
#pragma once

#include "uninstaller/uninstaller_main.h"

#include <span>

enum class LayoutKind
{
    View,
    Box,
    ScrollView,
    TextField,
    FitField,
    Button,
    Switch,
    Image,
    Progress,
    TextView,
};

// Row flags.
constexpr unsigned kLayoutGreyText = 1;      // a side-bar mark not reached yet
constexpr unsigned kLayoutDefaultButton = 2; // answers the Return key
constexpr unsigned kLayoutHidden = 4;

struct LayoutRow
{
    const char* outlet;
    // The superview's outlet; "" for the window's content view, NULL for a
    // page (a top-level view). Under a scroll view a row is its document.
    const char* parent;
    LayoutKind kind;
    NSRect frame;
    double fontSize; // 0 for none
    bool bold;
    unsigned autoresizing;
    NSTextAlignment alignment;
    unsigned flags;
    void (*connect)(Uninsta_MainWin_Ctrl& controller, NSView* view);
};

std::span<const LayoutRow> MainLayoutRows();
// The window's content size.
NSSize MainLayoutWindowSize();

// Everything the layout made; the owner keeps it for the program's life.
struct MainLayout
{
    std::shared_ptr<NSWindow> window;
    std::shared_ptr<Uninsta_MainWin_Ctrl> controller;
    std::shared_ptr<NSMenu> mainMenu;
};

// Creates and connects everything. With wake set, the controller's
// awakeFromNib runs (the window is then shown); tests set seams first.
MainLayout LoadMainLayout(NSApplication* app, bool wake);
void WakeMainLayout(MainLayout& layout);
