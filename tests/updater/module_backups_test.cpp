/*
 * Tests the store of module backups under data/backup, where db.xml lists the snapshots,
 * config.xml holds the settings and the copies lie beside them. The manager belongs to an updater
 * context, so Open has to run before a snapshot, rollback or query. Most tests write module files,
 * take snapshots while moving a fake clock, and then compare folders and database. Others write
 * db.xml by hand before Open, to see how the reader deals with odd entries. A rollback is expected
 * to change either all the modules of a snapshot or none.
 */
#include "support/fake_loader.h"
#include "test_dir.h"
#include "updater/component_info.h"
#include "updater/module_backups.h"
#include "updater/updater_context.h"
#include "updater/updater_hooks.h"
#include "updater/updater_result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Global because the time hook is a plain function without an argument. SetUp resets it, so a test
// can state timestamps as fixed numbers.
int64_t g_now = 0;
int64_t FixedNow()
{
    return g_now;
}

// Module files by name with their builds, and a context over them.
class Backups : public UpdTestDir
{
protected:
    void SetUp() override
    {
        UpdTestDir::SetUp();
        g_now = 1700000000;
        // Set before a context can exist, so that nothing in the store is stamped with the real
        // time.
        UpdaterTimeHook = FixedNow;
        std::filesystem::create_directories(Path("data"));
        std::filesystem::create_directories(Path("modules"));
    }
    void TearDown() override
    {
        // Runs while the hook and the folders are still in place. ctx_ is null when a test never
        // called Open.
        UpdaterDestroy(ctx_);
        UpdaterTimeHook = nullptr;
        UpdTestDir::TearDown();
    }
    // Closes the previous context first, so a second call starts again from what is on disk. The
    // manager returned belongs to the context: a pointer from an earlier Open must not be used
    // after the next one. EXPECT_NE is used because the ASSERT macros need a function returning
    // void.
    BackupManager* Open()
    {
        UpdaterDestroy(ctx_);
        ctx_ = UpdaterCreate(Path("data").c_str(), Path("modules").c_str(), "1.0", "uqs", 1);
        EXPECT_NE(ctx_, nullptr);
        return ctx_ != nullptr ? ctx_->backups : nullptr;
    }
    // Writes the module file with its content and takes a snapshot of the
    // given {name, build} set.
    void Snapshot(const std::vector<std::pair<std::string, uint64_t>>& modules)
    {
        // Only records are built here. The files they name must already be on disk, put there by
        // Module, and the build comes from the caller, not from the content.
        std::vector<_COMPONENT_INFO> records;
        for (const auto& [name, build] : modules) {
            _COMPONENT_INFO record{};
            // This flag is what makes a record count as a module file to be backed up.
            record.flags = kCompPlainModule;
            snprintf(record.file, sizeof record.file, "%s", Path("modules/" + name).c_str());
            record.versionNumber = build;
            records.push_back(record);
        }
        _COMPONENT_INFO package{};
        package.flags = kCompVersioned; // not a module file: never backed up
        snprintf(package.file, sizeof package.file, "%s", Path("modules/qm002_64.dat").c_str());
        records.push_back(package);
        EXPECT_EQ(BackupTakeSnapshot(ctx_->backups, records.data(), static_cast<int32_t>(records.size())),
                  kUpdOk);
    }
    void Module(const std::string& name, const std::string& bytes) { Write("modules/" + name, bytes); }
    // The result is relative to the test directory: Read, Write and Exists take it as it is, while
    // std::filesystem calls need Path around it.
    std::string Store(const std::string& name) const { return "data/backup/" + name; }
    // Keeps the order of the database, which is oldest first for snapshots taken by a
    // forward-moving clock.
    std::vector<uint32_t> Timestamps()
    {
        BackupStateList list;
        EXPECT_EQ(BackupListSnapshots(ctx_->backups, &list), kUpdOk);
        std::vector<uint32_t> out;
        for (const CBackupState& s : list)
            out.push_back(s.Timestamp());
        return out;
    }
    UpdaterPluginSettings Settings()
    {
        UpdaterPluginSettings settings{};
        EXPECT_TRUE(BackupReadSettings(ctx_->backups, &settings));
        return settings;
    }
    // Every file of the folder (not below) with its bytes.
    std::map<std::string, std::string> Files(const std::string& folder) const
    {
        // The map sorts by name, so directory order does not matter in comparisons. Entries are
        // read as files, so it suits only folders without subfolders.
        std::map<std::string, std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(Path(folder)))
            out[entry.path().filename().string()] = Read(folder + "/" + entry.path().filename().string());
        return out;
    }

    UpdaterContext* ctx_ = nullptr;
};

