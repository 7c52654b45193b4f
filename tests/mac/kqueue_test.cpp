/*
 * Exercises kqueue and kevent on pipes and a temporary file: registration, polling, deletion, end
 * of file and time-outs. The fixture gives a test a new queue and a new pipe; Change submits one
 * record and collects no events, while Poll collects events and submits nothing. The addresses of
 * two fixture members serve as user pointers, so a test can tell which registration an event came
 * from.
 */
#include "mac/kqueue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The record is packed: its pointer is read by value, never bound by reference.
void* Udata(const struct kevent& event)
{
    return event.udata;
}

class KqueueTest : public testing::Test
{
protected:
    // A failed assertion here skips the test body but not TearDown, so the members start at -1 to
    // mark what was never opened.
    void SetUp() override
    {
        kq_ = kqueue();
        ASSERT_GE(kq_, 0);
        ASSERT_EQ(pipe2(pipe_, O_CLOEXEC), 0);
    }
    void TearDown() override
    {
        close(kq_);
        // A test that closes a pipe end itself must store -1 or a new descriptor in its slot;
        // otherwise the old number is closed again here and may by then belong to something else.
        for (int fd : pipe_)
            if (fd >= 0)
                close(fd);
    }
    int Change(int fd, int16_t filter, uint16_t flags, void* udata)
    {
        struct kevent record = MakeKevent(fd, filter, flags, udata);
        // With no room for events, a rejected change cannot come back as an error record, so it
        // shows as -1 with the reason in errno.
        return kevent(kq_, &record, 1, nullptr, 0, nullptr);
    }
    int Poll(struct kevent* out, int capacity)
    {
        // A zero time-out makes kevent return at once; a null pointer in its place would wait
        // without limit.
        timespec none = {0, 0};
        return kevent(kq_, nullptr, 0, out, capacity, &none);
    }

    int kq_ = -1;
    int pipe_[2] = {-1, -1};
    int tagRead_ = 0;
    int tagWrite_ = 0;
};

TEST_F(KqueueTest, ReadAndWriteFiltersReportWithTheirOwnUserPointers)
{
    ASSERT_EQ(Change(pipe_[0], EVFILT_READ, EV_ADD | EV_ENABLE, &tagRead_), 0);
    ASSERT_EQ(Change(pipe_[1], EVFILT_WRITE, EV_ADD | EV_ENABLE, &tagWrite_), 0);
    struct kevent events[8];
    // The pipe is still empty, so the read end has nothing to report and the one event belongs to
    // the write end.
    ASSERT_EQ(Poll(events, 8), 1);
    EXPECT_EQ(events[0].filter, EVFILT_WRITE);
    EXPECT_EQ(Udata(events[0]), &tagWrite_);
    ASSERT_EQ(write(pipe_[1], "x", 1), 1);
    ASSERT_EQ(Poll(events, 8), 2);
    bool sawRead = false;
    // The order of the two events is not fixed, so the read event is searched for.
    for (int i = 0; i < 2; ++i)
        if (events[i].filter == EVFILT_READ) {
            sawRead = true;
            EXPECT_EQ(Udata(events[i]), &tagRead_);
            EXPECT_EQ(events[i].ident, static_cast<uint32_t>(pipe_[0]));
        }
    EXPECT_TRUE(sawRead);
    // Level-triggered: the byte is still there.
    EXPECT_EQ(Poll(events, 8), 2);
}

TEST_F(KqueueTest, HangUpIsReadinessWithEndOfFile)
{
    ASSERT_EQ(Change(pipe_[0], EVFILT_READ, EV_ADD | EV_ENABLE, &tagRead_), 0);
    close(pipe_[1]);
    // Keeps TearDown from closing the write end a second time.
    pipe_[1] = -1;
    struct kevent events[4];
    // No byte was ever written: losing the last writer is enough to make the read end ready.
    ASSERT_EQ(Poll(events, 4), 1);
    EXPECT_EQ(events[0].filter, EVFILT_READ);
    EXPECT_NE(events[0].flags & EV_EOF, 0);
}

