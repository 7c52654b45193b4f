/*
 * Checks the locale table through its lookups by POSIX name, LCID and code, its walk over rows
 * that share an LCID, and a scan of the rows' fields. Expected rows are fixed by index, so
 * inserting or moving a row means updating the numbers here.
 */
#include "qal/qal_lang_table.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Gives the row's address, so comparisons test for the very row and not for equal content. The
// index is not checked.
const QalLocale* Row(int i)
{
    return &QalLocaleTable[i];
}

TEST(QalLangTable, LookupsByPosixNameLcidAndCode)
{
    struct Case
    {
        const char* posix;
        int row;
        const char* code;
        uint32_t lcid;
        uint32_t plural;
        const char* web;
    };
    // Rows 9 and 26 share code, LCID and plural rule. Only the POSIX name selects between them.
    const Case cases[] = {
        {"en", 7, "ENU", 0x0409, 1, "en-us"},     {"sr@latin", 48, "SRL", 0x081A, 7, "sr-rs"},
        {"ar", 0, "ARE", 0x0C01, 11, "ar-eg"},    {"es_US", 26, "ESL", 0x340A, 1, "es-mx"},
        {"es_419", 9, "ESL", 0x340A, 1, "es-cl"}, {"uk", 52, "UKR", 0x0422, 7, "uk-ua"},
        {"sl", 47, "SLV", 0x0424, 10, "sl-si"},   {"pt_BR", 42, "PTB", 0x0416, 2, "pt-br"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.posix);
        const QalLocale* row = QalLocaleByPosixName(c.posix);
        ASSERT_EQ(row, Row(c.row));
        EXPECT_STREQ(QalLocaleCode(row), c.code);
        EXPECT_EQ(QalLocaleLcid(row), c.lcid);
        EXPECT_STREQ(QalLocalePosixName(row), c.posix);
        EXPECT_EQ(QalLocalePluralRule(row), c.plural);
        EXPECT_STREQ(QalLocaleWebName(row), c.web);
    }
    EXPECT_EQ(QalLocaleByPosixName("xx"), nullptr);
    EXPECT_EQ(QalLocaleByPosixName("EN"), nullptr);

    EXPECT_EQ(QalLocaleByLcid(0x0816), Row(43));
    EXPECT_EQ(QalLocaleByLcid(0x0416), Row(42));
    // Several rows hold this LCID, and the lookup returns the first, row 9. The code "ESL" behaves
    // the same way.
    EXPECT_EQ(QalLocaleByLcid(0x340A), Row(9));
    EXPECT_EQ(QalLocaleByLcid(0x1234), nullptr);
    EXPECT_EQ(QalLocaleByCode("ESL"), Row(9));
    EXPECT_EQ(QalLocaleByCode("PTG"), Row(43));
    EXPECT_EQ(QalLocaleByCode("ptg"), nullptr);
}

TEST(QalLangTable, TheFinalRowIsAllZeroAndSearched)
{
    const QalLocale* last = Row(kQalLocaleRows - 1);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(last);
    for (size_t i = 0; i < sizeof(QalLocale); ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    // LCID 0 finds the final row instead of giving null, so a non-null result is not proof of a
    // real locale.
    EXPECT_EQ(QalLocaleByLcid(0), last);
    EXPECT_EQ(QalLocaleByCode(""), last);
    EXPECT_EQ(QalLocaleByPosixName(""), last);
    EXPECT_EQ(QalLocaleNextSameLcid(last), nullptr);
}

TEST(QalLangTable, WalkingTheLatinAmericanRows)
{
    int visited = 0;
    const QalLocale* row = Row(9);
    for (const QalLocale* next = QalLocaleNextSameLcid(row); next != nullptr;
         next = QalLocaleNextSameLcid(row)) {
        // Rows sharing the LCID must be adjacent: 19 steps lead from row 9 to row 28.
        EXPECT_EQ(next, row + 1);
        row = next;
        ++visited;
    }
    EXPECT_EQ(visited, 19);
    EXPECT_EQ(row, Row(28));
    EXPECT_EQ(QalLocaleNextSameLcid(Row(8)), nullptr);
    EXPECT_EQ(QalLocaleNextSameLcid(Row(52)), nullptr);
}

TEST(QalLangTable, EveryRowIsWellFormed)
{
    // Stops before the final all-zero row, which would fail these checks.
    for (int i = 0; i < kQalLocaleRows - 1; ++i) {
        SCOPED_TRACE(i);
        const QalLocale* row = Row(i);
        EXPECT_EQ(std::strlen(row->code), 3u);
        EXPECT_NE(row->lcid, 0u);
        EXPECT_GT(std::strlen(row->posix), 0u);
        EXPECT_LT(row->pluralRule, 12u);
        EXPECT_EQ(std::strlen(row->web), 5u);
        // Only the LCID is compared, because a shared code returns its first row and not
        // necessarily this one.
        EXPECT_EQ(QalLocaleByCode(row->code)->lcid, row->lcid);
    }
    int spanish = 0;
    for (int i = 0; i < kQalLocaleRows; ++i)
        spanish += QalLocaleTable[i].lcid == 0x340A ? 1 : 0;
    // The 19 steps of the walk plus its starting row make 20, so no row with this LCID lies
    // outside that run.
    EXPECT_EQ(spanish, 20);
}

} // namespace
