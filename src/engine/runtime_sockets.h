// Runtime default handlers for sockets, socket addresses, select sets and
// raw disks. Sockets are the OS layer's descriptors (-1 none), addresses its
// QalAddrInfo chains, sets its QalSelectSet objects, all handed to modules
// unchanged. A negative time-out picks the plain operation, any other the
// timed one. The OS layer's -1 or NULL is 5000, its reason left in the
// thread's last error.
#pragma once

#include "engine/host_dispatch.h"

#include <cstdint>

class CStream;
struct QalAddrInfo;
struct QalDiskEnum;
struct QalSelectSet;

uint32_t RuntimeSocketCreate(uint32_t flags, int32_t* socket);
uint32_t RuntimeSocketCreateFor(const QalAddrInfo* address, int32_t* socket);
// The pending error becomes the last error; state (optional) 0 or -1.
uint32_t RuntimeSocketCheckError(int32_t socket, int32_t* state);
// Switches option 1 (non-blocking) or 2 (reuse address) on.
uint32_t RuntimeSocketSetOption(int32_t socket, uint32_t option);
uint32_t RuntimeSocketClose(int32_t socket);
uint32_t RuntimeSocketSend(int32_t socket, const void* buffer, int32_t length, uint32_t flags, int32_t timeoutMs,
                           uint32_t* sent);
uint32_t RuntimeSocketRecv(int32_t socket, void* buffer, int32_t length, uint32_t flags, int32_t timeoutMs,
                           uint32_t* received);
uint32_t RuntimeSocketSendTo(int32_t socket, const void* buffer, int32_t length, uint32_t flags,
                             const QalAddrInfo* to, uint32_t* sent);
uint32_t RuntimeSocketRecvFrom(int32_t socket, void* buffer, int32_t length, uint32_t flags, QalAddrInfo** from,
                               uint32_t* received);
uint32_t RuntimeSocketShutdown(int32_t socket, uint32_t how);
uint32_t RuntimeSocketConnect(int32_t socket, const QalAddrInfo* address, int32_t timeoutMs);
uint32_t RuntimeSocketBind(int32_t socket, const QalAddrInfo* address);
uint32_t RuntimeSocketListen(int32_t socket, int32_t backlog);
uint32_t RuntimeSocketAccept(int32_t socket, QalAddrInfo** peer, int32_t timeoutMs, int32_t* accepted);

// The host's own resolve flag: the text is a local-socket path.
constexpr uint32_t kRuntimeResolveLocalPath = 0x10;

uint32_t RuntimeResolve(const uint16_t* host, uint32_t port, uint32_t flags, QalAddrInfo** out);
uint32_t RuntimeAddrCreate(const void* bytes, uint32_t port, uint32_t flags, QalAddrInfo** out);
uint32_t RuntimeSocketLocalAddr(int32_t socket, QalAddrInfo** out);
uint32_t RuntimeAddrNext(const QalAddrInfo* address, QalAddrInfo** next);
uint32_t RuntimeAddrFree(QalAddrInfo* address);
uint32_t RuntimeAddrCopy(const QalAddrInfo* address, QalAddrInfo** copy);
uint32_t RuntimeAddrCompare(const QalAddrInfo* a, const QalAddrInfo* b, int32_t* result);
// 1 IPv4, 2 IPv6, 3 local; 5000 and -1 for any other.
uint32_t RuntimeAddrFamily(const QalAddrInfo* address, int32_t* family);
uint32_t RuntimeAddrBytes(const QalAddrInfo* address, uint32_t* port, const void** bytes);
uint32_t RuntimeAddrText(const QalAddrInfo* address, uint16_t* text, int32_t size, uint32_t* port);

uint32_t RuntimeSelectCreate(QalSelectSet** out);
// which 0 read, 1 write, 2 error; a descriptor the set cannot hold is 7010.
uint32_t RuntimeSelectAdd(QalSelectSet* set, uint32_t which, int32_t descriptor);
uint32_t RuntimeSelectTest(QalSelectSet* set, uint32_t which, int32_t descriptor, int32_t* isSet);
uint32_t RuntimeSelectTake(QalSelectSet* set, uint32_t which, int32_t descriptor, int32_t* wasSet);
uint32_t RuntimeSelectClear(QalSelectSet* set);
uint32_t RuntimeSelectFree(QalSelectSet* set);
// ready: the count, 0 on time-out, -1 on failure; the result is 0.
uint32_t RuntimeSelectWait(QalSelectSet* set, int32_t timeoutMs, int32_t* ready);

uint32_t RuntimeDiskEnumBegin(QalDiskEnum** out);
// No raw disks here: always 5000.
uint32_t RuntimeDiskEnumNext(QalDiskEnum* enumerator, HostWord unused);
uint32_t RuntimeDiskEnumEnd(QalDiskEnum* enumerator);
// The stream must be a disk stream (else 7010).
uint32_t RuntimeDiskChsToLba(CStream* stream, uint32_t mode, uint32_t head, uint64_t cylinder, uint32_t sector,
                             uint64_t* block);
uint32_t RuntimeDiskLbaToChs(CStream* stream, uint32_t mode, uint64_t block, uint32_t* head, uint64_t* cylinder,
                             uint32_t* sector);
