/*
 * Drives a progress bar, buttons, a text view and the image loader by direct calls and reads their
 * state back after each step. The fixture sets up the shared headless application before the tests
 * run, and each test builds its own controls, so no control state passes from one test to the
 * next. The expected text height comes from MeasureText instead of a fixed number, so it follows
 * whatever font the system supplies.
 */
#include "appkit/appkit_fixture.h"
#include "appkit/ns_control.h"

#include <gtest/gtest.h>

namespace {

TEST_F(AppKitTest, ProgressIsKeptBetweenItsLimits)
{
    NSProgressIndicator bar;
    bar.setMaxValue(100);
    // Seven steps of 14 give 98, still under the maximum; adding 110 would make 208 and is cut to
    // 100.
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

    NSButton box;
    box.setButtonType(NSSwitchButton);
    box.performClick();
    EXPECT_EQ(box.state(), NSOnState);
    box.performClick();
    EXPECT_EQ(box.state(), NSOffState);
}

TEST_F(AppKitTest, TextViewFitsItsTextInTheResizableDirections)
{
    NSTextView view(NSMakeRect(0, 0, 150, 10000));
    view.setFont(NSFont::systemFontOfSize(12));
    view.setLineFragmentPadding(0);
    view.setString("one two three four five six seven eight nine ten eleven twelve");
    view.setMinSize(NSMakeSize(150, 0));
    view.setMaxSize(NSMakeSize(150, 10000));
    view.sizeToFit();
    TextExtent expected = MeasureText(view.string(), view.font(), 150);
    EXPECT_EQ(view.frame().size, NSMakeSize(150, expected.height));
    // The limit is now lower than the wrapped text, so the height stops at 20.
    view.setMaxSize(NSMakeSize(150, 20));
    view.sizeToFit();
    EXPECT_EQ(view.frame().size.height, 20);
}

TEST_F(AppKitTest, ImagesAreReadFromPngFilesOnly)
{
    auto image =
        NSImage::imageWithContentsOfFile(PELKS_SOURCE_DIR "/apps/uninstaller/resources/grey_circle.PNG");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), NSMakeSize(12, 12));
    // A PNG file starts with one non-text byte, so the letters begin at index 1.
    EXPECT_EQ(image->data().substr(1, 3), "PNG");
    EXPECT_EQ(NSImage::imageWithContentsOfFile(PELKS_SOURCE_DIR "/apps/uninstaller/resources/Info.plist"),
              nullptr);
    EXPECT_EQ(NSImage::imageNamed("../Info.plist"), nullptr);
}

} // namespace
