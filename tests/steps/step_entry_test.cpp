/*
 * Checks how a remover carries out single table entries and walks whole tables, by running it on
 * real files, folders and links that each test makes for itself. A test builds a `StepEntry`,
 * hands it to `Process` or `WalkTable`, and then compares the returned code, what is left on disk
 * and what was written. Written text has separate places: the log, and for the tools' messages
 * either the file `cache_unist` (quiet entries) or standard error. Several tests run more than one
 * entry on the same remover, so expected log text adds up in the order of the calls.
 */
#include "steps/steps_fixture.h"

#include "steps/step_entry.h"
#include "steps/uninstall_log.h"

#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class EntryTest : public RemoverTest
{
protected:
    // With a null `path` the entry's own path is used. Otherwise `path` replaces it, which is why
    // tests that pass one write "unused" in the entry: that text must not turn up in a result or
    // in the log.
    int32_t Process(const StepEntry& entry, const char* path = nullptr)
    {
        return remover_->processEntry(entry, path);
    }

    // Removes the folder "full", which holds a file so that rmdir fails, with
    // the given quiet field; what reached standard error.
    std::string FailedRmdirStderr(int32_t quiet)
    {
        MakeFile("full/keep");
        // The capture starts after the files are made and is read before it goes out of scope, so
        // the returned text is what the one `Process` call wrote.
        StderrCapture capture(Path("stderr"));
        EXPECT_EQ(
            Process(Entry(Path("full"), kEntryDirectory, kScopeAbsolute, kActionRmdir, quiet, kNotFatal)), 0);
        return capture.Text();
    }

    struct RowCase
    {
        // Appended to the folder as it stands, so the slash between them must come from one side:
        // "/Library/..." after `Path("home")`, but "pelks/etc" after `Path("Support/")`.
        const char* below;
        int32_t kind;
        int32_t action;
    };

    // Processes each row below `folder` (given as the override path for rows
    // of scope 2), expecting it to be refused; returns the lines logged.
    std::string ExpectRefused(const std::string& folder, int32_t scope, std::initializer_list<RowCase> rows)
    {
        std::string lines;
        for (const RowCase& c : rows) {
            const std::string path = folder + c.below;
            const bool home = scope == kScopeHome;
            // The entries are fatal and still must return 0: a refusal is logged but does not
            // count as a failure that could stop a walk.
            EXPECT_EQ(Process(Entry(home ? "unused" : path, c.kind, scope, c.action, kLoud, kFatal),
                              home ? path.c_str() : nullptr),
                      0)
                << path;
            // Collected rather than compared here, so that a caller can append lines of its own
            // and check the whole log, order included, at once.
            lines += "ERROR: removal of '" + path + "' refused: symbolic link in path!\n";
        }
        return lines;
    }

    // A failed unlink leaves two lines: the first with the errno of the call, the second with the
    // entry's own code, 201. Both are logged even when the entry is not fatal and 0 is returned.
    std::string UnlinkLines(const std::string& path, int err)
    {
        return "ERROR: unlink for '" + path + "' failed! err=" + std::to_string(err) + "\n" +
               "ERROR: processEntry for '" + path + "' failed! err=201\n";
    }
};

TEST_F(EntryTest, FileEntryUnlinksAndLogsNothing)
{
    MakeFile("a/file");
    EXPECT_EQ(Process(Entry(Path("a/file"), kEntryFile, kScopeAbsolute, kActionUnlink, kLoud, kFatal)), 0);
    EXPECT_FALSE(Exists("a/file"));
    EXPECT_TRUE(Exists("a"));
    EXPECT_EQ(LogText(), "");
}

TEST_F(EntryTest, MissingPathIsNoFailure)
{
    // A regular file, so "plain/below" fails with ENOTDIR where "missing" fails with ENOENT. Both
    // must count as a path that is already gone.
    MakeFile("plain");
    struct Case
    {
        const char* relative;
        int32_t action;
    } cases[] = {
        {"missing", kActionUnlink},     {"missing", kActionRmdir},      {"missing", kActionRemoveTree},
        {"no/such/dir", kActionUnlink}, {"plain/below", kActionUnlink}, {"plain/below", kActionRemoveTree},
    };
    // Loud and fatal, so that a failure would show in the result as well as in the log.
    for (const Case& c : cases)
        EXPECT_EQ(Process(Entry(Path(c.relative), kEntryFile, kScopeAbsolute, c.action, kLoud, kFatal)), 0)
            << c.relative;
    EXPECT_EQ(LogText(), "");
}

