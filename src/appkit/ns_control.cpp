/*
 * Stores what controls show and turns clicks into actions. A setter writes its field before
 * changed() tells the window, so a redraw finds the new value. A click passes through
 * performClick, for a switch also setState, and ends in sendAction. Image files are read whole and
 * checked before an NSImage exists, and imageNamed shares the results through a cache.
 */
#include "appkit/ns_control.h"

#include "appkit/ns_application.h"
#include "base/small_io.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void NSControl::setStringValue(const std::string& text)
{
    text_ = text;
    changed();
}

void NSControl::setFont(const NSFont& font)
{
    font_ = font;
    changed();
}

void NSControl::setAlignment(NSTextAlignment alignment)
{
    alignment_ = alignment;
    changed();
}

void NSControl::setEnabled(bool flag)
{
    enabled_ = flag;
    changed();
}

bool NSControl::sendAction()
{
    if (!action_)
        return false;
    // A copy: the action may replace itself.
    NSAction action = action_;
    action(this);
    return true;
}

void NSTextField::setTextColor(const NSColor& color)
{
    color_ = color;
    changed();
}

void NSTextField::setBordered(bool flag)
{
    bordered_ = flag;
    changed();
}

void NSTextField::setDrawsBackground(bool flag)
{
    background_ = flag;
    changed();
}

void NSButton::setButtonType(NSButtonType type)
{
    type_ = type;
    changed();
}

void NSButton::setState(NSControlStateValue state)
{
    state_ = state;
    changed();
}

void NSButton::performClick()
{
    // A hidden button ignores the click too: neither its state nor its action is touched.
    if (!isEnabled() || isHidden())
        return;
    // The switch flips before the action runs, so an action that reads state() after a click on an
    // off switch finds NSOnState.
    if (type_ == NSSwitchButton)
        setState(state_ == NSOnState ? NSOffState : NSOnState);
    sendAction();
}

std::shared_ptr<NSImage> NSImage::imageWithContentsOfFile(const std::string& path)
{
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    constexpr size_t kMaxSize = 16 << 20;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::string data;
    bool read = ReadAll(fd, &data);
    // Closed before the checks, so that no early return below leaves the descriptor open.
    close(fd);
    const auto* head = reinterpret_cast<const unsigned char*>(data.data());
    // The size test must come first: 24 bytes cover the signature, the tag at 12, and the width
    // and height at 16 and 20.
    if (!read || data.size() < 24 || data.size() > kMaxSize || memcmp(head, kSignature, 8) != 0 ||
        memcmp(head + 12, "IHDR", 4) != 0)
        return nullptr;
    // PNG numbers are big-endian: bytes 0, 0, 1, 0 give 256.
    auto be32 = [&](int at) {
        return static_cast<double>((uint32_t{head[at]} << 24) | (uint32_t{head[at + 1]} << 16) |
                                   (uint32_t{head[at + 2]} << 8) | head[at + 3]);
    };
    auto image = std::make_shared<NSImage>();
    image->path_ = path;
    image->data_ = std::move(data);
    image->size_ = NSMakeSize(be32(16), be32(20));
    return image;
}

std::shared_ptr<NSImage> NSImage::imageNamed(const std::string& name)
{
    static std::map<std::string, std::shared_ptr<NSImage>> cache;
    auto it = cache.find(name);
    if (it != cache.end())
        return it->second;
    // Only plain file names are looked up: "a/b.png" gives NULL without touching the disk.
    if (name.find('/') != std::string::npos)
        return nullptr;
    auto image = imageWithContentsOfFile(NSBundle::mainResourcePath() + "/" + name);
    // A failure is not cached, so a file that appears later is found by the next call.
    if (image)
        cache[name] = image;
    return image;
}

void NSImageView::setImage(std::shared_ptr<NSImage> image)
{
    image_ = std::move(image);
    changed();
}

void NSProgressIndicator::setMinValue(double v)
{
    min_ = v;
    // Clamps the value again: with value 0, a new minimum of 10 moves it to 10.
    setDoubleValue(value_);
}

void NSProgressIndicator::setMaxValue(double v)
{
    max_ = v;
    setDoubleValue(value_);
}

void NSProgressIndicator::setDoubleValue(double v)
{
    // std::clamp needs low <= high, which may not hold while the limits are set one by one:
    // minimum 200 and maximum 100 give 200.
    value_ = std::clamp(v, min_, std::max(min_, max_));
    changed();
}

void NSTextView::setString(const std::string& text)
{
    text_ = text;
    changed();
}

void NSTextView::sizeToFit()
{
    NSRect f = frame();
    // A view 200 wide with no inset and padding 5 wraps at 190. One that grows sideways, or has no
    // room left, is measured unwrapped.
    double containerWidth = horizontal_ ? 0 : f.size.width - 2 * inset_.width - 2 * padding_;
    TextExtent extent = MeasureText(text_, font_, containerWidth > 0 ? containerWidth : -1);
    NSSize size = f.size;
    if (horizontal_)
        size.width = std::clamp(extent.width + 2 * padding_ + 2 * inset_.width, min_.width, max_.width);
    // The padding counts for the width only, so the height adds just the insets.
    if (vertical_)
        size.height = std::clamp(extent.height + 2 * inset_.height, min_.height, max_.height);
    setFrameSize(size);
}
