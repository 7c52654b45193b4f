/*
 * Builds, copies, compares and prints socket addresses kept as linked records that own their
 * buffers. Bytes from getaddrinfo, a caller or another chain all pass through NewRecord, and
 * QalAddrFree releases a record with everything linked after it. The accessors choose their view
 * of the buffer by the sa_family stored in it, so a record made from raw bytes works like a
 * resolved one. Pointers from the byte and path accessors lead into the record and end with it,
 * while the text functions write to the caller's buffer.
 */
#include "qal/qal_addr.h"

#include "base/abort.h"
#include "base/crc32.h"
#include "base/tu_string.h"
#include "qal/qal_error.h"
#include "qal/qal_internal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/un.h>

namespace {

const char kSocketSource[] = "Shared/Library/QalOsApi/Common/socket";

// Every record's address buffer is a whole sockaddr_storage, zeroed, so the
// accessors may read any field of the family they find, whatever the length.
QalAddrInfo* NewRecord(const void* address, uint32_t length)
{
    if (length > sizeof(sockaddr_storage))
        length = sizeof(sockaddr_storage);
    auto* record = static_cast<QalAddrInfo*>(calloc(1, sizeof(QalAddrInfo)));
    if (record == nullptr)
        return nullptr;
    record->address = static_cast<sockaddr*>(calloc(1, sizeof(sockaddr_storage)));
    if (record->address == nullptr) {
        free(record);
        return nullptr;
    }
    // With length 0 the address may be NULL; the zeroed buffer then reads as AF_UNSPEC, which
    // QalAddrFamily reports as -1.
    if (length != 0)
        memcpy(record->address, address, length);
    record->addressLength = length;
    return record;
}

int AddressFamily(const QalAddrInfo* record)
{
    return record->address->sa_family;
}

// Linux gives local addresses from the system only their used length.
bool HoldsLocalPath(const QalAddrInfo* record)
{
    // On Linux sun_path starts at offset 2, so an unnamed socket of length 2 holds no path. The
    // test also keeps the subtraction in QalAddrLocalText from wrapping.
    return AddressFamily(record) == AF_UNIX && record->addressLength > offsetof(sockaddr_un, sun_path);
}

void ClearBuffer(char* buffer, uint32_t size)
{
    if (buffer != nullptr && size != 0)
        buffer[0] = '\0';
}

int32_t SocketTypeOf(uint32_t flags)
{
    switch (flags & QAL_SOCK_TYPE_MASK) {
    case QAL_SOCK_STREAM:
        return SOCK_STREAM;
    case QAL_SOCK_DGRAM:
        return SOCK_DGRAM;
    default:
        return 0;
    }
}

// Serves both text accessors, which name the family they expect. The port is written only on
// success, and a failure leaves an empty string in a usable buffer.
char* IpText(const QalAddrInfo* record, int family, char* buffer, uint32_t size, uint32_t* port)
{
    if (record == nullptr || AddressFamily(record) != family) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        ClearBuffer(buffer, size);
        return nullptr;
    }
    const void* bytes;
    uint16_t netPort;
    if (family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(record->address);
        bytes = &in->sin_addr;
        netPort = in->sin_port;
    } else {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(record->address);
        bytes = &in6->sin6_addr;
        netPort = in6->sin6_port;
    }
    if (inet_ntop(family, bytes, buffer, size) == nullptr) {
        QalSetErrnoError(errno);
        ClearBuffer(buffer, size);
        return nullptr;
    }
    if (port != nullptr)
        *port = ntohs(netPort);
    return buffer;
}

// Puts the path into a zeroed local address; a cut path would name another
// socket, so a path too long for it fails with ENAMETOOLONG.
bool FillLocal(sockaddr_un* un, const char* path)
{
    size_t length = strlen(path);
    // The terminator must fit as well: with the 108 bytes of sun_path on Linux, 107 characters
    // pass and 108 are refused.
    if (length >= sizeof un->sun_path) {
        QalSetErrnoError(ENAMETOOLONG);
        return false;
    }
    un->sun_family = AF_UNIX;
    memcpy(un->sun_path, path, length + 1);
    return true;
}

} // namespace