TEST_F(Backups, FirstStartWritesTheDefaultsAndASnapshotIsDue)
{
    BackupManager* mgr = Open();
    ASSERT_NE(mgr, nullptr);
    ASSERT_TRUE(Exists("data/backup/config.xml"));
    UpdaterPluginSettings s = Settings();
    EXPECT_EQ(s.SnapshotCount, 2u);
    EXPECT_EQ(s.BackupEnabled, 1u);
    EXPECT_EQ(s.LastBackupTime, 0u);
    EXPECT_EQ(s.ReenableUpdateTime, 0u);
    // LastBackupTime 0 lies far more than a day back, so the first snapshot is due at once.
    EXPECT_EQ(BackupIsSnapshotDue(mgr), 1u);
    EXPECT_EQ(BackupIsEnabled(mgr), 1u);
    EXPECT_EQ(UpdaterIsSuspended(ctx_, nullptr), 0u);
    EXPECT_EQ(UpdaterSnapshotCount(ctx_), 0);
    // -1 tells a missing context from an empty store, which gives 0.
    EXPECT_EQ(UpdaterSnapshotCount(nullptr), -1);
    EXPECT_EQ(UpdaterRollback(nullptr, 0), kUpdInvalidArgument);
    EXPECT_EQ(UpdaterResume(nullptr), kUpdInvalidArgument);
}

TEST_F(Backups, TrimDropsTheOldestAndOnlyCopiesNoSnapshotNames)
{
    Open();
    Module("qm000_32.dat", "A10");
    Module("qm001_64.dat", "B20");
    // The number at the end of a copy's name is the build, so this makes qm000_32-10.dat.bak and
    // qm001_64-20.dat.bak.
    Snapshot({{"qm000_32.dat", 10}, {"qm001_64.dat", 20}});
    g_now += 100;
    Module("qm001_64.dat", "B21");
    Snapshot({{"qm000_32.dat", 10}, {"qm001_64.dat", 21}});
    g_now += 100;
    Module("qm000_32.dat", "A11");
    Snapshot({{"qm000_32.dat", 11}, {"qm001_64.dat", 21}});

    // The default limit is two snapshots, so the third pushes out the one of 1700000000. B20 was
    // named by that one alone and goes with it, while A10 stays because the second snapshot still
    // needs it.
    EXPECT_EQ(Timestamps(), (std::vector<uint32_t>{1700000100, 1700000200}));
    // The two XML files are compared with themselves, so for them only their presence counts.
    EXPECT_EQ(Files("data/backup"), (std::map<std::string, std::string>{
                                        {"config.xml", Read("data/backup/config.xml")},
                                        {"db.xml", Read("data/backup/db.xml")},
                                        {"qm000_32-10.dat.bak", "A10"},
                                        {"qm000_32-11.dat.bak", "A11"},
                                        {"qm001_64-21.dat.bak", "B21"},
                                    }));
    EXPECT_EQ(Settings().LastBackupTime, 1700000200u);
    std::string db = Read("data/backup/db.xml");
    // BUILD is written in hexadecimal, so build 11 is B. The ID is the number in the file name
    // plus one: qm000 has 1 and qm001 has 2.
    EXPECT_NE(db.find("<MODULE ID=\"1\" IS64BIT=\"0\" BUILD=\"B\" FILE=\"qm000_32-11.dat.bak\""), std::string::npos)
        << db;
}

