/*
 * Checks the functions that fill, search and change the updater's component lists. Tests that need
 * a catalogue write a small one into the test folder and run a reader on it; the others build the
 * list by hand with Rec, whose arguments run name, type, level, build, base and then optional
 * flags and category. Expected results are mostly list positions, so the order of the Add calls is
 * part of each test. Superseded records and names differing in case or prefix turn up throughout,
 * because the functions treat them differently.
 */
#include "updater/update_lists.h"

#include "base/crc32.h"
#include "updater/list_records.h"
#include "updater/test_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class UpdateListsTest : public UpdTestDir
{
protected:
    std::string Catalogue(const std::string& text)
    {
        // The number grows before use, so the first catalogue of a test is cat1.ver; the link test
        // reads the file back under that name.
        std::string name = "cat" + std::to_string(++files_) + ".ver";
        Write(name, text);
        return Path(name);
    }
    int files_ = 0;
};

// The CONTINUOUS sections stand in the order 2, 1 to tell file order from sorted order. The
// lower-case loader section has no category and is still expected, so neither case nor a missing
// category keeps a section out of the prefix readers.
const char* const kPrefixed = "[CONTINUOUS_ENGINE_2]\r\ncategory=engine\r\ntype=engine\r\nbuild=20\r\n"
                              "[ENGINE0]\r\ncategory=engine\r\ntype=engine\r\nbuild=10\r\nfile=e0.nup\r\n"
                              "[REVERSE_ENGINE3]\r\ncategory=engine\r\ntype=engine\r\nbuild=9\r\n"
                              "[continuous_loader_1]\r\nnote=no category\r\n"
                              "[PRELIMINARY_ENGINE0]\r\ncategory=engine\r\ntype=engine\r\nbuild=30\r\n"
                              "[CONTINUOUS_ENGINE_1]\r\ncategory=engine\r\ntype=engine\r\nbuild=21\r\n";

TEST_F(UpdateListsTest, PrefixReadersTakeTheirSectionsInFileOrder)
{
    std::string catalogue = Catalogue(kPrefixed);
    struct Case
    {
        int32_t (*reader)(CListBase*, const char*);
        std::vector<std::string> names;
    } cases[] = {
        {ReadContinuousSections, {"CONTINUOUS_ENGINE_2", "continuous_loader_1", "CONTINUOUS_ENGINE_1"}},
        {ReadPreliminarySections, {"PRELIMINARY_ENGINE0"}},
        {ReadReverseSections, {"REVERSE_ENGINE3"}},
    };
    for (const Case& c : cases) {
        CListBase list;
        // A record already in the list shows that the readers append and return the new list size,
        // not the number added: three continuous sections give 4.
        list.Add(Rec("held", "x", 0, 1, 0));
        EXPECT_EQ(c.reader(&list, catalogue.c_str()), static_cast<int32_t>(c.names.size() + 1));
        std::vector<std::string> names = Names(list);
        names.erase(names.begin());
        EXPECT_EQ(names, c.names);
    }
    CListBase reverse;
    ReadReverseSections(&reverse, catalogue.c_str());
    EXPECT_EQ(reverse[0].level, 3) << "a reverse package's level comes from its name";
}

// Only ENGINE0 and PCU get through. AGAIN carries the name ENGINE0 and is merged into it, NOFILE
// lacks a file, NOCAT lacks a category, and CONTINUOUS_X is left out although it has both. With
// exclude set, the component PCU goes as well.
TEST_F(UpdateListsTest, OfferedSectionsAreMergedAndAllOffered)
{
    std::string catalogue =
        Catalogue("[ENGINE0]\r\ncategory=engine\r\ntype=engine\r\nbuild=10\r\nfile=a.nup\r\n"
                  "[AGAIN]\r\nname=ENGINE0\r\ncategory=engine\r\ntype=engine\r\nbuild=99\r\n"
                  "file=b.nup\r\n"
                  "[NOFILE]\r\ncategory=engine\r\ntype=nofile\r\nbuild=5\r\n"
                  "[NOCAT]\r\ntype=nocat\r\nfile=c.nup\r\n"
                  "[PCU]\r\ncategory=component\r\nversion=1.2.3.4\r\nfile=p.nup\r\n"
                  "[CONTINUOUS_X]\r\ncategory=engine\r\nfile=x.nup\r\nbuild=3\r\n");
    for (bool exclude : {false, true}) {
        CListBase list;
        list.Add(Rec("before", "before", 0, 1, 0));
        int32_t count = ReadOfferedSections(&list, catalogue.c_str(), exclude);
        std::vector<std::string> want = {"before", "ENGINE0"};
        if (!exclude)
            want.push_back("PCU");
        EXPECT_EQ(Names(list), want);
        EXPECT_EQ(count, static_cast<int32_t>(want.size()));
        EXPECT_EQ(list[1].versionNumber, 10u) << "the first section of a name wins";
        EXPECT_STREQ(list[1].file, "a.nup");
        // The loop starts at 0 on purpose: the record that was in the list before the call is
        // marked as offered too.
        for (long i = 0; i < list.GetSize(); ++i)
            EXPECT_NE(list[i].flags & kCompOffered, 0u) << list[i].name;
    }
}

