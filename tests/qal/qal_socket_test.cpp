/*
 * Exercises the socket layer against real kernel sockets: loopback TCP and UDP, local stream
 * sockets bound to a path, and unnamed socket pairs. A test obtains its descriptors from Pair,
 * Listener, LocalListener or QalSocketCreate, drives the calls, and then compares the return value
 * and the last-error record, which holds either an errno under its own class or one of the layer's
 * own codes. Plain system calls such as fcntl, getsockopt and recv give a second opinion on what
 * the layer did. The error record outlives a call, so several tests seed it first to see whether a
 * call wrote to it. Calls expected to abort, and the one switch that is never reset, run in a
 * child process.
 */
#include "qal/qal_error.h"
#include "qal/qal_socket.h"
#include "qal/qal_time.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "qal_fs_fixture.h"

namespace {

using qaltest::LastCode;

// Tests append a number to this prefix, for example "142", and EXPECT_DEATH searches for the
// result in the child's stderr. The number ties the test to one particular check, so a different
// abort does not pass.
const char kSocketAbort[] = "ABORT: Shared/Library/QalOsApi/Common/socket : ";
const uint8_t kLoopback4[4] = {127, 0, 0, 1};

// Reads the layer's error record, not the C errno. The class check is non-fatal, so the code is
// still returned and the caller's comparison is reported too. Call it before anything else that
// may write the record.
int LastErrno()
{
    EXPECT_EQ(static_cast<uint32_t>(QalGetLastError()), QAL_ERRCLASS_ERRNO);
    return static_cast<int>(LastCode());
}

// Close-on-exec belongs to the descriptor itself, so it is read with F_GETFD; the F_GETFL used
// elsewhere reads flags of the open file, such as O_NONBLOCK.
bool CloseOnExec(int fd)
{
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

int SocketOption(int fd, int option)
{
    // Starting at -1 keeps a failed getsockopt from passing for an option that is switched off,
    // which reads as 0.
    int value = -1;
    socklen_t length = sizeof value;
    getsockopt(fd, SOL_SOCKET, option, &value, &length);
    return value;
}

// The count includes the descriptor that opendir itself holds, so a single result means little.
// Two results can be compared, because both carry the same extra one.
int OpenDescriptors()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    return count;
}

// Two connected, unnamed stream sockets, closed on destruction. A test that closes an end itself
// must set that entry to -1, or the destructor would close the number again, by then perhaps
// belonging to another file.
struct Pair
{
    int fd[2] = {-1, -1};
    // Both entries are -1 before this runs, so if socketpair fails the destructor has nothing to
    // close.
    explicit Pair(int type = SOCK_STREAM) { EXPECT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fd), 0); }
    ~Pair()
    {
        for (int f : fd) {
            if (f >= 0)
                close(f);
        }
    }
};

// A TCP listener on 127.0.0.1 with an ephemeral port.
struct Listener
{
    int fd = -1;
    uint16_t port = 0;
    // Binds port 0 so that the kernel picks a free port, then reads the port back from the
    // socket's local address. With listening false the port is still taken, but connections to it
    // are refused, and backlog is ignored.
    explicit Listener(int backlog = 16, bool listening = true)
    {
        fd = QalSocketCreate(QAL_SOCK_IPV4 | QAL_SOCK_STREAM);
        QalAddrInfo* any = QalAddrCreate(kLoopback4, 0, QAL_SOCK_IPV4);
        EXPECT_EQ(QalSocketBind(fd, any), 0);
        QalAddrFree(any);
        if (listening) {
            EXPECT_EQ(QalSocketListen(fd, backlog), 0);
        }
        QalAddrInfo* local = QalSocketLocalAddr(fd);
        // QalAddrIPv4 hands the port back through a 32-bit variable, hence the narrowing to the
        // 16-bit field below.
        uint32_t p = 0;
        EXPECT_NE(QalAddrIPv4(local, &p), nullptr);
        port = static_cast<uint16_t>(p);
        QalAddrFree(local);
    }
    // Returns a new record on each call; the caller releases it with QalAddrFree.
    QalAddrInfo* Address() const { return QalAddrCreate(kLoopback4, port, QAL_SOCK_IPV4 | QAL_SOCK_STREAM); }
    ~Listener() { close(fd); }
};

