/*
 * Compares built event records with bytes put together by hand, then checks the parts the text
 * goes through: joining entries, escaping, splitting, growing a buffer and expanding references in
 * a message. ExpectedRecord lays out a header of seven words, a block holding the code and the
 * parameter text, and two closing strings, the user name and an empty one. Build produces the real
 * record for the same input. The last tests check the user name in a forked child, because they
 * change the real uid of the process.
 */
#include "platform/event_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low byte first whatever the host's order: 0x15100001 becomes 01 00 10 15.
void PutU32(Bytes* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Widens each character to a 16-bit unit, low byte first, and closes with a zero unit: "ab"
// becomes 61 00 62 00 00 00. This is right only for ASCII, where the code unit equals the byte.
void PutU16Text(Bytes* out, const std::string& ascii)
{
    for (char c : ascii) {
        out->push_back(static_cast<uint8_t>(c));
        out->push_back(0);
    }
    out->push_back(0);
    out->push_back(0);
}

uint32_t U32At(const uint8_t* p, size_t offset)
{
    // Copied rather than read through a cast pointer, since the offset need not be aligned. The
    // value is taken in host order, which agrees with PutU32 on little-endian machines.
    uint32_t v;
    std::memcpy(&v, p + offset, 4);
    return v;
}

std::string UserName()
{
    passwd* pw = getpwuid(getuid());
    // A uid without a passwd entry is written in decimal, the same rule the tests expect of
    // event_user_name.
    return pw != nullptr ? pw->pw_name : std::to_string(getuid());
}

// The record as its format describes it, built by hand.
Bytes ExpectedRecord(uint32_t source, uint32_t severity, uint32_t code, const std::string& params)
{
    Bytes block;
    PutU32(&block, 16);
    // The block's length goes here; it is filled in below, once the text has been added.
    PutU32(&block, 0);
    PutU32(&block, code);
    // Offset of the text from the start of the block, just behind its four words, or 0 when there
    // is no text.
    PutU32(&block, params.empty() ? 0 : 16);
    if (!params.empty())
        PutU16Text(&block, params);
    uint32_t blockLength = static_cast<uint32_t>(block.size());
    std::memcpy(block.data() + 4, &blockLength, 4);

    std::string user = UserName();
    // Offsets in the header count from the start of the record: 28 bytes of header, then the
    // block. With no parameters and the user "root" the block has 16 bytes, so the name is at 44,
    // the empty string at 44 + 8 + 2 = 54, and the record ends at 56.
    uint32_t userOffset = 28 + blockLength;
    uint32_t emptyOffset = userOffset + 2 * static_cast<uint32_t>(user.size()) + 2;
    Bytes record;
    for (uint32_t w : {28u, source, severity, 28u, userOffset, emptyOffset, 1u})
        PutU32(&record, w);
    record.insert(record.end(), block.begin(), block.end());
    PutU16Text(&record, user);
    PutU16Text(&record, "");
    return record;
}

// Fills the unused argument places with null arguments and copies the bytes out while the helper
// still exists. A failed build is reported by the expectation, but the bytes are returned all the
// same.
Bytes Build(uint32_t source, uint32_t severity, uint32_t code, const EventLogArgBase& a1,
            const EventLogArgBase& a2, const EventLogArgBase& a3 = EventLogArgNull())
{
    EventRecordHelper record;
    EventLogArgNull none;
    EXPECT_EQ(event_record_build(&record, source, severity, code, a1, a2, a3, none, none, none, none), 0);
    return Bytes(record.Data(), record.Data() + record.Length());
}

TEST(EventRecordBuild, MatchesTheFormatByteForByte)
{
    EventLogArg cmd("Cmd", "kevent::ctl");
    EventLogArg reason("Reason", EventLogResId{353370155});
    Bytes got = Build(7, 0x80000000u, 0x15100001u, cmd, reason);
    EXPECT_EQ(got, ExpectedRecord(7, 0x80000000u, 0x15100001u, "${Cmd}=kevent::ctl|#{Reason}=353370155"));
}

TEST(EventRecordBuild, EventWithoutArgumentsHasAnEmptyBlock)
{
    EventLogArgNull none;
    Bytes got = Build(0, 0x40000000u, 0x14100002u, none, none);
    ASSERT_EQ(got, ExpectedRecord(0, 0x40000000u, 0x14100002u, ""));
    // 28 + 4 is the block's length word and 28 + 12 its text offset: an event without arguments
    // has the bare 16-byte block and offset 0, not an offset to an empty string.
    EXPECT_EQ(U32At(got.data(), 28 + 4), 16u);
    EXPECT_EQ(U32At(got.data(), 28 + 12), 0u);
    EXPECT_EQ(got.size(), 28 + 16 + 2 * UserName().size() + 2 + 2);
}

TEST(EventRecordBuild, SpecialCharactersAreEscaped)
{
    // The text is a|b\c. Its separator and its backslash each get a backslash in front, or the '|'
    // would read as the start of another entry.
    EventLogArg text("T", "a|b\\c");
    EventLogArgNull none;
    Bytes got = Build(0, 0, 1, text, none);
    EXPECT_EQ(got, ExpectedRecord(0, 0, 1, "${T}=a\\|b\\\\c"));
}

TEST(EventRecordBuild, BufferHoldsTheSameBytes)
{
    EventLogArg cmd("Cmd", "x");
    EventLogArgNull none;
    uu_buffer* buffer = event_record_build_buffer(3, 0x80000000u, 9, cmd, none, none, none, none, none, none);
    ASSERT_NE(buffer, nullptr);
    const auto* data = reinterpret_cast<const uint8_t*>(uu_buffer_data(buffer));
    EXPECT_EQ(Bytes(data, data + uu_buffer_length(buffer)), ExpectedRecord(3, 0x80000000u, 9, "${Cmd}=x"));
    // The buffer belongs to the caller, unlike the helper in Build, which cleans up by itself.
    uu_buffer_free(buffer);
}

TEST(EventRecordBuild, LongHostileArgumentsSurviveTheRoundTrip)
{
    // Cycles through all the characters that mean something in the macro text, 20000 in total, so
    // that neither the escaping nor a length limit may lose one.
    std::string nasty;
    for (int i = 0; i < 20000; ++i)
        nasty += "|\\}${="[i % 6];
    EventLogArg a("A", nasty.c_str());
    // A null name is accepted and gives an entry with empty braces.
    EventLogArg b(nullptr, "v");
    CMacroUtils::CCreateMacroStr macro;
    a.AddToCMacro(macro);
    b.AddToCMacro(macro);
    SeparatorEscaper escaper('|', '\\');
    CArrayNoThrow<const char*> pieces;
    ASSERT_TRUE(escaper.Split(macro.GetText(), &pieces));
    // Exactly two pieces: none of the separators inside the first value may cut it.
    ASSERT_EQ(pieces.GetSize(), 2);
    EXPECT_EQ(std::string(pieces[0]), "${A}=" + nasty);
    EXPECT_EQ(std::string(pieces[1]), "${}=v");
}

TEST(CCreateMacroStrTest, JoinedTextIsKeptUntilTheNextEntry)
{
    CMacroUtils::CCreateMacroStr macro;
    EXPECT_EQ(macro.GetText(), nullptr);
    ASSERT_TRUE(macro.AddString("a", "1"));
    const char* first = macro.GetText();
    ASSERT_NE(first, nullptr);
    // The same pointer shows that a second call returns the kept text and does not join again.
    // After another entry the text has to be fetched anew, as the lines below do.
    EXPECT_EQ(macro.GetText(), first);
    EXPECT_STREQ(first, "${a}=1");
    ASSERT_TRUE(macro.AddCodePair("p", 4000000000u, -3));
    EXPECT_STREQ(macro.GetText(), "${a}=1|#{p}=4000000000,-3");
    // A null value counts as success but adds neither an entry nor a separator.
    EXPECT_TRUE(macro.AddString("b", nullptr));
    EXPECT_STREQ(macro.GetText(), "${a}=1|#{p}=4000000000,-3");
}

struct SplitCase
{
    const char* text;
    std::vector<std::string> pieces;
};

// Keeps test names and messages readable.
void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.text;
}

