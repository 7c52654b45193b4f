/*
 * Sends log lines from a child process to a System V message queue and checks, from the parent,
 * which of queue, syslog and standard error received them. The fixture creates the queue under a
 * key made from a temporary file, and the child's log finds it again through DaemonPath. A test
 * must put the queue into its special state before Run starts the child, and Drain afterwards
 * empties the queue, so its result can be taken just once.
 */
#include "runtime/event_log.h"

#include "event_log_child.h"
#include "platform/event_log_args.h"
#include "platform/ipc_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

using eventlog_test::ChildOutput;
using eventlog_test::Count;
using eventlog_test::RunChild;
using eventlog_test::U32;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// The id is printed in hex without padding and the colon is unconditional: 0x15100095 with "a=b"
// gives "Cannot localize text (0x15100095:a=b)".
std::string Report(qal_resid_t id, const std::string& params)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%x", id);
    return "Cannot localize text (" + std::string(text) + ":" + params + ")";
}

std::string ErrnoParam(int err)
{
    return "#{Reason}=" + std::to_string(ErrnoToResId(err));
}

// Layout required by msgsnd and msgrcv: a long type, then the bytes. The sizes passed to them
// count the text alone, hence sizeof text.
struct Message
{
    long type;
    uint8_t text[kQueueTextMax];
};

// A private queue under the key of a temporary daemon file, as the daemon
// would make it (root-owned).
class EventLogQueueTest : public testing::Test
{
protected:
    // After a skip or a failed assertion here GoogleTest still calls TearDown, which therefore has
    // to cope with an empty daemon_ and a queue_ of -1.
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the log trusts only a root-owned queue; creating one needs root";
        // Keys come from inode numbers and may clash with a queue of another
        // test running at the same time: then try another file.
        for (int attempt = 0; attempt < 8 && queue_ < 0; ++attempt) {
            // TearDown knows just the last name, so the file of a failed attempt goes now.
            if (!daemon_.empty())
                unlink(daemon_.c_str());
            char tmpl[] = "/tmp/pelks_eventlog_daemon_XXXXXX";
            int fd = mkstemp(tmpl);
            ASSERT_GE(fd, 0);
            close(fd);
            daemon_ = tmpl;
            key_t key = ftok(daemon_.c_str(), kIpcProjectEventQueue);
            ASSERT_NE(key, -1);
            // IPC_EXCL makes a key clash fail instead of returning the other queue, which TearDown
            // would then delete.
            queue_ = msgget(key, IPC_CREAT | IPC_EXCL | 0600);
        }
        ASSERT_GE(queue_, 0) << std::strerror(errno);
    }
    void TearDown() override
    {
        // A System V queue outlives its process and must be removed explicitly.
        if (queue_ >= 0)
            msgctl(queue_, IPC_RMID, nullptr);
        if (!daemon_.empty())
            unlink(daemon_.c_str());
    }

    // Runs body as a set-up program would: daemon path, event log, the
    // standard-error switch on and the error and warning classes.
    ChildOutput Run(const std::function<void()>& body)
    {
        return RunChild([&] {
            DaemonPath = daemon_.c_str();
            EventLogInit();
            EventLogSetupSyslogDaemon("t", kLogError | kLogWarning, nullptr);
            body();
            return 0;
        });
    }

    // Type 0 takes messages in order of arrival, and IPC_NOWAIT turns an empty queue into -1,
    // which ends the loop. A message without text would still be collected, since 0 is not an
    // error.
    std::vector<std::vector<uint8_t>> Drain()
    {
        std::vector<std::vector<uint8_t>> out;
        Message m;
        ssize_t n;
        while ((n = msgrcv(queue_, &m, sizeof m.text, 0, IPC_NOWAIT)) >= 0) {
            EXPECT_EQ(m.type, 1);
            out.emplace_back(m.text, m.text + n);
        }
        return out;
    }

    // Run's syslog set-up leaves lines of its own in out.lines, so tests compare the "syslog|"
    // lines instead of the whole list.
    std::vector<std::string> SyslogLines(const ChildOutput& out)
    {
        std::vector<std::string> lines;
        for (const std::string& l : out.lines) {
            if (l.rfind("syslog|", 0) == 0)
                lines.push_back(l);
        }
        return lines;
    }

    std::string daemon_;
    int queue_ = -1;
};

std::string User()
{
    passwd* pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_name : std::to_string(getuid());
}