// A local stream socket listening on a path in a fresh folder.
struct LocalListener
{
    // The array is sized from the template and must stay writable: mkdtemp replaces the six X
    // characters in place.
    char dir[sizeof "/tmp/qal_socket_XXXXXX"] = "/tmp/qal_socket_XXXXXX";
    std::string path;
    QalAddrInfo* address = nullptr;
    int fd = -1;
    // Not a constructor, because ASSERT macros return from the function and so need a void one.
    // They leave only Open, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as
    // well.
    void Open(int backlog)
    {
        ASSERT_NE(mkdtemp(dir), nullptr);
        // Set only once mkdtemp has succeeded, so a non-empty path tells the destructor that there
        // is a folder to remove.
        path = std::string(dir) + "/s";
        address = QalAddrFromLocalPath(path.c_str());
        fd = QalSocketCreate(QAL_SOCK_LOCAL | QAL_SOCK_STREAM);
        ASSERT_EQ(QalSocketBind(fd, address), 0);
        ASSERT_EQ(QalSocketListen(fd, backlog), 0);
    }
    ~LocalListener()
    {
        if (fd >= 0)
            close(fd);
        QalAddrFree(address);
        if (!path.empty()) {
            // Closing a bound local socket leaves its file behind, and rmdir takes only an empty
            // folder, so the file goes first.
            unlink(path.c_str());
            rmdir(dir);
        }
    }
};

TEST(QalSocket, CreateMakesTheFamilyAndTypeAsked)
{
    struct Case
    {
        uint32_t flags;
        int domain;
        int type;
    };
    // The low byte of the flags selects the family and the next byte the type: 0x101 is an IPv4
    // stream, 0x202 an IPv6 datagram socket and 0x203 a local datagram socket.
    const Case cases[] = {
        {0x101, AF_INET, SOCK_STREAM},  {0x201, AF_INET, SOCK_DGRAM},  {0x202, AF_INET6, SOCK_DGRAM},
        {0x102, AF_INET6, SOCK_STREAM}, {0x103, AF_UNIX, SOCK_STREAM}, {0x203, AF_UNIX, SOCK_DGRAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        int fd = QalSocketCreate(c.flags);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(SocketOption(fd, SO_DOMAIN), c.domain);
        EXPECT_EQ(SocketOption(fd, SO_TYPE), c.type);
        EXPECT_TRUE(CloseOnExec(fd));
        EXPECT_EQ(QalSocketClose(fd), 0);
    }
    QalAddrInfo* record = QalAddrCreate(kLoopback4, 0, QAL_SOCK_IPV4 | QAL_SOCK_DGRAM);
    // The family and type come from the address record here, so the datagram flag given to
    // QalAddrCreate has to survive in it.
    int fd = QalSocketCreateFor(record);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(SocketOption(fd, SO_TYPE), SOCK_DGRAM);
    EXPECT_TRUE(CloseOnExec(fd));
    close(fd);
    QalAddrFree(record);

    // 77 is no valid socket type. Only a non-zero errno is required, since the exact value is left
    // to the kernel.
    EXPECT_EQ(QalSocketCreateRaw(AF_INET, 77, 0), -1);
    EXPECT_NE(LastErrno(), 0);
    EXPECT_EQ(QalSocketClose(-1), -1);
    EXPECT_EQ(LastErrno(), EBADF);
}

// 0x100 names a type but leaves the family byte at 0. That counts as a caller's mistake and
// aborts, whereas the bad type given to QalSocketCreateRaw above only returns an error.
TEST(QalSocketDeathTest, CreateWithoutAFamilyAborts)
{
    EXPECT_DEATH(QalSocketCreate(0x100), std::string(kSocketAbort) + "142");
}

TEST(QalSocket, OptionsAndStatusFlags)
{
    Pair pair;
    int fd = pair.fd[0];
    EXPECT_EQ(QalSocketSetOption(fd, QAL_SOCKOPT_NONBLOCKING, 1), 0);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    // Setting a flag that is already set has to succeed as well.
    EXPECT_EQ(QalSocketSetOption(fd, QAL_SOCKOPT_NONBLOCKING, 1), 0);
    EXPECT_EQ(QalSocketSetOption(fd, QAL_SOCKOPT_NONBLOCKING, 0), 0);
    EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);

    int tcp = QalSocketCreate(0x101);
    EXPECT_EQ(QalSocketSetOption(tcp, QAL_SOCKOPT_REUSEADDR, 1), 0);
    EXPECT_EQ(SocketOption(tcp, SO_REUSEADDR), 1);
    EXPECT_EQ(QalSocketSetOption(tcp, QAL_SOCKOPT_REUSEADDR, 0), 0);
    EXPECT_EQ(SocketOption(tcp, SO_REUSEADDR), 0);
    close(tcp);

    // The seeded 1234 must survive the next call: an unknown option returns -1 without touching
    // the error record. A bad descriptor, tried after it, does record its errno.
    QalSetLastError(0, 1234);
    EXPECT_EQ(QalSocketSetOption(fd, 3, 1), -1);
    EXPECT_EQ(LastCode(), 1234u);
    EXPECT_EQ(QalSocketSetOption(-1, QAL_SOCKOPT_NONBLOCKING, 1), -1);
    EXPECT_EQ(LastErrno(), EBADF);

    // The second argument holds flags to set and the third flags to clear. Flags named in neither
    // are kept, so O_NONBLOCK is still there after O_APPEND is removed below.
    EXPECT_EQ(QalFdUpdateFlags(fd, O_NONBLOCK | O_APPEND, 0), 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_NONBLOCK | O_APPEND);
    EXPECT_EQ(QalFdUpdateFlags(fd, 0, O_APPEND), 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_NONBLOCK);

    // With no error pending on the socket the result is 0, and the record has to go from 99 to 0
    // as well.
    QalSetLastError(0, 99);
    EXPECT_EQ(QalSocketGetError(fd), 0);
    EXPECT_EQ(QalGetLastError(), 0u);
    // fd is still non-blocking from the flag checks above, so a receive on an idle socket would
    // return -1. The 0 below can therefore only mean the end of the stream, caused by this
    // shutdown at the other end.
    EXPECT_EQ(QalSocketShutdown(pair.fd[1], 1), 0);
    char byte;
    EXPECT_EQ(QalSocketRecv(fd, &byte, 1, 0), 0);
    EXPECT_EQ(QalSocketShutdown(fd, 7), -1);
    EXPECT_EQ(LastErrno(), EINVAL);
}

