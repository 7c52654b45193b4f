/*
 * Exercises views, controls, text measurement, logging, image loading and application shutdown
 * through their public calls, with no display. The AppKitTest cases share one process-wide
 * application object, made once in the suite set-up; the resize cases work on bare views and do
 * without it. Expected text sizes are worked out from FontLineHeight and MeasureText rather than
 * written down, so they hold for whichever font is found. The closing test terminates the shared
 * application, so a test that needs it running has to come earlier.
 */
#include "mac/ns_application.h"
#include "mac/ns_control.h"
#include "mac/ns_log.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class AppKitTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Headless mode is chosen before the shared application is first asked for, so that object
        // is made without a display.
        NSApplicationUseHeadless();
        NSApplication::sharedApplication();
    }
};

// One mask and the frame it must lead to; gtest runs the test body once for each.
struct ResizeCase
{
    unsigned mask;
    NSRect expected; // child of (10, 20, 30, 40) in a 100 x 100 view grown to 150 x 200
};

class AutoresizeTest : public ::testing::TestWithParam<ResizeCase>
{
};

TEST_P(AutoresizeTest, SharesTheGrowthAmongTheFlexibleParts)
{
    auto parent = std::make_shared<NSView>(NSMakeRect(0, 0, 100, 100));
    auto child = std::make_shared<NSView>(NSMakeRect(10, 20, 30, 40));
    child->setAutoresizingMask(GetParam().mask);
    // The child has to be in the parent before the parent grows, because the change of the
    // parent's size is what moves or stretches it.
    parent->addSubview(child);
    parent->setFrameSize(NSMakeSize(150, 200));
    EXPECT_EQ(child->frame(), GetParam().expected);
}

// The parent grows by 50 across and 100 up. The child starts with margins of 10 left, 60 right, 20
// below and 40 above. With both sizes flexible it becomes 30 + 50 = 80 by 40 + 100 = 140; with a
// flexible bottom margin its y becomes 20 + 100 = 120. Growth taken by the right and top margins
// leaves the frame as it was, since the origin is counted from the left and bottom.
INSTANTIATE_TEST_SUITE_P(
    Masks, AutoresizeTest,
    ::testing::Values(ResizeCase{NSViewNotSizable, NSMakeRect(10, 20, 30, 40)},
                      ResizeCase{NSViewWidthSizable | NSViewHeightSizable, NSMakeRect(10, 20, 80, 140)},
                      // Pinned to the top: the bottom margin takes the growth.
                      ResizeCase{NSViewMinYMargin, NSMakeRect(10, 120, 30, 40)},
                      ResizeCase{NSViewMaxXMargin | NSViewMaxYMargin, NSMakeRect(10, 20, 30, 40)},
                      // Both margins flexible: in proportion, 10 : 60 of the 50.
                      ResizeCase{NSViewMinXMargin | NSViewMaxXMargin,
                                 NSMakeRect(10 + 50.0 * 10 / 70, 20, 30, 40)}));

TEST_F(AppKitTest, RemovedSubviewLivesWhileItsOwnerKeepsIt)
{
    auto parent = std::make_shared<NSView>(NSMakeRect(0, 0, 100, 100));
    auto page = std::make_shared<NSView>(NSMakeRect(0, 0, 10, 10));
    // The weak pointer watches the page without owning it, so it shows when the last owner lets
    // go.
    std::weak_ptr<NSView> watch = page;
    parent->addSubview(page);
    EXPECT_EQ(page->superview(), parent.get());
    page->removeFromSuperview();
    EXPECT_EQ(page->superview(), nullptr);
    EXPECT_TRUE(parent->subviews().empty());
    // After this the parent holds its own reference, so dropping the local one on the next line
    // must not destroy the page.
    parent->addSubview(page);
    page.reset();
    ASSERT_FALSE(watch.expired());
    // lock() makes a temporary owner that keeps the page alive while it takes itself out of the
    // parent. That temporary ends with the statement, and the page with it.
    watch.lock()->removeFromSuperview();
    EXPECT_TRUE(watch.expired());
}

TEST_F(AppKitTest, ProgressIsKeptBetweenItsLimits)
{
    NSProgressIndicator bar;
    bar.setMaxValue(100);
    // Seven steps of 14 give 98, still inside the limit. The next step of 110 would reach 208 and
    // stops at 100, and -5 is raised to 0, the lower limit in force when none is set.
    for (int i = 0; i < 7; ++i)
        bar.incrementBy(14);
    EXPECT_EQ(bar.doubleValue(), 98);
    bar.incrementBy(110);
    EXPECT_EQ(bar.doubleValue(), 100);
    bar.setDoubleValue(-5);
    EXPECT_EQ(bar.doubleValue(), 0);
}

TEST_F(AppKitTest, ClicksReachTheActionOnlyWhileEnabled)
{
    NSButton button;
    int clicks = 0;
    NSObject* sender = nullptr;
    // The action receives the control that was clicked, so one handler could serve several
    // buttons.
    button.setAction([&](NSObject* s) {
        ++clicks;
        sender = s;
    });
    button.performClick();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(sender, &button);
    button.setEnabled(false);
    button.performClick();
    EXPECT_EQ(clicks, 1);

    // A switch button flips its state on each click, and needs no action for that.
    NSButton box;
    box.setButtonType(NSSwitchButton);
    box.performClick();
    EXPECT_EQ(box.state(), NSOnState);
    box.performClick();
    EXPECT_EQ(box.state(), NSOffState);
}

