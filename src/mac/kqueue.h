// The kernel event queue as the run loop uses it, over epoll: read and write
// filters on descriptors, each (descriptor, filter) pair registered once
// with its own user pointer, level-triggered, and waits with a time-out.
// Differences that the loop relies on being hidden:
// - hang-ups and errors, which epoll reports unasked, come back as readiness
//   of the registered filters with EV_EOF set;
// - a regular file (which epoll refuses) is always ready, as kqueue has it;
// - a descriptor closed behind the queue's back is forgotten: deleting its
//   filters fails with ENOENT;
// - a deletion names the user pointer it registered: one that differs fails
//   with ENOENT, so a late deletion never hits a reused number's new owner.
// A queue is closed with close(); its bookkeeping is dropped when the number
// is handed out again.
#pragma once

#include <cstdint>
#include <ctime>

constexpr int16_t EVFILT_READ = -1;
constexpr int16_t EVFILT_WRITE = -2;

constexpr uint16_t EV_ADD = 0x0001;
constexpr uint16_t EV_DELETE = 0x0002;
constexpr uint16_t EV_ENABLE = 0x0004;
constexpr uint16_t EV_EOF = 0x8000;

// The change and event record. fflags and data are always 0 for these
// filters; they are kept 16 bits wide so that the record stays 20 bytes with
// a 64-bit user pointer.
#pragma pack(push, 4)
struct kevent
{
    uint32_t ident;
    int16_t filter;
    uint16_t flags;
    uint16_t fflags;
    int16_t data;
    void* udata;
};
#pragma pack(pop)
static_assert(sizeof(struct kevent) == 20);

inline struct kevent MakeKevent(int fd, int16_t filter, uint16_t flags, void* udata)
{
    struct kevent record;
    record.ident = static_cast<uint32_t>(fd);
    record.filter = filter;
    record.flags = flags;
    record.fflags = 0;
    record.data = 0;
    record.udata = udata;
    return record;
}

// A new queue (close-on-exec), or -1 with errno.
int kqueue(void);

// Applies the changes in order, then, when nevents is above 0, waits up to
// the time-out (NULL: without limit) for events. The number of events, or -1
// with errno: the first refused change (ENOENT for a filter that is not
// registered, EBADF, EINVAL), or EINTR from the wait.
int kevent(int kq, const struct kevent* changes, int nchanges, struct kevent* events, int nevents,
           const struct timespec* timeout);
