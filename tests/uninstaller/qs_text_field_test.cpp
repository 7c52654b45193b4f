/*
 * Fits strings into a text field 200 wide and compares the resulting frame with worked-out
 * numbers. The height becomes a whole number of line heights, taken from the caller or from
 * defHeight. Fitting keeps the top edge at y 214 by moving the origin, while verticalFit leaves
 * the origin where it is.
 */
#include "uninstaller/qs_text_field.h"

#include <gtest/gtest.h>

namespace {

class QSTextFieldTest : public ::testing::Test
{
protected:
    QSTextFieldTest() : field(NSMakeRect(10, 200, 200, 14)) { field.setFont(NSFont::systemFontOfSize(12)); }

    // Words until the text wraps into the number of lines at the width.
    std::string TextOfLines(int lines, const std::string& prefix = "")
    {
        std::string text = prefix;
        // Stops just before the word that would wrap into one line too many, so the result fills
        // the last allowed line. The 200 must match the field's width.
        while (MeasureText(text + " word", field.font(), 200).lines <= lines)
            text += " word";
        return text;
    }

    QSTextField field;
};

TEST_F(QSTextFieldTest, OneLineTakesTheDefaultHeight)
{
    field.setStringValueWithFit("short");
    EXPECT_EQ(field.defHeight, 14);
    EXPECT_EQ(field.frame(), NSMakeRect(10, 200, 200, 14));
    EXPECT_EQ(field.stringValue(), "short");
}

TEST_F(QSTextFieldTest, WholeAndPartLinesRoundUp)
{
    field.setStringValueWithFit(TextOfLines(3), 20);
    EXPECT_EQ(field.frame().size.height, 60);
    EXPECT_EQ(NSMaxY(field.frame()), 214);
    // A hard line break makes the one-line measure two lines high: seven
    // wrapped lines are three and a half of those, so four.
    field.setStringValueWithFit(TextOfLines(7, "x\ny"), 20);
    EXPECT_EQ(field.frame().size.height, 80);
    EXPECT_EQ(NSMaxY(field.frame()), 214);
}

TEST_F(QSTextFieldTest, ShorterTextShrinksAndKeepsTheTop)
{
    field.setStringValueWithFit(TextOfLines(4));
    ASSERT_EQ(field.frame().size.height, 56);
    field.setStringValueWithFit("one line");
    EXPECT_EQ(field.frame(), NSMakeRect(10, 200, 200, 14));
    field.setStringValue(TextOfLines(2));
    field.sizeToFit_fixedWidth();
    // Two lines of 14 make 28, and the top at 214 puts the origin at 214 - 28 = 186.
    EXPECT_EQ(field.frame(), NSMakeRect(10, 186, 200, 28));
}

TEST_F(QSTextFieldTest, LineHeightIsTheCallersWhateverTheFont)
{
    field.setFont(NSFont::boldSystemFontOfSize(18));
    field.setStringValueWithFit("Done.", 29);
    EXPECT_EQ(field.frame().size.height, 29);
    EXPECT_EQ(NSMaxY(field.frame()), 214);
}

TEST_F(QSTextFieldTest, VerticalFitSetsWidthAndHeightOnly)
{
    // Two lines at this height give 20. The origin stays at 200, so here the top edge moves up to
    // 220.
    field.defHeight = 10;
    field.verticalFit(TextOfLines(2), 200);
    EXPECT_EQ(field.frame(), NSMakeRect(10, 200, 200, 20));
}

TEST_F(QSTextFieldTest, AFontWithoutLineHeightStillTakesOneLine)
{
    field.setFont(NSFont{kSystemFontFamily, 0.0, false});
    field.setStringValueWithFit("text", 16);
    EXPECT_EQ(field.frame().size.height, 16);
}

} // namespace