TEST_F(AppKitTest, TextIsMeasuredInWholeLines)
{
    NSFont font = NSFont::systemFontOfSize(12);
    double line = FontLineHeight(font);
    EXPECT_GT(line, 10);
    // A whole line height keeps the later comparison of height with lines * line exact in floating
    // point.
    EXPECT_EQ(line, static_cast<int>(line));
    TextExtent one = MeasureText("word", font, 300);
    EXPECT_EQ(one.lines, 1);
    EXPECT_EQ(one.height, line);
    EXPECT_GT(one.width, 0);
    EXPECT_LE(one.width, 300);
    // Empty text still counts as one line, so a field without text keeps a height.
    TextExtent empty = MeasureText("", font, 300);
    EXPECT_EQ(empty.lines, 1);
    // Thirty copies of 15 characters make 450, far too many for three lines of width 200.
    std::string many;
    for (int i = 0; i < 30; ++i)
        many += "wrapping words ";
    TextExtent wrapped = MeasureText(many, font, 200);
    EXPECT_GT(wrapped.lines, 3);
    EXPECT_EQ(wrapped.height, wrapped.lines * line);
    EXPECT_LE(wrapped.width, 200);
    // A width of -1 sets no wrapping limit, so the two line breaks alone make the three lines.
    EXPECT_EQ(MeasureText("a\nb\nc", font, -1).lines, 3);
    EXPECT_GT(FontLineHeight(NSFont::boldSystemFontOfSize(18)), line);
}

TEST_F(AppKitTest, TextViewFitsItsTextInTheResizableDirections)
{
    NSTextView view(NSMakeRect(0, 0, 150, 10000));
    view.setFont(NSFont::systemFontOfSize(12));
    // Padding would narrow the room for text. Without it the view wraps at the full 150, the same
    // width MeasureText is given below.
    view.setLineFragmentPadding(0);
    view.setString("one two three four five six seven eight nine ten eleven twelve");
    // Equal minimum and maximum widths pin the width at 150, while the height may settle anywhere
    // from 0 to 10000.
    view.setMinSize(NSMakeSize(150, 0));
    view.setMaxSize(NSMakeSize(150, 10000));
    view.sizeToFit();
    TextExtent expected = MeasureText(view.string(), view.font(), 150);
    EXPECT_EQ(view.frame().size, NSMakeSize(150, expected.height));
    // The text needs more than 20, so the lowered maximum now decides the height.
    view.setMaxSize(NSMakeSize(150, 20));
    view.sizeToFit();
    EXPECT_EQ(view.frame().size.height, 20);
}

TEST_F(AppKitTest, LogLinesCarryDateProgramAndIds)
{
    testing::internal::CaptureStderr();
    NSLog("Local uninstaller path: '%s'\n", "NULL");
    NSLog("no line end %d", 7);
    std::string out = testing::internal::GetCapturedStderr();
    int y, mo, d, h, mi, s, ms, pid, tid, end = 0;
    char name[64];
    // The name is read up to the opening bracket, at most 63 characters plus the terminator. %n
    // stores the offset of the message but is not counted as a conversion, hence 10 results for 11
    // pointers.
    ASSERT_EQ(sscanf(out.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d %63[^[][%d:%d] %n", &y, &mo, &d, &h, &mi, &s,
                     &ms, name, &pid, &tid, &end),
              10)
        << out;
    EXPECT_EQ(pid, getpid());
    EXPECT_EQ(out.compare(static_cast<size_t>(end), 6, "Local "), 0) << out;
    EXPECT_NE(out.find("] Local uninstaller path: 'NULL'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("] no line end 7\n"), std::string::npos) << out;
    // The first message brings its own line end and the second has none, yet each must come out as
    // exactly one line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

TEST_F(AppKitTest, ImagesAreReadFromPngFilesOnly)
{
    auto image =
        NSImage::imageWithContentsOfFile(PELKS_SOURCE_DIR "/apps/uninstaller/resources/grey_circle.PNG");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), NSMakeSize(12, 12));
    // A PNG file begins with a non-text byte followed by these three letters, so this shows that
    // data() holds the file's own bytes.
    EXPECT_EQ(image->data().substr(1, 3), "PNG");
    // This file exists but is not a PNG, so the refusal comes from its content and not from a
    // missing path.
    EXPECT_EQ(NSImage::imageWithContentsOfFile(PELKS_SOURCE_DIR "/apps/uninstaller/resources/Info.plist"),
              nullptr);
    EXPECT_EQ(NSImage::imageNamed("../Info.plist"), nullptr);
}

// Answers yes, so that closing the last window ends the application.
class Delegate : public NSApplicationDelegate
{
public:
    bool applicationShouldTerminateAfterLastWindowClosed(NSObject*) override { return true; }
};

// Runs last: it ends the application.
TEST_F(AppKitTest, ZCloseRequestWaitsUntilTheActionEnds)
{
    NSApplication* app = NSApplication::sharedApplication();
    Delegate delegate;
    app->setDelegate(&delegate);
    NSWindow window(NSMakeRect(0, 0, 200, 100));
    window.makeKeyAndOrderFront(nullptr);
    // dispatch marks the application as busy while the action runs. A close asked for in that time
    // leaves the window on screen, and the application is still running once dispatch returns.
    app->dispatch([&] {
        EXPECT_TRUE(app->isBusy());
        window.performClose(nullptr);
        EXPECT_TRUE(window.isVisible());
    });
    EXPECT_FALSE(app->isTerminated());
    // Outside an action the same request closes the window at once, and with no window left the
    // delegate's answer ends the application.
    window.performClose(nullptr);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(app->isTerminated());
    // The application outlives this function and the delegate does not, so the pointer is cleared
    // before the local object goes.
    app->setDelegate(nullptr);
}

} // namespace
