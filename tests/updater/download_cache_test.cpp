/*
 * Exercises a cache that keeps downloads in a folder, with an index.ini holding one section per
 * key: "file" names the data file and "date" the time of storing. Tests store a file or a buffer,
 * look its key up to get the data file's path, then compare the bytes, the index sections and the
 * folder's contents. The clock is fixed by a hook, and where file names matter the random numbers
 * are too. Some tests write the index themselves, to see how the cache treats entries it did not
 * make.
 */
#include "platform/profile.h"
#include "updater/download_cache.h"
#include "updater/updater_hooks.h"

#include "updater/test_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The dates in the purge test are written out as numbers relative to this value, so they must
// change together with it.
constexpr int64_t kNow = 1800000000;

int64_t FixedNow()
{
    return kNow;
}

class DownloadCacheTest : public UpdTestDir
{
protected:
    void SetUp() override
    {
        UpdTestDir::SetUp();
        UpdaterTimeHook = FixedNow;
        cache_ = std::make_unique<DownloadCache>(Path("cache").c_str());
    }
    void TearDown() override
    {
        UpdaterTimeHook = nullptr;
        // The path comes from the cache object, so this has to run while the object still exists.
        IniCacheDrop(cache_->indexPath());
        UpdTestDir::TearDown();
    }

    std::string Index() const { return cache_->indexPath(); }
    std::string Looked(const std::string& key) const
    {
        // The "x" shows whether Lookup writes the buffer on a miss: the path must then be empty,
        // and so an empty string means "no entry" to the callers.
        char path[1024] = "x";
        uint32_t result = cache_->Lookup(key.c_str(), path, sizeof path);
        EXPECT_EQ(result == kUpdOk, path[0] != 0);
        return path;
    }
    std::vector<std::string> Sections() const
    {
        char names[4096];
        ProfileGetSectionNames(names, sizeof names, Index().c_str());
        std::vector<std::string> out;
        // The names lie one after another, each ended by a zero, and an empty name closes the
        // list.
        for (const char* n = names; *n != 0; n += strlen(n) + 1)
            out.emplace_back(n);
        return out;
    }
    std::vector<std::string> DataFiles() const
    {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(Path("cache")))
            if (entry.path().filename() != "index.ini")
                out.push_back(entry.path().string());
        // A directory is listed in no fixed order; sorting lets the tests compare whole lists.
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string Slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::unique_ptr<DownloadCache> cache_;
};

TEST_F(DownloadCacheTest, StoresFileAndBufferUnderTheirKeys)
{
    Write("part", "first half");
    ASSERT_EQ(cache_->StoreFile("upd.ver", Path("part").c_str()), kUpdOk);
    // The data starts with a zero byte, so its length of 8 has to be given: three control bytes
    // and "bytes".
    ASSERT_EQ(cache_->StoreBuffer("base.nup", "\0\1\2bytes", 8), kUpdOk);

    std::string file = Looked("upd.ver");
    EXPECT_EQ(Slurp(file), "first half");
    EXPECT_EQ(Slurp(Looked("base.nup")), std::string("\0\1\2bytes", 8));
    // The data file is one of the cache's own names, beside the index.
    std::string name = std::filesystem::path(file).filename();
    EXPECT_EQ(std::filesystem::path(file).parent_path(), Path("cache"));
    // "qal", four characters and ".nup" make 11.
    EXPECT_TRUE(name.size() == 11 && name.rfind("qal", 0) == 0 && name.substr(7) == ".nup") << name;
    EXPECT_EQ(ProfileGetInt("upd.ver", "date", 0, Index().c_str()), kNow);
    EXPECT_EQ(DataFiles().size(), 2u);
    EXPECT_EQ(Looked("absent"), "");
}

TEST_F(DownloadCacheTest, StoringAgainReplacesTheEntryAndItsFile)
{
    Write("a", "old bytes");
    Write("b", "new");
    // Static because a lambda used as a plain function pointer cannot capture a local; it is reset
    // below so that a repeated run starts alike. Counting up makes the draws differ, so the second
    // file cannot by chance get the first one's name.
    static uint32_t draw;
    draw = 0;
    UpdaterRandomHook = [] { return ++draw; };
    ASSERT_EQ(cache_->StoreFile("k", Path("a").c_str()), kUpdOk);
    std::string first = Looked("k");
    ASSERT_EQ(cache_->StoreFile("k", Path("b").c_str()), kUpdOk);
    UpdaterRandomHook = nullptr;
    EXPECT_NE(Looked("k"), first);
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_EQ(Slurp(Looked("k")), "new");
    EXPECT_EQ(Sections(), std::vector<std::string>{"k"});
    EXPECT_EQ(DataFiles().size(), 1u);
}

