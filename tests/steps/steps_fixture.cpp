/*
 * Gives each test a folder of its own under /tmp, fills it and clears it away. The helpers take
 * names relative to that folder, so they work only after SetUp has set root_. StderrCapture swaps
 * descriptor 2 for a file and puts it back when destroyed, which also catches output of child
 * processes.
 */
#include "steps/steps_fixture.h"

#include "steps/safe_removal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void MakeParents(const std::string& path)
{
    // Starts after the leading slash: "/a/b/f" makes "/a" and "/a/b" but not "f". Results are
    // ignored, since most parents already exist.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
}

} // namespace

void StepsTest::SetUp()
{
    // mkdtemp writes the final name into this array, so it must be writable.
    char pattern[] = "/tmp/steps-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
}

void StepsTest::TearDown()
{
    // The removal under test copes with paths too long for nftw.
    RemoveTreeAt(AT_FDCWD, root_, root_, STDERR_FILENO);
}

void StepsTest::MakeFile(const std::string& relative, const std::string& content)
{
    MakeParents(Path(relative));
    std::ofstream(Path(relative)) << content;
    ASSERT_TRUE(Exists(relative)) << relative;
}

void StepsTest::MakeDir(const std::string& relative)
{
    // The added slash turns the last component into a parent, so it is created as well.
    MakeParents(Path(relative) + "/");
}

void StepsTest::MakeLink(const std::string& relative, const std::string& target)
{
    MakeParents(Path(relative));
    ASSERT_EQ(symlink(target.c_str(), Path(relative).c_str()), 0) << strerror(errno);
}

bool StepsTest::Exists(const std::string& relative) const
{
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing.
    return lstat(Path(relative).c_str(), &st) == 0;
}

std::string StepsTest::Read(const std::string& relative) const
{
    std::ifstream in(Path(relative));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

StepEntry StepsTest::Entry(const std::string& path, int32_t kind, int32_t scope, int32_t action,
                           int32_t quiet, int32_t fatal)
{
    StepEntry entry{};
    EXPECT_LT(path.size(), sizeof entry.path);
    // The last byte is left out of the copy and stays zero from the initialisation.
    strncpy(entry.path, path.c_str(), sizeof entry.path - 1);
    entry.kind = kind;
    entry.scope = scope;
    entry.action = action;
    entry.quiet = quiet;
    entry.fatal = fatal;
    return entry;
}

StderrCapture::StderrCapture(const std::string& path) : path_(path)
{
    // Flushes text buffered so far, so that it goes to the old target and not into the capture.
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(fd, STDERR_FILENO);
    close(fd);
}

StderrCapture::~StderrCapture()
{
    if (saved_ >= 0) {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
}

std::string StderrCapture::Text()
{
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