class SeparatorSplitTest : public testing::TestWithParam<SplitCase>
{
};

TEST_P(SeparatorSplitTest, CutsAtUnescapedSeparators)
{
    SeparatorEscaper escaper('|', '\\');
    CArrayNoThrow<const char*> out;
    ASSERT_TRUE(escaper.Split(GetParam().text, &out));
    std::vector<std::string> got;
    for (long i = 0; i < out.GetSize(); ++i)
        got.emplace_back(out[i]);
    EXPECT_EQ(got, GetParam().pieces);
}

// A backslash makes the next character plain, so pairs are read from the left. In a\\|c the pair
// gives a backslash and the '|' still cuts; in x\\\|y the third backslash covers the '|', leaving
// one piece. A lone backslash at the end is dropped. Empty pieces are kept: "" gives one and "|"
// gives two.
INSTANTIATE_TEST_SUITE_P(Cases, SeparatorSplitTest,
                         testing::Values(SplitCase{"a\\|b|c", {"a|b", "c"}},
                                         SplitCase{"a\\\\|c", {"a\\", "c"}}, SplitCase{"", {""}},
                                         SplitCase{"a||b", {"a", "", "b"}}, SplitCase{"ab\\", {"ab"}},
                                         SplitCase{"|", {"", ""}}, SplitCase{"x\\\\\\|y", {"x\\|y"}}),
                         [](const testing::TestParamInfo<SeparatorSplitTest::ParamType>& info) {
                             // Named by index, since the texts hold characters that GoogleTest
                             // does not allow in test names.
                             return "case" + std::to_string(info.index);
                         });

