/*
 * Drives ELoopSocket over a socket pair, or over a listener, while an event loop runs beside the
 * test. Callbacks record bytes, accepted descriptors and ends of input in a ReadLog, and the tests
 * poll it with WaitFor, since results arrive at no fixed time. A socket starts to work once its
 * read callback is set, which some tests use to queue output beforehand. It takes over its
 * descriptor, and each test ends by giving the socket back through Release.
 */
#include "platform/loop_socket.h"

#include "run_loop_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using looptest::LoopTest;
using looptest::WaitFor;

// Shared between the callbacks and the test's thread: data and fds are touched under the mutex,
// while the counters are atomic and can be polled without it.
struct ReadLog
{
    std::mutex mutex;
    std::string data;
    std::vector<unsigned long> fds;
    std::atomic<int> calls{0};
    std::atomic<int> eofs{0};
    std::atomic<int> writesDone{0};
    // OnRead logs the whole input each time, so bytes left unconsumed would be logged again by the
    // next call.
    bool consume = true;
};

void OnRead(LoopSocket* socket, unsigned long fd, void* arg)
{
    auto* log = static_cast<ReadLog*>(arg);
    std::lock_guard<std::mutex> hold(log->mutex);
    log->calls.fetch_add(1);
    // A listener reports without a socket: fd is then an accepted connection, which the receiver
    // has to close.
    if (socket == nullptr) {
        log->fds.push_back(fd);
        return;
    }
    // Such a socket leaves the bytes in the descriptor, so there is no input to log and the call
    // is only counted.
    if ((socket->Flags() & kLoopSocketNotifyOnly) != 0)
        return;
    uu_buffer* input = socket->Input();
    log->data.append(uu_buffer_data(input), uu_buffer_length(input));
    if (log->consume)
        uu_buffer_consume(input, uu_buffer_length(input), kLoopSocketCompactThreshold);
    if (socket->IsEof()) {
        log->eofs.fetch_add(1);
        // A descriptor at end of file stays readable, so reading is stopped here to avoid being
        // reported again and again.
        socket->DisableRead();
    }
}

void OnWriteDone(LoopSocket*, void* arg)
{
    static_cast<ReadLog*>(arg)->writesDone.fetch_add(1);
}

class LoopSocketTest : public LoopTest
{
protected:
    void SetUp() override
    {
        LoopTest::SetUp();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_), 0);
    }
    void TearDown() override
    {
        // Ends handed to a socket are marked -1 and skipped; closing them here too might hit an
        // unrelated descriptor that got the same number.
        for (int fd : pair_)
            if (fd >= 0)
                close(fd);
        LoopTest::TearDown();
    }
    // A socket on one end; its watch owns that end from here on.
    ELoopSocket* Socket(int index, uint32_t flags, ReadLog* log)
    {
        auto* socket = new ELoopSocket(pair_[index], flags);
        pair_[index] = -1;
        socket->SetReadCallback(OnRead, log);
        return socket;
    }
    std::string Received(ReadLog& log)
    {
        // Copies under the lock, so the caller can look at the text while the loop appends more.
        std::lock_guard<std::mutex> hold(log.mutex);
        return log.data;
    }
    // Reading stops; the socket goes once the loop lets go of it.
    static void Release(ELoopSocket* socket)
    {
        socket->DisableRead();
        socket->Unref();
    }

    int pair_[2] = {-1, -1};
};

TEST_F(LoopSocketTest, BytesGoAcrossAndPeerCloseIsEndOfStream)
{
    ReadLog a;
    ReadLog b;
    ELoopSocket* left = Socket(0, kLoopSocketConnected | kLoopSocketNonBlocking, &a);
    ELoopSocket* right = Socket(1, kLoopSocketConnected | kLoopSocketNonBlocking, &b);
    right->SetWriteCallback(OnWriteDone, &b);
    // Both parts go out as one run of bytes. They may arrive in several pieces, so the wait is for
    // the whole text and not for a number of calls.
    right->Write("hello ", 6, "world", 5, -1);
    ASSERT_TRUE(WaitFor([&] { return Received(a) == "hello world"; })) << Received(a);
    EXPECT_GE(b.writesDone.load(), 1);
    EXPECT_EQ(right->PendingOutput(), 0u);
    // Closing one end is what the other sees as end of input, after the bytes sent before it.
    right->Close();
    ASSERT_TRUE(WaitFor([&] { return a.eofs.load() == 1; }));
    EXPECT_TRUE(left->IsEof());
    Release(left);
    Release(right);
}