TEST(QalSocket, SendToAClosedPeerGivesEpipeWithoutSignal)
{
    // The default action of SIGPIPE would end the test.
    struct sigaction old;
    struct sigaction dfl = {};
    // A process can inherit an ignored SIGPIPE from whatever started it. Without this reset the
    // test would then pass even if a send raised the signal.
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);
    Pair pair;
    close(pair.fd[1]);
    pair.fd[1] = -1;
    EXPECT_EQ(QalSocketSend(pair.fd[0], "x", 1, 0), -1);
    EXPECT_EQ(LastErrno(), EPIPE);
    // The plain send, the send with a descriptor and the timed send are each tried, as each must
    // suppress the signal for itself. Descriptor 0 is merely one that is likely to be open.
    EXPECT_EQ(QalSocketSendWithFd(pair.fd[0], "x", 1, 0, 0), -1);
    EXPECT_EQ(LastErrno(), EPIPE);
    EXPECT_EQ(QalSocketSendAllTimed(pair.fd[0], "xy", 2, 0, 1000), -1);
    EXPECT_EQ(LastErrno(), EPIPE);
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(QalSocket, PeekLeavesTheBytes)
{
    Pair pair;
    ASSERT_EQ(QalSocketSend(pair.fd[0], "abc", 3, 0), 3);
    char buf[8] = {};
    EXPECT_EQ(QalSocketRecv(pair.fd[1], buf, sizeof buf, QAL_SOCKIO_PEEK), 3);
    // Clearing the buffer makes the comparison below prove that the second receive delivered the
    // bytes again, not that the peek left them there.
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(QalSocketRecv(pair.fd[1], buf, sizeof buf, 0), 3);
    EXPECT_STREQ(buf, "abc");
    // The second receive took the bytes for good, so nothing remains; MSG_DONTWAIT keeps this
    // check from blocking on the empty socket.
    EXPECT_EQ(recv(pair.fd[1], buf, sizeof buf, MSG_DONTWAIT), -1);
}

TEST(QalSocket, DescriptorPassingOverASocketPair)
{
    Pair pair;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    ASSERT_EQ(QalSocketSendWithFd(pair.fd[0], "hello", 5, 0, pipeFds[1]), 5);
    // The message holds its own reference to the pipe's write end, so the sender may close its
    // descriptor before the message is received.
    close(pipeFds[1]);

    char buf[16] = {};
    // -7 is neither a real descriptor nor the -1 that means none, so a call that never sets the
    // output is noticed.
    int32_t received = -7;
    ASSERT_EQ(QalSocketRecvWithFd(pair.fd[1], buf, sizeof buf, 0, &received), 5);
    EXPECT_STREQ(buf, "hello");
    ASSERT_GE(received, 0);
    EXPECT_TRUE(CloseOnExec(received));
    // Bytes written to the received number come out of the original pipe, which shows that it
    // refers to the same open file and is not just some valid descriptor.
    ASSERT_EQ(write(received, "via", 3), 3);
    close(received);
    char got[4] = {};
    EXPECT_EQ(read(pipeFds[0], got, 3), 3);
    EXPECT_STREQ(got, "via");
    close(pipeFds[0]);

    // A message without control data leaves -1.
    ASSERT_EQ(QalSocketSend(pair.fd[0], "plain", 5, 0), 5);
    received = -7;
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(QalSocketRecvWithFd(pair.fd[1], buf, sizeof buf, 0, &received), 5);
    EXPECT_EQ(received, -1);
    EXPECT_STREQ(buf, "plain");
}

