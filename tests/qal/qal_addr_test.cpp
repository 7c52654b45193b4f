/*
 * Checks socket address records: how a host name, raw address bytes or a local socket path becomes
 * a record, and how records are compared, hashed, copied and turned back into text. The resolver
 * returns a chain that is walked with QalAddrNext and released by one QalAddrFree on its head.
 * Failed lookups and conversions return null, and the class and code of the last error tell why;
 * several tests clear that error first, so that an old one cannot pass for a new one.
 */
#include "qal/qal_addr.h"
#include "qal/qal_error.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/un.h>

#include "qal_fs_fixture.h"

namespace {

using qaltest::LastClass;
using qaltest::LastCode;

const uint8_t kLoopback4[4] = {127, 0, 0, 1};
const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Reads the family from the socket address itself and not from the record's family field, which
// can be 0, as in copies. The set hides repeats, since a resolver may return one record for each
// socket type.
std::set<int> Families(const QalAddrInfo* chain)
{
    std::set<int> result;
    for (; chain != nullptr; chain = QalAddrNext(chain))
        result.insert(chain->address->sa_family);
    return result;
}

std::set<int> Types(const QalAddrInfo* chain)
{
    std::set<int> result;
    for (; chain != nullptr; chain = QalAddrNext(chain))
        result.insert(chain->socketType);
    return result;
}

// Despite its name, firstText is compared with the text of each record in the chain, so it suits
// only cases where a single address is expected.
struct ResolveCase
{
    const char* host;
    uint32_t flags;
    std::set<int> families;
    std::set<int> types;
    const char* firstText; // NULL: not checked
};

TEST(QalAddr, ResolveWithEveryFlagCombination)
{
    const std::set<int> allTypes = {SOCK_STREAM, SOCK_DGRAM, SOCK_RAW};
    // With a null host, the passive flag selects the wildcard address for binding, and its absence
    // the loopback address for connecting, as getaddrinfo does.
    const ResolveCase cases[] = {
        // No hints: every type the resolver knows.
        {"127.0.0.1", 0, {AF_INET}, allTypes, "127.0.0.1"},
        {"::1", 0, {AF_INET6}, allTypes, "::1"},
        {"localhost", QAL_SOCK_IPV4, {AF_INET}, allTypes, "127.0.0.1"},
        {"::1", QAL_SOCK_IPV6, {AF_INET6}, allTypes, "::1"},
        // Both family bits: IPv6 wins.
        {"::1", QAL_SOCK_IPV4 | QAL_SOCK_IPV6, {AF_INET6}, allTypes, "::1"},
        {nullptr, QAL_SOCK_IPV4 | QAL_SOCK_PASSIVE, {AF_INET}, allTypes, "0.0.0.0"},
        {nullptr, QAL_SOCK_IPV6 | QAL_SOCK_PASSIVE, {AF_INET6}, allTypes, "::"},
        {nullptr, QAL_SOCK_PASSIVE, {AF_INET, AF_INET6}, allTypes, nullptr},
        {nullptr, QAL_SOCK_IPV4, {AF_INET}, allTypes, "127.0.0.1"},
        {"127.0.0.1", QAL_SOCK_NUMERIC_HOST, {AF_INET}, allTypes, "127.0.0.1"},
        {nullptr, QAL_SOCK_IPV4 | QAL_SOCK_NUMERIC_HOST | QAL_SOCK_PASSIVE, {AF_INET}, allTypes, "0.0.0.0"},
        {"127.0.0.1", QAL_SOCK_STREAM, {AF_INET}, {SOCK_STREAM}, "127.0.0.1"},
        {"127.0.0.1", QAL_SOCK_DGRAM, {AF_INET}, {SOCK_DGRAM}, "127.0.0.1"},
        // 0x300 is no type at all.
        {"127.0.0.1", QAL_SOCK_STREAM | QAL_SOCK_DGRAM, {AF_INET}, allTypes, nullptr},
        {"localhost", QAL_SOCK_IPV4 | QAL_SOCK_STREAM, {AF_INET}, {SOCK_STREAM}, "127.0.0.1"},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(std::string(c.host ? c.host : "(null)") + " flags " + std::to_string(c.flags));
        QalAddrInfo* chain = QalResolve(c.host, 8080, c.flags);
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(Families(chain), c.families);
        EXPECT_EQ(Types(chain), c.types);
        for (const QalAddrInfo* r = chain; r != nullptr; r = QalAddrNext(r)) {
            EXPECT_EQ(r->family, r->address->sa_family);
            uint32_t port = 0;
            char text[64];
            ASSERT_NE(QalAddrToText(r, text, sizeof text, &port), nullptr);
            EXPECT_EQ(port, 8080u);
            if (c.firstText != nullptr) {
                EXPECT_STREQ(text, c.firstText);
            }
        }
        QalAddrFree(chain);
    }
}

// A host name fails under the numeric flag because it may not be looked up, and an address literal
// fails when the other family is asked for.
TEST(QalAddr, ResolveFailuresCarryTheResolverCode)
{
    struct FailCase
    {
        const char* host;
        uint32_t flags;
    };
    const FailCase cases[] = {
        {"localhost", QAL_SOCK_NUMERIC_HOST},
        {"not a host name", QAL_SOCK_NUMERIC_HOST | QAL_SOCK_IPV4},
        {"127.0.0.1", QAL_SOCK_IPV6 | QAL_SOCK_NUMERIC_HOST},
        {"::1", QAL_SOCK_IPV4},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.host);
        QalSetLastError(0, 0);
        EXPECT_EQ(QalResolve(c.host, 80, c.flags), nullptr);
        EXPECT_EQ(LastClass(), QAL_ERRCLASS_RESOLVER);
        EXPECT_NE(LastCode(), 0u);
    }
    EXPECT_EQ(QalResolve("localhost", 80, QAL_SOCK_NUMERIC_HOST), nullptr);
    // LastCode is unsigned while EAI codes can be negative, such as -2 for EAI_NONAME with glibc,
    // so it is cast back before the comparison.
    EXPECT_EQ(static_cast<int>(LastCode()), EAI_NONAME);
}

