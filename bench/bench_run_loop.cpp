// The run loop beside libevent, in one run: pipe ping-pong, and 1,000
// watched pipes made ready at once while 100 timers fire. Each figure is
// events handled per second; the ratio is ours / libevent's.
#include "platform/run_loop.h"

#include <benchmark/benchmark.h>
#include <event2/event.h>

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A round trip is two bytes received, one per side, so the shared counter runs to 40,000.
constexpr int kRoundTrips = 20000;
constexpr int kPipes = 1000;
constexpr int kTimers = 100;

// Owns both descriptors: fds[0] is the reading end, fds[1] the writing end. The destructor closes
// them, so an object must not be copied; the vectors below are created at full size and do not
// grow.
struct Pipe
{
    int fds[2];
    Pipe()
    {
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            std::abort();
    }
    ~Pipe()
    {
        close(fds[0]);
        close(fds[1]);
    }
};

// The pipe is non-blocking, so a full one aborts here instead of hanging the run.
void Put(int fd)
{
    char c = 'x';
    if (write(fd, &c, 1) != 1)
        std::abort();
}

// An empty pipe aborts as well, so a callback that fires with nothing to read ends the run.
void Take(int fd)
{
    char c;
    if (read(fd, &c, 1) != 1)
        std::abort();
}

// ---- ours ----

class PingPong : public RefObj
{
public:
    ERunLoop* loop;
    int in;
    int out;
    // Both sides point to the same counter, so either of them can notice the end of a round.
    int* count;
};

// Takes a byte and answers on the other pipe until the count is reached. The last byte gets no
// answer, so both pipes are empty when the loop stops and the next iteration can begin cleanly.
void OnPing(uint32_t, RefObj* arg)
{
    auto* side = static_cast<PingPong*>(arg);
    Take(side->in);
    if (++*side->count >= kRoundTrips * 2) {
        side->loop->Stop();
        return;
    }
    Put(side->out);
}

