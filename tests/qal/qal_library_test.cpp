/*
 * Checks loading a shared library, looking up its symbols and unloading it, using a small test
 * library in QAL_TEST_LIB_DIR and the system's libutil. A load gives a handle, which goes to
 * QalDllSymbol for lookups and finally to QalDllUnload. Refused loads give null and leave a reason
 * in the last error, which is reset beforehand so that an old code cannot pass for a new one.
 */
#include "qal/qal_error.h"
#include "qal/qal_library.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kTestLib = std::string(QAL_TEST_LIB_DIR) + "/libqaltestlib";

int CallAnswer(void* handle)
{
    auto answer = reinterpret_cast<int (*)()>(QalDllSymbol(handle, "qal_test_lib_answer"));
    // A missing symbol becomes -1, so it fails the comparison with 42 instead of crashing on a
    // null call.
    return answer != nullptr ? answer() : -1;
}

TEST(QalDll, TheSuffixIsCompleted)
{
    for (const std::string& name : {kTestLib, kTestLib + ".so"}) {
        SCOPED_TRACE(name);
        void* handle = QalDllLoad(name.c_str(), 0);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(CallAnswer(handle), 42);
        QalDllUnload(handle);
    }
}

TEST(QalDll, BareNamesAreSearchedInTheLibraryDirectories)
{
    // Only the versioned file exists: found through the directory patterns.
    void* handle = QalDllLoad("libutil", 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(QalDllSymbol(handle, "forkpty"), nullptr);
    QalDllUnload(handle);

    handle = QalDllLoad("libutil.so.1", 0);
    ASSERT_NE(handle, nullptr);
    QalDllUnload(handle);
}

TEST(QalDll, FailuresGiveCode24)
{
    // A bare unknown name, a versioned file that does not exist, a missing file in an existing
    // folder and an overlong name must all end in the same code.
    const std::string names[] = {
        "libqal_no_such_library",
        kTestLib + ".so.9",
        std::string(QAL_TEST_LIB_DIR) + "/missing",
        std::string(2000, 'n'),
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name.substr(0, 80));
        QalSetLastError(0, 0);
        EXPECT_EQ(QalDllLoad(name.c_str(), 0), nullptr);
        EXPECT_EQ(QalGetErrorCode(), QAL_ERR_CANNOT_LOAD_LIBRARY);
    }
}

TEST(QalDll, NullArguments)
{
    QalSetLastError(0, 0);
    EXPECT_EQ(QalDllLoad(nullptr, 0), nullptr);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);
    QalSetLastError(0, 0);
    EXPECT_EQ(QalDllSymbol(nullptr, "x"), nullptr);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);
    void* handle = QalDllLoad(kTestLib.c_str(), 0);
    ASSERT_NE(handle, nullptr);
    QalSetLastError(0, 0);
    EXPECT_EQ(QalDllSymbol(handle, nullptr), nullptr);
    EXPECT_EQ(QalGetErrorCode(), QAL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(QalDllSymbol(handle, "no_such_symbol"), nullptr);
    QalDllUnload(handle);
    QalDllUnload(nullptr);
}

TEST(QalDllDeathTest, FlagsMustBeZero)
{
    EXPECT_DEATH(QalDllLoad(kTestLib.c_str(), 1), "ABORT: Shared/Library/QalOsApi/unix/dll : 19");
}

} // namespace