TEST_F(Backups, AnUnchangedSetReusesItsCopies)
{
    Open();
    Module("qm000_32.dat", "A10");
    Snapshot({{"qm000_32.dat", 10}});
    // Marks the copy: a second copy of the module would overwrite it.
    Write(Store("qm000_32-10.dat.bak"), "MARK");
    g_now += 10;
    Snapshot({{"qm000_32.dat", 10}});
    EXPECT_EQ(Read(Store("qm000_32-10.dat.bak")), "MARK");
    BackupStateList list;
    BackupListSnapshots(ctx_->backups, &list);
    // Both snapshots point at the one copy. That is why trimming has to look at the remaining
    // snapshots before it deletes a file.
    ASSERT_EQ(list.size(), 2u);
    for (const CBackupState& s : list) {
        ASSERT_EQ(s.Modules().size(), 1u);
        EXPECT_STREQ(s.Modules()[0].copyName, "qm000_32-10.dat.bak");
        EXPECT_EQ(s.Modules()[0].id, 1u);
        EXPECT_EQ(s.Modules()[0].build, 10u);
    }
}

TEST_F(Backups, ACopyAlreadyInTheStoreIsKeptAndItsModuleLeftOut)
{
    Open();
    Module("qm000_32.dat", "A10");
    Module("qm001_64.dat", "B20");
    // Unlike the copy in the test before, this one is named by no snapshot, so nothing vouches for
    // its content. It is neither overwritten nor recorded, and the snapshot still succeeds with
    // the other module.
    Write(Store("qm000_32-10.dat.bak"), "OTHER");
    Snapshot({{"qm000_32.dat", 10}, {"qm001_64.dat", 20}});
    EXPECT_EQ(Read(Store("qm000_32-10.dat.bak")), "OTHER");
    BackupStateList list;
    BackupListSnapshots(ctx_->backups, &list);
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0].Modules().size(), 1u);
    EXPECT_STREQ(list[0].Modules()[0].copyName, "qm001_64-20.dat.bak");
    EXPECT_EQ(list[0].Modules()[0].is64, 1u);
}

TEST_F(Backups, SnapshotDue)
{
    BackupManager* mgr = Open();
    Module("qm000_32.dat", "A10");
    Snapshot({{"qm000_32.dat", 10}});
    g_now += 3600;
    // One hour after the snapshot it is not due; the next step makes it 25 hours, and it is.
    EXPECT_EQ(BackupIsSnapshotDue(mgr), 0u);
    g_now += 86400;
    EXPECT_EQ(BackupIsSnapshotDue(mgr), 1u);
    // Back to the one-hour mark, where no snapshot was due. What changes the answer below is the
    // removal, not the clock.
    g_now -= 86400;
    EXPECT_EQ(BackupRemoveAll(mgr), kUpdOk);
    EXPECT_FALSE(Exists(Store("qm000_32-10.dat.bak")));
    EXPECT_EQ(BackupIsSnapshotDue(mgr), 1u);
    UpdaterPluginSettings s = Settings();
    s.LastBackupTime = kUpdNone;
    ASSERT_TRUE(BackupPutSettings(mgr, &s));
    EXPECT_EQ(BackupIsSnapshotDue(mgr), 1u);
    // The settings are read from the file on each call, so deleting it takes effect at once:
    // nothing is due, backups count as disabled and a new re-enable time cannot be stored.
    std::filesystem::remove(Path("data/backup/config.xml"));
    EXPECT_EQ(BackupIsSnapshotDue(mgr), 0u);
    EXPECT_EQ(BackupIsEnabled(mgr), 0u);
    EXPECT_EQ(BackupSetReenableTime(mgr, 5), kUpdStateUnreadable);
}