void BM_PingPong_Ours(benchmark::State& state)
{
    ERunLoop* loop = ERunLoop::Instance(false);
    Pipe ab;
    Pipe ba;
    int count = 0;
    auto* a = new PingPong;
    auto* b = new PingPong;
    a->loop = b->loop = loop;
    // The ends are crossed: a reads what b writes to ba, and b reads what a writes to ab.
    a->in = ba.fds[0];
    a->out = ab.fds[1];
    b->in = ab.fds[0];
    b->out = ba.fds[1];
    a->count = b->count = &count;
    // The watch receives its own duplicate, apart from the descriptor that Pipe closes. Both name
    // the same pipe end, so a byte taken through a->in also clears the duplicate's readiness.
    EIOWatch* wa = loop->CreateIOWatch(dup(a->in), OnPing, a);
    EIOWatch* wb = loop->CreateIOWatch(dup(b->in), OnPing, b);
    wa->Start();
    wb->Start();
    for (auto _ : state) {
        count = 0;
        // This first byte starts the exchange and must be in the pipe before Run; without it
        // neither side would have anything to answer.
        Put(ab.fds[1]);
        loop->Run();
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
    // The watches are stopped and released before the objects that their callbacks use.
    wa->Stop();
    wb->Stop();
    wa->Unref();
    wb->Unref();
    a->Unref();
    b->Unref();
}

class Reader : public RefObj
{
public:
    ERunLoop* loop;
    int fd;
    int* left;
};

// The reader that empties the last pipe of the round stops the loop.
void OnReady(uint32_t, RefObj* arg)
{
    auto* reader = static_cast<Reader*>(arg);
    Take(reader->fd);
    if (--*reader->left == 0)
        reader->loop->Stop();
}

void OnTick(void* ticks)
{
    ++*static_cast<long*>(ticks);
}

void BM_ManyWatchesAndTimers_Ours(benchmark::State& state)
{
    ERunLoop* loop = ERunLoop::Instance(false);
    // 1,000 pipes are 2,000 descriptors, and the duplicates below add 1,000 more, so the limit on
    // open files must be above 3,000.
    std::vector<Pipe> pipes(kPipes);
    std::vector<EIOWatch*> watches;
    std::vector<Reader*> readers;
    int left = 0;
    for (Pipe& p : pipes) {
        auto* reader = new Reader;
        reader->loop = loop;
        reader->fd = p.fds[0];
        reader->left = &left;
        readers.push_back(reader);
        watches.push_back(loop->CreateIOWatch(dup(p.fds[0]), OnReady, reader));
        watches.back()->Start();
    }
    long ticks = 0;
    std::vector<ETimerWatch*> timers;
    for (int i = 0; i < kTimers; ++i) {
        timers.push_back(new ETimerWatch(loop, 1, OnTick, &ticks));
        timers.back()->Start();
    }
    for (auto _ : state) {
        // The count is set and all pipes are filled before the loop runs, so it starts with 1,000
        // watches ready at once.
        left = kPipes;
        for (Pipe& p : pipes)
            Put(p.fds[1]);
        loop->Run();
    }
    state.SetItemsProcessed(state.iterations() * kPipes);
    // Timer firings are reported apart from the items, because their number depends on how long
    // the loop runs.
    state.counters["timer_firings"] = static_cast<double>(ticks);
    // The timers write to ticks, a local, so they are removed before the function returns.
    for (ETimerWatch* t : timers) {
        t->Remove();
        t->Unref();
    }
    for (EIOWatch* w : watches) {
        w->Stop();
        w->Unref();
    }
    for (Reader* r : readers)
        r->Unref();
}

// ---- libevent ----

struct EvSide
{
    event_base* base;
    int in;
    int out;
    int* count;
};

// The same steps as OnPing. event_base_loopbreak ends the dispatch after the current callback, and
// a later dispatch can start again.
void OnPingEv(evutil_socket_t, short, void* arg)
{
    auto* side = static_cast<EvSide*>(arg);
    Take(side->in);
    if (++*side->count >= kRoundTrips * 2) {
        event_base_loopbreak(side->base);
        return;
    }
    Put(side->out);
}

void BM_PingPong_Libevent(benchmark::State& state)
{
    event_base* base = event_base_new();
    Pipe ab;
    Pipe ba;
    int count = 0;
    EvSide a{base, ba.fds[0], ab.fds[1], &count};
    EvSide b{base, ab.fds[0], ba.fds[1], &count};
    // EV_PERSIST keeps the event pending after it fires; without it each side would answer just
    // once. The event stores the address of a, which must outlive it.
    event* ea = event_new(base, a.in, EV_READ | EV_PERSIST, OnPingEv, &a);
    event* eb = event_new(base, b.in, EV_READ | EV_PERSIST, OnPingEv, &b);
    event_add(ea, nullptr);
    event_add(eb, nullptr);
    for (auto _ : state) {
        count = 0;
        Put(ab.fds[1]);
        event_base_dispatch(base);
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
    // Events are freed before their base, and while the pipes they watch are still open.
    event_free(ea);
    event_free(eb);
    event_base_free(base);
}

struct EvReader
{
    event_base* base;
    int fd;
    int* left;
};

void OnReadyEv(evutil_socket_t, short, void* arg)
{
    auto* reader = static_cast<EvReader*>(arg);
    Take(reader->fd);
    if (--*reader->left == 0)
        event_base_loopbreak(reader->base);
}

void OnTickEv(evutil_socket_t, short, void* ticks)
{
    ++*static_cast<long*>(ticks);
}

void BM_ManyWatchesAndTimers_Libevent(benchmark::State& state)
{
    event_base* base = event_base_new();
    std::vector<Pipe> pipes(kPipes);
    // Sized in advance because the events keep pointers to the elements, and growth would move
    // them.
    std::vector<EvReader> readers(kPipes);
    std::vector<event*> events;
    int left = 0;
    for (int i = 0; i < kPipes; ++i) {
        readers[i] = {base, pipes[i].fds[0], &left};
        events.push_back(event_new(base, pipes[i].fds[0], EV_READ | EV_PERSIST, OnReadyEv, &readers[i]));
        event_add(events.back(), nullptr);
    }
    long ticks = 0;
    // Zero seconds and 1000 microseconds, which is 1 ms.
    timeval ms = {0, 1000};
    for (int i = 0; i < kTimers; ++i) {
        // With descriptor -1 the event fires on its timeout alone, and EV_PERSIST arms it again
        // each time.
        events.push_back(event_new(base, -1, EV_PERSIST, OnTickEv, &ticks));
        event_add(events.back(), &ms);
    }
    for (auto _ : state) {
        left = kPipes;
        for (Pipe& p : pipes)
            Put(p.fds[1]);
        event_base_dispatch(base);
    }
    state.SetItemsProcessed(state.iterations() * kPipes);
    state.counters["timer_firings"] = static_cast<double>(ticks);
    for (event* e : events)
        event_free(e);
    event_base_free(base);
}

BENCHMARK(BM_PingPong_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PingPong_Libevent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyWatchesAndTimers_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyWatchesAndTimers_Libevent)->Unit(benchmark::kMillisecond);

// Records the item rate of each run under its benchmark name and still prints the usual table
// through the base class.
class Rates : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            // Aggregates such as means are passed over, as are runs that set no item count.
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Rates reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    struct Pair
    {
        const char* label;
        const char* ours;
        const char* peer;
    } pairs[] = {
        {"pipe ping-pong", "BM_PingPong_Ours", "BM_PingPong_Libevent"},
        {"1000 watches, 100 timers", "BM_ManyWatchesAndTimers_Ours", "BM_ManyWatchesAndTimers_Libevent"},
    };
    for (const Pair& p : pairs) {
        // A name that was not recorded yields 0. The benchmarks above are registered without
        // manual time, so the plain name on the second try is the one that matches.
        double ours = reporter.rates[std::string(p.ours) + "/manual_time"];
        if (ours == 0)
            ours = reporter.rates[p.ours];
        double peer = reporter.rates[p.peer];
        // A peer that did not run has rate 0 and prints no line, which also avoids dividing by
        // zero. A rate of 60 against 100 gives 0.60 and is marked BELOW.
        if (peer > 0)
            std::printf("%-28s ours %10.0f/s  libevent %10.0f/s  ratio %.2f (needs 0.70)%s\n", p.label, ours, peer,
                        ours / peer, ours / peer < 0.7 ? "  BELOW" : "");
    }
    return 0;
}
