/*
 * Turns a fatal signal into a minidump file and then lets that signal end the process.
 * SetupCrashReporter does the work that needs allocation: it maps the buffers, fills the system
 * record, publishes g_state and installs CrashHandler. On a crash the handler claims
 * g_dumpingThread, and WriteDump assembles the dump in memory through DumpWriter, scanning the
 * process's memory map for modules and for the stack. Records refer to each other by offset into
 * that buffer, so its contents go to disk unchanged. The file is created only once the whole dump
 * has fitted, and the static scratch buffers rely on a single thread ever writing a dump.
 */
#include "runtime/crash_report.h"

#include "base/abort.h"
#include "base/tu_string.h"
#include "mac/bundle.h"
#include "runtime/os_version.h"
#include "runtime/product_types.h"

#include <cerrno>
#include <cpuid.h>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

const char kCrashSource[] = "Src/lib/misc/sigsegv2";

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Has to hold the frames of the whole dump path, such as the kPathMax component buffer in
// OpenFolderWithoutLinks; the larger scratch buffers are static to stay off it.
constexpr size_t kAltStackSize = 256 * 1024;
constexpr size_t kDumpCapacity = 4 * 1024 * 1024;
// Caps the stack copy, so that a deep stack cannot crowd the module list out of the dump buffer.
constexpr size_t kStackSlice = 32 * 1024;
// The x86-64 System V ABI lets a leaf function keep live data in the 128 bytes below the stack
// pointer, so the slice starts that much lower.
constexpr size_t kRedZone = 128;
constexpr size_t kMaxModules = 2048;
constexpr size_t kPathMax = 1024;
// Must match the directory entries WriteDump fills, since the header announces this many.
constexpr uint32_t kStreamCount = 6;

// The minidump records this writer produces (little-endian, 4-byte packed).
#pragma pack(push, 4)
struct MdLocation
{
    uint32_t dataSize;
    uint32_t rva;
};

struct MdHeader
{
    uint32_t signature;
    uint32_t version;
    uint32_t streamCount;
    uint32_t directoryRva;
    uint32_t checksum;
    uint32_t timeDateStamp;
    uint64_t flags;
};

struct MdDirectory
{
    uint32_t streamType;
    MdLocation location;
};

struct MdMemoryDescriptor
{
    uint64_t start;
    MdLocation memory;
};

struct MdThread
{
    uint32_t threadId;
    uint32_t suspendCount;
    uint32_t priorityClass;
    uint32_t priority;
    uint64_t teb;
    MdMemoryDescriptor stack;
    MdLocation context;
};

struct MdException
{
    uint32_t code;
    uint32_t flags;
    uint64_t record;
    uint64_t address;
    uint32_t parameterCount;
    uint32_t unusedAlignment;
    uint64_t information[15];
};

struct MdExceptionStream
{
    uint32_t threadId;
    uint32_t alignment;
    MdException exception;
    MdLocation context;
};

struct MdSystemInfo
{
    uint16_t processorArchitecture;
    uint16_t processorLevel;
    uint16_t processorRevision;
    uint8_t processorCount;
    uint8_t productType;
    uint32_t majorVersion;
    uint32_t minorVersion;
    uint32_t buildNumber;
    uint32_t platformId;
    uint32_t csdVersionRva;
    uint16_t suiteMask;
    uint16_t reserved;
    uint32_t vendorId[3];
    uint32_t versionInformation;
    uint32_t featureInformation;
    uint32_t amdExtendedFeatures;
};

struct MdModule
{
    uint64_t base;
    uint32_t size;
    uint32_t checksum;
    uint32_t timeDateStamp;
    uint32_t nameRva;
    uint32_t versionInfo[13];
    MdLocation cvRecord;
    MdLocation miscRecord;
    uint64_t reserved0;
    uint64_t reserved1;
};

