/*
 * Unpacks prepared packages in each mode and compares result codes, payload bytes and the files
 * left on disk. The fixture trusts a test root through the global NupTrustedKeyHook, which reads
 * `g_trusted` at the moment of the call, so a test can switch roots between packages. The
 * remaining tests cover the information file's contents and lifetime, file errors, and signature
 * checks with the built-in key or an explicit one.
 */
#include "updater/nup_package.h"
#include "updater/updater_result.h"

#include "platform/profile.h"
#include "updater/nup_test_roots.h"
#include "updater/test_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

class NupPackage : public UpdTestDir
{
protected:
    void SetUp() override
    {
        UpdTestDir::SetUp();
        // A failed ASSERT in SetUp skips the test body, so no test reaches the hook's at() lookup
        // without its root.
        ASSERT_EQ(Roots().count("root"), 1u) << "the fixtures were not made";
        NupTrustedKeyHook = TrustTestRoot;
        g_trusted = "root";
    }
    void TearDown() override
    {
        // Clears the global hook, or later tests in the process would go on trusting the test
        // root.
        NupTrustedKeyHook = nullptr;
        UpdTestDir::TearDown();
    }
    static std::string Package(const std::string& name)
    {
        return std::string(UPD_FIXTURES) + "/packages/" + name + ".nup";
    }
    // The bytes that unpacking must reproduce, read in binary so that nothing is translated.
    static std::string Payload(const std::string& name)
    {
        std::ifstream in(std::string(UPD_FIXTURES) + "/packages/" + name + ".payload", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Expected results of one package in three modes. The columns can differ in either direction:
// "no_info" fails when only the information is wanted but unpacks unchecked, while "bad_crc" gives
// its information and fails once the payload is read.
struct UnpackCase
{
    const char* package;
    uint32_t infoOnly;  // payload NULL
    uint32_t unchecked; // payload written, signature skipped
    uint32_t full;      // payload written, signature checked
};

TEST_F(NupPackage, EveryResultOfTheThreeModes)
{
    const UnpackCase cases[] = {
        {"good", kUpdOk, kUpdOk, kUpdOk},
        {"header_case", kUpdOk, kUpdOk, kUpdOk},
        {"gpg", kUpdOk, kUpdOk, kUpdOk},
        {"empty_payload", kUpdOk, kUpdOk, kUpdOk},
        {"signed_crc", kUpdOk, kUpdOk, kUpdOk},
        {"bad_crc", kUpdOk, kUpdNotPackage, kUpdNotPackage},
        {"marker_without_nul", kUpdNotPackage, kUpdNotPackage, kUpdNotPackage},
        {"raw_exact", kUpdOk, kUpdOk, kUpdSignatureFailed},
        {"raw_over", kUpdOk, kUpdNotPackage, kUpdNotPackage},
        {"raw_negative", kUpdOk, kUpdNotPackage, kUpdNotPackage},
        {"short_payload", kUpdOk, kUpdNotPackage, kUpdNotPackage},
        {"no_info", kUpdNotPackage, kUpdOk, kUpdSignatureFailed},
        {"bad_signature", kUpdOk, kUpdOk, kUpdSignatureFailed},
        {"other_root", kUpdOk, kUpdOk, kUpdSignatureFailed},
        {"other_user_id", kUpdOk, kUpdOk, kUpdSignatureFailed},
        {"info_outside_signed_data", kUpdOk, kUpdOk, kUpdSignatureFailed},
    };
    for (const UnpackCase& c : cases) {
        SCOPED_TRACE(c.package);
        // This package is signed under another root. The hook returns whichever root `g_trusted`
        // names, so the name has to be set before the calls.
        if (std::string(c.package) == "gpg")
            g_trusted = "gpg";
        else
            g_trusted = "root";
        std::string package = Package(c.package);
        EXPECT_EQ(NupPackageUnpack(package.c_str(), nullptr, nullptr, 0, 0), c.infoOnly);
        for (uint32_t skip : {1u, 0u}) {
            std::string out = Path(std::string(c.package) + (skip ? ".unchecked" : ".full"));
            uint32_t expected = skip ? c.unchecked : c.full;
            EXPECT_EQ(NupPackageUnpack(package.c_str(), out.c_str(), nullptr, 0, skip), expected) << skip;
            // Checking alone must agree with real unpacking in every row, since both go through
            // the same tests of payload and signature.
            EXPECT_EQ(NupPackageUnpack(package.c_str(), kNupCheckOnly, nullptr, 0, skip), expected) << skip;
            // An output file may remain only after success. A package that fails its signature
            // after the payload was unpacked must leave none behind.
            EXPECT_EQ(std::filesystem::exists(out), expected == kUpdOk) << skip;
            if (expected == kUpdOk) {
                EXPECT_EQ(Read(std::string(c.package) + (skip ? ".unchecked" : ".full")), Payload(c.package));
            }
        }
    }
}

TEST_F(NupPackage, InformationFileHoldsTheBlock)
{
    char info[1024];
    ASSERT_EQ(NupPackageUnpack(Package("header_case").c_str(), nullptr, info, sizeof info, 0), kUpdOk);
    ASSERT_NE(info[0], 0);
    // `info` receives the path of a temporary file, not the text itself; the profile calls below
    // read that file.
    EXPECT_NE(strstr(info, "/NSFX."), nullptr);
    char value[64];
    ProfileGetString("update_info", "filename", "", value, sizeof value, info);
    EXPECT_STREQ(value, "qm000_32.dat");
    EXPECT_EQ(ProfileGetInt("update_info", "build", 0, info), 1234);
    std::ifstream in(info, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The block is copied as written, with its odd capitals, while the lookups above find
    // "update_info" regardless of case. It stops before the data section.
    EXPECT_EQ(text.rfind("[UPDATE_Info]\r\n", 0), 0u);
    EXPECT_EQ(text.find("[Update_DATA]"), std::string::npos);
    IniCacheDrop(info);
    // A caller that asks for the path owns the file and has to remove it.
    std::filesystem::remove(info);
}

TEST_F(NupPackage, InformationFileRemovedWithoutAPathAndKeptOnFailureWithOne)
{
    std::string tmp = Path("tmp");
    std::filesystem::create_directories(tmp);
    // Points temporary files at an empty folder of this test, so a leftover is noticed at once.
    setenv("TMPDIR", tmp.c_str(), 1);
    EXPECT_EQ(NupPackageUnpack(Package("bad_crc").c_str(), kNupCheckOnly, nullptr, 0, 0), kUpdNotPackage);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    char info[1024];
    EXPECT_EQ(NupPackageUnpack(Package("bad_crc").c_str(), kNupCheckOnly, info, sizeof info, 0),
              kUpdNotPackage);
    // With a buffer for the path the file stays even though unpacking failed; without one, as
    // above, it is removed.
    EXPECT_TRUE(std::filesystem::exists(info));
    // Too small for the folder, the prefix and the unique part.
    char small[16] = "x";
    EXPECT_EQ(NupPackageUnpack(Package("good").c_str(), nullptr, small, sizeof small, 0), kUpdNoUnpackName);
    // The buffer held "x" before the call, so the empty text shows that a failure clears it.
    EXPECT_STREQ(small, "");
    // The environment belongs to the whole process, so later tests must not inherit this folder.
    unsetenv("TMPDIR");
}

TEST_F(NupPackage, OpenAndCreateFailures)
{
    EXPECT_EQ(NupPackageUnpack(Path("missing.nup").c_str(), nullptr, nullptr, 0, 0), kUpdCannotOpen);
    EXPECT_EQ(NupPackageUnpack(Package("good").c_str(), Path("no/dir/out").c_str(), nullptr, 0, 0),
              kUpdCannotCreate);
    // A folder opens but cannot be read.
    std::filesystem::create_directories(Path("folder.nup"));
    EXPECT_EQ(NupPackageUnpack(Path("folder.nup").c_str(), nullptr, nullptr, 0, 0), kUpdReadFailed);
    // Begins like a package and then ends. Reading it succeeds, so the answer is "not a package"
    // and not a read error.
    Write("short.nup", "[update_info]\r\n");
    EXPECT_EQ(NupPackageUnpack(Path("short.nup").c_str(), nullptr, nullptr, 0, 0), kUpdNotPackage);
    Write("empty.nup", "");
    EXPECT_EQ(NupPackageUnpack(Path("empty.nup").c_str(), kNupCheckOnly, nullptr, 0, 1), kUpdNotPackage);
}

TEST_F(NupPackage, BuiltInKeyRefusesTheTestRoot)
{
    // Without the hook the built-in key is used, which must refuse a package that the test root
    // accepts.
    NupTrustedKeyHook = nullptr;
    std::string out = Path("good.out");
    EXPECT_EQ(NupPackageUnpack(Package("good").c_str(), out.c_str(), nullptr, 0, 0), kUpdSignatureFailed);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_NE(NupSignatureVerify(Package("good").c_str()), 0u);
    // The key is passed directly, so this passes although the hook is off. The same file with the
    // "other" key gives 2, and a missing file gives 9.
    EXPECT_EQ(NupSignatureVerifyWithKey(Package("good").c_str(), &Roots().at("root").key), 0u);
    EXPECT_EQ(NupSignatureVerifyWithKey(Package("gpg").c_str(), &Roots().at("gpg").key), 0u);
    EXPECT_EQ(NupSignatureVerifyWithKey(Package("good").c_str(), &Roots().at("other").key), 2u);
    EXPECT_EQ(NupSignatureVerify(Path("missing.nup").c_str()), 9u);
}

} // namespace
