/*
 * Moves bytes and descriptors between one file descriptor and its owner, driven by run loop
 * reports that Dispatch turns into OnReadable, OnWritable or OnClose. Incoming data lands in
 * input_ and received_ before the read callback runs. Write fills output_ and outgoing_ and asks
 * for a writable report, on which OnWritable sends. writeScheduled_ marks a report still awaited,
 * and a reference is held for that time. ELoopSocket adds the watch, created in Start; until then
 * written bytes only collect.
 */
#include "platform/loop_socket.h"

#include "base/abort.h"
#include "base/small_io.h"
#include "platform/run_loop.h"
#include "qal/qal_error.h"
#include "qal/qal_socket.h"
#include "qal/qal_sync.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace {

const char kSource[] = "Shared/Library/Platform/Unix/loop/LoopSocket";

constexpr qal_resid_t kIdAcceptFailed = 0x15100000;
constexpr qal_resid_t kIdReadFailed = 0x151000e3;
constexpr qal_resid_t kIdWriteFailed = 0x151000e4;
constexpr qal_resid_t kIdCloseFailed = 0x151000e1;
constexpr uint32_t kQueueStep = 10;

// Capacity grows by ten, so an eleventh entry reallocates ten slots to twenty. When realloc fails,
// the old block and its entries stay valid.
bool QueuePush(LoopSocketFdQueue& queue, int fd)
{
    if (queue.count == queue.capacity) {
        void* grown = realloc(queue.items, (queue.capacity + kQueueStep) * sizeof(int));
        if (grown == nullptr)
            return false;
        queue.items = static_cast<int*>(grown);
        queue.capacity += kQueueStep;
    }
    queue.items[queue.count++] = fd;
    return true;
}

// The rest shift down by one so that descriptors leave in the order they came. -1 means empty, so
// it must not be queued as an entry.
int QueuePop(LoopSocketFdQueue& queue)
{
    if (queue.count == 0)
        return -1;
    int fd = queue.items[0];
    for (uint32_t i = 1; i < queue.count; ++i)
        queue.items[i - 1] = queue.items[i];
    --queue.count;
    return fd;
}

void QueueFree(LoopSocketFdQueue& queue)
{
    // Entries may be descriptors that still need closing, so the queue must be drained first, as
    // the destructor does.
    if (queue.count != 0)
        AbortCheck(kSource, 60);
    free(queue.items);
    queue = {};
}

// In plain mode the errno of read or write becomes the last error.
void PlainFailure()
{
    QalSetLastError(QAL_ERRCLASS_ERRNO, static_cast<uint32_t>(errno));
}

} // namespace

LoopSocket::LoopSocket(int fd, uint32_t flags) : flags_(flags), fd_(fd)
{
    mutex_ = QalMutexCreate();
    input_ = uu_buffer_create(0);
    output_ = uu_buffer_create(0);
    if (mutex_ == nullptr || input_ == nullptr || output_ == nullptr)
        EventLogExitOutOfMemory(kSource, 77);
    if ((flags & kLoopSocketNonBlocking) != 0 && QalSocketSetOption(fd, QAL_SOCKOPT_NONBLOCKING, 1) != 0)
        AbortCheck(kSource, 79);
}

LoopSocket::~LoopSocket()
{
    for (int fd; (fd = QueuePop(received_)) != -1;)
        close(fd);
    // Unsent descriptors are closed only if they carry the owned bit, which is masked off to get
    // the number: 0x40000007 closes 7.
    for (int entry; (entry = QueuePop(outgoing_)) != -1;) {
        if ((entry & kLoopSocketOwnedFd) != 0)
            close(entry & ~kLoopSocketOwnedFd);
    }
    QueueFree(received_);
    QueueFree(outgoing_);
    QalMutexDestroy(mutex_);
    uu_buffer_free(input_);
    uu_buffer_free(output_);
}

void LoopSocket::LogFailure(qal_resid_t id)
{
    EventLogArgQalError reason("Reason", static_cast<int>(QalGetErrorCode()));
    EventLogArgNull none;
    RefObj::Log(kEventSeverityWarning, id, reason, none, none, none, none, none, none);
}

void LoopSocket::ReadPostProcessing() {}

void LoopSocket::SetReadCallback(ReadCallback callback, void* arg)
{
    if (readCallback_ != nullptr)
        AbortCheck(kSource, 211);
    // Stored before Start, because a report may follow as soon as the watch runs and OnReadable
    // aborts without a callback.
    readCallback_ = callback;
    readArg_ = arg;
    Start();
}

void LoopSocket::SetWriteCallback(WriteCallback callback, void* arg)
{
    writeCallback_ = callback;
    writeArg_ = arg;
}

// Call with mutex_ held. The reference keeps the socket alive until OnWritable takes the report,
// clears writeScheduled_ and drops it.
void LoopSocket::ScheduleWriteLocked()
{
    writeScheduled_ = 1;
    Ref();
}