TEST_F(LoopSocketTest, PassedDescriptorsArriveAndOwnedOnesAreClosedOnceSent)
{
    ReadLog a;
    ReadLog b;
    ELoopSocket* receiver = Socket(0, kLoopSocketConnected, &a);
    ELoopSocket* sender = Socket(1, kLoopSocketConnected, &b);
    int passed[2];
    ASSERT_EQ(pipe2(passed, O_CLOEXEC), 0);
    sender->Write("0123456789", 10, nullptr, 0, passed[0]);
    ASSERT_TRUE(WaitFor([&] { return Received(a).size() == 10; })) << Received(a);
    int first = receiver->TakeReceivedFd();
    EXPECT_GE(first, 0);
    // One descriptor was sent, so the queue is empty after the first take, and that is told by -1.
    EXPECT_EQ(receiver->TakeReceivedFd(), -1);
    // A duplicate, because the owned bit gives the descriptor away: the sender closes this copy
    // while passed[1] stays with the test.
    int owned = dup(passed[1]);
    sender->Write("ab", 2, nullptr, 0, owned | kLoopSocketOwnedFd);
    // (That the sender closes an owned descriptor is seen below, where the
    // receiver's destruction brings end of file.)
    ASSERT_TRUE(WaitFor([&] { return Received(a).size() == 12; }));
    int second = receiver->TakeReceivedFd();
    EXPECT_GE(second, 0);
    EXPECT_NE(fcntl(passed[0], F_GETFD), -1) << "one without the bit stays the caller's";
    // The passed descriptors are the pipe's ends.
    ASSERT_EQ(write(second, "z", 1), 1);
    char c = 0;
    ASSERT_EQ(read(first, &c, 1), 1);
    EXPECT_EQ(c, 'z');
    for (int fd : {first, second, passed[0], passed[1]})
        close(fd);
    Release(receiver);
    Release(sender);
}

TEST_F(LoopSocketTest, TwoDescriptorsBehindOneWriteSplitTheBytes)
{
    ReadLog a;
    ReadLog b;
    int passed[2];
    ASSERT_EQ(pipe2(passed, O_CLOEXEC), 0);
    // Both queued before the sender starts: the first descriptor goes with
    // one byte, the second with the other ten.
    auto* sender = new ELoopSocket(pair_[1], kLoopSocketConnected);
    pair_[1] = -1;
    sender->Write("0123456789", 10, nullptr, 0, passed[0]);
    // The first part is empty, so the only byte this write adds is the 'x'. The total is 11 bytes:
    // one with the first descriptor, ten with the second.
    sender->Write("", 0, "x", 1, passed[1]);
    ELoopSocket* receiver = Socket(0, kLoopSocketConnected, &a);
    // Setting the callback starts the sender, by which time both writes are in the queue.
    sender->SetReadCallback(OnRead, &b);
    ASSERT_TRUE(WaitFor([&] { return Received(a).size() == 11; })) << Received(a);
    int first = receiver->TakeReceivedFd();
    // Both descriptors must be kept, not just the latest, even when they arrive before the first
    // is taken.
    int second = receiver->TakeReceivedFd();
    EXPECT_GE(first, 0);
    EXPECT_GE(second, 0);
    EXPECT_EQ(receiver->TakeReceivedFd(), -1);
    for (int fd : {first, second, passed[0], passed[1]})
        close(fd);
    Release(receiver);
    Release(sender);
}

TEST_F(LoopSocketTest, PartialWriteWaitsForTheNextReport)
{
    ReadLog a;
    ReadLog b;
    // A small send buffer makes sure that the 1048576 bytes below cannot leave in one go.
    int sndbuf = 4096;
    ASSERT_EQ(setsockopt(pair_[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf), 0);
    auto* sender =
        new ELoopSocket(pair_[1], kLoopSocketConnected | kLoopSocketPlain | kLoopSocketNonBlocking);
    pair_[1] = -1;
    sender->SetReadCallback(OnRead, &b);
    std::string big(1 << 20, 'q');
    sender->Write(big.data(), static_cast<uint32_t>(big.size()), nullptr, 0, -1);
    // Less than the whole shows that a first part went out; more than nothing shows that the rest
    // is kept. Only then does a reader start, so the remainder has to go out on later reports.
    ASSERT_TRUE(WaitFor([&] { return sender->PendingOutput() < big.size(); }));
    EXPECT_GT(sender->PendingOutput(), 0u) << "the peer reads nothing yet";
    ELoopSocket* receiver = Socket(0, kLoopSocketConnected | kLoopSocketPlain, &a);
    ASSERT_TRUE(WaitFor([&] { return Received(a).size() == big.size(); }));
    EXPECT_EQ(Received(a), big);
    EXPECT_EQ(sender->PendingOutput(), 0u);
    Release(receiver);
    Release(sender);
}

TEST_F(LoopSocketTest, NotifyOnlySocketReadsNothing)
{
    ReadLog a;
    // Written before the socket exists, so the descriptor is readable from the start.
    ASSERT_EQ(write(pair_[1], "abc", 3), 3);
    ELoopSocket* socket = Socket(0, kLoopSocketConnected | kLoopSocketNotifyOnly, &a);
    // A second call shows that the report repeats for as long as the bytes are left unread.
    ASSERT_TRUE(WaitFor([&] { return a.calls.load() >= 2; }));
    EXPECT_EQ(uu_buffer_length(socket->Input()), 0u);
    char got[4] = {};
    ASSERT_EQ(read(socket->Fd(), got, 3), 3) << "the bytes are still there";
    Release(socket);
}

TEST_F(LoopSocketTest, ListenerHandsOverAcceptedDescriptors)
{
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The process id keeps runs at the same time apart. A path left by an earlier process with
    // this id would make bind fail, hence the unlink.
    std::string path = "/tmp/loop_socket_test." + std::to_string(getpid());
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    unlink(path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ReadLog a;
    // Without the connected flag the socket accepts connections instead of reading bytes.
    auto* socket = new ELoopSocket(listener, 0);
    socket->SetReadCallback(OnRead, &a);
    // The local variable socket hides the system call, so the global name is spelled out.
    int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> hold(a.mutex);
        return a.fds.size() == 1;
    }));
    {
        std::lock_guard<std::mutex> hold(a.mutex);
        close(static_cast<int>(a.fds[0]));
    }
    close(client);
    unlink(path.c_str());
    Release(socket);
}