struct MdContextAmd64
{
    uint64_t home[6];
    uint32_t contextFlags;
    uint32_t mxCsr;
    uint16_t cs, ds, es, fs, gs, ss;
    uint32_t eflags;
    uint64_t dr[6];
    uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
    uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    uint64_t rip;
    uint8_t floatSave[512];
    uint8_t vectorRegisters[26 * 16];
    uint64_t vectorControl;
    uint64_t debugControl;
    uint64_t lastBranchToRip;
    uint64_t lastBranchFromRip;
    uint64_t lastExceptionToRip;
    uint64_t lastExceptionFromRip;
};
#pragma pack(pop)

// These structs are copied to the file as raw bytes, so a changed size would shift every later
// field for a reader. The packing matters: with natural alignment MdModule would be padded before
// reserved0 and grow from 108 to 112 bytes.
static_assert(sizeof(MdHeader) == 32 && sizeof(MdDirectory) == 12 && sizeof(MdThread) == 48);
static_assert(sizeof(MdExceptionStream) == 168 && sizeof(MdSystemInfo) == 56);
static_assert(sizeof(MdModule) == 108 && sizeof(MdContextAmd64) == 1232);

constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint32_t kPlatformLinux = 0x8201;
constexpr uint32_t kContextAmd64Full = 0x0010000F; // control, integer, segments, floating point

// A mapped file as found in the memory map, kept apart from MdModule so that the names can go into
// the dump first and the module records can follow as one unbroken array.
struct ModuleRange
{
    uint64_t start;
    uint64_t end;
    uint64_t inode;
    // Offset of the name already written by DumpWriter::String, or 0 when it did not fit.
    uint32_t nameRva;
};

// Everything the handler uses, made at set-up.
struct CrashState
{
    // Its pointers refer to the strings and the directory buffer below, so those must not change
    // or move once it is filled.
    CrashReporterConfig config;
    std::string inspector;
    std::string product;
    char dumpDirectory[kPathMax];
    unsigned char* dump;  // kDumpCapacity bytes
    ModuleRange* modules; // kMaxModules entries
    MdSystemInfo systemInfo;
    uint16_t osText[256]; // the kernel's release and version, UTF-16
    uint32_t osTextUnits;
};

// Null until set-up has every buffer ready, and not replaced afterwards; the handler reads it
// without a check.
CrashState* g_state = nullptr;
// The thread writing the dump; 0 until a crash.
pid_t g_dumpingThread = 0;

// Bounded appends to the dump buffer; a dump that does not fit is cut.
struct DumpWriter
{
    unsigned char* base;
    size_t used = 0;
    // Once set it stays set, so a smaller record that would still fit is dropped too and the dump
    // cannot end up with a hole.
    bool full = false;

    // Rounds up to a 4-byte boundary, then claims n bytes and returns their offset. With used at
    // 45 and n at 12 the record starts at 48 and used becomes 60. A return of 0 means failure,
    // except for the very first call, which places the header there.
    uint32_t Reserve(size_t n)
    {
        used = (used + 3) & ~size_t{3};
        // The capacity is a multiple of 4, so the rounded value cannot pass it and the subtraction
        // cannot wrap.
        if (n > kDumpCapacity - used) {
            full = true;
            return 0;
        }
        auto rva = static_cast<uint32_t>(used);
        used += n;
        return rva;
    }
    // Appends a copy and returns its offset, or 0 when this or an earlier append did not fit.
    uint32_t Put(const void* data, size_t n)
    {
        uint32_t rva = Reserve(n);
        if (!full)
            std::memcpy(base + rva, data, n);
        return full ? 0 : rva;
    }
    // Overwrites space that Reserve handed out earlier; it checks no bounds itself.
    void At(uint32_t rva, const void* data, size_t n) { std::memcpy(base + rva, data, n); }
    // Another thread's or a crashed frame's memory: read byte by byte and
    // outside the address checker, whose marks on the stack are no faults.
    __attribute__((no_sanitize("address"))) uint32_t PutMemory(uint64_t from, size_t n)
    {
        uint32_t rva = Reserve(n);
        if (full)
            return 0;
        // Volatile keeps the compiler from turning the loop into a memcpy call, which the address
        // checker would intercept.
        const volatile unsigned char* src = reinterpret_cast<const volatile unsigned char*>(from);
        for (size_t i = 0; i < n; ++i)
            base[rva + i] = src[i];
        return rva;
    }
    // A length-prefixed UTF-16 text from 16-bit units.
    uint32_t String(const uint16_t* units, uint32_t count)
    {
        // The prefix counts bytes without the terminator: three units store 6 and take 4 + 6 + 2 =
        // 12 bytes.
        uint32_t bytes = count * 2;
        uint32_t rva = Reserve(4 + bytes + 2);
        if (full)
            return 0;
        std::memcpy(base + rva, &bytes, 4);
        std::memcpy(base + rva + 4, units, bytes);
        std::memset(base + rva + 4 + bytes, 0, 2);
        return rva;
    }
};

