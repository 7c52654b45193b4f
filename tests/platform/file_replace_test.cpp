/*
 * Checks that FileReplaceContents swaps in a whole new file or leaves the old one as it was. Most
 * tests write a file, replace it, and then look at its text, mode, owner and the number of entries
 * in the folder, where a forgotten temporary would show up. One test watches every open in the
 * folder through fanotify to see the temporary's mode at creation. The owner test needs root and
 * repeats the replacement in a child that has given up its rights.
 */
#include "platform/file_replace.h"

#include <gtest/gtest.h>

#include "qal/qal_fs_fixture.h"

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class FileReplace : public qaltest::FsTest
{
protected:
    // Set in the constructor so that it holds before the fixture's SetUp runs. The owner test
    // works in this folder as uid 65534.
    FileReplace() { otherUsersReach_ = true; }
    bool Replace(const std::string& path, const std::string& text, bool ownerOnlyAsRoot = false)
    {
        // Passes the state of an existing file along, from which mode and owner carry over; for a
        // new path it passes null, and then the mode 0666 counts.
        struct stat st;
        bool exists = stat(path.c_str(), &st) == 0;
        return FileReplaceContents(path.c_str(), text.data(), text.size(), exists ? &st : nullptr, 0666,
                                   ownerOnlyAsRoot);
    }
    // Counts all names but "." and "..", hidden ones too, so that a temporary left behind changes
    // the result.
    int Entries() const
    {
        int count = 0;
        DIR* d = opendir(root_.c_str());
        while (dirent* e = readdir(d))
            count += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
        closedir(d);
        return count;
    }
};

TEST_F(FileReplace, NewFileTakesTheGivenModeUnderTheUmask)
{
    std::string path = Path("new");
    // 0666 without the bits of 027 leaves 0640. The old umask is put back before the first
    // assertion, since a failing one returns at once and the mask belongs to the whole process.
    mode_t old = umask(027);
    bool ok = FileReplaceContents(path.c_str(), "abc", 3, nullptr, 0666, false);
    umask(old);
    ASSERT_TRUE(ok);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Read(path), "abc");
    EXPECT_EQ(Entries(), 1);
}

TEST_F(FileReplace, ExistingFileIsReplacedWholeWithItsMode)
{
    std::string path = Path("old");
    Write(path, "a much longer original text", 0604);
    // Sets the mode outright, because a mode given at creation is cut by the umask.
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_TRUE(Replace(path, "short"));
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    // Another inode number shows that a new file took the name, rather than the old one being
    // rewritten in place.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(Read(path), "short");
    EXPECT_TRUE(Replace(path, ""));
    EXPECT_EQ(Read(path), "");
    EXPECT_EQ(Entries(), 1);
}

// Every open of a file in the folder is held until the watcher has seen the
// file's mode at that moment: the temporary is seen as it is created.
TEST_F(FileReplace, TemporaryIsOwnerOnlyFromItsCreation)
{
    // Holding back opens needs a content class group; a plain notification group cannot answer
    // permission events.
    int watch = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (watch < 0)
        GTEST_SKIP() << "watching opens needs root and fanotify";
    std::string path = Path("secret");
    Write(path, "old secret", 0600);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    struct stat original;
    ASSERT_EQ(stat(path.c_str(), &original), 0);
    // Marked only after this thread's own opens in the folder: from here on an open waits for an
    // answer, and this thread is the one that gives it.
    ASSERT_EQ(fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, root_.c_str()),
              0);

    // With an empty umask the mode seen is the one asked for at creation, not one the mask
    // happened to narrow.
    mode_t old = umask(0);
    std::atomic<bool> done{false};
    bool ok = false;
    // Runs in a thread of its own, as its opens block until the loop below allows them.
    std::thread writer([&] {
        ok = FileReplaceContents(path.c_str(), "new secret", 10, &original, 0666, false);
        done = true;
    });
    std::vector<mode_t> modes;
    while (!done) {
        pollfd p{watch, POLLIN, 0};
        // The timeout lets the loop look at done again when no further event comes.
        if (poll(&p, 1, 50) <= 0)
            continue;
        alignas(fanotify_event_metadata) char buffer[4096];
        ssize_t n = read(watch, buffer, sizeof buffer);
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        for (; n > 0 && FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) {
            struct stat st;
            // The original file is told apart by its inode, so only the mode of a newly made file
            // is recorded.
            if (fstat(event->fd, &st) == 0 && st.st_ino != original.st_ino)
                modes.push_back(st.st_mode & 07777);
            // Each event must be answered, or the open it stands for would hang and the writer
            // could not be joined. The event's descriptor belongs to the reader and is closed
            // here.
            fanotify_response allow{event->fd, FAN_ALLOW};
            EXPECT_EQ(write(watch, &allow, sizeof allow), static_cast<ssize_t>(sizeof allow));
            close(event->fd);
        }
    }
    writer.join();
    umask(old);
    close(watch);
    ASSERT_TRUE(ok);
    // One open of a new file, already 0600 at that moment. The original's 0640 may appear only
    // later, as checked below.
    EXPECT_EQ(modes, std::vector<mode_t>{0600});
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(Read(path), "new secret");
}

TEST_F(FileReplace, FailureLeavesNothingBehind)
{
    EXPECT_FALSE(FileReplaceContents(Path("no/such/folder").c_str(), "x", 1, nullptr, 0666, false));
    std::string path = Path("kept");
    Write(path, "original");
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0700), 0);
    EXPECT_FALSE(Replace(Path("dir"), "x")); // a folder cannot be renamed over by a file
    EXPECT_EQ(Read(path), "original");
    EXPECT_EQ(Entries(), 2);
}

// As root the owner carries over whichever policy the caller picks; as
// another user only the strict policy insists on it, and then fails.
TEST_F(FileReplace, OwnerCarriesOverOrFailsByPolicy)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing owners needs root";
    std::string path = Path("owned");
    for (bool onlyAsRoot : {false, true}) {
        Write(path, "x");
        ASSERT_EQ(chown(path.c_str(), 12345, 23456), 0);
        ASSERT_TRUE(Replace(path, "y", onlyAsRoot));
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 12345u);
        EXPECT_EQ(st.st_gid, 23456u);
    }

    // Renaming needs write access to the folder, not to the file, so the other user gets it here.
    ASSERT_EQ(chmod(root_.c_str(), 0777), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the uid is dropped, the process may no longer change its
        // group.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        // This user cannot give a file to uid 12345, so the strict policy has to fail and leave
        // both the text "y" and the single entry.
        if (Replace(path, "strict", false))
            _exit(11);
        if (Read(path) != "y" || Entries() != 1)
            _exit(12);
        if (!Replace(path, "lenient", true))
            _exit(13);
        struct stat st;
        // Under the lenient policy the new file belongs to the user who wrote it, while the mode
        // still carries over.
        if (stat(path.c_str(), &st) != 0 || st.st_uid != 65534 || (st.st_mode & 07777) != 0666)
            _exit(14);
        _exit(Read(path) == "lenient" ? 0 : 15);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
