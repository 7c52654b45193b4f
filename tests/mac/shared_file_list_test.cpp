/*
 * Checks the shared file list, which stores login items as desktop entry files in a folder. The
 * fixture makes a scratch directory with an App.app in it; tests insert that bundle through
 * Insert, then look at the files directly or through a snapshot. The remaining cases cover how the
 * folder is chosen and what is refused: symbolic links below a given prefix, linked entries and
 * oversized ones.
 */
#include "mac/shared_file_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Callback for nftw; a non-zero result from remove ends the walk early.
int RemoveOne(const char* path, const struct stat*, int, FTW*)
{
    return remove(path);
}

class SharedFileListTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array,
        // not a pointer to a literal.
        char pattern[] = "/tmp/file-list-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        mkdir((root_ + "/App.app").c_str(), 0755);
    }
    // FTW_DEPTH visits the contents before their directory, which must be empty to be removed.
    // FTW_PHYS does not follow links, so the links made by the tests are removed themselves and
    // not what they point to.
    void TearDown() override { nftw(root_.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

    // The caller owns the result and must release it. The length is given in bytes, and the last
    // argument says the path is not a directory.
    CFURLRef Url(const std::string& path)
    {
        return CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                                                       reinterpret_cast<const UInt8*>(path.c_str()),
                                                       static_cast<CFIndex>(path.size()), false);
    }
    // A folder that cannot be opened gives an empty result, the same as an empty one. The order is
    // whatever readdir yields, so callers should compare counts, not positions.
    std::vector<std::string> Names(const std::string& folder)
    {
        std::vector<std::string> names;
        if (DIR* dir = opendir(folder.c_str())) {
            while (dirent* e = readdir(dir)) {
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    names.push_back(e->d_name);
            }
            closedir(dir);
        }
        return names;
    }
    // Inserts App.app into the list last; whether an item came back.
    bool Insert(LSSharedFileListRef list)
    {
        CFURLRef url = Url(root_ + "/App.app");
        LSSharedFileListItemRef item = LSSharedFileListInsertItemURL(list, kLSSharedFileListItemLast, nullptr,
                                                                     nullptr, url, nullptr, nullptr);
        CFRelease(url);
        CFRelease(item);
        return item != nullptr;
    }

    std::string root_;
};

TEST_F(SharedFileListTest, EntryNamesThePathAndItsPlace)
{
    LSSharedFileListRef list = LSSharedFileListCreateInFolder((root_ + "/autostart").c_str());
    ASSERT_TRUE(Insert(list));
    // The same bundle again: it is added as a second entry and does not replace the first.
    ASSERT_TRUE(Insert(list));
    // The folder was made; nothing but the two entries is left in it.
    const std::vector<std::string> names = Names(root_ + "/autostart");
    ASSERT_EQ(names.size(), 2u);
    std::ifstream in(root_ + "/autostart/App.app.desktop");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[Desktop Entry]\nType=Application\nName=App.app\nExec=\"" + root_ +
                              "/App.app\"\nX-LoginItem-Path=" + root_ + "/App.app\nX-LoginItem-Order=0\n");

    CFArrayRef snapshot = LSSharedFileListCopySnapshot(list, nullptr);
    ASSERT_EQ(CFArrayGetCount(snapshot), 2);
    // Index 1 is the later insertion. Its order continues from 0 to 1, and its file name gets the
    // suffix -2 because App.app.desktop is taken.
    auto second = static_cast<const LSSharedFileListItemImpl*>(CFArrayGetValueAtIndex(snapshot, 1));
    EXPECT_EQ(second->order, 1);
    EXPECT_EQ(second->fileName, "App.app-2.desktop");
    CFRelease(snapshot);
    CFRelease(list);
}

TEST_F(SharedFileListTest, MissingFolderIsAnEmptyListAndUnknownTypeNone)
{
    LSSharedFileListRef list = LSSharedFileListCreateInFolder((root_ + "/none").c_str());
    CFArrayRef snapshot = LSSharedFileListCopySnapshot(list, nullptr);
    // A missing folder gives an array with no items, unlike the refused folder in the link test,
    // which gives null.
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(CFArrayGetCount(snapshot), 0);
    CFRelease(snapshot);
    CFRelease(list);
    const LSSharedFileListTypeImpl unknown{"unknown"};
    EXPECT_EQ(LSSharedFileListCreate(kCFAllocatorDefault, &unknown, nullptr), nullptr);
}

