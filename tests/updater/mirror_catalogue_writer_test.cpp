/*
 * Checks the text of the mirror's catalogue byte for byte, from records built in memory. Module
 * and Component make the records, WriteRecords puts them in a CMirrorList and writes them through
 * a StagingFile, and the test reads update.ver afterwards. The text only reaches update.ver when
 * the StagingFile is destroyed, so each write sits in an inner scope and the comparison comes
 * after it. The last test writes the hash section instead, taking the hash from a host callback
 * or, for a custom server, from the last downloaded catalogue.
 */
#include "updater/mirror_catalogue_writer.h"
#include "updater/update_lists.h"

#include "platform/profile.h"
#include "updater/update_profile.h"
#include "updater/updater_context.h"
#include "updater/test_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The size is derived from the level, so level 2 gives size=102 and a section with another
// record's values shows up in the comparison. The file has a folder in front, while the catalogue
// is expected to name only the last element, as in LOADER0.nup.
_COMPONENT_INFO Module(const char* name, const char* type, int32_t level, uint64_t build, int32_t base)
{
    _COMPONENT_INFO r{};
    strcpy(r.name, name);
    strcpy(r.type, type);
    r.category = kCategoryEngine;
    r.platform = 0;
    r.versionid = 7;
    r.level = level;
    r.base = base;
    r.size = 100 + level;
    r.versionNumber = build;
    snprintf(r.file, sizeof r.file, "/mirror/%s.nup", name);
    return r;
}

// Level, base and size are -1, which stands for "not given": the expected sections have no line
// for them. The highest version holds 16 bits per part, so 0x0002000000000000 comes out as
// 2.0.0.0.
_COMPONENT_INFO Component(const char* name, uint64_t version)
{
    _COMPONENT_INFO r{};
    strcpy(r.name, name);
    r.category = kCategoryComponent;
    r.platform = 1;
    r.level = -1;
    r.base = -1;
    r.size = -1;
    r.versionNumber = version;
    r.maxVersionForPcu = 0x0002000000000000ull;
    strcpy(r.display_name, "Agent");
    strcpy(r.file, "qal0001.nup");
    return r;
}

class MirrorCatalogueWriter : public UpdTestDir
{
protected:
    // Cached profile contents are dropped before the base class tears down, so that no later read
    // is answered from this test's files.
    void TearDown() override
    {
        IniCacheClear();
        UpdTestDir::TearDown();
    }
    // Writes the records in the given order and returns the resulting file's text. An empty string
    // means that no section was written.
    std::string WriteRecords(std::vector<_COMPONENT_INFO> records, bool compat, bool components)
    {
        {
            CMirrorList list;
            for (const _COMPONENT_INFO& r : records)
                list.Add(r);
            // Declared after the list, so it is destroyed first, at the end of this scope. Reading
            // update.ver inside the scope would give the old contents.
            StagingFile staging(Path("update.ver").c_str());
            WriteMirrorCatalogue(staging, &list, compat, components);
            // Fails only for a record that is still marked as pending and is not superseded. A
            // superseded record may keep the pending mark, because the writer passes over it.
            for (long i = 0; i < list.GetSize(); ++i)
                EXPECT_TRUE((list[i].flags & (kCompSuperseded | kCompWritePending)) != kCompWritePending)
                    << list[i].name;
        }
        return Read("update.ver");
    }
};

// Each base is the build of the level below: 0, then 10, then 11. That link is what makes the
// three records one chain.
const char kChain[] = "[LOADER0]\r\nplatform=x86\r\nversionid=7\r\ntype=loader\r\nfile=LOADER0.nup\r\nbuild=10\r\n"
                      "level=0\r\nbase=0\r\nsize=100\r\ncategory=engine\r\n"
                      "[LOADER1]\r\nplatform=x86\r\nversionid=7\r\ntype=loader\r\nfile=LOADER1.nup\r\nbuild=11\r\n"
                      "level=1\r\nbase=10\r\nsize=101\r\ncategory=engine\r\n"
                      "[LOADER2]\r\nplatform=x86\r\nversionid=7\r\ntype=loader\r\nfile=LOADER2.nup\r\nbuild=12\r\n"
                      "level=2\r\nbase=11\r\nsize=102\r\ncategory=engine\r\n";

TEST_F(MirrorCatalogueWriter, ChainComesOutInLevelOrderWhateverTheRecordOrder)
{
    // Given as levels 2, 0, 1, so copying the list order would fail the comparison.
    std::vector<_COMPONENT_INFO> records = {Module("LOADER2", "loader", 2, 12, 11),
                                            Module("LOADER0", "loader", 0, 10, 0),
                                            Module("LOADER1", "loader", 1, 11, 10)};
    EXPECT_EQ(WriteRecords(records, false, false), kChain);
}

