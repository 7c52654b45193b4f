/*
 * Tests the configuration reader and writer from the bottom up: one line, lines read from a
 * stream, lookups in a whole file, and the rewriting of a section. Parse and Describe turn a line
 * into a short text, so the grammar can be checked as a table of strings. ItemPtr and VariablePtr
 * take ownership of what the parsers return through their out parameters. The file tests work in
 * the fixture's folder root_, where Write creates a file and Read gives back its bytes for
 * comparison after a rewrite.
 */
#include "platform/config_syntax.h"

#include <gtest/gtest.h>

#include "qal/qal_fs_fixture.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// unique_ptr skips the deleter for null, so a line without an item needs no special case.
struct ItemDeleter
{
    void operator()(config_item* item) const { uu_config_item_free(item); }
};
using ItemPtr = std::unique_ptr<config_item, ItemDeleter>;

struct VariableDeleter
{
    void operator()(Variable* var) const { VariableFree(var); }
};
using VariablePtr = std::unique_ptr<Variable, VariableDeleter>;

// A fresh folder per test, removed with what it holds.
class ConfigFiles : public qaltest::FsTest
{
protected:
    // Binary mode keeps line ends as given. The temporary stream closes at the end of its
    // statement, so the content is on disk before the path is returned; an existing file of that
    // name is replaced.
    std::string Write(const std::string& name, const std::string& content)
    {
        std::string path = Path(name);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
};

// The item a single line gives.
int Parse(const std::string& line, ItemPtr* item, bool bare = false, bool sectionsOnly = false)
{
    // The out pointer starts as an unusable address, so a parser that forgot to set it on failure
    // would be noticed at once instead of passing as null.
    config_item* out = reinterpret_cast<config_item*>(1);
    int result = uu_config_parse_line(line.data(), line.size(), &out, bare, sectionsOnly);
    // Frees the item of an earlier call, so one ItemPtr can serve several lines in a row.
    item->reset(out);
    return result;
}

// Gives each item a text that names its type as well as its value, so "10" as a string and 10 as a
// number cannot be confused.
std::string Describe(const config_item* item)
{
    if (item == nullptr)
        return "none";
    if (item->kind == CONFIG_ITEM_SECTION)
        return "section[" + std::string(item->section) + "]";
    const Variable* var = item->variable;
    std::string name = var->name;
    switch (var->type) {
    case VARIABLE_INT:
        // A bare name is an integer variable without a value; it prints as the name alone, with no
        // "=".
        return "int " + name + (VariableHasValue(var) ? "=" + std::to_string(VariableGetInt(var)) : "");
    case VARIABLE_INT64:
        return "int64 " + name + "=" + std::to_string(VariableGetInt64(var));
    case VARIABLE_BOOL:
        return "bool " + name + "=" + (VariableGetBool(var) ? "true" : "false");
    case VARIABLE_STRING:
        // The angle brackets make blanks at either end of the value visible, as in "< padded >".
        return "string " + name + "=<" + VariableGetString(var) + ">";
    default:
        return "other";
    }
}

TEST(ConfigLine, Grammar)
{
    struct Case
    {
        std::string line;
        // In the cases below, 2 stands for a line without an assignment, 3 for an empty name or
        // value, 4 for a quote left open and 5 for a malformed section header. Zero with no item
        // means a blank line or a comment.
        int result;
        // Quotes make a value a string and protect its blanks. They count only when the value
        // begins with one, and the last quote closes it: "in"side" gives in"side, while x" stays
        // as it is.
        std::string item;
    };
    // Numbers follow the C prefixes, so 010 is 8 and 0x10 is 16, and units are powers of 1024: -2
    // M is -2 * 1048576 = -2097152. Anything that does not fit the form entirely, such as 10m or
    // 08, stays a string. Without a unit, a number beyond 64 bits is clamped to the nearest limit.
    // A comment mark counts only in the first column; after blanks the line is read as an
    // assignment.
    const Case cases[] = {
        {"a = 1k\n", 0, "int64 a=1024"},
        {"a=0x10", 0, "int64 a=16"},
        {"a=010", 0, "int64 a=8"},
        {"a=-2 M", 0, "int64 a=-2097152"},
        {"a=+3\tGi", 0, "int64 a=3221225472"},
        {"a=1T", 0, "int64 a=1099511627776"},
        {"a=1Ki", 0, "int64 a=1024"},
        {"a=1 kb", 0, "string a=<1 kb>"},
        {"a=10m", 0, "string a=<10m>"},
        {"a=1e3", 0, "string a=<1e3>"},
        {"a=08", 0, "string a=<08>"},
        {"a=0x", 0, "string a=<0x>"},
        {"a=-", 0, "string a=<->"},
        {"a=99999999999999999999", 0, "int64 a=9223372036854775807"},
        {"a=-99999999999999999999", 0, "int64 a=-9223372036854775808"},
        {"a=-9007199254740992 k", 0, "int64 a=-9223372036854775808"},
        {"a=YES", 0, "bool a=true"},
        {"a=True", 0, "bool a=true"},
        {"a=no", 0, "bool a=false"},
        {"a=FALSE", 0, "bool a=false"},
        {"a=yess", 0, "string a=<yess>"},
        {"a=\"yes\"", 0, "string a=<yes>"},
        {"a=\"10\"", 0, "string a=<10>"},
        {"a=\" padded \"  ", 0, "string a=< padded >"},
        {"a=\"\"", 0, "string a=<>"},
        {"a=\"in\"side\"", 0, "string a=<in\"side>"},
        {"a=x\"", 0, "string a=<x\">"},
        {"a=\"", 4, "none"},
        {"a=\"open", 4, "none"},
        {"a==b", 0, "string a=<=b>"},
        {" name with blanks = v w ", 0, "string name with blanks=<v w>"},
        {"=b", 3, "none"},
        {"a=", 3, "none"},
        {"a=   \r\n", 3, "none"},
        {"# comment", 0, "none"},
        {"; comment", 0, "none"},
        {"  # indented", 2, "none"},
        {"word", 2, "none"},
        {"", 0, "none"},
        {" \t\r\n", 0, "none"},
        {"[s]", 0, "section[s]"},
        {"  [ s t ]  \r\n", 0, "section[ s t ]"},
        {"[]", 5, "none"},
        {"[x", 5, "none"},
        {"[", 5, "none"},
        {"[a]b", 5, "none"},
    };
    for (const Case& c : cases) {
        ItemPtr item;
        EXPECT_EQ(Parse(c.line, &item), c.result) << c.line;
        EXPECT_EQ(Describe(item.get()), c.item) << c.line;
    }
}

TEST(ConfigLine, UnitThatLeaves64BitsIsAnError)
{
    // 9007199254740992 is 2^53, and times 1024 it is 2^63, one more than the largest value; its
    // negative still fits and is in the table above. 16777216 Ti is 2^24 * 2^40 = 2^64, which
    // would wrap to 0 if the product were not checked.
    for (const char* line : {"a=9007199254740992 k", "a=99999999999999999999k", "a=-9007199254740993K",
                             "a=0x7fffffffffffffff Ti", "a=16777216 Ti"}) {
        ItemPtr item;
        EXPECT_EQ(Parse(line, &item), UU_CONFIG_BAD_NUMBER) << line;
        EXPECT_EQ(item, nullptr);
    }
}

TEST(ConfigLine, LineEndsAtNulAndLengthIsRespected)
{
    ItemPtr item;
    // The length 12 covers the NUL and the seven letters behind it, so it is the NUL that ends the
    // line here, not the length.
    EXPECT_EQ(Parse(std::string("a=12\0garbage", 12), &item), 0);
    EXPECT_EQ(Describe(item.get()), "int64 a=12");
    // Only the given length is read: no terminator is needed behind it.
    const char bytes[] = {'b', '=', '7', 'k'};
    config_item* out = nullptr;
    // Reading the fourth byte as well would turn the value into 7k, that is 7168.
    EXPECT_EQ(uu_config_parse_line(bytes, 3, &out, false, false), 0);
    item.reset(out);
    EXPECT_EQ(Describe(item.get()), "int64 b=7");
}

TEST(ConfigLine, BareNamesAndSectionsOnly)
{
    ItemPtr item;
    // The first flag allows a name without "=". The same text is an error when it is off.
    EXPECT_EQ(Parse("  flag  ", &item, true), 0);
    EXPECT_EQ(Describe(item.get()), "int flag");
    // With the second flag an assignment is skipped: the result is 0 but there is no item, so a
    // caller collecting section names can simply go on.
    EXPECT_EQ(Parse("a=1", &item, false, true), 0);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(Parse("[only]", &item, false, true), 0);
    EXPECT_EQ(Describe(item.get()), "section[only]");
}

TEST(ConfigLine, AssignmentAndVariableParsers)
{
    Variable* out = nullptr;
    // Length 9 takes in the blanks at both ends, which belong neither to the name nor to the
    // value.
    EXPECT_EQ(config_parse_assignment(&out, "  k = v  ", 9, false), 0);
    VariablePtr var(out);
    EXPECT_STREQ(var->name, "k");
    EXPECT_STREQ(VariableGetString(var.get()), "v");
    EXPECT_EQ(config_parse_assignment(&out, "bare", 4, false), UU_CONFIG_NO_ASSIGNMENT);
    // Even when bare names are allowed, a blank text fails, because there is no name in it.
    EXPECT_EQ(config_parse_assignment(&out, "  ", 2, true), UU_CONFIG_EMPTY_PART);

    // A section header is a valid line but not a variable, so this parser reports it with a code
    // of its own.
    EXPECT_EQ(uu_config_parse_variable("[s]", 3, &out), UU_CONFIG_UNEXPECTED_SECTION);
    EXPECT_EQ(out, nullptr);
    // A comment succeeds without giving a variable, so a caller has to check the pointer and not
    // just the result.
    EXPECT_EQ(uu_config_parse_variable("# c", 3, &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(uu_config_parse_variable("n=2k", 4, &out), 0);
    // Frees the variable "k" from above and takes over the new one.
    var.reset(out);
    EXPECT_EQ(VariableGetInt64(var.get()), 2048);
}

TEST(ConfigLine, Trim)
{
    char text[] = " \t value \r\n";
    char* start = text;
    size_t length = strlen(text);
    // The outcome is the pair of start and length; both are changed in place, so the string is
    // built from the two together.
    str_trim(&start, &length);
    EXPECT_EQ(std::string(start, length), "value");
    char blank[] = "   ";
    start = blank;
    length = 3;
    str_trim(&start, &length);
    // Text made only of blanks ends with length 0.
    EXPECT_EQ(length, 0u);
}

TEST(ConfigGetline, ReadsLinesAndGrowsByDoubling)
{
    const char tail[] = "\nshort\nnul\0after\nlast";
    // The size is given explicitly because the tail holds a NUL, at which a plain C string would
    // stop.
    std::string input = std::string(3000, 'x') + std::string(tail, sizeof(tail) - 1);
    FILE* file = fmemopen(input.data(), input.size(), "r");
    ASSERT_NE(file, nullptr);
    char* buffer = nullptr;
    size_t size = 0;
    // The line has 3000 letters and its newline. The buffer goes from 1024 to 2048 to 4096, the
    // first size that holds 3001 characters and a terminator. Later calls reuse it, and it is
    // freed once at the end.
    EXPECT_EQ(uu_config_getline(&buffer, &size, '\n', file), 3001);
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(buffer[3000], '\n');
    EXPECT_EQ(uu_config_getline(&buffer, &size, '\n', file), 6);
    EXPECT_STREQ(buffer, "short\n");
    // A NUL ends a line just as the delimiter does but is not counted: the result is 3, and the
    // next call continues with "after".
    EXPECT_EQ(uu_config_getline(&buffer, &size, '\n', file), 3);
    EXPECT_STREQ(buffer, "nul");
    EXPECT_EQ(uu_config_getline(&buffer, &size, '\n', file), 6);
    EXPECT_STREQ(buffer, "after\n");
    // The last line lacks a newline and is still returned; only the call after it reports the end
    // with -1.
    EXPECT_EQ(uu_config_getline(&buffer, &size, '\n', file), 4);
    EXPECT_STREQ(buffer, "last");
    EXPECT_EQ(uu_config_getline(&buffer, &size, '\n', file), -1);
    fclose(file);
    free(buffer);
}

TEST(ConfigGetline, BadArguments)
{
    char input[] = "x";
    FILE* file = fmemopen(input, 1, "r");
    char* buffer = nullptr;
    // A null buffer with a size other than 0 contradicts itself and is refused.
    size_t size = 5;
    errno = 0;
    EXPECT_EQ(uu_config_getline(&buffer, &size, '\n', file), -1);
    EXPECT_EQ(errno, EINVAL);
    size = 0;
    EXPECT_EQ(uu_config_getline(nullptr, &size, '\n', file), -1);
    EXPECT_EQ(uu_config_getline(&buffer, nullptr, '\n', file), -1);
    EXPECT_EQ(uu_config_getline(&buffer, &size, '\n', nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    // The refused calls consumed nothing, so the single byte is still there. A first call with
    // null and 0 allocates 1024 bytes.
    EXPECT_EQ(uu_config_getline(&buffer, &size, '\n', file), 1);
    EXPECT_EQ(size, 1024u);
    fclose(file);
    free(buffer);
}

TEST_F(ConfigFiles, ReadItemCountsLinesAndReportsTheOffendingOne)
{
    FILE* file = fopen(Write("a.conf", "# c\n\n[s]\r\nk = v\r\nbad line\nnever=1\n").c_str(), "r");
    ASSERT_NE(file, nullptr);
    // The counter, the line buffer and its size live with the caller and carry over from call to
    // call.
    int counter = 0;
    char* line = nullptr;
    size_t size = 0;
    config_item* out = nullptr;
    EXPECT_EQ(uu_config_read_item(file, &counter, &out, &line, &size), 0);
    ItemPtr item(out);
    EXPECT_EQ(Describe(item.get()), "section[s]");
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(uu_config_read_item(file, &counter, &out, &line, &size), 0);
    item.reset(out);
    EXPECT_EQ(Describe(item.get()), "string k=<v>");
    EXPECT_EQ(uu_config_read_item(file, &counter, &out, &line, &size), UU_CONFIG_NO_ASSIGNMENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(counter, 5);
    fclose(file);
    free(line);
}

TEST_F(ConfigFiles, ReadItemOnEmptyFileAndLastLineWithoutEnd)
{
    int counter = 0;
    char* line = nullptr;
    size_t size = 0;
    // Set to an unusable address, so the null expected below must come from the call. The end of
    // the file is not an error: the result is 0 and the missing item marks the end.
    config_item* out = reinterpret_cast<config_item*>(1);
    FILE* empty = fopen(Write("empty.conf", "").c_str(), "r");
    EXPECT_EQ(uu_config_read_item(empty, &counter, &out, &line, &size), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(counter, 0);
    fclose(empty);

    FILE* file = fopen(Write("b.conf", "a=1\nb=2").c_str(), "r");
    EXPECT_EQ(uu_config_read_item(file, &counter, &out, &line, &size), 0);
    ItemPtr first(out);
    EXPECT_EQ(uu_config_read_item(file, &counter, &out, &line, &size), 0);
    ItemPtr second(out);
    EXPECT_EQ(Describe(second.get()), "int64 b=2");
    EXPECT_EQ(uu_config_read_item(file, &counter, &out, &line, &size), 0);
    EXPECT_EQ(out, nullptr);
    // The attempt that finds the end of the file does not raise the counter.
    EXPECT_EQ(counter, 2);
    fclose(file);
    free(line);
}

TEST_F(ConfigFiles, ReadErrorIsReported)
{
    // Reading a folder fails with EISDIR.
    FILE* file = fopen(root_.c_str(), "r");
    // Opening a folder for reading succeeds and only the read fails, so the reader has to tell a
    // failed read from the end of the file.
    ASSERT_NE(file, nullptr);
    int counter = 0;
    char* line = nullptr;
    size_t size = 0;
    config_item* out = nullptr;
    EXPECT_EQ(uu_config_read_item(file, &counter, &out, &line, &size), UU_CONFIG_READ_ERROR);
    fclose(file);
    free(line);
}

// Shared by the lookup tests. "[Main]" and "[main]" are the same section in two pieces, because
// names are matched without regard to case, and "top" stands before any section.
const char kSample[] = "top=1\n"
                       "[Main]\n"
                       "count = 2k\n"
                       "name = \"some text\"\n"
                       "flag = yes\n"
                       "huge = 5000000000\n"
                       "[Other]\n"
                       "count = 7\n"
                       "[main]\n"
                       "late = 9\n";

TEST_F(ConfigFiles, GetInt)
{
    std::string path = Write("get.conf", kSample);
    struct Case
    {
        const char* section;
        const char* name;
        int expected;
    };
    // "late" sits in the second piece of Main, so the search must go on past [Other]. Strings and
    // booleans give the default, and so does "top", even with a null section. "huge" keeps its low
    // 32 bits: 5000000000 - 4294967296 = 705032704.
    const Case cases[] = {
        {"Main", "count", 2048}, {"MAIN", "COUNT", 2048},     {"Other", "count", 7}, {"main", "late", 9},
        {"Main", "name", -1},    {"Main", "flag", -1},        {"Main", "none", -1},  {"Main", "top", -1},
        {"None", "count", -1},   {"Main", "huge", 705032704}, {nullptr, "top", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uu_config_get_int(c.section, c.name, -1, path.c_str()), c.expected)
            << (c.section ? c.section : "NULL") << "." << c.name;
    EXPECT_EQ(uu_config_get_int("Main", "count", -1, (root_ + "/missing").c_str()), -1);

    // The bad line comes before the wanted entry, and the lookup then gives the default instead of
    // skipping over it.
    std::string broken = Write("broken.conf", "[Main]\noops\ncount=3\n");
    EXPECT_EQ(uu_config_get_int("Main", "count", -1, broken.c_str()), -1);
}

TEST_F(ConfigFiles, GetStringValues)
{
    std::string path = Write("get.conf", kSample);
    char buffer[64];
    struct Case
    {
        const char* name;
        const char* defaultValue;
        const char* expected;
    };
    // Values are given in their normal form, so "2k" reads as "2048" and quotes are gone. A null
    // default counts as empty text.
    const Case cases[] = {
        {"name", "d", "some text"}, {"flag", "d", "yes"},  {"count", "d", "2048"},
        {"none", "d", "d"},         {"none", nullptr, ""},
    };
    for (const Case& c : cases) {
        size_t length =
            uu_config_get_string("Main", c.name, c.defaultValue, buffer, sizeof(buffer), path.c_str());
        EXPECT_STREQ(buffer, c.expected) << c.name;
        EXPECT_EQ(length, strlen(c.expected));
    }
    // Five bytes hold four characters and the terminator. The result is the length stored, not the
    // full length of the value.
    EXPECT_EQ(uu_config_get_string("Main", "name", "d", buffer, 5, path.c_str()), 4u);
    EXPECT_STREQ(buffer, "some");
    // With size 0 not even a terminator may be written, which the marker byte shows.
    buffer[0] = 'x';
    EXPECT_EQ(uu_config_get_string("Main", "name", "d", buffer, 0, path.c_str()), 0u);
    EXPECT_EQ(buffer[0], 'x');
    std::string missing = root_ + "/missing";
    // A missing file gives the default text even where a null section would otherwise ask for a
    // list.
    EXPECT_EQ(uu_config_get_string(nullptr, nullptr, "dflt", buffer, sizeof(buffer), missing.c_str()), 4u);
    EXPECT_STREQ(buffer, "dflt");
}

TEST_F(ConfigFiles, GetStringLists)
{
    std::string path = Write("two.conf", "[A]\nx=1\n[B]\ny=2\nz=3\n");
    char buffer[16];
    // Without a section the call lists the section names and ignores the given name. Each entry
    // ends with a NUL and one more closes the list; the result 4 counts "A", "B" and their own
    // NULs but not the closing one.
    EXPECT_EQ(uu_config_get_string(nullptr, "ignored", "d", buffer, 10, path.c_str()), 4u);
    EXPECT_EQ(std::string(buffer, 5), std::string("A\0B\0\0", 5));
    // With a section but no name, the names of its variables are listed.
    EXPECT_EQ(uu_config_get_string("b", nullptr, "d", buffer, sizeof(buffer), path.c_str()), 4u);
    EXPECT_EQ(std::string(buffer, 5), std::string("y\0z\0\0", 5));

    struct Case
    {
        const char* file;
        size_t size;
        size_t result;
        std::string bytes;
    };
    // A list cut short returns size - 1: 5 for size 6 and 6 for size 7. One that fits returns its
    // own length, 4 for "abc" and its NUL, whatever room is left.
    const Case cases[] = {
        {"[abc]\n[defg]\n", 6, 5, std::string("abc\0\0\0", 6)},  // the second does not fit
        {"[abc]\n[defg]\n", 7, 6, std::string("abc\0d\0\0", 7)}, // cut inside the second
        {"[abc]\n[d]\n", 5, 4, std::string("abc\0\0", 5)},       // ends at the last allowed index
        {"[abc]\n", 6, 4, std::string("abc\0\0", 5)},            // room to spare
        {"[abc]\n", 1, 0, std::string("\0", 1)},                 // too small for a list
    };
    for (const Case& c : cases) {
        std::string file = Write("list.conf", c.file);
        char out[16];
        // The filler shows which bytes were touched, so a write behind the given size is caught
        // below.
        memset(out, '#', sizeof(out));
        EXPECT_EQ(uu_config_get_string(nullptr, nullptr, "", out, c.size, file.c_str()), c.result) << c.size;
        EXPECT_EQ(std::string(out, c.bytes.size()), c.bytes) << c.size;
        for (size_t i = c.size; i < sizeof(out); ++i)
            ASSERT_EQ(out[i], '#') << "written past the size " << c.size;
    }
}

TEST_F(ConfigFiles, GetSection)
{
    std::string path = Write("get.conf", kSample);
    char buffer[128];
    size_t length = uu_config_get_section("main", buffer, sizeof(buffer), path.c_str());
    // The two pieces of Main are joined and Other's count is left out. The entries with their NULs
    // take 11 + 15 + 9 + 16 + 7 = 58 bytes; giving that number keeps the literal's own terminator
    // out.
    std::string expected("count=2048\0name=some text\0flag=yes\0huge=5000000000\0late=9\0", 58);
    EXPECT_EQ(length, expected.size());
    // One byte more is compared, because the NUL that closes the list is written but not counted
    // in the length.
    EXPECT_EQ(std::string(buffer, length + 1), expected + std::string(1, '\0'));
    EXPECT_EQ(uu_config_get_section("Main", buffer, sizeof(buffer), (root_ + "/missing").c_str()), 0u);
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(ConfigFiles, WriteSectionMovesItToTheEnd)
{
    std::string path = Write("w.conf", "# comment\n[S]\nz=2\n[T]\nb=yes\n");
    // The entries form a list closed by an empty one: the literal's own terminator follows the
    // last written NUL and supplies that end.
    const char entries[] = "x=1\0y=on\0";
    ASSERT_TRUE(uu_config_write_section("S", entries, path.c_str()));
    // The old S goes with its content, and the comment in the file is dropped as well, since only
    // items are carried over.
    EXPECT_EQ(Read(path), "[T]\nb=yes\n[S]\nx=1\ny=on\n");
}

TEST_F(ConfigFiles, WriteSectionNormalisesOtherItemsSoTheyReadBack)
{
    // Numbers are written out in decimal. Quotes return only where the value would otherwise read
    // back differently: "10" and "yes" would change type, " padded " would lose its blanks and
    // "quoted" its own quotes, while a"b needs none. Names starting with # or ; are written behind
    // a blank, since in the first column they would turn into comments.
    std::string original = "top = 0x10\n"
                           "[K]\n"
                           "n = 1k\n"
                           "q = \"10\"\n"
                           "r = \"yes\"\n"
                           "s = plain text\n"
                           "t = \" padded \"\n"
                           "u = x\"\n"
                           "v = \"\"quoted\"\"\n"
                           "w = \"a\"b\"\n"
                           "  #x = 1\n"
                           "  ;y = text\n"
                           "[s]\n"
                           "old = 1\n";
    std::string path = Write("n.conf", original);
    ASSERT_TRUE(uu_config_write_section("S", "new=2\0", path.c_str()));
    EXPECT_EQ(Read(path), "top=16\n"
                          "[K]\n"
                          "n=1024\n"
                          "q=\"10\"\n"
                          "r=\"yes\"\n"
                          "s=plain text\n"
                          "t=\" padded \"\n"
                          "u=x\"\n"
                          "v=\"\"quoted\"\"\n"
                          "w=a\"b\n"
                          " #x=1\n"
                          " ;y=text\n"
                          "[S]\n"
                          "new=2\n");
    char buffer[64];
    const char* names[] = {"q", "r", "s", "t", "u", "v", "w", "#x", ";y"};
    const char* values[] = {"10", "yes", "plain text", " padded ", "x\"", "\"quoted\"", "a\"b", "1", "text"};
    // Reads the rewritten file through the normal lookup, so writer and reader are checked against
    // each other.
    for (size_t i = 0; i < 9; ++i) {
        uu_config_get_string("K", names[i], "<missing>", buffer, sizeof(buffer), path.c_str());
        EXPECT_STREQ(buffer, values[i]) << names[i];
    }
}

TEST_F(ConfigFiles, WriteSectionRefusesWhatWouldNotReadBackAndKeepsTheFile)
{
    std::string path = Write("r.conf", "[A]\na=1\n");
    // A line break inside an entry would turn one entry into two lines. The same holds for the
    // section name in the next call, which would open a second section.
    EXPECT_FALSE(uu_config_write_section("A", "ok=1\0x=1\ny=2\0", path.c_str()));
    EXPECT_FALSE(uu_config_write_section("A\n[B", "ok=1\0", path.c_str()));
    EXPECT_FALSE(uu_config_write_section(nullptr, "ok=1\0", path.c_str()));
    // Nothing is written that the reader would then reject.
    EXPECT_FALSE(uu_config_write_section("", "ok=1\0", path.c_str()));
    // The added NUL and the terminator of c_str() together close the list. The temporary string
    // lives until the call has returned.
    for (const char* entry : {"no assignment", "x=\"open", "=v", "[x", "big=99999999999999999999k"})
        EXPECT_FALSE(uu_config_write_section("A", (std::string(entry) + '\0').c_str(), path.c_str()))
            << entry;
    EXPECT_EQ(Read(path), "[A]\na=1\n");
    // Comments are accepted among the new entries and written as they are.
    EXPECT_TRUE(uu_config_write_section("A", "# note\0ok=1\0", path.c_str()));
    EXPECT_EQ(Read(path), "[A]\n# note\nok=1\n");
}

TEST_F(ConfigFiles, WriteSectionKeepsAFileItCannotRead)
{
    std::string content = "[A]\na=1\nnot an assignment\n[B]\nb=2\n";
    std::string path = Write("bad.conf", content);
    // The bad line is in A, not in the section being replaced. The rewrite still has to carry A
    // over, so it refuses instead of losing that line.
    EXPECT_FALSE(uu_config_write_section("B", "b=3\0", path.c_str()));
    EXPECT_EQ(Read(path), content);
}

TEST_F(ConfigFiles, WriteSectionKeepsModeAndReplacesWholeFile)
{
    std::string path = Write("m.conf", "[A]\na=1\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_TRUE(uu_config_write_section("B", "b=2\0", path.c_str()));
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // The mask leaves out the file type bits. The replacement is a new file, so its mode has to be
    // taken over from the old one.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_NE(after.st_ino, before.st_ino); // renamed over, not rewritten in place
    EXPECT_EQ(Read(path), "[A]\na=1\n[B]\nb=2\n");
    // No temporary file is left beside it.
    std::string command = "test $(ls -A '" + root_ + "' | wc -l) -eq 1";
    EXPECT_EQ(system(command.c_str()), 0);
}

TEST_F(ConfigFiles, WriteSectionKeepsOwnerWhenRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing the owner needs root";
    std::string path = Write("o.conf", "[A]\na=1\n");
    // The ids need not belong to an existing account. Created by root, the new file would belong
    // to root if the owner were not carried over.
    ASSERT_EQ(chown(path.c_str(), 12345, 23456), 0);
    ASSERT_TRUE(uu_config_write_section("A", "a=2\0", path.c_str()));
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 12345u);
    EXPECT_EQ(after.st_gid, 23456u);
}

TEST_F(ConfigFiles, WriteSectionCreatesAMissingFileAndWritesThroughLinks)
{
    std::string path = root_ + "/new.conf";
    ASSERT_TRUE(uu_config_write_section("N", "k=v\0", path.c_str()));
    EXPECT_EQ(Read(path), "[N]\nk=v\n");
    // A missing file is created, a missing folder is not.
    EXPECT_FALSE(uu_config_write_section("N", "k=v\0", (root_ + "/no/such/folder.conf").c_str()));

    std::string link = root_ + "/link.conf";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    ASSERT_TRUE(uu_config_write_section("M", "m=1\0", link.c_str()));
    struct stat st;
    // lstat looks at the link itself. Renaming the new file onto the link's path would have
    // replaced the link with a plain file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Read(path), "[N]\nk=v\n[M]\nm=1\n");
}

TEST_F(ConfigFiles, WriteSectionFailureLeavesTheOriginal)
{
    std::string original = "[A]\na=1\n[B]\nb=2\n";
    std::string path = Write("full.conf", original);
    // Files may not grow past 8 bytes: the temporary cannot be written.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process when a file passes its limit. Ignored, it lets the
    // write fail with an error that the writer can handle.
    signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, so it can be raised again without special rights.
    struct rlimit small = old;
    small.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool written = uu_config_write_section("A", "a=2\0", path.c_str());
    // Restored before the expectations, so that the limit does not affect the checks or later
    // tests.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_FALSE(written);
    EXPECT_EQ(Read(path), original);
    // Counts hidden entries too, so a temporary left behind by the failed write would be found.
    std::string command = "test $(ls -A '" + root_ + "' | wc -l) -eq 1";
    EXPECT_EQ(system(command.c_str()), 0);
}

TEST(ConfigWriteStringDeathTest, OnlyTheEmptyCallIsProvided)
{
    // The call with three nulls does nothing visible and reports success. Given real values the
    // function ends the process, which EXPECT_DEATH observes in a child by matching its error
    // output.
    EXPECT_TRUE(uu_config_write_string(nullptr, nullptr, nullptr));
    EXPECT_DEATH(uu_config_write_string("s", "n", "v"),
                 "\\[ABORT: Shared/Library/Platform/Unix/uu_config : 398\\]");
}

} // namespace
