/*
 * Chooses the window backend, carries the application from launch to termination and answers
 * questions about the main bundle. NSApplicationMain stores the arguments, has sharedApplication
 * create the backend and then NSApp, runs the nib loader and the delegate, and enters the loop.
 * With a display that loop is the backend's; without one, HeadlessLoop works through the posted
 * actions. Both kinds of action go through dispatch, which keeps the busy count. A wish for
 * headless must be stated before the first sharedApplication call, as the choice is made once.
 */
#include "appkit/ns_application.h"

#include "appkit/appkit_backend.h"
#include "mac/bundle.h"
#include "mac/cf_url.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

NSApplication* NSApp = nullptr;

namespace {

std::unique_ptr<AppKitBackend> g_backend;
bool g_wantHeadless = false;
NSMainNibLoader g_mainNib = nullptr;
int g_argc = 0;
char** g_argv = nullptr;

// Ignores every notification. Its run is empty because NSApplication::run sends headless
// applications to HeadlessLoop instead.
class HeadlessBackend : public AppKitBackend
{
public:
    bool headless() const override { return true; }
    NSSize screenSize() const override { return NSMakeSize(1440, 900); }
    void windowShown(NSWindow*) override {}
    void windowClosed(NSWindow*) override {}
    void windowChanged(NSWindow*) override {}
    void display(NSWindow*) override {}
    void viewDestroyed(NSView*) override {}
    void windowDestroyed(NSWindow*) override {}
    void run(NSApplication*) override {}
    void stop() override {}
};

// readlink adds no terminating zero, so the string is built from the returned length. A failure
// gives an empty path.
std::string SelfPath()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

} // namespace

std::unique_ptr<AppKitBackend> AppKitMakeHeadlessBackend()
{
    return std::make_unique<HeadlessBackend>();
}

AppKitBackend* AppKitCurrentBackend()
{
    return g_backend.get();
}

void NSApplicationUseHeadless()
{
    g_wantHeadless = true;
}

// Runs the posted actions in turn, as the user's clicks would come, until the
// application ends or nothing is left.
class HeadlessLoop
{
public:
    static void Run(NSApplication* app)
    {
        while (!app->terminated_ && !app->posted_.empty()) {
            // Taken out of the queue before it runs, because the action may post others and so
            // move the vector's elements. Those join the end and run in later turns.
            auto action = std::move(app->posted_.front());
            app->posted_.erase(app->posted_.begin());
            app->dispatch(action);
        }
    }
};

NSApplication* NSApplication::sharedApplication()
{
    if (NSApp == nullptr) {
        if (!g_wantHeadless) {
            const char* display = getenv("DISPLAY");
            // An empty DISPLAY counts as none. If GTK cannot open the display, g_backend stays
            // NULL and the headless one is made below.
            if (display != nullptr && *display != '\0')
                g_backend = AppKitMakeGtkBackend(&g_argc, &g_argv);
        }
        if (!g_backend)
            g_backend = AppKitMakeHeadlessBackend();
        NSApp = new NSApplication();
    }
    return NSApp;
}

bool NSApplication::isHeadless() const
{
    return g_backend == nullptr || g_backend->headless();
}

void NSApplication::run()
{
    if (terminated_)
        return;
    if (g_backend->headless())
        HeadlessLoop::Run(this);
    else
        g_backend->run(this);
}

// Works before run as well: the flag makes run return at once, and a second call does nothing.
void NSApplication::terminate(NSObject*)
{
    if (terminated_)
        return;
    terminated_ = true;
    g_backend->stop();
}

void NSApplication::dispatch(const std::function<void()>& action)
{
    // A count and not a flag, so that an action dispatched inside another does not end the outer
    // one's busy time.
    ++busy_;
    action();
    --busy_;
}

void NSApplication::postAction(std::function<void()> action)
{
    posted_.push_back(std::move(action));
}

// A window shown twice is listed once, so that a single windowClosed empties its place.
void NSApplication::windowOpened(NSWindow* window)
{
    if (std::find(windows_.begin(), windows_.end(), window) == windows_.end())
        windows_.push_back(window);
}

void NSApplication::windowClosed(NSWindow* window)
{
    auto it = std::find(windows_.begin(), windows_.end(), window);
    if (it == windows_.end())
        return;
    windows_.erase(it);
    // Checked only after a listed window was removed, so closing an unknown window never ends the
    // application.
    if (windows_.empty() && delegate_ != nullptr &&
        delegate_->applicationShouldTerminateAfterLastWindowClosed(this))
        terminate(this);
}

void NSApplicationSetMainNib(NSMainNibLoader loader)
{
    g_mainNib = loader;
}

int NSApplicationMain(int argc, char** argv)
{
    // Must precede sharedApplication, which hands these to GTK.
    g_argc = argc;
    g_argv = argv;
    NSApplication* app = NSApplication::sharedApplication();
    // A window that nobody can see would take the user's place: only the
    // tests ask for that, and they say so first.
    if (app->isHeadless() && !g_wantHeadless) {
        const char* name = argc > 0 && argv[0] != nullptr ? argv[0] : "program";
        const char* slash = std::strrchr(name, '/');
        std::fprintf(stderr, "%s: needs a display: DISPLAY is not set or cannot be opened\n",
                     slash != nullptr ? slash + 1 : name);
        return kNSApplicationNoDisplay;
    }
    if (g_mainNib != nullptr)
        g_mainNib(app);
    // The nib loader comes first, since it can set the delegate; it can also terminate the
    // application, and then the launch is not announced.
    if (app->delegate() != nullptr && !app->isTerminated())
        app->delegate()->applicationDidFinishLaunching(app);
    app->run();
    return 0;
}

OSStatus TransformProcessType(const ProcessSerialNumber*, unsigned)
{
    return 0;
}

std::string NSBundle::mainBundlePath()
{
    return MainBundlePathForExecutable(SelfPath());
}

std::string NSBundle::mainExecutablePath()
{
    return SelfPath();
}

// For a bundle at /opt/Demo.app this gives /opt/Demo.app/Contents/Resources; whether the folder
// exists is not checked.
std::string NSBundle::mainResourcePath()
{
    return mainBundlePath() + "/Contents/Resources";
}

// The answer is whether a CFBundle can be created for the path, taken as a directory. Both objects
// come from Create calls and are released here.
bool NSBundle::bundleWithPathExists(const std::string& path)
{
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                                                           reinterpret_cast<const UInt8*>(path.c_str()),
                                                           static_cast<CFIndex>(path.size()), true);
    if (url == nullptr)
        return false;
    CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
    CFRelease(url);
    if (bundle == nullptr)
        return false;
    CFRelease(bundle);
    return true;
}
