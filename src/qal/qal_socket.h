// Sockets over plain descriptors: creation, options, data transfer with
// descriptor passing, connections, select sets and operations bounded by one
// total time-out.
#pragma once

#include "qal/qal_addr.h"

#include <cstdint>
#include <sys/select.h>

// Bits of the flag word of every send and receive.
enum : uint32_t
{
    QAL_SOCKIO_OOB = 1,
    QAL_SOCKIO_PEEK = 2,
};

// Options of QalSocketSetOption.
enum : uint32_t
{
    QAL_SOCKOPT_NONBLOCKING = 1,
    QAL_SOCKOPT_REUSEADDR = 2,
};

// Which set of a QalSelectSet.
enum : uint32_t
{
    QAL_SELECT_READ = 0,
    QAL_SELECT_WRITE = 1,
    QAL_SELECT_ERROR = 2,
};

// Only descriptors below FD_SETSIZE fit; adding another one is refused with
// error code 10, and the next wait on the set fails with that code.
struct QalSelectSet
{
    int32_t highest;
    uint8_t inUse[3];
    uint8_t refused;
    fd_set sets[3];
};
static_assert(sizeof(QalSelectSet) == 392);

// Lets several waits share one total time-out; zeroed before the first wait.
struct QalTimeoutState
{
    uint8_t started;
    uint64_t start;
};

// Set once descriptor passing turned out to be unavailable.
extern uint8_t QalFdPassingUnavailable;

// The new descriptor, or -1. Flags: one family and one type of QAL_SOCK_*.
int QalSocketCreate(uint32_t flags);
int QalSocketCreateRaw(int32_t domain, int32_t type, int32_t protocol);
int QalSocketCreateFor(const QalAddrInfo* record);
int QalSocketClose(int socket);
// 0, or -1 (an unknown option sets no last error).
int QalSocketSetOption(int socket, uint32_t option, int32_t value);
// Sets, then clears, O_* status flags of any descriptor: 0, or -1.
int QalFdUpdateFlags(int descriptor, uint32_t set, uint32_t clear);
// 0 with the socket's pending error (SO_ERROR, 0 for none) left as the last
// error; -1 when it cannot be read.
int QalSocketGetError(int socket);
int QalSocketShutdown(int socket, int how);

// Sends and receives: the bytes moved (0 on a receive at end of stream), or -1.
// Sends never raise SIGPIPE. A descriptor that arrives with a receive is
// close-on-exec; *fdOut is -1 when none came.
int QalSocketRecv(int socket, void* buffer, uint32_t length, uint32_t flags);
int QalSocketSend(int socket, const void* buffer, uint32_t length, uint32_t flags);
int QalSocketRecvFrom(int socket, void* buffer, uint32_t length, uint32_t flags, QalAddrInfo** from);
int QalSocketSendTo(int socket, const void* buffer, uint32_t length, uint32_t flags, const QalAddrInfo* to);
int QalSocketSendWithFd(int socket, const void* buffer, uint32_t length, uint32_t flags, int descriptor);
int QalSocketRecvWithFd(int socket, void* buffer, uint32_t length, uint32_t flags, int32_t* fdOut);

// A new record the caller frees with QalAddrFree, or NULL.
QalAddrInfo* QalSocketLocalAddr(int socket);
// 0, or -1.
int QalSocketConnect(int socket, const QalAddrInfo* record);
int QalSocketBind(int socket, const QalAddrInfo* record);
int QalSocketListen(int socket, int32_t backlog);
// The accepted descriptor (close-on-exec), or -1; *peer, when asked for, is
// a new record the caller frees.
int QalSocketAccept(int socket, QalAddrInfo** peer);

// NULL when memory runs out.
QalSelectSet* QalSelectSetCreate(void);
void QalSelectSetFree(QalSelectSet* set);
void QalSelectSetAdd(QalSelectSet* set, uint32_t which, int descriptor);
// 1 when the descriptor is in the set (Take also removes it), else 0.
int QalSelectSetTest(const QalSelectSet* set, uint32_t which, int descriptor);
int QalSelectSetTake(QalSelectSet* set, uint32_t which, int descriptor);
void QalSelectSetClear(QalSelectSet* set);
// Ready count, 0 on time-out (error code 15), -1 on failure.
int QalSelectWait(QalSelectSet* set, int32_t timeoutMs, QalTimeoutState* state);

// One total time-out in ms over all waits: -1 waits without limit, 0 polls.
// Connect switches the socket to non-blocking mode: 0, or -1 (error code 15
// on time-out). Recv: bytes received or -1. SendAll: length once every byte
// is sent, or -1. Accept: the new descriptor or -1.
int QalSocketConnectTimed(int socket, const QalAddrInfo* record, int32_t timeoutMs);
int QalSocketRecvTimed(int socket, void* buffer, uint32_t length, uint32_t flags, int32_t timeoutMs);
int QalSocketSendAllTimed(int socket, const void* buffer, int32_t length, uint32_t flags, int32_t timeoutMs);
int QalSocketAcceptTimed(int socket, QalAddrInfo** peer, int32_t timeoutMs);
