/*
 * Checks the removal tables row by row and then runs the two steps that walk such tables. The
 * table tests compare literal paths and numbers, so an edited, moved or lost row shows up at its
 * index. TableStepTest lays out homes or receipts in the test folder, calls RemoveUserFiles or
 * RemoveReceipts, and compares the return value, the exact log text and what is left on disk.
 * Commands meant for the shell are recorded and not run.
 */
#include "steps/steps_fixture.h"

#include "steps/removal_tables.h"
#include "steps/step_program.h"
#include "steps/step_shell.h"
#include "steps/table_steps.h"
#include "steps/uninstall_log.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string PathOf(const StepEntry& entry)
{
    // strnlen stops at the end of the array, so a path that fills it without a closing zero is
    // still read within bounds.
    return std::string(entry.path, strnlen(entry.path, sizeof entry.path));
}

// One expected row. The path is borrowed: callers that pass c_str() of a temporary rely on it
// living until the ExpectRow call is over.
struct RowCheck
{
    const StepEntry* table;
    size_t row;
    const char* path;
    // Written as plain numbers in the tests below, so that renumbering a named constant shows up
    // as a mismatch.
    int32_t kind, scope, action, quiet, fatal;
};

void ExpectRow(const RowCheck& c)
{
    // The index is not checked here, so it must lie within the table.
    const StepEntry& e = c.table[c.row];
    // Adds index and path to each failure message, since all rows are compared by these same
    // lines.
    SCOPED_TRACE("row " + std::to_string(c.row) + " " + c.path);
    EXPECT_EQ(PathOf(e), c.path);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.scope, c.scope);
    EXPECT_EQ(e.action, c.action);
    EXPECT_EQ(e.quiet, c.quiet);
    EXPECT_EQ(e.fatal, c.fatal);
}

TEST(RemovalTables, EveryTableEndsWithTheErrorOutputAndTheEndRow)
{
    struct
    {
        const StepEntry* table;
        // Counts the rows before the end row: UserFilesTable has 118 of them and so 119 elements
        // in all.
        size_t rows;
    } tables[] = {
        {UserFilesTable, 118}, {LaunchedDaemonsTable, 4}, {ReceiptsTable, 73}, {ApplicationFilesTable, 48}};
    for (const auto& t : tables) {
        // An end row further up would cut off all rows behind it for a walk that stops at the
        // first one.
        for (size_t i = 0; i < t.rows; ++i)
            EXPECT_NE(t.table[i].kind, kEntryEnd) << i;
        ExpectRow({t.table, t.rows - 1, "/tmp/pelks_cache_unist", 2, 1, 1, 0, 0});
        EXPECT_EQ(t.table[t.rows].kind, kEntryEnd);
    }
    EXPECT_EQ(std::size(UserFilesTable), 119u);
    EXPECT_EQ(std::size(ApplicationFilesTable), 49u);
}