// MergeRecord looks for a live record of the same name, ignoring case and a PRELIMINARY_ prefix on
// the list's side. If it finds one it adds the flags there and keeps the old version; otherwise it
// appends the record. Either way it returns the list size.
TEST_F(UpdateListsTest, MergeRecordPrecedence)
{
    CListBase list;
    list.Add(Rec("PRELIMINARY_ENGINE", "engine", 0, 5, 0));
    list.Add(Rec("LOADER", "loader", 0, 7, 0, kCompSuperseded));
    // Builds 9 and 11 are absorbed by records 0 and 2, whose versions stay 5 and 8. In the last
    // step the list's name is stripped to ENGINE but the incoming one stays PRELIMINARY_ENGINE, so
    // the two differ and a fifth record appears.
    struct Step
    {
        const char* name;
        uint64_t build;
        uint32_t addFlags;
        int32_t count;
        long target; // where the flags land
    } steps[] = {
        {"engine", 9, kCompSelected, 2, 0}, // merges into PRELIMINARY_ENGINE
        {"LOADER", 8, kCompOffered, 3, 2},  // a superseded namesake does not absorb it
        {"loader", 11, kCompMirrorNeeded, 3, 2},
        {"ENGINE_X", 1, 0, 4, 3},
        {"PRELIMINARY_ENGINE", 12, kCompLocal, 5, 4}, // the incoming name is not stripped
    };
    for (const Step& step : steps) {
        _COMPONENT_INFO record = Rec(step.name, "t", 0, step.build, 0);
        EXPECT_EQ(MergeRecord(&list, &record, step.addFlags), step.count) << step.name;
        // The caller's own record receives the flags as well, whether it was merged or appended.
        EXPECT_EQ(record.flags & step.addFlags, step.addFlags);
        EXPECT_EQ(list[step.target].flags & step.addFlags, step.addFlags) << step.name;
    }
    EXPECT_EQ(list[0].versionNumber, 5u);
    EXPECT_EQ(list[2].versionNumber, 8u);
    // An exact comparison, because the superseded LOADER must gain no flag from the two later
    // steps that carry its name.
    EXPECT_EQ(list[1].flags, kCompSuperseded);
}

// A section is taken if it has a version or is a link. B0 has build 0 and no ver key, so it is
// dropped; L0 has nothing but ver and comes in with kCompLink.
TEST_F(UpdateListsTest, NamedSectionsTakeVersionedAndLinks)
{
    std::string catalogue = Catalogue("[A0]\r\ncategory=engine\r\nbuild=3\r\n"
                                      "[B0]\r\ncategory=engine\r\nbuild=0\r\n"
                                      "[L0]\r\nver=other.ver\r\n"
                                      "[" +
                                      std::string(127, 'N') + "]\r\ncategory=engine\r\nbuild=4\r\n");
    CListBase list;
    // Tabs, spaces, commas and runs of them all separate names. The 130 letters still find the
    // section of 127, so the name is cut for the lookup, and the record keeps 63 of them. The
    // second A0 merges into the first, leaving three records.
    std::string names = "\t,A0 B0,,L0\tmissing " + std::string(130, 'N') + ", A0";
    EXPECT_EQ(ReadNamedSections(&list, names.c_str(), catalogue.c_str(), kCompSelected), 3);
    std::vector<std::string> want = {"A0", "L0", std::string(63, 'N')};
    EXPECT_EQ(Names(list), want);
    EXPECT_NE(list[1].flags & kCompLink, 0u);
    for (long i = 0; i < list.GetSize(); ++i)
        EXPECT_NE(list[i].flags & kCompSelected, 0u);
}

