/*
 * Exercises the profile read and write functions, and the IniFile model, against real files in the
 * fixture's directory. A typical case puts exact bytes on disk with Make, reads or changes them
 * through the ProfileGet and ProfileWrite calls, and compares the file's bytes afterwards. Those
 * calls answer from a cache of parsed files, so bytes changed behind its back stay unseen until
 * the cache is cleared or the path is dropped. The fixture therefore clears the cache around the
 * tests, and some tests clear it midway to prove that an answer comes from disk. A few cases build
 * an IniFile directly to check its indexes and its section changes.
 */
#include "platform/profile.h"

#include "qal/qal_fs_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class ProfileFiles : public qaltest::FsTest
{
protected:
    void SetUp() override
    {
        FsTest::SetUp();
        // A model cached by an earlier test must not answer for a path that this test writes anew.
        IniCacheClear();
    }
    void TearDown() override
    {
        IniCacheClear();
        FsTest::TearDown();
    }

    // Writes the bytes without telling the cache, replacing a file of the same name. Binary mode
    // keeps the line ends and NULs as given, and the temporary stream closes at the end of its
    // statement, so the file is complete before the path is returned.
    std::string Make(const std::string& name, const std::string& bytes) const
    {
        std::string path = Path(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The names come in the order readdir gives them, which is unspecified, so sort them before
    // comparing a list of two or more.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        DIR* d = opendir(root_.c_str());
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
        return names;
    }

    // Returns "<default>" when the lookup finds nothing, which keeps a missing key apart from a
    // found one. The '#' filling makes bytes that the call did not write stand out in the result.
    static std::string Get(const char* section, const char* key, const std::string& path, uint32_t size = 256)
    {
        std::vector<char> buf(size + 1, '#');
        ProfileGetString(section, key, "<default>", buf.data(), size, path.c_str());
        return buf.data();
    }
};

TEST_F(ProfileFiles, LineEndsTabsAndIndentsReadAlike)
{
    std::string lf = Make("lf.ini", "[Main]\nkey=value\n  other=2\n");
    std::string crlf = Make("crlf.ini", "[Main]\r\n\tkey=value\r\n\t other=2\r\n");
    for (const std::string& path : {lf, crlf}) {
        EXPECT_EQ(Get("Main", "key", path), "value");
        EXPECT_EQ(ProfileGetInt("Main", "other", -1, path.c_str()), 2);
    }
}

TEST_F(ProfileFiles, BlanksAroundTheEqualsSignStay)
{
    std::string path = Make("p.ini", "[s]\nk = v\n");
    // The line splits at the equals sign with no trimming around it: "k = v" has the key "k " and
    // the value " v", so a lookup of "k" misses.
    EXPECT_EQ(Get("s", "k", path), "<default>");
    EXPECT_EQ(Get("s", "k ", path), " v");
}

TEST_F(ProfileFiles, NamesIgnoreCaseAndAQuote)
{
    std::string path = Make("p.ini", "[A]\nK=1\n[\"Quoted\"]\n\"Key\"=2\n");
    EXPECT_EQ(ProfileGetInt("a", "k", -1, path.c_str()), 1);
    EXPECT_EQ(ProfileGetInt("quoted", "KEY", -1, path.c_str()), 2);
    EXPECT_EQ(ProfileGetInt("\"QUOTED\"", "key", -1, path.c_str()), 2);
    // A name must match in full: "Quote" is a mere prefix of "Quoted" and finds nothing.
    EXPECT_EQ(ProfileGetInt("Quote", "key", -1, path.c_str()), -1);
    // Each name is passed with its own hash. The quoted and the plain spelling have to compare
    // equal even so, or the lookups above would miss.
    EXPECT_TRUE(IniNameEqual("\"ab\"", IniNameHash("\"ab\""), "AB", IniNameHash("AB")));
    EXPECT_FALSE(IniNameEqual("ab", IniNameHash("ab"), "abc", IniNameHash("abc")));
}

// One header directly followed by another makes the whole file count as not loaded, so even the
// well-formed [full] section cannot be read and callers get their defaults.
TEST_F(ProfileFiles, FilesThatAreNotLoaded)
{
    struct Case
    {
        const char* name;
        const char* bytes;
    } cases[] = {
        {"a header without keys", "[empty]\n[full]\nk=1\n"},
        {"no header", "k=1\n"},
        {"empty", ""},
        {"only blanks", " \r\n\t\n"},
    };
    for (const Case& c : cases) {
        std::string path = Make("p.ini", c.bytes);
        // All cases reuse the one path, so without the drop a result cached for the previous bytes
        // could answer for the new ones.
        IniCacheDrop(path.c_str());
        EXPECT_EQ(ProfileGetInt("full", "k", -7, path.c_str()), -7) << c.name;
        EXPECT_EQ(Get("full", "k", path), "<default>") << c.name;
        IniFile file(path.c_str());
        EXPECT_FALSE(file.IniIsLoaded()) << c.name;
        EXPECT_EQ(file.IniSectionCount(), 0) << c.name;
    }
    EXPECT_EQ(ProfileGetInt("s", "k", -7, Path("missing.ini").c_str()), -7);
}

TEST_F(ProfileFiles, NulBytesReadAsBlanks)
{
    // The explicit length is needed because a plain C string would end at the first NUL. Its 12
    // bytes stop at the "w", so the file has no final line end.
    std::string path = Make("p.ini", std::string("[a\0b]\nk\0=v\0w\n", 12));
    EXPECT_EQ(Get("a b", "k ", path), "v w");
    EXPECT_TRUE(ProfileWriteString("a b", "k ", "z", path.c_str()));
    // The rewrite stores the blanks that were read in place of the NULs, so the names on disk now
    // match those used for the lookup.
    EXPECT_EQ(Read(path), "[a b]\r\nk =z\r\n");
}

TEST_F(ProfileFiles, ModelLayoutAndAccessors)
{
    std::string path =
        Make("p.ini", "ignored=before\n[one]\na=1\nno equals sign\nb==2\n[two]\nc=\n[one]\na=dup\n");
    IniFile file(path.c_str());
    ASSERT_TRUE(file.IniIsLoaded());
    EXPECT_STREQ(file.IniPath(), path.c_str());
    // Repeated headers are not merged: the second [one] is a section of its own at index 2, and
    // the line before the first header belongs to none.
    ASSERT_EQ(file.IniSectionCount(), 3);
    EXPECT_STREQ(file.IniSectionName(1), "two");
    // The line without an equals sign is skipped, leaving a and b. In "b==2" the first equals sign
    // splits, so the second one starts the value.
    EXPECT_EQ(file.IniKeyCount(0), 2);
    EXPECT_STREQ(file.IniKeyName(0, 1), "b");
    EXPECT_STREQ(file.IniKeyValue(0, 1), "=2");
    EXPECT_STREQ(file.IniGetValue("one", "a"), "1"); // the first of duplicates
    EXPECT_STREQ(file.IniGetValue("two", "c"), "");
    EXPECT_EQ(file.IniFindSection("three"), -1);
    // Indexes outside the range, negative ones included, give null or a count of 0, so callers can
    // probe without checking the bounds first.
    EXPECT_EQ(file.IniSectionName(3), nullptr);
    EXPECT_EQ(file.IniSectionName(-1), nullptr);
    EXPECT_EQ(file.IniKeyCount(9), 0);
    EXPECT_EQ(file.IniKeyName(0, 2), nullptr);
    EXPECT_EQ(file.IniKeyValue(5, 0), nullptr);
    EXPECT_EQ(file.IniGetValueAt(-1, "a"), nullptr);
}

TEST_F(ProfileFiles, GetStringQuotesAndCuts)
{
    std::string path =
        Make("p.ini", "[s]\nq=\"x\"\nopen=\"x\nlone=\"\nlong=\"abcdef\"\nplain=abcdef\nempty=\nbare=\"\"\n");
    char buf[16];
    // The result is the full length of the value, also when the copy is cut. For "abcdef" with its
    // quotes, size 7 holds the six letters and the NUL, so the quotes go and 6 is returned. Size 6
    // is too small for that: the raw text is cut to a quote and "abcd", and the result is 8,
    // quotes counted. A single quote is kept, while an empty value or a bare pair of quotes yields
    // the default.
    struct Case
    {
        const char* key;
        uint32_t size;
        const char* want;
        int result;
    } cases[] = {
        {"q", 10, "x", 1},        {"open", 10, "\"x", 2},   {"lone", 10, "\"", 1},
        {"long", 7, "abcdef", 6}, {"long", 6, "\"abcd", 8}, {"plain", 4, "abc", 6},
        {"empty", 10, "dflt", 4}, {"missing", 3, "df", 4},  {"bare", 10, "dflt", 4},
    };
    for (const Case& c : cases) {
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(ProfileGetString("s", c.key, "dflt", buf, c.size, path.c_str()), c.result) << c.key;
        EXPECT_STREQ(buf, c.want) << c.key;
    }
    // A null section with a null default still writes an empty string; buf holds "dflt" from the
    // last case, so the check shows that it was overwritten.
    EXPECT_EQ(ProfileGetString(nullptr, "q", nullptr, buf, sizeof buf, path.c_str()), 0);
    EXPECT_STREQ(buf, "");
}

TEST_F(ProfileFiles, GetIntReadsDecimalsCutToInt)
{
    std::string path = Make("p.ini", "[s]\na=42\nb=-17x\nc=\nd=4294967301\ne=text\n");
    EXPECT_EQ(ProfileGetInt("s", "a", -1, path.c_str()), 42);
    EXPECT_EQ(ProfileGetInt("s", "b", -1, path.c_str()), -17);
    // A key that exists but holds no number gives 0, not the default, which is left for a missing
    // key or a null argument.
    EXPECT_EQ(ProfileGetInt("s", "c", -1, path.c_str()), 0);
    // 4294967301 is 2^32 + 5, and cutting it to 32 bits leaves 5.
    EXPECT_EQ(ProfileGetInt("s", "d", -1, path.c_str()), 5);
    EXPECT_EQ(ProfileGetInt("s", "e", -1, path.c_str()), 0);
    EXPECT_EQ(ProfileGetInt("s", nullptr, -1, path.c_str()), -1);
    EXPECT_EQ(ProfileGetInt("s", "a", -1, nullptr), -1);
}

TEST_F(ProfileFiles, SectionNamesAndSectionListsFitOrStop)
{
    std::string path = Make("p.ini", "[first]\na=1\nbb=22\n[second]\nc=3\n");
    char buf[64];
    memset(buf, '#', sizeof buf);
    // "first" and "second" with a NUL each take 6 + 7 = 13 bytes. The NUL that closes the list is
    // written too but not counted, hence the comparison over 14.
    EXPECT_EQ(ProfileGetSectionNames(buf, sizeof buf, path.c_str()), 13u);
    EXPECT_EQ(std::string(buf, 14), std::string("first\0second\0\0", 14));
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(ProfileGetSectionNames(buf, 13, path.c_str()), 6u); // "second" and both NULs do not fit
    EXPECT_EQ(std::string(buf, 7), std::string("first\0\0", 7));
    EXPECT_EQ(ProfileGetSectionNames(buf, sizeof buf, nullptr), 0u);

    memset(buf, '#', sizeof buf);
    // "a=1" and "bb=22" with their NULs make 4 + 6 = 10, and the closing NUL needs an eleventh
    // byte. With a size of 10 the second entry is therefore left out whole rather than cut.
    EXPECT_EQ(ProfileGetSection("FIRST", buf, sizeof buf, path.c_str()), 10u);
    EXPECT_EQ(std::string(buf, 11), std::string("a=1\0bb=22\0\0", 11));
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(ProfileGetSection("first", buf, 10, path.c_str()), 4u);
    EXPECT_EQ(std::string(buf, 5), std::string("a=1\0\0", 5));
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(ProfileGetSection("third", buf, sizeof buf, path.c_str()), 0u);
    // For an unknown section the buffer is left untouched, not even terminated, so a caller has to
    // look at the result before reading it.
    EXPECT_EQ(buf[0], '#');
}

TEST_F(ProfileFiles, WriteSectionAppendsANewSection)
{
    std::string original = "[a]\nk=0\n";
    std::string path = Make("p.ini", original);
    // This read brings the file into the cache first, so the later read of [s] shows that an
    // append updates the cached model as well as the disk.
    EXPECT_EQ(ProfileGetInt("a", "k", -1, path.c_str()), 0);
    // The entries form a list closed by an empty one: the written \0 ends "k=1" and the literal's
    // own NUL ends the list.
    EXPECT_TRUE(ProfileWriteSection("s", "k=1\0", path.c_str()));
    // An append leaves the existing bytes alone, so the old lines keep their bare line feeds while
    // the new ones end in CR LF.
    EXPECT_EQ(Read(path), original + "[s]\r\nk=1\r\n");
    EXPECT_EQ(ProfileGetInt("s", "k", -1, path.c_str()), 1);

    // One entry without an equals sign refuses the whole list, so the valid "k=2" before it is not
    // stored either.
    EXPECT_FALSE(ProfileWriteSection("t", "k=2\0x\0", path.c_str()));
    EXPECT_FALSE(ProfileWriteSection("t", "\0", path.c_str()));
    EXPECT_FALSE(ProfileWriteSection(nullptr, "k=2\0", path.c_str()));
    EXPECT_EQ(Read(path), original + "[s]\r\nk=1\r\n");
    EXPECT_EQ(ProfileGetInt("t", "k", -1, path.c_str()), -1);
}

TEST_F(ProfileFiles, AppendingAfterALastLineWithoutLineEnd)
{
    std::string path = Make("p.ini", "[a]\nk=0");
    EXPECT_TRUE(ProfileWriteString("b", "k", "1", path.c_str()));
    // The missing line end is supplied before the new header; otherwise "[b]" would become part of
    // the value of k.
    EXPECT_EQ(Read(path), "[a]\nk=0\r\n[b]\r\nk=1\r\n");
    IniCacheClear();
    EXPECT_EQ(ProfileGetInt("a", "k", -1, path.c_str()), 0);
    EXPECT_EQ(ProfileGetInt("b", "k", -1, path.c_str()), 1);
}

TEST_F(ProfileFiles, ReplacingOrDeletingASectionRewritesTheFile)
{
    std::string path = Make("p.ini", "[a]\nx=1\n[b]\ny=2\n");
    EXPECT_TRUE(ProfileWriteSection("A", "x=9\0z=8\0", path.c_str()));
    // Unlike an append, a replacement writes the whole file anew, so even the untouched [b] gets
    // CR LF line ends.
    EXPECT_EQ(Read(path), "[A]\r\nx=9\r\nz=8\r\n[b]\r\ny=2\r\n"); // the section takes the new spelling
    EXPECT_TRUE(ProfileWriteSection("a", nullptr, path.c_str()));
    EXPECT_EQ(Read(path), "[b]\r\ny=2\r\n");
    // Deleting a section that is no longer there reports failure and leaves the file as it was.
    EXPECT_FALSE(ProfileWriteSection("a", nullptr, path.c_str()));
    EXPECT_EQ(Read(path), "[b]\r\ny=2\r\n");
}

TEST_F(ProfileFiles, WriteStringRoundTripsOnDisk)
{
    std::string path = Path("new.ini");
    EXPECT_TRUE(ProfileWriteString("Main", "Name", "first", path.c_str()));
    EXPECT_TRUE(ProfileWriteString("Main", "Count", "3", path.c_str()));
    EXPECT_TRUE(
        ProfileWriteString("MAIN", "NAME", "\"second\"", path.c_str())); // the key keeps its stored name
    EXPECT_TRUE(ProfileWriteString("Other", "k", "v=w", path.c_str()));
    // The section name takes the spelling of the latest write, "MAIN". The quotes are stored as
    // given and come off only when the value is read, as the lookup of "name" below shows.
    EXPECT_EQ(Read(path), "[MAIN]\r\nName=\"second\"\r\nCount=3\r\n[Other]\r\nk=v=w\r\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    IniCacheClear();
    EXPECT_EQ(Get("main", "name", path), "second");
    EXPECT_EQ(ProfileGetInt("Main", "Count", -1, path.c_str()), 3);
    EXPECT_EQ(Get("other", "K", path), "v=w");
    EXPECT_EQ(Entries(), std::vector<std::string>{"new.ini"}); // no temporary file left behind
}

TEST_F(ProfileFiles, WriteStringSetsEveryEqualKey)
{
    std::string path = Make("p.ini", "[s]\nk=1\nother=2\n\"K\"=3\n");
    EXPECT_TRUE(ProfileWriteString("s", "k", "9", path.c_str()));
    // Both k and "K" match, so both get the new value, each under the name it was stored with.
    EXPECT_EQ(Read(path), "[s]\r\nk=9\r\nother=2\r\n\"K\"=9\r\n");
}

TEST_F(ProfileFiles, CachedCopyUntilDropped)
{
    std::string path = Make("p.ini", "[s]\nk=old\n");
    EXPECT_EQ(Get("s", "k", path), "old");
    Make("p.ini", "[s]\nk=new\n");
    EXPECT_EQ(Get("s", "k", path), "old");
    // Three nulls change nothing on disk: the call drops the cached copy of this path, and the
    // next read parses the file again. The partly null calls below are refused.
    EXPECT_TRUE(ProfileWriteString(nullptr, nullptr, nullptr, path.c_str()));
    EXPECT_EQ(Get("s", "k", path), "new");
    EXPECT_FALSE(ProfileWriteString("s", nullptr, "v", path.c_str()));
    EXPECT_FALSE(ProfileWriteString(nullptr, "k", nullptr, path.c_str()));
}

// Needs a file system that tells A.ini from a.ini; on one that does not, the second Make would
// overwrite the first file.
TEST_F(ProfileFiles, PathsDifferingInCaseAreDifferentFiles)
{
    std::string upper = Make("A.ini", "[s]\nk=upper\n");
    std::string lower = Make("a.ini", "[s]\nk=lower\n");
    EXPECT_EQ(Get("s", "k", upper), "upper");
    EXPECT_EQ(Get("s", "k", lower), "lower");
    EXPECT_TRUE(ProfileWriteString("s", "k", "changed", lower.c_str()));
    // The bare line feeds show that this file was not rewritten at all.
    EXPECT_EQ(Read(upper), "[s]\nk=upper\n");
}

TEST_F(ProfileFiles, LineBreaksInNamesOrValuesAreRefused)
{
    std::string original = "[s]\nk=1\n";
    std::string path = Make("p.ini", original);
    // Written as it stands, this value would end its line and add a section [evil] to the file.
    EXPECT_FALSE(ProfileWriteString("s", "k", "1\r\n[evil]\r\nx=1", path.c_str()));
    EXPECT_FALSE(ProfileWriteString("s", "k\n", "1", path.c_str()));
    EXPECT_FALSE(ProfileWriteString("s\r", "k", "1", path.c_str()));
    // The fault is in the second entry, yet "a=1" must not reach the file either.
    EXPECT_FALSE(ProfileWriteSection("s", "a=1\0b=2\n\0", path.c_str()));
    EXPECT_EQ(Read(path), original);
    EXPECT_EQ(ProfileGetSectionNames(nullptr, 0, path.c_str()), 0u);
    EXPECT_EQ(Get("evil", "x", path), "<default>");
}

TEST_F(ProfileFiles, EntriesThatWouldReadBackOtherwiseAreRefused)
{
    std::string original = "[s]\nk=1\n";
    std::string path = Make("p.ini", original);
    // The line would be "[k=v]", which reads back as a header. Likewise the key "a=b" would give
    // "a=b=1", read back as key a with the value "b=1".
    EXPECT_FALSE(ProfileWriteString("s", "[k", "v]", path.c_str()));
    EXPECT_FALSE(ProfileWriteString("s", "a=b", "1", path.c_str()));
    EXPECT_FALSE(ProfileWriteString("", "k", "1", path.c_str()));
    EXPECT_FALSE(ProfileWriteSection("", "a=1\0", path.c_str()));
    EXPECT_FALSE(ProfileWriteSection("t", "[a=1]\0", path.c_str()));
    EXPECT_EQ(Read(path), original);
    EXPECT_EQ(Get("s", "k", path), "1");
}

TEST_F(ProfileFiles, OverLongPathsAreRefusedNotCut)
{
    // The length comes to kIniPathSize + 1 whatever the length of root_, as long as root_ itself
    // is no longer than kIniPathSize.
    std::string path = root_ + "/" + std::string(kIniPathSize - root_.size(), 'p');
    ASSERT_GE(path.size(), kIniPathSize);
    EXPECT_FALSE(ProfileWriteString("s", "k", "v", path.c_str()));
    EXPECT_EQ(ProfileGetInt("s", "k", -1, path.c_str()), -1);
    EXPECT_TRUE(Entries().empty()); // nothing was written at the path cut to fit
    IniFile file(path.c_str());
    EXPECT_FALSE(file.IniIsLoaded());
    // A refused path is not kept in part: the object holds an empty path.
    EXPECT_STREQ(file.IniPath(), "");
    EXPECT_FALSE(file.IniLoad(path.c_str()));
    EXPECT_FALSE(file.IniWrite(path.c_str(), false));
}

TEST_F(ProfileFiles, AFailedWriteDropsTheCachedFile)
{
    std::string path = Path("missing-dir/p.ini");
    EXPECT_FALSE(ProfileWriteString("s", "k", "v", path.c_str()));
    // Had the model been kept, the value would read back although it is on no disk.
    EXPECT_EQ(Get("s", "k", path), "<default>");
}

TEST_F(ProfileFiles, OverfullSectionListIsRefused)
{
    // One value of this size fits into a section and a second one does not. The refused write must
    // leave no trace of b, neither on disk nor in the cached model.
    std::string big(20000, 'v');
    std::string path = Path("p.ini");
    EXPECT_TRUE(ProfileWriteString("s", "a", big.c_str(), path.c_str()));
    std::string before = Read(path);
    EXPECT_FALSE(ProfileWriteString("s", "b", big.c_str(), path.c_str()));
    EXPECT_EQ(Read(path), before);
    EXPECT_EQ(Get("s", "b", path), "<default>");
}

TEST_F(ProfileFiles, RewritesKeepModeAndWriteThroughLinks)
{
    std::string target = Make("real.ini", "[s]\nk=1\n");
    // 0644 differs from the 0600 that a newly created file gets, so a rewrite that failed to carry
    // the mode over would show.
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    std::string link = Path("link.ini");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_TRUE(ProfileWriteString("s", "k", "2", link.c_str()));
    struct stat st;
    // lstat looks at the link itself. Had the write replaced the link with a regular file, S_ISLNK
    // would fail and the target would still hold k=1.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(Read(target), "[s]\r\nk=2\r\n");
}

TEST_F(ProfileFiles, IniFileSetAndRemoveSections)
{
    std::string path = Make("p.ini", "[a]\nk=1\n");
    IniFile file(path.c_str());
    ASSERT_TRUE(file.IniIsLoaded());
    // The name and the key array come from the heap, and the test frees neither after the section
    // is handed over. The key's name and value are literals, so nothing may free or modify them
    // one by one.
    char* own = strdup("b\0");
    auto* keys = static_cast<IniKey*>(calloc(1, sizeof(IniKey)));
    keys[0] = IniKey{const_cast<char*>("x"), const_cast<char*>("y"), IniNameHash("x")};
    IniSection section{own, IniNameHash(own), keys, 1, own};
    bool appended = false;
    ASSERT_TRUE(file.IniSetSection(&section, &appended));
    EXPECT_TRUE(appended);
    // Writing to another path leaves p.ini as it was, which the reload at the end relies on.
    EXPECT_TRUE(file.IniWrite(Path("copy.ini").c_str(), false));
    EXPECT_EQ(Read(Path("copy.ini")), "[a]\r\nk=1\r\n[b]\r\nx=y\r\n");
    EXPECT_TRUE(file.IniRemoveSection("A"));
    EXPECT_FALSE(file.IniRemoveSection("A"));
    EXPECT_EQ(file.IniSectionCount(), 1);
    EXPECT_STREQ(file.IniGetValue("b", "x"), "y");
    file.IniClear();
    EXPECT_FALSE(file.IniIsLoaded());
    // With a null path the object loads again from the path it remembers, which IniClear has kept.
    // The section [a], removed only in memory, is back.
    EXPECT_TRUE(file.IniLoad(nullptr));
    EXPECT_STREQ(file.IniGetValue("a", "k"), "1");
}

TEST_F(ProfileFiles, SectionLookUpFollowsChangesAndFileOrder)
{
    // Names equal but for case share a hash: the first in file order wins,
    // and removing it uncovers the next, as a scan would find them.
    std::string text = "[Sec]\nk=1\n[SEC]\nk=2\n[\"sec\"]\nk=3\n";
    // The value of each numbered section is its own number, so a lookup that lands on the wrong
    // section shows up as a wrong value.
    for (int i = 0; i < 500; ++i)
        text += "[s" + std::to_string(i) + "]\nk=" + std::to_string(i) + "\n";
    std::string path = Make("p.ini", text);
    EXPECT_EQ(ProfileGetInt("sec", "k", -1, path.c_str()), 1);
    EXPECT_EQ(ProfileGetInt("s499", "k", -1, path.c_str()), 499);
    // Removes just the first section that matches. The later ones move up by one, so the lookup
    // has to follow the new positions.
    ASSERT_TRUE(ProfileWriteSection("Sec", nullptr, path.c_str()));
    EXPECT_EQ(ProfileGetInt("sec", "k", -1, path.c_str()), 2);
    ASSERT_TRUE(ProfileWriteSection("SEC", nullptr, path.c_str()));
    EXPECT_EQ(ProfileGetInt("sec", "k", -1, path.c_str()), 3);
    EXPECT_EQ(ProfileGetInt("s0", "k", -1, path.c_str()), 0);
    ASSERT_TRUE(ProfileWriteString("new", "k", "7", path.c_str()));
    EXPECT_EQ(ProfileGetInt("NEW", "k", -1, path.c_str()), 7);
    EXPECT_EQ(ProfileGetInt("s250", "k", -1, path.c_str()), 250);
    EXPECT_EQ(ProfileGetInt("missing", "k", -1, path.c_str()), -1);
}

} // namespace