TEST(RemovalTables, UserFilesRows)
{
    const std::string menu = "/Library/Contextual Menu Items/";
    const char* plugins[] = {"PELK Vindosecurity Finder Menu.plugin", "PELK QAL32 Finder Menu.plugin",
                             "PELK Finder Menu.plugin", "pelks.plugin"};
    // Each plug-in fills ten rows, so plug-in 2 covers rows 20 to 29. Files come first, then
    // folders from the inside out, as rmdir needs an empty folder. The shared menu folder closes
    // every block and is therefore tried four times.
    for (size_t p = 0; p < 4; ++p) {
        const std::string b = menu + plugins[p];
        ExpectRow({UserFilesTable, p * 10 + 0, (b + "/Contents/Info.plist").c_str(), 2, 2, 1, 0, 1});
        ExpectRow({UserFilesTable, p * 10 + 3,
                   (b + "/Contents/Resources/English.lproj/InfoPlist.strings").c_str(), 2, 2, 1, 0, 1});
        ExpectRow(
            {UserFilesTable, p * 10 + 4, (b + "/Contents/Resources/English.lproj").c_str(), 1, 2, 2, 0, 1});
        ExpectRow({UserFilesTable, p * 10 + 8, b.c_str(), 1, 2, 2, 0, 1});
        ExpectRow({UserFilesTable, p * 10 + 9, "/Library/Contextual Menu Items", 1, 2, 2, 0, 1});
    }
    // Samples the edges of the remaining blocks, where a lost or added row would shift the
    // indices. Rows 110, 112 and 113 name the same cache path with different kinds and actions, so
    // their order matters as well.
    const RowCheck rows[] = {
        {UserFilesTable, 40,
         "/Library/Services/PELK Vindosecurity Scan Files.workflow/Contents/document.wflow", 2, 2, 1, 0, 1},
        {UserFilesTable, 47, "/Library/Services/PELK Vindosecurity Analyze File.workflow/Contents/Info.plist",
         2, 2, 1, 0, 1},
        {UserFilesTable, 48, "/Library/Services/PELK Vindosecurity Scan Files.workflow/Contents", 1, 2, 2, 1,
         1},
        {UserFilesTable, 55, "/Library/Services/PELK Vindosecurity Analyze File.workflow", 1, 2, 2, 1, 1},
        {UserFilesTable, 56, "/Library/Services", 1, 2, 2, 1, 1},
        {UserFilesTable, 57, "/Library/Services/PELK QAL32 Scan Files.workflow/Contents/document.wflow", 2, 2,
         1, 0, 1},
        {UserFilesTable, 74, "/Library/Services/PELK Scan Files.workflow/Contents/document.wflow", 2, 2, 1, 0,
         1},
        {UserFilesTable, 91, "/Library/Services/PELK Scan.workflow/Contents/document.wflow", 2, 2, 1, 0, 1},
        {UserFilesTable, 105, "/Library/Services/PELK Submit.workflow/Contents", 1, 2, 2, 1, 1},
        {UserFilesTable, 106, "/Library/Services/PELK Submit.workflow", 1, 2, 2, 1, 1},
        {UserFilesTable, 107, "/Library/Services", 1, 2, 2, 1, 1},
        {UserFilesTable, 108, "/Library/Preferences/com.xq.pelk.gui.plist", 2, 2, 1, 0, 0},
        {UserFilesTable, 110, "/Library/Caches/com.xq.pelk.gui", 1, 2, 3, 0, 0},
        {UserFilesTable, 112, "/Library/Caches/com.xq.pelk.gui", 2, 2, 1, 0, 1},
        {UserFilesTable, 113, "/Library/Caches/com.xq.pelk.gui", 1, 2, 2, 0, 1},
        {UserFilesTable, 116, "/Library/Caches/com.pelk.app.pelks_gui", 1, 2, 2, 0, 0},
    };
    for (const RowCheck& c : rows)
        ExpectRow(c);
    // Stops before row 117, the error output file, which has an absolute path and not one below a
    // home.
    for (size_t i = 0; i < 117; ++i)
        EXPECT_EQ(UserFilesTable[i].scope, kScopeHome) << i;
}

