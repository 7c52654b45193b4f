/*
 * Supplies the system font and measures text with Pango. Both measuring functions use one shared
 * Pango context and turn an NSFont into a fresh description with Describe. MeasureText takes the
 * width and line count from a Pango layout but the height from FontLineHeight, so heights are
 * whole multiples of the line height. Pango counts in 1/PANGO_SCALE of a point, so sizes are
 * multiplied going in and divided coming out.
 */
#include "appkit/ns_font.h"

#include <algorithm>
#include <cmath>
#include <pango/pangocairo.h>

const char* const kSystemFontFamily = "DejaVu Sans";

NSFont NSFont::systemFontOfSize(double size)
{
    return NSFont{kSystemFontFamily, size, false};
}

NSFont NSFont::boldSystemFontOfSize(double size)
{
    return NSFont{kSystemFontFamily, size, true};
}

double NSFont::systemFontSizeForControlSize(NSControlSize size)
{
    switch (size) {
    case NSSmallControlSize:
        return 11.0;
    case NSMiniControlSize:
        return 9.0;
    // Regular size, and any value not listed above.
    default:
        return 13.0;
    }
}

namespace {

// Measurement runs on the main thread only, like the views that ask for it.
PangoContext* Context()
{
    // Built on the first call and kept for the life of the process; callers must not unref it.
    static PangoContext* context = [] {
        PangoFontMap* map = pango_cairo_font_map_new();
        PangoContext* c = pango_font_map_create_context(map);
        // The context holds its own reference to the map.
        g_object_unref(map);
        // Unhinted metrics: the same widths whatever the screen's settings.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(c, options);
        cairo_font_options_destroy(options);
        pango_cairo_context_set_resolution(c, 72.0);
        return c;
    }();
    return context;
}

// The caller frees the result. An empty family falls back to the system font.
PangoFontDescription* Describe(const NSFont& font)
{
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, font.family.empty() ? kSystemFontFamily : font.family.c_str());
    // An absolute size is in device units, so the context's resolution does not scale it again.
    pango_font_description_set_absolute_size(desc, font.pointSize * PANGO_SCALE);
    pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    return desc;
}

} // namespace

double FontLineHeight(const NSFont& font)
{
    PangoFontDescription* desc = Describe(font);
    PangoFontMetrics* metrics = pango_context_get_metrics(Context(), desc, nullptr);
    // The cast keeps the fraction for the rounding below: with a PANGO_SCALE of 1024, a sum of
    // 15388 is 15.03 and becomes 16, where integer division would give 15.
    double height = static_cast<double>(pango_font_metrics_get_ascent(metrics) +
                                        pango_font_metrics_get_descent(metrics)) /
                    PANGO_SCALE;
    pango_font_metrics_unref(metrics);
    pango_font_description_free(desc);
    return std::ceil(height);
}

TextExtent MeasureText(const std::string& text, const NSFont& font, double wrapWidth)
{
    PangoLayout* layout = pango_layout_new(Context());
    PangoFontDescription* desc = Describe(font);
    pango_layout_set_font_description(layout, desc);
    // The layout has made its own copy.
    pango_font_description_free(desc);
    // Pango wants the length in bytes, not characters, which is what size() gives.
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    // Without a width the layout breaks only at the text's own line breaks.
    if (wrapWidth > 0) {
        pango_layout_set_width(layout, static_cast<int>(wrapWidth * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    TextExtent extent;
    extent.lines = std::max(1, pango_layout_get_line_count(layout));
    extent.width = std::ceil(static_cast<double>(logical.width) / PANGO_SCALE);
    // Blanks at a wrapped line's end take no room.
    if (wrapWidth > 0)
        extent.width = std::min(extent.width, std::ceil(wrapWidth));
    // Three lines of a font 16 high give 48, even if Pango's own extents differ, as when a
    // fallback font is taller.
    extent.height = extent.lines * FontLineHeight(font);
    g_object_unref(layout);
    return extent;
}

// Under LeakSanitizer: the font and toolkit libraries keep caches for the
// life of the process, which it would report at exit.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this function by its name, so the name and the C linkage must stay.
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libcairo.so\n"
           "leak:libharfbuzz.so\n";
}