TEST_F(Backups, RollbackRestoresTheOldestAndSuspendsUntilResumed)
{
    Open();
    // Refused before anything is changed, as the store has no snapshot yet.
    EXPECT_EQ(UpdaterRollback(ctx_, 0), kUpdNoSnapshot);
    Module("qm000_32.dat", "A10");
    Module("qm001_64.dat", "B20");
    Snapshot({{"qm000_32.dat", 10}, {"qm001_64.dat", 20}});
    g_now += 100;
    Module("qm000_32.dat", "A11");
    Snapshot({{"qm000_32.dat", 11}, {"qm001_64.dat", 20}});
    // B22 is in no snapshot. The rollback replaces it all the same, because it goes by the file's
    // name and not by the build found there.
    Module("qm001_64.dat", "B22");

    uint32_t until = g_now + 3600;
    EXPECT_EQ(UpdaterRollback(ctx_, until), kUpdOk);
    // The older snapshot is used, so qm000 returns to A10 and not to the A11 that was taken last.
    EXPECT_EQ(Read("modules/qm000_32.dat"), "A10");
    EXPECT_EQ(Read("modules/qm001_64.dat"), "B20");
    EXPECT_EQ(Files("modules").size(), 2u); // nothing staged is left behind
    uint32_t seen = 0;
    EXPECT_EQ(UpdaterIsSuspended(ctx_, &seen), 1u);
    EXPECT_EQ(seen, until);

    // While suspended only the re-enable time moves.
    Module("qm000_32.dat", "A12");
    // A12 was written after the rollback and must survive, which shows that a second rollback
    // during a suspension copies no files.
    EXPECT_EQ(UpdaterRollback(ctx_, until + 50), kUpdAlreadySuspended);
    EXPECT_EQ(Read("modules/qm000_32.dat"), "A12");
    EXPECT_EQ(Settings().ReenableUpdateTime, until + 50);
    // All ones is kept as it is.
    ASSERT_EQ(BackupSetReenableTime(ctx_->backups, kUpdNone), kUpdOk);
    // until is a real time, yet it does not replace the all-ones value stored just before.
    EXPECT_EQ(UpdaterRollback(ctx_, until), kUpdAlreadySuspended);
    EXPECT_EQ(Settings().ReenableUpdateTime, kUpdNone);

    EXPECT_EQ(UpdaterResume(ctx_), kUpdOk);
    EXPECT_EQ(UpdaterIsSuspended(ctx_, &seen), 0u);
    // The output is set to 0 when nothing is suspended, so the caller is not left with the earlier
    // time.
    EXPECT_EQ(seen, 0u);
    // Without a re-enable time the files come back and nothing is suspended.
    EXPECT_EQ(UpdaterRollback(ctx_, 0), kUpdOk);
    // With the suspension lifted the files are restored again, and A12 gives way to A10.
    EXPECT_EQ(Read("modules/qm000_32.dat"), "A10");
    EXPECT_EQ(UpdaterIsSuspended(ctx_, nullptr), 0u);
    // A suspension that has run out no longer counts.
    ASSERT_EQ(BackupSetReenableTime(ctx_->backups, static_cast<uint32_t>(g_now - 1)), kUpdOk);
    EXPECT_EQ(UpdaterIsSuspended(ctx_, nullptr), 0u);
}

TEST_F(Backups, ARollbackThatCannotStageEveryFileChangesNoModule)
{
    Open();
    Module("qm000_32.dat", "A10");
    Module("qm001_64.dat", "B20");
    Snapshot({{"qm000_32.dat", 10}, {"qm001_64.dat", 20}});
    Module("qm000_32.dat", "A11");
    Module("qm001_64.dat", "B21");
    // The copy of the second module is missing while the first can still be staged, so the failure
    // comes halfway through.
    std::filesystem::remove(Path(Store("qm001_64-20.dat.bak")));
    EXPECT_EQ(UpdaterRollback(ctx_, g_now + 100), kUpdStagingFailed);
    // The exact listing also shows that the file staged for qm000 was cleaned up.
    EXPECT_EQ(Files("modules"), (std::map<std::string, std::string>{{"qm000_32.dat", "A11"},
                                                                      {"qm001_64.dat", "B21"}}));
    // The re-enable time passed in must not be stored when the rollback fails, or updates would
    // stop with nothing restored.
    EXPECT_EQ(UpdaterIsSuspended(ctx_, nullptr), 0u);
}

