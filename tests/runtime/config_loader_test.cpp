/*
 * Checks how settings files and buffers become a ConfigTree of sections and variables, and how bad
 * input is reported. Since a failed load can end the program, those cases run in a child process
 * whose exit code and error output are then examined. Describe flattens a tree into one string, so
 * a single comparison covers content and order. The remaining tests cover the helpers around
 * loading: error tables, validation, path resolution and writing settings back as text.
 */
#include "runtime/config_loader.h"

#include "event_log_child.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using eventlog_test::ChildOutput;
using eventlog_test::RunChild;
using eventlog_test::TempFile;
using testing::HasSubstr;
using testing::IsEmpty;

// Returns void because ASSERT_NE needs that. A failed assertion leaves only this function, so the
// calling test goes on.
void WriteText(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// "[section]name=value,..." per section, in tree order.
std::string Describe(const ConfigTree* tree)
{
    std::string out;
    for (list_item* s = ListFirst(tree); s != nullptr; s = ListNext(s)) {
        auto* section = static_cast<const ConfigSection*>(ListItemData(s));
        out += "[" + std::string(ListName(section)) + "]";
        for (list_item* v = ListFirst(section); v != nullptr; v = ListNext(v)) {
            // The text belongs to the caller and is freed on each pass; a null result shows as "?"
            // in the description.
            char* text = VariableToText(static_cast<const Variable*>(ListItemData(v)));
            out += std::string(text != nullptr ? text : "?") + ",";
            std::free(text);
        }
    }
    return out;
}

// A validator that refuses every variable, so that the buffer tests show what a refusal does to
// the tree.
bool RejectAll(const char*, Variable*)
{
    return false;
}

TEST(ConfigLoadFile, ReadsSectionsAndVariablesInFileOrder)
{
    TempFile file;
    WriteText(file.path, "# comment\n[global]\nb = 2\na = \"x y\"\n\n[second]\nsize = 4k\non = yes\n");
    // The callback is a plain function pointer, so the lambda cannot capture a local variable and
    // has to write to a static one. It is reset on the next line because it outlives a single run
    // of the test.
    static const char* seenRoot;
    seenRoot = nullptr;
    ConfigTree* tree = ConfigLoadFile(
        file.path.c_str(), "root", [](const char* root, const char*) { seenRoot = root; }, false, nullptr);
    ASSERT_NE(tree, nullptr);
    EXPECT_STREQ(seenRoot, "root");
    EXPECT_STREQ(ListName(tree), "root");
    // b stays ahead of a, so the order is that of the file and not alphabetical. 4k has become
    // 4096, and the blank line between the sections did not end the reading.
    EXPECT_EQ(Describe(tree), "[global]b = 2,a = \"x y\",[second]size = 4096,on = yes,");
    auto* second = static_cast<ConfigSection*>(ListFindData(tree, "second", ConfigSectionNameCompare));
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(ConfigGetBool(second, "on"));
    EXPECT_FALSE(ConfigGetBool(second, "missing"));
    auto* global = static_cast<ConfigSection*>(ListFindData(tree, "global", ConfigSectionNameCompare));
    EXPECT_STREQ(ConfigGetString(global, "a"), "x y");
    EXPECT_EQ(ConfigGetString(global, "missing"), nullptr);
    ListDestroy(tree);
}

// A message id as an event argument shows.
std::string Id(qal_resid_t id)
{
    // The id is written in decimal here, while the ids that open the expected events are in hex.
    return "|#{Reason}=" + std::to_string(id);
}

struct BadFileCase
{
    const char* label;
    const char* text; // NULL: no file at all
    bool validate;
    std::string event; // "<id>:<arguments>", '@' for the path; in quiet mode a warning, or none when empty
    bool quietWarns;
    // The number that closes the _EXIT line in the child's error output when the load is not
    // quiet.
    int exitLine;
};

// GoogleTest calls this to name the parameter in its messages; without it the struct would be
// printed as raw bytes.
void PrintTo(const BadFileCase& c, std::ostream* os)
{
    *os << c.label;
}

class ConfigLoadFileBadTest : public testing::TestWithParam<BadFileCase>
{
};

// The path placeholder in an expected event.
std::string WithPath(std::string text, const std::string& path)
{
    // The search resumes behind the inserted path, so an '@' within the path itself is not
    // replaced again.
    for (size_t at = text.find("@"); at != std::string::npos; at = text.find("@", at + path.size()))
        text.replace(at, 1, path);
    return text;
}

// Loads the case's file in a child and hands the path back, because the expected events contain
// it. For a case without a file the name gets a suffix, so that it points at nothing. The child
// returns 2 when it got a tree and 0 when it got none; in a load that is not quiet, neither is
// reached if the loader ends the program first.
ChildOutput LoadInChild(const BadFileCase& c, bool quiet, std::string* path)
{
    TempFile file;
    *path = c.text != nullptr ? file.path : file.path + ".missing";
    if (c.text != nullptr)
        WriteText(*path, c.text);
    std::string at = *path;
    return RunChild([&] {
        eventlog_test::CaptureEvents();
        ConfigTree* tree = ConfigLoadFile(at.c_str(), "root", nullptr, quiet,
                                          c.validate ? ConfigValidateNonNegative : nullptr);
        bool kept = tree != nullptr;
        if (tree != nullptr)
            ListDestroy(tree);
        return kept ? 2 : 0;
    });
}

TEST_P(ConfigLoadFileBadTest, EndsTheProgramWithCode65AfterTheEvent)
{
    const BadFileCase& c = GetParam();
    std::string path;
    ChildOutput out = LoadInChild(c, false, &path);
    EXPECT_TRUE(out.Exited(65)) << out.status << " " << out.err;
    EXPECT_THAT(eventlog_test::Events(out),
                testing::ElementsAre("1:event:80000000:" + WithPath(c.event, path)));
    // Matching the end of the output makes sure that nothing is printed after the exit message.
    EXPECT_THAT(out.err,
                testing::EndsWith("[_EXIT: Src/lib/config/config : " + std::to_string(c.exitLine) + "]\n"));
}

TEST_P(ConfigLoadFileBadTest, QuietGivesNullWithAWarningAtMost)
{
    const BadFileCase& c = GetParam();
    std::string path;
    ChildOutput out = LoadInChild(c, true, &path);
    // A value that fails validation is the one quiet problem that keeps the tree.
    EXPECT_TRUE(out.Exited(c.validate ? 2 : 0)) << out.status;
    if (c.quietWarns)
        EXPECT_THAT(eventlog_test::Events(out),
                    testing::ElementsAre("2:event:40000000:" + WithPath(c.event, path)));
    else
        EXPECT_THAT(eventlog_test::Events(out), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigLoadFileBadTest,
    testing::Values(BadFileCase{"missingFile", nullptr, false,
                                "15100059:${File}=@" + Id(ErrnoToResId(ENOENT)), false, 56},
                    BadFileCase{"duplicateSection", "[a]\nx=1\n\n[a]\n", false,
                                "1510010f:${Location}=@:4" + Id(0x15100098) + "|${Section}=a", true, 91},
                    BadFileCase{"variableBeforeSection", "# c\nx=1\n[a]\n", false,
                                "1510010f:${Location}=@:2" + Id(0x151000CA), false, 98},
                    BadFileCase{"badNumber", "[a]\nx=1\ny=99999999T\n", false,
                                "1510010e:${Location}=@:3" + Id(0x15100115), true, 73},
                    BadFileCase{"missingEquals", "[a]\njunk\n", false,
                                "1510010e:${Location}=@:2" + Id(0x15100111), true, 73},
                    BadFileCase{"unclosedQuote", "[a]\nx=\"abc\n", false,
                                "1510010e:${Location}=@:2" + Id(0x15100107), true, 73},
                    BadFileCase{"negativeValue", "[a]\nthreads=-1\n", true, "1510007f:${Param}=threads", true,
                                104}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.label); });

TEST(ConfigLoadFile, QuietKeepsARejectedVariable)
{
    TempFile file;
    WriteText(file.path, "[a]\nthreads=-1\nok=3\n");
    ChildOutput out = RunChild([&] {
        ConfigTree* tree = ConfigLoadFile(file.path.c_str(), "r", nullptr, true, ConfigValidateNonNegative);
        // The refused variable is still in the tree, and the line after it has been read too.
        bool ok = tree != nullptr && Describe(tree) == "[a]threads = -1,ok = 3,";
        if (tree != nullptr)
            ListDestroy(tree);
        return ok ? 0 : 1;
    });
    EXPECT_TRUE(out.Exited(0));
}

TEST(ConfigLoadFile, MissingFileQuietIsSilent)
{
    ChildOutput out = RunChild([] {
        return ConfigLoadFile("/nonexistent/pelks.cfg", "r", nullptr, true, nullptr) == nullptr ? 0 : 1;
    });
    EXPECT_TRUE(out.Exited(0));
    EXPECT_THAT(out.err, IsEmpty());
}

struct BufferCase
{
    const char* label;
    // A std::string and not a C string, because one case contains a NUL byte.
    std::string text;
    const char* tree;  // NULL: no tree
    const char* event; // NULL: no event
};

void PrintTo(const BufferCase& c, std::ostream* os)
{
    *os << c.label;
}

class ConfigLoadBufferTest : public testing::TestWithParam<BufferCase>
{
};

TEST_P(ConfigLoadBufferTest, ReadsWholeLinesUntilABlankOrComment)
{
    const BufferCase& c = GetParam();
    ChildOutput out = RunChild([&] {
        // A buffer of its own size, so that nothing past it is read.
        char* copy = static_cast<char*>(std::malloc(c.text.size() + 1));
        // Only the text is copied, without a terminator, so the size argument alone tells the
        // loader where to stop.
        std::memcpy(copy, c.text.data(), c.text.size());
        ConfigTree* tree = ConfigLoadBuffer(copy, static_cast<uint32_t>(c.text.size()), false, RejectAll);
        // The buffer is gone before the tree is described, so the tree has to hold its own copies
        // of names and values.
        std::free(copy);
        // A missing tree and an empty one must stay distinct: empty input gives a tree without
        // sections, described as "".
        std::string got = tree != nullptr ? Describe(tree) : "NULL";
        if (tree != nullptr)
            ListDestroy(tree);
        return got == (c.tree != nullptr ? c.tree : "NULL") ? 0 : 1;
    });
    EXPECT_TRUE(out.Exited(0)) << out.err;
    if (c.event != nullptr)
        EXPECT_THAT(out.err, HasSubstr(std::string("(") + c.event + ")"));
    else
        EXPECT_THAT(out.err, IsEmpty());
}

// In lastLineWithoutEnd, b=2 has no newline and is not taken, while a is reported as refused but
// kept. In commentEndsReading the variable after the comment is never reached, so RejectAll causes
// no event. embeddedNul passes its length of 6 explicitly, since the string would otherwise end at
// the NUL; the section is still read from the part before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigLoadBufferTest,
    testing::Values(BufferCase{"lastLineWithoutEnd", "[s]\na=1\nb=2", "[s]a = 1,", "0x1510007f:${Param}=a"},
                    BufferCase{"commentEndsReading", "[s]\n# stop\nb=2\n", "[s]", nullptr},
                    BufferCase{"duplicateSection", "[s]\n[s]\n", nullptr, "0x15100110:${Section}=s"},
                    BufferCase{"variableFirst", "a=1\n", nullptr, "0x151000ca"},
                    BufferCase{"parseError", "[s]\njunk\n", nullptr, "0x15100111"},
                    BufferCase{"empty", "", "", nullptr},
                    BufferCase{"embeddedNul", std::string("[s]\0x\n", 6), "[s]", nullptr}),
    [](const testing::TestParamInfo<BufferCase>& info) { return std::string(info.param.label); });

