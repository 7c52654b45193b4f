/*
 * Tests the command line parser, the option lookup and the help printer against small option
 * tables. For parsing, Record turns each callback into an Event, and the resulting list is
 * compared with the expected one, so order counts as well as content. For help, the printed text
 * is captured and compared to the character, including padding and trailing spaces.
 */
#include "platform/cmdline.h"

#include <gtest/gtest.h>

#include "stream_capture.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The tests name rows by index through Row, so a new row belongs just before the closing zero row.
// Ids that are characters give a short form; 300 and 400 are beyond one byte and have only their
// long names. Flags are combined with the id, and events carry the id without them: the row with
// 300 reports 300.
const CmdlOption kTable[] = {
    {'v', "verbose", nullptr, nullptr},
    {'o', "output", "FILE", nullptr},
    {'a', nullptr, "X", nullptr},
    {'b', nullptr, nullptr, nullptr},
    {300 | CMDL_OPTIONAL_ARG, "level", "N", nullptr},
    {400, "no-uninstaller-search", nullptr, nullptr},
    {'q' | CMDL_HIDDEN, "quiet", nullptr, nullptr},
    {0, nullptr, nullptr, nullptr},
};

// One callback as recorded. Equality compares row by address, so expected rows must point into the
// very table that was parsed.
struct Event
{
    uint32_t id;
    const CmdlOption* row;
    std::string value;
    bool operator==(const Event&) const = default;
};

// Lets a failed comparison print readable events. The row appears as its index in kTable, or -1 if
// there is none; the subtraction is valid only for rows of that table.
std::ostream& operator<<(std::ostream& out, const Event& e)
{
    return out << "{" << std::hex << e.id << std::dec << ", row " << (e.row ? e.row - kTable : -1) << ", "
               << e.value << "}";
}

int Record(uint32_t id, const CmdlOption* row, char* value, void* context)
{
    // A null value is stored as a marker text, which keeps a missing value apart from the empty
    // one that --output= gives.
    static_cast<std::vector<Event>*>(context)->push_back({id, row, value != nullptr ? value : "<null>"});
    return 0;
}

// The words are taken by value because argv needs pointers to writable characters. They stay alive
// until the call is over, and the events hold copies of the values.
std::vector<Event> Parse(std::vector<std::string> words, const CmdlOption* table = kTable)
{
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    // Ends the array with a null pointer, as main receives it; the count passed on leaves it out.
    argv.push_back(nullptr);
    std::vector<Event> events;
    CmdlParse(static_cast<int>(words.size()), argv.data(), table, Record, &events);
    return events;
}

const CmdlOption* Row(int index)
{
    return &kTable[index];
}

TEST(CmdlParse, Words)
{
    struct Case
    {
        std::vector<std::string> words;
        std::vector<Event> events;
    };
    // A long option with a required value does not take a next word that starts with a dash, but
    // the short form does: --output -v reports a missing value, while -o -v gives o the value -v.
    // An optional value is taken from the next word only without a dash, so --level 5 takes it and
    // --level -b does not. In a group, -ab gives a the value b, since a takes an argument, while
    // -bv is two options. A lone dash is skipped, and after -- even -v is a plain argument.
    const Case cases[] = {
        {{"prog"}, {}},
        {{"prog", "--verbose=1"}, {{CMDL_EXTRA_ARG, nullptr, "--verbose=1"}}},
        {{"prog", "--verbose="}, {{CMDL_EXTRA_ARG, nullptr, "--verbose="}}},
        {{"prog", "--verbose", "value"}, {{'v', Row(0), "<null>"}, {CMDL_ARG, nullptr, "value"}}},
        {{"prog", "--output", "-v"}, {{CMDL_MISSING_ARG, nullptr, "--output"}, {'v', Row(0), "<null>"}}},
        {{"prog", "--output", "f", "g"}, {{'o', Row(1), "f"}, {CMDL_ARG, nullptr, "g"}}},
        {{"prog", "--output=x=y"}, {{'o', Row(1), "x=y"}}},
        {{"prog", "--output="}, {{'o', Row(1), ""}}},
        {{"prog", "-o", "-v"}, {{'o', Row(1), "-v"}}},
        {{"prog", "-ofile"}, {{'o', Row(1), "file"}}},
        {{"prog", "-ab"}, {{'a', Row(2), "b"}}},
        {{"prog", "-bv"}, {{'b', Row(3), "<null>"}, {'v', Row(0), "<null>"}}},
        {{"prog", "-vo"}, {{'v', Row(0), "<null>"}, {CMDL_MISSING_ARG, nullptr, "-vo"}}},
        {{"prog", "-a"}, {{CMDL_MISSING_ARG, nullptr, "-a"}}},
        {{"prog", "a", "-", "b"}, {{CMDL_ARG, nullptr, "a"}, {CMDL_ARG, nullptr, "b"}}},
        {{"prog", "--", "-v", "--", "x"},
         {{CMDL_ARG, nullptr, "-v"}, {CMDL_ARG, nullptr, "--"}, {CMDL_ARG, nullptr, "x"}}},
        {{"prog", "--no-uninstaller-search"}, {{400, Row(5), "<null>"}}},
        {{"prog", "--no-uninstaller-search=1"}, {{CMDL_EXTRA_ARG, nullptr, "--no-uninstaller-search=1"}}},
        {{"prog", "--level"}, {{300, Row(4), "<null>"}}},
        {{"prog", "--level", "5"}, {{300, Row(4), "5"}}},
        {{"prog", "--level", "-b"}, {{300, Row(4), "<null>"}, {'b', Row(3), "<null>"}}},
        {{"prog", "--level=7"}, {{300, Row(4), "7"}}},
        {{"prog", "--quiet"}, {{'q', Row(6), "<null>"}}},
        {{"prog", "-q"}, {{CMDL_UNKNOWN, nullptr, "-q"}}},
        {{"prog", "-zv"}, {{CMDL_UNKNOWN, nullptr, "-z"}, {'v', Row(0), "<null>"}}},
        {{"prog", "-\xE9"}, {{CMDL_UNKNOWN, nullptr, "-\xE9"}}},
        {{"prog", "--zzz=1"}, {{CMDL_UNKNOWN, nullptr, "--zzz=1"}}},
        {{"prog", "--verb"}, {{CMDL_UNKNOWN, nullptr, "--verb"}}},
        {{"prog", "--Verbose"}, {{CMDL_UNKNOWN, nullptr, "--Verbose"}}},
        {{"prog", "--"}, {}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& w : c.words)
            line += w + " ";
        // Errors carry the text at fault: -vo is reported whole when o lacks its value, but in -zv
        // only -z is unknown and v still counts.
        EXPECT_EQ(Parse(c.words), c.events) << line;
    }
}