// The second module file cannot be replaced (a folder holds its name): the
// first, already staged, must not be renamed into place either.
TEST_F(Backups, ARollbackThatCannotReplaceEveryFileChangesNoModule)
{
    Open();
    Module("qm000_32.dat", "A10");
    Module("qm001_64.dat", "B20");
    Snapshot({{"qm000_32.dat", 10}, {"qm001_64.dat", 20}});
    Module("qm000_32.dat", "A11");
    std::filesystem::remove(Path("modules/qm001_64.dat"));
    // The slash makes qm001_64.dat a folder with a file in it, which a rename of a regular file
    // cannot replace.
    Write("modules/qm001_64.dat/inside", "I");
    EXPECT_EQ(UpdaterRollback(ctx_, g_now + 100), kUpdStagingFailed);
    EXPECT_EQ(Read("modules/qm000_32.dat"), "A11");
    EXPECT_EQ(Read("modules/qm001_64.dat/inside"), "I");
    // Names only, because Files would try to read the folder as a file. Two names mean that no
    // staged file is left.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path("modules")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"qm000_32.dat", "qm001_64.dat"}));
    EXPECT_EQ(UpdaterIsSuspended(ctx_, nullptr), 0u);
}

TEST_F(Backups, ADatabaseWithoutAVersionGoesWithItsCopies)
{
    std::filesystem::create_directories(Path("data/backup"));
    // The store is filled before Open, since it is the opening that checks the version and clears
    // the old copies.
    Write(Store("qm000_32-10.dat.bak"), "A10");
    Write(Store("keep.txt"), "K");
    Write(Store("db.xml"), "<BACKUP VERSION=\"0\"><SNAPSHOT TIMESTAMP=\"5\"><MODULE ID=\"1\" IS64BIT=\"0\" "
                           "BUILD=\"A\" FILE=\"qm000_32-10.dat.bak\"/></SNAPSHOT></BACKUP>");
    Open();
    EXPECT_FALSE(Exists(Store("qm000_32-10.dat.bak")));
    // Only files with the name of a copy are removed; an unrelated file in the store stays.
    EXPECT_TRUE(Exists(Store("keep.txt")));
    EXPECT_EQ(Timestamps(), std::vector<uint32_t>{});
    // A fresh database has been written, so the next start finds a version it accepts.
    EXPECT_NE(Read(Store("db.xml")).find("VERSION=\"1\""), std::string::npos);
}

// FILE values from outside: none may reach a file outside the store.
TEST_F(Backups, AHostileFileIsNeverCopiedOrRemoved)
{
    const char* hostile[] = {
        "../../victim",        "/VICTIM",           "sub/qm000_32-10.dat.bak", "qm000_32-10.dat.bak/..",
        "qm000_32-10.dat.bak ", "qm00_32-10.dat.bak", "qm000_16-10.dat.bak",     "",
        "..",                   "qm000_32-.dat.bak",
    };
    Write("victim", "V");
    // The values climb out of the store, name an absolute path or a subfolder, or miss the copy
    // form by a little: a trailing space, two digits instead of three, a width of 16, no build.
    // Each is treated as if the module were not listed.
    for (const char* file : hostile) {
        SCOPED_TRACE(file);
        std::filesystem::remove_all(Path("data/backup"));
        std::filesystem::create_directories(Path("data/backup"));
        std::string path = Path("victim");
        // "/VICTIM" is a placeholder, as the absolute path is known only at run time.
        std::string name = strcmp(file, "/VICTIM") == 0 ? path : file;
        std::string module = "<MODULE ID=\"1\" IS64BIT=\"0\" BUILD=\"A\" FILE=\"" + name + "\"/>";
        // The same entry stands in two snapshots, so removing the one of time 5 and then all of
        // them goes through both ways of deleting copies.
        Write(Store("db.xml"), "<BACKUP VERSION=\"1\"><SNAPSHOT TIMESTAMP=\"5\">" + module +
                                   "</SNAPSHOT><SNAPSHOT TIMESTAMP=\"6\">" + module + "</SNAPSHOT></BACKUP>");
        Module("qm000_32.dat", "LIVE");
        BackupManager* mgr = Open();
        // Module 1 of build 10 is what the entry claims to be, BUILD "A" being hexadecimal. The
        // bad FILE alone keeps it from being found.
        EXPECT_FALSE(BackupDbHasModule(mgr, 1, 10, 0));
        // Succeeds with nothing to restore: the snapshot exists, but none of its modules can be
        // used.
        EXPECT_EQ(UpdaterRollback(ctx_, 0), kUpdOk);
        EXPECT_EQ(Read("modules/qm000_32.dat"), "LIVE");
        EXPECT_EQ(BackupRemoveSnapshot(mgr, 5), kUpdOk);
        EXPECT_EQ(BackupRemoveAll(mgr), kUpdOk);
        EXPECT_EQ(Read("victim"), "V");
        EXPECT_EQ(Files("modules"), (std::map<std::string, std::string>{{"qm000_32.dat", "LIVE"}}));
    }
}

