// The program as its caller sees it: the answer on standard output, the exit
// status, standard error and the file afterwards.
#include "qal/qal_fs_fixture.h"
#include "runtime/config_loader.h"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uid_t kNobody = 65534;
const char* const kOk = "OK";
const char* const kError = "ERROR\n";
const char* const kFailureLine = "ERROR: cannot convert configuration.";

struct Answer
{
    std::string out;
    std::string err;
    int status = -1;
};

struct RunOptions
{
    bool asNobody = false;
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

// Reads both pipes to their ends without either one blocking the child.
void Drain(int outFd, int errFd, Answer* run)
{
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&run->out, &run->err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char chunk[4096];
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

// The build tree may sit below a folder only its owner can enter (a 0700
// home): a run as another user starts a copy of the program kept under /tmp.
class ReachableProgram
{
public:
    ReachableProgram()
    {
        char folder[] = "/tmp/prestep2_program.XXXXXX";
        if (mkdtemp(folder) == nullptr)
            return;
        folder_ = folder;
        path_ = folder_ + "/prestep2";
        int in = open(PRESTEP2_PATH, O_RDONLY | O_CLOEXEC);
        int out = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
        char chunk[65536];
        ssize_t n = 0;
        while (in >= 0 && out >= 0 && (n = read(in, chunk, sizeof chunk)) > 0)
            if (write(out, chunk, static_cast<size_t>(n)) != n)
                n = -1;
        if (in >= 0)
            close(in);
        if (out >= 0)
            close(out);
        if (in < 0 || out < 0 || n != 0 || chmod(folder_.c_str(), 0755) != 0 ||
            chmod(path_.c_str(), 0755) != 0)
            path_.clear();
    }
    ~ReachableProgram()
    {
        if (!folder_.empty()) {
            unlink((folder_ + "/prestep2").c_str());
            rmdir(folder_.c_str());
        }
    }
    // Empty when no copy could be made.
    const std::string& Path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

Answer RunPrestep2(const std::vector<std::string>& args, RunOptions options = {})
{
    ReachableProgram copy;
    std::string program = PRESTEP2_PATH;
    if (options.asNobody) {
        if (copy.Path().empty())
            return Answer{};
        program = copy.Path();
    }
    int out[2], err[2];
    Answer run;
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return run;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (options.asNobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(120);
        if (options.fileSizeLimit != RLIM_INFINITY) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    Drain(out[0], err[0], &run);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class Prestep2Test : public qaltest::FsTest
{
protected:
    Prestep2Test() { otherUsersReach_ = true; }
    void SetUp() override
    {
        FsTest::SetUp();
        ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
        config_ = Path("pelks.cfg");
    }

    // The answer is an error, the exit status 0, the failure line logged.
    void ExpectError(const Answer& run) const
    {
        EXPECT_EQ(run.out, kError);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(Has(run.err, kFailureLine)) << run.err;
    }

    // The folder's entries, sorted.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        DIR* dir = opendir(root_.c_str());
        while (dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.emplace_back(entry->d_name);
        closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string config_;
};

TEST_F(Prestep2Test, ConvertsInPlaceKeepingModeAndOwner)
{
    Write(config_, "# old\n[kac]\nagent_enabled = yes\n\n[icap]\nx = 1k\n", 0640);
    ASSERT_EQ(chmod(config_.c_str(), 0640), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(config_.c_str(), kNobody, kNobody), 0);
    }
    struct stat before;
    ASSERT_EQ(stat(config_.c_str(), &before), 0);

    Answer run = RunPrestep2({config_, "ignored", "arguments"});
    EXPECT_EQ(run.out, kOk);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Read(config_), "[fac]\nagent_type = \"kauth\"\n\n[icap]\nx = 1024\n\n");
    struct stat after;
    ASSERT_EQ(stat(config_.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_NE(after.st_ino, before.st_ino); // replaced, not rewritten
    EXPECT_EQ(Entries(), std::vector<std::string>{"pelks.cfg"});
}

TEST_F(Prestep2Test, AnEmptyFileStaysEmpty)
{
    Write(config_, "");
    Answer run = RunPrestep2({config_});
    EXPECT_EQ(run.out, kOk);
    EXPECT_EQ(Read(config_), "");
}

TEST_F(Prestep2Test, WithoutArgumentTheAnswerIsError)
{
    ExpectError(RunPrestep2({}));
}

TEST_F(Prestep2Test, MissingFileIsNotCreated)
{
    Answer run = RunPrestep2({config_});
    ExpectError(run);
    EXPECT_TRUE(Has(run.err, "0x15100059")) << run.err;
    EXPECT_FALSE(Exists(config_));
}

TEST_F(Prestep2Test, FolderIsRefused)
{
    ASSERT_EQ(mkdir(config_.c_str(), 0755), 0);
    ExpectError(RunPrestep2({config_}));
    struct stat st;
    ASSERT_EQ(lstat(config_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A pipe or a device in the file's place must neither block the converter
// nor be read without end; neither must a file beyond the loader's limit.
TEST_F(Prestep2Test, OnlyRegularFilesOfBoundedSizeAreRead)
{
    const std::string pipe = Path("pipe.cfg");
    const std::string zero = Path("zero.cfg");
    const std::string big = Path("big.cfg");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    Write(big, "[global]\n");
    ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(kConfigMaxFileBytes) + 1), 0);
    for (const std::string& path : {pipe, zero, big}) {
        SCOPED_TRACE(path);
        Answer run = RunPrestep2({path});
        ExpectError(run);
        EXPECT_TRUE(Has(run.err, "0x15100059")) << run.err;
    }
    struct stat st;
    ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The replacement goes through a new file in the folder: a caller who may
// write the folder but not the file must not have the file rewritten.
TEST_F(Prestep2Test, FileTheCallerMayNotWriteStaysAsItIs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user";
    const std::string input = "[ftp]\nhuge_object_accept = yes\n";
    Write(config_, input, 0444);
    ASSERT_EQ(chmod(config_.c_str(), 0444), 0);
    ASSERT_EQ(chown(config_.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(root_.c_str(), kNobody, kNobody), 0);
    Answer run = RunPrestep2({config_}, RunOptions{true});
    ExpectError(run);
    EXPECT_TRUE(Has(run.err, config_)) << run.err;
    EXPECT_EQ(Read(config_), input);
    ASSERT_EQ(chown(root_.c_str(), 0, 0), 0);
}

TEST_F(Prestep2Test, LinkedFileIsConvertedThroughTheLink)
{
    std::string target = Path("real.cfg");
    Write(target, "[ftp]\nhuge_object_accept = yes\n");
    ASSERT_EQ(symlink(target.c_str(), config_.c_str()), 0);
    EXPECT_EQ(RunPrestep2({config_}).out, kOk);
    EXPECT_EQ(Read(target), "[ftp]\nscan_obj_max_size_accepted = yes\n\n");
    struct stat st;
    ASSERT_EQ(lstat(config_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(Prestep2Test, FilesTheLoaderRejectsStayAsTheyAre)
{
    const char* const inputs[] = {
        "[global]\nx = 1\n[global]\n",      // duplicate section
        "[global]\nlimit = -5\n",           // a negative number
        "[global]\n  # indented comment\n", // not a comment, no '='
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        Write(config_, input);
        ExpectError(RunPrestep2({config_}));
        EXPECT_EQ(Read(config_), input);
    }
}

TEST_F(Prestep2Test, LongLinesAndNamesAreKeptWhole)
{
    std::string name(5000, 'n');
    std::string value(300000, 'v');
    Write(config_, "[" + name + "]\n" + name + " = \"" + value + "\"\n");
    EXPECT_EQ(RunPrestep2({config_}).out, kOk);
    EXPECT_EQ(Read(config_), "[" + name + "]\n" + name + " = \"" + value + "\"\n\n");
}

TEST_F(Prestep2Test, FailedWriteLeavesTheOriginalWhole)
{
    // Room for the original but not for its converted form.
    std::string input = "[icap]\n" + std::string(200, 'x') + " = 1G\n";
    Write(config_, input);
    Answer run = RunPrestep2({config_}, RunOptions{false, 64});
    ExpectError(run);
    EXPECT_TRUE(Has(run.err, "Cannot write to file " + config_)) << run.err;
    EXPECT_EQ(Read(config_), input);
    EXPECT_EQ(Entries(), std::vector<std::string>{"pelks.cfg"}); // no temporary left behind
}

TEST_F(Prestep2Test, UnreadableFileAnswersErrorAndStaysAsItIs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user";
    const std::string input = "[global]\npelks_user = \"x\"\n";
    Write(config_, input, 0600);
    Answer run = RunPrestep2({config_}, RunOptions{true});
    ExpectError(run);
    EXPECT_TRUE(Has(run.err, "0x15100059")) << run.err;
    EXPECT_EQ(Read(config_), input);
}

TEST_F(Prestep2Test, ReadableButNotWritableFolderAnswersError)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user";
    const std::string input = "[global]\npelks_user = \"x\"\n";
    Write(config_, input, 0666);
    ASSERT_EQ(chmod(config_.c_str(), 0666), 0);
    Answer run = RunPrestep2({config_}, RunOptions{true});
    ExpectError(run);
    EXPECT_TRUE(Has(run.err, "Cannot write to file " + config_)) << run.err;
    EXPECT_EQ(Read(config_), input);
}

} // namespace