// UTF-8 bytes to UTF-16 units without allocating; a byte that starts no
// complete sequence becomes U+FFFD.
uint32_t Utf8ToUtf16(const char* text, size_t length, uint16_t* out, uint32_t capacity)
{
    uint32_t n = 0;
    size_t i = 0;
    // Asks for two free units each time because a character may need a surrogate pair, so the last
    // unit can stay unused. Text that does not fit is cut between characters.
    while (i < length && n + 2 <= capacity) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many continuation bytes follow; 4 marks a byte that cannot start
        // a sequence.
        size_t extra = c < 0x80             ? 0
                       : (c & 0xE0) == 0xC0 ? 1
                       : (c & 0xF0) == 0xE0 ? 2
                       : (c & 0xF8) == 0xF0 ? 3
                                            : 4;
        // Assume failure first: unless a full sequence is decoded below, one byte is consumed and
        // replaced, and decoding resumes at the next byte.
        uint32_t cp = extra == 0 ? c : 0xFFFD;
        size_t used = 1;
        if (extra >= 1 && extra <= 3 && i + extra < length) {
            // The shift leaves just the payload bits of the lead byte. For E2 82 AC extra is 2 and
            // the mask 0x0F, so v goes 0x2, 0x82, 0x20AC.
            uint32_t v = c & (0x3Fu >> extra);
            size_t k = 1;
            for (; k <= extra && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80; ++k)
                v = (v << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            if (k > extra && v <= 0x10FFFF) {
                cp = v;
                used = extra + 1;
            }
        }
        i += used;
        if (cp >= 0x10000) {
            // Splits the value into a surrogate pair: 0x1F600 becomes 0xF600, giving 0xD83D and
            // 0xDE00.
            cp -= 0x10000;
            out[n++] = static_cast<uint16_t>(0xD800 + (cp >> 10));
            out[n++] = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out[n++] = static_cast<uint16_t>(cp);
        }
    }
    return n;
}

// Reads lower-case hex digits, the form /proc/self/maps uses, and leaves at on the first other
// character. No digits at all yields 0.
uint64_t ParseHex(const char*& at, const char* end)
{
    uint64_t v = 0;
    while (at < end) {
        char c = *at;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0)
            break;
        v = (v << 4) | static_cast<uint64_t>(d);
        ++at;
    }
    return v;
}

void SkipSpaces(const char*& at, const char* end)
{
    while (at < end && *at == ' ')
        ++at;
}

// Leaves at on the first character of the next field, or at end, so calls can be chained without
// checks in between.
void SkipField(const char*& at, const char* end)
{
    while (at < end && *at != ' ')
        ++at;
    SkipSpaces(at, end);
}

// Carries results from line to line. A stackEnd of 0 after the scan means no readable mapping
// holds the stack pointer.
struct MapsScan
{
    DumpWriter* writer;
    uint64_t stackPointer;
    uint64_t stackStart = 0;
    uint64_t stackEnd = 0;
    size_t moduleCount = 0;
};