TEST(SeparatorEscaperTest, EscapeAndUnescapeStopAtTheBoundOrNul)
{
    // With several separators each one is escaped, and so is the escape character itself.
    SeparatorEscaper escaper("|;", '\\');
    SmallText out;
    ASSERT_TRUE(escaper.Escape("a|b;c\\d", &out));
    EXPECT_STREQ(out.Data(), "a\\|b\\;c\\\\d");
    // Length counts the closing NUL.
    EXPECT_EQ(out.Length(), std::strlen(out.Data()) + 1);
    // The bound counts input characters, not output: two are read, 'a' and '|', and three are
    // written.
    ASSERT_TRUE(escaper.Escape("a|bc", 2, &out));
    EXPECT_STREQ(out.Data(), "a\\|");
    ASSERT_TRUE(escaper.Unescape("a\\|b\\\\c\\", &out));
    EXPECT_STREQ(out.Data(), "a|b\\c");
    ASSERT_TRUE(escaper.Unescape("a\\|b", 3, &out));
    EXPECT_STREQ(out.Data(), "a|");
    // The bound of 2 ends right behind the backslash, which then has nothing to escape and is
    // dropped. With 3, as above, the '|' is still read and kept.
    ASSERT_TRUE(escaper.Unescape("a\\|b", 2, &out));
    EXPECT_STREQ(out.Data(), "a");
    ASSERT_TRUE(escaper.Unescape("ab\\", 3, &out));
    EXPECT_STREQ(out.Data(), "ab");
}

TEST(SeparatorEscaperTest, JoinOfNothingIsNull)
{
    SeparatorEscaper escaper('|', '\\');
    CArrayNoThrow<char*> texts;
    EXPECT_EQ(escaper.Join(texts), nullptr);
    char a[] = "x|y";
    char b[] = "z";
    // Each text is escaped before joining, so the '|' inside "x|y" stays distinct from the one
    // placed between the two texts.
    texts.Add(a);
    texts.Add(b);
    EXPECT_STREQ(escaper.Join(texts), "x\\|y|z");
}

TEST(SmallTextTest, GrowsPastTheNextMultipleOfTheStep)
{
    SmallText text;
    std::string bytes(400, 'x');
    // Capacity moves in steps of 128 and only when the bytes no longer fit. 128 bytes fill the
    // first step exactly, the 129th brings 256, another 127 fill that, and the 257th brings 384.
    // The last checks make sure the earlier bytes survive each move.
    ASSERT_TRUE(text.AppendBytes(bytes.data(), 128));
    EXPECT_EQ(text.Capacity(), 128u);
    ASSERT_TRUE(text.AppendByte('y'));
    EXPECT_EQ(text.Capacity(), 256u);
    ASSERT_TRUE(text.AppendBytes(bytes.data(), 127));
    EXPECT_EQ(text.Capacity(), 256u);
    ASSERT_TRUE(text.AppendByte('z'));
    EXPECT_EQ(text.Capacity(), 384u);
    EXPECT_EQ(std::string(text.Data(), 128), std::string(128, 'x'));
    EXPECT_EQ(text.Data()[128], 'y');
    EXPECT_EQ(text.Data()[256], 'z');
}

struct ExpandCase
{
    const char* message;
    const char* params;
    const char* expected;
};

// Keeps test names and messages readable.
void PrintTo(const ExpandCase& c, std::ostream* os)
{
    *os << c.message;
}

class MacroExpandTest : public testing::TestWithParam<ExpandCase>
{
};

TEST_P(MacroExpandTest, ReplacesReferences)
{
    SmallText out;
    ASSERT_TRUE(CMacroUtils::ExpandMacroStr(&out, GetParam().message, GetParam().params));
    EXPECT_STREQ(out.Data(), GetParam().expected);
    EXPECT_EQ(out.Length(), std::strlen(GetParam().expected) + 1);
}