TEST(QalAddr, ResolveHelpersPickTheFamily)
{
    QalAddrInfo* v4 = QalResolveIPv4("127.0.0.1", 1);
    QalAddrInfo* v6 = QalResolveIPv6("::1", 1);
    ASSERT_NE(v4, nullptr);
    ASSERT_NE(v6, nullptr);
    EXPECT_EQ(Families(v4), std::set<int>{AF_INET});
    EXPECT_EQ(Families(v6), std::set<int>{AF_INET6});
    QalAddrFree(v4);
    QalAddrFree(v6);
    EXPECT_EQ(QalResolveIPv4("::1", 1), nullptr);
}

TEST(QalAddr, CreateIPv4StoresThePortInNetworkOrder)
{
    QalAddrInfo* r = QalAddrCreate(kLoopback4, 80, QAL_SOCK_STREAM | QAL_SOCK_IPV4);
    ASSERT_NE(r, nullptr);
    // In sockaddr_in the port fills bytes 2 and 3 and the address bytes 4 to 7. Port 80 is 0x0050,
    // so network order gives 00 and then 50.
    const auto* bytes = reinterpret_cast<const uint8_t*>(r->address);
    EXPECT_EQ(r->addressLength, sizeof(sockaddr_in));
    EXPECT_EQ(r->address->sa_family, AF_INET);
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(bytes[3], 0x50);
    EXPECT_EQ(memcmp(bytes + 4, kLoopback4, 4), 0);
    EXPECT_EQ(r->family, AF_INET);
    EXPECT_EQ(r->socketType, SOCK_STREAM);
    EXPECT_EQ(r->protocol, 0);
    uint32_t port = 0;
    const uint8_t* address = QalAddrIPv4(r, &port);
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(memcmp(address, kLoopback4, 4), 0);
    EXPECT_EQ(port, 80u);
    // Families are numbered separately from the AF constants here: 1 for IPv4, 2 for IPv6, 3 for
    // local paths, and -1 for a null record.
    EXPECT_EQ(QalAddrFamily(r), 1);
    EXPECT_EQ(QalAddrLength(r), 16u);
    QalAddrFree(r);
}

