/*
 * Translates kqueue calls into epoll. Each queue number maps to a shared Queue that keeps, per
 * descriptor, the read and write filters with their user pointers, because epoll has one entry per
 * descriptor and not one per filter. A kevent call applies its changes under the queue's mutex,
 * waits with the mutex released, then locks again and turns what epoll reported back into
 * per-filter records, using the registrations as they stand by then.
 */
#include "mac/kqueue.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/epoll.h>
#include <unistd.h>
#include <vector>

namespace {

struct Filter
{
    bool on = false;
    void* udata = nullptr;
};

struct Registration
{
    Filter read;
    Filter write;
    // Set while epoll holds an entry for the descriptor; it is not set together with alwaysReady.
    bool inEpoll = false;
    bool alwaysReady = false; // a descriptor epoll refuses (a regular file)
};

struct Queue
{
    std::mutex mutex;
    std::map<int, Registration> fds;
    int alwaysReady = 0; // registrations epoll refused
};

std::mutex g_queuesMutex;
// Shared ownership lets a running kevent call keep its Queue when kqueue() replaces the map entry
// for a reused number.
std::map<int, std::shared_ptr<Queue>> g_queues;

std::shared_ptr<Queue> FindQueue(int kq)
{
    std::lock_guard<std::mutex> hold(g_queuesMutex);
    auto it = g_queues.find(kq);
    return it != g_queues.end() ? it->second : nullptr;
}

uint32_t EpollMask(const Registration& reg)
{
    return (reg.read.on ? EPOLLIN | EPOLLRDHUP : 0u) | (reg.write.on ? EPOLLOUT : 0u);
}

int Control(int kq, int op, int fd, uint32_t mask)
{
    epoll_event ev = {};
    ev.events = mask;
    ev.data.fd = fd;
    return epoll_ctl(kq, op, fd, &ev);
}

int Apply(int kq, Queue& queue, const struct kevent& change)
{
    int fd = static_cast<int>(change.ident);
    if (fd < 0 || (change.filter != EVFILT_READ && change.filter != EVFILT_WRITE)) {
        errno = EINVAL;
        return -1;
    }
    bool read = change.filter == EVFILT_READ;
    if ((change.flags & EV_ADD) != 0) {
        // Tested before the map is touched, so a closed descriptor leaves no registration behind.
        if (fcntl(fd, F_GETFD) == -1) {
            errno = EBADF;
            return -1;
        }
        Registration& reg = queue.fds[fd];
        Registration before = reg;
        (read ? reg.read : reg.write) = Filter{true, change.udata};
        if (reg.alwaysReady)
            return 0;
        // With an entry in epoll, the second filter of a descriptor widens the mask; a second
        // EPOLL_CTL_ADD would fail with EEXIST.
        if (reg.inEpoll) {
            if (Control(kq, EPOLL_CTL_MOD, fd, EpollMask(reg)) == 0)
                return 0;
            if (errno != ENOENT) {
                reg = before;
                return -1;
            }
            // The number was closed and handed out again: it starts afresh.
            reg = Registration{};
            (read ? reg.read : reg.write) = Filter{true, change.udata};
        }
        if (Control(kq, EPOLL_CTL_ADD, fd, EpollMask(reg)) == 0) {
            reg.inEpoll = true;
            return 0;
        }
        if (errno == EPERM) {
            reg.alwaysReady = true;
            ++queue.alwaysReady;
            return 0;
        }
        // Saved because the map work below may change errno. A descriptor with no earlier filter
        // is forgotten, otherwise the former registration returns.
        int err = errno;
        if (before.read.on || before.write.on)
            reg = before;
        else
            queue.fds.erase(fd);
        errno = err;
        return -1;
    }
    if ((change.flags & EV_DELETE) != 0) {
        auto it = queue.fds.find(fd);
        // The user pointer must match too: after a descriptor was closed and
        // its number reused, a late deletion must not hit the new owner.
        if (it == queue.fds.end() || !(read ? it->second.read.on : it->second.write.on) ||
            (read ? it->second.read.udata : it->second.write.udata) != change.udata) {
            errno = ENOENT;
            return -1;
        }
        Registration& reg = it->second;
        (read ? reg.read : reg.write) = Filter{};
        bool empty = !reg.read.on && !reg.write.on;
        if (empty && reg.alwaysReady)
            --queue.alwaysReady;
        // Removing one of two filters narrows the mask; the epoll entry goes when the last filter
        // does.
        if (reg.inEpoll) {
            int rc =
                empty ? Control(kq, EPOLL_CTL_DEL, fd, 0) : Control(kq, EPOLL_CTL_MOD, fd, EpollMask(reg));
            if (rc != 0) {
                int err = errno;
                queue.fds.erase(it);
                // The descriptor was closed in the meantime, so the caller sees the same error as
                // for a filter that was not registered.
                errno = err == EBADF ? ENOENT : err;
                return -1;
            }
        }
        if (empty)
            queue.fds.erase(it);
        return 0;
    }
    return 0;
}

int TimeoutMs(const struct timespec* timeout)
{
    if (timeout == nullptr)
        return -1;
    if (timeout->tv_sec < 0)
        return 0;
    // Rounds up to whole milliseconds so that a short wait does not become a poll: 1 ns gives 1
    // ms, and 2 s with 1500000 ns gives 2002 ms.
    long long ms = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_nsec + 999999) / 1000000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

} // namespace

