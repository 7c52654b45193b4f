/*
 * Runs ParseUrl over texts it must split and texts it must refuse. Accepted texts start from a
 * zeroed DownloadUrl and are compared field by field. Refused ones start from a URL that is
 * already parsed, so that a partial write shows up. The host and file limits are tested from both
 * sides: 255 characters fit, 256 do not.
 */
#include "updater/downloader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct UrlCase
{
    std::string text;
    uint32_t kind;
    std::string host;
    std::string dir;
    std::string file;
};

TEST(ParseUrlTest, SplitsKindHostDirectoryAndFile)
{
    // Network kinds come out with forward slashes and file kinds with backslashes, whichever the
    // text used: "http:\\h\a\b.ver" gives host "h", directory "/a/" and file "b.ver". The
    // directory keeps its closing slash, and here it is empty only where nothing follows the host.
    const std::vector<UrlCase> cases = {
        {"http://server:8080/a/b/update.ver", kUpdUrlHttp, "server:8080", "/a/b/", "update.ver"},
        {"HTTPS://updates.example", kUpdUrlHttps, "updates.example", "", ""},
        {"hTtP://h/", kUpdUrlHttp, "h", "/", ""},
        {"http://h/file.nup", kUpdUrlHttp, "h", "/", "file.nup"},
        {"http://[::1]:8443/upd/x.nup", kUpdUrlHttp, "[::1]:8443", "/upd/", "x.nup"},
        {"https://[::1]/x.nup", kUpdUrlHttps, "[::1]", "/", "x.nup"},
        {"https://[fe80::1%25eth0]:443/d/e/", kUpdUrlHttps, "[fe80::1%25eth0]:443", "/d/e/", ""},
        {"http:\\\\h\\a\\b.ver", kUpdUrlHttp, "h", "/a/", "b.ver"},
        {"ftp://mirror/pub/f", kUpdUrlFtp, "mirror", "/pub/", "f"},
        {"D:\\dir\\file", kUpdUrlFile, "", "D:\\dir\\", "file"},
        {"//server/share/x.nup", kUpdUrlFile, "", "\\\\server\\share\\", "x.nup"},
        {"\\\\server\\share\\x.nup", kUpdUrlFile, "", "\\\\server\\share\\", "x.nup"},
        {"file:/var/upd/", kUpdUrlFile, "", "\\var\\upd\\", ""},
        {"http://" + std::string(255, 'h') + "/", kUpdUrlHttp, std::string(255, 'h'), "/", ""},
        {"http://h/" + std::string(255, 'f'), kUpdUrlHttp, "h", "/", std::string(255, 'f')},
    };
    for (const UrlCase& c : cases) {
        DownloadUrl url{};
        ASSERT_TRUE(ParseUrl(c.text.c_str(), &url)) << c.text;
        EXPECT_EQ(url.kind, c.kind) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.dir, c.dir) << c.text;
        EXPECT_EQ(url.file, c.file) << c.text;
    }
}

// Refused texts leave the fields of the last URL in place.
TEST(ParseUrlTest, RefusesUnknownPrefixesAndPartsThatWouldBeCut)
{
    const std::vector<std::string> refused = {
        "/var/upd/update.ver",
        "",
        "update.ver",
        "gopher://h/x",
        "http:/h/x",
        "https:/",
        "http://" + std::string(256, 'h') + "/x",    // host one over
        "http://h/" + std::string(256, 'f'),         // file one over
        "http://h/" + std::string(1024, 'd') + "/x", // directory over
        "http://h/" + std::string(1040, 'a'),        // whole text over the buffer
        "//" + std::string(1040, 's'),               // prefixed text over the buffer
    };
    // Parsing a good URL first gives the four fields known values, so a refusal that had already
    // overwritten one of them would fail the checks below.
    for (const std::string& text : refused) {
        DownloadUrl url{};
        ASSERT_TRUE(ParseUrl("https://kept:1/d/f", &url));
        EXPECT_FALSE(ParseUrl(text.c_str(), &url)) << text.substr(0, 40);
        EXPECT_EQ(url.kind, kUpdUrlHttps);
        EXPECT_STREQ(url.host, "kept:1");
        EXPECT_STREQ(url.dir, "/d/");
        EXPECT_STREQ(url.file, "f");
    }
    EXPECT_FALSE(ParseUrl(nullptr, nullptr));
}

} // namespace