TEST(UpdateListsSearch, SearchesSkipSupersededRecords)
{
    CListBase list;
    list.Add(Rec("ENGINE0", "engine", 0, 10, 0, kCompSuperseded | kCompOffered));        // 0
    list.Add(Rec("PRELIMINARY_ENGINE0", "engine", 0, 11, 0, kCompOffered | kCompLocal)); // 1
    list.Add(Rec("engine0", "Engine", 0, 10, 0, kCompSelected));                         // 2
    list.Add(Rec("ENGINE1", "engine", 1, 12, 10, kCompMirrorNeeded | kCompLink));        // 3
    list.Add(Rec("PCU", "", -1, 1, 0, kCompSelected, kCategoryComponent));               // 4
    list.Add(Rec("ENGINE1", "engine", 1, 12, 10, kCompOffered));                         // 5
    // Set by hand because Rec takes no file; the lookups below spell it in the opposite case.
    snprintf(list[2].file, sizeof list[2].file, "/X/e.nup");

    // With false a PRELIMINARY_ prefix in the list is ignored, so record 1 matches; with true the
    // name must match apart from case, which gives record 2. Record 0 is superseded and skipped by
    // both.
    EXPECT_EQ(FindByName(&list, "engine0", false, 0), 1);
    EXPECT_EQ(FindByName(&list, "engine0", true, 0), 2);
    EXPECT_EQ(FindByName(&list, "ENGINE0", false, 2), 2);
    EXPECT_EQ(FindByName(&list, "ENGINE0", false, 3), -1);
    EXPECT_EQ(FindByName(&list, nullptr, false, 0), -1);
    EXPECT_EQ(FindByTypeFrom(&list, "engine", 0), 0) << "superseded included";
    EXPECT_EQ(FindByTypeFrom(&list, "Engine", 0), 2) << "case-sensitive";
    EXPECT_EQ(FindByTypeFrom(&list, "engine", 4), 5);
    EXPECT_EQ(FindExact(&list, "ENGINE1", 12, 10), 3);
    EXPECT_EQ(FindExact(&list, "ENGINE1", 12, 11), -1);
    // Record 0 has the same type and version but is superseded, so the search goes on to record 2.
    EXPECT_EQ(FindByTypeVersion(&list, "ENGINE", 10), 2);
    // Record 1 has version 11, but this search does not strip its PRELIMINARY_ prefix, so nothing
    // matches.
    EXPECT_EQ(FindByNameVersion(&list, "engine0", 11), -1);
    EXPECT_EQ(FindByFileFlags(&list, "/x/E.nup", kCompSelected), 2);
    EXPECT_EQ(FindByFileFlags(&list, "/x/E.nup", kCompOffered), -1);
    EXPECT_EQ(FindByTypeFlags(&list, "engine", kCompOffered), 1);
    EXPECT_EQ(FindByNameFlags(&list, "engine1", kCompOffered), 5);
    EXPECT_EQ(FindFirstPending(&list, false), 5) << "offered, not local, not superseded";
    // With true a record that has kCompMirrorNeeded counts as pending too, so record 3 comes
    // before record 5.
    EXPECT_EQ(FindFirstPending(&list, true), 3);
    EXPECT_EQ(FindFirstLink(&list), 3);
    // With false the superseded record 0 is passed over for record 1; with true it is accepted.
    EXPECT_EQ(FindModuleLevel(&list, 0, "ENGINE", false), 1);
    EXPECT_EQ(FindModuleLevel(&list, 0, "ENGINE", true), 0);
    // Record 2 is selected as well but is an engine; the search wants the component category.
    EXPECT_EQ(FindFirstSelectedComponent(&list), 4);
    EXPECT_EQ(SumPendingSizes(&list, 7), 7u);
    list[5].size = 100;
    list[3].size = 20;
    list[0].size = 1000;
    list[1].size = -1;
    // The second argument is the starting sum: 7 + 20 + 100 = 127. Record 0 adds nothing because
    // it is superseded, nor does record 1, which is local and has a negative size.
    EXPECT_EQ(SumPendingSizes(&list, 7), 127u);

    CInstalledList installed;
    _INSTALLED_COMPONENT_INFO item{};
    snprintf(item.name, sizeof item.name, "Loader");
    installed.Add(item);
    EXPECT_EQ(FindInstalled(&installed, "LOADER"), 0);
    EXPECT_EQ(FindInstalled(&installed, "engine"), -1);
}

