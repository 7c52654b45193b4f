// The catalogue step: a RAR archive's entry extracted, any other file
// copied, and a failure leaving the destination as it was.
#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <unistd.h>

#include "updater/rar_test_support.h"
#include "updater/updater_files.h"

namespace {

using namespace rartest;
using rarfix::Archive;
using rarfix::Entry;
using rarfix::Method;

// Names starting with a dot are left out, which drops the "." and ".." that readdir also returns.
int CountEntries(const std::string& folder)
{
    DIR* d = opendir(folder.c_str());
    int n = 0;
    while (dirent* e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// One call of ExtractOrCopy and the state it must leave. A null entryName asks for the first entry
// of an archive.
struct Case
{
    const char* what;
    Bytes source;
    const char* entryName;
    bool checkMagic;
    bool ok;
    Bytes expected; // the destination afterwards
};

TEST(RarExtractOrCopy, Cases)
{
    // The wanted entry is not the first in the named cases, so the lookup has to pass over others
    // to reach it.
    Archive a;
    a.entries = {MakeEntry("readme", Method::Stored, rarfix::MixedData(300, 1)),
                 MakeEntry("update.ver", Method::Lz20, rarfix::MixedData(20000, 2)),
                 MakeEntry("other.ver", Method::Lz20, rarfix::MixedData(5000, 3))};
    Bytes archive = rarfix::Build(a);
    Archive broken = a;
    // Extraction finds this out at the end of the data, when output has already been produced, yet
    // the old destination must survive.
    broken.entries[1].brokenFileCrc = true;
    Archive huge = a;
    // One byte over the limit, and on the first entry because the case using it passes no name.
    huge.entries[0].unpSizeOverride = kUpdMaxCatalogueSize + 1;
    huge.entries[0].method = Method::Stored;
    const Bytes before = {'o', 'l', 'd'};
    // With checkMagic true, a source that is no archive is copied; with false it must be an
    // archive, so the same plain data fails in the last case. Failing cases expect the old
    // contents back.
    const Case cases[] = {
        {"under 4 bytes copied", {'R', 'a', 'r'}, nullptr, true, true, {'R', 'a', 'r'}},
        {"plain file copied", rarfix::MixedData(5000, 4), nullptr, true, true, rarfix::MixedData(5000, 4)},
        {"first entry", archive, nullptr, true, true, a.entries[0].data},
        {"named entry, case ignored", archive, "UPDATE.Ver", true, true, a.entries[1].data},
        {"named entry, no magic check", archive, "other.ver", false, true, a.entries[2].data},
        {"missing name", archive, "absent.ver", true, false, before},
        {"failed extraction", rarfix::Build(broken), "update.ver", true, false, before},
        {"oversized entry", rarfix::Build(huge), nullptr, true, false, before},
        {"no archive without the magic check", rarfix::MixedData(5000, 4), nullptr, false, false, before},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so that the count of 2 below means exactly the source and
        // the destination.
        TempDir dir;
        std::string src = dir.File("source");
        std::string dst = dir.File("update.ver");
        WriteBytes(src, c.source);
        WriteBytes(dst, before);
        EXPECT_EQ(ExtractOrCopy(src.c_str(), dst.c_str(), c.entryName, c.checkMagic), c.ok) << c.what;
        EXPECT_TRUE(ReadBytes(dst) == c.expected) << c.what;
        EXPECT_EQ(CountEntries(dir.Path()), 2) << c.what << ": a temporary file was left";
    }
}

TEST(RarExtractOrCopy, NewDestinationFolderAndNoneLeftOnFailure)
{
    TempDir dir;
    std::string src = dir.File("source");
    WriteBytes(src, rarfix::MixedData(100, 5));
    // Neither "sub" nor "folder" exists yet, so the call has to create both.
    std::string dst = dir.File("sub/folder/update.ver");
    EXPECT_TRUE(ExtractOrCopy(src.c_str(), dst.c_str(), nullptr, true));
    EXPECT_TRUE(ReadBytes(dst) == rarfix::MixedData(100, 5));

    Archive a;
    a.entries = {MakeEntry("x", Method::Stored, rarfix::MixedData(100, 6))};
    WriteBytes(src, rarfix::Build(a));
    // Unlike in the table above, no destination exists beforehand, so a failed call must not leave
    // a new file behind.
    std::string missing = dir.File("update2.ver");
    EXPECT_FALSE(ExtractOrCopy(src.c_str(), missing.c_str(), "y", true));
    EXPECT_NE(access(missing.c_str(), F_OK), 0);
}

TEST(RarExtractOrCopy, OversizedPlainFileRefused)
{
    TempDir dir;
    std::string src = dir.File("source");
    WriteBytes(src, {'x'});
    // Growing the file by truncate gives it a size one byte over the limit without writing that
    // much data. If this step failed, the one-byte file would be a valid copy, hence the ASSERT.
    ASSERT_EQ(truncate(src.c_str(), static_cast<off_t>(kUpdMaxCatalogueSize + 1)), 0);
    std::string dst = dir.File("update.ver");
    EXPECT_FALSE(ExtractOrCopy(src.c_str(), dst.c_str(), nullptr, true));
    EXPECT_NE(access(dst.c_str(), F_OK), 0);
}

} // namespace
