// Windows of the AppKit stand-in. The frame is the window's content area in
// screen points (origin at the bottom left of the screen); a window shows its
// content view through the backend's peer.
#pragma once

#include "appkit/ns_view.h"

class NSWindow : public NSObject
{
public:
    explicit NSWindow(NSRect frame);
    ~NSWindow() override;
    const char* className() const override { return "NSWindow"; }

    NSView* contentView() const { return content_.get(); }
    NSRect frame() const { return frame_; }
    // The content view follows the new size; display redraws at once.
    void setFrame(NSRect frame, bool display);
    NSSize minSize() const { return min_; }
    void setMinSize(NSSize size) { min_ = size; }
    NSSize maxSize() const { return max_; }
    void setMaxSize(NSSize size) { max_ = size; }
    const std::string& title() const { return title_; }
    void setTitle(const std::string& title);

    // Centres the window on the backend's screen.
    void center();
    void makeKeyAndOrderFront(NSObject* sender);
    bool isVisible() const { return visible_; }
    // Closes and hides the window; the application ends when it was the last
    // window and the delegate asks for that.
    void close();
    // A close request of the user (the title bar's button): ignored while the
    // application is busy in an action, as the window then takes no input.
    void performClose(NSObject* sender);
    // Redraws the window now; input waits.
    void display();
    // Called by views when their look changed.
    void viewChanged();

private:
    NSRect frame_;
    NSSize min_;
    NSSize max_{1e6, 1e6};
    std::string title_;
    bool visible_ = false;
    std::shared_ptr<NSView> content_;
};

class NSWindowController : public NSObject
{
public:
    const char* className() const override { return "NSWindowController"; }
    NSWindow* window() const { return window_; }
    void setWindow(NSWindow* window) { window_ = window; }
    void close();

private:
    NSWindow* window_ = nullptr;
};