// One line of /proc/self/maps: "start-end perms offset dev inode path".
void ScanMapsLine(MapsScan* scan, const char* line, const char* end)
{
    const char* at = line;
    uint64_t start = ParseHex(at, end);
    if (at >= end || *at != '-')
        return;
    ++at;
    uint64_t stop = ParseHex(at, end);
    SkipSpaces(at, end);
    bool readable = at < end && *at == 'r';
    SkipField(at, end); // perms
    SkipField(at, end); // offset
    SkipField(at, end); // device
    uint64_t inode = 0;
    while (at < end && *at >= '0' && *at <= '9')
        inode = inode * 10 + static_cast<uint64_t>(*at++ - '0');
    SkipSpaces(at, end);
    // Has to come before the path test below, because a stack mapping has no file behind it and
    // would be turned away there.
    if (readable && scan->stackPointer >= start && scan->stackPointer < stop) {
        scan->stackStart = start;
        scan->stackEnd = stop;
    }
    // Keeps file-backed mappings only; anonymous memory and bracketed names such as [heap] have no
    // leading slash.
    if (at >= end || *at != '/' || inode == 0)
        return;
    ModuleRange* modules = g_state->modules;
    if (scan->moduleCount > 0) {
        ModuleRange& last = modules[scan->moduleCount - 1];
        // A loaded library appears as several adjacent mappings with different permissions. Ranges
        // 1000-2000 and 2000-5000 of one inode merge into a single module 1000-5000.
        if (last.inode == inode && last.end == start) {
            last.end = stop;
            return;
        }
    }
    if (scan->moduleCount >= kMaxModules)
        return;
    // Static to spare the signal stack, which is fine because just one thread gets this far.
    static uint16_t name[kPathMax];
    uint32_t units = Utf8ToUtf16(at, static_cast<size_t>(end - at), name, kPathMax);
    // Writes the name into the dump at once, so the line buffer can be reused for the next line.
    modules[scan->moduleCount++] = ModuleRange{start, stop, inode, scan->writer->String(name, units)};
}

// Reads the map in chunks and puts lines together across chunk borders, using plain system calls
// because stdio is not async-signal-safe. If the file cannot be opened, the dump goes on without
// modules or stack.
void ScanMaps(MapsScan* scan)
{
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    static char chunk[8192];
    static char line[4096];
    size_t lineLength = 0;
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                ScanMapsLine(scan, line, line + lineLength);
                // Reset for the next line; characters past the 4096th of a line are dropped by the
                // test below, so a long path is cut.
                lineLength = 0;
            } else if (lineLength < sizeof line) {
                line[lineLength++] = chunk[i];
            }
        }
    }
    if (lineLength > 0)
        ScanMapsLine(scan, line, line + lineLength);
    close(fd);
}

