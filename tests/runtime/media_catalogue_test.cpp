/*
 * Checks a folder against its signed catalogue, a list of "name:digest" lines, where 1 means that
 * the signature and the listed files hold and 0 means anything else. The fixture builds a fresh
 * folder with three files, and CheckList signs a list with the test key, writes it as
 * media.catalogue and runs the check. The catalogue stays in the folder afterwards, so tests can
 * alter files and call the check again without signing anew.
 */
#include "runtime/media_catalogue.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/test_signer.h"

namespace fs = std::filesystem;

namespace {

// Gives the base64 text of the SHA-512 digest. The 64 bytes become 4 * 22 = 88 characters, and
// EVP_EncodeBlock adds a NUL that its return value leaves out, so 89 of the 100 bytes are used.
std::string DigestText(const std::string& body)
{
    uint8_t digest[64];
    unsigned len = 0;
    EVP_Digest(body.data(), body.size(), digest, &len, EVP_sha512(), nullptr);
    unsigned char text[100];
    int n = EVP_EncodeBlock(text, digest, static_cast<int>(len));
    return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n));
}

void WriteFile(const fs::path& path, const std::string& body)
{
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the data is on file before a
    // check reads it. An existing file is replaced, not appended to.
    std::ofstream(path, std::ios::binary) << body;
}