// The message is built by hand, because QalSocketSendWithFd takes a single descriptor. On 64-bit
// Linux CMSG_SPACE is 24 bytes for one int and for two, because of padding, so a receive buffer
// sized for one descriptor can still take in two.
TEST(QalSocket, TwoDescriptorsInOneMessageAreClosedNotLeaked)
{
    Pair pair;
    int a = dup(0);
    int b = dup(0);
    // The union gives the byte buffer the alignment that cmsghdr needs.
    union
    {
        cmsghdr header;
        char bytes[CMSG_SPACE(2 * sizeof(int))];
    } control = {};
    char data = 'd';
    iovec iov = {&data, 1};
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.bytes;
    msg.msg_controllen = sizeof control.bytes;
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_len = CMSG_LEN(2 * sizeof(int));
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    int both[2] = {a, b};
    memcpy(CMSG_DATA(cmsg), both, sizeof both);
    ASSERT_EQ(sendmsg(pair.fd[0], &msg, 0), 1);
    // Once sent, the descriptors live on in the message alone. Closing them here keeps them out of
    // the count taken next.
    close(a);
    close(b);

    int before = OpenDescriptors();
    char buf[4];
    int32_t received = -7;
    // The data byte is still delivered, but neither descriptor is handed over. The equal count
    // afterwards shows that both were closed on arrival.
    EXPECT_EQ(QalSocketRecvWithFd(pair.fd[1], buf, sizeof buf, 0, &received), 1);
    EXPECT_EQ(received, -1);
    EXPECT_EQ(OpenDescriptors(), before);
}

// On a stream socket a descriptor needs at least one byte of data to travel with, so length 0
// aborts in both directions. The differing numbers show that receive and send each make their own
// check.
TEST(QalSocketDeathTest, DescriptorPassingChecks)
{
    Pair pair;
    int32_t fd;
    char buf[4];
    EXPECT_DEATH(QalSocketRecvWithFd(pair.fd[1], buf, 0, 0, &fd), std::string(kSocketAbort) + "263");
    EXPECT_DEATH(QalSocketSendWithFd(pair.fd[0], buf, 0, 0, 0), std::string(kSocketAbort) + "317");
}

