/*
 * Checks how a parent view resizes its children and how long a removed child lives. The resize
 * cases are a table run through one parameterized test: each row gives a mask and the frame
 * expected after the same growth. The lifetime test follows shared ownership with a weak pointer.
 */
#include "appkit/appkit_fixture.h"
#include "appkit/ns_view.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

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
    parent->addSubview(child);
    // The parent grows by 50 across and 100 up. With both sizes flexible the child becomes 30 + 50
    // = 80 wide and 40 + 100 = 140 high; with the lower margin flexible its y moves from 20 to
    // 120.
    parent->setFrameSize(NSMakeSize(150, 200));
    EXPECT_EQ(child->frame(), GetParam().expected);
}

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
    std::weak_ptr<NSView> watch = page;
    parent->addSubview(page);
    EXPECT_EQ(page->superview(), parent.get());
    page->removeFromSuperview();
    EXPECT_EQ(page->superview(), nullptr);
    EXPECT_TRUE(parent->subviews().empty());
    parent->addSubview(page);
    // The parent now holds the one remaining strong reference, so the view must still be alive.
    page.reset();
    ASSERT_FALSE(watch.expired());
    // The temporary from lock() keeps the view alive until the call has returned; the view is
    // destroyed at the end of this statement.
    watch.lock()->removeFromSuperview();
    EXPECT_TRUE(watch.expired());
}

} // namespace
