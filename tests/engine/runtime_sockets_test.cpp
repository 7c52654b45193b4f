/*
 * Runs the socket, address, select and disk calls against the real loopback interface and checks
 * the exact result code of each step. Zero is success, 7010 answers a refused argument, and 5000
 * answers an operation that was tried and failed, such as a time-out or a refused connection.
 * Resolve builds address chains and Loopback a listening server, which the tests then reach with
 * sockets of their own. Descriptors and addresses are raw values that must be closed or freed by
 * hand. A few calls go through DispatchInForm by number, to cover the direct and the va_list form.
 */
#include "dispatch_forms.h"
#include "engine/runtime_sockets.h"
#include "engine/runtime_streams.h"
#include "module_fixtures.h"
#include "qal/qal_addr.h"
#include "qal/qal_error.h"
#include "qal/qal_socket.h"
#include "streams/stream.h"

#include <gtest/gtest.h>

#include <sys/select.h>

#include <cstring>
#include <string>

namespace {

// The caller owns the returned chain and releases it with RuntimeAddrFree. A failed lookup is
// recorded without stopping the test, so a caller that depends on the chain must check for null
// itself.
QalAddrInfo* Resolve(const std::string& host, uint32_t port, uint32_t flags)
{
    auto wide = U16(host);
    QalAddrInfo* chain = nullptr;
    EXPECT_EQ(RuntimeResolve(wide.data(), port, flags, &chain), 0u) << host;
    return chain;
}

// A listening TCP socket on the loopback address, its port and a client.
struct Loopback
{
    explicit Loopback(const char* host, uint32_t family)
    {
        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        // The number is known only after the bind, which is why the local address is read back
        // into bound at the end.
        QalAddrInfo* any = Resolve(host, 0, family | QAL_SOCK_NUMERIC_HOST | QAL_SOCK_STREAM);
        EXPECT_EQ(RuntimeSocketCreateFor(any, &server), 0u);
        EXPECT_EQ(RuntimeSocketSetOption(server, QAL_SOCKOPT_REUSEADDR), 0u);
        EXPECT_EQ(RuntimeSocketBind(server, any), 0u);
        EXPECT_EQ(RuntimeSocketListen(server, 4), 0u);
        RuntimeAddrFree(any);
        EXPECT_EQ(RuntimeSocketLocalAddr(server, &bound), 0u);
    }
    // Releases the listener and its address only. Client and accepted sockets belong to the test
    // that opened them.
    ~Loopback()
    {
        RuntimeAddrFree(bound);
        RuntimeSocketClose(server);
    }
    int32_t server = -1;
    QalAddrInfo* bound = nullptr;
};

TEST(RuntimeSockets, TcpPlainAndTimedOverLoopback)
{
    struct Case
    {
        const char* host;
        uint32_t family;
        // -1 selects the plain call without a time limit, 2000 the timed one.
        int32_t timeout;
    };
    for (const Case& c : {Case{"127.0.0.1", QAL_SOCK_IPV4, -1}, Case{"127.0.0.1", QAL_SOCK_IPV4, 2000},
                          Case{"::1", QAL_SOCK_IPV6, -1}, Case{"::1", QAL_SOCK_IPV6, 2000}}) {
        SCOPED_TRACE(std::string(c.host) + " " + std::to_string(c.timeout));
        Loopback loop(c.host, c.family);
        int32_t client = -1;
        ASSERT_EQ(RuntimeSocketCreate(c.family | QAL_SOCK_STREAM, &client), 0u);
        // One thread can connect first and accept afterwards, because the system completes the
        // handshake for a listening socket and queues the connection until it is accepted.
        ASSERT_EQ(RuntimeSocketConnect(client, loop.bound, c.timeout), 0u);
        int32_t accepted = -1;
        QalAddrInfo* peer = nullptr;
        ASSERT_EQ(RuntimeSocketAccept(loop.server, &peer, c.timeout < 0 ? -1 : 2000, &accepted), 0u);
        ASSERT_NE(peer, nullptr);
        int32_t family = 0;
        EXPECT_EQ(RuntimeAddrFamily(peer, &family), 0u);
        // Families are reported as small numbers of their own, not as the QAL_SOCK flags: 1 for
        // IPv4, 2 for IPv6 and, in the resolve test, 3 for a local path.
        EXPECT_EQ(family, c.family == QAL_SOCK_IPV4 ? 1 : 2);
        RuntimeAddrFree(peer);

        // Starts at 99 so that the empty send must really store its zero.
        uint32_t moved = 99;
        EXPECT_EQ(RuntimeSocketSend(client, "", 0, 0, c.timeout, &moved), 0u);
        EXPECT_EQ(moved, 0u);
        // The sign of the time-out picks the call form, so both forms run for both families. The
        // cast through uint32_t turns -1 into 0xFFFFFFFF without carrying its sign into a wider
        // word.
        EXPECT_EQ(DispatchInForm(c.timeout < 0, 2865, EngineWord(client), W("hello"), EngineWord{5}, EngineWord{0},
                                 EngineWord(static_cast<uint32_t>(c.timeout)), W(&moved)),
                  0u);
        EXPECT_EQ(moved, 5u);
        char buffer[16] = {};
        // Sixteen bytes are asked for and five arrive: a receive returns what is there and does
        // not wait to fill the buffer.
        EXPECT_EQ(RuntimeSocketRecv(accepted, buffer, 16, 0, c.timeout, &moved), 0u);
        EXPECT_EQ(std::string(buffer, moved), "hello");
        // Nothing more: a timed receive gives up, with the time-out code.
        EXPECT_EQ(RuntimeSocketRecv(accepted, buffer, 16, 0, 0, &moved), 5000u);
        uint32_t code = 0;
        // Cleared first, so that the 15 read below must come from this receive and not from the
        // one before it.
        QalSetErrorCode(0);
        EXPECT_EQ(RuntimeSocketRecv(accepted, buffer, 16, 0, 30, &moved), 5000u);
        // A failed receive overwrites the count with all ones, so the count is usable as a length
        // only after a zero result.
        EXPECT_EQ(moved, 0xFFFFFFFFu);
        code = QalGetErrorCode();
        EXPECT_EQ(code, 15u);
        // Ends the sending side of the client. The peer then gets success with zero bytes, which
        // is how end of stream differs from the 5000 of a time-out.
        EXPECT_EQ(RuntimeSocketShutdown(client, 1), 0u);
        EXPECT_EQ(RuntimeSocketRecv(accepted, buffer, 16, 0, c.timeout, &moved), 0u);
        EXPECT_EQ(moved, 0u); // end of stream
        int32_t state = 5;
        EXPECT_EQ(RuntimeSocketCheckError(client, &state), 0u);
        EXPECT_EQ(state, 0);
        EXPECT_EQ(RuntimeSocketClose(client), 0u);
        EXPECT_EQ(RuntimeSocketClose(accepted), 0u);
    }
}

TEST(RuntimeSockets, RefusedConnectAndAcceptTimeOut)
{
    // Lives outside the block because the port is needed after the listener has gone.
    uint32_t port = 0;
    {
        Loopback loop("127.0.0.1", QAL_SOCK_IPV4);
        // Starts at 7 to show that a timed-out accept stores -1 instead of leaving the old value.
        int32_t accepted = 7;
        EXPECT_EQ(RuntimeSocketAccept(loop.server, nullptr, 20, &accepted), 5000u);
        EXPECT_EQ(accepted, -1);
        const void* bytes = nullptr;
        ASSERT_EQ(RuntimeAddrBytes(loop.bound, &port, &bytes), 0u);
        // Address bytes are in network order, so 127 comes first whatever the byte order of the
        // machine.
        EXPECT_EQ(memcmp(bytes, "\x7f\0\0\x01", 4), 0);
    }
    // The port is closed now.
    QalAddrInfo* gone = Resolve("127.0.0.1", port, QAL_SOCK_IPV4 | QAL_SOCK_NUMERIC_HOST | QAL_SOCK_STREAM);
    // The plain and the timed connect must both report the refusal as 5000. Each round takes a new
    // socket, since the state of a socket after a failed connect is not something to build on.
    for (int32_t timeout : {-1, 2000}) {
        int32_t client = -1;
        ASSERT_EQ(RuntimeSocketCreateFor(gone, &client), 0u);
        EXPECT_EQ(RuntimeSocketConnect(client, gone, timeout), 5000u) << timeout;
        RuntimeSocketClose(client);
    }
    RuntimeAddrFree(gone);
}

TEST(RuntimeSockets, UdpSendToAndReceiveFrom)
{
    QalAddrInfo* local = Resolve("127.0.0.1", 0, QAL_SOCK_IPV4 | QAL_SOCK_NUMERIC_HOST | QAL_SOCK_DGRAM);
    int32_t receiver = -1;
    int32_t sender = -1;
    ASSERT_EQ(RuntimeSocketCreateFor(local, &receiver), 0u);
    ASSERT_EQ(RuntimeSocketBind(receiver, local), 0u);
    QalAddrInfo* to = nullptr;
    // The receiver was bound to port 0, so the address to send to has to be asked for after the
    // bind.
    ASSERT_EQ(RuntimeSocketLocalAddr(receiver, &to), 0u);
    ASSERT_EQ(RuntimeSocketCreate(QAL_SOCK_IPV4 | QAL_SOCK_DGRAM, &sender), 0u);
    uint32_t sent = 0;
    EXPECT_EQ(RuntimeSocketSendTo(sender, "ping", 4, 0, to, &sent), 0u);
    EXPECT_EQ(sent, 4u);
    // The sent count is optional. This second datagram stays queued in the receiver and is never
    // read.
    EXPECT_EQ(RuntimeSocketSendTo(sender, "ping", 4, 0, to, nullptr), 0u);
    char buffer[8] = {};
    QalAddrInfo* from = nullptr;
    uint32_t received = 0;
    // One receive takes one datagram: although two are waiting and the buffer holds eight bytes,
    // the result is four.
    EXPECT_EQ(RuntimeSocketRecvFrom(receiver, buffer, 8, 0, &from, &received), 0u);
    EXPECT_EQ(std::string(buffer, received), "ping");
    ASSERT_NE(from, nullptr);
    uint16_t text[64];
    uint32_t port = 0;
    EXPECT_EQ(RuntimeAddrText(from, text, 64, &port), 0u);
    EXPECT_EQ(Narrow(text), "127.0.0.1");
    // The sender was never bound, so this is the port the system gave it on its first send.
    EXPECT_NE(port, 0u);
    RuntimeAddrFree(from);
    RuntimeAddrFree(to);
    RuntimeAddrFree(local);
    RuntimeSocketClose(sender);
    RuntimeSocketClose(receiver);
}

TEST(RuntimeSockets, ResolveAndAddresses)
{
    struct Case
    {
        const char* host;
        uint32_t flags;
        int32_t family;
    };
    TempModuleDir dir{"runtime_sockets"};
    // Kept in a named string because the table below stores only its c_str pointer.
    const std::string path = dir.Path("sock");
    const Case cases[] = {
        {"127.0.0.1", QAL_SOCK_IPV4 | QAL_SOCK_NUMERIC_HOST, 1},
        {"::1", QAL_SOCK_IPV6 | QAL_SOCK_NUMERIC_HOST, 2},
        {"localhost", QAL_SOCK_IPV4, 1},
        {"0.0.0.0", QAL_SOCK_IPV4 | QAL_SOCK_PASSIVE | QAL_SOCK_NUMERIC_HOST, 1},
        {path.c_str(), kRuntimeResolveLocalPath, 3},
    };
    // Each address goes through the same round: resolve, copy, compare, convert to text. Text and
    // bytes are read from the copy, which shows that it carries the whole address, and copy and
    // chain are freed separately.
    for (const Case& c : cases) {
        QalAddrInfo* chain = Resolve(c.host, 80, c.flags | QAL_SOCK_STREAM);
        ASSERT_NE(chain, nullptr) << c.host;
        int32_t family = 0;
        EXPECT_EQ(RuntimeAddrFamily(chain, &family), 0u);
        EXPECT_EQ(family, c.family) << c.host;
        QalAddrInfo* copy = nullptr;
        ASSERT_EQ(RuntimeAddrCopy(chain, &copy), 0u);
        int32_t compared = 9;
        EXPECT_EQ(RuntimeAddrCompare(chain, copy, &compared), 0u);
        EXPECT_EQ(compared, 0) << c.host;
        uint16_t text[1100];
        uint32_t port = 0;
        EXPECT_EQ(RuntimeAddrText(copy, text, 1100, &port), 0u);
        // A local path has no port worth checking; its text is the path itself, which is also why
        // the buffer is far larger than a numeric address needs.
        if (c.family == 3) {
            EXPECT_EQ(Narrow(text), path);
        } else {
            EXPECT_EQ(port, 80u) << c.host;
        }
        const void* bytes = nullptr;
        EXPECT_EQ(RuntimeAddrBytes(copy, nullptr, &bytes), 0u);
        if (c.family == 3) {
            EXPECT_STREQ(static_cast<const char*>(bytes), path.c_str());
        }
        QalAddrInfo* next = chain;
        EXPECT_EQ(RuntimeAddrNext(chain, &next), 0u);
        EXPECT_EQ(RuntimeAddrFree(copy), 0u);
        EXPECT_EQ(RuntimeAddrFree(chain), 0u);
    }
    // Starts as a non-null junk pointer, to prove that a failed resolve stores null.
    QalAddrInfo* none = reinterpret_cast<QalAddrInfo*>(1);
    auto bad = U16("no.such.host.invalid");
    // With the numeric-host flag a name is an error at once, so the result does not depend on a
    // name server.
    EXPECT_EQ(RuntimeResolve(bad.data(), 80, QAL_SOCK_IPV4 | QAL_SOCK_NUMERIC_HOST, &none), 5000u);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(RuntimeResolve(nullptr, 80, 0, &none), 7010u);

    // The bytes go in in network order but the port as a plain number: 8080 comes back as 8080.
    const uint8_t loopback[4] = {127, 0, 0, 1};
    QalAddrInfo* made = nullptr;
    ASSERT_EQ(RuntimeAddrCreate(loopback, 8080, QAL_SOCK_IPV4 | QAL_SOCK_STREAM, &made), 0u);
    uint16_t text[32];
    uint32_t port = 0;
    EXPECT_EQ(RuntimeAddrText(made, text, 32, &port), 0u);
    EXPECT_EQ(Narrow(text), "127.0.0.1");
    EXPECT_EQ(port, 8080u);
    // Text that does not fit is cut and still succeeds: four units hold "127" and the terminator.
    // Only a size of zero is refused.
    EXPECT_EQ(RuntimeAddrText(made, text, 4, nullptr), 0u);
    EXPECT_EQ(Narrow(text), "127");
    EXPECT_EQ(RuntimeAddrText(made, text, 0, nullptr), 7010u);
    RuntimeAddrFree(made);
}

TEST(RuntimeSockets, SelectSets)
{
    QalSelectSet* set = nullptr;
    ASSERT_EQ(RuntimeSelectCreate(&set), 0u);
    int32_t pair[2] = {-1, -1};
    Loopback loop("127.0.0.1", QAL_SOCK_IPV4);
    ASSERT_EQ(RuntimeSocketCreate(QAL_SOCK_IPV4 | QAL_SOCK_STREAM, &pair[0]), 0u);
    int32_t ready = 9;
    EXPECT_EQ(RuntimeSelectAdd(set, 0, loop.server), 0u);
    // A time-out of 0 polls once and returns.
    EXPECT_EQ(RuntimeSelectWait(set, 0, &ready), 0u);
    EXPECT_EQ(ready, 0); // nobody knocked
    ASSERT_EQ(RuntimeSocketConnect(pair[0], loop.bound, 2000), 0u);
    // Added again before the next wait, because select leaves only the ready descriptors in a set
    // and the first wait found none.
    EXPECT_EQ(RuntimeSelectAdd(set, 0, loop.server), 0u);
    EXPECT_EQ(RuntimeSelectWait(set, 2000, &ready), 0u);
    EXPECT_EQ(ready, 1);
    int32_t found = 9;
    // Take reports membership and removes the descriptor, so the second call finds nothing.
    // RuntimeSelectTest below only looks.
    EXPECT_EQ(RuntimeSelectTake(set, 0, loop.server, &found), 0u);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(RuntimeSelectTake(set, 0, loop.server, &found), 0u);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(RuntimeSelectAdd(set, 1, pair[0]), 0u);
    EXPECT_EQ(RuntimeSelectTest(set, 1, pair[0], &found), 0u);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(RuntimeSelectClear(set), 0u);
    EXPECT_EQ(RuntimeSelectTest(set, 1, pair[0], &found), 0u);
    EXPECT_EQ(found, 0);

    struct Bad
    {
        uint32_t which;
        int32_t descriptor;
    };
    for (const Bad& b : {Bad{3, 0}, Bad{0, -1}, Bad{0, FD_SETSIZE}}) {
        EXPECT_EQ(RuntimeSelectAdd(set, b.which, b.descriptor), 7010u);
        // FD_SETSIZE is one past the highest descriptor a set can hold. Adding it is refused, but
        // testing or taking it merely answers "not in the set"; a wrong set number or a negative
        // descriptor is refused by all three calls.
        uint32_t probe = b.descriptor == FD_SETSIZE ? 0u : 7010u;
        found = 9;
        EXPECT_EQ(RuntimeSelectTest(set, b.which, b.descriptor, &found), probe);
        EXPECT_EQ(RuntimeSelectTake(set, b.which, b.descriptor, nullptr), probe);
        if (probe == 0) {
            EXPECT_EQ(found, 0);
        }
    }
    EXPECT_EQ(RuntimeSelectAdd(nullptr, 0, 0), 7010u);
    EXPECT_EQ(RuntimeSelectWait(set, 0, nullptr), 7010u);
    EXPECT_EQ(RuntimeSelectClear(nullptr), 7010u);
    EXPECT_EQ(RuntimeSelectFree(nullptr), 7010u);
    EXPECT_EQ(RuntimeSelectFree(set), 0u);
    RuntimeSocketClose(pair[0]);
}

TEST(RuntimeSockets, BadArgumentsAndOptions)
{
    char buffer[4];
    uint32_t count = 0;
    QalAddrInfo* address = nullptr;
    int32_t out = 0;
    EXPECT_EQ(RuntimeSocketCreate(0, nullptr), 7010u);
    EXPECT_EQ(RuntimeSocketCreateFor(nullptr, &out), 7010u);
    EXPECT_EQ(RuntimeSocketClose(-1), 7010u);
    // Descriptor 3 in these calls need not be an open socket: each has another argument, such as a
    // null buffer or a negative length, that earns the 7010.
    EXPECT_EQ(RuntimeSocketSend(-1, buffer, 1, 0, -1, &count), 7010u);
    EXPECT_EQ(RuntimeSocketSend(3, nullptr, 1, 0, -1, &count), 7010u);
    EXPECT_EQ(RuntimeSocketSend(3, buffer, -1, 0, -1, &count), 7010u);
    EXPECT_EQ(RuntimeSocketSend(3, buffer, 1, 0, -1, nullptr), 7010u);
    EXPECT_EQ(RuntimeSocketRecv(3, buffer, -2, 0, -1, &count), 7010u);
    EXPECT_EQ(RuntimeSocketSendTo(3, buffer, 1, 0, nullptr, &count), 7010u);
    EXPECT_EQ(RuntimeSocketRecvFrom(3, buffer, 1, 0, nullptr, &count), 7010u);
    EXPECT_EQ(RuntimeSocketConnect(-1, nullptr, -1), 7010u);
    EXPECT_EQ(RuntimeSocketBind(3, nullptr), 7010u);
    EXPECT_EQ(RuntimeSocketListen(-1, 1), 7010u);
    EXPECT_EQ(RuntimeSocketAccept(3, nullptr, -1, nullptr), 7010u);
    EXPECT_EQ(RuntimeSocketLocalAddr(-1, &address), 7010u);
    EXPECT_EQ(RuntimeAddrCreate(nullptr, 0, 0, &address), 7010u);
    EXPECT_EQ(RuntimeAddrFree(nullptr), 7010u);
    EXPECT_EQ(RuntimeAddrCopy(nullptr, &address), 7010u);
    EXPECT_EQ(RuntimeAddrCompare(nullptr, nullptr, &out), 7010u);
    EXPECT_EQ(RuntimeAddrFamily(nullptr, &out), 7010u);
    EXPECT_EQ(RuntimeAddrNext(nullptr, &address), 7010u);
    int32_t socket = -1;
    ASSERT_EQ(RuntimeSocketCreate(QAL_SOCK_IPV4 | QAL_SOCK_STREAM, &socket), 0u);
    EXPECT_EQ(RuntimeSocketSetOption(socket, QAL_SOCKOPT_NONBLOCKING), 0u);
    // An unknown option gives 5000, not the 7010 of a bad argument.
    EXPECT_EQ(RuntimeSocketSetOption(socket, 5), 5000u);
    EXPECT_EQ(RuntimeSocketListen(socket, 1), 0u);
    EXPECT_EQ(RuntimeSocketClose(socket), 0u);
    // A closed descriptor is still a valid number, so the second close is tried and fails with
    // 5000, whereas -1 above is refused with 7010.
    EXPECT_EQ(RuntimeSocketClose(socket), 5000u);
}

TEST(RuntimeSockets, DisksAndDiskStreams)
{
    for (bool viaList : {false, true}) {
        QalDiskEnum* enumerator = nullptr;
        // Call 500 hands out the enumerator that 501 and 502 then take, so the three must run in
        // this order.
        ASSERT_EQ(DispatchInForm(viaList, 500, W(&enumerator)), 0u);
        EXPECT_EQ(DispatchInForm(viaList, 501, W(enumerator), EngineWord{0}), 5000u);
        EXPECT_EQ(DispatchInForm(viaList, 502, W(enumerator)), 0u);
    }
    EXPECT_EQ(RuntimeDiskEnumBegin(nullptr), 7010u);

    auto device = U16("/dev/none-such");
    CStream* disk = nullptr;
    // Mode 0 creates the stream without opening the device, so the missing path does no harm yet.
    // The conversions below then fail with 9007, while a null stream or one of another class gets
    // 7010.
    ASSERT_EQ(StreamCreateFromDisk(device.data(), nullptr, 0, &disk), 0u);
    uint64_t block = 0;
    uint32_t head = 0;
    uint32_t sector = 0;
    uint64_t cylinder = 0;
    EXPECT_EQ(RuntimeDiskChsToLba(disk, 1, 0, 0, 1, &block), 9007u);
    EXPECT_EQ(RuntimeDiskLbaToChs(disk, 1, 0, &head, &cylinder, &sector), 9007u);
    // Seven words for six arguments, since a 64-bit argument travels as two words.
    EXPECT_EQ(DispatchInForm(false, 503, W(disk), EngineWord{1}, EngineWord{0}, EngineWord{0}, EngineWord{0},
                             EngineWord{1}, W(&block)),
              9007u);
    EXPECT_EQ(RuntimeDiskChsToLba(nullptr, 1, 0, 0, 1, &block), 7010u);
    StreamDestroy(disk);
    CStream* temp = nullptr;
    ASSERT_EQ(StreamCreateFromFile(nullptr, nullptr, STREAM_MODE_TEMPORARY, &temp), 0u);
    EXPECT_EQ(RuntimeDiskLbaToChs(temp, 1, 0, &head, &cylinder, &sector), 7010u); // not a disk stream
    StreamDestroy(temp);
}

} // namespace