TEST_F(KqueueTest, DeletionOfWhatIsNotRegisteredIsENOENT)
{
    EXPECT_EQ(Change(pipe_[0], EVFILT_READ, EV_DELETE, &tagRead_), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(Change(pipe_[0], EVFILT_READ, EV_ADD | EV_ENABLE, &tagRead_), 0);
    // The read filter on this descriptor is registered by now, but a registration belongs to a
    // descriptor and filter together, so deleting the write filter still finds nothing.
    EXPECT_EQ(Change(pipe_[0], EVFILT_WRITE, EV_DELETE, &tagRead_), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(Change(pipe_[0], EVFILT_READ, EV_DELETE, &tagRead_), 0);
    EXPECT_EQ(Change(-1, EVFILT_READ, EV_ADD, &tagRead_), -1);
    EXPECT_EQ(errno, EINVAL);
    // A filter number the queue does not support is refused with the same error as the bad
    // descriptor above.
    EXPECT_EQ(Change(pipe_[0], 7, EV_ADD, &tagRead_), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(KqueueTest, DescriptorClosedBehindTheQueueIsForgottenAndItsNumberStartsAfresh)
{
    ASSERT_EQ(Change(pipe_[0], EVFILT_READ, EV_ADD | EV_ENABLE, &tagRead_), 0);
    // POSIX hands out the lowest free descriptor number, so the pipe made right after the close
    // gets this number for its read end. The assertion below stops the test if that did not
    // happen.
    int number = pipe_[0];
    close(pipe_[0]);
    // The same number for a new descriptor, registered by a new owner.
    int again[2];
    ASSERT_EQ(pipe2(again, O_CLOEXEC), 0);
    ASSERT_EQ(again[0], number);
    // The fixture now owns the new read end and closes it in TearDown; the new write end is closed
    // at the end of the test.
    pipe_[0] = again[0];
    int other = again[1];
    ASSERT_EQ(Change(number, EVFILT_READ, EV_ADD | EV_ENABLE, &tagWrite_), 0);
    // The first owner's late deletion does not hit the new registration.
    EXPECT_EQ(Change(number, EVFILT_READ, EV_DELETE, &tagRead_), -1);
    // Descriptor and filter match the live registration and only the user pointer differs, so
    // deletion has to compare that pointer too.
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(write(other, "y", 1), 1);
    struct kevent events[4];
    ASSERT_EQ(Poll(events, 4), 1);
    EXPECT_EQ(Udata(events[0]), &tagWrite_);
    close(other);
}

TEST_F(KqueueTest, RegularFileIsAlwaysReady)
{
    char name[] = "/tmp/kqueue_test_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // The open descriptor keeps the file usable, and the name is gone from /tmp even if a later
    // assertion ends the test.
    unlink(name);
    ASSERT_EQ(Change(fd, EVFILT_READ, EV_ADD | EV_ENABLE, &tagRead_), 0);
    struct kevent events[4];
    timespec longWait = {30, 0};
    // Would block for 30 s if the file were not reported at once.
    ASSERT_EQ(kevent(kq_, nullptr, 0, events, 4, &longWait), 1);
    EXPECT_EQ(Udata(events[0]), &tagRead_);
    EXPECT_EQ(Change(fd, EVFILT_READ, EV_DELETE, &tagRead_), 0);
    EXPECT_EQ(Poll(events, 4), 0);
    close(fd);
}

TEST_F(KqueueTest, WaitTimesOutAndUnknownQueueIsEBADF)
{
    struct kevent events[2];
    // 20 * 1000 * 1000 nanoseconds are 20 ms. Nothing is registered, so only the time-out can end
    // the wait.
    timespec shortWait = {0, 20 * 1000 * 1000};
    EXPECT_EQ(kevent(kq_, nullptr, 0, events, 2, &shortWait), 0);
    EXPECT_EQ(kevent(-1, nullptr, 0, events, 2, &shortWait), -1);
    EXPECT_EQ(errno, EBADF);
}

} // namespace
