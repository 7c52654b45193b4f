/*
 * Keeps the tree of views, passes changes up to the window and passes resizes down to the
 * subviews. changed() climbs superview_ to the topmost view, whose window_ is the one that counts.
 * setFrame stores the new frame, then resizeSubviews splits the size difference with Distribute
 * and calls setFrame on the children, which repeats the process below them. subviews_ owns the
 * children while superview_ is a plain back pointer, so the two must change together.
 */
#include "appkit/ns_view.h"

#include "appkit/appkit_backend.h"
#include "appkit/ns_window.h"

#include <algorithm>
#include <cstdio>

std::string NSObject::description() const
{
    char text[128];
    snprintf(text, sizeof text, "<%s: %p>", className(), static_cast<const void*>(this));
    return text;
}

NSView::~NSView()
{
    // Subviews may outlive this view through other owners, so their back pointers must not dangle.
    for (auto& view : subviews_)
        view->superview_ = nullptr;
    // The derived parts are already destroyed here, so virtual calls on this view reach only
    // NSView's versions.
    if (AppKitBackend* backend = AppKitCurrentBackend())
        backend->viewDestroyed(this);
}

void NSView::changed()
{
    // A view outside any window changes silently.
    if (NSWindow* w = window())
        w->viewChanged();
}

namespace {

// Shares out a change of the superview's size among the flexible parts of one
// axis (leading margin, size, trailing margin) in proportion to their extent,
// as AppKit does; evenly when they all have none.
void Distribute(double delta, double lead, double size, double trail, bool flexLead, bool flexSize,
                bool flexTrail, double* outLead, double* outSize)
{
    // Fixed parts count as 0. With lead 20, size 60, trail 20 and only the last two flexible, a
    // delta of 100 gives the size 75 and the trailing margin 25.
    double parts[3] = {flexLead ? lead : 0, flexSize ? size : 0, flexTrail ? trail : 0};
    int count = flexLead + flexSize + flexTrail;
    *outLead = lead;
    *outSize = size;
    // Happens when the mask names only parts of the other axis; the old values set above stand.
    if (count == 0)
        return;
    double total = parts[0] + parts[1] + parts[2];
    auto share = [&](int i, bool flex) {
        if (!flex)
            return 0.0;
        // The even split also avoids dividing by zero: two flexible parts of no extent share a
        // delta of 10 as 5 each.
        return total > 0 ? delta * parts[i] / total : delta / count;
    };
    *outLead = lead + share(0, flexLead);
    *outSize = std::max(0.0, size + share(1, flexSize));
}

} // namespace

void NSView::resizeSubviews(NSSize oldSize)
{
    for (auto& view : subviews_) {
        unsigned mask = view->autoresizingMask_;
        if (mask == NSViewNotSizable)
            continue;
        NSRect f = view->frame_;
        double x, w, y, h;
        // frame_ already holds the new size, so the trailing margin comes from oldSize: a view
        // spanning 20 to 150 in a width of 200 has 50 behind it.
        Distribute(frame_.size.width - oldSize.width, f.origin.x, f.size.width, oldSize.width - NSMaxX(f),
                   mask & NSViewMinXMargin, mask & NSViewWidthSizable, mask & NSViewMaxXMargin, &x, &w);
        Distribute(frame_.size.height - oldSize.height, f.origin.y, f.size.height, oldSize.height - NSMaxY(f),
                   mask & NSViewMinYMargin, mask & NSViewHeightSizable, mask & NSViewMaxYMargin, &y, &h);
        view->setFrame(NSMakeRect(x, y, w, h));
    }
}

void NSView::setFrame(NSRect frame)
{
    NSSize old = frame_.size;
    frame_ = frame;
    // The new frame must be stored first, as resizeSubviews reads it. A mere move skips this,
    // since subview frames are relative to this view.
    if (!(old == frame.size))
        resizeSubviews(old);
    changed();
}

void NSView::setFrameOrigin(NSPoint origin)
{
    setFrame(NSRect{origin, frame_.size});
}

void NSView::setFrameSize(NSSize size)
{
    setFrame(NSRect{frame_.origin, size});
}

void NSView::setBoundsOrigin(NSPoint origin)
{
    boundsOrigin_ = origin;
    changed();
}

void NSView::setHidden(bool hidden)
{
    hidden_ = hidden;
    changed();
}

void NSView::addSubview(std::shared_ptr<NSView> view)
{
    if (!view || view.get() == this)
        return;
    auto keep = view;
    // Leaving the old superview first keeps the view in one list only; adding it to the same
    // superview again moves it to the end.
    view->removeFromSuperview();
    view->superview_ = this;
    subviews_.push_back(std::move(keep));
    changed();
}

void NSView::removeFromSuperview()
{
    NSView* parent = superview_;
    if (parent == nullptr)
        return;
    // Looked up while superview_ is still set; afterwards the climb would stop at this view.
    NSWindow* w = window();
    auto& list = parent->subviews_;
    auto it = std::find_if(list.begin(), list.end(), [this](const auto& v) { return v.get() == this; });
    superview_ = nullptr;
    if (it != list.end()) {
        // The last reference may be the superview's: keep the view alive
        // until it is out of the list.
        auto self = *it;
        list.erase(it);
        if (w != nullptr)
            w->viewChanged();
    }
}

// Copies the superview's pointer, because a new shared_ptr made from this would be a second,
// separate owner.
std::shared_ptr<NSView> NSView::sharedFromSuperview() const
{
    if (superview_ == nullptr)
        return nullptr;
    for (const auto& v : superview_->subviews_)
        if (v.get() == this)
            return v;
    return nullptr;
}

NSWindow* NSView::window() const
{
    const NSView* v = this;
    while (v->superview_ != nullptr)
        v = v->superview_;
    return v->window_;
}

void NSView::setNeedsDisplay(bool flag)
{
    if (flag)
        changed();
}

void NSView::display()
{
    if (NSWindow* w = window())
        w->display();
}

void NSClipView::scrollToPoint(NSPoint point)
{
    setBoundsOrigin(point);
}

NSScrollView::NSScrollView(NSRect frame) : NSView(frame)
{
    clip_ = std::make_shared<NSClipView>(NSMakeRect(0, 0, frame.size.width, frame.size.height));
    // With fixed margins and flexible sizes, the clip view takes the whole change: 100 to 150 wide
    // makes it 150 too.
    clip_->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    addSubview(clip_);
}

void NSScrollView::setDocumentView(std::shared_ptr<NSView> view)
{
    // The document is the clip view's first subview, so old ones go first. A null view just leaves
    // it empty, as addSubview ignores null.
    while (!clip_->subviews().empty())
        clip_->subviews().front()->removeFromSuperview();
    clip_->addSubview(std::move(view));
}

void NSScrollView::setHasVerticalScroller(bool flag)
{
    vertical_ = flag;
    changed();
}

void NSScrollView::setHasHorizontalScroller(bool flag)
{
    horizontal_ = flag;
    changed();
}

void NSScrollView::setAutohidesScrollers(bool flag)
{
    autohides_ = flag;
    changed();
}

void NSScrollView::setBorderType(NSBorderType type)
{
    border_ = type;
    changed();
}

void NSScrollView::reflectScrolledClipView(NSClipView* clip)
{
    // Calls for another scroll view's clip view are ignored.
    if (clip == clip_.get())
        changed();
}
