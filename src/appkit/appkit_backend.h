// Internal to the AppKit stand-in: what a window backend does for the view
// model. The headless backend does nothing visible; the GTK backend keeps a
// peer widget for every shown view.
#pragma once

#include "appkit/ns_geometry.h"

#include <memory>

class NSApplication;
class NSView;
class NSWindow;

class AppKitBackend
{
public:
    virtual ~AppKitBackend() = default;
    virtual bool headless() const = 0;
    virtual NSSize screenSize() const = 0;
    virtual void windowShown(NSWindow* window) = 0;
    virtual void windowClosed(NSWindow* window) = 0;
    // Something in the window changed; the peer catches up at the loop's
    // next turn or at the next display.
    virtual void windowChanged(NSWindow* window) = 0;
    // Brings the peer up to date and draws it now, without handing input to
    // the view model.
    virtual void display(NSWindow* window) = 0;
    virtual void viewDestroyed(NSView* view) = 0;
    virtual void windowDestroyed(NSWindow* window) = 0;
    // Runs until stop; headless backends return when nothing can happen.
    virtual void run(NSApplication* app) = 0;
    virtual void stop() = 0;
};

// The chosen backend; NULL before the application exists.
AppKitBackend* AppKitCurrentBackend();

// The GTK peer when a display can be opened, else NULL.
std::unique_ptr<AppKitBackend> AppKitMakeGtkBackend(int* argc, char*** argv);
std::unique_ptr<AppKitBackend> AppKitMakeHeadlessBackend();