TEST(CmdlParse, ArgcBelowTwoDoesNothing)
{
    std::vector<Event> events;
    char word[] = "-v";
    // Position 1 holds a valid option on purpose: a parser that ignored the count would record an
    // event.
    char* argv[] = {word, word, nullptr};
    CmdlParse(1, argv, kTable, Record, &events);
    CmdlParse(0, argv, kTable, Record, &events);
    EXPECT_TRUE(events.empty());
}

TEST(CmdlParse, FindAndHide)
{
    EXPECT_EQ(CmdlFindShortOption(kTable, 'o'), Row(1));
    EXPECT_EQ(CmdlFindShortOption(kTable, 'q'), nullptr);
    EXPECT_EQ(CmdlFindShortOption(kTable, 'z'), nullptr);
    // 300 & 0xff is 44, a comma. The low byte of a long-only id must not match as a short option.
    EXPECT_EQ(CmdlFindShortOption(kTable, static_cast<char>(300 & 0xff)), nullptr);

    CmdlOption table[] = {
        {'x', "x", nullptr, "help x"},
        {401, "y", nullptr, "help y"},
        {401, "z", nullptr, "help z"},
        {0, nullptr, nullptr, nullptr},
    };
    // Two rows share the id 401, and only the first of them is hidden.
    CmdlHideOption(table, 401);
    EXPECT_EQ(table[1].id, 401 | CMDL_HIDDEN);
    EXPECT_EQ(table[2].id, 401u);
    // An id that is not in the table changes nothing.
    CmdlHideOption(table, 999);
    EXPECT_EQ(table[0].id, static_cast<uint32_t>('x'));
    // A hidden short option keeps no short form.
    CmdlHideOption(table, 'x');
    EXPECT_EQ(CmdlFindShortOption(table, 'x'), nullptr);
}

std::string Help(const CmdlOption* table)
{
    return CaptureStream([table](FILE* stream) { CmdlPrintHelp(table, stream); });
}

TEST(CmdlHelp, Layout)
{
    // A row without a long name but with help is a heading, whether its id is 0 or 600; only the
    // row with nothing in it ends the table. The hidden row is not printed, though it still counts
    // for the width. Text runs up to column 79, so from column 28 there is room for 51 characters,
    // which is exactly the first line of the wrapped help with its trailing space. Continuation
    // lines start two columns further right.
    const CmdlOption table[] = {
        {0, nullptr, nullptr, "Options:"},
        {'h', "help", nullptr, "Show this help"},
        {'o', "output", "FILE", "Write the result to FILE"},
        {'x', nullptr, nullptr, "Short only"},
        {500, "long-only", nullptr, nullptr},
        {'s' | CMDL_HIDDEN, "a-hidden-long-name", nullptr, "hidden"},
        {600, nullptr, nullptr, "Heading two"},
        {700, "wrap", nullptr,
         "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut "
         "labore et "
         "dolore magna aliqua."},
        {0, nullptr, nullptr, nullptr},
    };
    // The hidden row's 18 characters set the width: help at column 28.
    EXPECT_EQ(Help(table), "Options:\n"
                           "  -h, --help                Show this help\n"
                           "  -o, --output=FILE         Write the result to FILE\n"
                           "  -x                      Short only\n"
                           "      --long-only           \n"
                           "Heading two\n"
                           "      --wrap                Lorem ipsum dolor sit amet, consectetur adipiscing \n"
                           "                              elit, sed do eiusmod tempor incididunt ut labore \n"
                           "                              et dolore magna aliqua.\n");
}