// A failed store leaves the key with no entry: the old one goes first.
TEST_F(DownloadCacheTest, FailedStoresLeaveNoEntry)
{
    Write("old", "kept before");
    Write("empty", "");
    struct Case
    {
        const char* what;
        std::function<uint32_t(DownloadCache&)> store;
        uint32_t result;
    };
    std::string empty = Path("empty");
    std::string missing = Path("missing");
    std::vector<Case> cases = {
        {"empty file", [&](DownloadCache& c) { return c.StoreFile("k", empty.c_str()); },
         kUpdCacheNothingToStore},
        {"no source", [&](DownloadCache& c) { return c.StoreFile("k", missing.c_str()); }, kUpdCannotOpen},
        {"no data", [](DownloadCache& c) { return c.StoreBuffer("k", nullptr, 5); }, kUpdCacheNothingToStore},
        {"length 0", [](DownloadCache& c) { return c.StoreBuffer("k", "x", 0); }, kUpdCacheNothingToStore},
    };
    for (const Case& c : cases) {
        // Gives the failing store an entry to remove. The same source is stored again each round,
        // so storing must leave it in place.
        ASSERT_EQ(cache_->StoreFile("k", Path("old").c_str()), kUpdOk) << c.what;
        EXPECT_EQ(c.store(*cache_), c.result) << c.what;
        EXPECT_EQ(Looked("k"), "") << c.what;
        EXPECT_TRUE(Sections().empty()) << c.what;
        EXPECT_TRUE(DataFiles().empty()) << c.what;
    }
}

TEST_F(DownloadCacheTest, NoFreeDataFileNameAfterThirtyTwoDraws)
{
    // Each draw gives the same number, so the only name tried is qal1234.nup, which the next line
    // puts in the folder. The store must give up and leave that file's content alone.
    UpdaterRandomHook = [] { return 0x1234u; };
    Write("cache/qal1234.nup", "taken");
    Write("src", "data");
    EXPECT_EQ(cache_->StoreFile("k", Path("src").c_str()), kUpdNoTempName);
    EXPECT_EQ(cache_->StoreBuffer("k", "data", 4), kUpdNoTempName);
    UpdaterRandomHook = nullptr;
    EXPECT_EQ(Looked("k"), "");
    EXPECT_EQ(Read("cache/qal1234.nup"), "taken");
}

// The limit is 1,209,601 seconds from now, either way.
TEST_F(DownloadCacheTest, PurgeDropsEntriesOnBothSidesOfTheAgeLimit)
{
    struct Case
    {
        const char* key;
        const char* date; // nullptr: no "date" key
        bool stays;
    };
    // Entries dated ahead of now are dropped by the same distance as old ones, and a missing, zero
    // or unreadable date does not keep an entry. For the far-negative date, now minus the date
    // does not fit in 64 signed bits.
    const std::vector<Case> cases = {
        {"exactly-fortnight-ago", "1798790400", true},   // now - 1,209,600
        {"fortnight-and-a-second", "1798790399", false}, // now - 1,209,601
        {"fortnight-ahead", "1801209600", true},
        {"fortnight-and-a-second-ahead", "1801209601", false},
        {"just-stored", "1800000000", true},
        {"no-date", nullptr, false},
        {"zero", "0", false},
        {"not-a-number", "soon", false},
        {"far-negative", "-9223372036854775808", false},
        {"far-positive", "9223372036854775807", false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(cache_->StoreBuffer(c.key, c.key, 3), kUpdOk) << c.key;
        // Each key=value text ends with a zero, and c_str adds the one that closes the list. The
        // write replaces the whole section, so the file key has to be given again next to the date
        // under test.
        std::string list = "file=" + Looked(c.key) + std::string(1, '\0');
        if (c.date != nullptr)
            list += std::string("date=") + c.date + std::string(1, '\0');
        ASSERT_TRUE(ProfileWriteSection(c.key, list.c_str(), Index().c_str())) << c.key;
    }
    // The paths are collected before the purge, so the folder can be checked against them without
    // relying on the index afterwards.
    std::vector<std::string> kept;
    for (const Case& c : cases)
        if (c.stays)
            kept.push_back(Looked(c.key));
    std::sort(kept.begin(), kept.end());

    EXPECT_EQ(cache_->DropOlderThanFortnight(), kUpdOk);
    for (const Case& c : cases)
        EXPECT_EQ(!Looked(c.key).empty(), c.stays) << c.key;
    EXPECT_EQ(DataFiles(), kept);
}

TEST_F(DownloadCacheTest, ClearRemovesEveryEntryAndDataFile)
{
    for (const char* key : {"one", "two", "three"})
        ASSERT_EQ(cache_->StoreBuffer(key, "abc", 3), kUpdOk);
    EXPECT_EQ(DataFiles().size(), 3u);
    EXPECT_EQ(cache_->Clear(), kUpdOk);
    EXPECT_TRUE(DataFiles().empty());
    EXPECT_TRUE(Sections().empty());
    // Clearing empties the index but keeps the file.
    EXPECT_TRUE(std::filesystem::exists(Index()));
    // A cache that was never written purges and clears as an empty one.
    DownloadCache fresh(Path("never").c_str());
    EXPECT_EQ(fresh.Clear(), kUpdOk);
    EXPECT_EQ(fresh.DropOlderThanFortnight(), kUpdOk);
}

// An index that names files outside the cache's own names (changed by hand or
// damaged) never makes the cache remove or hand out those files.
TEST_F(DownloadCacheTest, IndexNamingOtherFilesTouchesNone)
{
    Write("cache/keep.txt", "user file");
    Write("outside/qal0001.nup", "elsewhere");
    Write("cache/qal00AB.nup", "own");
    std::string cache = Path("cache");
    // Only a file directly in the cache folder with a name of the cache's own form counts.
    // "climbing" begins with the folder but leaves it through "..", and "lower-case" fails because
    // the digits in such a name are upper case.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"foreign", cache + "/keep.txt"},
        {"outside", Path("outside/qal0001.nup")},
        {"climbing", cache + "/../outside/qal0001.nup"},
        {"lower-case", cache + "/qal00ab.nup"},
        {"own", cache + "/qal00AB.nup"},
    };
    for (const auto& [key, file] : entries) {
        std::string list = "file=" + file + std::string(1, '\0') + "date=0" + std::string(1, '\0');
        ASSERT_TRUE(ProfileWriteSection(key.c_str(), list.c_str(), Index().c_str()));
    }
    for (const auto& [key, file] : entries)
        EXPECT_EQ(Looked(key), key == "own" ? file : "") << key;

    EXPECT_EQ(cache_->Clear(), kUpdOk);
    // The entries for the other files go from the index as well; only the files they name are
    // spared.
    EXPECT_TRUE(Sections().empty());
    EXPECT_EQ(Read("cache/keep.txt"), "user file");
    EXPECT_EQ(Read("outside/qal0001.nup"), "elsewhere");
    EXPECT_FALSE(Exists("cache/qal00AB.nup"));
}