TEST(RemovalTables, DaemonReceiptAndApplicationRows)
{
    const RowCheck rows[] = {
        {LaunchedDaemonsTable, 0, "/Library/StartupItems/pelks_daemon_si", 1, 1, 3, 0, 0},
        {LaunchedDaemonsTable, 2, "/Library/LaunchAgents/com.pelk.pelks_gui.plist", 2, 1, 1, 0, 0},
        {ReceiptsTable, 0, "/Library/Receipts/pelksdaemon.pkg", 1, 1, 3, 0, 0},
        {ReceiptsTable, 16, "/Library/Receipts/helpmac\"*\".pkg", 1, 1, 3, 0, 0},
        {ReceiptsTable, 29, "/Library/Receipts/findermenu106enable.pkg", 1, 1, 3, 0, 0},
        {ReceiptsTable, 30, "/Library/Receipts/findermenu106enable.pkg", 1, 1, 3, 0, 0},
        {ReceiptsTable, 31, "/Library/Receipts/pelkVindosecurity.pkg", 1, 1, 3, 0, 0},
        {ReceiptsTable, 68, "/Library/Receipts/pelkVindosecurity.pkg", 1, 1, 3, 0, 0},
        {ReceiptsTable, 71, "/Library/Receipts/pelkVindoSecurityPro.pkg", 1, 1, 3, 0, 0},
        {ApplicationFilesTable, 0, "/Applications/PELK Vindo Security.app", 1, 1, 3, 0, 0},
        {ApplicationFilesTable, 5, "/Applications/QAV4.app", 1, 1, 3, 0, 0},
        {ApplicationFilesTable, 6, "/usr/lib/libpelks_as.4.dylib", 2, 1, 1, 0, 0},
        {ApplicationFilesTable, 13, "/tmp/GUI_startup.sh", 2, 1, 1, 0, 0},
        {ApplicationFilesTable, 18, "/Library/Application Support/Pelk", 1, 1, 2, 1, 0},
        {ApplicationFilesTable, 19, "/Applications/.pelks", 3, 1, 3, 0, 1},
        {ApplicationFilesTable, 20, "/Applications/.pelks", 2, 1, 1, 0, 1},
        {ApplicationFilesTable, 21, "/usr/lib/libpelks_as.4.dylib", 2, 1, 1, 0, 1},
        {ApplicationFilesTable, 26, "/tmp/pelksbkp.cfg", 2, 1, 1, 0, 1},
        {ApplicationFilesTable, 27, "/Library/Application Support/PELK/pelks/cache/data/settings.json", 2, 1,
         1, 0, 0},
        {ApplicationFilesTable, 31, "/Library/Application Support/PELK/PELK_pelks", 1, 1, 2, 1, 0},
        {ApplicationFilesTable, 32, "/Library/Application Support/PELK/pelks/cache/quarantine", 1, 1, 2, 1,
         0},
        {ApplicationFilesTable, 34,
         "/Library/Application Support/PELK/pelks/cache/data/Shared/Config/generated_files", 1, 1, 3, 1, 0},
        {ApplicationFilesTable, 45, "/Library/Application Support/PELK/pelks/PlugIns", 1, 1, 3, 1, 0},
        {ApplicationFilesTable, 46, "/Library/Application Support/PELK/pelks", 1, 1, 2, 1, 0},
    };
    for (const RowCheck& c : rows)
        ExpectRow(c);
    // Rows 6 to 10 come again as rows 21 to 25. Only the paths are compared, because the flags
    // differ: row 6 is not fatal, row 21 is.
    for (size_t i = 6; i <= 10; ++i)
        EXPECT_EQ(PathOf(ApplicationFilesTable[i]), PathOf(ApplicationFilesTable[i + 15])) << i;
    // rfind with position 0 can match at the start alone, so this is a prefix test. Row 72, the
    // last before the end row, is the error output and is left out.
    for (size_t i = 0; i < 72; ++i)
        EXPECT_EQ(PathOf(ReceiptsTable[i]).rfind("/Library/Receipts/", 0), 0u) << i;
}

TEST(RemovalTables, StepProgramsAndTitles)
{
    EXPECT_STREQ(Unstep4.name, "unstep4");
    EXPECT_STREQ(Unstep4.title, "Removing user files...\n");
    EXPECT_STREQ(Unstep5.title, "Removing launched daemons...\n");
    EXPECT_STREQ(Unstep6.title, "Removing application receipts...\n");
    EXPECT_STREQ(Unstep7.name, "unstep7");
    EXPECT_STREQ(Unstep7.title, "Removing application files...\n");
}

// Keeps the commands in the order they were given, so a test can check both their text and their
// number.
class RecordingShell : public Shell
{
public:
    int Run(const char* command) override
    {
        commands.emplace_back(command);
        // The wait status of a command that exited with 1. Steps that still return 0 with this
        // shell are shown to ignore the failure.
        return 1 << 8;
    }
    int RunToLog(const char*, int, UninstallLog&) override { return -1; }
    std::vector<std::string> commands;
};

class TableStepTest : public RemoverTest
{
protected:
    void SetUp() override
    {
        // Must come first: it creates the log and the remover that the context is built from. The
        // -1 and the empty list stand for the answer descriptor and product rows, which matter to
        // a whole program run and not to a step called directly.
        RemoverTest::SetUp();
        context_ = std::make_unique<StepContext>(StepContext{*log_, *remover_, shell_, sleeper_, -1, {}});
    }

    // The per-user table with its last row moved into the test folder.
    std::vector<StepEntry> UserTable()
    {
        std::vector<StepEntry> table(std::begin(UserFilesTable), std::end(UserFilesTable));
        // The original row 117 is an absolute path in /tmp, so a run with the unchanged table
        // would delete a file outside the test folder. "cache_unist" is the same file that
        // ErrorOutputPath() names.
        table[117] = Entry(Path("cache_unist"), kEntryFile, kScopeAbsolute, kActionUnlink, kLoud, kNotFatal);
        return table;
    }