// Two snapshots share a time, one TIMESTAMP is unreadable and one missing;
// the snapshot of time 7 holds a MODULE without an ID.
constexpr const char* kSnapshotsDb =
    "<BACKUP VERSION=\"1\">"
    "<SNAPSHOT TIMESTAMP=\"5\"><MODULE ID=\"1\" IS64BIT=\"0\" BUILD=\"A\" FILE=\"qm000_32-10.dat.bak\"/>"
    "<MODULE ID=\"2\" IS64BIT=\"1\" BUILD=\"14\" FILE=\"qm001_64-20.dat.bak\"/></SNAPSHOT>"
    "<SNAPSHOT TIMESTAMP=\"zz\"><MODULE ID=\"1\" IS64BIT=\"0\" BUILD=\"B\" FILE=\"qm000_32-11.dat.bak\"/></SNAPSHOT>"
    "<SNAPSHOT></SNAPSHOT>"
    "<SNAPSHOT TIMESTAMP=\"7\"><MODULE IS64BIT=\"0\" BUILD=\"C\" FILE=\"qm000_32-12.dat.bak\"/>"
    "<MODULE ID=\"1\" IS64BIT=\"0\" BUILD=\"D\" FILE=\"qm000_32-13.dat.bak\"/></SNAPSHOT>"
    "<SNAPSHOT TIMESTAMP=\"5\"><MODULE ID=\"1\" IS64BIT=\"0\" BUILD=\"E\" FILE=\"qm000_32-14.dat.bak\"/></SNAPSHOT>"
    "</BACKUP>";

