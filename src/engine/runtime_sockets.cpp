/*
 * Checks a module's arguments, passes the call to the OS layer and turns its answer into an engine
 * result code. Most socket handlers end in one of the small helpers below, which store the raw
 * answer and derive the result from it, so failure looks the same across them. Descriptors,
 * address chains and select sets pass through without a wrapper, and what a create, resolve or
 * copy handler gives out has to come back through the matching close or free handler. The disk
 * handlers at the end need a stream of the right class.
 */
#include "engine/runtime_sockets.h"

#include "base/tu_charset.h"
#include "qal/qal_addr.h"
#include "qal/qal_rawdisk.h"
#include "qal/qal_socket.h"
#include "streams/disk_stream.h"

#include <sys/select.h>

namespace {

// Gives failure one code, with no detail of its own. A caller that wants the reason must read the
// last error before another call replaces it.
uint32_t Ok(bool done)
{
    return done ? ENGINE_OK : ENGINE_FAILURE;
}

// Stores what the OS layer made (NULL or -1 included) and answers by it.
template <class T> uint32_t HandOut(T made, T* out, T none)
{
    *out = made;
    // The output has been written by now even on failure, so a caller's old descriptor or pointer
    // is gone and the empty mark stands in its place.
    return Ok(made != none);
}

// The count is stored before the result is known: 512 bytes moved stores 512 and answers 0, while
// -1 is stored as 4294967295 and answers 5000. Callers must test the result before they use the
// count.
uint32_t Transferred(int done, uint32_t* count)
{
    if (count != nullptr)
        *count = static_cast<uint32_t>(done);
    return Ok(done != -1);
}

// A descriptor at or above FD_SETSIZE still passes here because the callers treat it differently:
// RuntimeSelectAdd refuses it, Probe reports it as not set.
bool SetArgumentsOk(const QalSelectSet* set, uint32_t which, int32_t descriptor)
{
    return set != nullptr && which <= QAL_SELECT_ERROR && descriptor >= 0;
}

// Test and take of a descriptor no set can hold: not set.
uint32_t Probe(QalSelectSet* set, uint32_t which, int32_t descriptor, int32_t* out, bool take)
{
    if (!SetArgumentsOk(set, which, descriptor))
        return ENGINE_BAD_ARGUMENT;
    int found = 0;
    // The set's bit arrays have a fixed size. With an FD_SETSIZE of 1024, descriptor 1023 is
    // looked up, while 1024 would lie past the end, so it skips the lookup and found stays 0.
    if (descriptor < FD_SETSIZE)
        found = take ? QalSelectSetTake(set, which, descriptor) : QalSelectSetTest(set, which, descriptor);
    if (out != nullptr)
        *out = found;
    return ENGINE_OK;
}

} // namespace

uint32_t RuntimeSocketCreate(uint32_t flags, int32_t* socket)
{
    return socket == nullptr ? ENGINE_BAD_ARGUMENT : HandOut<int32_t>(QalSocketCreate(flags), socket, -1);
}

uint32_t RuntimeSocketCreateFor(const QalAddrInfo* address, int32_t* socket)
{
    if (address == nullptr || socket == nullptr)
        return ENGINE_BAD_ARGUMENT;
    return HandOut<int32_t>(QalSocketCreateFor(address), socket, -1);
}

uint32_t RuntimeSocketCheckError(int32_t socket, int32_t* state)
{
    // State and result come from the same query, so a caller may go by either: 0 goes with
    // success, -1 with 5000.
    int queried = QalSocketGetError(socket);
    if (state != nullptr)
        *state = queried == 0 ? 0 : -1;
    return Ok(queried == 0);
}

uint32_t RuntimeSocketSetOption(int32_t socket, uint32_t option)
{
    // The value is fixed at 1, so an option cannot be switched off again through this handler.
    return Ok(QalSocketSetOption(socket, option, 1) == 0);
}

uint32_t RuntimeSocketClose(int32_t socket)
{
    return socket == -1 ? ENGINE_BAD_ARGUMENT : Ok(QalSocketClose(socket) == 0);
}

