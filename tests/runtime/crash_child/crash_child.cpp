// A program in a bundle of its own for the crash-report tests:
//   crash_child setup <prefix or -> <how>
// sets up crash reporting for the product under the prefix (no install
// directories for "-"),
//   crash_child init <prefix> <how>
// runs program start-up for it instead; both print the reporter's settings
// (nothing when there is none), then end as <how> says: segv, bus, ill, fpe,
// abort, threads (two threads crash at once), full (no room for the dump)
// or exit.
#include "runtime/crash_report.h"
#include "runtime/program_start.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

namespace {

pthread_barrier_t g_together;

void TouchNothing()
{
    // A valid pointer to a page that cannot be touched.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

void* CrashTogether(void*)
{
    pthread_barrier_wait(&g_together);
    TouchNothing();
    return nullptr;
}

[[noreturn]] void End(const char* how)
{
    std::fflush(nullptr);
    if (std::strcmp(how, "segv") == 0) {
        TouchNothing();
    } else if (std::strcmp(how, "full") == 0) {
        // Files may not grow past 4 KiB: the dump cannot be written whole.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        TouchNothing();
    } else if (std::strcmp(how, "threads") == 0) {
        pthread_barrier_init(&g_together, nullptr, 2);
        pthread_t a;
        pthread_t b;
        pthread_create(&a, nullptr, CrashTogether, nullptr);
        pthread_create(&b, nullptr, CrashTogether, nullptr);
        pthread_join(a, nullptr);
        pthread_join(b, nullptr);
    } else if (std::strcmp(how, "abort") == 0) {
        std::abort();
    } else if (std::strcmp(how, "bus") == 0) {
        raise(SIGBUS);
    } else if (std::strcmp(how, "ill") == 0) {
        raise(SIGILL);
    } else if (std::strcmp(how, "fpe") == 0) {
        raise(SIGFPE);
    }
    std::exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    if (std::strcmp(argv[1], "init") == 0) {
        ProgramInit("uninstaller", false, true, argv[2], nullptr, 0);
    } else if (std::strcmp(argv[1], "setup") == 0) {
        const InstallDirs* dirs = std::strcmp(argv[2], "-") == 0 ? nullptr : GetInstallDirs(true, argv[2]);
        SetupCrashReporter("crash_child", dirs);
    } else {
        return 2;
    }
    const CrashReporterConfig* c = CrashReporterSettings();
    if (c != nullptr)
        std::printf("%s\n%s\n%s\n%s\n%s\n%s\n", c->inspectorLocation, c->reporterLocation, c->product,
                    c->version, c->url, c->minidumpLocation);
    End(argv[3]);
}
