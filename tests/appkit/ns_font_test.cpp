/*
 * Checks text measurement through relations and loose bounds, such as height against line count,
 * because exact sizes depend on the installed system font.
 */
#include "appkit/appkit_fixture.h"
#include "appkit/ns_font.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST_F(AppKitTest, TextIsMeasuredInWholeLines)
{
    NSFont font = NSFont::systemFontOfSize(12);
    double line = FontLineHeight(font);
    EXPECT_GT(line, 10);
    // Equality with the truncated value proves that the line height has no fractional part.
    EXPECT_EQ(line, static_cast<int>(line));
    TextExtent one = MeasureText("word", font, 300);
    EXPECT_EQ(one.lines, 1);
    EXPECT_EQ(one.height, line);
    EXPECT_GT(one.width, 0);
    EXPECT_LE(one.width, 300);
    TextExtent empty = MeasureText("", font, 300);
    // Empty text still takes up one line.
    EXPECT_EQ(empty.lines, 1);
    std::string many;
    for (int i = 0; i < 30; ++i)
        many += "wrapping words ";
    TextExtent wrapped = MeasureText(many, font, 200);
    EXPECT_GT(wrapped.lines, 3);
    EXPECT_EQ(wrapped.height, wrapped.lines * line);
    EXPECT_LE(wrapped.width, 200);
    // The width of -1 sets no wrapping limit, so just the two line feeds split the text.
    EXPECT_EQ(MeasureText("a\nb\nc", font, -1).lines, 3);
    EXPECT_GT(FontLineHeight(NSFont::boldSystemFontOfSize(18)), line);
}

} // namespace
