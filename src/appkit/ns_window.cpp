/*
 * Holds a window's frame, title and visibility and passes changes to the current AppKit backend,
 * if there is one. Setters store the new value first and then go through viewChanged, which
 * reaches the backend only while the window is visible. Showing and closing flip that flag before
 * they notify the application and the backend, and the destructor notifies both again.
 */
#include "appkit/ns_window.h"

#include "appkit/appkit_backend.h"
#include "appkit/ns_application.h"

NSWindow::NSWindow(NSRect frame) : frame_(frame)
{
    content_ = std::make_shared<NSView>(NSMakeRect(0, 0, frame.size.width, frame.size.height));
    content_->attachToWindow(this);
}

NSWindow::~NSWindow()
{
    // The view is shared and may outlive the window, so its back pointer is cleared first.
    content_->attachToWindow(nullptr);
    if (AppKitBackend* backend = AppKitCurrentBackend())
        backend->windowDestroyed(this);
    if (NSApp != nullptr)
        NSApp->windowClosed(this);
}

void NSWindow::setFrame(NSRect frame, bool display)
{
    frame_ = frame;
    content_->setFrameSize(frame.size);
    viewChanged();
    if (display)
        this->display();
}

void NSWindow::setTitle(const std::string& title)
{
    title_ = title;
    viewChanged();
}

void NSWindow::center()
{
    AppKitBackend* backend = AppKitCurrentBackend();
    // Without a backend a 1440 by 900 screen is assumed, which puts a 400 by 300 window at (520,
    // 300).
    NSSize screen = backend != nullptr ? backend->screenSize() : NSMakeSize(1440, 900);
    frame_.origin.x = static_cast<int>((screen.width - frame_.size.width) / 2);
    frame_.origin.y = static_cast<int>((screen.height - frame_.size.height) / 2);
    viewChanged();
}

void NSWindow::makeKeyAndOrderFront(NSObject*)
{
    visible_ = true;
    NSApplication::sharedApplication()->windowOpened(this);
    if (AppKitBackend* backend = AppKitCurrentBackend())
        backend->windowShown(this);
}

void NSWindow::close()
{
    if (!visible_)
        return;
    // Cleared before the callbacks, so a nested close returns at once.
    visible_ = false;
    if (AppKitBackend* backend = AppKitCurrentBackend())
        backend->windowClosed(this);
    if (NSApp != nullptr)
        NSApp->windowClosed(this);
}

void NSWindow::performClose(NSObject*)
{
    if (NSApp != nullptr && NSApp->isBusy())
        return;
    close();
}

void NSWindow::display()
{
    if (!visible_)
        return;
    if (AppKitBackend* backend = AppKitCurrentBackend())
        backend->display(this);
}

void NSWindow::viewChanged()
{
    if (!visible_)
        return;
    if (AppKitBackend* backend = AppKitCurrentBackend())
        backend->windowChanged(this);
}

void NSWindowController::close()
{
    if (window_ != nullptr)
        window_->close();
}