// A reference takes the value of the first entry with exactly its name, wherever that entry
// stands; ${P} passes over ${PP}. Without such an entry it becomes empty text, and #{P} does not
// count as one. References written #{P} and an unclosed ${ are copied unchanged. Values are
// unescaped on the way: a\|b gives a|b.
INSTANTIATE_TEST_SUITE_P(
    Cases, MacroExpandTest,
    testing::Values(ExpandCase{"Path ${P} missing", "${P}=/tmp", "Path /tmp missing"},
                    ExpandCase{"Path ${P} missing", "${Q}=/tmp", "Path  missing"},
                    ExpandCase{"${A}${B}!", "${B}=2|${A}=1", "12!"},
                    ExpandCase{"${P}", "${P}=first|${P}=second", "first"},
                    ExpandCase{"${P}", "${PP}=long|${P}=short", "short"}, ExpandCase{"${P}", "#{P}=5", ""},
                    ExpandCase{"#{P}", "#{P}=5", "#{P}"}, ExpandCase{"v=${P}", "${P}=a\\|b", "v=a|b"},
                    ExpandCase{"open ${P and more", "${P}=x", "open ${P and more"},
                    ExpandCase{"${P} then ${Q", "${P}=x", "x then ${Q"}, ExpandCase{"", "${P}=x", ""}),
    [](const testing::TestParamInfo<MacroExpandTest::ParamType>& info) {
        return "case" + std::to_string(info.index);
    });

TEST(MacroExpandLimits, LongReferenceMatchesNothing)
{
    // The parameters do hold this name, so the empty result comes from the length alone. The
    // 251-character name below makes a reference of 254 characters with its marks and is still
    // found.
    std::string name(300, 'n');
    std::string message = "<${" + name + "}>";
    std::string params = "${" + name + "}=v";
    SmallText out;
    ASSERT_TRUE(CMacroUtils::ExpandMacroStr(&out, message.c_str(), params.c_str()));
    EXPECT_STREQ(out.Data(), "<>");

    std::string shortName(251, 's');
    message = "<${" + shortName + "}>";
    params = "${" + shortName + "}=v";
    ASSERT_TRUE(CMacroUtils::ExpandMacroStr(&out, message.c_str(), params.c_str()));
    EXPECT_STREQ(out.Data(), "<v>");
}

TEST(MacroExpandLimits, NullTextsFailAndOutputGrowsInLargerSteps)
{
    SmallText out;
    EXPECT_FALSE(CMacroUtils::ExpandMacroStr(&out, nullptr, ""));
    EXPECT_FALSE(CMacroUtils::ExpandMacroStr(&out, "x", nullptr));
    // 299 characters and the NUL need 300 bytes. Steps of 128 would stop at 384, so a capacity of
    // 512 shows that expansion grows its output in a larger step.
    std::string value(299, 'v');
    std::string params = "${P}=" + value;
    ASSERT_TRUE(CMacroUtils::ExpandMacroStr(&out, "${P}", params.c_str()));
    EXPECT_EQ(out.Length(), 300u);
    EXPECT_EQ(out.Capacity(), 512u);
}

// Runs body in a child as root with another real uid; the child's exit code
// carries the result.
int InChild(const std::function<int()>& body)
{
    // The child leaves through _exit, so that exit handlers and buffered output inherited from the
    // parent do not run twice. A child ended by a signal gives -1, which no body here returns.
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string NameNow()
{
    // The name comes from the heap and is the caller's to free; free accepts null as well.
    char* name = event_user_name();
    std::string s = name != nullptr ? name : "<null>";
    std::free(name);
    return s;
}

TEST(EventUserName, UidWithoutAnEntryIsWrittenInDecimal)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing the real uid needs root";
    // Searches upwards for a uid without a passwd entry, as a fixed number might be taken on some
    // machine.
    uid_t unused = 54321;
    while (getpwuid(unused) != nullptr)
        ++unused;
    std::string own = UserName();
    // The codes 1 to 5 tell which step failed. Only the real uid changes; the effective one stays
    // root, which is what allows the way back to 0. Asking three times in one process also shows
    // that the name follows the current uid and is not kept from the first call.
    EXPECT_EQ(InChild([&] {
                  if (NameNow() != own)
                      return 1;
                  if (setreuid(unused, static_cast<uid_t>(-1)) != 0)
                      return 2;
                  if (NameNow() != std::to_string(unused))
                      return 3;
                  if (setreuid(0, static_cast<uid_t>(-1)) != 0)
                      return 4;
                  return NameNow() == own ? 0 : 5;
              }),
              0);
}

TEST(EventUserName, NameOfTheRealUser)
{
    EXPECT_EQ(NameNow(), UserName());
}

} // namespace