TEST_F(EventLogQueueTest, RecordIsSentAndReadBack)
{
    // A live last receiver leaves the queue usable.
    Message ping = {1, {0}};
    // The round trip makes this process, which stays alive, the last receiver, and leaves the
    // queue empty for the single record expected below.
    ASSERT_EQ(msgsnd(queue_, &ping, 1, 0), 0);
    ASSERT_EQ(msgrcv(queue_, &ping, sizeof ping.text, 0, 0), 1);

    ChildOutput out = Run([] { EventLogPrintf(kSinksEvent, kLogError, "error", "x=%d", 5); });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_EQ(out.err, "error[" + out.Id() + "]: x=5\n");
    EXPECT_THAT(SyslogLines(out), IsEmpty());

    auto messages = Drain();
    ASSERT_EQ(messages.size(), 1u);
    const std::vector<uint8_t>& m = messages[0];
    ASSERT_GE(m.size(), 20u + 28u);
    // A header of five 32-bit words precedes the record: sinks, class, log id, a zero and 20, the
    // offset at which the record begins.
    EXPECT_EQ(U32(m.data(), 0), static_cast<uint32_t>(kSinkSyslog));
    EXPECT_EQ(U32(m.data(), 4), kLogError);
    EXPECT_EQ(U32(m.data(), 8), out.LogId());
    EXPECT_EQ(U32(m.data(), 12), 0u);
    EXPECT_EQ(U32(m.data(), 16), 20u);

    const uint8_t* r = m.data() + 20;
    uint32_t length = static_cast<uint32_t>(m.size() - 20);
    std::string user = User();
    // Strings are two bytes per character plus a two-byte terminator. For user "root" that is 28
    // fixed bytes, 8 for "x=5", 10 for the name and 2 for an empty last string: 48 bytes, with
    // strings at offsets 28, 36 and 46.
    EXPECT_EQ(length, 28 + 8 + 2 * user.size() + 2 + 2);
    EXPECT_EQ(U32(r, 0), 24u);
    EXPECT_EQ(U32(r, 4), 0u);
    EXPECT_EQ(U32(r, 8), 0x80000000u);
    EXPECT_EQ(U32(r, 12), 28u);
    EXPECT_EQ(U32(r, 16), 36u);
    EXPECT_EQ(U32(r, 20), 36 + 2 * user.size() + 2);
    EXPECT_EQ(U32(r, 24), 0u);
    EXPECT_EQ(eventlog_test::Ascii16(r, 28, length), "x=5");
    EXPECT_EQ(eventlog_test::Ascii16(r, 36, length), user);
    EXPECT_EQ(r[length - 2] | r[length - 1], 0);
}

TEST_F(EventLogQueueTest, RecordsUpToTheMessageLimit)
{
    ChildOutput out = Run([] {
        std::vector<uint8_t> record(8173, 0x41);
        // With the 20-byte header, 8172 bytes make exactly 8192, the largest message; one byte
        // more must not be queued.
        EventLogWriteRecord(kSinksEvent, kLogWarning, record.data(), 8172);
        EventLogWriteRecord(kSinksEvent, kLogWarning, record.data(), 8173);
    });
    ASSERT_TRUE(out.Exited(0));
    // The other messages are the log's own reports that the records could
    // not be decoded.
    std::vector<std::vector<uint8_t>> records;
    for (auto& m : Drain()) {
        if (U32(m.data(), 4) == kLogWarning)
            records.push_back(m);
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].size(), 8192u);
    EXPECT_EQ(records[0][20], 0x41);
    EXPECT_EQ(Count(out.err, "Cannot localize text (0x15100044)"), 1u);
}

