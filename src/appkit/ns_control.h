// Controls of the AppKit stand-in: text fields, buttons (push and switch),
// images and image views, and the progress indicator.
#pragma once

#include "appkit/ns_view.h"

#include <map>

class NSControl : public NSView
{
public:
    using NSView::NSView;
    const char* className() const override { return "NSControl"; }

    const std::string& stringValue() const { return text_; }
    void setStringValue(const std::string& text);
    NSFont font() const { return font_; }
    void setFont(const NSFont& font);
    NSTextAlignment alignment() const { return alignment_; }
    void setAlignment(NSTextAlignment alignment);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool flag);
    void setAction(NSAction action) { action_ = std::move(action); }
    // Calls the action with this control as the sender; false without one.
    bool sendAction();

private:
    std::string text_;
    NSFont font_ = NSFont::systemFontOfSize(13.0);
    NSTextAlignment alignment_ = NSLeftTextAlignment;
    bool enabled_ = true;
    NSAction action_;
};

class NSTextField : public NSControl
{
public:
    using NSControl::NSControl;
    const char* className() const override { return "NSTextField"; }

    NSColor textColor() const { return color_; }
    void setTextColor(const NSColor& color);
    bool isEditable() const { return editable_; }
    void setEditable(bool flag) { editable_ = flag; }
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool flag) { selectable_ = flag; }
    bool isBordered() const { return bordered_; }
    void setBordered(bool flag);
    bool drawsBackground() const { return background_; }
    void setDrawsBackground(bool flag);

private:
    NSColor color_ = NSColor::blackColor();
    bool editable_ = false;
    bool selectable_ = false;
    bool bordered_ = false;
    bool background_ = false;
};

enum NSButtonType
{
    NSMomentaryLightButton = 0,
    NSSwitchButton = 3,
};

enum NSControlStateValue
{
    NSOffState = 0,
    NSOnState = 1,
};

class NSButton : public NSControl
{
public:
    using NSControl::NSControl;
    const char* className() const override { return "NSButton"; }

    const std::string& title() const { return stringValue(); }
    void setTitle(const std::string& title) { setStringValue(title); }
    NSButtonType buttonType() const { return type_; }
    void setButtonType(NSButtonType type);
    NSControlStateValue state() const { return state_; }
    void setState(NSControlStateValue state);
    const std::string& keyEquivalent() const { return key_; }
    void setKeyEquivalent(const std::string& key) { key_ = key; }
    // As a click: nothing while disabled; a switch changes its state first.
    void performClick();

private:
    NSButtonType type_ = NSMomentaryLightButton;
    NSControlStateValue state_ = NSOffState;
    std::string key_;
};

// A PNG image, read whole when it is made, so it stays shown when its file
// goes (the last step removes the installed bundle).
class NSImage : public NSObject
{
public:
    const char* className() const override { return "NSImage"; }
    // The image of that file name in the main bundle's Contents/Resources,
    // loaded once; NULL when there is no readable PNG of that name.
    static std::shared_ptr<NSImage> imageNamed(const std::string& name);
    // NULL unless the file is a PNG of at most 16 MiB.
    static std::shared_ptr<NSImage> imageWithContentsOfFile(const std::string& path);

    const std::string& path() const { return path_; }
    NSSize size() const { return size_; }
    const std::string& data() const { return data_; }

private:
    std::string path_;
    std::string data_;
    NSSize size_;
};

class NSImageView : public NSControl
{
public:
    using NSControl::NSControl;
    const char* className() const override { return "NSImageView"; }
    std::shared_ptr<NSImage> image() const { return image_; }
    void setImage(std::shared_ptr<NSImage> image);

private:
    std::shared_ptr<NSImage> image_;
};

// A determinate bar from minValue to maxValue.
class NSProgressIndicator : public NSView
{
public:
    using NSView::NSView;
    const char* className() const override { return "NSProgressIndicator"; }
    double minValue() const { return min_; }
    double maxValue() const { return max_; }
    void setMinValue(double v);
    void setMaxValue(double v);
    double doubleValue() const { return value_; }
    // Kept between the minimum and the maximum.
    void setDoubleValue(double v);
    void incrementBy(double delta) { setDoubleValue(value_ + delta); }

private:
    double min_ = 0;
    double max_ = 100;
    double value_ = 0;
};

// Text views: the scratch views that measure text, and plain text areas.
class NSTextView : public NSView
{
public:
    using NSView::NSView;
    const char* className() const override { return "NSTextView"; }

    const std::string& string() const { return text_; }
    void setString(const std::string& text);
    NSFont font() const { return font_; }
    void setFont(const NSFont& font) { font_ = font; }
    NSTextAlignment alignment() const { return alignment_; }
    void setAlignment(NSTextAlignment a) { alignment_ = a; }
    void setHorizontallyResizable(bool flag) { horizontal_ = flag; }
    void setVerticallyResizable(bool flag) { vertical_ = flag; }
    void setMinSize(NSSize s) { min_ = s; }
    void setMaxSize(NSSize s) { max_ = s; }
    void setTextContainerInset(NSSize inset) { inset_ = inset; }
    void setLineFragmentPadding(double padding) { padding_ = padding; }
    // Resizes the view in its resizable directions to the laid-out text,
    // kept between the minimum and maximum sizes.
    void sizeToFit();

private:
    std::string text_;
    NSFont font_ = NSFont::systemFontOfSize(12.0);
    NSTextAlignment alignment_ = NSLeftTextAlignment;
    bool horizontal_ = false;
    bool vertical_ = true;
    NSSize min_;
    NSSize max_{1e7, 1e7};
    NSSize inset_;
    double padding_ = 5.0;
};