TEST_F(MirrorCatalogueWriter, ComponentWithoutVersionTextWritesItsPackedVersion)
{
    _COMPONENT_INFO agent = Component("AGENT_WINNT64_1033", 0x0001000200030004ull);
    agent.language = 1033;
    strcpy(agent.date, "2026-01-02");
    std::string expected = "[AGENT_WINNT64_1033]\r\nplatform=WINNT64\r\nlanguage=1033\r\nversion=1.2.3.4\r\n"
                           "buildMS=65538\r\nbuildLS=196612\r\nMaxVersionForPCU=2.0.0.0\r\ndate=2026-01-02\r\n"
                           "display_name=Agent\r\nfile=qal0001.nup\r\nagreed=1\r\ncategory=component\r\n"
                           "[PCUVER]\r\nfile=update.ver\r\n";
    EXPECT_EQ(WriteRecords({agent}, false, true), expected);
}

TEST_F(MirrorCatalogueWriter, RecordsTheirRulesLeaveOut)
{
    // Each case: the records, with the compatibility list, with components, the file.
    struct Case
    {
        const char* what;
        std::vector<_COMPONENT_INFO> records;
        bool compat;
        bool components;
        std::string expected;
    };
    // With level, base and size at -1 and build 0, none of those four lines is expected. The path
    // mixes both kinds of separator, and only eng.nup may remain of it.
    _COMPONENT_INFO preliminary = Module("preliminary_ENGINE0", "engine", -1, 0, -1);
    strcpy(preliminary.file, "C:\\dir\\sub/eng.nup");
    preliminary.size = -1;
    // A superseded record gets no section, but the closing COMPATLIST and PCUVER sections depend
    // on the two switches alone and still appear.
    _COMPONENT_INFO gone = Module("LOADER0", "loader", 0, 10, 0);
    gone.flags = kCompSuperseded;
    _COMPONENT_INFO unknown = Module("OTHER", "other", -1, 0, -1);
    unknown.category = kCategoryNone;
    // In the last case level 2 has base 11, but no level 1 with build 11 exists, so the chain
    // stops after L0 and L2 is left out.
    std::vector<Case> cases = {
        {"prefix dropped, last path element", {preliminary}, false, false,
         "[ENGINE0]\r\nplatform=x86\r\nversionid=7\r\ntype=engine\r\nfile=eng.nup\r\ncategory=engine\r\n"},
        {"all superseded", {gone}, true, true,
         "[COMPATLIST]\r\nfile=mod_compat.mod\r\n[PCUVER]\r\nfile=update.ver\r\n"},
        {"components left out", {Component("AGENT", 1), gone}, true, false,
         "[COMPATLIST]\r\nfile=mod_compat.mod\r\n"},
        {"unknown category", {unknown}, false, false, ""},
        {"a gap ends the chain",
         {Module("L0", "l", 0, 10, 0), Module("L2", "l", 2, 12, 11)},
         false, false,
         "[L0]\r\nplatform=x86\r\nversionid=7\r\ntype=l\r\nfile=L0.nup\r\nbuild=10\r\nlevel=0\r\nbase=0\r\n"
         "size=100\r\ncategory=engine\r\n"},
    };
    for (Case& c : cases) {
        // A writer that writes nothing leaves the existing catalogue in place, so without this the
        // case expecting an empty text would read the previous case's file.
        std::filesystem::remove(Path("update.ver"));
        EXPECT_EQ(WriteRecords(c.records, c.compat, c.components), c.expected) << c.what;
    }
}

TEST_F(MirrorCatalogueWriter, EntriesThatDoNotFitLeaveTheRecordOutWhole)
{
    _COMPONENT_INFO loader = Module("LOADER0", "loader", 0, 10, 0);
    // Each entry ends with a zero byte. The literal's own terminator, counted by sizeof, adds the
    // second zero that ends the whole block.
    static const char kEntries[] = "platform=x86\0versionid=7\0type=loader\0file=LOADER0.nup\0build=10\0level=0\0"
                                   "base=0\0size=100\0category=engine\0";
    const std::string whole(kEntries, sizeof kEntries);
    // The eight extra bytes are guards: the writer is told a smaller size, and an 'x' that changes
    // behind it shows an overrun.
    std::vector<char> buffer(whole.size() + 8, 'x');
    {
        StagingFile staging(Path("update.ver").c_str());
        WriteCatalogueSection(staging, loader, buffer.data(), static_cast<uint32_t>(whole.size()));
        EXPECT_EQ(std::string(buffer.data(), whole.size()), whole);
        EXPECT_EQ(buffer[whole.size()], 'x');
        // The new name tells the second attempt's section from the first one's, as the rest of the
        // record is the same.
        strcpy(loader.name, "CUT");
        std::fill(buffer.begin(), buffer.end(), 'x');
        // One byte short, so the final zero no longer fits. The record must be dropped whole, not
        // written with its last entry cut.
        WriteCatalogueSection(staging, loader, buffer.data(), static_cast<uint32_t>(whole.size() - 1));
        EXPECT_EQ(buffer[whole.size() - 1], 'x');
    }
    // The expected text is the part of kChain before [LOADER1], that is the LOADER0 section alone,
    // with no trace of CUT.
    EXPECT_EQ(Read("update.ver"), std::string(kChain, strstr(kChain, "[LOADER1]")));
}

