#include "prestep2/config_converter.h"

#include "platform/config_syntax.h"
#include "qal/qal_fs_fixture.h"
#include "support/fixture_user_db.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const std::string kFixtures = PELKS_SOURCE_DIR "/tests/fixtures/prestep2";

// alice and carol are standard users, bob an admin, dave outside staff.
FixtureUserDatabase MakeUsers()
{
    return FixtureUserDatabase(
        {{"root", 0, 0}, {"alice", 501, 20}, {"bob", 502, 20}, {"carol", 503, 20}, {"dave", 504, 1000}},
        {{"wheel", 0, {"root"}}, {"staff", 20, {}}, {"admin", 80, {"root", "bob"}}});
}

Variable* String(const char* name, const char* text)
{
    return VariableNewString(name, strdup(text), false);
}

Variable* Bool(const char* name, bool value)
{
    return VariableNewBool(name, VariableBoxInt(value ? 1 : 0), false);
}

// The settings line of a variable, "NULL" for none; frees it.
std::string Line(Variable* var)
{
    if (var == nullptr)
        return "NULL";
    char* text = VariableToText(var);
    std::string line = text;
    free(text);
    VariableFree(var);
    return line;
}

class ConfigConverterTest : public qaltest::FsTest
{
protected:
    std::string Convert(const std::string& input, int* written)
    {
        std::string path = Path("pelks.cfg");
        Write(path, input);
        *written = 1;
        ConfigTree* config = ConvertConfiguration(path.c_str());
        if (config == nullptr)
            return "<not converted>";
        *written = WriteConfiguration(config, path.c_str());
        ListDestroy(config);
        return Read(path);
    }
};

// Every rename, deletion and converter, one small file pair each.
TEST_F(ConfigConverterTest, GoldenFilePairs)
{
    FixtureUserDatabase users = MakeUsers();
    std::vector<std::string> cases;
    for (const auto& entry : std::filesystem::directory_iterator(kFixtures))
        if (entry.path().extension() == ".cfg")
            cases.push_back(entry.path().stem());
    std::sort(cases.begin(), cases.end());
    ASSERT_EQ(cases.size(), 16u);
    testing::internal::CaptureStderr();
    for (const std::string& name : cases) {
        SCOPED_TRACE(name);
        int written = 0;
        EXPECT_EQ(Convert(Read(kFixtures + "/" + name + ".cfg"), &written),
                  Read(kFixtures + "/" + name + ".expected"));
        EXPECT_EQ(written, 0);
    }
    testing::internal::GetCapturedStderr();
}

TEST_F(ConfigConverterTest, CountryIdOfOneConversionDoesNotReachTheNext)
{
    FixtureUserDatabase users = MakeUsers();
    int written = 0;
    EXPECT_EQ(Convert("[global]\nprodact_country_id = 1\nprodact_filled = yes\n", &written), "[global]\n\n");
    EXPECT_EQ(Convert("[global]\nprodact_filled = yes\n", &written), "[global]\nprodact_filled = yes\n\n");
}

TEST_F(ConfigConverterTest, RejectedFilesAreNotConverted)
{
    const char* const inputs[] = {
        "[a]\nx = 1\n[a]\ny = 2\n", // duplicate section
        "[a]\nx = -1\n",            // a negative number
        "x = 1\n[a]\n",             // a variable outside any section
        "[a]\nnothing here\n",      // no '='
        "[a]\nx = \"open\n",        // unclosed quote
        "[a\n",                     // unclosed header
    };
    testing::internal::CaptureStderr();
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        int written = 0;
        EXPECT_EQ(Convert(input, &written), "<not converted>");
        EXPECT_EQ(Read(Path("pelks.cfg")), input);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Cannot allocate memory: confmend, cannot parse config file"), std::string::npos)
        << err;
}

