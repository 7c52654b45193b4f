// The AppKit stand-in's view model: objects, views with frames in points
// (origin at the bottom left of the superview), autoresizing, boxes and scroll
// views with their clip view. Everything runs on the main thread.
//
// Ownership: a view keeps its subviews alive (shared_ptr); callers hold views
// by plain pointers as outlets, and keep top-level views in a shared_ptr of
// their own (a nib's top-level objects). A window that shows a view is told of
// every change, so that its peer can redraw.
#pragma once

#include "appkit/ns_font.h"
#include "appkit/ns_geometry.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class NSWindow;

class NSObject
{
public:
    virtual ~NSObject() = default;
    virtual const char* className() const { return "NSObject"; }
    // "<Class: 0x...>", as an object describes itself in a log line.
    std::string description() const;
};

// Target and action: the action receives the sender.
using NSAction = std::function<void(NSObject* sender)>;

enum NSAutoresizingMaskOptions : unsigned
{
    NSViewNotSizable = 0,
    NSViewMinXMargin = 1,
    NSViewWidthSizable = 2,
    NSViewMaxXMargin = 4,
    NSViewMinYMargin = 8,
    NSViewHeightSizable = 16,
    NSViewMaxYMargin = 32,
};

class NSView : public NSObject
{
public:
    explicit NSView(NSRect frame = NSZeroRect) : frame_(frame) {}
    ~NSView() override;
    const char* className() const override { return "NSView"; }

    NSRect frame() const { return frame_; }
    // Resizing lays the subviews out again by their autoresizing masks.
    void setFrame(NSRect frame);
    void setFrameOrigin(NSPoint origin);
    void setFrameSize(NSSize size);
    NSRect bounds() const { return NSRect{boundsOrigin_, frame_.size}; }
    void setBoundsOrigin(NSPoint origin);

    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);

    void addSubview(std::shared_ptr<NSView> view);
    // The caller keeps the view alive when it means to add it again.
    void removeFromSuperview();
    NSView* superview() const { return superview_; }
    const std::vector<std::shared_ptr<NSView>>& subviews() const { return subviews_; }
    // The shared owner of a view that has a superview; NULL otherwise.
    std::shared_ptr<NSView> sharedFromSuperview() const;

    // The window whose content holds the view; NULL when it is not shown.
    NSWindow* window() const;
    void setNeedsDisplay(bool flag);
    // Redraws the view's window at once.
    void display();

    // For a window's content view only.
    void attachToWindow(NSWindow* window) { window_ = window; }

protected:
    // Tells the window that the view's look changed.
    void changed();

private:
    void resizeSubviews(NSSize oldSize);

    NSRect frame_;
    NSPoint boundsOrigin_;
    unsigned autoresizingMask_ = NSViewNotSizable;
    bool hidden_ = false;
    NSView* superview_ = nullptr;
    NSWindow* window_ = nullptr;
    std::vector<std::shared_ptr<NSView>> subviews_;
};

enum NSBorderType
{
    NSNoBorder = 0,
    NSLineBorder = 1,
    NSBezelBorder = 2,
};

// A box drawn with a thin border around its content.
class NSBox : public NSView
{
public:
    using NSView::NSView;
    const char* className() const override { return "NSBox"; }
};

// The visible part of a scroll view's document; its bounds origin is the
// scroll position.
class NSClipView : public NSView
{
public:
    using NSView::NSView;
    const char* className() const override { return "NSClipView"; }
    NSView* documentView() const { return subviews().empty() ? nullptr : subviews().front().get(); }
    void scrollToPoint(NSPoint point);
};

class NSScrollView : public NSView
{
public:
    explicit NSScrollView(NSRect frame = NSZeroRect);
    const char* className() const override { return "NSScrollView"; }

    NSClipView* contentView() const { return clip_.get(); }
    NSView* documentView() const { return clip_->documentView(); }
    void setDocumentView(std::shared_ptr<NSView> view);
    NSSize contentSize() const { return clip_->frame().size; }

    bool hasVerticalScroller() const { return vertical_; }
    void setHasVerticalScroller(bool flag);
    bool hasHorizontalScroller() const { return horizontal_; }
    void setHasHorizontalScroller(bool flag);
    bool autohidesScrollers() const { return autohides_; }
    void setAutohidesScrollers(bool flag);
    NSBorderType borderType() const { return border_; }
    void setBorderType(NSBorderType type);
    // Brings the scrollers in line with the clip view's position.
    void reflectScrolledClipView(NSClipView* clip);

private:
    std::shared_ptr<NSClipView> clip_;
    bool vertical_ = false;
    bool horizontal_ = false;
    bool autohides_ = false;
    NSBorderType border_ = NSNoBorder;
};
