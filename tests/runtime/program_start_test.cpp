/*
 * Runs ProgramInit, AssertHandler and CrashSwitchFile in child processes, because between them
 * they change process-wide state such as the environment, the locale and global pointers, or end
 * the process. A child answers through its exit code, through lines on standard error or through
 * files on disk, and the parent compares these with fixed expectations. Tests that need an
 * installation build a Product first and pass its prefix to the child. The crash report test
 * starts a separate program instead, since a real SIGSEGV has to end it.
 */
#include "runtime/program_start.h"

#include "base/abort.h"
#include "engine_double.h"
#include "event_log_child.h"
#include "platform/ipc_keys.h"
#include "product_fixture.h"
#include "runtime/confeng.h"
#include "runtime/os_version.h"
#include "runtime/osket.h"
#include "runtime/product_types.h"
#include "runtime/program_components.h"
#include "runtime/translator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <locale.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

using eventlog_test::ChildOutput;
using eventlog_test::RunChild;
using product_test::PkgIdBytes;
using product_test::Product;

// Each check a child makes is one line of its standard error.
void Say(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Gives the result code and the buffer as one line, such as "0 qav_mac". The buffer starts as
// "untouched", so a request that returns without writing shows up in the output.
std::string Text(uint32_t (*request)(char*, uint32_t))
{
    char buffer[256] = "untouched";
    uint32_t result = request(buffer, sizeof buffer);
    return std::to_string(result) + " " + buffer;
}

TEST(ProgramInit, AnswersEverySlotForAnInstalledProduct)
{
    Product product;
    product.PkgId(PkgIdBytes("UQAV_MAC"));
    ChildOutput out = RunChild([&] {
        engine_test::Double host;
        // The double and its call list exist only in the child, which is why the calls are printed
        // before it returns.
        host.loadsFrom = product.Dir(kInstallDirModules);
        ProgramInit("uninstaller", false, true, product.prefix.c_str(), nullptr, 0);
        Say("abort hook " + std::string(AbortHook == AssertHandler ? "set" : "unset"));
        Say("record " + std::string(CurrentProductInfo == ProductTypeRow(0) ? "row 1" : "other"));
        Say("daemon " + std::string(DaemonPath != nullptr ? DaemonPath : "NULL"));
        char words[32];
        std::snprintf(words, sizeof words, "%08x %08x", ProgramVersionWords[0], ProgramVersionWords[1]);
        Say(std::string("words ") + words);
        Say("data " + Text(EngineAppDataPath));
        Say("product " + Text(EngineAppProductName));
        Say("package " + Text(EngineAppPackageName));
        Say("type " + std::to_string(EngineAppType()));
        // The nines remain unless the slot really writes its outputs. The expected values come
        // from calling OsVersion directly, so the test does not depend on the system that runs it.
        uint32_t v[3] = {9, 9, 9};
        char os[70] = "";
        uint32_t expected[3] = {0, 0, 0};
        char expectedText[70] = "";
        if (!OsVersion(expected, expectedText, sizeof expectedText))
            std::strcpy(expectedText, "");
        uint32_t osResult = EngineAppOsVersion(&v[0], &v[1], &v[2], os, sizeof os);
        bool same = v[0] == expected[0] && v[1] == expected[1] && v[2] == expected[2] &&
                    std::strcmp(os, expectedText) == 0;
        Say("os " + std::to_string(osResult) + " " + (same ? "same" : "differs"));
        Say("osket " + std::to_string(EngineAppOsketAvailable()));
        uint32_t mask = 0;
        uint32_t maskResult = EngineAppModuleSelection(nullptr, &mask);
        Say("modules " + std::to_string(maskResult) + " " +
            std::to_string(mask == ComponentMask(nullptr) && mask != 0));
        // The wrappers open their modules from the module folder when first used.
        Say("supported " + std::to_string(RefOsketIsOsSupported("10.9")));
        Say("confeng " + std::to_string(RefConfengCloseSession()));
        // Asking whether the translator exists opens no module: the expected calls hold opens for
        // 30 and 38 only.
        Say("translator " + std::to_string(RefTranslatorExists()));
        for (const std::string& call : host.calls)
            Say("call " + call);
        return 0;
    });
    ASSERT_TRUE(out.Exited(0)) << out.err;
    std::string modules = product.Dir(kInstallDirModules);
    // "10.9" reaches the module as 0000090a: the major number 10 (0x0a) sits in the low byte and
    // the minor number 9 in the byte above it.
    EXPECT_EQ(out.err, "abort hook set\nrecord row 1\ndaemon " + product.Dir(kInstallDirSbin) +
                           "/pelks_daemon\nwords 01b00000 00060005\ndata 0 " + product.Dir(kInstallDirCache) +
                           "/data/\nproduct 0 PELK Vindo Security\npackage 0 qav_mac\ntype 1\nos 0 same\n"
                           "osket 0\nmodules 0 1\nsupported 1\nconfeng 0\ntranslator 1\ncall open 30 " +
                           modules + "\ncall supported ctx 0000090a\ncall open 38 " + modules +
                           "\ncall 21517 ctx 38\n");
}

// With a prefix that lacks the daemon, ProgramInit leaves the product record, the daemon path and
// both wrappers unset. A module folder given directly is enough to create the wrappers, even with
// an empty prefix.
TEST(ProgramInit, WithoutTheDaemonOnlyAModuleFolderMakesWrappers)
{
    Product product(false);
    product.PkgId(PkgIdBytes("UQAV_MAC"));
    ChildOutput out = RunChild([&] {
        CurrentProductInfo = nullptr;
        ProgramInit("uninstaller", false, true, product.prefix.c_str(), nullptr, 0);
        bool none = !RefOsketExists() && !RefTranslatorExists() && CurrentProductInfo == nullptr &&
                    DaemonPath == nullptr;
        char buffer[8] = "same";
        // Without a product record the text slots return 7000 and leave the buffer alone, so
        // "same" must survive. The type slot answers 4, where the installed product gives 1.
        bool slots = EngineAppProductName(buffer, sizeof buffer) == 7000 &&
                     EngineAppDataPath(buffer, sizeof buffer) == 7000 && std::strcmp(buffer, "same") == 0 &&
                     EngineAppType() == 4 && EngineAppOsketAvailable() == 7000;
        ProgramInit("uninstaller", false, true, "", "/modules", 0);
        bool made = RefOsketExists() && RefTranslatorExists() && EngineAppOsketAvailable() == 0;
        return none && slots && made ? 0 : 1;
    });
    EXPECT_TRUE(out.Exited(0)) << out.err;
}

TEST(ProgramInit, TmpdirIsCopiedOnlyWhenUnset)
{
    ChildOutput out = RunChild([] {
        setenv("PELKS_TMPDIR", "/pelks/tmp", 1);
        // Both variables are set for the first call, so an overwrite would replace /kept. Only
        // after the unsetenv may the second call copy PELKS_TMPDIR.
        setenv("TMPDIR", "/kept", 1);
        ProgramInit("uninstaller", false, false, "", nullptr, 0);
        bool kept = std::strcmp(std::getenv("TMPDIR"), "/kept") == 0;
        unsetenv("TMPDIR");
        ProgramInit("uninstaller", false, false, "", nullptr, 0);
        return kept && std::strcmp(std::getenv("TMPDIR"), "/pelks/tmp") == 0 ? 0 : 1;
    });
    EXPECT_TRUE(out.Exited(0));
}

TEST(ProgramInit, LocaleFallsBackToCUtf8)
{
    // A null result means that the system lacks en_US.UTF-8, which is the condition for the
    // fallback. A locale that is obtained here has to be freed before the skip.
    locale_t en = newlocale(LC_ALL_MASK, "en_US.UTF-8", nullptr);
    if (en != nullptr) {
        freelocale(en);
        GTEST_SKIP() << "en_US.UTF-8 is installed here, so the fallback is never taken";
    }
    ChildOutput out = RunChild([] {
        // Inherited values would hide the outcome, since an LC_CTYPE that is already set is kept.
        for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE", "LANGUAGE"})
            unsetenv(name);
        ProgramInit("uninstaller", true, false, "", nullptr, 0);
        // A null second argument only queries the locale, so this shows that the process locale
        // changed along with the variable.
        const char* ctype = std::setlocale(LC_CTYPE, nullptr);
        bool ok = std::getenv("LANG") == nullptr && std::getenv("LC_CTYPE") != nullptr &&
                  std::strcmp(std::getenv("LC_CTYPE"), "C.UTF-8") == 0 && ctype != nullptr &&
                  std::strcmp(ctype, "C.UTF-8") == 0;
        return ok ? 0 : 1;
    });
    EXPECT_TRUE(out.Exited(0));
}

TEST(ProgramInit, AnEarlierLcCtypeIsKept)
{
    locale_t en = newlocale(LC_ALL_MASK, "en_US.UTF-8", nullptr);
    if (en != nullptr) {
        freelocale(en);
        GTEST_SKIP() << "en_US.UTF-8 is installed here, so the fallback is never taken";
    }
    ChildOutput out = RunChild([] {
        unsetenv("LANG");
        unsetenv("LC_ALL");
        setenv("LC_CTYPE", "POSIX", 1);
        ProgramInit("uninstaller", true, false, "", nullptr, 0);
        return std::strcmp(std::getenv("LC_CTYPE"), "POSIX") == 0 && std::getenv("LANG") == nullptr ? 0 : 1;
    });
    EXPECT_TRUE(out.Exited(0));
}

TEST(AssertHandler, LogsTheBaseNameToSyslog)
{
    ChildOutput out = RunChild([] {
        AssertHandler("ABORT", "Src/lib/misc/getstring", 55);
        return 0;
    });
    ASSERT_TRUE(out.Exited(0));
    // The text's own line end leaves an empty capture line.
    EXPECT_THAT(out.lines, testing::ElementsAre("syslog|27|[ABORT: getstring : 55]", ""));
}

TEST(AssertHandler, IsTheAbortHookOfAFailedCheck)
{
    // The return type is spelled out because the body has no return statement: ExitCheck_ logs
    // through the hook and then ends the child with its third argument, 64.
    ChildOutput out = RunChild([]() -> int {
        AbortHook = AssertHandler;
        ExitCheck_("Src/lib/misc/inst_dirs", 138, 64);
    });
    EXPECT_TRUE(out.Exited(64));
    EXPECT_THAT(out.lines, testing::ElementsAre("syslog|27|[_EXIT: inst_dirs : 138]", ""));
}

// One run of CrashSwitchFile: the content before, the mode passed in and the content expected
// after it.
struct SwitchCase
{
    const char* before; // NULL: no file
    int mode;
    const char* after;
};

class CrashSwitchTest : public testing::TestWithParam<SwitchCase>
{
};

TEST_P(CrashSwitchTest, ChangesOnlyZeroAndOne)
{
    Product product;
    std::string path = product.Info() + "/bp";
    if (GetParam().before != nullptr)
        product_test::WriteBytes(
            path,
            std::vector<uint8_t>(GetParam().before, GetParam().before + std::strlen(GetParam().before)));
    ChildOutput out = RunChild([&] {
        CrashSwitchFile(GetInstallDirs(true, product.prefix.c_str()), GetParam().mode);
        return 0;
    });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_EQ(eventlog_test::ReadFile(path), GetParam().after);
}

// A 2 survives either mode, and a missing file gets content only for mode 1. "1x" with mode 0
// becomes a plain "0", so the rewrite drops the trailing character.
INSTANTIATE_TEST_SUITE_P(Switches, CrashSwitchTest,
                         testing::Values(SwitchCase{"0", 1, "1"}, SwitchCase{"1", 0, "0"},
                                         SwitchCase{"2", 0, "2"}, SwitchCase{"2", 1, "2"},
                                         SwitchCase{"1", 1, "1"}, SwitchCase{nullptr, 1, "1"},
                                         SwitchCase{nullptr, 0, ""}, SwitchCase{"1x", 0, "0"}),
                         [](const testing::TestParamInfo<SwitchCase>& info) {
                             return "case" + std::to_string(info.index);
                         });

// Starts the CRASH_CHILD program with both outputs discarded and returns its raw wait status,
// which callers must take apart with the W macros. The status stays -1 if the spawn fails.
int RunInitChild(const std::string& prefix, const char* how)
{
    std::vector<std::string> args = {CRASH_CHILD, "init", prefix, how};
    // argv points into the strings of args, so args must stay unchanged until the spawn is done.
    // The list has to end in a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

// Counts the entries of a directory without "." and "..", which readdir also returns: three
// entries give 1. A directory that can't be opened gives 0, and the check against 2 keeps the
// unsigned subtraction from wrapping.
size_t DumpCount(const std::string& dir)
{
    size_t n = 0;
    DIR* d = opendir(dir.c_str());
    while (d != nullptr && readdir(d) != nullptr)
        ++n;
    if (d != nullptr)
        closedir(d);
    return n >= 2 ? n - 2 : 0;
}

TEST(ProgramInit, TheSwitchFileDecidesOnCrashReports)
{
    for (const char* value : {"2", "1", "0", ""}) {
        // A new product for each value keeps an earlier dump out of the count.
        Product product;
        product_test::WriteBytes(product.Info() + "/bp",
                                 std::vector<uint8_t>(value, value + std::strlen(value)));
        int status = RunInitChild(product.prefix, "segv");
        // With reports on, the child must leave one dump and still die from SIGSEGV, so the
        // handler may not swallow the signal.
        bool wanted = value[0] == '1' || value[0] == '2';
        // Without our handler a sanitizer may end the process its own way.
        if (wanted)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << value;
        else
            EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << value;
        EXPECT_EQ(DumpCount(product.Dir(kInstallDirDumps)), wanted ? 1u : 0u) << value;
    }
}

} // namespace