uint32_t RuntimeSocketSend(int32_t socket, const void* buffer, int32_t length, uint32_t flags, int32_t timeoutMs,
                           uint32_t* sent)
{
    if (socket == -1 || buffer == nullptr || length < 0 || sent == nullptr)
        return ENGINE_BAD_ARGUMENT;
    // An empty send counts as done without reaching the OS layer, so it neither waits nor reveals
    // an error on the socket.
    if (length == 0)
        return Transferred(0, sent);
    // A time-out of 0 is not negative and so takes the timed call.
    return Transferred(timeoutMs < 0 ? QalSocketSend(socket, buffer, static_cast<uint32_t>(length), flags)
                                     : QalSocketSendAllTimed(socket, buffer, length, flags, timeoutMs),
                       sent);
}

uint32_t RuntimeSocketRecv(int32_t socket, void* buffer, int32_t length, uint32_t flags, int32_t timeoutMs,
                           uint32_t* received)
{
    if (socket == -1 || buffer == nullptr || length < 0 || received == nullptr)
        return ENGINE_BAD_ARGUMENT;
    // On a stream socket a count of 0 normally means that the peer has closed. After a request for
    // 0 bytes it says nothing of the kind, as the socket was not read.
    if (length == 0)
        return Transferred(0, received);
    const auto size = static_cast<uint32_t>(length);
    return Transferred(timeoutMs < 0 ? QalSocketRecv(socket, buffer, size, flags)
                                     : QalSocketRecvTimed(socket, buffer, size, flags, timeoutMs),
                       received);
}

uint32_t RuntimeSocketSendTo(int32_t socket, const void* buffer, int32_t length, uint32_t flags,
                             const QalAddrInfo* to, uint32_t* sent)
{
    if (socket == -1 || buffer == nullptr || length < 0 || to == nullptr)
        return ENGINE_BAD_ARGUMENT;
    // Unlike RuntimeSocketSend, length 0 goes on to the OS layer, since an empty datagram is a
    // message in its own right. sent may be NULL here; Transferred tests it.
    return Transferred(QalSocketSendTo(socket, buffer, static_cast<uint32_t>(length), flags, to), sent);
}

uint32_t RuntimeSocketRecvFrom(int32_t socket, void* buffer, int32_t length, uint32_t flags, QalAddrInfo** from,
                               uint32_t* received)
{
    if (socket == -1 || buffer == nullptr || length < 0 || from == nullptr || received == nullptr)
        return ENGINE_BAD_ARGUMENT;
    // An empty datagram gives success with a count of 0, which is not a sign of a closed peer.
    return Transferred(QalSocketRecvFrom(socket, buffer, static_cast<uint32_t>(length), flags, from), received);
}

uint32_t RuntimeSocketShutdown(int32_t socket, uint32_t how)
{
    return Ok(QalSocketShutdown(socket, static_cast<int>(how)) == 0);
}

uint32_t RuntimeSocketConnect(int32_t socket, const QalAddrInfo* address, int32_t timeoutMs)
{
    if (socket == -1 || address == nullptr)
        return ENGINE_BAD_ARGUMENT;
    return Ok((timeoutMs < 0 ? QalSocketConnect(socket, address) : QalSocketConnectTimed(socket, address, timeoutMs)) ==
              0);
}

uint32_t RuntimeSocketBind(int32_t socket, const QalAddrInfo* address)
{
    if (socket == -1 || address == nullptr)
        return ENGINE_BAD_ARGUMENT;
    return Ok(QalSocketBind(socket, address) == 0);
}

uint32_t RuntimeSocketListen(int32_t socket, int32_t backlog)
{
    return socket == -1 ? ENGINE_BAD_ARGUMENT : Ok(QalSocketListen(socket, backlog) == 0);
}

uint32_t RuntimeSocketAccept(int32_t socket, QalAddrInfo** peer, int32_t timeoutMs, int32_t* accepted)
{
    if (socket == -1 || accepted == nullptr)
        return ENGINE_BAD_ARGUMENT;
    // peer is passed on as given, but accepted is required: it carries the new connection's
    // descriptor, and without it nobody could close that connection.
    return HandOut<int32_t>(timeoutMs < 0 ? QalSocketAccept(socket, peer) : QalSocketAcceptTimed(socket, peer, timeoutMs),
                            accepted, -1);
}