TEST(QalAddr, CreateOtherFamiliesAndFailures)
{
    QalAddrInfo* v6 = QalAddrCreate(kLoopback6, 443, QAL_SOCK_DGRAM | QAL_SOCK_IPV6);
    ASSERT_NE(v6, nullptr);
    EXPECT_EQ(v6->addressLength, 28u);
    EXPECT_EQ(v6->address->sa_family, AF_INET6);
    EXPECT_EQ(v6->socketType, SOCK_DGRAM);
    EXPECT_EQ(QalAddrFamily(v6), 2);
    uint32_t port = 0;
    ASSERT_NE(QalAddrIPv6(v6, &port), nullptr);
    EXPECT_EQ(port, 443u);
    EXPECT_EQ(memcmp(QalAddrIPv6(v6, nullptr), kLoopback6, 16), 0);
    QalAddrFree(v6);

    // 0x300 sets both type bits, which names no single type, so the record's type is 0. The port
    // does not make the call fail, though a local address has no place for one.
    QalAddrInfo* local = QalAddrCreate("/tmp/some.socket", 99, QAL_SOCK_LOCAL | 0x300);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->addressLength, sizeof(sockaddr_un));
    EXPECT_EQ(local->socketType, 0);
    EXPECT_EQ(QalAddrFamily(local), 3);
    EXPECT_STREQ(QalAddrLocalPath(local), "/tmp/some.socket");
    QalAddrFree(local);

    QalSetLastError(0, 0);
    // A null address returns null without setting an error, so the cleared value is still there.
    EXPECT_EQ(QalAddrCreate(nullptr, 1, QAL_SOCK_IPV4), nullptr);
    EXPECT_EQ(QalGetLastError(), 0u);
    // Without a family bit the kind of address is unknown, and the call is refused with
    // EAFNOSUPPORT.
    EXPECT_EQ(QalAddrCreate(kLoopback4, 1, QAL_SOCK_STREAM), nullptr);
    EXPECT_EQ(LastClass(), QAL_ERRCLASS_ERRNO);
    EXPECT_EQ(static_cast<int>(LastCode()), EAFNOSUPPORT);
}

TEST(QalAddr, LocalPathsThatDoNotFitAreRefused)
{
    // The terminator must also fit in sun_path: where the field has 108 bytes, as on Linux, 107
    // characters fit and 108 do not.
    const std::string longest(sizeof(sockaddr_un::sun_path) - 1, 'p');
    const std::string tooLong(sizeof(sockaddr_un::sun_path), 'p');

    QalAddrInfo* fits = QalAddrFromLocalPath(longest.c_str());
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(QalAddrLocalPath(fits), longest);
    EXPECT_EQ(fits->family, 0);
    EXPECT_EQ(fits->addressLength, sizeof(sockaddr_un));
    QalAddrFree(fits);

    QalSetLastError(0, 0);
    EXPECT_EQ(QalAddrFromLocalPath(tooLong.c_str()), nullptr);
    EXPECT_EQ(static_cast<int>(LastCode()), ENAMETOOLONG);
    QalSetLastError(0, 0);
    EXPECT_EQ(QalAddrFromLocalPath(""), nullptr);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);
    QalSetLastError(0, 0);
    EXPECT_EQ(QalAddrCreate(tooLong.c_str(), 0, QAL_SOCK_LOCAL), nullptr);
    EXPECT_EQ(static_cast<int>(LastCode()), ENAMETOOLONG);
}