TEST(ConfigErrorTables, MapEveryParserCode)
{
    // The position in this table is the parser's error code.
    const qal_resid_t ids[] = {0x14100000, 0x14100002, 0x15100111, 0x15100112, 0x15100107,
                               0x15100113, 0x14100003, 0x15100114, 0x15100115};
    for (uint32_t code = 0; code < 9; ++code)
        EXPECT_EQ(ConfigErrorResId(code), ids[code]) << code;
    EXPECT_STREQ(ConfigParseErrorText(2), "Missing '='");
    EXPECT_STREQ(ConfigParseErrorText(8), "Incorrect base unit");
    // Codes run from 0 to 8, so 9 is the first one outside the table and must stop the program.
    EXPECT_DEATH(ConfigErrorResId(9), "ABORT: Src/lib/config/config : 216");
}

TEST(ConfigValidateNonNegative, RejectsOnlyNegativeIntegers)
{
    Variable* negative = VariableNewInt("n", VariableBoxInt(-1), false);
    Variable* zero = VariableNewInt("z", VariableBoxInt(0), false);
    // Despite its name the value is small; what matters is the 64-bit kind, which the validator
    // has to check as well.
    Variable* big = VariableNewInt64("b", VariableBoxInt64(-5), false);
    EXPECT_FALSE(ConfigValidateNonNegative("s", negative));
    EXPECT_TRUE(ConfigValidateNonNegative("s", zero));
    EXPECT_FALSE(ConfigValidateNonNegative("s", big));
    VariableFree(negative);
    VariableFree(zero);
    VariableFree(big);
}