// A chain starts at a level 0 record and grows by a live record of the same type, ignoring case,
// whose level is one higher and whose base is the version reached so far. ChainEnd returns the low
// 32 bits of the last version and reports that record's index.
TEST(UpdateListsChain, ChainsEndAtAGapAWrongBaseOrNineFollowUps)
{
    struct Case
    {
        const char* label;
        std::vector<_COMPONENT_INFO> records;
        uint32_t end;
        // In the wrong base case E2 builds on 150 while the chain stands at 200, so it ends at
        // record 1. In the high half case the version is 2^32 + 100: the result is cut to 100, yet
        // E1 with base 100 does not follow, because the whole value is compared.
        int32_t endIndex;
    } cases[] = {
        {"single", {Rec("E0", "e", 0, 100, 0)}, 100, 0},
        {"gap", {Rec("E0", "e", 0, 100, 0), Rec("E2", "e", 2, 300, 200)}, 100, 0},
        {"wrong base",
         {Rec("E0", "e", 0, 100, 0), Rec("E1", "e", 1, 200, 100), Rec("E2", "e", 2, 300, 150)},
         200,
         1},
        {"superseded follow-up",
         {Rec("E0", "e", 0, 100, 0), Rec("E1", "e", 1, 200, 100, kCompSuperseded),
          Rec("E1b", "E", 1, 250, 100)},
         250,
         2},
        {"other type", {Rec("E0", "e", 0, 100, 0), Rec("F1", "f", 1, 200, 100)}, 100, 0},
        {"high half never a base",
         {Rec("E0", "e", 0, (uint64_t{1} << 32) | 100, 0), Rec("E1", "e", 1, 200, 100)},
         100,
         0},
    };
    for (auto& c : cases) {
        CListBase list;
        for (const auto& r : c.records)
            list.Add(r);
        // -2 is no index and also differs from the -1 reported for a missing start, so it shows
        // whether at was written.
        int32_t at = -2;
        EXPECT_EQ(ChainEnd(&list, 0, nullptr, &at), c.end) << c.label;
        EXPECT_EQ(at, c.endIndex) << c.label;
        EXPECT_EQ(ChainEndByType(&list, "E", nullptr), c.end) << c.label;
    }

    // Eleven records that fit together without a gap: level 9 has version 109 and level 10 has
    // base 109. The walk still stops after nine follow-ups, at version 109 and index 9.
    CListBase nine;
    for (int32_t level = 0; level <= 10; ++level)
        nine.Add(Rec("E", "e", level, 100 + level, level == 0 ? 0 : 99 + level));
    int32_t at = -2;
    EXPECT_EQ(ChainEnd(&nine, 0, nullptr, &at), 109u);
    EXPECT_EQ(at, 9);
    EXPECT_EQ(ChainEndByType(&nine, "e", nullptr), 109u);

    // The chain is looked for in another list when one is given.
    CListBase other;
    other.Add(Rec("E1", "e", 1, 201, 100));
    CListBase base;
    base.Add(Rec("E0", "e", 0, 100, 0));
    // E1 stands in the second list alone, so 201 can be reached only if the follow-ups are looked
    // up there.
    EXPECT_EQ(ChainEnd(&base, 0, &other, &at), 201u);
    EXPECT_EQ(at, 0);
    // Index 1 is past the end of a list of one record; the answer is version 0 and index -1.
    EXPECT_EQ(ChainEnd(&base, 1, nullptr, &at), 0u);
    EXPECT_EQ(at, -1);
    EXPECT_EQ(ChainEndByType(&base, "absent", nullptr), 0u);
}

