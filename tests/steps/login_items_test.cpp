/*
 * Exercises LoginItems on real folders under the test's root, one for the global list and one for
 * the session list, where each item is a file of its own. Tests add and remove through
 * makeStartupAtLoginEnabled, then look at the outcome twice: through the object's own query and by
 * counting the files in the folder. Messages are read from a capture of standard error. Together
 * the cases fix how paths are matched, which of several entries is removed and what is left alone.
 */
#include "steps/steps_fixture.h"

#include "steps/login_items.h"

#include <gmock/gmock.h>

#include <dirent.h>
#include <set>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;

class LoginItemsTest : public StepsTest
{
protected:
    void SetUp() override
    {
        StepsTest::SetUp();
        MakeDir("global");
        MakeDir("session");
        // The bundles are made up front because an item can be added only for a path that exists.
        for (const char* app : {"A.app", "B.app", "C.app"})
            MakeDir(app);
        items_ = LoginItems(Path("global"), Path("session"));
    }

    int Add(const std::string& app, bool first, bool global = false)
    {
        return items_.makeStartupAtLoginEnabled(Path(app).c_str(), true, global, first);
    }
    int Remove(const std::string& app, bool global = false)
    {
        return items_.makeStartupAtLoginEnabled(Path(app).c_str(), false, global, true);
    }
    bool Listed(const std::string& app) { return items_.isStartupAtLoginEnabled(Path(app).c_str()); }

    // Names come in readdir order, which is not the order of the list, so tests compare counts or
    // sets. Names with a leading dot are left out, and a folder that cannot be opened gives an
    // empty result.
    std::vector<std::string> Entries(const std::string& folder)
    {
        std::vector<std::string> names;
        DIR* dir = opendir(Path(folder).c_str());
        while (dirent* e = dir != nullptr ? readdir(dir) : nullptr) {
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        }
        if (dir != nullptr)
            closedir(dir);
        return names;
    }

    LoginItems items_;
};

TEST_F(LoginItemsTest, AddedItemIsListedAndRemovedAgain)
{
    StderrCapture err(Path("stderr"));
    EXPECT_EQ(Add("A.app", false), 0);
    EXPECT_TRUE(Listed("A.app"));
    EXPECT_FALSE(Listed("B.app"));
    EXPECT_EQ(Remove("A.app"), 0);
    EXPECT_FALSE(Listed("A.app"));
    EXPECT_TRUE(Entries("session").empty());
    // Read while the capture is still in place. The position number after "at position " is left
    // unchecked.
    const std::string log = err.Text();
    EXPECT_THAT(log, HasSubstr("] Adding '" + Path("A.app") +
                               "' to kLSSharedFileListSessionLoginItems at position "));
    EXPECT_THAT(log,
                HasSubstr("] Removing '" + Path("A.app") + "' from kLSSharedFileListSessionLoginItems\n"));
}

TEST_F(LoginItemsTest, SecondEntryOfAPathIsKeptAndOrderHolds)
{
    // Order: B first, then A twice at the end; removing A takes the first A.
    ASSERT_EQ(Add("A.app", false), 0);
    ASSERT_EQ(Add("B.app", true), 0);
    ASSERT_EQ(Add("A.app", false), 0);
    // Adding a path that is already listed makes another entry instead of merging, so A, B, A
    // gives three files.
    ASSERT_EQ(Entries("session").size(), 3u);
    EXPECT_EQ(Remove("A.app"), 0);
    EXPECT_EQ(Entries("session").size(), 2u);
    EXPECT_TRUE(Listed("A.app"));
    // Each removal takes a single entry, so it needs this second call before A is no longer
    // listed.
    EXPECT_EQ(Remove("A.app"), 0);
    EXPECT_FALSE(Listed("A.app"));
    EXPECT_TRUE(Listed("B.app"));
}

TEST_F(LoginItemsTest, FirstAndLastDecideWhichOfTwoEntriesGoesFirst)
{
    // Two entries for A: the one inserted first in the list is removed
    // first, whatever was inserted later.
    ASSERT_EQ(Add("A.app", false), 0);
    const std::vector<std::string> before = Entries("session");
    // Goes to the front of the list, ahead of the older entry, which makes it the one the removal
    // finds first.
    ASSERT_EQ(Add("A.app", true), 0);
    std::set<std::string> added;
    for (const std::string& name : Entries("session"))
        added.insert(name);
    // Taking out the old name leaves the name of the new file; exactly one must remain, or the
    // second add reused the first file.
    added.erase(before[0]);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(Remove("A.app"), 0);
    const std::vector<std::string> left = Entries("session");
    ASSERT_EQ(left.size(), 1u);
    // The survivor is the entry that was added earlier, so position and not age decides.
    EXPECT_EQ(left[0], before[0]);
}