TEST_F(ConfigConverterTest, LinkTargetIsReplacedAndTheLinkStays)
{
    std::string target = Path("real.cfg");
    std::string link = Path("link.cfg");
    Write(target, "[ftp]\nhuge_object_size = 1\n", 0640);
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(symlink("real.cfg", link.c_str()), 0);
    ConfigTree* config = ConvertConfiguration(link.c_str());
    ASSERT_NE(config, nullptr);
    ASSERT_EQ(WriteConfiguration(config, link.c_str()), 0);
    ListDestroy(config);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Read(target), "[ftp]\nscan_obj_max_size = 1\n\n");
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ConfigConverterTest, WriteRefusesWhatIsNotAFile)
{
    ConfigTree* config = ListCreate("raw", nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(WriteConfiguration(config, root_.c_str()), -1);
    EXPECT_EQ(WriteConfiguration(config, Path("missing/pelks.cfg").c_str()), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Cannot open file " + root_ + ": Is a directory"), std::string::npos) << err;
    EXPECT_NE(err.find("Cannot open file " + Path("missing/pelks.cfg") + ": No such file or directory"),
              std::string::npos)
        << err;
    EXPECT_FALSE(Exists(Path("missing")));
    ListDestroy(config);
}

TEST(ConvertersTest, BoolToAgentType)
{
    const char* texts[] = {"none", "kauth"};
    struct Case
    {
        Variable* var;
        const char* want;
    } cases[] = {
        {Bool("a", true), "a = \"kauth\""},
        {Bool("a", false), "a = \"none\""},
        {String("a", "yes"), "NULL"},
        {VariableNewInt64("a", VariableBoxInt64(1), false), "NULL"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Line(BoolToAgentType(texts, c.var)), c.want);
        VariableFree(c.var);
    }
    EXPECT_EQ(Line(BoolToAgentType(texts, nullptr)), "NULL");
}

TEST(ConvertersTest, CountryIdFlag)
{
    int flag = 0;
    Variable* filled = Bool("prodact_filled", true);
    EXPECT_EQ(Line(KeepFilledWithoutCountryId(&flag, filled)), "prodact_filled = yes");
    EXPECT_EQ(Line(NoteCountryId(&flag, filled)), "NULL");
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(Line(KeepFilledWithoutCountryId(&flag, filled)), "NULL");
    VariableFree(filled);
}

TEST(ConvertersTest, SamplesModeToBool)
{
    const char* enabled[] = {"add", "update", nullptr};
    SamplesModes modes{"none", enabled};
    struct Case
    {
        Variable* var;
        const char* want;
    } cases[] = {
        {String("s", "add"), "s = yes"}, {String("s", "update"), "s = yes"},
        {String("s", "none"), "s = no"}, {String("s", "ADD"), "s = no"},
        {String("s", ""), "s = no"},     {Bool("s", true), "s = yes"},
        {Bool("s", false), "s = no"},    {VariableNewInt64("s", VariableBoxInt64(3), false), "s = 3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Line(SamplesModeToBool(&modes, c.var)), c.want);
        VariableFree(c.var);
    }
}

TEST(ConvertersTest, FilterPrivilegedUsers)
{
    FixtureUserDatabase users = MakeUsers();
    struct Case
    {
        const char* list;
        const char* want;
    } cases[] = {
        {"root:alice:bob", "p = \"root:alice\""},
        {"carol:alice", "p = \"carol:alice\""},
        {"bob:dave:nobody", "p = \"\""},
        {"", "p = \"\""},
        {":::", "p = \"\""},
        {"alice:;rm -rf /:$(id)", "p = \"alice\""},
        {"Root:ALICE", "p = \"\""},
    };
    for (const Case& c : cases) {
        Variable* var = String("p", c.list);
        EXPECT_EQ(Line(FilterPrivilegedUsers(nullptr, var)), c.want) << c.list;
        VariableFree(var);
    }
    Variable* number = VariableNewInt64("p", VariableBoxInt64(1), false);
    EXPECT_EQ(Line(FilterPrivilegedUsers(nullptr, number)), "NULL");
    VariableFree(number);
}

} // namespace