void FillContext(MdContextAmd64* c, const ucontext_t* uc)
{
    // Registers not filled below, among them ds, es, ss and the debug registers, stay zero.
    std::memset(c, 0, sizeof *c);
    const greg_t* g = uc->uc_mcontext.gregs;
    c->contextFlags = kContextAmd64Full;
    c->eflags = static_cast<uint32_t>(g[REG_EFL]);
    // The kernel packs the selectors into one register slot, 16 bits each: cs lowest, then gs,
    // then fs. A value of 0x33 means cs is 0x33 and the other two are 0.
    auto csgsfs = static_cast<uint64_t>(g[REG_CSGSFS]);
    c->cs = static_cast<uint16_t>(csgsfs & 0xFFFF);
    c->gs = static_cast<uint16_t>((csgsfs >> 16) & 0xFFFF);
    c->fs = static_cast<uint16_t>((csgsfs >> 32) & 0xFFFF);
    c->rax = static_cast<uint64_t>(g[REG_RAX]);
    c->rcx = static_cast<uint64_t>(g[REG_RCX]);
    c->rdx = static_cast<uint64_t>(g[REG_RDX]);
    c->rbx = static_cast<uint64_t>(g[REG_RBX]);
    c->rsp = static_cast<uint64_t>(g[REG_RSP]);
    c->rbp = static_cast<uint64_t>(g[REG_RBP]);
    c->rsi = static_cast<uint64_t>(g[REG_RSI]);
    c->rdi = static_cast<uint64_t>(g[REG_RDI]);
    c->r8 = static_cast<uint64_t>(g[REG_R8]);
    c->r9 = static_cast<uint64_t>(g[REG_R9]);
    c->r10 = static_cast<uint64_t>(g[REG_R10]);
    c->r11 = static_cast<uint64_t>(g[REG_R11]);
    c->r12 = static_cast<uint64_t>(g[REG_R12]);
    c->r13 = static_cast<uint64_t>(g[REG_R13]);
    c->r14 = static_cast<uint64_t>(g[REG_R14]);
    c->r15 = static_cast<uint64_t>(g[REG_R15]);
    c->rip = static_cast<uint64_t>(g[REG_RIP]);
    // The pointer may be null, and then the floating-point area stays zero. Otherwise it is the
    // 512-byte FXSAVE image, copied as it stands.
    if (uc->uc_mcontext.fpregs != nullptr) {
        static_assert(sizeof(*uc->uc_mcontext.fpregs) == sizeof c->floatSave);
        std::memcpy(c->floatSave, uc->uc_mcontext.fpregs, sizeof c->floatSave);
        c->mxCsr = uc->uc_mcontext.fpregs->mxcsr;
    }
}

// "pelk_XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX.dmp" from 16 random bytes.
void DumpName(char (&name)[64])
{
    unsigned char bytes[16];
    // Non-blocking, so a crash early after boot does not hang waiting for entropy.
    long got = syscall(SYS_getrandom, bytes, sizeof bytes, 1 /* GRND_NONBLOCK */);
    if (got != static_cast<long>(sizeof bytes)) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Fallback when random bytes are not to be had: clock and process id seed a linear
        // congruential generator, whose top byte is taken because its low bits are the weakest.
        // The name needs to be distinct, not secret.
        uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32) ^
                        static_cast<uint64_t>(now.tv_sec);
        for (unsigned char& b : bytes) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            b = static_cast<unsigned char>(seed >> 56);
        }
    }
    // Marks the bytes as a version 4 UUID: 0xB7 in byte 6 becomes 0x47, and 0xF3 in byte 8 becomes
    // 0xB3.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char kHex[] = "0123456789ABCDEF";
    size_t at = 0;
    for (char c : {'p', 'e', 'l', 'k', '_'})
        name[at++] = c;
    for (int i = 0; i < 16; ++i) {
        // Dashes after 4, 6, 8 and 10 bytes give the 8-4-4-4-12 grouping. The full name takes 45
        // characters and a terminator, within the 64 of the array.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            name[at++] = '-';
        name[at++] = kHex[bytes[i] >> 4];
        name[at++] = kHex[bytes[i] & 0xF];
    }
    for (char c : {'.', 'd', 'm', 'p', '\0'})
        name[at++] = c;
}

