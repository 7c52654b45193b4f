/*
 * Starts the program at CRASH_CHILD with a scenario word and judges it from outside by its wait
 * status, its standard output and the files in the product's dump folder. RunCrashChild does the
 * spawning and Dumps the listing, while Minidump parses a dump so that the tests can check its
 * streams against each other. The parameterised test walks one dump in depth, and the later tests
 * cover racing threads, printed settings and folders that must stay empty. The last test needs no
 * crash, so it forks through the event-log helper instead.
 */
#include "runtime/crash_report.h"

#include "event_log_child.h"
#include "product_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <ostream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

using product_test::Product;

struct ChildRun
{
    // With glibc's macros -1 counts as neither exited nor signalled, so a child that never started
    // fails both kinds of check.
    int status = -1;
    std::string out;
};

// Standard output goes to a temporary file instead of a pipe, so the child can't block on a full
// pipe while the parent sits in waitpid.
ChildRun RunCrashChild(const std::vector<std::string>& args)
{
    ChildRun run;
    char outPath[] = "/tmp/pelks_crash_out_XXXXXX";
    int outFd = mkstemp(outPath);
    if (outFd < 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    std::string program = CRASH_CHILD;
    argv.push_back(program.data());
    // argv needs writable strings, so the arguments are copied. The vector must not change after
    // its data pointers are taken, or argv would dangle.
    std::vector<std::string> copies = args;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Waiting only after a successful spawn matters: pid is still -1 otherwise, and waitpid would
    // then wait for any child. The wait also ensures the output is complete before it is read.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &run.status, 0);
    posix_spawn_file_actions_destroy(&actions);
    close(outFd);
    run.out = eventlog_test::ReadFile(outPath);
    unlink(outPath);
    return run;
}

// Returns names in directory order. A folder that can't be opened gives the same empty list as an
// empty one, and opendir follows a symbolic link to its target.
std::vector<std::string> Dumps(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    return names;
}

// Asks the file tool and returns its first output line with the newline, or an empty string on
// failure. The path stands in single quotes in a shell command, so it must not contain one.
std::string FileType(const std::string& path)
{
    std::string command = "file -b '" + path + "'";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return "";
    char line[512] = "";
    if (std::fgets(line, sizeof line, p) == nullptr)
        line[0] = 0;
    pclose(p);
    return line;
}

// A small reader of the dump: header, stream directory and the streams the
// tests look at, every read within the file.
struct Minidump
{
    std::string bytes;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> streams; // type -> (size, rva)
    // Set last, after the whole directory has passed its bounds checks. While it is false, streams
    // may be empty or partly filled.
    bool valid = false;

    // A read past the end gives 0 instead of failing. The 64-bit offset keeps sums of 32-bit file
    // values from wrapping, and memcpy allows unaligned positions.
    uint32_t U32(uint64_t at) const
    {
        uint32_t v = 0;
        if (at + 4 <= bytes.size())
            std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
    uint64_t U64(uint64_t at) const
    {
        uint64_t v = 0;
        if (at + 8 <= bytes.size())
            std::memcpy(&v, bytes.data() + at, 8);
        return v;
    }
    explicit Minidump(const std::string& path) : bytes(eventlog_test::ReadFile(path))
    {
        // Only the low 16 bits of the version word identify the format; the high half is left to
        // the writer, so it is masked off.
        if (bytes.size() < 32 || U32(0) != kMinidumpSignature || (U32(4) & 0xFFFF) != 0xA793)
            return;
        uint32_t count = U32(8);
        uint32_t dir = U32(12);
        // A directory entry takes 12 bytes: type, size and rva. Multiplying in 64 bits keeps a
        // huge count from wrapping to a small total that would pass.
        if (static_cast<uint64_t>(dir) + count * 12ULL > bytes.size())
            return;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t type = U32(dir + i * 12);
            uint32_t size = U32(dir + i * 12 + 4);
            uint32_t rva = U32(dir + i * 12 + 8);
            if (static_cast<uint64_t>(rva) + size > bytes.size())
                return;
            streams[type] = {size, rva};
        }
        valid = true;
    }
    // An absent stream gives 0, which makes later reads land in the file header. Tests therefore
    // assert on the stream or on a value that the header can't match.
    uint32_t Rva(uint32_t type) const { return streams.count(type) != 0 ? streams.at(type).second : 0; }
    // A length-prefixed UTF-16 text, ASCII only.
    std::string String(uint32_t rva) const
    {
        // The length counts bytes, not characters, and the text starts 4 bytes after it. For "/a"
        // the length is 4, and the loop takes the low bytes at rva + 4 and rva + 6.
        uint32_t length = U32(rva);
        std::string out;
        for (uint32_t i = 0; i + 1 < length && rva + 4 + i + 1 < bytes.size(); i += 2)
            out += static_cast<char>(bytes[rva + 4 + i]);
        return out;
    }
};

struct CrashCase
{
    const char* how;
    int signal;
};

// GoogleTest finds this by argument-dependent lookup and prints the scenario word instead of the
// raw bytes of the struct.
void PrintTo(const CrashCase& c, std::ostream* os)
{
    *os << c.how;
}

class CrashDumpTest : public testing::TestWithParam<CrashCase>
{
};

TEST_P(CrashDumpTest, LeavesOneMinidumpAndDiesOfItsSignal)
{
    Product product;
    std::string dumps = product.Dir(kInstallDirDumps);
    ChildRun run = RunCrashChild({"setup", product.prefix, GetParam().how});
    // WTERMSIG means something only for a signalled child, so this check has to stop the test.
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
    EXPECT_EQ(WTERMSIG(run.status), GetParam().signal);

    std::vector<std::string> names = Dumps(dumps);
    ASSERT_EQ(names.size(), 1u);
    // The pattern is an upper-case version 4 GUID: the third group starts with 4, and the fourth
    // with 8, 9, A or B for the variant bits.
    EXPECT_THAT(names[0], testing::MatchesRegex("pelk_[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                                "[0-9A-F]{12}\\.dmp"));
    std::string path = dumps + "/" + names[0];
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask 07777 keeps the set-id and sticky bits in the comparison, so none of those may be
    // set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_THAT(FileType(path), testing::HasSubstr("Mini DuMP crash report"));

    Minidump dump(path);
    ASSERT_TRUE(dump.valid);
    EXPECT_THAT(dump.streams, testing::Contains(testing::Key(kMinidumpSystemInfo)));
    ASSERT_THAT(dump.streams, testing::Contains(testing::Key(kMinidumpException)));
    ASSERT_THAT(dump.streams, testing::Contains(testing::Key(kMinidumpProductStream)));
    EXPECT_EQ(dump.streams[kMinidumpProductStream].first, 12u);
    // The exception stream is 8 bytes of thread id and padding, a 152-byte exception record and an
    // 8-byte location of the context: 168 in all.
    EXPECT_EQ(dump.streams[kMinidumpException].first, 168u);

    uint32_t exception = dump.Rva(kMinidumpException);
    // Offset 8 skips the thread id and its padding and reaches the exception code, which here
    // carries the signal number.
    EXPECT_EQ(dump.U32(exception + 8), static_cast<uint32_t>(GetParam().signal));
    // The context: the crashing thread's registers, an AMD64 record.
    uint32_t contextSize = dump.U32(exception + 160);
    // The location at 160 is a size followed by an rva, so this second word is where the register
    // record starts in the file.
    uint32_t context = dump.U32(exception + 164);
    EXPECT_EQ(contextSize, 1232u);
    // The context flags lie at offset 48, after six 8-byte home slots; this bit marks the record
    // as AMD64.
    EXPECT_EQ(dump.U32(context + 48) & 0x00100000u, 0x00100000u);
    uint64_t rip = dump.U64(context + 248);
    uint64_t rsp = dump.U64(context + 152);
    EXPECT_NE(rip, 0u);

    // The thread's stack slice lies just below and above its stack pointer.
    uint32_t threads = dump.Rva(kMinidumpThreadList);
    ASSERT_EQ(dump.U32(threads), 1u);
    // The 4 skips the thread count. Within the thread entry the stack's start address is at 24 and
    // its size at 32.
    uint64_t stackStart = dump.U64(threads + 4 + 24);
    uint32_t stackSize = dump.U32(threads + 4 + 32);
    EXPECT_GT(stackSize, 0u);
    EXPECT_LE(stackStart, rsp);
    // The slice is half-open, so its end must lie strictly above the stack pointer for the byte at
    // rsp to be included.
    EXPECT_GT(stackStart + stackSize, rsp);

    // The module list names the crashed program itself and holds the
    // instruction pointer in one of its modules.
    uint32_t modules = dump.Rva(kMinidumpModuleList);
    uint32_t count = dump.U32(modules);
    bool self = false;
    bool holdsRip = false;
    for (uint32_t i = 0; i < count; ++i) {
        // Module entries are 108 bytes long and follow the 4-byte count. In each, the base is at
        // 0, the image size at 8 and the rva of the name at 20.
        uint32_t m = modules + 4 + i * 108;
        uint64_t base = dump.U64(m);
        uint32_t size = dump.U32(m + 8);
        if (dump.String(dump.U32(m + 20)) == std::string(CRASH_CHILD))
            self = true;
        if (rip >= base && rip < base + size)
            holdsRip = true;
    }
    EXPECT_TRUE(self);
    EXPECT_TRUE(holdsRip);
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashDumpTest,
                         testing::Values(CrashCase{"segv", SIGSEGV}, CrashCase{"abort", SIGABRT},
                                         CrashCase{"bus", SIGBUS}, CrashCase{"ill", SIGILL},
                                         CrashCase{"fpe", SIGFPE}),
                         [](const testing::TestParamInfo<CrashCase>& info) {
                             // The scenario word becomes the test's name suffix, so it must be
                             // unique in the list and made of characters that GoogleTest accepts
                             // in names.
                             return std::string(info.param.how);
                         });

TEST(CrashReporter, TwoThreadsCrashingAtOnceLeaveOneWholeDump)
{
    // A race may not show in one run, so it is tried three times. Each round has its own Product,
    // so the count of one dump isn't affected by earlier rounds.
    for (int run = 0; run < 3; ++run) {
        Product product;
        std::string dumps = product.Dir(kInstallDirDumps);
        ChildRun child = RunCrashChild({"setup", product.prefix, "threads"});
        ASSERT_TRUE(WIFSIGNALED(child.status)) << child.status;
        EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
        std::vector<std::string> names = Dumps(dumps);
        ASSERT_EQ(names.size(), 1u) << "run " << run;
        Minidump dump(dumps + "/" + names[0]);
        ASSERT_TRUE(dump.valid);
        EXPECT_THAT(dump.streams, testing::Contains(testing::Key(kMinidumpProductStream)));
        EXPECT_EQ(dump.U32(dump.Rva(kMinidumpException) + 8), static_cast<uint32_t>(SIGSEGV));
    }
}

TEST(CrashReporter, SettingsNameTheProductAndTheDumpFolder)
{
    Product product;
    ChildRun run = RunCrashChild({"setup", product.prefix, "exit"});
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    // The expected Inspector path is built from the crash program's own directory, so the test
    // doesn't depend on where the build puts it.
    std::string folder = std::filesystem::path(CRASH_CHILD).parent_path();
    EXPECT_EQ(run.out, folder + "/Inspector\n/usr/bin/true\nProduct\n6.5.432\nurl\n" +
                           product.Dir(kInstallDirDumps) + "\n");
    EXPECT_THAT(Dumps(product.Dir(kInstallDirDumps)), testing::IsEmpty());

    // With "-" in place of a prefix, the folder line is expected to be /tmp.
    ChildRun bare = RunCrashChild({"setup", "-", "exit"});
    EXPECT_THAT(bare.out, testing::EndsWith("\nurl\n/tmp\n"));
}

TEST(CrashReporter, ALinkedOrMissingDumpFolderGetsNoDump)
{
    Product product;
    std::string dumps = product.Dir(kInstallDirDumps);
    std::string elsewhere = product.prefix + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    // remove deletes an empty directory but not a filled one, so the fresh folder must be empty
    // for the link to take its place.
    std::filesystem::remove(dumps);
    std::filesystem::create_directory_symlink(elsewhere, dumps);
    ChildRun run = RunCrashChild({"setup", product.prefix, "segv"});
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    EXPECT_THAT(Dumps(elsewhere), testing::IsEmpty());

    // remove acts on the link itself and leaves its target alone. A regular file then stands where
    // the folder was, and the child must still die of a signal.
    std::filesystem::remove(dumps);
    product_test::WriteBytes(dumps, {'x'});
    run = RunCrashChild({"setup", product.prefix, "abort"});
    EXPECT_TRUE(WIFSIGNALED(run.status));
}

TEST(CrashReporter, ALinkOnTheWayToTheDumpFolderGetsNoDump)
{
    Product product;
    const std::filesystem::path dumps = product.Dir(kInstallDirDumps);
    const std::filesystem::path parent = dumps.parent_path();
    const std::filesystem::path moved = parent.string() + ".real";
    // The parent moves away first, then a link takes its old name. The dump path still resolves
    // and its last part is a real directory; only a component before it is a link.
    std::filesystem::rename(parent, moved);
    std::filesystem::create_directory_symlink(moved, parent);
    ChildRun run = RunCrashChild({"setup", product.prefix, "segv"});
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    EXPECT_THAT(Dumps((moved / dumps.filename()).string()), testing::IsEmpty());
}

TEST(CrashReporter, ADumpThatCannotBeWrittenWholeIsNotLeft)
{
    Product product;
    ChildRun run = RunCrashChild({"setup", product.prefix, "full"});
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
    // The failed write must neither change the signal that ends the child nor leave a partial file
    // behind.
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    EXPECT_THAT(Dumps(product.Dir(kInstallDirDumps)), testing::IsEmpty());
}

TEST(CrashReporter, AProgramWithoutInfoPlistGetsNone)
{
    // The test program's own folder has no Info.plist.
    eventlog_test::ChildOutput out = eventlog_test::RunChild([] {
        // The setup runs in a forked child, so the settings it makes don't reach the test process.
        // The null check comes back as the exit code.
        SetupCrashReporter("test", nullptr);
        return CrashReporterSettings() == nullptr ? 0 : 1;
    });
    EXPECT_TRUE(out.Exited(0));
}

} // namespace