// The trailing number is cut from the section name and the live records with the same stem are
// marked, ignoring case. CONTINUOUS_LOADER also begins CONTINUOUS_LOADER64_1, and ENGINE begins
// ENGINE640, so the platform has to tell these apart.
TEST(UpdateListsFlags, SupersededByStemFollowsThePlatformMark)
{
    struct Case
    {
        const char* section;
        // A mask other than 0 limits the marking to records that have the flag: with kCompLocal
        // only record 1 is superseded, not record 0.
        uint32_t mask;
        std::vector<bool> superseded;
    } cases[] = {
        {"CONTINUOUS_LOADER64_3", 0, {true, true, false, false, false}},
        {"CONTINUOUS_LOADER_3", 0, {false, false, true, false, false}},
        {"CONTINUOUS_LOADER64_3", kCompLocal, {false, true, false, false, false}},
        {"LOADER64_3", 0, {false, false, false, false, false}},
        {"ENGINE", 0, {false, false, false, true, false}},
    };
    for (const Case& c : cases) {
        CListBase list;
        list.Add(Rec("CONTINUOUS_LOADER64_1", "loader64", 0, 1, 0));
        list.Add(Rec("continuous_loader64_2", "loader64", 0, 1, 0, kCompLocal));
        list.Add(Rec("CONTINUOUS_LOADER_1", "loader", 0, 1, 0));
        list.Add(Rec("ENGINE0", "engine", 0, 1, 0));
        list.Add(Rec("ENGINE640", "engine64", 0, 1, 0));
        // Records 0, 1 and 4 are the ones with 64 in their names; they get platform 1 to fit.
        list[0].platform = list[1].platform = list[4].platform = 1;
        MarkSupersededByStem(&list, c.section, c.mask);
        for (size_t i = 0; i < c.superseded.size(); ++i)
            EXPECT_EQ((list[static_cast<long>(i)].flags & kCompSuperseded) != 0, c.superseded[i])
                << c.section << " record " << i;
    }
}

TEST_F(UpdateListsTest, FlagClearsAndChainFiles)
{
    CListBase list;
    list.Add(Rec("E0", "engine", 0, 1, 0, kCompOffered | kCompSelected));
    list.Add(Rec("E1", "ENGINE", 1, 2, 1, kCompOffered | kCompSelected));
    list.Add(Rec("P", "", -1, 1, 0, kCompOffered | kCompSelected, kCategoryComponent));
    list.Add(Rec("E1", "engine", 1, 3, 1, kCompSuperseded));
    // Counts the records of the type, not the flags removed: record 3 is superseded and was not
    // selected, but makes the count 3.
    EXPECT_EQ(ClearFlagsByType(&list, "Engine", kCompSelected), 3);
    EXPECT_EQ(list[0].flags, kCompOffered);
    EXPECT_EQ(list[2].flags, kCompOffered | kCompSelected);
    ClearFlagsByCategory(&list, kCategoryComponent, kCompOffered);
    EXPECT_EQ(list[2].flags, kCompSelected);
    EXPECT_EQ(list[1].flags, kCompOffered);
    // Category -1 stands for every category. The loop after it leaves out record 3, which still
    // has kCompSuperseded.
    ClearFlagsByCategory(&list, -1, kCompOffered | kCompSelected);
    for (long i = 0; i < 3; ++i)
        EXPECT_EQ(list[i].flags, 0u);

    Write("l0", "0");
    Write("l1", "1");
    Write("l1s", "s");
    snprintf(list[0].localPath, sizeof list[0].localPath, "%s", Path("l0").c_str());
    snprintf(list[1].localPath, sizeof list[1].localPath, "%s", Path("l1").c_str());
    snprintf(list[3].localPath, sizeof list[3].localPath, "%s", Path("l1s").c_str());
    // With true the file of the level 0 record stays; the same call with false removes it along
    // with the file of record 1.
    RemoveChainFiles(&list, 1, true);
    EXPECT_TRUE(Exists("l0"));
    RemoveChainFiles(&list, 1, false);
    EXPECT_FALSE(Exists("l0"));
    EXPECT_FALSE(Exists("l1"));
    EXPECT_TRUE(Exists("l1s")) << "a superseded record's file stays";
}