TEST(RealPathDup, MissingFileDependsOnMissingOk)
{
    ChildOutput out = RunChild([] {
        // With 1 a missing file gives null and no message. With 0 it is reported, and the caller
        // still gets a copy of the path as it was passed in.
        char* none = RealPathDup("/nonexistent/x", 1);
        char* copy = RealPathDup("/nonexistent/x", 0);
        bool ok = none == nullptr && copy != nullptr && std::strcmp(copy, "/nonexistent/x") == 0;
        std::free(copy);
        return ok ? 0 : 1;
    });
    EXPECT_TRUE(out.Exited(0));
    // Only the second call reports.
    EXPECT_EQ(eventlog_test::Count(out.err, "0x151000bf:${File}=/nonexistent/x|#{Reason}="), 1u) << out.err;
}

TEST(RealPathDup, RefusesAResultLongerThanAPathBuffer)
{
    char tmpl[] = "/tmp/pelks_realpath_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string deep = tmpl;
    // Each component stays within the usual 255-byte limit for a name, and six of them make a path
    // of 26 + 6 * 201 = 1232 characters. The system still accepts that, so the refusal comes from
    // the length limit of RealPathDup.
    std::string component(200, 'd');
    for (int i = 0; i < 6; ++i) {
        deep += "/" + component;
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    ChildOutput out = RunChild([&] { return RealPathDup(deep.c_str(), 1) == nullptr ? 0 : 1; });
    EXPECT_TRUE(out.Exited(0));
    // The flag 1 silences only a missing file; a result that is too long is reported all the same.
    EXPECT_THAT(out.err, HasSubstr("0x151000bf"));
    // rmdir removes only empty directories, so the innermost goes first and each pass cuts one
    // component off the path.
    for (int i = 0; i < 6; ++i) {
        rmdir(deep.c_str());
        deep.resize(deep.rfind('/'));
    }
    rmdir(tmpl);
}

TEST(ConfigIncludePath, JoinsRelativePathsToTheBaseDirectory)
{
    char tmpl[] = "/tmp/pelks_include_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    WriteText(dir + "/inc.cfg", "");
    char* absolute = ConfigIncludePath("/etc/base.cfg", "/abs/x.cfg");
    // base.cfg is never created: only its directory counts. The leading "./" must be gone from the
    // result.
    char* relative = ConfigIncludePath((dir + "/base.cfg").c_str(), "./inc.cfg");
    EXPECT_STREQ(absolute, "/abs/x.cfg");
    EXPECT_EQ(std::string(relative), dir + "/inc.cfg");
    // Both results belong to the caller, including the one for a path that was already absolute.
    std::free(absolute);
    std::free(relative);
    unlink((dir + "/inc.cfg").c_str());
    rmdir(tmpl);
}

TEST(ConfigDump, WritesEachKindAsASettingsLine)
{
    // The list gets a function for releasing its items, so the ListDestroy at the end frees the
    // variables as well.
    ConfigSection* section = ListCreate("s", [](void* v) { VariableFree(static_cast<Variable*>(v)); });
    ListPushBack(section, VariableNewInt("i", VariableBoxInt(-3), false));
    ListPushBack(section, VariableNewBool("b", VariableBoxInt(1), false));
    ListPushBack(section, VariableNewString("t", strdup("one\ntwo"), false));
    // 2^40 does not fit in 32 bits, so a dump that narrowed the value would show.
    ListPushBack(section, VariableNewInt64("l", VariableBoxInt64(1LL << 40), false));
    ListPushBack(section, VariableNewInt("bare", nullptr, true));
    uu_buffer* out = uu_buffer_create(0);
    ConfigDumpSection(section, out);
    // The string is cut at its first line break, because a setting has to stay on one line. A
    // variable without a value is written as its name alone.
    EXPECT_STREQ(uu_buffer_cdata(out), "i = -3\nb = yes\nt = \"one\"\nl = 1099511627776\nbare\n");
    uu_buffer_free(out);
    ListDestroy(section);
}

TEST(ConfigDump, BorrowedStringStopsTheProgram)
{
    // This variable lives on the stack and points at a literal, so it must not be given to
    // VariableFree.
    Variable borrowed{"x", nullptr, VARIABLE_BORROWED_STRING, const_cast<char*>("v")};
    uu_buffer* out = uu_buffer_create(0);
    EXPECT_DEATH(ConfigDumpVariable(&borrowed, out), "ABORT: Src/lib/misc/variableex : 63");
    // EXPECT_DEATH runs its statement in a child process, so the buffer in this process is still
    // there to be freed.
    uu_buffer_free(out);
}

} // namespace