TEST_F(LoopSocketTest, WriteFailureReportsEndOfInputOnceAndStopsWriting)
{
    ReadLog a;
    ELoopSocket* socket = Socket(0, kLoopSocketConnected | kLoopSocketPlain | kLoopSocketNonBlocking, &a);
    // The peer takes no more bytes but still could send: only writing fails.
    ASSERT_EQ(shutdown(pair_[1], SHUT_RD), 0);
    socket->Write("x", 1, nullptr, 0, -1);
    ASSERT_TRUE(WaitFor([&] { return a.eofs.load() == 1; })) << "end of input told once";
    socket->Write("y", 1, nullptr, 0, -1);
    // Gives the loop time to report the end a second time, which must not happen.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(a.eofs.load(), 1);
    // The 'x' that could not be sent and the 'y' queued after it.
    EXPECT_EQ(socket->PendingOutput(), 2u) << "bytes after a failure stay and are never sent";
    Release(socket);
}

TEST_F(LoopSocketTest, DestroyingClosesReceivedDescriptorsNeverTaken)
{
    ReadLog a;
    ReadLog b;
    ELoopSocket* receiver = Socket(0, kLoopSocketConnected, &a);
    ELoopSocket* sender = Socket(1, kLoopSocketConnected, &b);
    int passed[2];
    ASSERT_EQ(pipe2(passed, O_CLOEXEC), 0);
    // The sender closes its copy of the write end once sent: the receiver
    // then holds the only one.
    sender->Write("x", 1, nullptr, 0, passed[1] | kLoopSocketOwnedFd);
    ASSERT_TRUE(WaitFor([&] { return Received(a).size() == 1; }));
    Release(receiver);
    // End of file on the read end: the last copy of the write end is closed.
    ASSERT_EQ(fcntl(passed[0], F_SETFL, O_NONBLOCK), 0);
    // The read end does not block, so this gives -1 while a copy of the write end is still open
    // and 0 once the last one is closed. Closing the receiver's untaken descriptor is therefore
    // what ends the wait.
    EXPECT_TRUE(WaitFor([&] {
        char c;
        return read(passed[0], &c, 1) == 0;
    }));
    close(passed[0]);
    Release(sender);
}

TEST_F(LoopSocketTest, EmptyWriteDoesNothingAndWritesOnANoWriteSocketAbort)
{
    // The loop runs in another thread, and a plain fork would copy only the calling one. This
    // style starts the program afresh for the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ReadLog a;
    ELoopSocket* socket = Socket(0, kLoopSocketConnected | kLoopSocketNoWrites, &a);
    EXPECT_DEATH(socket->Write("x", 1, nullptr, 0, -1), "LoopSocket : 226");
    Release(socket);
    ReadLog b;
    ELoopSocket* other = Socket(1, kLoopSocketConnected, &b);
    // No bytes and no descriptor leave nothing queued. A descriptor without any bytes aborts
    // instead, since on a stream it needs at least one byte to travel with.
    other->Write(nullptr, 0, nullptr, 0, -1);
    EXPECT_EQ(other->PendingOutput(), 0u);
    EXPECT_DEATH(other->Write(nullptr, 0, nullptr, 0, 5), "LoopSocket : 249");
    Release(other);
}

} // namespace