TEST_F(Backups, TheDatabaseFindsSnapshotsOnlyByAReadableTime)
{
    Write(Store("db.xml"), kSnapshotsDb);
    BackupManager* mgr = Open();
    // Loads the document for the BackupDb calls below, which then work on it in memory.
    ASSERT_TRUE(BackupDbOpen(mgr, false));

    BackupStateList all;
    ASSERT_EQ(BackupDbReadAll(mgr, &all), kUpdOk);
    std::vector<std::pair<uint32_t, size_t>> listed;
    for (const CBackupState& s : all)
        listed.emplace_back(s.Timestamp(), s.Modules().size());
    // An unreadable or missing time is listed as 0, and such snapshots still appear. The one of
    // time 7 counts one module instead of two, because the one without an ID is dropped.
    EXPECT_EQ(listed, (std::vector<std::pair<uint32_t, size_t>>{{5, 2}, {0, 1}, {0, 0}, {7, 1}, {5, 1}}));
    EXPECT_EQ(BackupDbReadAll(mgr, nullptr), kUpdInvalidArgument);

    const struct
    {
        uint32_t timestamp;
        uint32_t result;
        std::vector<std::string> files;
    } cases[] = {
        {5, kUpdOk, {"qm000_32-10.dat.bak", "qm001_64-20.dat.bak"}}, // the first of that time
        {7, kUpdOk, {"qm000_32-13.dat.bak"}},
        {0, kUpdNotFound, {}}, // the unreadable and the missing time are never found
        {6, kUpdNotFound, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timestamp);
        BackupModuleList modules(1); // replaced, not added to
        EXPECT_EQ(BackupDbGetSnapshot(mgr, c.timestamp, &modules), c.result);
        std::vector<std::string> files;
        for (const UPDATER_BACKUP_MODULE_INFO& m : modules)
            files.emplace_back(m.copyName);
        EXPECT_EQ(files, c.files);
        // The direct search must agree with BackupDbGetSnapshot on what exists.
        EXPECT_EQ(BackupDbFindSnapshot(mgr, c.timestamp) != nullptr, c.result == kUpdOk);
    }
    EXPECT_EQ(BackupDbGetSnapshot(mgr, 5, nullptr), kUpdInvalidArgument);

    // Removal takes the first of a time, in memory only.
    const struct
    {
        uint32_t timestamp;
        uint32_t result;
        std::vector<uint32_t> left;
    } removals[] = {
        {0, kUpdNotFound, {5, 0, 0, 7, 5}},
        {5, kUpdOk, {0, 0, 7, 5}},
        {5, kUpdOk, {0, 0, 7}},
        {5, kUpdNotFound, {0, 0, 7}},
        {7, kUpdOk, {0, 0}},
    };
    // The rows build on each other, as each removal works on what the last one left. The second
    // removal of 5 therefore reaches the other snapshot of that time, and the third finds none.
    for (const auto& r : removals) {
        EXPECT_EQ(BackupDbRemoveSnapshot(mgr, r.timestamp), r.result) << r.timestamp;
        ASSERT_EQ(BackupDbReadAll(mgr, &all), kUpdOk);
        std::vector<uint32_t> left;
        for (const CBackupState& s : all)
            left.push_back(s.Timestamp());
        EXPECT_EQ(left, r.left) << r.timestamp;
    }
    // Nothing was saved, so the file still holds the text written at the start.
    EXPECT_EQ(Read(Store("db.xml")), kSnapshotsDb);
    // A missing manager counts as an empty database, whereas a missing output list is an invalid
    // argument.
    EXPECT_EQ(BackupDbRemoveSnapshot(nullptr, 5), kUpdNotFound);
    BackupModuleList none;
    EXPECT_EQ(BackupDbGetSnapshot(nullptr, 5, &none), kUpdNotFound);
}

// A MODULE is found by id, the low half of its build and IS64BIT as a flag,
// or by its FILE with ASCII case ignored; unusable ones are passed over.
TEST_F(Backups, TheDatabaseFindsModulesByBuildAndFile)
{
    Write(Store("db.xml"),
          "<BACKUP VERSION=\"1\"><SNAPSHOT TIMESTAMP=\"5\">"
          "<MODULE ID=\"3\" IS64BIT=\"0\" BUILD=\"3\"/>"
          "<MODULE ID=\"3\" IS64BIT=\"0\" BUILD=\"3\" FILE=\"x/qm002_32-3.dat.bak\"/>"
          "<MODULE ID=\"1\" IS64BIT=\"0\" BUILD=\"A\" FILE=\"qm000_32-10.dat.bak\"/></SNAPSHOT>"
          "<SNAPSHOT TIMESTAMP=\"6\"><MODULE ID=\"2\" IS64BIT=\"5\" BUILD=\"10000000E\" "
          "FILE=\"qm001_64-4294967310.dat.bak\"/></SNAPSHOT></BACKUP>");
    BackupManager* mgr = Open();
    ASSERT_TRUE(BackupDbOpen(mgr, false));

    // BUILD 10000000E is 4294967310, whose low 32 bits are 14, so a search for 14 finds it. The
    // wanted build is not cut in the same way, which is why 0x10000000A does not find build 10.
    // IS64BIT 5 matches 1 and 7 because only zero or not zero counts.
    const struct
    {
        uint32_t id;
        uint64_t build;
        uint32_t is64;
        const char* file; // of the MODULE found, or nullptr
    } modules[] = {
        {1, 10, 0, "qm000_32-10.dat.bak"},
        {1, 10, 1, nullptr},
        {1, 11, 0, nullptr},
        {1, 0x10000000AULL, 0, nullptr}, // a build with high bits is never found
        {2, 14, 1, "qm001_64-4294967310.dat.bak"},
        {2, 14, 7, "qm001_64-4294967310.dat.bak"},
        {3, 3, 0, nullptr}, // no FILE, or one not of the copy form
    };
    // Each row asks in three ways (the node, the yes or no, the file name), and all three must
    // agree.
    for (const auto& m : modules) {
        SCOPED_TRACE(std::to_string(m.id) + "/" + std::to_string(m.build) + "/" + std::to_string(m.is64));
        _XML_NODE* found = BackupDbFindModule(mgr, m.id, m.build, m.is64);
        EXPECT_EQ(BackupDbHasModule(mgr, m.id, m.build, m.is64), m.file != nullptr);
        char name[64] = "";
        uint32_t size = sizeof name;
        EXPECT_EQ(BackupDbGetModuleFile(mgr, m.id, m.build, m.is64, name, &size),
                  m.file != nullptr ? kUpdOk : kUpdNotFound);
        ASSERT_EQ(found != nullptr, m.file != nullptr);
        if (found != nullptr) {
            EXPECT_STREQ(name, m.file);
            // The same pointer is expected, so the search by file must reach the very node that
            // the search by build found.
            EXPECT_EQ(BackupDbFindFile(mgr, m.file), found);
        }
    }

    // The name with "x/" stands in the database letter for letter, yet it is not found, because it
    // does not have the form of a copy.
    const struct
    {
        const char* name;
        bool found;
    } files[] = {
        {"QM000_32-10.DAT.BAK", true},
        {"qm001_64-4294967310.dat.bak", true},
        {"x/qm002_32-3.dat.bak", false},
        {"qm000_32-10.dat", false},
        {nullptr, false},
    };
    for (const auto& f : files) {
        EXPECT_EQ(BackupDbFindFile(mgr, f.name) != nullptr, f.found) << (f.name != nullptr ? f.name : "NULL");
        EXPECT_EQ(BackupDbHasFile(mgr, f.name), f.found);
    }
}

