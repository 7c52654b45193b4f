// Loop sockets: a buffered endpoint on one descriptor (socket or pipe)
// driven by the run loop. Incoming bytes collect in an input buffer and are
// announced to a read callback; outgoing bytes queue in an output buffer and
// go out whenever the descriptor is writable, optionally each carrying a
// descriptor over a local socket.
//
// Threads: writes may come from any thread (the output side is guarded by
// the socket's recursive mutex); reading, the input buffer and the received
// descriptors belong to the loop thread and the owner's read callback.
#pragma once

#include "platform/ref_obj.h"
#include "platform/uu_buffer.h"

#include <cstdint>

struct QalMutex;
class EIOWatch;

// Flags of a loop socket.
enum : uint32_t
{
    kLoopSocketConnected = 1,   // readiness means data (clear: a listener)
    kLoopSocketPlain = 2,       // read/write (clear: socket calls with descriptor passing)
    kLoopSocketNonBlocking = 4, // made non-blocking at construction
    kLoopSocketNotifyOnly = 8,  // readiness only calls the read callback
    kLoopSocketNoWrites = 16,   // Write is a fatal error
};

// An outgoing descriptor with this bit is the socket's own: closed once sent.
constexpr int kLoopSocketOwnedFd = 0x40000000;
constexpr uint32_t kLoopSocketReadSize = 4096;
constexpr size_t kLoopSocketCompactThreshold = 512000;

struct LoopSocketFdQueue
{
    int* items;
    uint32_t count;
    uint32_t capacity;
};

class LoopSocket : public RefObj
{
public:
    using ReadCallback = void (*)(LoopSocket* socket, unsigned long fd, void* arg);
    using WriteCallback = void (*)(LoopSocket* socket, void* arg);

    LoopSocket(int fd, uint32_t flags);
    ~LoopSocket() override;

    virtual void Start() = 0;
    virtual void EnableWrite() = 0;
    virtual void ReadPostProcessing();
    virtual LoopSocket* Create(int fd, uint32_t flags) = 0;
    // Once per socket; starts it.
    virtual void SetReadCallback(ReadCallback callback, void* arg);
    virtual void SetWriteCallback(WriteCallback callback, void* arg);
    virtual void Write(const void* buffer1, uint32_t length1, const void* buffer2, uint32_t length2, int fd);
    virtual void DisableRead() = 0;
    virtual void EnableRead() = 0;
    virtual void OnClose();
    // Closes the descriptor (at most once, whoever owns it).
    virtual void Close();

    void OnReadable();
    void OnWritable();
    // The oldest received descriptor (the caller's now), or -1.
    int TakeReceivedFd();
    bool IsEof() const;
    uint32_t PendingOutput();
    uu_buffer* Input() { return input_; }
    int Fd() const { return fd_; }
    uint32_t Flags() const { return flags_; }

    // The run loop's callback of a socket's watch.
    static void Dispatch(uint32_t kind, RefObj* socket);

protected:
    void LogFailure(qal_resid_t id);
    void ScheduleWriteLocked();

    QalMutex* mutex_ = nullptr;
    uu_buffer* output_ = nullptr;
    uint32_t writeFailed_ = 0;
    uint32_t writeScheduled_ = 0;
    LoopSocketFdQueue received_ = {};
    LoopSocketFdQueue outgoing_ = {};
    ReadCallback readCallback_ = nullptr;
    void* readArg_ = nullptr;
    WriteCallback writeCallback_ = nullptr;
    void* writeArg_ = nullptr;
    uint32_t flags_;
    int fd_;
    uu_buffer* input_ = nullptr;
};

class ELoopSocket : public LoopSocket
{
public:
    ELoopSocket(int fd, uint32_t flags);
    ~ELoopSocket() override;

    void Start() override;
    void EnableWrite() override;
    LoopSocket* Create(int fd, uint32_t flags) override;
    void DisableRead() override;
    void EnableRead() override;
    void Close() override;
    // Forward to the watch's operations that are not supported here.
    virtual void Unsupported1();
    virtual void Unsupported2();

private:
    EIOWatch* watch_ = nullptr;
};