// Sending and receiving still move the bytes with the switch set, but no descriptor arrives and
// the output is -1. A failed expectation in the child would not reach the parent, so the outcome
// travels as the exit code: 0 only if the length, the descriptor and the text are all right.
TEST(QalSocketDeathTest, WithoutDescriptorPassingPlainReceivesServe)
{
    // The switch is process-wide and never reset: try it in a child.
    EXPECT_EXIT(
        {
            Pair pair;
            QalFdPassingUnavailable = 1;
            QalSocketSendWithFd(pair.fd[0], "abc", 3, 0, 0);
            char buf[8] = {};
            int32_t fd = -7;
            int n = QalSocketRecvWithFd(pair.fd[1], buf, sizeof buf, 0, &fd);
            exit(n == 3 && fd == -1 && strcmp(buf, "abc") == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(QalSocket, DatagramsCarryTheSender)
{
    int receiver = QalSocketCreate(QAL_SOCK_IPV4 | QAL_SOCK_DGRAM);
    int sender = QalSocketCreate(QAL_SOCK_IPV4 | QAL_SOCK_DGRAM);
    // One record serves both binds, because port 0 gives each socket a port of its own.
    QalAddrInfo* any = QalAddrCreate(kLoopback4, 0, QAL_SOCK_IPV4);
    ASSERT_EQ(QalSocketBind(receiver, any), 0);
    ASSERT_EQ(QalSocketBind(sender, any), 0);
    QalAddrInfo* to = QalSocketLocalAddr(receiver);
    QalAddrInfo* senderAddr = QalSocketLocalAddr(sender);
    ASSERT_NE(to, nullptr);
    // A record read back from a socket has 0 in its family field, yet still has to work as a
    // destination in the sends below.
    EXPECT_EQ(to->family, 0);
    EXPECT_EQ(QalSocketSendTo(sender, "datagram", 8, 0, to), 8);

    char buf[16] = {};
    QalAddrInfo* from = nullptr;
    EXPECT_EQ(QalSocketRecvFrom(receiver, buf, sizeof buf, 0, &from), 8);
    EXPECT_STREQ(buf, "datagram");
    ASSERT_NE(from, nullptr);
    EXPECT_EQ(QalAddrCompare(from, senderAddr), 0);
    EXPECT_EQ(QalSocketSendTo(sender, "x", 1, 0, to), 1);
    // A null output means that the sender's address is not wanted.
    EXPECT_EQ(QalSocketRecvFrom(receiver, buf, sizeof buf, 0, nullptr), 1);
    for (QalAddrInfo* r : {any, to, senderAddr, from})
        QalAddrFree(r);
    close(receiver);
    close(sender);
}

TEST(QalSocket, LocalSocketsConnectByPath)
{
    LocalListener server;
    ASSERT_NO_FATAL_FAILURE(server.Open(4));
    const std::string& path = server.path;
    QalAddrInfo* address = server.address;
    int client = QalSocketCreate(QAL_SOCK_LOCAL | QAL_SOCK_STREAM);
    // The connection waits in the listener's queue, so connect returns before anyone accepts and
    // the test needs no second thread.
    ASSERT_EQ(QalSocketConnect(client, address), 0);
    // A non-null junk value: accept has to replace it with a real record before the peer can be
    // inspected and freed.
    QalAddrInfo* peer = reinterpret_cast<QalAddrInfo*>(1);
    int accepted = QalSocketAccept(server.fd, &peer);
    ASSERT_GE(accepted, 0);
    EXPECT_TRUE(CloseOnExec(accepted));
    ASSERT_NE(peer, nullptr);
    // 3 is the same family number that selects a local socket in the creation flags, as in 0x103.
    EXPECT_EQ(QalAddrFamily(peer), 3);

    QalAddrInfo* local = QalSocketLocalAddr(server.fd);
    char text[128];
    EXPECT_STREQ(QalAddrToText(local, text, sizeof text, nullptr), path.c_str());
    // The client's end has no name: no path to show.
    EXPECT_EQ(QalAddrToText(peer, text, sizeof text, nullptr), nullptr);
    EXPECT_EQ(LastErrno(), EAFNOSUPPORT);
    EXPECT_EQ(QalSocketConnect(client, address), -1);
    EXPECT_EQ(LastErrno(), EISCONN);
    for (QalAddrInfo* r : {peer, local})
        QalAddrFree(r);
    close(accepted);
    close(client);
}

TEST(QalSocket, ConnectTimedToALoopbackListener)
{
    Listener listener;
    QalAddrInfo* address = listener.Address();
    int client = QalSocketCreate(QAL_SOCK_IPV4 | QAL_SOCK_STREAM);
    EXPECT_EQ(QalSocketConnectTimed(client, address, 5000), 0);
    // The timed connect leaves the socket non-blocking even after success, so code that goes on
    // using it must be ready for EAGAIN.
    EXPECT_TRUE(fcntl(client, F_GETFL) & O_NONBLOCK);
    QalAddrInfo* peer = nullptr;
    int accepted = QalSocketAcceptTimed(listener.fd, &peer, 5000);
    ASSERT_GE(accepted, 0);
    EXPECT_TRUE(CloseOnExec(accepted));
    uint32_t port = 0;
    char text[32];
    EXPECT_STREQ(QalAddrIPv4Text(peer, text, sizeof text, &port), "127.0.0.1");
    QalAddrInfo* clientAddr = QalSocketLocalAddr(client);
    // The peer seen by the server must be the client's own local address, which proves that this
    // is the client's connection and not just any.
    EXPECT_EQ(QalAddrCompare(peer, clientAddr), 0);
    for (QalAddrInfo* r : {address, peer, clientAddr})
        QalAddrFree(r);
    close(accepted);
    close(client);
    // A missing socket is reported with the layer's own code and not with an errno, and the null
    // address makes no difference to that.
    EXPECT_EQ(QalSocketConnectTimed(-1, nullptr, 10), -1);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);
}

TEST(QalSocket, AcceptedSocketsKeepTheListenersBlockingMode)
{
    for (int nonBlocking : {0, 1}) {
        SCOPED_TRACE(nonBlocking);
        Listener listener;
        ASSERT_EQ(QalSocketSetOption(listener.fd, QAL_SOCKOPT_NONBLOCKING, nonBlocking), 0);
        QalAddrInfo* address = listener.Address();
        int client = QalSocketCreate(QAL_SOCK_IPV4 | QAL_SOCK_STREAM);
        ASSERT_EQ(QalSocketConnect(client, address), 0);
        int accepted = QalSocketAcceptTimed(listener.fd, nullptr, 5000);
        ASSERT_GE(accepted, 0);
        // On Linux accept does not pass O_NONBLOCK from the listener to the new socket, so the
        // mode has to be carried over. The timed wait must not leak into it either: a blocking
        // listener still has to give a blocking socket.
        EXPECT_EQ((fcntl(accepted, F_GETFL) & O_NONBLOCK) != 0, nonBlocking != 0);
        close(accepted);
        close(client);
        QalAddrFree(address);
    }
}

TEST(QalSocket, ConnectTimedToAClosedPortIsRefused)
{
    // Bound but not listening: the port answers with a reset.
    Listener closed(0, false);
    QalAddrInfo* address = closed.Address();
    int client = QalSocketCreate(QAL_SOCK_IPV4 | QAL_SOCK_STREAM);
    // The refusal comes from the kernel and is recorded as an errno, unlike running out of time,
    // which has a code of the layer's own.
    EXPECT_EQ(QalSocketConnectTimed(client, address, 5000), -1);
    EXPECT_EQ(LastErrno(), ECONNREFUSED);
    close(client);
    QalAddrFree(address);
}

TEST(QalSocket, ConnectTimedTimesOutOnAFullBacklog)
{
    Listener listener(0);
    QalAddrInfo* address = listener.Address();
    std::vector<int> clients;
    // How many connects succeed first depends on the kernel, so the loop runs until the first
    // failure, with at most 64 tries of about 200 ms each.
    bool timedOut = false;
    // Each unaccepted connection fills the queue further; the listener then
    // drops the handshakes of later ones.
    for (int i = 0; i < 64 && !timedOut; ++i) {
        int client = QalSocketCreate(QAL_SOCK_IPV4 | QAL_SOCK_STREAM);
        clients.push_back(client);
        if (QalSocketConnectTimed(client, address, 200) != 0) {
            EXPECT_EQ(QalGetErrorCode(), QAL_ERR_TIMEOUT);
            timedOut = true;
        }
    }
    EXPECT_TRUE(timedOut);
    for (int client : clients)
        close(client);
    QalAddrFree(address);
}

TEST(QalSocket, ConnectTimedToAFullLocalQueueIsNoSuccess)
{
    LocalListener server;
    ASSERT_NO_FATAL_FAILURE(server.Open(0));
    // Once the queue is full a local connect never starts: none of these may
    // come back as connected unless it is.
    std::vector<int> clients;
    int refused = 0;
    for (int i = 0; i < 4; ++i) {
        int client = QalSocketCreate(QAL_SOCK_LOCAL | QAL_SOCK_STREAM);
        clients.push_back(client);
        // On a full queue a non-blocking local connect fails at once with EAGAIN and no connection
        // is under way. Waiting for the socket to become writable, as one does for TCP, would then
        // mistake it for a connected one.
        if (QalSocketConnectTimed(client, server.address, 200) == 0) {
            sockaddr_storage peer;
            socklen_t length = sizeof peer;
            // getpeername succeeds only on a connected socket, so it checks each claimed success.
            EXPECT_EQ(getpeername(client, reinterpret_cast<sockaddr*>(&peer), &length), 0) << i;
        } else {
            EXPECT_EQ(LastErrno(), EAGAIN);
            ++refused;
        }
    }
    // How many fit into a queue of backlog 0 is up to the kernel; at least one of the four must
    // have been turned away.
    EXPECT_GT(refused, 0);
    for (int client : clients)
        close(client);
}

TEST(QalSocket, AcceptTimedTimesOutWithoutClients)
{
    Listener listener;
    QalAddrInfo* peer = nullptr;
    EXPECT_EQ(QalSocketAcceptTimed(listener.fd, &peer, 20), -1);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_TIMEOUT);
}

// Accepting without a socket aborts, whereas QalSocketConnectTimed and QalSocketRecvTimed return
// an error for -1. The number is the one QalSelectSetAdd gives for -1.
TEST(QalSocketDeathTest, AcceptTimedOnNoSocketAborts)
{
    EXPECT_DEATH(QalSocketAcceptTimed(-1, nullptr, 10), std::string(kSocketAbort) + "987");
}

TEST(QalSocket, RecvTimed)
{
    Pair pair;
    char buf[8] = {};
    EXPECT_EQ(QalSocketRecvTimed(pair.fd[1], buf, sizeof buf, 0, 20), -1);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_TIMEOUT);
    ASSERT_EQ(QalSocketSend(pair.fd[0], "ok", 2, 0), 2);
    EXPECT_EQ(QalSocketRecvTimed(pair.fd[1], buf, sizeof buf, 0, -1), 2);
    EXPECT_STREQ(buf, "ok");
    close(pair.fd[0]);
    pair.fd[0] = -1;
    // The closed peer ends the wait at once with 0, the end of the stream, which is distinct from
    // the -1 of a timeout.
    EXPECT_EQ(QalSocketRecvTimed(pair.fd[1], buf, sizeof buf, 0, 5000), 0);
    EXPECT_EQ(QalSocketRecvTimed(-1, buf, sizeof buf, 0, 10), -1);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);
}

