/*
 * Checks a scrambled one-line mark that names a package: the name, "=" and a hexadecimal number
 * whose parity carries the flag, even and non-zero for set, odd for not set. The number is drawn
 * through the random hook, so the fixture pins that hook to a variable and each case can expect an
 * exact stored text. WritePlain and ReadPlain bypass the mark functions to plant or inspect that
 * text.
 */
#include "updater/package_mark.h"

#include "streams/scramble.h"
#include "updater/test_dir.h"
#include "updater/updater_hooks.h"
#include "updater/updater_result.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

uint32_t drawn = 0;
uint32_t Drawn()
{
    return drawn;
}

class PackageMark : public UpdTestDir
{
protected:
    void SetUp() override
    {
        UpdTestDir::SetUp();
        UpdaterRandomHook = Drawn;
    }
    void TearDown() override
    {
        // The hook is global and would outlive the test, so it is cleared here.
        UpdaterRandomHook = nullptr;
        UpdTestDir::TearDown();
    }
    // The text is taken by value because scrambling works in place on its bytes.
    void WritePlain(const std::string& name, std::string text)
    {
        ScrambledFileScramble(reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
        Write(name, text);
    }
    std::string ReadPlain(const std::string& name)
    {
        std::string text = Read(name);
        ScrambledFileDescramble(reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
        return text;
    }
};

TEST_F(PackageMark, WrittenMarksReadBackForTheirOwnNameOnly)
{
    struct Case
    {
        uint32_t draw;
        bool set;
        const char* stored;
    };
    // A draw of 0 must still give a set mark a non-zero even value.
    const Case cases[] = {{0x1235, true, "qal1A2B.nup=1234"}, {0x1234, false, "qal1A2B.nup=1235"},
                          {0, true, "qal1A2B.nup=2"}, {0, false, "qal1A2B.nup=1"}};
    std::string mark = Path("qal1A2B.nup.inf");
    for (const Case& c : cases) {
        drawn = c.draw;
        ASSERT_EQ(PackageMarkWrite(mark.c_str(), "qal1A2B.nup", c.set), kUpdOk);
        EXPECT_EQ(ReadPlain("qal1A2B.nup.inf"), c.stored);
        char name[32] = "unchanged";
        // The name is compared without regard to case, but the buffer receives the stored
        // spelling.
        EXPECT_EQ(PackageMarkRead(mark.c_str(), "QAL1a2b.NUP", name, sizeof name), c.set) << c.stored;
        EXPECT_STREQ(name, "qal1A2B.nup");
        EXPECT_FALSE(PackageMarkRead(mark.c_str(), "qal0000.nup", nullptr, 0)) << c.stored;
        // A null name skips the comparison, so the flag alone decides.
        EXPECT_EQ(PackageMarkRead(mark.c_str(), nullptr, nullptr, 0), c.set);
    }
    EXPECT_EQ(PackageMarkWrite("", "a", true), kUpdCannotOpen);
    EXPECT_EQ(PackageMarkWrite(Path("missing/x.inf").c_str(), "a", true), kUpdCannotOpen);
}

TEST_F(PackageMark, DamagedMarksReadAsNotSet)
{
    const char* texts[] = {"", "qal.nup", "qal.nup=0", "qal.nup=", "qal.nup=zz", "qal.nup=3"};
    for (const char* text : texts) {
        WritePlain("m.inf", text);
        EXPECT_FALSE(PackageMarkRead(Path("m.inf").c_str(), nullptr, nullptr, 0)) << text;
    }
    EXPECT_FALSE(PackageMarkRead(Path("none.inf").c_str(), nullptr, nullptr, 0));
    EXPECT_FALSE(PackageMarkRead(nullptr, nullptr, nullptr, 0));
    // A name too long for the caller's buffer is not copied.
    WritePlain("m.inf", "qal0001.nup=C");
    // "qal0001.nup" has 11 characters and needs 12 bytes with its terminator, one more than this
    // buffer. The answer is still true, since C is even and non-zero.
    char name[11] = "unchanged";
    EXPECT_TRUE(PackageMarkRead(Path("m.inf").c_str(), nullptr, name, sizeof name));
    EXPECT_STREQ(name, "unchanged");
}

TEST_F(PackageMark, ReadNameAnswers)
{
    struct Case
    {
        const char* text; // NULL: no file
        bool withName;
        bool withSize;
        uint32_t size;
        uint32_t result;
        // Too small a buffer reports 11, the length without the terminator, and so does a null
        // name buffer. When no name can be read, the caller's 50 stays.
        uint32_t sizeOut;
        const char* name;
    };
    const Case cases[] = {
        {"qal0001.nup=4", true, true, 12, kUpdOk, 12, "qal0001.nup"},
        {"qal0001.nup=4", true, true, 11, kUpdBufferTooSmall, 11, ""},
        {"qal0001.nup=4", true, true, 0, kUpdBufferTooSmall, 11, ""},
        {"qal0001.nup=4", false, true, 50, kUpdInvalidArgument, 11, ""},
        {"qal0001.nup=4", true, false, 0, kUpdInvalidArgument, 0, ""},
        {"", true, true, 50, kUpdNotPackage, 50, ""},
        {"no separator", true, true, 50, kUpdNotPackage, 50, ""},
        {nullptr, true, true, 50, kUpdCannotOpen, 50, ""},
    };
    for (const Case& c : cases) {
        // Without this the row that has no file would read the mark of the row before.
        std::filesystem::remove(Path("m.inf"));
        if (c.text != nullptr)
            WritePlain("m.inf", c.text);
        char name[64] = "";
        uint32_t size = c.size;
        EXPECT_EQ(PackageMarkReadName(Path("m.inf").c_str(), c.withName ? name : nullptr,
                                      c.withSize ? &size : nullptr),
                  c.result)
            << (c.text ? c.text : "(none)") << " " << c.size;
        if (c.withSize) {
            EXPECT_EQ(size, c.sizeOut) << c.size;
        }
        EXPECT_STREQ(name, c.name);
    }
}

TEST_F(PackageMark, InfPathIsThePackagePathAndSuffix)
{
    char out[32];
    // The path has 14 characters, ".inf" adds 4 and the terminator 1, so 19 is the smallest size
    // that works. At 18 the output is emptied, not cut short.
    EXPECT_TRUE(InfPathOf(out, 19, "/m/qal0001.nup"));
    EXPECT_STREQ(out, "/m/qal0001.nup.inf");
    EXPECT_FALSE(InfPathOf(out, 18, "/m/qal0001.nup"));
    EXPECT_STREQ(out, "");
}

} // namespace
