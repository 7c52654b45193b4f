/*
 * Checks the lookup of the temporary folder, the creation of temporary files and folders, the
 * search for unique names and the detached start of a program, all on the real file system. Most
 * tests work below the fixture's root_ folder and change TMPDIR through a scoped object that puts
 * it back. The unique-name tests pass a callback that refuses each candidate and records it in the
 * shared list tried, so they can see which names were offered; that list is cleared before each
 * such call.
 */
#include "qal/qal_tempfile.h"

#include "qal/qal_exec_detached.h"
#include "qal/qal_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "qal_fs_fixture.h"

namespace {

using qaltest::LastClass;
using qaltest::LastCode;

// Sets or unsets TMPDIR for one test.
class TmpDirVariable
{
public:
    explicit TmpDirVariable(const char* value)
    {
        // The old value is copied into a string, because the pointer from getenv may no longer be
        // valid once the variable is changed.
        const char* old = getenv("TMPDIR");
        had = old != nullptr;
        if (had)
            saved = old;
        if (value != nullptr)
            setenv("TMPDIR", value, 1);
        else
            unsetenv("TMPDIR");
    }
    ~TmpDirVariable()
    {
        if (had)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    // Tells an unset variable from one set to an empty string, so the destructor can restore
    // either state exactly.
    bool had = false;
    std::string saved;
};

class QalTempFileTest : public qaltest::FsTest
{
};

// `prefix` followed by `count` characters of `allowed`, nothing more.
bool NameIs(const std::string& name, const std::string& prefix, size_t count, const char* allowed)
{
    // The length is checked first, so the search below covers exactly count characters. It starts
    // after the prefix, which may itself contain characters outside allowed.
    if (name.size() != prefix.size() + count || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return name.find_first_not_of(allowed, prefix.size()) == std::string::npos;
}

constexpr const char* kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

TEST_F(QalTempFileTest, TempDirComesFromTheEnvironment)
{
    char out[256];
    {
        // The inner scope ends before the next TmpDirVariable is made, so each object saves and
        // restores the real outer value.
        TmpDirVariable unset(nullptr);
        ASSERT_EQ(QalTempDir(out, sizeof out), 0);
        EXPECT_STREQ(out, "/tmp");
    }
    TmpDirVariable set(root_.c_str());
    ASSERT_EQ(QalTempDir(out, sizeof out), 0);
    EXPECT_EQ(std::string(out), root_);
    // Four bytes hold three characters and the terminator. A cut folder name still counts as
    // success here.
    ASSERT_EQ(QalTempDir(out, 4), 0);
    EXPECT_EQ(std::string(out), root_.substr(0, 3));
}

TEST_F(QalTempFileTest, TempFileInTmpWithoutTmpDir)
{
    TmpDirVariable unset(nullptr);
    char out[256];
    // With the mask at 0, the mode checked below is the one the call itself asked for. The mask
    // belongs to the whole process, so it is put back right after the call.
    mode_t old = umask(0);
    int fd = QalTempFileCreate("qal_temp_test", out, sizeof out, nullptr);
    umask(old);
    ASSERT_GE(fd, 0);
    std::string name = out;
    // The name is the prefix, a dot and six generated characters.
    EXPECT_TRUE(NameIs(name, "/tmp/qal_temp_test.", 6, kAlnum)) << name;
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    close(fd);
    // The file lies in /tmp, outside the fixture's folder, so the test removes it itself.
    EXPECT_EQ(unlink(out), 0);
}

TEST_F(QalTempFileTest, TempFilesAndFoldersInAGivenFolder)
{
    char out[512];
    ASSERT_EQ(QalTempFileName("name", out, sizeof out, root_.c_str()), 0);
    EXPECT_EQ(std::string(out).rfind(root_ + "/name.", 0), 0u) << out;
    EXPECT_TRUE(Exists(out));

    // The folder is given with a trailing slash here; the expected name shows that no second slash
    // is added.
    QalFile* file = QalTempFileOpen("open", out, sizeof out, (root_ + "/").c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::string(out).rfind(root_ + "/open.", 0), 0u) << out;
    ASSERT_EQ(QalFileWrite(file, "abc", 3), 3);
    // Writing left the position at 3, so it goes back to the start to read the same bytes.
    QalFileSeek(file, 0, 0);
    char buf[4] = {};
    EXPECT_EQ(QalFileRead(file, buf, 3), 3);
    EXPECT_STREQ(buf, "abc");
    QalFileClose(file);

    // On success the call returns the caller's own buffer, so the pointers are compared.
    ASSERT_EQ(QalTempDirCreate("dir", out, sizeof out, root_.c_str()), out);
    struct stat st;
    ASSERT_EQ(stat(out, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    EXPECT_EQ(QalTempDirCreate("dir", out, sizeof out, Path("missing").c_str()), nullptr);
    EXPECT_EQ(QalTempFileCreate("x", out, 8, root_.c_str()), -1) << "a cut name has no template";
}

TEST_F(QalTempFileTest, UniqueFileCreateMakesTheFolderAndAnEmptyFile)
{
    // %08x prints eight lower-case hex digits, which NameIs checks. The second call uses the same
    // pattern and must move on to a name that is still free.
    std::string pattern = Path("a/b") + "/item_%08x";
    char first[512], second[512];
    ASSERT_EQ(QalUniqueFileCreate(pattern.c_str(), first, sizeof first), 0);
    ASSERT_EQ(QalUniqueFileCreate(pattern.c_str(), second, sizeof second), 0);
    EXPECT_TRUE(NameIs(first, Path("a/b") + "/item_", 8, "0123456789abcdef")) << first;
    EXPECT_STRNE(first, second);
    EXPECT_EQ(Read(first), "");
    EXPECT_EQ(Read(second), "");
}

std::vector<std::string> tried;
// Answering -1 tells the search that this candidate could not be used, so it goes on to the next.
int Refuse(const char* path)
{
    tried.push_back(path);
    return -1;
}

TEST_F(QalTempFileTest, UniqueNameGivesUpAfter32CandidatesStepByStep)
{
    tried.clear();
    std::string pattern = root_ + "/n%u";
    char out[512];
    EXPECT_EQ(QalUniqueName(pattern.c_str(), out, sizeof out, Refuse), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(LastClass(), QAL_ERRCLASS_QAL);
    EXPECT_EQ(LastCode(), QAL_ERR_ALREADY_EXISTS);
    ASSERT_EQ(tried.size(), 32u);

    // Candidates advance by the XOR of the process id's bytes, signed.
    uint32_t pid = static_cast<uint32_t>(getpid());
    // A process id of 0x1234 gives 0x34 ^ 0x12 = 0x26, a step of 38. An id of 0xF1 gives -15 as a
    // signed byte, and 0x1212 gives 0, which is replaced by 1 so that the candidates differ.
    int32_t step = static_cast<int8_t>((pid ^ (pid >> 8) ^ (pid >> 16) ^ (pid >> 24)) & 0xFF);
    if (step == 0)
        step = 1;
    // Skips root_ and the two characters "/n" to reach the number.
    size_t prefix = root_.size() + 2;
    for (size_t i = 1; i < tried.size(); ++i) {
        uint32_t a = static_cast<uint32_t>(std::stoul(tried[i - 1].substr(prefix)));
        uint32_t b = static_cast<uint32_t>(std::stoul(tried[i].substr(prefix)));
        // The subtraction wraps as unsigned, so a step of -15 matches 4294967281, and a sequence
        // running past either end of the 32-bit range still compares equal.
        EXPECT_EQ(b - a, static_cast<uint32_t>(step));
    }

    tried.clear();
    // The buffer is too small for the name, so the call must fail before it offers any candidate.
    char small[8];
    EXPECT_EQ(QalUniqueName((root_ + "/n%u").c_str(), small, sizeof small, Refuse), -1);
    EXPECT_EQ(LastCode(), QAL_ERR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(tried.empty());
}

TEST_F(QalTempFileTest, UniqueNameWithoutAFolderUsesTheTempDir)
{
    TmpDirVariable set(root_.c_str());
    tried.clear();
    char out[512];
    // The pattern has no slash, so the candidates must land in the folder TMPDIR names.
    EXPECT_EQ(QalUniqueName("plain%x", out, sizeof out, Refuse), -1);
    ASSERT_FALSE(tried.empty());
    EXPECT_EQ(tried[0].rfind(root_ + "/plain", 0), 0u) << tried[0];
}

TEST_F(QalTempFileTest, UniqueNamePatternTakesOneUnsignedConversion)
{
    // These patterns have no conversion, more than one, or one that is not a plain unsigned int.
    // They must be refused before anything is done, since the number is printed through the
    // caller's format.
    const char* refused[] = {"n", "n%%", "n%s", "n%d", "n%u%x", "n%lu", "n%*u", "n%.*x", "n%n", "n%p", "n%",
                             "n%08", "%u%s", "n%c",
                             // Printing fails: a width or precision beyond INT_MAX.
                             "n%99999999999u", "%.99999999999x"};
    for (const char* name : refused) {
        tried.clear();
        // The old text shows that a refused pattern empties the buffer instead of leaving it
        // alone.
        char out[512] = "stale";
        std::string pattern = Path("made") + "/" + name;
        EXPECT_EQ(QalUniqueName(pattern.c_str(), out, sizeof out, Refuse), -1) << name;
        EXPECT_EQ(LastClass(), QAL_ERRCLASS_ERRNO) << name;
        EXPECT_EQ(static_cast<int>(LastCode()), EINVAL) << name;
        EXPECT_STREQ(out, "") << name;
        EXPECT_TRUE(tried.empty()) << name;
        // The folder must still be missing, which proves that the pattern is checked before
        // folders are made.
        EXPECT_NE(access(Path("made").c_str(), F_OK), 0) << name;
    }
    // Ending with 32 refused candidates and the already-exists error shows that the pattern itself
    // was accepted. A doubled percent sign is plain text and does not count as a conversion.
    const char* taken[] = {"n%u", "n%%%08x", "%#o-%%", "a%-5X", "b%.3u", "%+u"};
    for (const char* name : taken) {
        tried.clear();
        char out[512];
        EXPECT_EQ(QalUniqueName((root_ + "/" + name).c_str(), out, sizeof out, Refuse), -1) << name;
        EXPECT_EQ(LastCode(), QAL_ERR_ALREADY_EXISTS) << name;
        EXPECT_EQ(tried.size(), 32u) << name;
    }
}

TEST_F(QalTempFileTest, ExecDetachedStartsTheProgramInItsOwnGroup)
{
    std::string script = Path("run.sh");
    std::string out = Path("out");
    // The script splits its own /proc stat line into words and prints the first and fifth, its
    // process id and process group. It writes to a second name and renames it, so the awaited file
    // is complete as soon as it exists. The script starts with mode 0600, so the 0755 checked
    // below must come from the call.
    Write(script,
          "#!/bin/sh\nset -- $(cat /proc/$$/stat)\necho \"$1 $5\" > '" + out + ".tmp'\nmv '" + out +
              ".tmp' '" + out + "'\n",
          0600);
    // argv needs writable characters, hence a copy of the path.
    std::string arg0 = script;
    char* argv[] = {arg0.data(), nullptr};
    ASSERT_EQ(QalExecDetached(script.c_str(), argv), 0);
    struct stat st;
    ASSERT_EQ(stat(script.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The program is never waited for: look for its output for a while.
    for (int i = 0; i < 1000 && !Exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Exists(out));
    std::istringstream line(Read(out));
    long pid = 0, group = 0;
    line >> pid >> group;
    EXPECT_GT(pid, 0);
    // A process whose id equals its group id leads that group, so it has left the test's own
    // group.
    EXPECT_EQ(pid, group);
    EXPECT_NE(pid, getpid());
}

} // namespace