    // Every per-user item of the table below one home folder.
    void LayOutUser(const std::string& home)
    {
        // Rows 0 to 107 hold the menu and service items. Making the files is enough, as MakeFile
        // creates the folders that the other rows name. The later rows are laid out by hand below,
        // because some of them name one path both as a file and as a folder.
        for (size_t i = 0; i < 108; ++i) {
            const StepEntry& e = UserFilesTable[i];
            if (e.kind == kEntryFile)
                MakeFile(home + PathOf(e));
        }
        MakeFile(home + "/Library/Preferences/com.xq.pelk.gui.plist");
        MakeFile(home + "/Library/Caches/com.xq.pelk.gui/Cache.db");
        MakeFile(home + "/Library/Preferences/com.pelk.app.pelks_gui.plist");
        // This cache is a plain file, while the one above is a folder with a file in it, so both
        // shapes are met in one run.
        MakeFile(home + "/Library/Caches/com.pelk.app.pelks_gui");
    }

    // The lines logged for a home without any failure; `home` is the full path, not one relative
    // to the test folder.
    std::string UserLines(const std::string& home)
    {
        return "  processing user '" + home + "'\n    removing user files\n";
    }

    RecordingShell shell_;
    NoSleep sleeper_;
    std::unique_ptr<StepContext> context_;
};

TEST_F(TableStepTest, UserFilesGoBelowEveryHomeButShared)
{
    LayOutUser("Users/alice");
    // This plug-in and the preference file below belong to other software. They must survive, and
    // the plug-in also keeps the shared menu folder from becoming empty.
    MakeFile("Users/alice/Library/Contextual Menu Items/Other.plugin/Contents/Info.plist");
    MakeFile("Users/alice/Library/Preferences/com.other.plist");
    LayOutUser("Users/Shared");
    // An empty home: missing items must not add anything to the log beyond the two lines for the
    // user.
    MakeDir("Users/bob");
    MakeFile("Users/.localized");
    // A leftover error output, which the last row of the table has to remove.
    MakeFile("cache_unist", "old");
    const std::string users = Path("Users/");
    std::vector<StepEntry> table = UserTable();
    const std::string before = Read("Users/alice/Library/Caches/com.xq.pelk.gui/Cache.db");

    std::string err;
    {
        // The capture ends with this block, after its text has been copied to `err`.
        StderrCapture capture(Path("stderr"));
        EXPECT_EQ(RemoveUserFiles(*context_, users.c_str(), table.data()), 0u);
        err = capture.Text();
    }
    // The shared menu folder keeps the other plug-in; its rmdir fails only on
    // standard error, once per plug-in.
    const std::string busy = "rmdir: " + users + "alice/Library/Contextual Menu Items: Directory not empty\n";
    EXPECT_EQ(err, busy + busy + busy + busy);

    const std::string alice = users + "alice";
    const std::string cache = alice + "/Library/Caches/com.xq.pelk.gui";
    // The cache is a folder, so a file row naming it fails with EISDIR and is logged. It must run
    // before the row that removes the tree, or the path would already be gone. No WARNING line
    // follows, so the failing row is not a fatal one. Shared and .localized leave no line at all.
    EXPECT_EQ(LogText(), UserLines(alice) + "ERROR: unlink for '" + cache +
                             "' failed! err=" + std::to_string(EISDIR) + "\nERROR: processEntry for '" +
                             cache + "' failed! err=201\n" + UserLines(users + "bob"));
    EXPECT_FALSE(Exists("Users/alice/Library/Services"));
    EXPECT_FALSE(Exists("Users/alice/Library/Caches/com.xq.pelk.gui"));
    EXPECT_FALSE(Exists("Users/alice/Library/Caches/com.pelk.app.pelks_gui"));
    EXPECT_FALSE(Exists("Users/alice/Library/Preferences/com.xq.pelk.gui.plist"));
    EXPECT_FALSE(Exists("Users/alice/Library/Contextual Menu Items/pelks.plugin"));
    EXPECT_TRUE(Exists("Users/alice/Library/Contextual Menu Items/Other.plugin/Contents/Info.plist"));
    EXPECT_TRUE(Exists("Users/alice/Library/Preferences/com.other.plist"));
    EXPECT_TRUE(Exists("Users/Shared/Library/Services/PELK Scan.workflow/Contents/Info.plist"));
    EXPECT_TRUE(Exists("Users/.localized"));
    EXPECT_FALSE(Exists("cache_unist"));
}