TEST_F(EventLogQueueTest, GoneLastReceiverMakesTheQueueUnusable)
{
    Message m = {1, {0}};
    ASSERT_EQ(msgsnd(queue_, &m, 1, 0), 0);
    pid_t receiver = fork();
    if (receiver == 0)
        _exit(msgrcv(queue_, &m, sizeof m.text, 0, IPC_NOWAIT) == 1 ? 0 : 1);
    int status = 0;
    // The receiver has to be reaped, not just finished: the pid of a zombie still exists, and the
    // log is expected to report ESRCH.
    waitpid(receiver, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ChildOutput out = Run([] { EventLogPrintf(kSinksEvent, kLogError, "error", "lost"); });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_THAT(SyslogLines(out), ElementsAre("syslog|" + std::to_string(LOG_ERR | LOG_DAEMON) + "|error[" +
                                              out.Id() + "]: lost"));
    EXPECT_THAT(out.err, HasSubstr(Report(0x15100095, ErrnoParam(ESRCH))));
    EXPECT_THAT(Drain(), IsEmpty());
}

TEST_F(EventLogQueueTest, FullQueueWarnsWithoutSyslog)
{
    msqid_ds state;
    ASSERT_EQ(msgctl(queue_, IPC_STAT, &state), 0);
    // Eight bytes cannot hold even the 20-byte header, so a send that does not wait fails with
    // EAGAIN. Unlike an unusable queue, a full one does not divert the line to syslog; the warning
    // carries the text instead.
    state.msg_qbytes = 8;
    ASSERT_EQ(msgctl(queue_, IPC_SET, &state), 0);

    ChildOutput out = Run([] { EventLogPrintf(kSinksEvent, kLogError, "error", "x=%d", 5); });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_THAT(SyslogLines(out), IsEmpty());
    EXPECT_THAT(out.err, HasSubstr(Report(0x15100097, "${Msg}=x=5|" + ErrnoParam(EAGAIN))));
    EXPECT_THAT(Drain(), IsEmpty());
}

TEST_F(EventLogQueueTest, QueueNotOwnedByRootIsNotUsed)
{
    msqid_ds state;
    ASSERT_EQ(msgctl(queue_, IPC_STAT, &state), 0);
    // The creator stays root and mode 0666 lets anyone send, so the changed owner is the one
    // reason left for the expected EPERM.
    state.msg_perm.uid = 65534;
    state.msg_perm.mode = 0666;
    ASSERT_EQ(msgctl(queue_, IPC_SET, &state), 0);

    ChildOutput out = Run([] { EventLogPrintf(kSinksEvent, kLogError, "error", "private"); });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_THAT(Drain(), IsEmpty());
    EXPECT_THAT(SyslogLines(out), ElementsAre("syslog|" + std::to_string(LOG_ERR | LOG_DAEMON) + "|error[" +
                                              out.Id() + "]: private"));
    EXPECT_THAT(out.err, HasSubstr(Report(0x15100095, ErrnoParam(EPERM))));
}

// Another user can create a queue under the daemon's key and hand it to root;
// its creator still tells it apart from the daemon's.
TEST_F(EventLogQueueTest, QueueGivenToRootByAnotherUserIsNotUsed)
{
    key_t key = ftok(daemon_.c_str(), kIpcProjectEventQueue);
    ASSERT_EQ(msgctl(queue_, IPC_RMID, nullptr), 0);
    queue_ = -1;
    pid_t maker = fork();
    if (maker == 0) {
        // The group must change first, because setgid needs the root rights that setuid gives up.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        int id = msgget(key, IPC_CREAT | IPC_EXCL | 0666);
        msqid_ds state;
        if (id < 0 || msgctl(id, IPC_STAT, &state) != 0)
            _exit(2);
        // The creator may give the queue away, but IPC_SET leaves cuid at 65534.
        state.msg_perm.uid = 0;
        _exit(msgctl(id, IPC_SET, &state) == 0 ? 0 : 3);
    }
    int status = 0;
    waitpid(maker, &status, 0);
    // Opened before the maker's status is checked, so that TearDown removes the queue even if the
    // maker failed after creating it.
    queue_ = msgget(key, 0);
    ASSERT_GE(queue_, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    msqid_ds state;
    ASSERT_EQ(msgctl(queue_, IPC_STAT, &state), 0);
    ASSERT_EQ(state.msg_perm.uid, 0u);
    ASSERT_NE(state.msg_perm.cuid, 0u);

    ChildOutput out = Run([] { EventLogPrintf(kSinksEvent, kLogError, "error", "private"); });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_THAT(Drain(), IsEmpty());
    EXPECT_THAT(out.err, HasSubstr(Report(0x15100095, ErrnoParam(EPERM))));
}

TEST_F(EventLogQueueTest, ClassOutsideTheMaskStaysOffTheQueue)
{
    // Run's mask holds errors and warnings; an info line still reaches standard error.
    ChildOutput out = Run([] { EventLogPrintf(kSinksEvent, kLogInfo, "info", "local only"); });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_EQ(out.err, "info[" + out.Id() + "]: local only\n");
    EXPECT_THAT(Drain(), IsEmpty());
}

} // namespace