// A link is a record whose file names another catalogue. ResolveLinks fills the record again from
// its section there, clears the link and resolved flags, and removes the section from the
// catalogue file.
TEST_F(UpdateListsTest, LinksAreReadAgainAndFilesResolved)
{
    std::string linked = Catalogue("[E0]\r\ncategory=engine\r\ntype=engine\r\nbuild=5\r\nfile=e0.nup\r\n"
                                   "[KEEP]\r\ncategory=engine\r\n");
    CListBase list;
    list.Add(Rec("E0", "", 0, 0, 0, kCompLink | kCompResolved, kCategoryNone));
    // The backslash and the capital L differ from the name passed below, so the match has to
    // ignore both slash direction and case. F0 names another catalogue and must remain a link.
    snprintf(list[0].file, sizeof list[0].file, "sub\\Linked.ver");
    list.Add(Rec("F0", "", 0, 0, 0, kCompLink, kCategoryNone));
    snprintf(list[1].file, sizeof list[1].file, "other.ver");
    ResolveLinks(&list, linked.c_str(), "SUB/linked.ver", linked.c_str());
    EXPECT_EQ(list[0].flags & (kCompLink | kCompResolved), 0u);
    EXPECT_EQ(list[0].versionNumber, 5u);
    EXPECT_STREQ(list[0].file, "e0.nup");
    EXPECT_NE(list[1].flags & kCompLink, 0u);
    std::string text = Read("cat1.ver");
    EXPECT_EQ(text.find("[E0]"), std::string::npos);
    EXPECT_NE(text.find("[KEEP]"), std::string::npos);

    CListBase files;
    for (const char* file : {"pkg/a.nup", "/root.nup", "http://other/x.nup", "DATA0001", "done.nup"})
        files.Add(Rec(file, "", 0, 0, 0));
    for (long i = 0; i < files.GetSize(); ++i)
        snprintf(files[i].file, sizeof files[i].file, "%s", files[i].name);
    files[4].flags = kCompResolved;
    // An empty base resolves nothing and sets no flag, so a later call with a real base can still
    // do the work.
    ResolveFileRefs(&files, "");
    EXPECT_EQ(files[0].flags, 0u);
    ResolveFileRefs(&files, "http://upd.example/base");
    // A relative file goes below the base, while a leading slash replaces the base's path and
    // keeps its host. The full address and DATA0001 stay as they are but are flagged, and done.nup
    // is skipped because it was flagged before.
    const char* want[] = {"http://upd.example/base/pkg/a.nup", "http://upd.example/root.nup",
                          "http://other/x.nup", "DATA0001", "done.nup"};
    for (long i = 0; i < files.GetSize(); ++i) {
        EXPECT_STREQ(files[i].file, want[i]);
        EXPECT_NE(files[i].flags & kCompResolved, 0u);
    }
}

TEST(UpdateListsGroups, GroupCrcsAndMembership)
{
    // A null group and an empty one give different values, and the empty one can be a real member
    // of a group list.
    EXPECT_EQ(GroupCrc(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(GroupCrc(""), 0u);
    EXPECT_EQ(GroupCrc("abc"), Crc32(reinterpret_cast<const uint8_t*>("abc"), 3, 0));
    CGroupList groups;
    groups.Add(GroupCrc("beta"));
    groups.Add(GroupCrc(""));
    EXPECT_EQ(GroupIndex(&groups, "beta"), 0);
    EXPECT_EQ(GroupIndex(&groups, "BETA"), -1);
    EXPECT_EQ(GroupIndex(&groups, nullptr), -1);
    EXPECT_EQ(GroupValueIndex(&groups, GroupCrc("")), 1);

    CListBase list;
    // One matching piece between commas is enough. Pieces are compared as written: in the last
    // entry beta is followed by a space, so its checksum differs and the record is refused.
    for (const char* group : {"alpha,beta", "alpha", "alpha,,gamma", "beta ,x"})
        list.Add(Rec(group, "", 0, 0, 0));
    for (long i = 0; i < list.GetSize(); ++i)
        snprintf(list[i].group, sizeof list[i].group, "%s", list[i].name);
    EXPECT_TRUE(GroupAllowed(&list, 0, &groups));
    EXPECT_FALSE(GroupAllowed(&list, 1, &groups));
    EXPECT_TRUE(GroupAllowed(&list, 2, &groups)) << "the empty piece is a group";
    EXPECT_FALSE(GroupAllowed(&list, 3, &groups));
    // Index 4 is one past the last of the four records and is refused, not read.
    EXPECT_FALSE(GroupAllowed(&list, 4, &groups));
}

TEST(UpdateListsContainers, EmptyingFreesEveryList)
{
    UpdateLists lists;
    // Each list gets a record first, so that a size of 0 afterwards shows that Empty reached it.
    CListBase* all[] = {&lists.update, &lists.continuous, &lists.preliminary, &lists.reverse, &lists.local};
    for (CListBase* list : all)
        list->Add(Rec("x", "x", 0, 1, 0));
    lists.Empty();
    for (CListBase* list : all)
        EXPECT_EQ(list->GetSize(), 0);
}

} // namespace