TEST_F(EntryTest, UnlinkOfFolderFailsAndOnlyFatalEntriesReturnIt)
{
    // On Linux, unlink on a folder fails with EISDIR, which gives a dependable failure without
    // changing any permissions.
    MakeDir("dir");
    EXPECT_EQ(Process(Entry(Path("dir"), kEntryFile, kScopeAbsolute, kActionUnlink, kLoud, kNotFatal)), 0);
    EXPECT_EQ(Process(Entry(Path("dir"), kEntryFile, kScopeAbsolute, kActionUnlink, kLoud, kFatal)),
              kEntryUnlinkFailed);
    EXPECT_TRUE(Exists("dir"));
    // The same two lines are expected twice, since the fatal field changes only the returned code
    // and not what is logged.
    EXPECT_EQ(LogText(), UnlinkLines(Path("dir"), EISDIR) + UnlinkLines(Path("dir"), EISDIR));
}

TEST_F(EntryTest, StatFailureOtherThanMissingIsCode200)
{
    // A name of 300 characters is longer than the 255 bytes common file systems allow for one
    // component, so stat fails with ENAMETOOLONG, which must not be taken for a missing path.
    std::string longName = Path(std::string(300, 'n'));
    EXPECT_EQ(
        Process(Entry("unused", kEntryFile, kScopeAbsolute, kActionUnlink, kLoud, kFatal), longName.c_str()),
        kEntryStatFailed);
    EXPECT_EQ(LogText(), "ERROR: stat for '" + longName + "' failed! err=" + std::to_string(ENAMETOOLONG) +
                             "\nERROR: processEntry for '" + longName + "' failed! err=200\n");
}

// The fatal field has no effect on this action: "full" fails as not empty and "file" as not a
// folder, yet each entry returns 0. The reasons go to the error output and leave the log empty.
TEST_F(EntryTest, RmdirRemovesOnlyEmptyFoldersAndNeverFails)
{
    MakeDir("empty");
    MakeFile("full/keep");
    MakeFile("file");
    for (const char* name : {"empty", "full", "file"})
        EXPECT_EQ(Process(Entry(Path(name), kEntryDirectory, kScopeAbsolute, kActionRmdir, kQuiet, kFatal)),
                  0)
            << name;
    EXPECT_FALSE(Exists("empty"));
    EXPECT_TRUE(Exists("full/keep"));
    EXPECT_TRUE(Exists("file"));
    EXPECT_EQ(LogText(), "");
}

TEST_F(EntryTest, TreeRemovalDoesNotFollowLinks)
{
    MakeFile("outside/precious");
    MakeFile("tree/a/b/c/file");
    MakeDir("tree/a/empty");
    MakeLink("tree/a/to-outside", Path("outside"));
    // A link without a target has to be removed as a link. Passing over it as missing would leave
    // "tree/a" not empty, and the tree could not be removed.
    MakeLink("tree/a/dangling", Path("nowhere"));
    // Here the link is the entry's path itself, not something found during the walk. Only the link
    // may go, while "outside" keeps its contents.
    MakeLink("link-to-outside", Path("outside"));
    EXPECT_EQ(Process(Entry(Path("tree"), kEntryDirectory, kScopeAbsolute, kActionRemoveTree, kLoud, kFatal)),
              0);
    EXPECT_EQ(Process(Entry(Path("link-to-outside"), kEntryDirectory, kScopeAbsolute, kActionRemoveTree,
                            kLoud, kFatal)),
              0);
    EXPECT_FALSE(Exists("tree"));
    EXPECT_FALSE(Exists("link-to-outside"));
    EXPECT_TRUE(Exists("outside/precious"));
    EXPECT_EQ(LogText(), "");
}

