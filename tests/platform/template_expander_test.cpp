/*
 * Checks how templates are expanded from a variable table: %name% references, backslash escapes,
 * appending to an existing buffer and the end of the process when the buffer cannot grow. One
 * shared table supplies the values, and its row order is part of the test because lookup runs from
 * the top. Results are compared by length, since an expansion may contain NUL bytes.
 */
#include "platform/template_expander.h"

#include "platform/event_log_args.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>

namespace {

// Stores raw bits in the 64-bit member whatever the type says. For "i" the -5 is cut to 32 bits
// and arrives as 4294967291, so it prints as -5 only if the formatter goes by the type.
TemplateVariable Number(const char* name, uint32_t type, uint64_t bits)
{
    TemplateVariable v{name, type, {}};
    v.value.u64 = bits;
    return v;
}

TemplateVariable Text(const char* name, const char* text, uint32_t type = TEMPLATE_TEXT)
{
    TemplateVariable v{name, type, {}};
    v.value.text = text;
    return v;
}

// Order matters here. The first "shadow" has type 7 and is passed over in favour of the later text
// entry, while TEMPLATE_END stops the search, so neither "after" row is found.
const TemplateVariable kTable[] = {
    Number("i", TEMPLATE_INT32, static_cast<uint32_t>(-5)),
    Number("u", TEMPLATE_UINT32, 4294967295u),
    Number("l", TEMPLATE_INT64, static_cast<uint64_t>(-5000000000LL)),
    Number("ul", TEMPLATE_UINT64, UINT64_MAX),
    Text("name", "Product"),
    Text("null", nullptr),
    Text("empty", ""),
    Text("shadow", "wrong", 7),
    Text("shadow", "right"),
    Text("after", "unreached", TEMPLATE_END),
    Text("after", "unreached"),
};

std::string Expand(const char* templ, const TemplateVariable* table = kTable)
{
    // Given no buffer, FormatTemplate makes one, and the caller has to free it.
    uu_buffer* buf = FormatTemplate(nullptr, templ, table);
    EXPECT_NE(buf, nullptr);
    std::string result(uu_buffer_data(buf), uu_buffer_length(buf));
    uu_buffer_free(buf);
    return result;
}

TEST(FormatTemplate, References)
{
    struct Case
    {
        const char* templ;
        std::string expanded;
    };
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"50%", "50%"},
        {"%", "%"},
        {"%%", "%"},
        {"%%%", "%%"},
        {"a%%b", "a%b"},
        {"%name% 6.5", "Product 6.5"},
        {"[%i%|%u%|%l%|%ul%]", "[-5|4294967295|-5000000000|18446744073709551615]"},
        {"%null%", "<none>"},
        {"<%empty%>", "<>"},
        {"%nope% and %Name%", "%nope% and %Name%"},
        {"%shadow%", "right"},
        {"%after%", "%after%"},
        {"%name%b%", "Productb%"},
        {"100% of %name%", "100% of %name%"},
        {"%na me%", "%na me%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Expand(c.templ), c.expanded) << c.templ;
    EXPECT_EQ(Expand("%name%", nullptr), "%name%");
}

TEST(FormatTemplate, Escapes)
{
    struct Case
    {
        const char* templ;
        std::string expanded;
    };
    // Unknown escapes keep their backslash, while a lone backslash at the end is dropped. In the
    // last row the backslash and n lie between two marks, so they are an unknown name and are
    // copied without being turned into a newline.
    const Case cases[] = {
        {"\\\"\\\\\\a\\b\\f\\n\\r\\t\\v", "\"\\\a\b\f\n\r\t\v"},
        {"a\\0b", std::string("a\0b", 3)},
        {"\\x41\\e\\'", "\\x41\\e\\'"},
        {"ends with \\", "ends with "},
        {"\\%name%", "\\%name%"}, // the escaped mark opens no reference
        {"%\\n%", "%\\n%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Expand(c.templ), c.expanded) << c.templ;
}

TEST(FormatTemplate, AppendsToAGivenBuffer)
{
    uu_buffer* buf = uu_buffer_create(0);
    ASSERT_NE(buf, nullptr);
    uu_buffer_append_str(buf, "head:");
    EXPECT_EQ(FormatTemplate(buf, "%name%\\0", kTable), buf);
    // Five bytes of "head:", seven of "Product" and the NUL from the escape make 13.
    EXPECT_EQ(uu_buffer_length(buf), 13u);
    EXPECT_EQ(std::string(uu_buffer_data(buf), uu_buffer_length(buf)), std::string("head:Product\0", 13));
    EXPECT_EQ(FormatTemplate(buf, "", kTable), buf);
    EXPECT_EQ(uu_buffer_length(buf), 13u);
    uu_buffer_free(buf);
}

// Writes the events it gets to standard error, where a death test sees them.
class StderrLog : public EventLogBase
{
public:
    void Log(uint32_t severity, qal_resid_t id, const EventLogArgBase&, const EventLogArgBase&,
             const EventLogArgBase&, const EventLogArgBase&, const EventLogArgBase&, const EventLogArgBase&,
             const EventLogArgBase&) override
    {
        fprintf(stderr, "event %x severity %x\n", id, severity);
    }
};

TEST(FormatTemplateDeathTest, BufferThatCannotGrowEndsTheProcess)
{
    // A buffer at the end of the address range: no append can grow it.
    char block[8] = {};
    // 2 and SIZE_MAX - 3 add up to SIZE_MAX - 1, one short of the capacity, so the terminator has
    // the only place left and one more byte cannot fit.
    uu_buffer full{block, 2, SIZE_MAX, SIZE_MAX - 3, 0};
    struct Case
    {
        const char* templ;
        int line;
    };
    // Each template reaches a different append, and the number in the abort message tells which
    // one failed.
    const Case cases[] = {
        {"abc", 100}, {"%", 73}, {"%%", 79}, {"%zz%", 82}, {"\\n", 26}, {"%name%", 59}, {"%i%", 44},
    };
    StderrLog log;
    EventLogBase* saved = EventLogInstance;
    // Set before the death tests so that their child processes inherit it, and put back afterwards
    // because the log lives on this stack.
    EventLogInstance = &log;
    for (const Case& c : cases) {
        std::string expected =
            "event 14100002 severity 80000000.*\\[ABORT: Src/lib/misc/formatter : " + std::to_string(c.line) +
            "\\]";
        EXPECT_DEATH(FormatTemplate(&full, c.templ, kTable), expected) << c.templ;
    }
    EventLogInstance = saved;
}

} // namespace