TEST(CmdlHelp, NarrowTableWrapsAtWhiteSpace)
{
    // The name has 4 characters but is given a width of 5. From column 15 there is room for 64
    // characters, and for 62 on the continuation line.
    const CmdlOption table[] = {
        {700, "wrap", nullptr,
         "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut "
         "labore et "
         "dolore magna aliqua."},
        {0, nullptr, nullptr, nullptr},
    };
    // Width 5: help at column 15, continuation lines at 17.
    EXPECT_EQ(Help(table), "      --wrap   Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do \n"
                           "                 eiusmod tempor incididunt ut labore et dolore magna aliqua.\n");
}

TEST(CmdlHelp, LongNamesPushTheHelpRight)
{
    std::string name(30, 'n');
    std::string arg(10, 'A');
    std::string help(60, 'h');
    // The width is 30 for the name, 1 for the equals sign and 10 for the argument. The 60
    // characters of help contain no space to break at, so they are cut hard into 28, 26 and 6.
    const CmdlOption wide[] = {{256, name.c_str(), arg.c_str(), help.c_str()},
                               {0, nullptr, nullptr, nullptr}};
    // Width 41: help at column 51 with room for 28 characters; then 26 a line.
    EXPECT_EQ(Help(wide), "      --" + name + "=" + arg + "  " + std::string(28, 'h') + "\n" +
                              std::string(53, ' ') + std::string(26, 'h') + "\n" + std::string(53, ' ') +
                              std::string(6, 'h') + "\n");

    // The name ends at column 58 and two spaces follow, which leaves 19 characters before column
    // 79. The help of 26 characters does not fit there and moves to the next line; the 10
    // characters of the second table do fit.
    std::string longer(50, 'L');
    const CmdlOption wider[] = {{256, longer.c_str(), nullptr, "a help text of some length"},
                                {0, nullptr, nullptr, nullptr}};
    // Past column 54 the help starts on a line of its own at column 54.
    EXPECT_EQ(Help(wider), "      --" + longer + "  \n" + std::string(54, ' ') + "a help text of some \n" +
                               std::string(54, ' ') + "length\n");
    // A help that fits behind the name stays there.
    const CmdlOption fits[] = {{256, longer.c_str(), nullptr, "short help"}, {0, nullptr, nullptr, nullptr}};
    EXPECT_EQ(Help(fits), "      --" + longer + "  short help\n");
}

TEST(CmdlHelp, OverLongHelpIsCutAt511Characters)
{
    std::string help(600, 'h');
    // Neither the short nor the long name contains an h, so counting that letter counts the help
    // text alone.
    const CmdlOption table[] = {{'l', "long", nullptr, help.c_str()}, {0, nullptr, nullptr, nullptr}};
    std::string text = Help(table);
    EXPECT_EQ(std::count(text.begin(), text.end(), 'h'), 511);
    // Lines of 64, then 62 characters, all ending before column 79.
    EXPECT_EQ(text.substr(0, 15 + 64 + 1), "  -l, --long   " + std::string(64, 'h') + "\n");
    // Walks the output line by line; end - start is the line's length without its newline. The 511
    // characters fill one line of 64 and seven of 62, with 13 left for the last.
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start))
        EXPECT_LE(end - start, 79u);
}

TEST(CmdlHelp, MultibyteNamesCountAsCharacters)
{
    // The multibyte functions of the C library follow the locale, so without a UTF-8 one the name
    // could not be counted in characters.
    if (setlocale(LC_ALL, "C.UTF-8") == nullptr)
        GTEST_SKIP() << "no C.UTF-8 locale";
    // The name is 6 bytes but 4 characters long. It is padded with three spaces to column 15;
    // counted in bytes, the width would be 6 and the column 16.
    const CmdlOption table[] = {{'g', "gr\xC3\xBC\xC3\x9F", nullptr, "\xC3\xA9t\xC3\xA9"},
                                {0, nullptr, nullptr, nullptr}};
    std::string help = Help(table);
    // Set back before the comparison, so that later tests run in the C locale whatever the
    // outcome.
    setlocale(LC_ALL, "C");
    EXPECT_EQ(help, "  -g, --gr\xC3\xBC\xC3\x9F" + std::string(3, ' ') + "\xC3\xA9t\xC3\xA9\n");
}

TEST(CmdlHelpDeathTest, ArgumentWithoutLongNameStops)
{
    // The parser accepts an argument on a row with only a short form, as with -a in kTable, but
    // the help printer aborts on it.
    const CmdlOption table[] = {{'a', nullptr, "X", "help"}, {0, nullptr, nullptr, nullptr}};
    // EXPECT_DEATH runs the call in a child process and matches its stderr against a regular
    // expression, hence the escaped brackets. The path and number are part of the expected message
    // and have to change together with it.
    EXPECT_DEATH(Help(table), "\\[ABORT: Shared/Library/CodeUtils/cmdl_parse : 249\\]");
}

} // namespace