void LoopSocket::Write(const void* buffer1, uint32_t length1, const void* buffer2, uint32_t length2, int fd)
{
    if ((flags_ & kLoopSocketNoWrites) != 0)
        AbortCheck(kSource, 226);
    // A descriptor needs at least one byte to travel with, so passing one without bytes is fatal,
    // while a wholly empty write is ignored.
    if (length1 == 0 && length2 == 0) {
        if (fd != -1)
            AbortCheck(kSource, 249);
        return;
    }
    QalMutexLock(mutex_);
    if ((length1 != 0 && uu_buffer_append(output_, buffer1, length1) == nullptr) ||
        (length2 != 0 && uu_buffer_append(output_, buffer2, length2) == nullptr))
        EventLogExitOutOfMemory(kSource, 235);
    if (fd != -1 && !QueuePush(outgoing_, fd))
        EventLogExitOutOfMemory(kSource, 235);
    // One awaited report serves all writes made in the meantime; after a failed send no further
    // report is requested.
    if (writeScheduled_ == 0 && writeFailed_ == 0) {
        ScheduleWriteLocked();
        QalMutexUnlock(mutex_);
        EnableWrite();
        return;
    }
    QalMutexUnlock(mutex_);
}

void LoopSocket::OnClose()
{
    // Set before the callback, so that IsEof is true inside it.
    uu_buffer_set_eof(input_);
    ReadPostProcessing();
    if (readCallback_ != nullptr)
        readCallback_(this, static_cast<unsigned long>(-1), readArg_);
}

void LoopSocket::Close()
{
    if (fd_ == -1)
        return;
    if (QalSocketClose(fd_) != 0)
        LogFailure(kIdCloseFailed);
    // Cleared even when closing failed, so a second call cannot close a number the system has
    // since given to another file.
    fd_ = -1;
}

void LoopSocket::OnReadable()
{
    if (readCallback_ == nullptr)
        AbortCheck(kSource, 92);
    const auto none = static_cast<unsigned long>(-1);
    if ((flags_ & kLoopSocketNotifyOnly) != 0) {
        readCallback_(this, none, readArg_);
        return;
    }
    // For a listener the callback gets a null socket and the accepted descriptor as its second
    // argument; a failed accept is only logged.
    if ((flags_ & kLoopSocketConnected) == 0) {
        int accepted = QalSocketAccept(fd_, nullptr);
        if (accepted >= 0)
            readCallback_(nullptr, static_cast<unsigned long>(accepted), readArg_);
        else
            LogFailure(kIdAcceptFailed);
        return;
    }
    char chunk[kLoopSocketReadSize];
    int32_t received = -1;
    ssize_t n;
    if ((flags_ & kLoopSocketPlain) != 0) {
        while ((n = read(fd_, chunk, sizeof chunk)) < 0 && errno == EINTR) {
        }
        if (n < 0)
            PlainFailure();
    } else {
        int got;
        while ((got = QalSocketRecvWithFd(fd_, chunk, sizeof chunk, 0, &received)) < 0 &&
               QalGetErrorCode() == QAL_ERR_INTERRUPTED) {
        }
        n = got;
    }
    // An error ends the input just as an end of stream does, and both still reach the callback,
    // which can tell them from data through IsEof.
    if (n < 0) {
        LogFailure(kIdReadFailed);
        uu_buffer_set_eof(input_);
    } else if (n == 0) {
        uu_buffer_set_eof(input_);
    } else {
        if (uu_buffer_append(input_, chunk, static_cast<size_t>(n)) == nullptr)
            EventLogExitOutOfMemory(kSource, 116);
        if (received != -1 && !QueuePush(received_, received))
            EventLogExitOutOfMemory(kSource, 116);
    }
    ReadPostProcessing();
    readCallback_(this, none, readArg_);
}

