/*
 * Checks the settings store that keeps name=value lines in data.txt: how values get their type,
 * what reaches the file and what a later open reads back. A store is opened on a folder, changed
 * in memory and written by UpdaterSettingsSave. Here the save is the last call on a store, and
 * reading back takes a new open. The file's raw text is often compared too, since order, spacing
 * and dropped entries are part of what is promised.
 */
#include "updater/updater_settings.h"

#include "updater/test_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

class Settings : public UpdTestDir
{
protected:
    // Takes the folder, not the file; the store finds data.txt in it by itself.
    UpdaterSettings* Open() { return UpdaterSettingsOpen(Path("data").c_str()); }
    std::string File() { return Read("data/data.txt"); }
};

TEST_F(Settings, MissingFileOpensEmptyAndSaveCreatesFolderAndFile)
{
    UpdaterSettings* store = Open();
    ASSERT_NE(store, nullptr);
    uint32_t value = 0;
    // A missing file or folder is no error on opening; the store just has no entries. Saving it
    // then creates an empty file, while an empty or null folder name gives no store at all.
    EXPECT_FALSE(UpdaterSettingsGetInt(store, "LastUpdate", &value));
    UpdaterSettingsSave(store);
    EXPECT_TRUE(Exists("data/data.txt"));
    EXPECT_EQ(File(), "");
    EXPECT_EQ(UpdaterSettingsOpen(""), nullptr);
    EXPECT_EQ(UpdaterSettingsOpen(nullptr), nullptr);
}

TEST_F(Settings, SetStringTypesAsTheReaderWould)
{
    // Digits become a number unless quoted, and 4k is 4 * 1024 = 4096. A number too large for a
    // signed 32-bit value stops at 0x7FFFFFFF. TRUE is turned into "yes", but "no" stays as it is,
    // and outer spaces are dropped.
    struct Case
    {
        const char* value;
        bool isInt;
        uint32_t number;
        const char* text; // NULL: not readable as text
    } cases[] = {
        {"1033", true, 1033, nullptr},
        {"sorinth", false, 0, "sorinth"},
        {"no", false, 0, "no"},
        {"TRUE", false, 0, "yes"},
        {"\"1033\"", false, 0, "1033"},
        {"4k", true, 4096, nullptr},
        {" Deferred ", false, 0, "Deferred"},
        {"99999999999", true, 0x7FFFFFFF, nullptr},
    };
    UpdaterSettings* store = Open();
    ASSERT_NE(store, nullptr);
    for (const Case& c : cases) {
        // Every row uses the same name, so each set must replace the value before it together with
        // its type.
        ASSERT_TRUE(UpdaterSettingsSetString(store, "UpdateServerGroup", c.value)) << c.value;
        uint32_t number = 0;
        char text[64] = "";
        EXPECT_EQ(UpdaterSettingsGetInt(store, "UpdateServerGroup", &number), c.isInt) << c.value;
        if (c.isInt) {
            EXPECT_EQ(number, c.number) << c.value;
        }
        EXPECT_EQ(UpdaterSettingsGetString(store, "UpdateServerGroup", text, sizeof text), c.text != nullptr)
            << c.value;
        if (c.text != nullptr) {
            EXPECT_STREQ(text, c.text) << c.value;
        }
    }
    // An unclosed quote, a line break in the value or an equals sign in the name could not be read
    // back from a name=value line, so the set is refused.
    EXPECT_FALSE(UpdaterSettingsSetString(store, "Bad", "\"unclosed"));
    EXPECT_FALSE(UpdaterSettingsSetString(store, "Bad", "two\nlines"));
    EXPECT_FALSE(UpdaterSettingsSetString(store, "a=b", "x"));
    // Four bytes hold three characters and the terminator. A text that is too long is cut and
    // still counts as read.
    char cut[4];
    ASSERT_TRUE(UpdaterSettingsSetString(store, "FailSafeServer", "http://fs.example"));
    EXPECT_TRUE(UpdaterSettingsGetString(store, "FailSafeServer", cut, sizeof cut));
    EXPECT_STREQ(cut, "htt");
    UpdaterSettingsSave(store);
}