TEST_F(MirrorCatalogueWriter, OldCatalogueStaysUntilTheStagingFileGoes)
{
    Write("update.ver", "[OLD]\r\nfile=a\r\n");
    // A leftover from an interrupted write. It must be gone as soon as the StagingFile exists, or
    // new sections could end up behind stale text.
    Write("update.ver.new", "stale");
    {
        StagingFile staging(Path("update.ver").c_str());
        EXPECT_FALSE(Exists("update.ver.new"));
        CMirrorList list;
        list.Add(Module("LOADER0", "loader", 0, 10, 0));
        WriteMirrorCatalogue(staging, &list, false, false);
        // Sections have been written by now, yet a reader still sees the complete old catalogue.
        EXPECT_EQ(Read("update.ver"), "[OLD]\r\nfile=a\r\n");
    }
    EXPECT_FALSE(Exists("update.ver.new"));
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(Read("update.ver").rfind("[LOADER0]\r\n", 0), 0u);
    EXPECT_EQ(ProfileGetInt("LOADER0", "build", 0, Path("update.ver").c_str()), 10);

    // Nothing written: the rename fails and the catalogue stays.
    { StagingFile staging(Path("update.ver").c_str()); }
    // The build is still 10, so an unused StagingFile does not replace a good catalogue with an
    // empty one.
    EXPECT_EQ(ProfileGetInt("LOADER0", "build", 0, Path("update.ver").c_str()), 10);
}

} // namespace

namespace {

// Plays the host that supplies the hash. The argument points to the result to return, so the test
// can change the answer between calls without replacing the callback.
uint32_t HashAnswer(uint32_t kind, void* record, void* argument)
{
    if (kind != 4)
        return 1;
    // Byte i is i * 17 cut to eight bits: 15 gives FF, and 16 gives 272, which becomes 10. That
    // produces the expected text 0011...FF10213243.
    for (uint8_t i = 0; i < 20; ++i)
        static_cast<uint8_t*>(record)[i] = static_cast<uint8_t>(i * 17);
    return *static_cast<uint32_t*>(argument);
}

TEST_F(MirrorCatalogueWriter, UpHashComesFromTheHostOrTheCustomServersCatalogue)
{
    UpdaterContext* context = UpdaterCreate(Path("data").c_str(), Path("modules").c_str(), "", "", 1);
    ASSERT_NE(context, nullptr);
    UpdateProfile profile{};
    strcpy(profile.server, "AUTOSELECT");
    // The context keeps a pointer to this local profile, so it has to be destroyed before the
    // function returns.
    context->profile = &profile;
    MirrorSettings settings{};
    uint32_t answer = 0;
    settings.callback = HashAnswer;
    settings.callbackArgument = &answer;
    {
        StagingFile staging(Path("update.ver").c_str());
        EXPECT_EQ(WriteUpHash(staging, context, &settings), 0u);
    }
    EXPECT_EQ(Read("update.ver"), "[UP_HASH]\r\nhash=00112233445566778899AABBCCDDEEFF10213243\r\n");
    // From here the host refuses. It still fills in the hash bytes, so the result code alone must
    // keep the section from being written.
    answer = 1;
    {
        StagingFile staging(Path("update.ver").c_str());
        EXPECT_EQ(WriteUpHash(staging, context, &settings), 8706u);
        EXPECT_EQ(WriteUpHash(staging, context, nullptr), 8706u);
    }
    // Both refused calls wrote nothing, so the first hash is still there. It starts at offset 11,
    // after the nine characters of [UP_HASH] and the line end.
    EXPECT_EQ(Read("update.ver").find("hash=0011"), 11u);

    // A custom server: the last catalogue's own hash, the host not asked.
    strcpy(profile.server, "http://custom.test/");
    // The counter lives outside the context and affects how other tests' servers are treated, so
    // its value is saved and put back at the end.
    uint32_t fetches = catalogueFetches;
    catalogueFetches = 1;
    // An empty hash value has to count as no hash at all: the call fails and no section is
    // written.
    for (const char* last : {"[UP_HASH]\r\nhash=C0FFEE\r\n", "[UP_HASH]\r\nhash=\r\n"}) {
        std::filesystem::remove(Path("update.ver"));
        // Both rounds use the same catalogue path with different contents, so a cached first
        // version could answer for the second.
        IniCacheClear();
        std::filesystem::create_directories(std::filesystem::path(context->lastCatalogue).parent_path());
        std::ofstream(context->lastCatalogue, std::ios::binary) << last;
        bool has = strstr(last, "C0FFEE") != nullptr;
        {
            StagingFile staging(Path("update.ver").c_str());
            EXPECT_EQ(WriteUpHash(staging, context, nullptr), has ? 0u : 8706u) << last;
        }
        EXPECT_EQ(Exists("update.ver") ? Read("update.ver") : "", has ? "[UP_HASH]\r\nhash=C0FFEE\r\n" : "");
    }
    catalogueFetches = fetches;
    UpdaterDestroy(context);
}

} // namespace