TEST_F(EntryTest, DeepTreeIsRemovedWhole)
{
    // Each level adds "/d", two characters, so 500 levels make paths 1000 characters longer than
    // the top folder's. Building through descriptors keeps the setup itself free of long paths.
    MakeDir("deep");
    int fd = open(Path("deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < 500; ++level) {
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
        close(openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        // The child has to be opened before the parent is closed, because `openat` resolves "d"
        // against `fd`. No more than two of these descriptors are open at a time, whatever the
        // depth.
        int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    close(fd);
    EXPECT_EQ(
        Process(Entry(Path("deep"), kEntryDirectory, kScopeAbsolute, kActionRemoveTree, kQuiet, kFatal)), 0);
    EXPECT_FALSE(Exists("deep"));
    // The entry is quiet, so an empty file here means that the removal had no error to report at
    // any level.
    EXPECT_EQ(Read("cache_unist"), "");
}

// Builds a chain of `depth` folders "d" below `top`, each also holding a file;
// every `branchEvery` levels a second chain "e" of `branchDepth` levels.
void MakeDeepTree(const std::string& top, int depth, int branchEvery, int branchDepth)
{
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failed ASSERT returns from the function it stands in, so this helper must return void, and
    // the calling test goes on after it.
    ASSERT_GE(fd, 0);
    for (int level = 0; level < depth; ++level) {
        close(openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        // The first test keeps the modulo from dividing by zero when no branches are wanted. Level
        // 0 always qualifies: with `branchEvery` 37 and 400 levels, branches start at 0, 37, ...
        // 370, eleven in all.
        if (branchEvery > 0 && level % branchEvery == 0) {
            ASSERT_EQ(mkdirat(fd, "e", 0755), 0);
            int branch = openat(fd, "e", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // The first "e" is already open, so a branch ends up `branchDepth` + 1 folders deep,
            // 41 for a depth of 40. When a step fails, `branch` becomes -1, the loop ends and the
            // check below it reports the failure.
            for (int b = 0; b < branchDepth && branch >= 0; ++b) {
                mkdirat(branch, "e", 0755);
                int next = openat(branch, "e", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                close(branch);
                branch = next;
            }
            ASSERT_GE(branch, 0);
            close(branch);
        }
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
        int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    close(fd);
}

// Lowers the soft limit of open descriptors while alive.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        // Only the soft limit changes. The hard limit stays as it was, so the destructor can raise
        // the soft one again without special rights.
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    // Restoring in the destructor also covers a test that leaves the scope early, so later tests
    // do not run with the lowered limit.
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

TEST_F(EntryTest, DeepTreeIsRemovedWithFewDescriptors)
{
    MakeDir("deep");
    // Built before the limit is lowered. The main chain is 400 deep with a 41-deep branch every 37
    // levels, so removal can't hold a descriptor for each open level, and after finishing one
    // chain it must still find its way back to the other in the same folder.
    MakeDeepTree(Path("deep"), 400, 37, 40);
    {
        // Far fewer descriptors than levels, and some already taken.
        DescriptorLimit limit(64);
        EXPECT_EQ(
            Process(Entry(Path("deep"), kEntryDirectory, kScopeAbsolute, kActionRemoveTree, kQuiet, kFatal)),
            0);
    }
    EXPECT_FALSE(Exists("deep"));
    EXPECT_EQ(Read("cache_unist"), "");
    EXPECT_EQ(LogText(), "");
}

TEST_F(EntryTest, UnknownActionChangesNothing)
{
    MakeFile("file");
    // An action value that is not recognised is no failure even for a fatal entry: 0 comes back
    // and the log stays empty.
    EXPECT_EQ(Process(Entry(Path("file"), kEntryFile, kScopeAbsolute, 9, kLoud, kFatal)), 0);
    EXPECT_TRUE(Exists("file"));
    EXPECT_EQ(LogText(), "");
}

TEST_F(EntryTest, QuietEntryReplacesTheErrorOutput)
{
    // Old text is put there first to tell replacing from appending: the file must afterwards hold
    // the one new message and nothing else.
    MakeFile("cache_unist", "old text\n");
    MakeFile("full/keep");
    EXPECT_EQ(Process(Entry(Path("full"), kEntryDirectory, kScopeAbsolute, kActionRmdir, kQuiet, kNotFatal)),
              0);
    EXPECT_EQ(Read("cache_unist"), "rmdir: " + Path("full") + ": Directory not empty\n");

    // A quiet command that succeeds still replaces what was there.
    MakeDir("empty");
    EXPECT_EQ(Process(Entry(Path("empty"), kEntryDirectory, kScopeAbsolute, kActionRmdir, kQuiet, kNotFatal)),
              0);
    EXPECT_EQ(Read("cache_unist"), "");
}

TEST_F(EntryTest, NonQuietEntryWritesToStandardError)
{
    MakeFile("cache_unist", "old text\n");
    std::string err = FailedRmdirStderr(kLoud);
    // The message has the same wording as in the file; the quiet field only chooses where it goes.
    // A loud entry must not even empty the file.
    EXPECT_EQ(err, "rmdir: " + Path("full") + ": Directory not empty\n");
    EXPECT_EQ(Read("cache_unist"), "old text\n");
}

TEST_F(EntryTest, ErrorOutputThatIsALinkIsNotFollowed)
{
    MakeFile("victim", "keep me\n");
    // The link takes the place of the error output before the entry runs. Opening it in the usual
    // way would empty "victim" through the link.
    MakeLink("cache_unist", Path("victim"));
    std::string err = FailedRmdirStderr(kQuiet);
    EXPECT_EQ(Read("victim"), "keep me\n");
    // When the file can't be used the message is not lost but goes to standard error, although the
    // entry is quiet.
    EXPECT_EQ(err, "rmdir: " + Path("full") + ": Directory not empty\n");
}

TEST_F(EntryTest, ErrorOutputWithASecondNameIsNeitherEmptiedNorWritten)
{
    MakeFile("victim", "keep me\n");
    // A hard link is not a symbolic link, so refusing links on opening does not catch it. "victim"
    // keeps its text only if the file is examined before it is truncated; truncating as part of
    // the open would already have emptied it.
    ASSERT_EQ(link(Path("victim").c_str(), ErrorOutputPath().c_str()), 0);
    std::string err = FailedRmdirStderr(kQuiet);
    EXPECT_EQ(Read("victim"), "keep me\n");
    EXPECT_EQ(err, "rmdir: " + Path("full") + ": Directory not empty\n");
}

TEST_F(EntryTest, LinkEntryRemovesTheBundleItNamesAndKeepsTheLink)
{
    MakeFile("Apps/PELK Kordel Security.app/Contents/MacOS/pelks_gui");
    // The bundle's folder has another name but holds one of the product's executables in
    // Contents/MacOS. That is enough for it to be accepted, so the folder name does not decide.
    MakeFile("Apps/Renamed.app/Contents/MacOS/PELK QAL32 Antivirus 4");
    MakeLink("Apps/.link", Path("Apps/PELK Kordel Security.app"));
    MakeLink("Apps/.relative", "Renamed.app");
    EXPECT_EQ(Process(Entry(Path("Apps/.link"), kEntryLinkTarget, kScopeAbsolute, kActionRemoveTree, kLoud,
                            kFatal)),
              0);
    EXPECT_FALSE(Exists("Apps/PELK Kordel Security.app"));
    // The link now points at nothing, so this check relies on `Exists` looking at the link itself
    // and not at its target.
    EXPECT_TRUE(Exists("Apps/.link"));
    EXPECT_STREQ(remover_->LinkTarget(), Path("Apps/PELK Kordel Security.app").c_str());

    // A relative target counts from the link's folder, not the working one.
    EXPECT_EQ(Process(Entry(Path("Apps/.relative"), kEntryLinkTarget, kScopeAbsolute, kActionRemoveTree,
                            kLoud, kFatal)),
              0);
    EXPECT_FALSE(Exists("Apps/Renamed.app"));
    EXPECT_EQ(LogText(), "");
}

TEST_F(EntryTest, LinkEntryWithNothingToRemoveReturnsZero)
{
    MakeDir("Apps");
    // The target can't be examined because it is gone. This must end as nothing to remove, not as
    // a refusal, so no line is logged.
    MakeLink("Apps/.dangling", Path("Apps/Gone.app"));
    EXPECT_EQ(Process(Entry(Path("Apps/.missing"), kEntryLinkTarget, kScopeAbsolute, kActionRemoveTree, kLoud,
                            kFatal)),
              0);
    EXPECT_EQ(Process(Entry(Path("Apps/.dangling"), kEntryLinkTarget, kScopeAbsolute, kActionRemoveTree,
                            kLoud, kFatal)),
              0);
    EXPECT_EQ(LogText(), "");
}

TEST_F(EntryTest, LinkEntryOnAFolderIsReadlinkFailure)
{
    // Creating a file below it makes "Apps/.link" a real folder. It exists, but readlink fails on
    // it with EINVAL, which becomes code 207 and is returned only for the fatal entry.
    MakeFile("Apps/.link/inside");
    const std::string link = Path("Apps/.link");
    EXPECT_EQ(Process(Entry(link, kEntryLinkTarget, kScopeAbsolute, kActionRemoveTree, kLoud, kFatal)),
              kEntryReadlinkFailed);
    EXPECT_EQ(Process(Entry(link, kEntryLinkTarget, kScopeAbsolute, kActionRemoveTree, kLoud, kNotFatal)), 0);
    EXPECT_TRUE(Exists("Apps/.link/inside"));
    const std::string lines = "ERROR: readlink for '" + link + "' failed! err=" + std::to_string(EINVAL) +
                              "\nERROR: processEntry for '" + link + "' failed! err=207\n";
    EXPECT_EQ(LogText(), lines + lines);
}

TEST_F(EntryTest, LinkEntryRefusesAnythingButABundleBesideTheLink)
{
    MakeFile("Apps/Keep.app/file");
    MakeFile("Apps/Other Browser.app/Contents/MacOS/browser");
    MakeFile("Apps/PELK Kordel Antivirus.app/Contents/Info.plist");
    // The executable's name is given to a folder here, so the bundle looks right by its paths
    // alone. It must still be refused, as a regular file is needed in that place.
    MakeDir("Apps/PELK Kordel Security.app/Contents/MacOS/pelks_gui");
    MakeFile("Apps/Folder/file");
    MakeFile("Apps/File.app");
    MakeFile("outside/Far.app/file");
    // Lies beside the link and ends in ".app", but is itself a link leading to another folder.
    MakeLink("Apps/Linked.app", Path("outside/Far.app"));
    const std::string targets[] = {
        "/",
        Path("Apps"),
        Path("Apps/"),
        Path("Apps/."),
        Path("Apps/Folder"),
        Path("Apps/File.app"),
        Path("Apps/Linked.app"),
        Path("outside/Far.app"),
        Path("Apps/Folder/../Keep.app"),
        "..",
        "../outside/Far.app",
        "Folder/../Keep.app",
        // Bundles beside the link that are no edition of the product.
        "Other Browser.app",
        Path("Apps/PELK Kordel Antivirus.app"),
        "PELK Kordel Security.app",
    };
    for (const std::string& target : targets) {
        // A link can't be created over an existing name, so the one from the previous round goes
        // first. In the first round there is none and the failure does not matter.
        unlink(Path("Apps/.link").c_str());
        MakeLink("Apps/.link", target);
        // A refused target returns 0 even for a fatal entry; the log line is the only sign of it.
        EXPECT_EQ(Process(Entry(Path("Apps/.link"), kEntryLinkTarget, kScopeAbsolute, kActionRemoveTree,
                                kLoud, kFatal)),
                  0)
            << target;
        // The log keeps the lines of earlier rounds, so it is searched instead of compared. The
        // target appears as written in the link, for instance "..", not as a resolved path.
        EXPECT_NE(LogText().find("ERROR: removal of link target '" + target + "' refused!\n"),
                  std::string::npos)
            << target;
    }
    for (const char* kept : {"Apps/Keep.app/file", "Apps/Other Browser.app/Contents/MacOS/browser",
                             "Apps/PELK Kordel Antivirus.app/Contents/Info.plist",
                             "Apps/PELK Kordel Security.app/Contents/MacOS/pelks_gui", "Apps/Folder/file",
                             "Apps/File.app", "outside/Far.app/file", "Apps/Linked.app"})
        EXPECT_TRUE(Exists(kept)) << kept;
}

TEST_F(EntryTest, TableWildcardMatchesOnlyOutsideTheQuotes)
{
    MakeFile("R/helpmacA.pkg/Contents/file");
    MakeDir("R/helpmacB.pkg");
    MakeFile("R/helpmac.txt");
    MakeDir("R/help.pkg");
    // The path reads like text already within shell quotes: the first quote mark closes them, the
    // asterisk stands outside, and the second opens them again. So the pattern is "helpmac",
    // anything, ".pkg"; "helpmac.txt" lacks the ending and "help.pkg" the beginning.
    const std::string entryPath = Path("R/helpmac\"*\".pkg");
    EXPECT_EQ(Process(Entry(entryPath, kEntryDirectory, kScopeAbsolute, kActionRemoveTree, kLoud, kNotFatal)),
              0);
    EXPECT_FALSE(Exists("R/helpmacA.pkg"));
    EXPECT_FALSE(Exists("R/helpmacB.pkg"));
    EXPECT_TRUE(Exists("R/helpmac.txt"));
    EXPECT_TRUE(Exists("R/help.pkg"));

    // An asterisk inside the quotes is a plain character.
    MakeDir("R/he*pX.pkg");
    MakeDir("R/heXpX.pkg");
    // The first asterisk is literal and the second is a wildcard. "he*pX.pkg" matches with "X" for
    // the second; "heXpX.pkg" would match only if the first were a wildcard too.
    EXPECT_EQ(Process(Entry(Path("R/he*p\"*\".pkg"), kEntryDirectory, kScopeAbsolute, kActionRemoveTree,
                            kLoud, kNotFatal)),
              0);
    EXPECT_FALSE(Exists("R/he*pX.pkg"));
    EXPECT_TRUE(Exists("R/heXpX.pkg"));

    // No match, no existence check and no failure.
    EXPECT_EQ(Process(Entry(Path("none/x\"*\".pkg"), kEntryDirectory, kScopeAbsolute, kActionRemoveTree,
                            kLoud, kFatal)),
              0);
    EXPECT_EQ(LogText(), "");
}

TEST_F(EntryTest, UnreachableWildcardFolderIsReportedAsTheToolWould)
{
    // A regular file used below as if it were the folder to search, which gives ENOTDIR instead of
    // ENOENT.
    MakeFile("file");
    // rm stays silent about a missing path; rmdir and other errors are told.
    EXPECT_EQ(Process(Entry(Path("none/x\"*\""), kEntryDirectory, kScopeAbsolute, kActionRemoveTree, kQuiet,
                            kFatal)),
              0);
    EXPECT_EQ(Read("cache_unist"), "");
    EXPECT_EQ(
        Process(Entry(Path("none/x\"*\""), kEntryDirectory, kScopeAbsolute, kActionRmdir, kQuiet, kFatal)),
        0);
    // The message names the pattern without its quote marks, as a shell hands on a pattern that
    // matched nothing.
    EXPECT_EQ(Read("cache_unist"), "rmdir: " + Path("none/x*") + ": No such file or directory\n");
    EXPECT_EQ(Process(Entry(Path("file/x\"*\""), kEntryDirectory, kScopeAbsolute, kActionRemoveTree, kQuiet,
                            kFatal)),
              0);
    EXPECT_EQ(Read("cache_unist"), "rm: " + Path("file/x*") + ": Not a directory\n");
    EXPECT_EQ(LogText(), "");
}

TEST_F(EntryTest, WildcardInAnOverridePathIsLiteral)
{
    MakeFile("aXb");
    MakeDir("cXd");
    // No file has this literal name, so the entry finds nothing and returns 0. Treated as a
    // wildcard it would match "aXb" and remove it; the quoted form in `dir` would do the same to
    // "cXd".
    const std::string file = Path("a*b");
    const std::string dir = Path("c\"*\"d");
    EXPECT_EQ(Process(Entry("unused", kEntryFile, kScopeHome, kActionUnlink, kLoud, kFatal), file.c_str()),
              0);
    EXPECT_EQ(
        Process(Entry("unused", kEntryDirectory, kScopeHome, kActionRemoveTree, kLoud, kFatal), dir.c_str()),
        0);
    EXPECT_TRUE(Exists("aXb"));
    EXPECT_TRUE(Exists("cXd"));
    EXPECT_EQ(LogText(), "");
}

TEST_F(EntryTest, LinkBelowTheHomeFolderIsRefused)
{
    MakeFile("global/Preferences/app.plist");
    MakeFile("global/Caches/app/file");
    MakeDir("home/Library");
    // The link is a folder in the middle of the path, so the rows below name entries under "home"
    // while the files they reach lie under "global".
    MakeLink("home/Library/Preferences", Path("global/Preferences"));
    MakeLink("home/Library/Caches", Path("global/Caches"));
    // The last row names a regular file, on which readlink would fail with code 207. Expecting a
    // refusal and 0 shows that the path is checked before the link is read.
    const std::string expected =
        ExpectRefused(Path("home"), kScopeHome,
                      {
                          {"/Library/Preferences/app.plist", kEntryFile, kActionUnlink},
                          {"/Library/Caches/app", kEntryDirectory, kActionRemoveTree},
                          {"/Library/Caches/app", kEntryDirectory, kActionRmdir},
                          {"/Library/Caches/app/file", kEntryLinkTarget, kActionRemoveTree},
                      });
    EXPECT_TRUE(Exists("global/Preferences/app.plist"));
    EXPECT_TRUE(Exists("global/Caches/app/file"));
    EXPECT_EQ(LogText(), expected);
}

TEST_F(EntryTest, LinkAsTheLastComponentIsRemovedItself)
{
    MakeFile("global/app/file");
    // The link is the last component this time and the folders above it are real, so the entry is
    // not refused. The link goes and the folder it points to stays.
    MakeLink("home/Library/Caches/app", Path("global/app"));
    const std::string home = Path("home");
    const std::string path = home + "/Library/Caches/app";
    EXPECT_EQ(
        Process(Entry("unused", kEntryDirectory, kScopeHome, kActionRemoveTree, kLoud, kFatal), path.c_str()),
        0);
    EXPECT_FALSE(Exists("home/Library/Caches/app"));
    EXPECT_TRUE(Exists("global/app/file"));
}

TEST_F(EntryTest, LinkOnTheWayOfAnAbsoluteRowIsRefused)
{
    MakeFile("outside/etc/passwd");
    MakeFile("outside/file");
    MakeDir("outside/empty");
    MakeFile("outside/Product.app/keep");
    MakeFile("outside/helpmacA.pkg/keep");
    // Gives the "pelks/.pelks" row a real link to work on. The expected line refuses the row's own
    // path, so the link on the way is noticed before the target is judged.
    MakeLink("outside/.pelks", "Product.app");
    MakeDir("Support");
    MakeLink("Support/pelks", Path("outside"));
    MakeLink("Support/relative", "../outside");
    std::string expected = ExpectRefused(Path("Support/"), kScopeAbsolute,
                                         {
                                             {"pelks/etc", kEntryDirectory, kActionRemoveTree},
                                             {"relative/etc", kEntryDirectory, kActionRemoveTree},
                                             {"pelks/file", kEntryFile, kActionUnlink},
                                             {"pelks/empty", kEntryDirectory, kActionRmdir},
                                             {"pelks/.pelks", kEntryLinkTarget, kActionRemoveTree},
                                             {"pelks/etc/passwd", kEntryFile, kActionUnlink},
                                         });
    // A table wildcard is matched through the link, and each match refused.
    EXPECT_EQ(Process(Entry(Path("Support/pelks/helpmac\"*\".pkg"), kEntryDirectory, kScopeAbsolute,
                            kActionRemoveTree, kLoud, kFatal)),
              0);
    // The line names the path that matched, not the pattern, since the check is made for each
    // match.
    expected +=
        "ERROR: removal of '" + Path("Support/pelks/helpmacA.pkg") + "' refused: symbolic link in path!\n";
    for (const char* kept :
         {"outside/etc/passwd", "outside/file", "outside/empty", "outside/Product.app/keep",
          "outside/helpmacA.pkg/keep", "Support/pelks", "Support/relative"})
        EXPECT_TRUE(Exists(kept)) << kept;
    EXPECT_EQ(LogText(), expected);
}

TEST_F(EntryTest, LinkNamedByAnAbsoluteRowIsActedOnAsALink)
{
    MakeFile("outside/dir/keep");
    MakeFile("outside/file");
    MakeLink("Support/tree", Path("outside/dir"));
    MakeLink("Support/file", Path("outside/file"));
    MakeLink("Support/folder", Path("outside/dir"));
    std::string err;
    {
        // All three entries run under one capture, so the text compared at the end also shows that
        // the first two wrote nothing to standard error.
        StderrCapture capture(Path("stderr"));
        EXPECT_EQ(Process(Entry(Path("Support/tree"), kEntryDirectory, kScopeAbsolute, kActionRemoveTree,
                                kLoud, kFatal)),
                  0);
        EXPECT_EQ(
            Process(Entry(Path("Support/file"), kEntryFile, kScopeAbsolute, kActionUnlink, kLoud, kFatal)),
            0);
        EXPECT_EQ(Process(Entry(Path("Support/folder"), kEntryDirectory, kScopeAbsolute, kActionRmdir, kLoud,
                                kFatal)),
                  0);
        err = capture.Text();
    }
    EXPECT_FALSE(Exists("Support/tree"));
    EXPECT_FALSE(Exists("Support/file"));
    // The rmdir action does not fall back to unlink: a link is not a folder, so it stays and only
    // a message is written.
    EXPECT_TRUE(Exists("Support/folder"));
    EXPECT_TRUE(Exists("outside/dir/keep"));
    EXPECT_TRUE(Exists("outside/file"));
    // As rmdir does with a link operand.
    EXPECT_EQ(err, "rmdir: " + Path("Support/folder") + ": Not a directory\n");
    EXPECT_EQ(LogText(), "");
}

TEST_F(EntryTest, WalkStopsAtTheFirstFatalFailureOfTheProductsOwn)
{
    MakeDir("home/Library/not-a-file");
    MakeDir("home/Library/users");
    MakeFile("home/Library/first");
    MakeDir("fatal");
    MakeFile("after");
    // Row by row: the first file is removed; the second row fails but is not fatal; the third is
    // fatal but lies below the home folder, so its failure becomes a warning; the fourth fails
    // outside it and ends the walk with its code. The fifth is not reached, so "after" is still
    // there.
    const StepEntry table[] = {
        Entry("/Library/first", kEntryFile, kScopeHome, kActionUnlink, kLoud, kFatal),
        Entry("/Library/not-a-file", kEntryFile, kScopeHome, kActionUnlink, kLoud, kNotFatal),
        Entry("/Library/users", kEntryFile, kScopeHome, kActionUnlink, kLoud, kFatal),
        Entry(Path("fatal"), kEntryFile, kScopeAbsolute, kActionUnlink, kLoud, kFatal),
        Entry(Path("after"), kEntryFile, kScopeAbsolute, kActionUnlink, kLoud, kFatal),
        Entry("", kEntryEnd, 0, 0, 0, 0),
    };
    EXPECT_EQ(WalkTable(*remover_, table, Path("home").c_str()), kEntryUnlinkFailed);
    EXPECT_FALSE(Exists("home/Library/first"));
    EXPECT_TRUE(Exists("after"));
    // Order matters: the warning follows the two error lines of the row it belongs to, and the
    // stopping row gets no warning.
    EXPECT_EQ(LogText(), UnlinkLines(Path("home/Library/not-a-file"), EISDIR) +
                             UnlinkLines(Path("home/Library/users"), EISDIR) + "WARNING: '" +
                             Path("home/Library/users") +
                             "' is in a folder users control, its failure is not fatal\n" +
                             UnlinkLines(Path("fatal"), EISDIR));
}

// A fixed name in a folder anyone may write (as /tmp) can be anyone's: a
// folder planted there does not stop the walk; in the product's own folder
// the same failure stays fatal.
TEST_F(EntryTest, PlantedNameInASharedFolderIsNotFatal)
{
    // Folders stand where the table expects a file, so unlink fails with EISDIR in both places and
    // only the parent folder differs.
    MakeDir("shared/pelksbkp.cfg");
    MakeDir("own/pelksbkp.cfg");
    // Set with chmod because the mode given when a folder is created is cut down by the umask.
    // 01777 is the mode of /tmp: anyone may write, and the sticky bit limits who may delete.
    ASSERT_EQ(chmod(Path("shared").c_str(), 01777), 0);
    struct Case
    {
        const char* path;
        int32_t result;
        bool warned;
    } cases[] = {{"shared/pelksbkp.cfg", 0, true}, {"own/pelksbkp.cfg", kEntryUnlinkFailed, false}};
    for (const Case& c : cases) {
        const std::string path = Path(c.path);
        const StepEntry table[] = {
            Entry(path, kEntryFile, kScopeAbsolute, kActionUnlink, kLoud, kFatal),
            Entry("", kEntryEnd, 0, 0, 0, 0),
        };
        // The log grows from case to case. Only the text added after this point is searched, or
        // the warning from the first case would be found again in the second.
        const size_t before = LogText().size();
        EXPECT_EQ(WalkTable(*remover_, table, nullptr), c.result) << c.path;
        EXPECT_EQ(LogText().substr(before).find("is in a folder users control") != std::string::npos,
                  c.warned)
            << c.path;
    }
}

TEST_F(EntryTest, WalkWithoutFailureReturnsZeroAndStopsAtTheEndRow)
{
    MakeFile("one");
    MakeFile("beyond");
    const StepEntry table[] = {
        Entry(Path("one"), kEntryFile, kScopeAbsolute, kActionUnlink, kLoud, kFatal),
        Entry("", kEntryEnd, 0, 0, 0, 0),
        Entry(Path("beyond"), kEntryFile, kScopeAbsolute, kActionUnlink, kLoud, kFatal),
    };
    EXPECT_EQ(WalkTable(*remover_, table, nullptr), 0);
    EXPECT_FALSE(Exists("one"));
    EXPECT_TRUE(Exists("beyond"));
}

} // namespace
