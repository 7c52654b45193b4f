/*
 * Checks how an update.ver catalogue, an INI text, becomes component records, section lists and
 * decoded data files, and how a section is cut out of it. Nearly every test writes its own
 * catalogue into the test directory, runs one reader on that path and compares the outcome with
 * fixed values. The tests share one file name and an INI cache that outlives a single read, so the
 * cache has to be cleared whenever the text changes.
 */
#include "updater/catalogue_file.h"
#include "updater/component_info.h"
#include "updater/updater_result.h"

#include "platform/profile.h"
#include "updater/test_dir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

namespace {

class Catalogue : public UpdTestDir
{
protected:
    void TearDown() override
    {
        // The call takes no path, so it also drops what the tests read under other names.
        IniCacheClear();
        UpdTestDir::TearDown();
    }
    std::string Make(const std::string& text)
    {
        // The path is the same on every call, so text cached under it could answer for the new
        // content; loops such as the one in ReverseLevels rewrite the file each round.
        IniCacheClear();
        Write("update.ver", text);
        return Path("update.ver");
    }
    // The last argument of 0 asks for a record written from scratch. LinkRecords passes 1 instead,
    // to read into a record that already holds a name.
    _COMPONENT_INFO ReadSection(const std::string& path, const char* section, uint32_t* result)
    {
        _COMPONENT_INFO record;
        // With 0x5A in each byte beforehand, an expected 0, -1 or empty string can only come from
        // the reader having written it.
        memset(&record, 0x5A, sizeof record);
        *result = ComponentInfoRead(path.c_str(), section, &record, 0);
        return record;
    }
};

TEST_F(Catalogue, KeyDefaultsAndCuts)
{
    // Longer than the record takes: of these 100 characters the first 63 are expected back.
    std::string longType(100, 't');
    std::string path = Make("[loader]\ncategory=engine\n"
                            "[named]\nname=\nfile=x.nup\ncategory=module\ntype=" +
                            longType + "\ndate=2024-01-02-extra\n");
    uint32_t result;
    _COMPONENT_INFO r = ReadSection(path, "loader", &result);
    EXPECT_EQ(result, 1u);
    // Without a name key the section's own name is used.
    EXPECT_STREQ(r.name, "loader");
    EXPECT_EQ(r.category, kCategoryEngine);
    EXPECT_EQ(r.platform, 0);
    // Missing numbers do not all read alike. Level, base and size give -1, which keeps an absent
    // key apart from a written 0, while platform, versionid and flags give 0.
    EXPECT_EQ(r.level, -1);
    EXPECT_EQ(r.base, -1);
    EXPECT_EQ(r.size, -1);
    EXPECT_EQ(r.versionid, 0);
    EXPECT_EQ(r.versionNumber, 0u);
    EXPECT_EQ(r.flags, 0u);
    EXPECT_STREQ(r.file, "");
    EXPECT_STREQ(r.localPath, "");

    r = ReadSection(path, "named", &result);
    // A name key that is present but empty counts as absent, so the section name steps in again.
    EXPECT_STREQ(r.name, "named");
    EXPECT_EQ(std::string(r.type), longType.substr(0, 63));
    // Ten characters are kept, the length of yyyy-mm-dd; "-extra" is cut off.
    EXPECT_STREQ(r.date, "2024-01-02");
    EXPECT_STREQ(r.file, "x.nup");
}

TEST_F(Catalogue, CategoryAndPlatformMapping)
{
    // Category words match in any case, and "module" maps to the engine category just as "engine"
    // does. The platform word is read according to the category: "x64" gives 1 for a module but 0
    // for a component, where "WINNT64" gives 1 and "9x" gives 2. An unknown or empty category
    // makes the read answer 0, and the platform then stays 0 even with "x64" present.
    struct Case
    {
        const char* category;
        const char* platform; // NULL: no key
        uint32_t result;
        uint32_t mapped;
        int32_t platformValue;
    } cases[] = {
        {"engine", nullptr, 1, kCategoryEngine, 0},       {"Module", "x64", 1, kCategoryEngine, 1},
        {"ENGINE", "x86", 1, kCategoryEngine, 0},         {"module", "arm", 1, kCategoryEngine, 0},
        {"component", nullptr, 1, kCategoryComponent, 0}, {"component", "WINNT64", 1, kCategoryComponent, 1},
        {"Component", "9x", 1, kCategoryComponent, 2},    {"component", "x64", 1, kCategoryComponent, 0},
        {"driver", "x64", 0, kCategoryNone, 0},           {"", nullptr, 0, kCategoryNone, 0},
    };
    std::string text;
    int i = 0;
    for (const Case& c : cases) {
        text += "[s" + std::to_string(i++) + "]\ncategory=" + c.category + "\n";
        if (c.platform != nullptr)
            text += std::string("platform=") + c.platform + "\n";
        // Keeps a filled key in the section even where the category is empty and the platform
        // absent, so that the answer 0 is due to the category and not to an empty section.
        text += "group=g\n";
    }
    std::string path = Make(text);
    // Counting starts over so that section s0 meets the first case again, s1 the second, and so
    // on.
    i = 0;
    for (const Case& c : cases) {
        std::string section = "s" + std::to_string(i++);
        uint32_t result;
        _COMPONENT_INFO r = ReadSection(path, section.c_str(), &result);
        EXPECT_EQ(result, c.result) << section;
        EXPECT_EQ(r.category, c.mapped) << section;
        EXPECT_EQ(r.platform, c.platformValue) << section;
    }
}

TEST_F(Catalogue, VersionOrderHasASignedHighWord)
{
    // The high 32 bits are compared first and the low ones decide only on a tie: 0x00020004 is
    // below 0x00020005 however large its low word. In the last case the minimum's high word is -1,
    // so version 0 is not below it.
    struct Case
    {
        uint64_t version;
        uint64_t minimum;
        bool notBelow;
    } cases[] = {
        {0x0002000500000000ull, 0x0002000500000000ull, true},
        {0x0002000500000001ull, 0x0002000500000000ull, true},
        {0x0002000400FFFFFFull, 0x0002000500000000ull, false},
        // The low word is unsigned: 0x80000000 is above 1.
        {0x0000000180000000ull, 0x0000000100000001ull, true},
        // The high word is signed: a negative buildMS is below any other.
        {0xFFFFFFFF00000000ull, 0x0000000000000000ull, false},
        {0x0000000000000000ull, 0xFFFFFFFFFFFFFFFFull, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VersionNotBelow(c.version, c.minimum), c.notBelow) << std::hex << c.version << " " << c.minimum;
}

TEST_F(Catalogue, VersionPacking)
{
    struct Case
    {
        const char* text;
        uint64_t packed;
    } cases[] = {
        {"3.0.621.0", 0x00030000026D0000ull}, {"1.2.3", 0x0001000200030000ull},     {"", 0},
        {"7", 0x0007000000000000ull},         {"1.2.3.4.5", 0x0001000200030004ull},
    };
    for (const Case& c : cases) {
        // Starting from 1 shows that an empty text really writes 0 instead of leaving the output
        // alone.
        uint64_t out = 1;
        VersionQuadParse(c.text, &out);
        EXPECT_EQ(out, c.packed) << c.text;
    }

    // Four ways to state a version: a text, two 32-bit halves in buildMS and buildLS, a single
    // build number for an engine, and a negative high half.
    std::string path = Make("[pcu]\ncategory=component\nversion=3.0.621.0\nMaxVersionForPCU=2.9\n"
                            "[pcu2]\ncategory=component\nbuildMS=3\nbuildLS=7\nMaxVersionForPCU=9.9\n"
                            "[eng]\ncategory=engine\nbuild=-2\nbuildMS=5\n"
                            "[neg]\ncategory=component\nbuildMS=-1\nbuildLS=0\n");
    uint32_t result;
    _COMPONENT_INFO r = ReadSection(path, "pcu", &result);
    EXPECT_EQ(r.versionNumber, 0x00030000026D0000ull);
    EXPECT_EQ(r.maxVersionForPcu, 0x0002000900000000ull);
    EXPECT_EQ(r.flags, kCompVersioned);
    r = ReadSection(path, "pcu2", &result);
    EXPECT_EQ(r.versionNumber, 0x0000000300000007ull);
    // This section gives its version in halves and not as a version text, and its MaxVersionForPCU
    // of 9.9 is not taken over.
    EXPECT_EQ(r.maxVersionForPcu, 0u);
    r = ReadSection(path, "eng", &result);
    // -2 becomes the 32-bit value 0xFFFFFFFE and is widened without its sign, so the number is
    // positive and the versioned flag is set. The engine's buildMS=5 adds nothing to the upper
    // half.
    EXPECT_EQ(r.versionNumber, 0xFFFFFFFEull);
    EXPECT_EQ(r.flags, kCompVersioned);
    r = ReadSection(path, "neg", &result);
    EXPECT_EQ(r.versionNumber, 0xFFFFFFFF00000000ull);
    EXPECT_EQ(r.flags, 0u); // negative as a signed 64-bit number
}

TEST_F(Catalogue, ReverseLevels)
{
    // The level is the number at the end of a name that starts with upper-case REVERSE_. The name
    // key counts here, not just the section name, so section X gets 7. An explicit level key wins,
    // even with 0. Without digits, or with a number too large for 32 bits such as 12345678901, the
    // level stays at -1.
    struct Case
    {
        const char* section;
        const char* extra;
        int32_t level;
    } cases[] = {
        {"REVERSE_LOADER12", "", 12},  {"REVERSE_ENGINE3", "", 3},       {"REVERSE_LOADER12", "level=0\n", 0},
        {"reverse_loader4", "", -1},   {"REVERSE_LOADER", "", -1},       {"ENGINE5", "", -1},
        {"X", "name=REVERSE_X7\n", 7}, {"REVERSE_Y12345678901", "", -1},
    };
    for (const Case& c : cases) {
        // One file per case, since REVERSE_LOADER12 occurs twice with different keys.
        std::string path = Make(std::string("[") + c.section + "]\ncategory=engine\n" + c.extra);
        uint32_t result;
        _COMPONENT_INFO r = ReadSection(path, c.section, &result);
        EXPECT_EQ(r.level, c.level) << c.section << " " << c.extra;
    }
}

TEST_F(Catalogue, LinkRecords)
{
    // A ver key turns a section into a link: the record's file takes the key's value, and the
    // category and build beside it are not read.
    std::string path = Make("[link]\nver=http://other.example/update.ver\ncategory=engine\nbuild=9\n"
                            "[keep]\nname=Kept\nver=sub/update.ver\n");
    uint32_t result;
    _COMPONENT_INFO r = ReadSection(path, "link", &result);
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(r.flags, kCompLink);
    EXPECT_STREQ(r.file, "http://other.example/update.ver");
    EXPECT_STREQ(r.name, "link");
    EXPECT_EQ(r.category, 0u);
    EXPECT_EQ(r.versionNumber, 0u);
    // A link's level is 0, not the -1 that other sections get for a missing level.
    EXPECT_EQ(r.level, 0);

    _COMPONENT_INFO kept;
    // Zeroed rather than filled with junk, because with a last argument of 1 the contents before
    // the call matter: the name "mine" survives the section's "Kept", while the file is still
    // filled in.
    memset(&kept, 0, sizeof kept);
    strcpy(kept.name, "mine");
    EXPECT_EQ(ComponentInfoRead(path.c_str(), "keep", &kept, 1), 1u);
    EXPECT_STREQ(kept.name, "mine");
    EXPECT_STREQ(kept.file, "sub/update.ver");
}

TEST_F(Catalogue, NothingToReadStillGivesAFreshRecord)
{
    // Readers take a record by its flags after the call, whatever it answered.
    for (const char* section : {"link", static_cast<const char*>(nullptr)}) {
        _COMPONENT_INFO r;
        memset(&r, 0x5A, sizeof r);
        // Each round leaves out one argument: first the path, then the section.
        EXPECT_EQ(ComponentInfoRead(section != nullptr ? nullptr : "/absent.ver", section, &r, 0), 0u);
        EXPECT_EQ(r.flags, 0u);
        EXPECT_EQ(r.name[0], 0);
        EXPECT_EQ(r.file[0], 0);
    }
}

TEST_F(Catalogue, DisplayNameDecoding)
{
    // Both %E9 and %u00E9 stand for the character U+00E9, and %41 for "A". The result is written
    // in the locale's encoding, so U+00E9 becomes the two bytes C3 A9 in UTF-8. A percent sign
    // with no digits after it stays as it is.
    std::string path = Make("[a]\ncategory=component\ndisplay_name=Caf%E9 %u00E9t%41\n"
                            "[b]\ncategory=component\ndisplay_name=100%\n");
    const char* saved = setlocale(LC_ALL, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string it returned.
    std::string previous = saved != nullptr ? saved : "C";
    // A setlocale that fails changes nothing, so leaving the test here needs no restoring.
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    uint32_t result;
    _COMPONENT_INFO r = ReadSection(path, "a", &result);
    EXPECT_STREQ(r.display_name, "Caf\xC3\xA9 \xC3\xA9tA");
    r = ReadSection(path, "b", &result);
    EXPECT_STREQ(r.display_name, "100%");
    // The C locale cannot write U+00E9: the name stays empty.
    setlocale(LC_ALL, "C");
    r = ReadSection(path, "a", &result);
    EXPECT_STREQ(r.display_name, "");
    // The locale belongs to the whole process and would otherwise carry over into later tests.
    setlocale(LC_ALL, previous.c_str());
}

TEST_F(Catalogue, EngineSectionFindNewest)
{
    // Two sections are decoys with higher ids: ENGINE_D has another category, and ENGIN lacks the
    // full prefix. The prefix matches in any case. engine_b and ENGINE_C share id 9, and the
    // answer is the one with version 2.1.
    std::string path = Make("[ENGINE_A]\ncategory=engine\nversion=1.0\nversionid=5\n"
                            "[engine_b]\ncategory=engine\nversion=2.0\nversionid=9\n"
                            "[ENGINE_C]\ncategory=engine\nversion=2.1\nversionid=9\n"
                            "[ENGINE_D]\ncategory=other\nversion=9.9\nversionid=99\n"
                            "[ENGIN]\ncategory=engine\nversion=8.8\nversionid=88\n");
    uint32_t id = 0;
    char text[32];
    EXPECT_EQ(EngineSectionFindNewest(path.c_str(), &id, text, sizeof text), 0);
    EXPECT_EQ(id, 9u);
    EXPECT_STREQ(text, "2.1");
    // Unusable arguments give -1, while a catalogue without a matching section and a missing file
    // both give -3.
    EXPECT_EQ(EngineSectionFindNewest(path.c_str(), &id, text, 0), -1);
    EXPECT_EQ(EngineSectionFindNewest(nullptr, &id, text, sizeof text), -1);
    std::string none = Make("[loader]\ncategory=engine\n");
    EXPECT_EQ(EngineSectionFindNewest(none.c_str(), &id, text, sizeof text), -3);
    EXPECT_EQ(EngineSectionFindNewest(Path("missing").c_str(), &id, text, sizeof text), -3);
}

TEST_F(Catalogue, ComponentSectionsList)
{
    std::string path = Make("[PCU_WIN32_1033]\ncategory=component\nplatform=WINNT64\nlanguage=1033\n"
                            "version=1.2.3.4\ndisplay_name=Product\n"
                            "[loader]\ncategory=engine\n"
                            "[plain]\ncategory=Component\nbuildMS=1\nbuildLS=2\n");
    // Without a buffer the call only counts; the engine section is not among the two.
    EXPECT_EQ(ComponentSectionsList(path.c_str(), nullptr, 0), 2);
    std::vector<ComponentSummary> out(3);
    memset(out.data(), 0x5A, out.size() * sizeof out[0]);
    // The size is in bytes. Room for one entry where two are needed gives -2, empties the first
    // entry and leaves the second untouched.
    EXPECT_EQ(ComponentSectionsList(path.c_str(), out.data(), sizeof(ComponentSummary)), -2);
    EXPECT_EQ(out[0].section[0], 0);
    EXPECT_EQ(out[1].section[0], 0x5A);
    EXPECT_EQ(ComponentSectionsList(path.c_str(), out.data(), 3 * sizeof(ComponentSummary)), 2);
    EXPECT_STREQ(out[0].section, "PCU_WIN32_1033");
    // The prefix is the section name up to its first underscore, or the whole name if it has none.
    EXPECT_STREQ(out[0].prefix, "PCU");
    EXPECT_STREQ(out[0].displayName, "Product");
    EXPECT_EQ(out[0].platform, 1u);
    EXPECT_EQ(out[0].language, 1033u);
    EXPECT_EQ(out[0].versionNumber, 0x0001000200030004ull);
    EXPECT_STREQ(out[1].prefix, "plain");
    EXPECT_EQ(out[1].versionNumber, 0x0000000100000002ull);
    // The entry after the last one is emptied, which marks the end for a reader without the count.
    EXPECT_EQ(out[2].section[0], 0);
    EXPECT_EQ(ComponentSectionsList(Path("missing").c_str(), nullptr, 0), -1);
}

TEST_F(Catalogue, SectionListsAreNotCut)
{
    std::string text;
    // The 3000 names with their ending zeros come to about 125,000 bytes. The highest id is in the
    // last section, so a list cut short would yield a smaller one.
    for (int i = 0; i < 3000; ++i)
        text += "[ENGINE_" + std::string(30, 'x') + std::to_string(i) +
                "]\ncategory=engine\nversionid=" + std::to_string(i) + "\nversion=" + std::to_string(i) +
                "\n";
    std::string path = Make(text);
    uint32_t id = 0;
    char version[32];
    ASSERT_EQ(EngineSectionFindNewest(path.c_str(), &id, version, sizeof version), 0);
    EXPECT_EQ(id, 2999u);
}

TEST_F(Catalogue, EmbeddedFiles)
{
    // Chunks are numbered from data0000, decoded and joined: SGVs is "Hel" and bG8= is "lo".
    // Reading ends at the first number that is missing or empty, so data0003 is not reached
    // without data0002, and a lone data0001 gives an empty file. A character outside base64 leaves
    // no file at all.
    struct Case
    {
        const char* chunks;
        uint32_t result;
        const char* content; // NULL: no output file
    } cases[] = {
        {"data0000=SGVs\ndata0001=bG8=\n", kUpdOk, "Hello"},
        {"data0000=SGVs\ndata0001=bG8g\ndata0003=d29y\n", kUpdOk, "Hello "},
        {"data0000=SGVs\ndata0001=\ndata0002=bG8=\n", kUpdOk, "Hel"},
        {"data0000=SGV*s\n", kUpdBadBase64, nullptr},
        {"data0001=SGVs\n", kUpdOk, ""},
        {"data0000=\"SGVsbG8=\"\n", kUpdOk, "Hello"},
    };
    for (const Case& c : cases) {
        std::string path = Make(std::string("[COMPATLIST]\nfile=compat\n[compat]\n") + c.chunks);
        std::string out = Path("out.dat");
        // Removes the previous round's output, so that the check for existence speaks of this
        // round alone.
        std::filesystem::remove(out);
        EXPECT_EQ(IniReadDataBlob("compat", out.c_str(), path.c_str()), c.result) << c.chunks;
        EXPECT_EQ(Exists("out.dat"), c.content != nullptr) << c.chunks;
        if (c.content != nullptr) {
            EXPECT_EQ(Read("out.dat"), c.content) << c.chunks;
        }
    }
    std::string path = Make("[compat]\ndata0000=SGVs\n");
    EXPECT_EQ(IniReadDataBlob("compat", Path("no/such/dir/out").c_str(), path.c_str()), kUpdCannotCreate);
}

TEST_F(Catalogue, LongChunksAreReadWhole)
{
    // 3000 characters decode to 2250 bytes and the second chunk adds 3, which also shows that
    // reading goes on after the long line.
    std::string payload(3000, 'A');
    std::string path = Make("[blob]\ndata0000=" + payload + "\ndata0001=QUFB\n");
    EXPECT_EQ(IniReadDataBlob("blob", Path("out").c_str(), path.c_str()), kUpdOk);
    EXPECT_EQ(Read("out").size(), 3000u / 4 * 3 + 3);
}

TEST_F(Catalogue, RemoveSection)
{
    // A section of about 9,000 bytes whose values begin with a bracket, to be removed as one
    // piece.
    std::string big;
    for (int i = 0; i < 400; ++i)
        big += "data" + std::to_string(i) + "=[x] value " + std::to_string(i) + "\r\n";
    // Section names match whole and in any case: "B" removes [b], but "a" leaves [ab]. Brackets
    // inside a value start no section, and a section that is not there leaves the file as it was,
    // with kUpdOk.
    struct Case
    {
        const char* section;
        std::string before;
        std::string after;
    } cases[] = {
        {"b", "[a]\nk=1\n[b]\nk=2\n[c]\nk=3\n", "[a]\nk=1\n[c]\nk=3\n"},
        {"B", "[a]\r\nk=1\r\n[b]\r\nk=2\r\n", "[a]\r\nk=1\r\n"},
        {"a", "[a]\nurl=http://[::1]/x\n[b]\nk=2\n", "[b]\nk=2\n"},
        {"big", "[big]\r\n" + big + "[after]\r\nk=1\r\n", "[after]\r\nk=1\r\n"},
        {"missing", "[a]\nk=1\n", "[a]\nk=1\n"},
        {"a", "[ab]\nk=1\n[a]\nk=2\n", "[ab]\nk=1\n"},
        {"k", "[a]\nx=[k]\n", "[a]\nx=[k]\n"},
    };
    for (const Case& c : cases) {
        std::string path = Make(c.before);
        char value[8];
        // Reads the file before the removal, so that it may be cached; the same read afterwards
        // must not answer with the old value.
        ProfileGetString(c.section, "k", "none", value, sizeof value, path.c_str());
        EXPECT_EQ(IniRemoveSection(c.section, path.c_str()), kUpdOk) << c.section;
        EXPECT_EQ(Read("update.ver"), c.after) << c.section;
        ProfileGetString(c.section, "k", "none", value, sizeof value, path.c_str());
        if (c.before != c.after) {
            EXPECT_STREQ(value, "none") << c.section;
        }
    }
    // Unlike a missing section, a missing file is an error.
    EXPECT_EQ(IniRemoveSection("a", Path("missing.ver").c_str()), kUpdCannotOpen);
}

} // namespace
