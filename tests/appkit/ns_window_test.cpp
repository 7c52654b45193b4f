/*
 * Checks that a window does not close in the middle of a dispatched action, and that closing the
 * last window ends the application when the delegate agrees.
 */
#include "appkit/appkit_fixture.h"
#include "appkit/ns_window.h"

#include <gtest/gtest.h>

namespace {

class Delegate : public NSApplicationDelegate
{
public:
    bool applicationShouldTerminateAfterLastWindowClosed(NSObject*) override { return true; }
};

// Runs last (the last test of the last file): it ends the application.
TEST_F(AppKitTest, ZCloseRequestWaitsUntilTheActionEnds)
{
    NSApplication* app = NSApplication::sharedApplication();
    Delegate delegate;
    app->setDelegate(&delegate);
    NSWindow window(NSMakeRect(0, 0, 200, 100));
    window.makeKeyAndOrderFront(nullptr);
    app->dispatch([&] {
        EXPECT_TRUE(app->isBusy());
        window.performClose(nullptr);
        // The request came while the application was busy, so the window is still shown here.
        EXPECT_TRUE(window.isVisible());
    });
    EXPECT_FALSE(app->isTerminated());
    window.performClose(nullptr);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(app->isTerminated());
    // The shared application outlives this local delegate, so the pointer is cleared first.
    app->setDelegate(nullptr);
}

} // namespace