TEST(QalSocket, SendAllTimedLengths)
{
    Pair pair;
    // Starts from a clear record to show that length 0 is a plain success and that length -1
    // returns -1 without recording an error.
    QalSetLastError(0, 0);
    EXPECT_EQ(QalSocketSendAllTimed(pair.fd[0], "abc", 0, 0, 100), 0);
    EXPECT_EQ(QalSocketSendAllTimed(pair.fd[0], "abc", -1, 0, 100), -1);
    EXPECT_EQ(QalGetLastError(), 0u);
    // Any other negative length is refused and sends nothing.
    EXPECT_EQ(QalSocketSendAllTimed(pair.fd[0], "abc", -2, 0, 100), -1);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(QalSocketSendAllTimed(pair.fd[0], "abc", INT32_MIN, 0, 100), -1);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);
    char buf[4];
    EXPECT_EQ(recv(pair.fd[1], buf, sizeof buf, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(QalSocketSendAllTimed(-1, "abc", 3, 0, 100), -1);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);
}

TEST(QalSocket, SendAllTimedToASlowReaderSendsEverything)
{
    Pair pair;
    // A small send buffer and a non-blocking socket make the megabyte go out in many partial
    // sends, with waits for the reader in between.
    int small = 4096;
    setsockopt(pair.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_EQ(QalSocketSetOption(pair.fd[0], QAL_SOCKOPT_NONBLOCKING, 1), 0);
    std::vector<uint8_t> data(1 << 20);
    // i * 7 alone would repeat every 256 bytes. The added i / 251 shifts later stretches, so byte
    // 0 is 0 but byte 256 is 1, and a lost or swapped block shows up in the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    std::vector<uint8_t> got;
    std::thread reader([&] {
        uint8_t chunk[1000];
        while (got.size() < data.size()) {
            ssize_t n = read(pair.fd[1], chunk, sizeof chunk);
            if (n <= 0)
                break;
            got.insert(got.end(), chunk, chunk + n);
        }
    });
    EXPECT_EQ(QalSocketSendAllTimed(pair.fd[0], data.data(), static_cast<int32_t>(data.size()), 0, 60000),
              static_cast<int32_t>(data.size()));
    // got belongs to the reader thread until this join; only afterwards may it be compared.
    reader.join();
    EXPECT_TRUE(got == data);
}

TEST(QalSocket, SelectSetsMarkTestTakeAndClear)
{
    QalSelectSet* set = QalSelectSetCreate();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->highest, -1);
    EXPECT_EQ(QalSelectSetTest(set, QAL_SELECT_READ, 3), 0);
    QalSelectSetAdd(set, QAL_SELECT_READ, 3);
    QalSelectSetAdd(set, QAL_SELECT_READ, 700);
    QalSelectSetAdd(set, QAL_SELECT_ERROR, 5);
    // highest covers all three kinds together, and -1 stands for an empty set, while the marks are
    // kept per kind: 5 is marked for errors only and so tests 0 for reading.
    EXPECT_EQ(set->highest, 700);
    EXPECT_NE(QalSelectSetTest(set, QAL_SELECT_READ, 700), 0);
    EXPECT_EQ(QalSelectSetTest(set, QAL_SELECT_READ, 5), 0);
    EXPECT_EQ(QalSelectSetTest(set, QAL_SELECT_WRITE, 3), 0);
    // Take tests a mark and removes it, so asking a second time gives 0.
    EXPECT_NE(QalSelectSetTake(set, QAL_SELECT_READ, 3), 0);
    EXPECT_EQ(QalSelectSetTake(set, QAL_SELECT_READ, 3), 0);
    QalSelectSetClear(set);
    EXPECT_EQ(set->highest, -1);
    // Clearing removes the marks but not the note that a kind has been used. Writing was never
    // added here and stays 0.
    EXPECT_EQ(set->inUse[QAL_SELECT_READ], 1);
    EXPECT_EQ(set->inUse[QAL_SELECT_WRITE], 0);
    EXPECT_EQ(QalSelectSetTest(set, QAL_SELECT_READ, 700), 0);
    QalSelectSetFree(set);
}