TEST_F(Settings, WritesSortedByBytesAndReadsBack)
{
    UpdaterSettings* store = Open();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(UpdaterSettingsSetInt(store, "DefaultServerWeight0", 50));
    EXPECT_TRUE(UpdaterSettingsSetInt(store, "DefaultServerCount", 1));
    EXPECT_TRUE(UpdaterSettingsSetString(store, "DefaultServer0", "http://a.example/upd"));
    EXPECT_TRUE(UpdaterSettingsSetString(store, "groups", "sorinth"));
    EXPECT_TRUE(UpdaterSettingsSetString(store, "Enabled", "yes"));
    EXPECT_TRUE(UpdaterSettingsSetInt(store, "LastUpdate", -5));
    EXPECT_TRUE(UpdaterSettingsSetInt(store, "lastupdate", 7));
    UpdaterSettingsSave(store);
    // Byte order puts '0' before 'C' and 'W', and capitals before small letters. Names differ by
    // case, so LastUpdate and lastupdate are two entries.
    EXPECT_EQ(File(), "DefaultServer0=http://a.example/upd\n"
                      "DefaultServerCount=1\n"
                      "DefaultServerWeight0=50\n"
                      "Enabled=yes\n"
                      "LastUpdate=-5\n"
                      "groups=sorinth\n"
                      "lastupdate=7\n");

    store = Open();
    ASSERT_NE(store, nullptr);
    uint32_t value = 0;
    EXPECT_TRUE(UpdaterSettingsGetInt(store, "LastUpdate", &value));
    // The getter hands out unsigned values, so a stored -5 comes back as 4294967291.
    EXPECT_EQ(value, static_cast<uint32_t>(-5));
    EXPECT_TRUE(UpdaterSettingsGetInt(store, "lastupdate", &value));
    EXPECT_EQ(value, 7u);
    char text[64];
    EXPECT_TRUE(UpdaterSettingsGetString(store, "Enabled", text, sizeof text));
    EXPECT_STREQ(text, "yes");
    // A number is not readable as text; the type has to match the getter.
    EXPECT_FALSE(UpdaterSettingsGetString(store, "DefaultServerCount", text, sizeof text));
    UpdaterSettingsSave(store);
}

TEST_F(Settings, RemovedEntriesAndEmptyTextsLeaveTheFile)
{
    UpdaterSettings* store = Open();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(UpdaterSettingsSetInt(store, "SwitchUpdateGroupFinished", 0));
    EXPECT_TRUE(UpdaterSettingsSetString(store, "UpdateServerGroup", ""));
    EXPECT_TRUE(UpdaterSettingsSetString(store, "UpdateServerGroupOld", "Deferred"));
    EXPECT_TRUE(UpdaterSettingsSetString(store, "VerFileETAG_h.example", "abc"));
    char text[16] = "x";
    // In memory an empty text is a real entry, and the "x" in the buffer shows that it was copied.
    // It is not written on saving, so after the reopen below it is gone.
    EXPECT_TRUE(UpdaterSettingsGetString(store, "UpdateServerGroup", text, sizeof text));
    EXPECT_STREQ(text, "");
    EXPECT_TRUE(UpdaterSettingsRemove(store, "SwitchUpdateGroupFinished"));
    // Removing a name that is not there also succeeds.
    EXPECT_TRUE(UpdaterSettingsRemove(store, "NotThere"));
    uint32_t value;
    EXPECT_FALSE(UpdaterSettingsGetInt(store, "SwitchUpdateGroupFinished", &value));
    UpdaterSettingsSave(store);
    EXPECT_EQ(File(), "UpdateServerGroupOld=Deferred\nVerFileETAG_h.example=abc\n");

    store = Open();
    EXPECT_FALSE(UpdaterSettingsGetString(store, "UpdateServerGroup", text, sizeof text));
    EXPECT_TRUE(UpdaterSettingsGetString(store, "VerFileETAG_h.example", text, sizeof text));
    UpdaterSettingsSave(store);
}

TEST_F(Settings, TextsStayByteExact)
{
    // These would be changed or typed by UpdaterSettingsSetString: quotes, outer spaces, a number.
    // UpdaterSettingsSetText must bring each back unchanged after a save and a new open.
    const char* texts[] = {"\"5f1-3a\"", "W/\"x\"", "1033", "no", " spaced ", "a \"b\" c"};
    UpdaterSettings* store = Open();
    ASSERT_NE(store, nullptr);
    int i = 0;
    for (const char* t : texts)
        EXPECT_TRUE(UpdaterSettingsSetText(store, ("Text" + std::to_string(i++)).c_str(), t));
    UpdaterSettingsSave(store);
    store = Open();
    ASSERT_NE(store, nullptr);
    // The counter restarts so that the same names, Text0 to Text5, are built in the same order.
    i = 0;
    for (const char* t : texts) {
        char text[64] = "";
        EXPECT_TRUE(
            UpdaterSettingsGetString(store, ("Text" + std::to_string(i++)).c_str(), text, sizeof text))
            << t;
        EXPECT_STREQ(text, t);
    }
    UpdaterSettingsSave(store);
}