class MediaCatalogue : public ::testing::Test
{
protected:
    void SetUp() override
    {
        key = LoadTestKey();
        // The process id keeps test programs running side by side out of each other's folder.
        dir = fs::path(::testing::TempDir()) / ("media_" + std::to_string(getpid()));
        fs::remove_all(dir);
        WriteFile(dir / "readme.txt", "Read me first.\n");
        WriteFile(dir / "bin/tool.dat", std::string(300, 'T'));
        // A name that makes its line exactly 511 characters.
        longName = std::string(200, 'x') + "/" + std::string(511 - 1 - 88 - 201, 'y');
        // The name has 200 + 1 + 221 = 422 characters; with the colon and 88 digest characters
        // that makes 511. The slash splits it because a single path component is usually limited
        // to 255.
        WriteFile(dir / longName, "long");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Adds no line end, so that cases can choose LF, CR LF or none.
    std::string Line(const std::string& name, const std::string& body)
    {
        return name + ":" + DigestText(body);
    }
    std::string Readme() { return Line("readme.txt", "Read me first.\n"); }
    std::string Tool() { return Line("bin/tool.dat", std::string(300, 'T')); }
    std::string Long() { return Line(longName, "long"); }

    // Overwrites the catalogue of the previous call. The private half of the key signs, and the
    // check is given the public half alone.
    uint32_t CheckList(const std::string& list)
    {
        ByteVec signedFile = SignedFile(key, ByteVec(list.begin(), list.end()));
        std::ofstream(dir / "media.catalogue", std::ios::binary)
            .write(reinterpret_cast<const char*>(signedFile.data()), static_cast<long>(signedFile.size()));
        return MediaCatalogueCheckWithKey(dir.c_str(), &key.pub);
    }

    TestKey key;
    fs::path dir;
    std::string longName;
};

TEST_F(MediaCatalogue, FixtureFolderPassesWithTheTestKeyOnly)
{
    const std::string fixture = DsaFixturePath("media");
    EXPECT_EQ(MediaCatalogueCheckWithKey(fixture.c_str(), &key.pub), 1u);
    EXPECT_EQ(MediaCatalogueCheck(fixture.c_str()), 0u) << "signed by the test key, not the built-in one";
}

TEST_F(MediaCatalogue, ListedLines)
{
    // Guards the sums in SetUp: with another length, the cases about the 511-character limit would
    // no longer touch it.
    ASSERT_EQ(Long().size(), 511u);
    struct Case
    {
        const char* name;
        std::string list;
        uint32_t expect;
    };
    // A line is cut after 511 characters, so Long() followed directly by Readme() reads as two
    // good lines, while a lone "Z" left over is a line without a colon and fails. CR is skipped
    // even inside a name, and an empty list passes on its signature.
    const Case cases[] = {
        {"every file matches", Readme() + "\n" + Tool() + "\n", 1},
        {"empty list", "", 1},
        {"last line without LF", Readme() + "\n" + Tool(), 1},
        {"CR ignored", Readme() + "\r\n" + "bin/to\rol.dat:" + DigestText(std::string(300, 'T')) + "\r\n", 1},
        {"changed digest", Readme() + "\n" + Line("bin/tool.dat", "other") + "\n", 0},
        {"bad last line without LF", Readme() + "\n" + Line("bin/tool.dat", "other"), 0},
        {"missing file", Readme() + "\n" + Line("gone.txt", "") + "\n", 0},
        {"line without a colon", Readme() + "\nreadme.txt\n", 0},
        {"empty line before the end", Readme() + "\n\n" + Tool() + "\n", 0},
        {"a 511-character line ends at its LF", Long() + "\n" + Readme() + "\n", 1},
        {"a longer line goes on as the next line", Long() + Readme() + "\n", 1},
        {"the rest of a longer line is checked", Long() + "Z\n", 0},
        {"a folder is not a file", Line("bin", "") + "\n", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckList(c.list), c.expect) << c.name;
}

TEST_F(MediaCatalogue, ChangedOrMissingFilesAndCatalogues)
{
    // A passing start shows that the 0 after the next write comes from the changed file.
    ASSERT_EQ(CheckList(Readme() + "\n" + Tool() + "\n"), 1u);
    WriteFile(dir / "bin/tool.dat", std::string(300, 'T') + "!");
    EXPECT_EQ(MediaCatalogueCheckWithKey(dir.c_str(), &key.pub), 0u) << "changed file";
    WriteFile(dir / "bin/tool.dat", std::string(300, 'T'));
    ASSERT_EQ(MediaCatalogueCheckWithKey(dir.c_str(), &key.pub), 1u);
    fs::remove(dir / "readme.txt");
    EXPECT_EQ(MediaCatalogueCheckWithKey(dir.c_str(), &key.pub), 0u) << "missing file";

    // A signed catalogue whose list was changed afterwards.
    ByteVec bytes = ReadFileBytes((dir / "media.catalogue").string());
    bytes.back() ^= 1;
    std::ofstream(dir / "media.catalogue", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    EXPECT_EQ(MediaCatalogueCheckWithKey(dir.c_str(), &key.pub), 0u);
    fs::remove(dir / "media.catalogue");
    EXPECT_EQ(MediaCatalogueCheckWithKey(dir.c_str(), &key.pub), 0u) << "no catalogue";
    EXPECT_EQ(MediaCatalogueCheckWithKey(nullptr, &key.pub), 0u);
    EXPECT_EQ(MediaCatalogueCheck((dir / "nowhere").c_str()), 0u);
}

// A device or pipe put on the medium, as the catalogue or as a listed file,
// gives 0 at once: nothing waits for a writer or reads without end.
TEST_F(MediaCatalogue, DevicesAndPipesFailWithoutWaiting)
{
    ASSERT_EQ(access("/dev/zero", R_OK), 0) << "the test needs /dev/zero";
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    EXPECT_EQ(CheckList(Readme() + "\n" + Line("pipe", "") + "\n"), 0u) << "listed pipe";
    EXPECT_EQ(CheckList(Readme() + "\n" + Line("zero", "x") + "\n"), 0u) << "listed device";
    // The pipe and the link are still in the folder, but entries that the list does not name do
    // not matter.
    ASSERT_EQ(CheckList(Readme() + "\n"), 1u);

    // The old catalogue must go first, as create_symlink fails on an existing path. Removing the
    // link later deletes the link itself, not the device.
    fs::remove(dir / "media.catalogue");
    fs::create_symlink("/dev/zero", dir / "media.catalogue");
    EXPECT_EQ(MediaCatalogueCheckWithKey(dir.c_str(), &key.pub), 0u) << "catalogue is a device";
    fs::remove(dir / "media.catalogue");
    ASSERT_EQ(mkfifo((dir / "media.catalogue").c_str(), 0600), 0);
    EXPECT_EQ(MediaCatalogueCheckWithKey(dir.c_str(), &key.pub), 0u) << "catalogue is a pipe";
}

} // namespace
