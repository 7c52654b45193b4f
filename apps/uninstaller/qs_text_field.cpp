/*
 * Sizes a text field to its text by laying the text out in throwaway text views, turning the
 * measured height into a line count and multiplying that by defHeight. The setters all end in
 * setStringValueWithFit(text), which calls verticalFit and then restores the width and the top
 * edge.
 */
#include "uninstaller/qs_text_field.h"

#include <cmath>

namespace {

// A scratch text view as the field measures with: no padding, no inset,
// growing downwards only.
NSSize ScratchFit(const std::string& text, const NSFont& font, NSTextAlignment alignment, double width,
                  double maxWidth)
{
    NSTextView view(NSMakeRect(0, 0, width, 10000));
    view.setString(text);
    view.setFont(font);
    view.setAlignment(alignment);
    view.setLineFragmentPadding(0);
    view.setTextContainerInset(NSMakeSize(0, 0));
    view.setHorizontallyResizable(false);
    view.setVerticallyResizable(true);
    view.setMinSize(NSMakeSize(width, 0));
    view.setMaxSize(NSMakeSize(maxWidth, 10000));
    view.sizeToFit();
    return view.frame().size;
}

} // namespace

void QSTextField::verticalFit(const std::string& text, float width)
{
    NSRect frame = this->frame();
    int h1 = static_cast<int>(ScratchFit(text, font(), alignment(), 1000000, 10000000).height);
    NSSize wrapped = ScratchFit(text, font(), alignment(), width, width);
    int lines = 1;
    // A font whose line measures under one point still takes a line.
    if (h1 > 0) {
        // Rounds up to whole lines: with h1 at 17, a wrapped height of 51 gives 3 lines and 52
        // gives 4.
        lines = static_cast<int>(static_cast<float>(wrapped.height) / h1);
        if (static_cast<int>(wrapped.height) % h1 != 0)
            ++lines;
    }
    frame.size.width = wrapped.width;
    frame.size.height = lines * defHeight;
    setFrame(frame);
}

void QSTextField::setStringValueWithFit(const std::string& text)
{
    setStringValue(text);
    NSRect f0 = frame();
    if (defHeight == 0)
        defHeight = 14;
    verticalFit(text, static_cast<float>(f0.size.width));
    double h = frame().size.height;
    // The origin is the bottom edge, so it drops by the growth: y 100 with height 14 growing to 42
    // gives y 72, and the top stays at 114.
    setFrame(NSMakeRect(f0.origin.x, f0.origin.y - (h - f0.size.height), f0.size.width, h));
}

void QSTextField::setStringValueWithFit(const std::string& text, int newDefHeight)
{
    defHeight = newDefHeight;
    setStringValueWithFit(text);
}

void QSTextField::sizeToFit_fixedWidth()
{
    setStringValueWithFit(stringValue());
}