TEST(QalAddr, CompareOrdersByFamilyAddressAndPort)
{
    QalAddrInfo* a80 = QalAddrCreate(kLoopback4, 80, QAL_SOCK_IPV4);
    QalAddrInfo* a443 = QalAddrCreate(kLoopback4, 443, QAL_SOCK_IPV4);
    QalAddrInfo* v6 = QalAddrCreate(kLoopback6, 80, QAL_SOCK_IPV6);
    const uint8_t other[4] = {127, 0, 0, 2};
    QalAddrInfo* b80 = QalAddrCreate(other, 80, QAL_SOCK_IPV4);
    QalAddrInfo* p1 = QalAddrFromLocalPath("/tmp/a");
    QalAddrInfo* p2 = QalAddrCreate("/tmp/a", 0, QAL_SOCK_LOCAL);
    QalAddrInfo* p3 = QalAddrFromLocalPath("/tmp/b");

    // With equal addresses the result is the port difference, 80 - 443 = -363, and swapping the
    // arguments flips the sign.
    EXPECT_EQ(QalAddrCompare(a80, a443), -363);
    EXPECT_EQ(QalAddrCompare(a443, a80), 363);
    EXPECT_EQ(QalAddrCompare(a80, v6), AF_INET - AF_INET6);
    EXPECT_LT(QalAddrCompare(a80, b80), 0);
    EXPECT_EQ(QalAddrCompare(a80, a80), 0);
    EXPECT_EQ(QalAddrCompare(p1, p2), 0);
    EXPECT_LT(QalAddrCompare(p1, p3), 0);
    EXPECT_EQ(QalAddrHash(a80), 0x651f5f40u);
    // The port stays out of the hash, so records that compare unequal can share one. Code that
    // groups records by hash must still compare them.
    EXPECT_EQ(QalAddrHash(a80), QalAddrHash(a443));
    EXPECT_EQ(QalAddrHash(v6), 0x9bbc7bc3u);
    EXPECT_EQ(QalAddrHash(p1), 0u);
    for (QalAddrInfo* r : {a80, a443, v6, b80, p1, p2, p3})
        QalAddrFree(r);
}

TEST(QalAddr, CopyKeepsAddressesButNotTheResolverWords)
{
    QalAddrInfo* chain = QalAddrCreate(kLoopback4, 1, QAL_SOCK_IPV4 | QAL_SOCK_STREAM);
    // Three records of different families are linked by hand. The head then owns the rest, and the
    // single QalAddrFree on it below releases them.
    chain->next = QalAddrCreate(kLoopback6, 2, QAL_SOCK_IPV6 | QAL_SOCK_DGRAM);
    chain->next->next = QalAddrCreate("/tmp/x", 0, QAL_SOCK_LOCAL);
    QalAddrInfo* copy = QalAddrCopy(chain);
    ASSERT_NE(copy, nullptr);
    const int families[] = {1, 2, 3};
    const QalAddrInfo* o = chain;
    const QalAddrInfo* c = copy;
    for (int family : families) {
        ASSERT_NE(c, nullptr);
        // Different pointers show that the copy has its own address bytes, so the two chains can
        // be freed separately.
        EXPECT_NE(c->address, o->address);
        EXPECT_EQ(c->family, 0);
        EXPECT_EQ(c->socketType, 0);
        EXPECT_EQ(c->protocol, 0);
        // Still right although the copy's family field is 0, because the family is taken from the
        // socket address.
        EXPECT_EQ(QalAddrFamily(c), family);
        EXPECT_EQ(QalAddrCompare(c, o), 0);
        c = QalAddrNext(c);
        o = QalAddrNext(o);
    }
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(QalAddrCopy(nullptr), nullptr);
    QalAddrFree(copy);
    QalAddrFree(chain);
    QalAddrFree(nullptr);
}