TEST_F(Backups, ASnapshotOfTheModuleFolderTakesWhatTheLoaderReports)
{
    // Stands in for the module loader, so it has to live until the snapshot has been taken.
    FakeLoader fake;
    Open();
    // The 7 is the build that the loader reports and so ends up in the name of the copy; for the
    // engine below it is 41.
    FakeLoader::WriteModule(Path("modules/qm000_32.dat"), {"loader", "1.0", 7, 0, "L"});
    FakeLoader::WriteModule(Path("modules/qm003_64.dat"), {"engine", "2.0", 41, 1, "E"});
    Write("modules/notes.txt", "not a module");
    EXPECT_EQ(UpdaterBackupSnapshot(nullptr), kUpdInvalidArgument);
    ASSERT_EQ(UpdaterBackupSnapshot(ctx_), kUpdOk);
    EXPECT_EQ(UpdaterSnapshotCount(ctx_), 1);
    EXPECT_EQ(Read(Store("qm000_32-7.dat.bak")), Read("modules/qm000_32.dat"));
    EXPECT_EQ(Read(Store("qm003_64-41.dat.bak")), Read("modules/qm003_64.dat"));
    // Two copies, config.xml and db.xml. notes.txt was not taken.
    EXPECT_EQ(Files("data/backup").size(), 4u);
}

// A plain check of a string, so it needs neither a folder nor a context.
TEST(BackupCopyName, OnlyThePlainCopyForm)
{
    // The module number may have more than three digits, and the build may carry a minus sign, so
    // "--5" passes. Case does matter here, although the search by file name in the database
    // ignores it. The whole name must match, with nothing before or after it.
    const struct
    {
        const char* name;
        bool ok;
    } cases[] = {
        {"qm000_32-10.dat.bak", true},   {"qm012_64-4294967295.dat.bak", true}, {"qm1000_32-1.dat.bak", true},
        {"qm000_32--5.dat.bak", true},   {"QM000_32-10.dat.bak", false},       {"qm000_32-10.dat", false},
        {"qm000_32-10.dat.bak.x", false}, {"qm000-32-10.dat.bak", false},       {"x/qm000_32-1.dat.bak", false},
        {"qm000_32-1.dat.bak/", false},  {"qm0a0_32-1.dat.bak", false},        {nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BackupIsCopyName(c.name), c.ok) << (c.name != nullptr ? c.name : "NULL");
}

} // namespace