// The profile API ignores an index holding a section without keys: a store
// then takes no entry and must leave no unnamed data file behind.
TEST_F(DownloadCacheTest, StoreIntoAnUnreadableIndexLeavesNoDataFile)
{
    Write("cache/index.ini", "[empty]\r\n[other]\r\nfile=x\r\n");
    Write("src", "data");
    // Both stores answer kUpdOk although nothing is kept, so only a lookup tells that the entry is
    // missing.
    EXPECT_EQ(cache_->StoreBuffer("k", "data", 4), kUpdOk);
    EXPECT_EQ(cache_->StoreFile("k", Path("src").c_str()), kUpdOk);
    EXPECT_EQ(Looked("k"), "");
    EXPECT_TRUE(DataFiles().empty());
}

// The folder's name is no format: a "%" in it is a character like any other.
TEST_F(DownloadCacheTest, FolderNamedWithAPercentSignStores)
{
    for (const char* folder : {"cache%s", "cache%04X", "100%"}) {
        DownloadCache odd(Path(folder).c_str());
        ASSERT_EQ(odd.StoreBuffer("k", "abc", 3), kUpdOk) << folder;
        char path[1024];
        ASSERT_EQ(odd.Lookup("k", path, sizeof path), kUpdOk) << folder;
        EXPECT_EQ(std::filesystem::path(path).parent_path(), Path(folder)) << folder;
        EXPECT_EQ(Read(std::string(folder) + "/" + std::filesystem::path(path).filename().string()), "abc");
        EXPECT_EQ(odd.Clear(), kUpdOk) << folder;
        EXPECT_FALSE(std::filesystem::exists(path)) << folder;
        // TearDown drops the cached index of the fixture's own cache only, so the one made here is
        // dropped by hand.
        IniCacheDrop(odd.indexPath());
    }
}

TEST_F(DownloadCacheTest, DropRemovesOneEntry)
{
    ASSERT_EQ(cache_->StoreBuffer("a", "1", 1), kUpdOk);
    ASSERT_EQ(cache_->StoreBuffer("b", "2", 1), kUpdOk);
    EXPECT_EQ(cache_->Drop("a"), kUpdOk);
    // Dropping a key that was never stored is no error.
    EXPECT_EQ(cache_->Drop("never"), kUpdOk);
    EXPECT_EQ(Looked("a"), "");
    EXPECT_EQ(Sections(), std::vector<std::string>{"b"});
    EXPECT_EQ(DataFiles(), std::vector<std::string>{Looked("b")});
}

} // namespace