TEST(QalSocket, SelectSetsRefuseDescriptorsBeyondTheirBitmaps)
{
    // A heap set: a write past its bitmaps would be caught by the sanitizer.
    QalSelectSet* set = QalSelectSetCreate();
    // Covers the first number that no longer fits, one a little further on, one far beyond and a
    // negative one. All are refused with an error and must leave highest alone.
    for (int fd : {FD_SETSIZE, FD_SETSIZE + 64, 100000, -5}) {
        SCOPED_TRACE(fd);
        QalSetLastError(0, 0);
        QalSelectSetAdd(set, QAL_SELECT_ERROR, fd);
        EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(QalSelectSetTest(set, QAL_SELECT_ERROR, fd), 0);
        EXPECT_EQ(QalSelectSetTake(set, QAL_SELECT_ERROR, fd), 0);
        EXPECT_EQ(set->highest, -1);
    }
    // The wait on a set missing a descriptor fails rather than wait for it.
    QalSetLastError(0, 0);
    // The refused adds leave the set unfit for waiting until it is cleared. Afterwards the same
    // wait merely runs out of time, which returns 0 with the timeout code and not -1.
    EXPECT_EQ(QalSelectWait(set, 0, nullptr), -1);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);
    QalSelectSetClear(set);
    EXPECT_EQ(QalSelectWait(set, 0, nullptr), 0);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_TIMEOUT);
    QalSelectSetFree(set);

    // The timed calls go through the same limit. These descriptors are refused for their number
    // alone, whether or not they are open.
    EXPECT_EQ(QalSocketRecvTimed(FD_SETSIZE + 3, nullptr, 0, 0, 10), -1);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(QalSocketSendAllTimed(FD_SETSIZE + 3, "a", 1, 0, 10), -1);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);
}

