// The application of the AppKit stand-in: the one NSApplication, its
// delegate, the main loop and NSApplicationMain. The backend is chosen once,
// when the application is made: the GTK peer when a display can be opened,
// headless otherwise (tests may ask for headless first).
#pragma once

#include "appkit/ns_menu.h"
#include "appkit/ns_window.h"

class NSApplicationDelegate
{
public:
    virtual ~NSApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching(NSObject* /*notification*/) {}
    virtual bool applicationShouldTerminateAfterLastWindowClosed(NSObject* /*sender*/) { return false; }
};

class NSApplication : public NSObject
{
public:
    const char* className() const override { return "NSApplication"; }
    // Made on the first call.
    static NSApplication* sharedApplication();

    NSApplicationDelegate* delegate() const { return delegate_; }
    void setDelegate(NSApplicationDelegate* delegate) { delegate_ = delegate; }
    NSMenu* mainMenu() const { return mainMenu_.get(); }
    void setMainMenu(std::shared_ptr<NSMenu> menu) { mainMenu_ = std::move(menu); }
    void activateIgnoringOtherApps(bool flag) { active_ = flag; }
    bool isActive() const { return active_; }

    // Runs the main loop until terminate:; headless, it runs what was posted.
    void run();
    // Ends the main loop; run returns.
    void terminate(NSObject* sender);
    bool isTerminated() const { return terminated_; }
    // True while an input event's action runs: the window then takes no
    // further input (a step loop runs on the main thread).
    bool isBusy() const { return busy_ > 0; }
    // Delivers one input event's action: the backends call this.
    void dispatch(const std::function<void()>& action);
    // Queues an action for the loop, as a click the user makes later.
    void postAction(std::function<void()> action);
    bool isHeadless() const;

    // The window backends keep the list of windows up to date.
    void windowClosed(NSWindow* window);
    void windowOpened(NSWindow* window);

private:
    friend class HeadlessLoop;
    NSApplicationDelegate* delegate_ = nullptr;
    std::shared_ptr<NSMenu> mainMenu_;
    bool active_ = false;
    bool terminated_ = false;
    int busy_ = 0;
    std::vector<NSWindow*> windows_;
    std::vector<std::function<void()>> posted_;
};

// The one application (NULL until made).
extern NSApplication* NSApp;

// Chooses the headless backend before the application is made.
void NSApplicationUseHeadless();

// The main nib's stand-in: made by the program, it creates the window, the
// views and the controller and connects the outlets.
using NSMainNibLoader = void (*)(NSApplication* app);
void NSApplicationSetMainNib(NSMainNibLoader loader);

// Makes the application, loads the main nib, tells the delegate that
// launching finished and runs the main loop; returns 0 when it ends.
// Without a display, unless headless was asked for, it says so on standard
// error and returns kNSApplicationNoDisplay before loading anything.
constexpr int kNSApplicationNoDisplay = 1;
int NSApplicationMain(int argc, char** argv);

// Turns a process into a foreground application: nothing to do here.
struct ProcessSerialNumber
{
    unsigned long highLongOfPSN;
    unsigned long lowLongOfPSN;
};
constexpr unsigned long kCurrentProcess = 2;
constexpr unsigned kProcessTransformToForegroundApplication = 1;
typedef int OSStatus;
OSStatus TransformProcessType(const ProcessSerialNumber* psn, unsigned transformState);

// Autorelease pools: objects here are owned by shared pointers, so a pool
// only marks the scope.
class NSAutoreleasePool
{
public:
    NSAutoreleasePool() = default;
    NSAutoreleasePool(const NSAutoreleasePool&) = delete;
    NSAutoreleasePool& operator=(const NSAutoreleasePool&) = delete;
};

// The main bundle as AppKit names it: its folder and executable.
struct NSBundle
{
    // The .app folder above Contents/MacOS, else the program's folder.
    static std::string mainBundlePath();
    // The running program's file (links resolved); empty when unknown.
    static std::string mainExecutablePath();
    static std::string mainResourcePath();
    // True when the folder exists (a bundle may lack Info.plist).
    static bool bundleWithPathExists(const std::string& path);
};