int kqueue(void)
{
    int kq = epoll_create1(EPOLL_CLOEXEC);
    if (kq < 0)
        return -1;
    std::lock_guard<std::mutex> hold(g_queuesMutex);
    g_queues[kq] = std::make_shared<Queue>();
    return kq;
}

int kevent(int kq, const struct kevent* changes, int nchanges, struct kevent* events, int nevents,
           const struct timespec* timeout)
{
    std::shared_ptr<Queue> queue = FindQueue(kq);
    if (queue == nullptr) {
        errno = EBADF;
        return -1;
    }
    bool anyAlwaysReady = false;
    {
        std::lock_guard<std::mutex> hold(queue->mutex);
        for (int i = 0; i < nchanges; ++i) {
            // Stops at the first refused change; the changes before it stay applied.
            if (Apply(kq, *queue, changes[i]) != 0)
                return -1;
        }
        anyAlwaysReady = queue->alwaysReady > 0;
    }
    if (nevents <= 0)
        return 0;

    // One descriptor may give a read and a write event.
    int capacity = nevents / 2 > 0 ? nevents / 2 : 1;
    // Kept per thread to avoid an allocation on each wait. For nevents of 16 it takes 8
    // descriptors, which can fill 16 records.
    thread_local std::vector<epoll_event> ready;
    ready.resize(static_cast<size_t>(capacity));
    // A registration epoll refused is ready now, so the wait must not block; epoll is still polled
    // for the others.
    int n = epoll_wait(kq, ready.data(), capacity, anyAlwaysReady ? 0 : TimeoutMs(timeout));
    if (n < 0)
        return -1;

    // The mutex was free during the wait, so another thread may have deleted registrations; each
    // descriptor is therefore looked up afresh.
    std::lock_guard<std::mutex> hold(queue->mutex);
    int count = 0;
    auto emit = [&](int fd, int16_t filter, bool eof, void* udata) {
        if (count < nevents)
            events[count++] = MakeKevent(fd, filter, eof ? EV_EOF : 0, udata);
    };
    for (int i = 0; i < n; ++i) {
        auto it = queue->fds.find(ready[i].data.fd);
        if (it == queue->fds.end())
            continue;
        const Registration& reg = it->second;
        uint32_t got = ready[i].events;
        bool eof = (got & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0;
        if (reg.read.on && (got & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0)
            emit(it->first, EVFILT_READ, eof, reg.read.udata);
        // EPOLLRDHUP is left out: a peer that has finished sending may still receive, so it
        // neither triggers the write filter nor marks it with EV_EOF.
        if (reg.write.on && (got & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0)
            emit(it->first, EVFILT_WRITE, (got & (EPOLLHUP | EPOLLERR)) != 0, reg.write.udata);
    }
    for (const auto& [fd, reg] : queue->fds) {
        if (queue->alwaysReady == 0)
            break;
        if (!reg.alwaysReady)
            continue;
        if (reg.read.on)
            emit(fd, EVFILT_READ, false, reg.read.udata);
        if (reg.write.on)
            emit(fd, EVFILT_WRITE, false, reg.write.udata);
    }
    return count;
}