// A write may take fewer bytes than asked, so it continues from where the last one stopped. A
// result of 0 counts as failure, since retrying it could loop for ever.
bool WriteAll(int fd, const unsigned char* data, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Opens the folder from "/" one component at a time, none of them followed
// when it is a link (async-signal-safe: openat only).
int OpenFolderWithoutLinks(const char* path)
{
    // The descriptor serves only as a base for openat and unlinkat, and the caller closes it. A
    // relative path starts from the current directory.
    int fd = open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    char component[kPathMax];
    const char* at = path;
    while (fd >= 0 && *at != '\0') {
        // Skips repeated and trailing slashes: "/var//crash/" opens "/", then "var", then "crash".
        while (*at == '/')
            ++at;
        size_t n = 0;
        while (at[n] != '\0' && at[n] != '/')
            ++n;
        if (n == 0)
            break;
        if (n >= sizeof component) {
            close(fd);
            return -1;
        }
        std::memcpy(component, at, n);
        component[n] = '\0';
        at += n;
        int next = openat(fd, component, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The parent is closed whether or not the next open worked; a failure leaves -1 in fd,
        // which ends the loop and is returned.
        close(fd);
        fd = next;
    }
    return fd;
}

// Builds the dump in g_state's buffer and writes it out. The crash may have left locks held or the
// heap broken, so nothing on this path may allocate or take a lock.
void WriteDump(int sig, const siginfo_t* info, const ucontext_t* uc)
{
    CrashState* state = g_state;
    DumpWriter w{state->dump};
    MdHeader header{};
    MdDirectory directory[kStreamCount] = {};
    // Header and directory get the first 32 and the next 72 bytes now, but are filled last, when
    // all offsets are known.
    w.Reserve(sizeof header);
    uint32_t directoryRva = w.Reserve(sizeof directory);
    auto tid = static_cast<uint32_t>(syscall(SYS_gettid));

    // Works on a copy, because the text offset belongs to this dump while the rest was prepared at
    // set-up.
    MdSystemInfo system = state->systemInfo;
    system.csdVersionRva = w.String(state->osText, state->osTextUnits);
    directory[0] = {kMinidumpSystemInfo, {sizeof system, w.Put(&system, sizeof system)}};

    static MdContextAmd64 context;
    FillContext(&context, uc);
    // One register record serves both the thread and the exception stream, which refer to the same
    // offset.
    MdLocation contextLocation{sizeof context, w.Put(&context, sizeof context)};

    MapsScan scan{&w, context.rsp};
    // Adds the module names to the dump, so it must run before the module list begins.
    ScanMaps(&scan);

    // The stack slice from just below the stack pointer, within its mapping.
    MdMemoryDescriptor stack{};
    if (scan.stackEnd != 0) {
        // With the stack pointer at 0x7ffc1000 the slice starts at 0x7ffc0f80 and, given enough
        // mapping above, ends 32 KiB on at 0x7ffc8f80. Near the bottom of the mapping it starts at
        // the mapping itself, as lower addresses may be unreadable.
        uint64_t from = context.rsp >= scan.stackStart + kRedZone ? context.rsp - kRedZone : scan.stackStart;
        uint64_t to = scan.stackEnd - from > kStackSlice ? from + kStackSlice : scan.stackEnd;
        uint32_t rva = w.PutMemory(from, static_cast<size_t>(to - from));
        if (rva != 0)
            stack = {from, {static_cast<uint32_t>(to - from), rva}};
    }
    unsigned char memoryList[4 + sizeof(MdMemoryDescriptor)];
    // Without a slice the list is just its 4-byte count of 0; with one it is 4 + 16 = 20 bytes.
    // The thread record points at the same memory.
    uint32_t ranges = stack.memory.rva != 0 ? 1 : 0;
    std::memcpy(memoryList, &ranges, 4);
    std::memcpy(memoryList + 4, &stack, sizeof stack);
    size_t memoryListSize = 4 + ranges * sizeof stack;
    directory[1] = {kMinidumpMemoryList,
                    {static_cast<uint32_t>(memoryListSize), w.Put(memoryList, memoryListSize)}};

    MdThread thread{};
    thread.threadId = tid;
    thread.stack = stack;
    thread.context = contextLocation;
    uint32_t one = 1;
    // The count and the record after it must touch. They do, because both sizes are multiples of 4
    // and Reserve adds no padding; the module list depends on the same.
    uint32_t threadListRva = w.Put(&one, 4);
    w.Put(&thread, sizeof thread);
    directory[2] = {kMinidumpThreadList, {4 + sizeof thread, threadListRva}};

    MdExceptionStream exception{};
    exception.threadId = tid;
    // On this platform the exception code is the signal number and the flags are its si_code.
    exception.exception.code = static_cast<uint32_t>(sig);
    exception.exception.flags = static_cast<uint32_t>(info != nullptr ? info->si_code : 0);
    exception.exception.address = info != nullptr ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
    exception.context = contextLocation;
    directory[3] = {kMinidumpException, {sizeof exception, w.Put(&exception, sizeof exception)}};

    auto moduleCount = static_cast<uint32_t>(scan.moduleCount);
    uint32_t moduleListRva = w.Put(&moduleCount, 4);
    for (size_t i = 0; i < scan.moduleCount; ++i) {
        const ModuleRange& range = state->modules[i];
        MdModule module{};
        module.base = range.start;
        module.size = static_cast<uint32_t>(range.end - range.start);
        module.nameRva = range.nameRva;
        w.Put(&module, sizeof module);
    }
    directory[4] = {kMinidumpModuleList,
                    {static_cast<uint32_t>(4 + scan.moduleCount * sizeof(MdModule)), moduleListRva}};

    const uint32_t product[3] = {kProductVersionWord, kProductReleaseWord, static_cast<uint32_t>(sig)};
    static_assert(sizeof product == kMinidumpProductStreamSize);
    directory[5] = {kMinidumpProductStream, {sizeof product, w.Put(product, sizeof product)}};
    // A dump that overran the buffer is given up here, before any file exists.
    if (w.full)
        return;

    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    header.signature = kMinidumpSignature;
    header.version = kMinidumpVersion;
    header.streamCount = kStreamCount;
    header.directoryRva = directoryRva;
    header.timeDateStamp = static_cast<uint32_t>(now.tv_sec);
    std::memcpy(state->dump, &header, sizeof header);
    w.At(directoryRva, directory, sizeof directory);

    // A link anywhere on the way, or no folder at all, gets no dump.
    int folder = OpenFolderWithoutLinks(state->dumpDirectory);
    if (folder < 0)
        return;
    char name[64];
    DumpName(name);
    // O_EXCL and O_NOFOLLOW insist on a new file, so a name already taken means no dump. Mode 0600
    // keeps the memory contents readable by the owner alone.
    int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        bool whole = WriteAll(fd, state->dump, w.used);
        close(fd);
        // A cut dump reads as a broken one: leave none.
        if (!whole)
            unlinkat(folder, name, 0);
    }
    close(folder);
}

void CrashHandler(int sig, siginfo_t* info, void* ucontext)
{
    auto self = static_cast<pid_t>(syscall(SYS_gettid));
    pid_t first = 0;
    // Thread ids are never 0, so 0 can mean unclaimed. A failed exchange puts the owner's id into
    // first, which tells another crashing thread from this one crashing again inside WriteDump;
    // the latter skips straight to the default action.
    if (__atomic_compare_exchange_n(&g_dumpingThread, &first, self, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        WriteDump(sig, info, static_cast<const ucontext_t*>(ucontext));
    } else if (first != self) {
        // Another thread is writing the dump, into the same buffers; its
        // signal ends the process once the dump is whole.
        for (;;)
            pause();
    }
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    // Pending until the handler returns, then the default action ends the
    // process as the signal would have.
    raise(sig);
}

// Runs at set-up rather than in the handler, because it uses std::string and other calls that are
// not async-signal-safe.
void PrepareSystemInfo(CrashState* state)
{
    MdSystemInfo& s = state->systemInfo;
    s = MdSystemInfo{};
    s.processorArchitecture = kArchitectureAmd64;
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // The field holds one byte, so an unknown count or one above 255 is stored as 255.
    s.processorCount = static_cast<uint8_t>(cpus > 0 && cpus < 256 ? cpus : 255);
    s.platformId = kPlatformLinux;
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) != 0) {
        // CPUID leaf 0 spreads the vendor text over ebx, edx and ecx in that order.
        s.vendorId[0] = ebx;
        s.vendorId[1] = edx;
        s.vendorId[2] = ecx;
    }
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
        s.versionInformation = eax;
        s.featureInformation = edx;
        // Family from bits 8 to 11, and the low 16 bits as revision: eax 0x000906EA gives level 6
        // and revision 0x06EA.
        s.processorLevel = static_cast<uint16_t>((eax >> 8) & 0xF);
        s.processorRevision = static_cast<uint16_t>(eax & 0xFFFF);
    }
    struct utsname names;
    state->osTextUnits = 0;
    if (uname(&names) == 0) {
        uint32_t parts[3];
        // A release text that cannot be parsed leaves the three version numbers at 0.
        if (OsVersionFrom(nullptr, names.release, parts, nullptr, 0)) {
            s.majorVersion = parts[0];
            s.minorVersion = parts[1];
            s.buildNumber = parts[2];
        }
        std::string text = std::string(names.release) + " " + names.version;
        state->osTextUnits = Utf8ToUtf16(text.data(), text.size(), state->osText, 256);
    }
}