TEST_F(Settings, ReadingKeepsTheLaterValueAndStopsAtABadLine)
{
    // The section line is skipped, the second LastUpdate wins and the spaces around the equals
    // sign go. The line without an equals sign ends the reading, so After is never seen.
    Write("data/data.txt", "[ignored]\nLastUpdate=1\nLastUpdate=2\nName = spaced\nbroken line\nAfter=3\n");
    UpdaterSettings* store = Open();
    ASSERT_NE(store, nullptr);
    uint32_t value = 0;
    EXPECT_TRUE(UpdaterSettingsGetInt(store, "LastUpdate", &value));
    EXPECT_EQ(value, 2u);
    char text[16];
    EXPECT_TRUE(UpdaterSettingsGetString(store, "Name", text, sizeof text));
    EXPECT_STREQ(text, "spaced");
    EXPECT_FALSE(UpdaterSettingsGetInt(store, "After", &value));
    UpdaterSettingsSave(store);
    // A save writes only what was read, so the section line, the bad line and everything after it
    // disappear from the file.
    EXPECT_EQ(File(), "LastUpdate=2\nName=spaced\n");
}

TEST_F(Settings, ANameWithACommentMarkSurvivesASave)
{
    // The save keeps one space in front of each name, so no line begins with the comment mark. The
    // name itself is looked up without that space.
    Write("data/data.txt", "  ;odd = 1\n  #also=x\n");
    UpdaterSettingsSave(Open());
    EXPECT_EQ(File(), " #also=x\n ;odd=1\n");
    UpdaterSettings* store = Open();
    uint32_t value = 0;
    EXPECT_TRUE(UpdaterSettingsGetInt(store, ";odd", &value));
    EXPECT_EQ(value, 1u);
    UpdaterSettingsSave(store);
}

TEST_F(Settings, FailedSaveKeepsTheOldFile)
{
    Write("data/data.txt", "LastUpdate=1\n");
    // Run without privileges because root is not bound by the folder's permission bits, and the
    // save would then succeed.
    AsUnprivileged(dir_, [this] {
        UpdaterSettings* store = Open();
        ASSERT_NE(store, nullptr);
        EXPECT_TRUE(UpdaterSettingsSetInt(store, "LastUpdate", 2));
        // With only read and execute left, the existing file can be read but no file can be
        // created or renamed in the folder.
        std::filesystem::permissions(Path("data"),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        UpdaterSettingsSave(store);
        std::filesystem::permissions(Path("data"), std::filesystem::perms::owner_all);
        EXPECT_EQ(File(), "LastUpdate=1\n");
        // A single entry means that the failed save left no temporary file beside the old one.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("data")), {}), 1);
    });
}

TEST_F(Settings, SaveOverAFolderWritesNothing)
{
    // A folder in the file's place does not stop the store from opening. The save then fails
    // without a result to check, so the test looks at whether the folder is still there.
    std::filesystem::create_directories(Path("data/data.txt"));
    UpdaterSettings* store = Open();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(UpdaterSettingsSetInt(store, "LastUpdate", 2));
    UpdaterSettingsSave(store);
    EXPECT_TRUE(std::filesystem::is_directory(Path("data/data.txt")));
}

TEST(SettingsNull, NullStoreIsRefused)
{
    // Left unset because a refused call's output is not looked at; only the returned false counts.
    uint32_t value;
    char text[4];
    EXPECT_FALSE(UpdaterSettingsGetInt(nullptr, "a", &value));
    EXPECT_FALSE(UpdaterSettingsGetString(nullptr, "a", text, sizeof text));
    EXPECT_FALSE(UpdaterSettingsSetInt(nullptr, "a", 1));
    EXPECT_FALSE(UpdaterSettingsSetString(nullptr, "a", "b"));
    EXPECT_FALSE(UpdaterSettingsSetText(nullptr, "a", "b"));
    UpdaterSettingsSave(nullptr);
}

} // namespace
