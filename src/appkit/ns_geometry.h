// Geometry of the AppKit stand-in: points, sizes and rectangles in points,
// with the origin at the bottom left as AppKit has it.
#pragma once

typedef double CGFloat;

struct NSPoint
{
    CGFloat x = 0;
    CGFloat y = 0;
    bool operator==(const NSPoint&) const = default;
};

struct NSSize
{
    CGFloat width = 0;
    CGFloat height = 0;
    bool operator==(const NSSize&) const = default;
};

struct NSRect
{
    NSPoint origin;
    NSSize size;
    bool operator==(const NSRect&) const = default;
};

inline NSPoint NSMakePoint(CGFloat x, CGFloat y)
{
    return NSPoint{x, y};
}
inline NSSize NSMakeSize(CGFloat w, CGFloat h)
{
    return NSSize{w, h};
}
inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h)
{
    return NSRect{{x, y}, {w, h}};
}
inline CGFloat NSMaxY(const NSRect& r)
{
    return r.origin.y + r.size.height;
}
inline CGFloat NSMaxX(const NSRect& r)
{
    return r.origin.x + r.size.width;
}

constexpr NSRect NSZeroRect{};
