// Socket addresses: the owned address chain, the resolver and the accessors.
#pragma once

#include <cstdint>
#include <sys/socket.h>

// Bits of the flag word of QalSocketCreate, QalResolve and QalAddrCreate.
enum : uint32_t
{
    QAL_SOCK_IPV4 = 1,
    QAL_SOCK_IPV6 = 2,
    QAL_SOCK_LOCAL = 3,
    QAL_SOCK_FAMILY_MASK = 3,
    QAL_SOCK_PASSIVE = 4,
    QAL_SOCK_NUMERIC_HOST = 8,
    QAL_SOCK_STREAM = 0x100,
    QAL_SOCK_DGRAM = 0x200,
    QAL_SOCK_TYPE_MASK = 0x300,
};

// One socket address and the link to the next one. family, socketType and
// protocol are filled only by QalResolve and QalAddrCreate; every accessor
// reads the family from the address itself.
struct QalAddrInfo
{
    struct sockaddr* address;
    uint32_t addressLength;
    int32_t family;
    int32_t socketType;
    int32_t protocol;
    QalAddrInfo* next;
};

QalAddrInfo* QalResolve(const char* host, int32_t port, uint32_t flags);
QalAddrInfo* QalResolveIPv4(const char* host, int32_t port);
QalAddrInfo* QalResolveIPv6(const char* host, int32_t port);

// `bytes` is 4 address bytes (IPv4), 16 (IPv6) or a local path; the port is
// in host order. A local path that does not fit is refused.
QalAddrInfo* QalAddrCreate(const void* bytes, uint16_t port, uint32_t flags);
// Refuses "" and paths that do not fit the local address.
QalAddrInfo* QalAddrFromLocalPath(const char* path);
// A record holding a copy of `length` address bytes (the three words 0).
QalAddrInfo* QalAddrFromBytes(const void* address, uint32_t length);

QalAddrInfo* QalAddrNext(const QalAddrInfo* record);
uint32_t QalAddrLength(const QalAddrInfo* record);
void QalAddrFree(QalAddrInfo* record);
QalAddrInfo* QalAddrCopy(const QalAddrInfo* record);

// 1 IPv4, 2 IPv6, 3 local, -1 otherwise.
int32_t QalAddrFamily(const QalAddrInfo* record);
const uint8_t* QalAddrIPv4(const QalAddrInfo* record, uint32_t* port);
const uint8_t* QalAddrIPv6(const QalAddrInfo* record, uint32_t* port);
const char* QalAddrLocalPath(const QalAddrInfo* record);

char* QalAddrIPv4Text(const QalAddrInfo* record, char* buffer, uint32_t size, uint32_t* port);
char* QalAddrIPv6Text(const QalAddrInfo* record, char* buffer, uint32_t size, uint32_t* port);
char* QalAddrLocalText(const QalAddrInfo* record, char* buffer, uint32_t size);
char* QalAddrToText(const QalAddrInfo* record, char* buffer, uint32_t size, uint32_t* port);

// 0 when equal; both records must be given.
int QalAddrCompare(const QalAddrInfo* a, const QalAddrInfo* b);
uint32_t QalAddrHash(const QalAddrInfo* record);
