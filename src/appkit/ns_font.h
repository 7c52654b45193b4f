// Fonts, colours and text measurement of the AppKit stand-in. The system
// font is one installed family at the sizes the callers ask for; text is laid
// out with Pango at 72 dots per inch, so that one point is one pixel both here
// and in the window. Lines have a whole-point height.
#pragma once

#include <string>

enum NSControlSize
{
    NSRegularControlSize = 0,
    NSSmallControlSize = 1,
    NSMiniControlSize = 2,
};

enum NSTextAlignment
{
    NSLeftTextAlignment = 0,
    NSRightTextAlignment = 1,
    NSCenterTextAlignment = 2,
};

struct NSFont
{
    std::string family;
    double pointSize = 13.0;
    bool bold = false;

    static NSFont systemFontOfSize(double size);
    static NSFont boldSystemFontOfSize(double size);
    // 13, 11 and 9 points.
    static double systemFontSizeForControlSize(NSControlSize size);
    bool operator==(const NSFont&) const = default;
};

struct NSColor
{
    double red = 0, green = 0, blue = 0, alpha = 1;

    static NSColor colorWithDeviceRed(double r, double g, double b, double a) { return NSColor{r, g, b, a}; }
    static NSColor blackColor() { return NSColor{0, 0, 0, 1}; }
    static NSColor disabledControlTextColor() { return NSColor{0.5, 0.5, 0.5, 1}; }
    bool operator==(const NSColor&) const = default;
};

// The family that stands for the system font.
extern const char* const kSystemFontFamily;

struct TextExtent
{
    double width = 0;  // widest line, rounded up to a whole point
    double height = 0; // lines times the line height
    int lines = 0;     // at least 1, also for an empty text
};

// Lays the UTF-8 text out in the font, wrapped at words (or, for a word too
// long for a line, inside it) at wrapWidth; wrapWidth <= 0 wraps only at line
// breaks of the text.
TextExtent MeasureText(const std::string& text, const NSFont& font, double wrapWidth);
// The whole-point height of one line of the font.
double FontLineHeight(const NSFont& font);