QalAddrInfo* QalAddrFromBytes(const void* address, uint32_t length)
{
    QalAddrInfo* record = NewRecord(address, length);
    if (record == nullptr)
        QalSetErrnoError(ENOMEM);
    return record;
}

QalAddrInfo* QalResolve(const char* host, int32_t port, uint32_t flags)
{
    char portText[16];
    snprintf(portText, sizeof portText, "%i", port);
    addrinfo hints;
    addrinfo* hintsPtr = nullptr;
    if (flags != 0) {
        memset(&hints, 0, sizeof hints);
        if (flags & QAL_SOCK_IPV4)
            hints.ai_family = AF_INET;
        if (flags & QAL_SOCK_IPV6)
            hints.ai_family = AF_INET6;
        if (flags & QAL_SOCK_PASSIVE)
            hints.ai_flags |= AI_PASSIVE;
        if (flags & QAL_SOCK_NUMERIC_HOST)
            hints.ai_flags |= AI_NUMERICHOST;
        if ((flags & QAL_SOCK_TYPE_MASK) == QAL_SOCK_STREAM)
            hints.ai_socktype = SOCK_STREAM;
        else if ((flags & QAL_SOCK_TYPE_MASK) == QAL_SOCK_DGRAM)
            hints.ai_socktype = SOCK_DGRAM;
        hintsPtr = &hints;
    }
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host, portText, hintsPtr, &list);
    if (rc != 0) {
        // Resolver codes may be negative, such as EAI_MEMORY, -10 in glibc. The cast wraps them,
        // and QalGetErrorCode casts the constant the same way before comparing.
        QalSetLastError(QAL_ERRCLASS_RESOLVER, static_cast<uint32_t>(rc));
        return nullptr;
    }
    PELKS_CHECK(list != nullptr, kSocketSource, 469);
    QalAddrInfo* head = nullptr;
    // tail is the address of the link to fill next, first head and then the newest record's next
    // field, which keeps the order of getaddrinfo.
    QalAddrInfo** tail = &head;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        QalAddrInfo* record = NewRecord(ai->ai_addr, ai->ai_addrlen);
        // Records made before this point are still returned, so a non-NULL result can be a
        // shortened list.
        if (record == nullptr) {
            QalSetErrnoError(ENOMEM);
            break;
        }
        record->family = ai->ai_family;
        record->socketType = ai->ai_socktype;
        record->protocol = ai->ai_protocol;
        *tail = record;
        tail = &record->next;
    }
    freeaddrinfo(list);
    return head;
}

QalAddrInfo* QalResolveIPv4(const char* host, int32_t port)
{
    return QalResolve(host, port, QAL_SOCK_IPV4);
}

QalAddrInfo* QalResolveIPv6(const char* host, int32_t port)
{
    return QalResolve(host, port, QAL_SOCK_IPV6);
}

// The address bytes are copied unchanged, so they must already be in network order, while the port
// is converted here. A local path ignores the port.
QalAddrInfo* QalAddrCreate(const void* bytes, uint16_t port, uint32_t flags)
{
    if (bytes == nullptr)
        return nullptr;
    sockaddr_storage storage;
    memset(&storage, 0, sizeof storage);
    uint32_t length;
    int family;
    // The family is a two-bit number rather than two flags: local is 3, the IPv4 and IPv6 bits
    // together, so the masked value is compared whole. A value of 0 ends in EAFNOSUPPORT.
    switch (flags & QAL_SOCK_FAMILY_MASK) {
    case QAL_SOCK_IPV4: {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        family = AF_INET;
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        memcpy(&in->sin_addr, bytes, 4);
        length = sizeof(sockaddr_in);
        break;
    }
    case QAL_SOCK_IPV6: {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        family = AF_INET6;
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        memcpy(&in6->sin6_addr, bytes, 16);
        length = sizeof(sockaddr_in6);
        break;
    }
    case QAL_SOCK_LOCAL: {
        if (!FillLocal(reinterpret_cast<sockaddr_un*>(&storage), static_cast<const char*>(bytes)))
            return nullptr;
        family = AF_UNIX;
        length = sizeof(sockaddr_un);
        break;
    }
    default:
        QalSetErrnoError(EAFNOSUPPORT);
        return nullptr;
    }
    QalAddrInfo* record = NewRecord(&storage, length);
    if (record == nullptr)
        return nullptr;
    record->family = family;
    record->socketType = SocketTypeOf(flags);
    record->protocol = 0;
    return record;
}