uint32_t RuntimeResolve(const uint16_t* host, uint32_t port, uint32_t flags, QalAddrInfo** out)
{
    if (host == nullptr || out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    char text[1025];
    TuU16ToLocale(host, text, sizeof text);
    // With the local-path flag the text is used as a path and port is not read. Otherwise the
    // flags go to the resolver as a whole, so a new host flag must not share a bit with the
    // resolver's own.
    QalAddrInfo* chain = (flags & kRuntimeResolveLocalPath) != 0
                             ? QalAddrFromLocalPath(text)
                             : QalResolve(text, static_cast<int32_t>(port), flags);
    return HandOut<QalAddrInfo*>(chain, out, nullptr);
}

uint32_t RuntimeAddrCreate(const void* bytes, uint32_t port, uint32_t flags, QalAddrInfo** out)
{
    if (bytes == nullptr || out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    // Only the low 16 bits of port are kept: 65616 becomes 80.
    return HandOut<QalAddrInfo*>(QalAddrCreate(bytes, static_cast<uint16_t>(port), flags), out, nullptr);
}

uint32_t RuntimeSocketLocalAddr(int32_t socket, QalAddrInfo** out)
{
    if (socket == -1 || out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    return HandOut<QalAddrInfo*>(QalSocketLocalAddr(socket), out, nullptr);
}

uint32_t RuntimeAddrNext(const QalAddrInfo* address, QalAddrInfo** next)
{
    // The result does not depend on what follows in the chain, so a walk has to end on the stored
    // pointer and not on the result.
    if (address == nullptr || next == nullptr)
        return ENGINE_BAD_ARGUMENT;
    *next = QalAddrNext(address);
    return ENGINE_OK;
}

uint32_t RuntimeAddrFree(QalAddrInfo* address)
{
    if (address == nullptr)
        return ENGINE_BAD_ARGUMENT;
    QalAddrFree(address);
    return ENGINE_OK;
}

uint32_t RuntimeAddrCopy(const QalAddrInfo* address, QalAddrInfo** copy)
{
    if (address == nullptr || copy == nullptr)
        return ENGINE_BAD_ARGUMENT;
    QalAddrInfo* made = QalAddrCopy(address);
    // This does not use HandOut: on failure *copy stays as it was, and the code is out of memory
    // instead of 5000.
    if (made == nullptr)
        return ENGINE_OUT_OF_MEMORY;
    *copy = made;
    return ENGINE_OK;
}

uint32_t RuntimeAddrCompare(const QalAddrInfo* a, const QalAddrInfo* b, int32_t* result)
{
    if (a == nullptr || b == nullptr || result == nullptr)
        return ENGINE_BAD_ARGUMENT;
    *result = QalAddrCompare(a, b);
    return ENGINE_OK;
}

uint32_t RuntimeAddrFamily(const QalAddrInfo* address, int32_t* family)
{
    if (address == nullptr || family == nullptr)
        return ENGINE_BAD_ARGUMENT;
    int32_t kind = QalAddrFamily(address);
    // Family 2 is stored and answers 0; a value such as 4 is stored as -1 and answers 5000.
    bool known = kind >= 1 && kind <= 3;
    *family = known ? kind : -1;
    return Ok(known);
}

uint32_t RuntimeAddrBytes(const QalAddrInfo* address, uint32_t* port, const void** bytes)
{
    if (address == nullptr || bytes == nullptr)
        return ENGINE_BAD_ARGUMENT;
    // The pointer is collected here first, so *bytes changes only on success. The local-path case
    // is not given port, and the caller's value stays.
    const void* found = nullptr;
    switch (QalAddrFamily(address)) {
    case 1:
        found = QalAddrIPv4(address, port);
        break;
    case 2:
        found = QalAddrIPv6(address, port);
        break;
    case 3:
        found = QalAddrLocalPath(address);
        break;
    default:
        // An unknown family counts as a bad argument here, whereas RuntimeAddrText answers 5000
        // for it.
        return ENGINE_BAD_ARGUMENT;
    }
    if (found == nullptr)
        return ENGINE_FAILURE;
    *bytes = found;
    return ENGINE_OK;
}

uint32_t RuntimeAddrText(const QalAddrInfo* address, uint16_t* text, int32_t size, uint32_t* port)
{
    if (address == nullptr || text == nullptr || size <= 0)
        return ENGINE_BAD_ARGUMENT;
    // The OS layer writes text in the locale's character set, so it is built here and converted
    // last. When no text was made, the caller's buffer is untouched.
    char narrow[1025];
    const char* made = nullptr;
    switch (QalAddrFamily(address)) {
    case 1:
        made = QalAddrIPv4Text(address, narrow, sizeof narrow, port);
        break;
    case 2:
        made = QalAddrIPv6Text(address, narrow, sizeof narrow, port);
        break;
    case 3:
        made = QalAddrLocalText(address, narrow, sizeof narrow);
        break;
    default:
        return ENGINE_FAILURE;
    }
    if (made == nullptr)
        return ENGINE_FAILURE;
    TuLocaleToU16(narrow, text, static_cast<size_t>(size));
    return ENGINE_OK;
}

uint32_t RuntimeSelectCreate(QalSelectSet** out)
{
    return out == nullptr ? ENGINE_BAD_ARGUMENT : HandOut<QalSelectSet*>(QalSelectSetCreate(), out, nullptr);
}

uint32_t RuntimeSelectAdd(QalSelectSet* set, uint32_t which, int32_t descriptor)
{
    // Adding has to refuse a descriptor that cannot fit. If it were dropped without a word, the
    // caller would wait for an event that cannot come.
    if (!SetArgumentsOk(set, which, descriptor) || descriptor >= FD_SETSIZE)
        return ENGINE_BAD_ARGUMENT;
    QalSelectSetAdd(set, which, descriptor);
    return ENGINE_OK;
}

uint32_t RuntimeSelectTest(QalSelectSet* set, uint32_t which, int32_t descriptor, int32_t* isSet)
{
    return Probe(set, which, descriptor, isSet, false);
}

uint32_t RuntimeSelectTake(QalSelectSet* set, uint32_t which, int32_t descriptor, int32_t* wasSet)
{
    return Probe(set, which, descriptor, wasSet, true);
}

uint32_t RuntimeSelectClear(QalSelectSet* set)
{
    if (set == nullptr)
        return ENGINE_BAD_ARGUMENT;
    QalSelectSetClear(set);
    return ENGINE_OK;
}

uint32_t RuntimeSelectFree(QalSelectSet* set)
{
    if (set == nullptr)
        return ENGINE_BAD_ARGUMENT;
    QalSelectSetFree(set);
    return ENGINE_OK;
}

uint32_t RuntimeSelectWait(QalSelectSet* set, int32_t timeoutMs, int32_t* ready)
{
    // Every negative time-out is folded into -1 for the OS layer, so -500 waits just as -1 does,
    // while 0 is passed on as it is.
    if (set == nullptr || ready == nullptr)
        return ENGINE_BAD_ARGUMENT;
    *ready = QalSelectWait(set, timeoutMs < 0 ? -1 : timeoutMs, nullptr);
    return ENGINE_OK;
}

uint32_t RuntimeDiskEnumBegin(QalDiskEnum** out)
{
    return out == nullptr ? ENGINE_BAD_ARGUMENT : HandOut<QalDiskEnum*>(QalDiskEnumBegin(), out, nullptr);
}

uint32_t RuntimeDiskEnumNext(QalDiskEnum*, HostWord)
{
    // Neither argument is looked at. A loop over the disks ends at its first step, and the
    // enumerator must still go to RuntimeDiskEnumEnd.
    return ENGINE_FAILURE;
}

uint32_t RuntimeDiskEnumEnd(QalDiskEnum* enumerator)
{
    QalDiskEnumEnd(enumerator);
    return ENGINE_OK;
}

uint32_t RuntimeDiskChsToLba(CStream* stream, uint32_t mode, uint32_t head, uint64_t cylinder, uint32_t sector,
                             uint64_t* block)
{
    // The cast gives NULL both for a NULL stream and for a stream of another class, so one test
    // covers both. The disk stream itself does the conversion and picks the result.
    auto* disk = dynamic_cast<CDiskStream*>(stream);
    return disk == nullptr ? ENGINE_BAD_ARGUMENT : disk->ChsToLba(mode, head, cylinder, sector, block);
}

uint32_t RuntimeDiskLbaToChs(CStream* stream, uint32_t mode, uint64_t block, uint32_t* head, uint64_t* cylinder,
                             uint32_t* sector)
{
    auto* disk = dynamic_cast<CDiskStream*>(stream);
    return disk == nullptr ? ENGINE_BAD_ARGUMENT : disk->LbaToChs(mode, block, head, cylinder, sector);
}