void LoopSocket::OnWritable()
{
    QalMutexLock(mutex_);
    // A report that no write asked for holds no reference, so this path must not call Unref.
    if (writeScheduled_ == 0) {
        QalMutexUnlock(mutex_);
        return;
    }
    writeScheduled_ = 0;
    if (uu_buffer_length(output_) == 0 || writeFailed_ != 0) {
        QalMutexUnlock(mutex_);
        Unref();
        return;
    }
    size_t pending = uu_buffer_length(output_);
    const char* bytes = uu_buffer_data(output_);
    int n;
    if (outgoing_.count != 0) {
        // With ten bytes pending and two descriptors queued, the first send carries one byte and
        // the first descriptor, the next the other nine bytes and the second.
        int entry = QueuePop(outgoing_);
        // Each descriptor rides on one byte while others wait behind it.
        uint32_t count = outgoing_.count != 0 ? 1 : static_cast<uint32_t>(pending);
        n = QalSocketSendWithFd(fd_, bytes, count, 0, entry & ~kLoopSocketOwnedFd);
        // The entry has left the queue and the destructor can no longer find it, so an owned
        // descriptor is closed whether or not the send worked.
        if ((entry & kLoopSocketOwnedFd) != 0)
            close(entry & ~kLoopSocketOwnedFd);
    } else if ((flags_ & kLoopSocketPlain) != 0) {
        // A reader that went away is a write failure, not the end of the
        // process.
        ssize_t written = WriteWithoutSigpipe(fd_, bytes, pending);
        if (written < 0)
            PlainFailure();
        n = static_cast<int>(written);
    } else {
        n = QalSocketSend(fd_, bytes, static_cast<uint32_t>(pending), 0);
    }
    if (n < 0) {
        LogFailure(kIdWriteFailed);
        writeFailed_ = 1;
        // The owner learns of the failed send as an end of input. The callback is skipped if the
        // input had ended before, and runs after the unlock.
        if (!uu_buffer_eof(input_)) {
            uu_buffer_set_eof(input_);
            QalMutexUnlock(mutex_);
            readCallback_(this, static_cast<unsigned long>(-1), readArg_);
        } else {
            QalMutexUnlock(mutex_);
        }
        Unref();
        return;
    }
    uu_buffer_consume(output_, static_cast<size_t>(n), kLoopSocketCompactThreshold);
    // Runs with mutex_ held; the mutex is recursive, so the callback can still ask for
    // PendingOutput.
    if (writeCallback_ != nullptr)
        writeCallback_(this, writeArg_);
    // After a partial send, say 60 of 100 bytes, the rest stays queued for another report, whose
    // reference is taken before the old one is dropped.
    if (static_cast<size_t>(n) < pending) {
        ScheduleWriteLocked();
        EnableWrite();
    }
    QalMutexUnlock(mutex_);
    // Comes after the unlock, since dropping the last reference would destroy the mutex.
    Unref();
}

int LoopSocket::TakeReceivedFd()
{
    return QueuePop(received_);
}

bool LoopSocket::IsEof() const
{
    return uu_buffer_eof(input_) != 0;
}

uint32_t LoopSocket::PendingOutput()
{
    if (output_ == nullptr)
        return 0;
    QalMutexLock(mutex_);
    auto length = static_cast<uint32_t>(uu_buffer_length(output_));
    QalMutexUnlock(mutex_);
    return length;
}

void LoopSocket::Dispatch(uint32_t kind, RefObj* arg)
{
    // The cast is unchecked: arg must be the LoopSocket that was registered with the watch.
    auto* socket = static_cast<LoopSocket*>(arg);
    switch (kind) {
    case 0:
        socket->OnReadable();
        break;
    case 1:
        socket->OnWritable();
        break;
    case 2:
        socket->OnClose();
        break;
    default:
        break;
    }
}

// ---- ELoopSocket ----

ELoopSocket::ELoopSocket(int fd, uint32_t flags) : LoopSocket(fd, flags) {}

ELoopSocket::~ELoopSocket()
{
    if (watch_ != nullptr) {
        watch_->Stop();
        watch_->Unref();
    }
}

void ELoopSocket::Start()
{
    // Does nothing on a closed socket or when a watch exists, so a repeated start cannot create a
    // second watch.
    if (fd_ == -1 || watch_ != nullptr)
        return;
    watch_ = ERunLoop::Instance(false)->CreateIOWatch(fd_, Dispatch, this);
    watch_->Start();
    // Bytes written before the start are waiting for a report that only the
    // watch can bring.
    QalMutexLock(mutex_);
    if (writeScheduled_ != 0)
        watch_->EnableWrite();
    QalMutexUnlock(mutex_);
}

void ELoopSocket::EnableWrite()
{
    // Without a watch the request is not lost: writeScheduled_ stays set and Start repeats it.
    if (watch_ != nullptr)
        watch_->EnableWrite();
}

LoopSocket* ELoopSocket::Create(int fd, uint32_t flags)
{
    return new ELoopSocket(fd, flags);
}

void ELoopSocket::DisableRead()
{
    if (watch_ != nullptr)
        watch_->DisableRead();
}

void ELoopSocket::EnableRead()
{
    if (watch_ != nullptr)
        watch_->EnableRead();
}

// The watch owns the descriptor once started, and the loop may still be
// using it: the watch is stopped and let go, and the loop closes the
// descriptor once it has applied the stop.
void ELoopSocket::Close()
{
    // No watch was made, so the descriptor can be closed directly. A repeated Close also comes
    // here and ends at once, because fd_ is -1.
    if (watch_ == nullptr) {
        LoopSocket::Close();
        return;
    }
    watch_->Stop();
    watch_->Unref();
    watch_ = nullptr;
    fd_ = -1;
}

void ELoopSocket::Unsupported1()
{
    if (watch_ != nullptr)
        watch_->Unsupported1();
}

void ELoopSocket::Unsupported2()
{
    if (watch_ != nullptr)
        watch_->Unsupported2();
}