// What a user puts in her own home folder must not stop root's uninstallation
// of every later user and step.
TEST_F(TableStepTest, FatalUserRowFailingInAHomeIsLoggedAndTheStepGoesOn)
{
    // A folder stands where a fatal row expects a file, so unlink fails with EISDIR.
    MakeDir("Users/alice/Library/Contextual Menu Items/pelks.plugin/Contents/Info.plist");
    LayOutUser("Users/bob");
    const std::string users = Path("Users/");
    std::vector<StepEntry> table = UserTable();
    {
        StderrCapture capture(Path("stderr"));
        EXPECT_EQ(RemoveUserFiles(*context_, users.c_str(), table.data()), 0u);
    }
    const std::string path = users + "alice/Library/Contextual Menu Items/pelks.plugin/Contents/Info.plist";
    const std::string log = LogText();
    // Only the start of the log is compared, because the rows after the failing one and bob's home
    // add more text. The WARNING line is what marks the fatal row as downgraded.
    EXPECT_TRUE(log.starts_with(UserLines(users + "alice") + "ERROR: unlink for '" + path +
                                "' failed! err=" + std::to_string(EISDIR) + "\nERROR: processEntry for '" +
                                path + "' failed! err=201\nWARNING: '" + path +
                                "' is in a folder users control, its failure is not fatal\n"))
        << log;
    EXPECT_NE(log.find(UserLines(users + "bob")), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR: removing user files failed!"), std::string::npos) << log;
    EXPECT_FALSE(Exists("Users/bob/Library/Preferences/com.xq.pelk.gui.plist"));
    EXPECT_FALSE(Exists("Users/alice/Library/Contextual Menu Items/pelks.plugin/Contents/PkgInfo"));
}

TEST_F(TableStepTest, UnreadableHomeEntryIsErrnum30AndMissingFolderAWarning)
{
    // A users folder so deep that its entries' paths are too long to examine.
    std::string deep = "Users";
    // Sixteen parts of 251 characters after "Users" make 4021. With the 22 characters of the root
    // and two slashes the folder path has 4045, which fits a PATH_MAX of 4096, but an entry with a
    // 100-character name brings it to 4145.
    for (int i = 0; i < 16; ++i)
        deep += "/" + std::string(250, 'u');
    MakeDir(deep);
    const std::string users = Path(deep) + "/";
    ASSERT_LT(users.size(), static_cast<size_t>(PATH_MAX));
    int fd = open(users.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Made relative to the open folder, since the full path would be too long for mkdir as well.
    ASSERT_EQ(mkdirat(fd, std::string(100, 'a').c_str(), 0755), 0);
    close(fd);
    LayOutUser("Users/bob");
    std::vector<StepEntry> table = UserTable();
    // The step gives up before any home is processed, so the log holds the failure line and no
    // user line.
    EXPECT_EQ(RemoveUserFiles(*context_, users.c_str(), table.data()), 30u);
    EXPECT_EQ(LogText(), "ERROR: removing user files failed!\n");

    const std::string missing = Path("NoUsers/");
    // A users folder that does not exist is no failure: the result is 0, and the warning is
    // appended after the line from the first call.
    EXPECT_EQ(RemoveUserFiles(*context_, missing.c_str(), table.data()), 0u);
    EXPECT_EQ(LogText(),
              "ERROR: removing user files failed!\nWARNING: no entries in dir '" + missing + "'\n");
}

TEST_F(TableStepTest, HomeEntriesThatAreLinksAreSkipped)
{
    // As "evil -> /", "zshared -> /Users/Shared" and a dangling link would.
    LayOutUser("machine");
    LayOutUser("Users/Shared");
    LayOutUser("Users/zz");
    // A full set of items lies behind this link, so following it would visibly delete files in
    // "machine".
    MakeLink("Users/evil", Path("machine"));
    MakeLink("Users/ghost", Path("nowhere"));
    // Shared is left out when met under its own name; this link would reach it under another one.
    MakeLink("Users/zshared", Path("Users/Shared"));
    const std::string users = Path("Users/");
    std::vector<StepEntry> table = UserTable();
    {
        StderrCapture capture(Path("stderr"));
        EXPECT_EQ(RemoveUserFiles(*context_, users.c_str(), table.data()), 0u);
    }
    const std::string zz = users + "zz";
    const std::string cache = zz + "/Library/Caches/com.xq.pelk.gui";
    // The lines are expected in name order, although zz was created before the links. The skipped
    // links must not keep zz, which comes last, from being processed.
    EXPECT_EQ(LogText(), "WARNING: user folder '" + users + "evil' skipped: symbolic link!\n" +
                             "WARNING: user folder '" + users + "ghost' skipped: symbolic link!\n" +
                             "WARNING: user folder '" + users + "zshared' skipped: symbolic link!\n" +
                             UserLines(zz) + "ERROR: unlink for '" + cache +
                             "' failed! err=" + std::to_string(EISDIR) + "\nERROR: processEntry for '" +
                             cache + "' failed! err=201\n");
    // Everything behind the links has to be intact, as has Shared itself.
    for (const char* kept : {"machine/Library/Preferences/com.xq.pelk.gui.plist",
                             "machine/Library/Caches/com.xq.pelk.gui/Cache.db",
                             "Users/Shared/Library/Preferences/com.xq.pelk.gui.plist",
                             "Users/Shared/Library/Services/PELK Scan.workflow/Contents/Info.plist"})
        EXPECT_TRUE(Exists(kept)) << kept;
    EXPECT_FALSE(Exists("Users/zz/Library/Preferences/com.xq.pelk.gui.plist"));
}

TEST_F(TableStepTest, ReceiptsRunPkgutilAfterTheWalk)
{
    MakeFile("Receipts/pelks.pkg/Contents/Info.plist");
    // Matched by the row helpmac"*".pkg below: the quotes are not part of the name and the star
    // stands for the 1. keep.pkg matches no row and must stay.
    MakeDir("Receipts/helpmac1.pkg");
    MakeDir("Receipts/keep.pkg");
    const StepEntry table[] = {
        Entry(Path("Receipts/pelks.pkg"), kEntryDirectory, kScopeAbsolute, kActionRemoveTree, kLoud,
              kNotFatal),
        Entry(Path("Receipts/helpmac\"*\".pkg"), kEntryDirectory, kScopeAbsolute, kActionRemoveTree, kLoud,
              kNotFatal),
        Entry("", kEntryEnd, 0, 0, 0, 0),
    };
    // The result is 0 although the recording shell reports exit 1 for each command, so what
    // pkgutil returns does not decide the step.
    EXPECT_EQ(RemoveReceipts(*context_, table), 0u);
    EXPECT_FALSE(Exists("Receipts/pelks.pkg"));
    EXPECT_FALSE(Exists("Receipts/helpmac1.pkg"));
    EXPECT_TRUE(Exists("Receipts/keep.pkg"));
    EXPECT_EQ(LogText(), "Removing application receipts by pkgutil...\n");
    const std::vector<std::string> expected = {
        "pkgutil --volume / --regexp --forget xq\\.pelk\\..*\\.pkg &> /dev/null",
        "pkgutil --volume / --regexp --forget com\\.pelk\\..*\\.pkg &> /dev/null",
    };
    // Compares text, number and order: the second command must be given even though the first one
    // reported a failure.
    EXPECT_EQ(shell_.commands, expected);
}

TEST_F(TableStepTest, FailedReceiptWalkSkipsPkgutil)
{
    MakeDir("Receipts/file-row");
    const StepEntry table[] = {
        Entry(Path("Receipts/file-row"), kEntryFile, kScopeAbsolute, kActionUnlink, kLoud, kFatal),
        Entry("", kEntryEnd, 0, 0, 0, 0),
    };
    EXPECT_EQ(RemoveReceipts(*context_, table), 201u);
    EXPECT_NE(LogText().find("ERROR: Removing application receipts failed!\n"), std::string::npos);
    // The shell must not have been called at all, since pkgutil has its turn only after a walk
    // that succeeded.
    EXPECT_TRUE(shell_.commands.empty());
}

} // namespace