// Of the negative numbers, -1 aborts, while -5 above is only refused with an error.
TEST(QalSocketDeathTest, SelectSetRefusesNoSocket)
{
    QalSelectSet* set = QalSelectSetCreate();
    EXPECT_DEATH(QalSelectSetAdd(set, QAL_SELECT_READ, -1), std::string(kSocketAbort) + "987");
    QalSelectSetFree(set);
}

TEST(QalSocket, SelectWaitReportsReadyDescriptors)
{
    Pair pair;
    QalSelectSet* set = QalSelectSetCreate();
    QalSelectSetAdd(set, QAL_SELECT_READ, pair.fd[1]);
    QalSelectSetAdd(set, QAL_SELECT_WRITE, pair.fd[0]);
    // The result counts ready descriptors. Nothing has been written, so only the writable end is
    // ready, and the wait takes the mark off the other one.
    EXPECT_EQ(QalSelectWait(set, -1, nullptr), 1);
    EXPECT_EQ(QalSelectSetTest(set, QAL_SELECT_READ, pair.fd[1]), 0);
    EXPECT_NE(QalSelectSetTest(set, QAL_SELECT_WRITE, pair.fd[0]), 0);

    ASSERT_EQ(write(pair.fd[0], "r", 1), 1);
    // A wait leaves only the ready descriptors marked, so the set must be cleared and filled again
    // before it is reused.
    QalSelectSetClear(set);
    QalSelectSetAdd(set, QAL_SELECT_READ, pair.fd[1]);
    EXPECT_EQ(QalSelectWait(set, 1000, nullptr), 1);
    EXPECT_NE(QalSelectSetTest(set, QAL_SELECT_READ, pair.fd[1]), 0);
    QalSelectSetFree(set);
}

TEST(QalSocket, SelectWaitSharesOneTotalTimeout)
{
    Pair pair;
    QalSelectSet* set = QalSelectSetCreate();
    QalSelectSetAdd(set, QAL_SELECT_READ, pair.fd[1]);

    QalTimeoutState state = {};
    // The first wait starts the shared clock by filling in the state; with nothing to read it ends
    // after 5 ms with 0.
    EXPECT_EQ(QalSelectWait(set, 5, &state), 0);
    EXPECT_EQ(state.started, 1);
    uint64_t start = state.start;
    EXPECT_LE(start, QalTimeMs());

    // A later wait of the same operation does not restart the clock; once the
    // total is spent it fails at once.
    state.start = QalTimeMs() - 2000;
    QalSelectSetClear(set);
    QalSelectSetAdd(set, QAL_SELECT_READ, pair.fd[1]);
    ASSERT_EQ(write(pair.fd[0], "r", 1), 1);
    QalSetLastError(0, 0);
    // 2000 ms have gone by of a total of 1000, so the wait reports a timeout although a byte is
    // ready to be read.
    EXPECT_EQ(QalSelectWait(set, 1000, &state), 0);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_TIMEOUT);

    // With time left the wait goes on and sees the byte.
    state.start = QalTimeMs();
    // The set has not been refilled since the wait that failed at once, so that wait must also
    // have left the marks in place.
    EXPECT_EQ(QalSelectWait(set, 60000, &state), 1);

    // Without a positive timeout the state is not used.
    QalTimeoutState unused = {};
    EXPECT_EQ(QalSelectWait(set, 0, &unused), 1);
    EXPECT_EQ(unused.started, 0);
    QalSelectSetFree(set);
}

} // namespace