// Anonymous mappings arrive zeroed and apart from the malloc heap, so heap damage in the crashing
// program is less likely to reach them.
void* MapOrStop(size_t size)
{
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        AbortCheck(kCrashSource, 35);
    return block;
}

std::string ExecutableFolder()
{
    char exe[kPathMax];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return ".";
    // readlink adds no terminator, so the length it returns bounds the string.
    std::string path(exe, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    // For a program directly under "/" this is an empty string, and appending "/Inspector" still
    // gives a proper path.
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace

void SetupCrashReporter(const char*, const InstallDirs* dirs)
{
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (bundle == nullptr)
        AbortCheck(kCrashSource, 44);
    if (CFDictionaryGetCount(CFBundleGetInfoDictionary(bundle)) == 1)
        return;
    // A repeated call keeps the first settings and ignores its arguments.
    if (g_state != nullptr)
        return;

    auto* state = new CrashState();
    state->inspector = ExecutableFolder() + "/Inspector";
    state->product = CurrentProductInfo != nullptr ? CurrentProductInfo->product_info : "Product";
    TuStrCopy(state->dumpDirectory, sizeof state->dumpDirectory,
              dirs != nullptr ? dirs->path[kInstallDirDumps] : "/tmp");
    // Filled after the strings and the directory, since it stores pointers into them. The state is
    // never freed, which keeps those pointers valid.
    state->config = CrashReporterConfig{state->inspector.c_str(), "/usr/bin/true", state->product.c_str(),
                                        kProductVersionText,      "url",           state->dumpDirectory};
    state->dump = static_cast<unsigned char*>(MapOrStop(kDumpCapacity));
    state->modules = static_cast<ModuleRange*>(MapOrStop(kMaxModules * sizeof(ModuleRange)));
    PrepareSystemInfo(state);

    stack_t alternate = {};
    // Lets the handler run on this thread even when the crash was an overflow of its normal stack.
    alternate.ss_sp = MapOrStop(kAltStackSize);
    alternate.ss_size = kAltStackSize;
    if (sigaltstack(&alternate, nullptr) != 0)
        AbortCheck(kCrashSource, 35);
    // Must precede the sigaction calls: a signal may arrive as soon as the first handler is
    // installed.
    g_state = state;
    for (int sig : kSignals) {
        struct sigaction action = {};
        action.sa_sigaction = CrashHandler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        if (sigaction(sig, &action, nullptr) != 0)
            AbortCheck(kCrashSource, 35);
    }
}

// The result points into the lasting state, so callers need not copy or free it. It is also null
// when set-up returned early for a program with a one-entry Info dictionary.
const CrashReporterConfig* CrashReporterSettings()
{
    return g_state != nullptr ? &g_state->config : nullptr;
}
