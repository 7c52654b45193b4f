/*
 * Checks the extended attribute calls against the real file system. The tests write through one
 * route and read through the other: attributes set by the Qal functions are read back with
 * getxattr, and the lists are run over attributes made with setxattr. That way a mistake in
 * handling the "user." prefix cannot cancel itself out.
 */
#include "qal/qal_xattr.h"

#include "qal/qal_file.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "qal_fs_fixture.h"

namespace {

using qaltest::LastClass;
using qaltest::LastCode;
using qaltest::LastErrno;

class QalXattrTest : public qaltest::FsTest
{
protected:
    std::string Value(const std::string& path, const char* sysName)
    {
        char value[256];
        ssize_t n = getxattr(path.c_str(), sysName, value, sizeof value);
        return n < 0 ? "<none>" : std::string(value, static_cast<size_t>(n));
    }
};

TEST_F(QalXattrTest, BareNamesAreUserAttributes)
{
    QALTEST_NEED_XATTRS();
    std::string path = Path("f");
    Write(path, "");
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(QalFdSetXattr(fd, "color", "red", 3, 0), 0);
    EXPECT_EQ(Value(path, "user.color"), "red");
    ASSERT_EQ(QalPathSetXattr(path.c_str(), "user.size", "big", 3, 0), 0);
    EXPECT_EQ(Value(path, "user.size"), "big") << "a namespaced name is taken as it is";
    EXPECT_EQ(Value(path, "user.user.size"), "<none>");

    char buf[16];
    // The bare name finds the attribute that was stored under its full name above.
    EXPECT_EQ(QalFdGetXattr(fd, "size", buf, sizeof buf, 0), 3);
    EXPECT_EQ(std::string(buf, 3), "big");
    // With no buffer and size 0 the call only reports the length of the value.
    EXPECT_EQ(QalPathGetXattr(path.c_str(), "color", nullptr, 0, 0), 3);
    // From position 0 a buffer shorter than the value is an error, not a partial read.
    EXPECT_EQ(QalPathGetXattr(path.c_str(), "color", buf, 2, 0), -1);
    EXPECT_EQ(LastErrno(), ERANGE);

    EXPECT_EQ(QalFdRemoveXattr(fd, "color"), 0);
    EXPECT_EQ(QalPathGetXattr(path.c_str(), "color", buf, sizeof buf, 0), -1);
    EXPECT_EQ(LastErrno(), ENODATA);
    EXPECT_EQ(QalPathRemoveXattr(path.c_str(), "color"), -1);
    EXPECT_EQ(LastErrno(), ENODATA);
    EXPECT_EQ(QalPathRemoveXattr(path.c_str(), "size"), 0);
    EXPECT_EQ(Value(path, "user.size"), "<none>");
    close(fd);
}

TEST_F(QalXattrTest, PositionsReadAndRewriteAroundTheWholeValue)
{
    QALTEST_NEED_XATTRS();
    std::string path = Path("f");
    Write(path, "");
    ASSERT_EQ(QalPathSetXattr(path.c_str(), "v", "0123456789", 10, 0), 0);
    char buf[16];
    // From a later position a short buffer is filled instead: six bytes remain after position 4,
    // three are asked for and three come back.
    EXPECT_EQ(QalPathGetXattr(path.c_str(), "v", buf, 3, 4), 3);
    EXPECT_EQ(std::string(buf, 3), "456");
    EXPECT_EQ(QalPathGetXattr(path.c_str(), "v", buf, sizeof buf, 8), 2);
    // A position exactly at the end is valid and reads nothing.
    EXPECT_EQ(QalPathGetXattr(path.c_str(), "v", buf, sizeof buf, 10), 0);
    // The first 8 bytes are kept and the rest is replaced, so the value grows from 10 to 11 bytes.
    ASSERT_EQ(QalPathSetXattr(path.c_str(), "v", "XYZ", 3, 8), 0);
    EXPECT_EQ(Value(path, "user.v"), "01234567XYZ");
    // There is no old value to keep, so the three bytes before the position are filled with zeros.
    ASSERT_EQ(QalPathSetXattr(path.c_str(), "w", "ab", 2, 3), 0);
    EXPECT_EQ(Value(path, "user.w"), std::string("\0\0\0ab", 5));
    ASSERT_EQ(QalPathSetXattr(path.c_str(), "v", "new", 3, 0), 0);
    EXPECT_EQ(Value(path, "user.v"), "new") << "position 0 replaces the value";
}

TEST_F(QalXattrTest, HasXattrsCountsOnlyUserAttributes)
{
    QALTEST_NEED_XATTRS();
    std::string path = Path("f");
    Write(path, "");
    QalFile* file = QalFileOpen(path.c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(QalFileHasXattrs(file), 0);
    // Setting a trusted attribute takes privileges, so this check runs only where the call
    // succeeds.
    if (setxattr(path.c_str(), "trusted.mark", "1", 1, 0) == 0) {
        EXPECT_EQ(QalFileHasXattrs(file), 0);
    }
    ASSERT_EQ(setxattr(path.c_str(), "user.mark", "1", 1, 0), 0);
    EXPECT_EQ(QalFileHasXattrs(file), 1);
    QalFileClose(file);
}

TEST_F(QalXattrTest, ListHandsOutUserNamesWithoutThePrefix)
{
    QALTEST_NEED_XATTRS();
    std::string path = Path("f");
    Write(path, "");
    ASSERT_EQ(setxattr(path.c_str(), "user.one", "1", 1, 0), 0);
    ASSERT_EQ(setxattr(path.c_str(), "user.two", "22", 2, 0), 0);
    bool trusted = setxattr(path.c_str(), "trusted.hidden", "1", 1, 0) == 0;
    ASSERT_EQ(symlink(path.c_str(), Path("link").c_str()), 0);

    // Opening through the symlink must list the target's attributes and report the target's path,
    // not the link's.
    for (const std::string& opened : {path, Path("link")}) {
        SCOPED_TRACE(opened);
        QalXattrList* list = QalXattrListOpen(opened.c_str(), nullptr);
        ASSERT_NE(list, nullptr);
        // The file system promises no order for names, so they are compared as a set.
        std::set<std::string> names;
        const char* listPath = nullptr;
        const char* name = nullptr;
        while (QalXattrListNext(list, &listPath, &name) == 0) {
            names.insert(name);
            EXPECT_EQ(std::string(listPath), path);
        }
        // The loop ends on any failure; the EOF code proves that it was the end of the list and
        // not an error halfway.
        EXPECT_EQ(LastClass(), QAL_ERRCLASS_QAL);
        EXPECT_EQ(LastCode(), QAL_ERR_EOF);
        std::set<std::string> expected = {"one", "two"};
        EXPECT_EQ(names, expected) << (trusted ? "trusted names are left out" : "");
        EXPECT_EQ(QalXattrListClose(list), 0);
    }
}

TEST_F(QalXattrTest, ListOfADirectoryIsEmptyAndOfAPlainFileAbsent)
{
    QALTEST_NEED_XATTRS();
    std::string dir = Path("d");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(setxattr(dir.c_str(), "user.one", "1", 1, 0), 0);
    // The trailing slashes are there to be stripped from list->path.
    QalXattrList* list = QalXattrListOpen((dir + "//").c_str(), nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::string(list->path), dir);
    // The directory does have an attribute, yet the first step already reports the end.
    EXPECT_EQ(QalXattrListNext(list, nullptr, nullptr), -1);
    EXPECT_EQ(LastClass(), QAL_ERRCLASS_QAL);
    EXPECT_EQ(LastCode(), QAL_ERR_EOF);
    QalXattrListClose(list);

    std::string plain = Path("plain");
    Write(plain, "");
    // This value serves as a marker: if opening the plain file set an error, it would be
    // overwritten.
    QalSetErrorCode(QAL_ERR_NOTHING_TO_DO);
    EXPECT_EQ(QalXattrListOpen(plain.c_str(), nullptr), nullptr);
    EXPECT_EQ(LastCode(), QAL_ERR_NOTHING_TO_DO) << "no last error for a file without attributes";
    EXPECT_EQ(QalXattrListOpen(Path("missing").c_str(), nullptr), nullptr);
    EXPECT_EQ(LastErrno(), ENOENT);
    EXPECT_EQ(QalXattrListClose(nullptr), 0);
}

} // namespace