TEST(QalAddr, TextForms)
{
    QalAddrInfo* v4 = QalAddrCreate(kLoopback4, 8443, QAL_SOCK_IPV4);
    QalAddrInfo* v6 = QalAddrCreate(kLoopback6, 53, QAL_SOCK_IPV6);
    QalAddrInfo* local = QalAddrFromLocalPath("/run/x.sock");
    char text[64];
    uint32_t port = 0;

    EXPECT_STREQ(QalAddrIPv4Text(v4, text, sizeof text, &port), "127.0.0.1");
    EXPECT_EQ(port, 8443u);
    EXPECT_STREQ(QalAddrIPv6Text(v6, text, sizeof text, &port), "::1");
    EXPECT_EQ(port, 53u);
    EXPECT_STREQ(QalAddrToText(local, text, sizeof text, nullptr), "/run/x.sock");
    // Local paths are cut to fit: five bytes hold four characters and the terminator.
    EXPECT_STREQ(QalAddrLocalText(local, text, 5), "/run");

    // Wrong family: error code 10 and an empty buffer.
    strcpy(text, "stale");
    EXPECT_EQ(QalAddrIPv4Text(v6, text, sizeof text, nullptr), nullptr);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);
    // The old text is cleared, so a caller that overlooks the null result does not read a stale
    // address.
    EXPECT_STREQ(text, "");
    EXPECT_EQ(QalAddrIPv6(v4, nullptr), nullptr);
    EXPECT_EQ(QalAddrLocalPath(v4), nullptr);
    EXPECT_EQ(QalAddrIPv4(nullptr, nullptr), nullptr);

    // A buffer too small for the text: the errno of inet_ntop.
    strcpy(text, "stale");
    EXPECT_EQ(QalAddrIPv4Text(v4, text, 4, nullptr), nullptr);
    EXPECT_EQ(LastClass(), QAL_ERRCLASS_ERRNO);
    EXPECT_EQ(static_cast<int>(LastCode()), ENOSPC);
    EXPECT_STREQ(text, "");

    strcpy(text, "stale");
    // A wrong family is reported here as EAFNOSUPPORT, while QalAddrIPv4Text above gives the
    // invalid argument code.
    EXPECT_EQ(QalAddrLocalText(v4, text, sizeof text), nullptr);
    EXPECT_EQ(static_cast<int>(LastCode()), EAFNOSUPPORT);
    EXPECT_STREQ(text, "");
    strcpy(text, "stale");
    EXPECT_EQ(QalAddrToText(nullptr, text, sizeof text, nullptr), nullptr);
    EXPECT_EQ(static_cast<int>(LastCode()), EAFNOSUPPORT);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(QalAddrFamily(nullptr), -1);
    for (QalAddrInfo* r : {v4, v6, local})
        QalAddrFree(r);
}

// A path in sun_path need not end in a zero byte, so both the field size and the record's used
// length must limit how far it is read.
TEST(QalAddr, LocalTextStopsAtTheEndOfThePathField)
{
    // A whole address record of path bytes without a terminator, and the
    // same path cut short by the record's used length.
    struct Case
    {
        uint32_t length;
        size_t expected;
    } cases[] = {
        {sizeof(sockaddr_storage), sizeof(sockaddr_un::sun_path)},
        {sizeof(sockaddr_un), sizeof(sockaddr_un::sun_path)},
        {offsetof(sockaddr_un, sun_path) + 7, 7},
    };
    for (const Case& c : cases) {
        uint8_t bytes[sizeof(sockaddr_storage)];
        memset(bytes, 'p', sizeof bytes);
        sa_family_t family = AF_UNIX;
        memcpy(bytes, &family, sizeof family);
        QalAddrInfo* record = QalAddrFromBytes(bytes, c.length);
        ASSERT_NE(record, nullptr);
        // Larger than sun_path, so a shortened result comes from the record's limits and not from
        // this buffer.
        char text[256];
        // A length of offsetof(sockaddr_un, sun_path) + 7 leaves seven path bytes in use, and
        // seven come out. The two larger lengths stop at the end of the field, even though the
        // first has more bytes after it.
        EXPECT_STREQ(QalAddrLocalText(record, text, sizeof text), std::string(c.expected, 'p').c_str())
            << c.length;
        EXPECT_STREQ(QalAddrToText(record, text, sizeof text, nullptr), std::string(c.expected, 'p').c_str())
            << c.length;
        QalAddrFree(record);
    }
}

} // namespace
