/*
 * Checks the mapping from error numbers to texts at several levels: errno values, a class with a
 * code, engine result codes, and the last error of the calling thread. Tables of input and
 * expected text drive most of the checks, with C library texts as the reference where the mapping
 * should pass through. The fixture sets the localization bundle before each test, because one test
 * replaces it and thereby the cached texts. Pointer comparisons there tell static texts from
 * cached ones.
 */
#include "runtime/error_texts.h"

#include "qal/qal_error.h"
#include "runtime/localization.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <netdb.h>
#include <string>
#include <thread>

namespace {

// The general text expected for engine codes that have none of their own.
const char* const kCall = "Error in scanner call";

class ErrorTexts : public ::testing::Test
{
protected:
    // The bundle path is meant not to exist, so the expected texts don't depend on installed
    // translations.
    void SetUp() override { SetLocalizationBundle("/nonexistent/None.app", "Long", "Short"); }
};

TEST_F(ErrorTexts, ErrnoValues)
{
    struct Case
    {
        int err;
        const char* want;
    } cases[] = {
        {EPERM, "Operation not permitted"},  {ENOENT, "No such file or directory"},
        {ENOMEM, "Cannot allocate memory"},  {EACCES, "Permission denied"},
        {EFBIG, "File too large"},           {EADDRNOTAVAIL, "Cannot assign requested address"},
        {ETIMEDOUT, "Connection timed out"}, {ELOOP, "Too many levels of symbolic links"},
        {EHOSTDOWN, "Host is down"},         {ENOTEMPTY, "Directory not empty"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ErrnoText(c.err), c.want) << c.err;
    // These values are expected to give the C library's own text, 9999 standing for a number that
    // no errno uses.
    for (int err : {EAGAIN, EINTR, EPIPE, 9999}) {
        std::string got = ErrnoText(err); // an unknown value's text lasts until the next strerror
        EXPECT_EQ(got, strerror(err)) << err;
    }
}

TEST_F(ErrorTexts, ClassesOfTheLastError)
{
    // Resolver codes are negative in glibc, so the cast wraps them: EAI_NONAME, -2, arrives as
    // 0xFFFFFFFE. The rows of class 7 give one text for two unrelated codes, which shows that the
    // code doesn't matter there.
    struct Case
    {
        uint32_t errClass;
        uint32_t code;
        const char* want;
    } cases[] = {
        {QAL_ERRCLASS_ERRNO, ENOENT, "No such file or directory"},
        {QAL_ERRCLASS_RESOLVER, static_cast<uint32_t>(EAI_NONAME), "Host not found"},
        {QAL_ERRCLASS_RESOLVER, static_cast<uint32_t>(EAI_NODATA), "Host not found"},
        {QAL_ERRCLASS_RESOLVER, static_cast<uint32_t>(EAI_MEMORY), "Cannot allocate memory"},
        {QAL_ERRCLASS_QAL, 0, "Success"},
        {QAL_ERRCLASS_QAL, 5, "Last error unsupported"},
        {QAL_ERRCLASS_QAL, 11, "No such file or directory"},
        {QAL_ERRCLASS_QAL, 21, "Stream not ready"},
        {QAL_ERRCLASS_QAL, 24, "Cannot load library"},
        {QAL_ERRCLASS_QAL, 25, "Unknown error"},
        {QAL_ERRCLASS_QAL, 26, "Unknown error"},
        {QAL_ERRCLASS_QAL, 28, "Connection closed"},
        {QAL_ERRCLASS_QAL, 29, "Unknown error"},
        {QAL_ERRCLASS_QAL, 86, "Unknown error"},
        {QAL_ERRCLASS_QAL, 2003, "Scanner not found"},
        {QAL_ERRCLASS_ENGINE, 7001, "Module init"},
        {7, 2, "Cannot allocate memory"},
        {7, 12345, "Cannot allocate memory"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ErrorText(c.errClass, c.code), c.want) << c.errClass << "/" << c.code;
    // These expectations are taken from the C library at run time, so the test holds whatever
    // wording it uses.
    EXPECT_STREQ(ErrorText(QAL_ERRCLASS_QAL, 16), strerror(EAGAIN));
    EXPECT_STREQ(ErrorText(QAL_ERRCLASS_QAL, 17), strerror(EINTR));
    EXPECT_STREQ(ErrorText(QAL_ERRCLASS_RESOLVER, static_cast<uint32_t>(EAI_AGAIN)), gai_strerror(EAI_AGAIN));
}

TEST_F(ErrorTexts, EngineResultCodes)
{
    // Many rows sit on the edges of code ranges: 4999 gets the general text and 5000 its own,
    // while 7022 has a text and 7023 doesn't. A table shifted by one entry fails here. Different
    // codes may share a text, as 7010 and 7012 do.
    struct Case
    {
        uint32_t code;
        const char* want;
    } cases[] = {
        {0, "Success"},
        {1, kCall},
        {4999, kCall},
        {5000, "Sorinth error"},
        {5001, "Exception"},
        {5002, kCall},
        {6004, "Module changed"},
        {6008, "Module already attached"},
        {6009, kCall},
        {7010, "Invalid argument"},
        {7012, "Invalid argument"},
        {7022, "Connection timed out"},
        {7023, kCall},
        {7501, "Read error"},
        {8000, "Scanner is missing"},
        {9011, "Path not found"},
        {9499, kCall},
        {9500, "Session invalid type"},
        {10000, "Arch open"},
        {10021, "Arch too many levels"},
        {10022, kCall},
        {11001, "Cannot allocate memory"},
        {11009, "Packet not tree"},
        {11502, "Connection timed out"},
        {12012, "Action deferred"},
        {12202, "Action error register not fixed"},
        {13002, "Invalid firewall xml"},
        {14000, kCall},
        {14001, "No space left on device"},
        {14007, "Kesmar cache doesn't exist"},
        {14015, "Kesmar object rejected"},
        {15001, "No space left on device"},
        {16000, kCall},
        {16001, "FL reload modules exception"},
        {20000, kCall},
        {0xFFFFFFFFu, kCall},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ModuleErrorText(c.code), c.want) << c.code;
}

TEST_F(ErrorTexts, PlainTextsAreNotLocalised)
{
    // A plain text is a static literal; a key text comes from the cache,
    // which a new bundle replaces.
    const char* plain = ModuleErrorText(6004);
    // After the bundle changes, this pointer may be compared but not read, since the cache that
    // held its text has been replaced.
    const char* keyed = ModuleErrorText(0);
    SetLocalizationBundle("/nonexistent/None.app", nullptr, nullptr);
    // EXPECT_EQ on two char pointers compares addresses, not characters, which is what proves that
    // the literal itself came back. The text of the keyed entry needs the separate EXPECT_STREQ.
    EXPECT_EQ(ModuleErrorText(6004), plain);
    EXPECT_NE(ModuleErrorText(0), keyed);
    EXPECT_STREQ(ModuleErrorText(0), "Success");
}

TEST_F(ErrorTexts, LastErrorOfTheCallingThread)
{
    // A new thread keeps the errors set here away from the test's main thread. Each set replaces
    // the one before, and the class decides which mapping reads the code. The join makes the
    // checks finish before the test ends.
    std::thread([] {
        QalSetLastError(QAL_ERRCLASS_QAL, QAL_ERR_NOT_AVAILABLE);
        EXPECT_STREQ(LastErrorText(), "Last error unsupported");
        QalSetLastError(QAL_ERRCLASS_ERRNO, ENOTDIR);
        EXPECT_STREQ(LastErrorText(), "Not a directory");
        QalSetLastError(QAL_ERRCLASS_ENGINE, 16001);
        EXPECT_STREQ(LastErrorText(), "FL reload modules exception");
    }).join();
}

} // namespace