QalAddrInfo* QalAddrFromLocalPath(const char* path)
{
    // An empty path would leave sun_path all zero, which Linux at this full length takes for an
    // abstract socket name instead of a file.
    if (path == nullptr || path[0] == '\0') {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    sockaddr_un un;
    memset(&un, 0, sizeof un);
    if (!FillLocal(&un, path))
        return nullptr;
    return QalAddrFromBytes(&un, sizeof un);
}

QalAddrInfo* QalAddrNext(const QalAddrInfo* record)
{
    return record->next;
}

uint32_t QalAddrLength(const QalAddrInfo* record)
{
    return record->addressLength;
}

void QalAddrFree(QalAddrInfo* record)
{
    // The next link is read before its record is freed. Pass the head, not a record inside a chain
    // still in use.
    while (record != nullptr) {
        QalAddrInfo* next = record->next;
        free(record->address);
        free(record);
        record = next;
    }
}

// Copies the whole chain or nothing: a failure frees the part already made. Only address and
// length are carried over, so family, socketType and protocol are 0 in the copy.
QalAddrInfo* QalAddrCopy(const QalAddrInfo* record)
{
    QalAddrInfo* head = nullptr;
    QalAddrInfo** tail = &head;
    for (; record != nullptr; record = record->next) {
        QalAddrInfo* copy = NewRecord(record->address, record->addressLength);
        if (copy == nullptr) {
            QalSetErrnoError(ENOMEM);
            QalAddrFree(head);
            return nullptr;
        }
        *tail = copy;
        tail = &copy->next;
    }
    return head;
}

// The results equal QAL_SOCK_IPV4, QAL_SOCK_IPV6 and QAL_SOCK_LOCAL, not the AF_ constants of the
// system.
int32_t QalAddrFamily(const QalAddrInfo* record)
{
    if (record == nullptr)
        return -1;
    switch (AddressFamily(record)) {
    case AF_INET:
        return 1;
    case AF_INET6:
        return 2;
    case AF_UNIX:
        return 3;
    default:
        return -1;
    }
}

// The 4 bytes stay in network order, while the port comes back in host order. A refused record
// leaves the port unchanged.
const uint8_t* QalAddrIPv4(const QalAddrInfo* record, uint32_t* port)
{
    if (record == nullptr || AddressFamily(record) != AF_INET) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    auto* in = reinterpret_cast<const sockaddr_in*>(record->address);
    if (port != nullptr)
        *port = ntohs(in->sin_port);
    return reinterpret_cast<const uint8_t*>(&in->sin_addr);
}

const uint8_t* QalAddrIPv6(const QalAddrInfo* record, uint32_t* port)
{
    if (record == nullptr || AddressFamily(record) != AF_INET6) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(record->address);
    if (port != nullptr)
        *port = ntohs(in6->sin6_port);
    return reinterpret_cast<const uint8_t*>(&in6->sin6_addr);
}

// Asks only for the family: an unnamed local address yields an empty string here but fails in
// QalAddrLocalText.
const char* QalAddrLocalPath(const QalAddrInfo* record)
{
    if (record == nullptr || AddressFamily(record) != AF_UNIX) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    return reinterpret_cast<const sockaddr_un*>(record->address)->sun_path;
}

char* QalAddrIPv4Text(const QalAddrInfo* record, char* buffer, uint32_t size, uint32_t* port)
{
    return IpText(record, AF_INET, buffer, size, port);
}

char* QalAddrIPv6Text(const QalAddrInfo* record, char* buffer, uint32_t size, uint32_t* port)
{
    return IpText(record, AF_INET6, buffer, size, port);
}

char* QalAddrLocalText(const QalAddrInfo* record, char* buffer, uint32_t size)
{
    if (record == nullptr || !HoldsLocalPath(record)) {
        QalSetErrnoError(EAFNOSUPPORT);
        ClearBuffer(buffer, size);
        return nullptr;
    }
    // A path may fill its field without a terminator; what follows the field,
    // or the used length, is not part of it.
    const auto* local = reinterpret_cast<const sockaddr_un*>(record->address);
    // HoldsLocalPath has shown the length to exceed the offset. On Linux a length of 12 leaves 12
    // - 2 = 10 path bytes, while 128 would leave 126, so the 108 bytes of the field become the
    // limit.
    size_t room = record->addressLength - offsetof(sockaddr_un, sun_path);
    TuStrCopyN(buffer, size, local->sun_path, room < sizeof local->sun_path ? room : sizeof local->sun_path);
    return buffer;
}

// A local address without a path matches no branch and ends in EAFNOSUPPORT. For a local path the
// port is not written.
char* QalAddrToText(const QalAddrInfo* record, char* buffer, uint32_t size, uint32_t* port)
{
    if (record != nullptr) {
        int family = AddressFamily(record);
        if (HoldsLocalPath(record))
            return QalAddrLocalText(record, buffer, size);
        if (family == AF_INET6)
            return QalAddrIPv6Text(record, buffer, size, port);
        if (family == AF_INET)
            return QalAddrIPv4Text(record, buffer, size, port);
    }
    QalSetErrnoError(EAFNOSUPPORT);
    ClearBuffer(buffer, size);
    return nullptr;
}

int QalAddrCompare(const QalAddrInfo* a, const QalAddrInfo* b)
{
    int familyA = AddressFamily(a);
    int familyB = AddressFamily(b);
    if (familyA != familyB)
        return familyA - familyB;
    if (familyA == AF_UNIX) {
        // NewRecord zeroes what lies past the copied length, so equal path bytes match even when
        // the two lengths differ.
        return memcmp(reinterpret_cast<const sockaddr_un*>(a->address)->sun_path,
                      reinterpret_cast<const sockaddr_un*>(b->address)->sun_path,
                      sizeof(sockaddr_un::sun_path));
    }
    uint32_t portA = 0;
    uint32_t portB = 0;
    const uint8_t* bytesA;
    const uint8_t* bytesB;
    size_t n;
    if (familyA == AF_INET) {
        bytesA = QalAddrIPv4(a, &portA);
        bytesB = QalAddrIPv4(b, &portB);
        n = 4;
    } else if (familyA == AF_INET6) {
        bytesA = QalAddrIPv6(a, &portA);
        bytesB = QalAddrIPv6(b, &portB);
        n = 16;
    } else {
        return -1;
    }
    int cmp = memcmp(bytesA, bytesB, n);
    if (cmp != 0)
        return cmp;
    return static_cast<int>(portA) - static_cast<int>(portB);
}

// The port is left out, so addresses differing only in port share a hash, and families other than
// IPv4 and IPv6 give 0. QalAddrCompare tells such records apart.
uint32_t QalAddrHash(const QalAddrInfo* record)
{
    switch (AddressFamily(record)) {
    case AF_INET:
        return Crc32(QalAddrIPv4(record, nullptr), 4, 0);
    case AF_INET6:
        return Crc32(QalAddrIPv6(record, nullptr), 16, 0);
    default:
        return 0;
    }
}