TEST_F(SharedFileListTest, SessionListLiesInTheHomeOfThePasswdEntry)
{
    const char* saved = getenv("HOME");
    // Copied, because the setenv below may invalidate the pointer that getenv returned.
    const std::string home = saved != nullptr ? saved : "";
    setenv("HOME", root_.c_str(), 1);
    LSSharedFileListRef list =
        LSSharedFileListCreate(kCFAllocatorDefault, kLSSharedFileListSessionLoginItems, nullptr);
    // Put back before the first assertion, so that a failure cannot leave HOME pointing at the
    // scratch directory.
    setenv("HOME", home.c_str(), 1);
    passwd* entry = getpwuid(getuid());
    // A user id without a passwd entry has no home to use: the list must then be null, with no
    // fallback to HOME.
    if (entry == nullptr) {
        EXPECT_EQ(list, nullptr);
        return;
    }
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->folder, std::string(entry->pw_dir) + "/.config/autostart");
    // The length marks the part of folder that is the home itself. With a home of /home/u, folder
    // is /home/u/.config/autostart and trustedLength is 7.
    EXPECT_EQ(list->trustedLength, strlen(entry->pw_dir));
    CFRelease(list);
    LSSharedFileListRef global =
        LSSharedFileListCreate(kCFAllocatorDefault, kLSSharedFileListGlobalLoginItems, nullptr);
    EXPECT_EQ(global->folder, "/etc/xdg/autostart");
    CFRelease(global);
}

TEST_F(SharedFileListTest, LinkBelowTheTrustedFolderIsNotFollowed)
{
    // A user's ~/.config that links elsewhere: nothing is written there.
    mkdir((root_ + "/home").c_str(), 0755);
    mkdir((root_ + "/elsewhere").c_str(), 0755);
    ASSERT_EQ(symlink((root_ + "/elsewhere").c_str(), (root_ + "/home/.config").c_str()), 0);
    // Filled by hand, since the prefix length has to end at the scratch home. It must come from
    // the heap because CFRelease disposes of it below.
    auto* list = new LSSharedFileListImpl;
    list->folder = root_ + "/home/.config/autostart";
    // The prefix ends before /.config, so the link is the first component below it.
    list->trustedLength = (root_ + "/home").size();
    EXPECT_FALSE(Insert(list));
    EXPECT_EQ(LSSharedFileListCopySnapshot(list, nullptr), nullptr);
    // Looks in the link's target: neither an entry nor an autostart folder may have been made
    // there.
    EXPECT_TRUE(Names(root_ + "/elsewhere").empty());

    // Without the link the folders are made and the entry written.
    unlink((root_ + "/home/.config").c_str());
    EXPECT_TRUE(Insert(list));
    EXPECT_EQ(Names(root_ + "/home/.config/autostart").size(), 1u);
    CFRelease(list);
}

TEST_F(SharedFileListTest, EntryThatIsALinkOrTooLargeIsNotRead)
{
    const std::string folder = root_ + "/autostart";
    mkdir(folder.c_str(), 0755);
    // The target carries the path key that the list itself writes, and the temporary stream closes
    // the file at the end of the statement, so it is complete before the link is made.
    std::ofstream(root_ + "/outside.desktop")
        << "[Desktop Entry]\nX-LoginItem-Path=" << root_ << "/App.app\n";
    ASSERT_EQ(symlink((root_ + "/outside.desktop").c_str(), (folder + "/linked.desktop").c_str()), 0);
    std::ofstream(folder + "/huge.desktop") << "[Desktop Entry]\nX-LoginItem-Path=" << root_ << "/App.app\n"
                                            << std::string(70000, '#');
    LSSharedFileListRef list = LSSharedFileListCreateInFolder(folder.c_str());
    CFArrayRef snapshot = LSSharedFileListCopySnapshot(list, nullptr);
    // Both files are passed over one by one: the snapshot as a whole still succeeds, with no
    // items.
    EXPECT_EQ(CFArrayGetCount(snapshot), 0);
    CFRelease(snapshot);
    CFRelease(list);
}

} // namespace