TEST_F(LoginItemsTest, MissingPathFailsBeforeTheList)
{
    StderrCapture err(Path("stderr"));
    EXPECT_EQ(Add("Nowhere.app", false), 1);
    EXPECT_TRUE(Entries("session").empty());
    // Null and empty paths are refused with different messages, and the empty one is refused for a
    // removal as well.
    EXPECT_EQ(items_.makeStartupAtLoginEnabled(nullptr, true, false, false), 1);
    EXPECT_EQ(items_.makeStartupAtLoginEnabled("", false, false, false), 1);
    const std::string log = err.Text();
    EXPECT_THAT(log, HasSubstr("ERROR: stat on file '" + Path("Nowhere.app") +
                               "' failed. err=No such file or directory\n"));
    EXPECT_THAT(log, HasSubstr("ERROR: null path!\n"));
    EXPECT_THAT(log, HasSubstr("ERROR: fileURLWithPath for '' failed!\n"));
}

TEST_F(LoginItemsTest, RemovingWhatIsNotListedChangesNothing)
{
    // The item sits in the global list only. Removing another path there, or this path from the
    // session list, reports success and leaves the file.
    ASSERT_EQ(Add("A.app", false, true), 0);
    EXPECT_EQ(Remove("B.app", true), 0);
    EXPECT_EQ(Remove("A.app", false), 0);
    EXPECT_EQ(Entries("global").size(), 1u);
}

TEST_F(LoginItemsTest, EntriesThatCannotBeResolvedAreSkippedAndKept)
{
    ASSERT_EQ(Add("B.app", false), 0);
    ASSERT_EQ(Add("A.app", false), 0);
    // B's target goes; a malformed entry and one naming nothing sit beside.
    rmdir(Path("B.app").c_str());
    // The path line stands outside any group. If such a file were accepted, A would still count as
    // listed after its proper entry is removed.
    MakeFile("session/broken.desktop", "no group here\nX-LoginItem-Path=" + Path("A.app") + "\n");
    MakeFile("session/nothing.desktop", "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
    EXPECT_FALSE(Listed("B.app"));
    // Removing a path that no longer exists is not an error, unlike adding one, but B's entry
    // stays because it cannot be resolved to a match.
    EXPECT_EQ(Remove("B.app"), 0);
    EXPECT_EQ(Remove("A.app"), 0);
    EXPECT_FALSE(Listed("A.app"));
    // What remains is B's entry and the two files written by hand; only A's entry went.
    EXPECT_EQ(Entries("session").size(), 3u);
}

TEST_F(LoginItemsTest, PathsAreComparedCanonically)
{
    ASSERT_EQ(Add("A.app", false), 0);
    MakeLink("alias.app", Path("A.app"));
    EXPECT_TRUE(items_.isStartupAtLoginEnabled((Root() + "/session/../A.app").c_str()));
    EXPECT_TRUE(Listed("alias.app"));
    // The entry was made under the real name, and removing it through the link works because both
    // resolve to the same path.
    EXPECT_EQ(Remove("alias.app"), 0);
    EXPECT_FALSE(Listed("A.app"));
}

TEST_F(LoginItemsTest, ListThatCannotBeMadeFails)
{
    StderrCapture err(Path("stderr"));
    // A regular file stands where the lists' parent folder should be, so creating either folder
    // fails, even for root.
    MakeFile("plain", "x");
    LoginItems broken{Path("plain/global"), Path("plain/session")};
    EXPECT_EQ(broken.makeStartupAtLoginEnabled(Path("A.app").c_str(), true, true, false), 1);
    // The query has no error result: a list that cannot be read answers as not listed.
    EXPECT_FALSE(broken.isStartupAtLoginEnabled(Path("A.app").c_str()));
    EXPECT_THAT(err.Text(), HasSubstr("ERROR: adding '" + Path("A.app") +
                                      "' to 'kLSSharedFileListGlobalLoginItems' failed!\n"));
}

} // namespace
