/*
 * Drives Downloader against a live local nginx, and in one test through tinyproxy, and judges it
 * from both ends: by the result code and bytes it delivers, and by the requests the server logged.
 * The fixture starts the server, fills it with files whose bytes can be computed from their
 * offset, and hands the tests a downloader and a zeroed profile to adjust. Tests that look at
 * requests note the log's length first and then read only the lines after it. Some tests also
 * replace process-wide hooks, which the fixture puts back at the end.
 */
#include "updater/downloader.h"

#include "base/cbuffer.h"
#include "platform/profile.h"
#include "qal/qal_addr.h"
#include "qal/qal_ssl.h"
#include "updater/nup_package.h"
#include "updater/update_profile.h"
#include "updater/updater_events.h"
#include "updater/updater_net_ops.h"
#include "updater/updater_result.h"

#include "support/nginx_peer.h"
#include "support/tinyproxy_peer.h"
#include "updater/nup_test_roots.h"
#include "updater/test_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Large enough to be cut off part way: at the 32k per second of /slow/ the file takes about nine
// seconds (300000 / 32768).
constexpr uint64_t kFileSize = 300000;

// One line of the peer's access log.
struct Logged
{
    // nginx's serial number for the connection; two lines with the same value came over the same
    // one.
    std::string connection;
    std::string scheme;
    std::string method;
    std::string path;
    int status = 0;
    // Body bytes only, without headers, so a full GET of file.bin shows exactly kFileSize.
    uint64_t bytes = 0;
    // This and the two fields after it are request headers, empty when the request didn't carry
    // them.
    std::string range;
    std::string authorization;
    std::string updateId;
};

// The nine fields and their order must match the indices ReadLog uses. The '|' separator works as
// long as no logged value contains one.
const char* const kLogFormat = "log_format upd '$connection|$scheme|$request_method|$request_uri|$status|"
                               "$body_bytes_sent|$http_range|$http_authorization|$http_x_pelk_updateid';";

// With absolute_redirect off, nginx sends "/auth/file.bin" as written instead of putting scheme
// and host before it, so the client has to resolve it. The names between @ signs must be replaced
// by the peer's real ports before nginx reads the block.
std::string ServerBlock()
{
    return R"(
    access_log access.log upd;
    absolute_redirect off;
    location /upd/ { }
    location /slow/ { limit_rate 32k; }
    location /auth/ { auth_basic "updates"; auth_basic_user_file htpasswd; }
    location = /upd/moved.bin { return 302 file.bin; }
    location = /go/plain { return 302 http://127.0.0.1:@PLAIN_PORT@/upd/file.bin; }
    location = /go/tls { return 301 https://localhost:@PORT@/upd/file.bin; }
    location = /go/auth-here { return 302 /auth/file.bin; }
    location = /go/auth-elsewhere { return 302 http://localhost:@PLAIN_PORT@/auth/file.bin; }
    location = /go/ftp { return 302 ftp://127.0.0.1/file.bin; }
    location /loop/ { return 302 /loop/; }
    location /fail/ { return 503; }
)";
}

// The base fixture is set up first and torn down last, so its test directory is there for as long
// as the server and the downloader are.
class DownloaderTest : public UpdTestDir
{
protected:
    void SetUp() override
    {
        UpdTestDir::SetUp();
        QalSslSetCaFile((std::string(PELKS_TEST_CERT_DIR) + "/ca.pem").c_str());
        NginxPeer::Options options;
        // Http() needs the plain port and Https() the TLS one, so both are opened. IPv6 is only a
        // wish: tests ask peer_->ipv6() before they use [::1].
        options.tls = true;
        options.plainBeside = true;
        options.ipv6 = true;
        options.httpBlock = kLogFormat;
        options.serverBlock = ServerBlock();
        peer_ = std::make_unique<NginxPeer>(options);
        ASSERT_TRUE(peer_->started());
        // Written after the server has started, which works because nginx opens the password file
        // when a request needs it, not at startup.
        WriteTextFile(peer_->Folder("htpasswd"), HtpasswdLine("upd", "secret"));
        peer_->PutSized("upd/file.bin", kFileSize);
        peer_->PutSized("slow/file.bin", kFileSize);
        peer_->PutSized("auth/file.bin", kFileSize);
        peer_->PutSized("upd/update.ver", 2000);
        downloader_ = std::make_unique<Downloader>(Path("data/cache").c_str());
        // Zeroes mean empty strings, no proxy and no callback, so a test sets only the fields it
        // is about.
        memset(&profile_, 0, sizeof profile_);
        profile_.size = sizeof profile_;
        TuCopy(profile_.dataDirectory, Path("data"));
        std::filesystem::create_directories(Path("data"));
    }
    void TearDown() override
    {
        downloader_.reset();
        peer_.reset();
        // The key hook and the resolver are globals that outlive the fixture. Resetting them here
        // rather than in the tests also covers a test that left early on a failed ASSERT.
        NupTrustedKeyHook = nullptr;
        UpdaterNetOps.resolve = QalResolve;
        IniCacheClear();
        UpdTestDir::TearDown();
    }

    // The size is deduced from the array, so a plain pointer won't compile here. Text that is too
    // long is cut to N - 1 characters and still terminated.
    template <size_t N> static void TuCopy(char (&out)[N], const std::string& text)
    {
        snprintf(out, N, "%s", text.c_str());
    }
    std::string Http(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(peer_->plainPort()) + path;
    }
    std::string Https(const std::string& path) const
    {
        return "https://localhost:" + std::to_string(peer_->port()) + path;
    }
    // The size is the end offset, not a count: Whole(10, 4) gives the six bytes at offsets 4 to 9.
    // The pattern must be the one PutSized serves.
    static std::string Whole(uint64_t size, uint64_t from = 0)
    {
        std::string bytes;
        for (uint64_t i = from; i < size; ++i)
            bytes += static_cast<char>(NginxPeer::SizedByte(i));
        return bytes;
    }
    // The destination is taken relative to the test directory, but resume is passed on as it is,
    // so callers give a full path there. By default the connection is kept, nothing is resumed,
    // and neither the condition nor the package check is on.
    uint32_t Get(const std::string& url, const std::string& destination, uint8_t keepAlive = 1,
                 const char* resume = nullptr, uint8_t conditional = 0, uint8_t check = 0)
    {
        return downloader_->Download(0, url.c_str(), Path(destination).c_str(), &profile_, check, keepAlive,
                                     7, conditional, nullptr, 0, resume, nullptr);
    }
    // nginx logs a request once it has answered it, so the lines are read
    // when they have stopped coming for a while.
    std::vector<Logged> Log() const
    {
        std::vector<Logged> last = ReadLog();
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // Two reads 150 ms apart with the same number of lines count as settled. A log that keeps
        // growing is returned as it stands after about three seconds, so a call can be slow but
        // can't hang.
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            std::vector<Logged> now = ReadLog();
            if (now.size() == last.size())
                break;
            last = now;
        }
        return last;
    }
    // Reads the log from the server's start, not just the new lines, which is why callers subtract
    // the length they saw before.
    std::vector<Logged> ReadLog() const
    {
        std::vector<Logged> out;
        std::istringstream in(ReadTextFile(peer_->Folder("access.log")));
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> f;
            std::stringstream fields(line);
            // nginx writes "-" for an empty variable; turning it into "" lets tests compare absent
            // headers with an empty string.
            for (std::string field; std::getline(fields, field, '|');)
                f.push_back(field == "-" ? "" : field);
            // std::getline gives no field for what follows a closing '|', so the list is padded to
            // the nine entries indexed below.
            f.resize(9);
            out.push_back({f[0], f[1], f[2], f[3], std::stoi(f[4]), std::stoull(f[5]), f[6], f[7], f[8]});
        }
        return out;
    }
    // Text for failure messages, one request per line, such as "HEAD /loop/ 302".
    static std::string Requests(const std::vector<Logged>& log)
    {
        std::string text;
        for (const Logged& l : log)
            text += l.method + " " + l.path + " " + std::to_string(l.status) + "\n";
        return text;
    }

    std::unique_ptr<NginxPeer> peer_;
    std::unique_ptr<Downloader> downloader_;
    UpdateProfile profile_;
};

TEST_F(DownloaderTest, ProbesThenGetsOnOneConnectionOverEachTransport)
{
    // The certificate has to hold for localhost as well as for the bare address, since the same
    // server is asked under both.
    std::vector<std::string> urls = {Http("/upd/file.bin"), Https("/upd/file.bin"),
                                     "https://127.0.0.1:" + std::to_string(peer_->port()) + "/upd/file.bin"};
    if (peer_->ipv6()) {
        urls.push_back("http://[::1]:" + std::to_string(peer_->plainPort()) + "/upd/file.bin");
        urls.push_back("https://[::1]:" + std::to_string(peer_->port()) + "/upd/file.bin");
    }
    const std::string whole = Whole(kFileSize);
    for (const std::string& url : urls) {
        // The old length is also the index of the first new line: the probe is at before and the
        // GET at before + 1.
        size_t before = Log().size();
        ASSERT_EQ(Get(url, "out.bin", 0), kUpdOk) << url;
        EXPECT_TRUE(Read("out.bin") == whole) << url;
        std::vector<Logged> log = Log();
        ASSERT_EQ(log.size(), before + 2) << url;
        EXPECT_EQ(log[before].method, "HEAD") << url;
        EXPECT_EQ(log[before + 1].method, "GET") << url;
        EXPECT_EQ(log[before + 1].bytes, kFileSize) << url;
        EXPECT_EQ(log[before + 1].scheme, url.substr(0, url.find(':'))) << url;
    }
    // Into memory as well.
    CBuffer memory;
    // With no destination and a buffer instead, the body must arrive in memory unchanged.
    EXPECT_EQ(downloader_->Download(0, Http("/upd/file.bin").c_str(), nullptr, &profile_, 0, 1, 7, 0, nullptr,
                                    0, nullptr, &memory),
              kUpdOk);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(memory.Data()), memory.Length()) == whole);
}

// nginx keeps the connection while asked to; "close" gives every request its own.
TEST_F(DownloaderTest, KeepAliveKeepsTheConnectionAcrossDownloadsAndCloseDoesNot)
{
    // Two downloads of a HEAD and a GET make four requests: one connection number among them when
    // kept alive, four when not.
    for (uint8_t keepAlive : {1, 0}) {
        size_t before = Log().size();
        ASSERT_EQ(Get(Http("/upd/file.bin"), "a.bin", keepAlive), kUpdOk);
        ASSERT_EQ(Get(Http("/upd/update.ver"), "b.ver", keepAlive), kUpdOk);
        std::vector<Logged> log = Log();
        ASSERT_EQ(log.size(), before + 4);
        std::set<std::string> connections;
        for (size_t i = before; i < log.size(); ++i)
            connections.insert(log[i].connection);
        EXPECT_EQ(connections.size(), keepAlive != 0 ? 1u : 4u) << int(keepAlive);
        // Drops the connection kept by the first round, so that the second starts without one.
        downloader_->CloseConnections();
    }
}

TEST_F(DownloaderTest, NotModifiedCatalogueEndsAfterTheProbe)
{
    // The first call is conditional too, but has no earlier file to compare with, so it must
    // download normally. The second finds that file, and the 304 to its HEAD saves the GET.
    ASSERT_EQ(Get(Http("/upd/update.ver"), "update.ver", 1, nullptr, 1), kUpdOk);
    size_t before = Log().size();
    EXPECT_EQ(Get(Http("/upd/update.ver"), "update.ver", 1, nullptr, 1), kUpdNotModified);
    std::vector<Logged> log = Log();
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log[before].method, "HEAD");
    EXPECT_EQ(log[before].status, 304);
    // The not-modified answer must leave the earlier file whole, neither emptied nor removed.
    EXPECT_TRUE(Read("update.ver") == Whole(2000));
}

TEST_F(DownloaderTest, ResumesFromTheResumeFileAndRestartsOnRangeNotSatisfiable)
{
    struct Case
    {
        uint64_t resumeSize;
        std::vector<int> statuses; // of the GETs
        // Body bytes of the last GET only.
        uint64_t sent;
    };
    // A resume file of 1000 bytes leaves 299000 to fetch, and one that is a single byte short
    // leaves 1. With ten bytes too many the range starts at 300010, past the end: nginx answers
    // 416 and a second GET fetches the whole file.
    const std::vector<Case> cases = {
        {1000, {206}, kFileSize - 1000},
        {kFileSize - 1, {206}, 1},
        {kFileSize + 10, {416, 200}, kFileSize},
    };
    const std::string whole = Whole(kFileSize);
    for (const Case& c : cases) {
        // For the oversized case the pattern simply runs on past the file's end. The first 300000
        // bytes are then right, and only the length gives the resume file away.
        std::string resume = Whole(c.resumeSize);
        Write("resume.part", resume);
        size_t before = Log().size();
        ASSERT_EQ(Get(Http("/upd/file.bin"), "out.bin", 1, Path("resume.part").c_str()), kUpdOk)
            << c.resumeSize;
        EXPECT_TRUE(Read("out.bin") == whole) << c.resumeSize;
        std::vector<Logged> log = Log();
        std::vector<int> statuses;
        uint64_t sent = 0;
        for (size_t i = before; i < log.size(); ++i)
            if (log[i].method == "GET") {
                statuses.push_back(log[i].status);
                // Overwritten by later GETs, so the error page sent with a 416 isn't counted when
                // a 200 follows.
                sent = log[i].bytes;
                if (log[i].status == 206) {
                    EXPECT_EQ(log[i].range, "bytes=" + std::to_string(c.resumeSize) + "-");
                }
            } else {
                EXPECT_EQ(log[i].range, "") << "the probe asks for no range";
            }
        EXPECT_EQ(statuses, c.statuses) << c.resumeSize;
        EXPECT_EQ(sent, c.sent) << c.resumeSize;
    }
}

TEST_F(DownloaderTest, BasicAuthenticationWithTheUpdateCredentials)
{
    struct Case
    {
        const char* user;
        const char* password;
        uint32_t result;
    };
    // Missing credentials must end like wrong ones, with the plain authentication error.
    const std::vector<Case> cases = {
        {"upd", "secret", kUpdOk},
        {"upd", "wrong", kUpdAuthRequired},
        {"", "", kUpdAuthRequired},
    };
    for (const Case& c : cases) {
        TuCopy(profile_.userName, c.user);
        TuCopy(profile_.password, c.password);
        size_t before = Log().size();
        EXPECT_EQ(Get(Http("/auth/file.bin"), "out.bin"), c.result) << c.user << ":" << c.password;
        std::vector<Logged> log = Log();
        ASSERT_GT(log.size(), before);
        // The profile already holds the credentials at this point, yet the first request must go
        // without them; they are sent only once the server has asked.
        EXPECT_EQ(log[before].authorization, "") << "no credentials before the challenge";
        if (c.result == kUpdOk) {
            EXPECT_TRUE(Read("out.bin") == Whole(kFileSize));
            EXPECT_EQ(log.back().method, "GET");
            EXPECT_EQ(log.back().authorization, "Basic dXBkOnNlY3JldA==");
        }
    }
}

// The profile's proxy carries both kinds: absolute URIs for HTTP, a tunnel
// for HTTPS; the proxy's own credentials answer its 407.
TEST_F(DownloaderTest, DownloadsThroughTheProfilesProxy)
{
    TinyproxyPeer open;
    TinyproxyPeer guarded("proxyuser", "proxypass");
    ASSERT_TRUE(open.started() && guarded.started());
    struct Case
    {
        const TinyproxyPeer* proxy;
        const char* user;
        bool tls;
        uint32_t result;
    };
    // The guarded proxy without a user must give the proxy's own error code, not the one for the
    // update server's credentials.
    const std::vector<Case> cases = {
        {&open, "", false, kUpdOk},
        {&open, "", true, kUpdOk},
        {&guarded, "", false, kUpdProxyAuthRequired},
        {&guarded, "proxyuser", false, kUpdOk},
        {&guarded, "proxyuser", true, kUpdOk},
    };
    for (const Case& c : cases) {
        profile_.proxyEnabled = 1;
        TuCopy(profile_.proxyHost, "127.0.0.1");
        profile_.proxyPort = c.proxy->port();
        TuCopy(profile_.proxyUser, c.user);
        TuCopy(profile_.proxyPassword, c.user[0] != 0 ? "proxypass" : "");
        // A file left by the previous case would pass the comparison below even if this download
        // wrote nothing.
        std::filesystem::remove(Path("out.bin"));
        std::string url = c.tls ? Https("/upd/file.bin") : Http("/upd/file.bin");
        EXPECT_EQ(Get(url, "out.bin"), c.result) << url << " " << c.user;
        if (c.result == kUpdOk) {
            EXPECT_TRUE(Read("out.bin") == Whole(kFileSize)) << url << " " << c.user;
        }
        // A connection kept from this case, perhaps through the other proxy, must not serve the
        // next one.
        downloader_->CloseConnections();
    }
}

TEST_F(DownloaderTest, RedirectsFollowedWithinTheirRules)
{
    TuCopy(profile_.userName, "upd");
    TuCopy(profile_.password, "secret");
    struct Case
    {
        std::string url;
        uint32_t result;
        std::string lastPath; // of the last request logged
    };
    // The last path shows how far the download got: a refused redirect ends on the redirecting
    // path itself, a followed one on its target. The auth-elsewhere case has to stay last, because
    // the checks after the loop read the final log line as its request to localhost.
    const std::vector<Case> cases = {
        {Http("/upd/moved.bin"), kUpdOk, "/upd/file.bin"}, // relative to the folder
        {Http("/go/tls"), kUpdOk, "/upd/file.bin"},        // to HTTPS
        {Https("/go/plain"), kUpdUnknownUrl, "/go/plain"}, // HTTPS to HTTP
        {Http("/go/ftp"), kUpdUnknownUrl, "/go/ftp"},      // no downloadable kind
        {Http("/go/auth-here"), kUpdOk,
         "/auth/file.bin"}, // relative to the host                // same origin: credentials go
        {Http("/go/auth-elsewhere"), kUpdAuthRequired, "/auth/file.bin"}, // another host: they don't
    };
    for (const Case& c : cases) {
        size_t before = Log().size();
        EXPECT_EQ(Get(c.url, "out.bin"), c.result) << c.url;
        std::vector<Logged> log = Log();
        ASSERT_GT(log.size(), before) << c.url;
        EXPECT_EQ(log.back().path, c.lastPath) << c.url;
        if (c.result == kUpdOk) {
            EXPECT_TRUE(Read("out.bin") == Whole(kFileSize)) << c.url;
        }
    }
    // The update credentials and the update id stayed with 127.0.0.1.
    std::vector<Logged> log = Log();
    EXPECT_EQ(log.back().authorization, "");
    EXPECT_EQ(log.back().updateId, "");
    EXPECT_EQ(log.front().updateId, "upd");
}

TEST_F(DownloaderTest, TheRedirectAfterTheTenthEndsTheDownload)
{
    EXPECT_EQ(Get(Http("/loop/"), "out.bin"), kUpdRedirect);
    std::vector<Logged> log = Log();
    // The first request and one for each redirect that may be followed; the redirect in the final
    // answer is not followed, and no file is created.
    EXPECT_EQ(log.size(), 1u + kUpdMaxRedirects) << Requests(log);
    EXPECT_FALSE(Exists("out.bin"));
}

// Steers VetoCallback and records what it was shown. The entries of urls and lists belong together
// by index.
struct Vetoes
{
    // Zero lets the connection go ahead; the default of 1 refuses it.
    uint32_t answer = 1;
    size_t allowed = 0; // checks answered 0 before answer is given
    std::vector<std::string> urls;
    std::vector<std::vector<UpdAddressEntry>> lists;
};

// Events other than a connection check are let through and not recorded, so the recorded counts
// are connection checks only.
uint32_t VetoCallback(uint32_t event, void* record, void* argument)
{
    auto* seen = static_cast<Vetoes*>(argument);
    if (event != kUpdEventConnection)
        return 0;
    auto* connection = static_cast<UpdConnectionRecord*>(record);
    seen->urls.emplace_back(connection->url);
    // The entries are copied out, so the test can look at them after the callback has returned. A
    // null list is recorded as an empty one, which keeps lists as long as urls.
    std::vector<UpdAddressEntry> entries;
    if (connection->addresses != nullptr)
        for (uint32_t i = 0; i < connection->addresses->count; ++i)
            entries.push_back(UpdAddressEntries(connection->addresses)[i]);
    seen->lists.push_back(entries);
    // This call is already in urls. With allowed = 0 the first call sees 1 <= 0 and gets answer;
    // with allowed = 1 the first passes and the second gets it.
    return seen->urls.size() <= seen->allowed ? 0 : seen->answer;
}

TEST_F(DownloaderTest, TheHostVetoesBeforeAnyConnection)
{
    Vetoes seen;
    profile_.callback = VetoCallback;
    profile_.callbackArgument = &seen;
    std::vector<std::pair<std::string, UpdAddressEntry>> cases = {
        {Http("/upd/file.bin"), {kUpdAddressIPv4, 4, {127, 0, 0, 1}}},
    };
    if (peer_->ipv6()) {
        UpdAddressEntry v6 = {kUpdAddressIPv6, 16, {}};
        // Fifteen zero bytes and a final 1 are the IPv6 loopback address ::1.
        v6.address[15] = 1;
        cases.push_back({"http://[::1]:" + std::to_string(peer_->plainPort()) + "/upd/file.bin", v6});
    }
    for (const auto& [url, entry] : cases) {
        // Assigning a fresh value keeps the object where it is, so callbackArgument still points
        // to it.
        seen = Vetoes();
        EXPECT_EQ(Get(url, "out.bin"), kUpdConnectFailed) << url;
        ASSERT_EQ(seen.urls, std::vector<std::string>{url});
        ASSERT_EQ(seen.lists[0].size(), 1u) << url;
        // Compares the whole entry, so the address bytes that IPv4 leaves unused must be zero as
        // well.
        EXPECT_EQ(memcmp(&seen.lists[0][0], &entry, sizeof entry), 0) << url;
    }
    // The callback refused each attempt, so not a single request may have reached the server.
    EXPECT_TRUE(Log().empty());
    EXPECT_FALSE(Exists("out.bin"));

    // Allowed, the check comes again for a redirect to another host.
    seen = Vetoes();
    seen.answer = 0;
    ASSERT_EQ(Get(Http("/go/tls"), "out.bin"), kUpdOk);
    EXPECT_EQ(seen.urls.size(), 2u);
    EXPECT_EQ(seen.urls.back(), Https("/upd/file.bin"));

    // Refused there, the redirect target is never asked.
    seen = Vetoes();
    seen.allowed = 1;
    size_t before = Log().size();
    EXPECT_EQ(Get(Http("/go/tls"), "refused.bin"), kUpdConnectFailed);
    EXPECT_EQ(seen.urls, (std::vector<std::string>{Http("/go/tls"), Https("/upd/file.bin")}));
    std::vector<Logged> log = Log();
    // The single new line is the request that was answered with the redirect; localhost got none.
    ASSERT_EQ(log.size(), before + 1) << Requests(log);
    EXPECT_EQ(log.back().path, "/go/tls");
    EXPECT_FALSE(Exists("refused.bin"));
}

// Answers every lookup with no address, so the test doesn't depend on the machine's DNS.
QalAddrInfo* ResolveNothing(const char*, int32_t, uint32_t)
{
    return nullptr;
}

TEST_F(DownloaderTest, UnresolvedHostsGiveNoAddressListAndAResolveFailure)
{
    UpdaterNetOps.resolve = ResolveNothing;
    Vetoes seen;
    // The callback allows the connection, so the failure can only come from the lookup.
    seen.answer = 0;
    profile_.callback = VetoCallback;
    profile_.callbackArgument = &seen;
    EXPECT_EQ(Get("http://updates.invalid/upd/file.bin", "out.bin"), kUpdResolveFailed);
    // The host is still asked once when nothing was resolved, but without an address list.
    ASSERT_EQ(seen.lists.size(), 1u);
    EXPECT_TRUE(seen.lists[0].empty());
    // Starts as a bogus non-null pointer, which must not be read, to prove that a failed lookup
    // sets it to null instead of leaving it alone.
    UpdAddressList* list = reinterpret_cast<UpdAddressList*>(1);
    EXPECT_FALSE(Downloader::ResolveAddressList("updates.invalid:80", &list));
    EXPECT_EQ(list, nullptr);
}

TEST_F(DownloaderTest, DownloadedPackagesAreChecked)
{
    ASSERT_EQ(Roots().count("root"), 1u) << "the fixtures were not made";
    // Makes the test root the one trusted key. The package other_root then fails on its signature,
    // as bad_signature does.
    NupTrustedKeyHook = TrustTestRoot;
    g_trusted = "root";
    struct Case
    {
        const char* name;
        std::string bytes;
        uint32_t result;
    };
    auto fixture = [](const char* name) {
        return ReadTextFile(std::string(UPD_FIXTURES) + "/packages/" + name + ".nup");
    };
    // Broken content and a broken signature have different codes: a wrong CRC counts as no package
    // at all, just like plain text.
    const std::vector<Case> cases = {
        {"good", fixture("good"), kUpdOk},
        {"bad_signature", fixture("bad_signature"), kUpdSignatureFailed},
        {"other_root", fixture("other_root"), kUpdSignatureFailed},
        {"bad_crc", fixture("bad_crc"), kUpdNotPackage},
        {"plain text", "just some text, no package", kUpdNotPackage},
    };
    for (const Case& c : cases) {
        peer_->Put("upd/p.nup", c.bytes);
        EXPECT_EQ(Get(Http("/upd/p.nup"), "p.nup", 1, nullptr, 0, 1), c.result) << c.name;
        // The file stays at its destination even when the check fails; the result code alone tells
        // the caller not to use it.
        EXPECT_TRUE(Read("p.nup") == c.bytes) << c.name;
    }
    // No information file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        EXPECT_TRUE(entry.path().filename() == "p.nup" || entry.path().filename() == "data" ||
                    entry.path().filename() == "out.bin")
            << entry.path();
}

// A download cancelled part way keeps what arrived; the next one with the
// same key asks for the rest only, and the entry goes once the file is whole.
TEST_F(DownloaderTest, InterruptedCachedDownloadResumesWithTheRemainingBytes)
{
    const std::string destination = Path("file.bin");
    // Set once the download has returned, so the canceller ends even if the file never reaches
    // 40000 bytes. Without it, join would wait forever after an early failure.
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        while (!done) {
            std::error_code ignored;
            // For a file that doesn't exist yet, file_size returns the largest possible number and
            // sets the error code. Without the second test that number would pass as 40000 bytes
            // and cancel at once.
            if (std::filesystem::file_size(destination, ignored) >= 40000 && !ignored) {
                downloader_->Cancel();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    uint32_t result = downloader_->DownloadWithCache(7, Http("/slow/file.bin").c_str(), destination.c_str(),
                                                     &profile_, nullptr, "file.bin", nullptr);
    done = true;
    // Joined before the ASSERT, because a failed ASSERT leaves the test, and destroying a thread
    // that is still joinable ends the whole program.
    canceller.join();
    ASSERT_EQ(result, kUpdCancelled);
    // The cancelled request is logged once nginx notices the closed connection.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for the HEAD and the GET. The empty body doesn't spin, since Log() itself pauses at
    // least 150 ms.
    while (Log().size() < 2 && std::chrono::steady_clock::now() < until) {
    }
    char cached[1024];
    ASSERT_EQ(downloader_->Cache().Lookup("file.bin", cached, sizeof cached), kUpdOk);
    uint64_t kept = std::filesystem::file_size(cached);
    // The canceller had already seen 40000 bytes in the destination, so the cache entry may not
    // hold fewer.
    ASSERT_GE(kept, 40000u);
    ASSERT_LT(kept, kFileSize);
    EXPECT_TRUE(ReadTextFile(cached) == Whole(kept));
    // The same downloader is used for the next downloads, so the cancel is cleared first.
    downloader_->ClearCancel();

    // A failure before any body leaves the entry as it was.
    std::string before = cached;
    // The 503 comes without any of the file's bytes. The entry must keep both its path and its
    // size, or the progress made so far would be lost.
    EXPECT_EQ(downloader_->DownloadWithCache(7, Http("/fail/file.bin").c_str(), destination.c_str(),
                                             &profile_, nullptr, "file.bin", nullptr),
              kUpdServerError);
    ASSERT_EQ(downloader_->Cache().Lookup("file.bin", cached, sizeof cached), kUpdOk);
    EXPECT_EQ(cached, before);
    EXPECT_EQ(std::filesystem::file_size(cached), kept);

    size_t logged = Log().size();
    // This URL differs from the interrupted one; the entry is found by its key "file.bin". Had
    // 50000 bytes been kept, the GET would ask for "bytes=50000-" and receive 250000.
    ASSERT_EQ(downloader_->DownloadWithCache(7, Http("/upd/file.bin").c_str(), destination.c_str(), &profile_,
                                             nullptr, "file.bin", nullptr),
              kUpdOk);
    EXPECT_TRUE(Read("file.bin") == Whole(kFileSize));
    std::vector<Logged> log = Log();
    ASSERT_EQ(log.size(), logged + 2);
    EXPECT_EQ(log.back().status, 206);
    EXPECT_EQ(log.back().range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(log.back().bytes, kFileSize - kept);
    // Once the file is complete, both the entry and the partial file behind it must be gone.
    EXPECT_NE(downloader_->Cache().Lookup("file.bin", cached, sizeof cached), kUpdOk);
    EXPECT_FALSE(std::filesystem::exists(before));
}

// Into memory the same: what arrived before the cancel is kept, and the
// next download asks only for the rest.
TEST_F(DownloaderTest, InterruptedDownloadIntoMemoryResumesFromTheCache)
{
    // There is no file to watch here, so the cancel comes after a fixed time. At 32k per second,
    // 2.5 seconds let through roughly 80000 of the 300000 bytes, well away from both ends.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        downloader_->Cancel();
    });
    CBuffer first;
    uint32_t result = downloader_->DownloadWithCache(7, Http("/slow/file.bin").c_str(), nullptr, &profile_,
                                                     nullptr, "memory.bin", &first);
    canceller.join();
    ASSERT_EQ(result, kUpdCancelled);
    char cached[1024];
    ASSERT_EQ(downloader_->Cache().Lookup("memory.bin", cached, sizeof cached), kUpdOk);
    uint64_t kept = std::filesystem::file_size(cached);
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, kFileSize);
    // The caller's buffer and the cache entry must stop at the same byte.
    EXPECT_EQ(kept, first.Length());
    EXPECT_TRUE(ReadTextFile(cached) == Whole(kept));
    downloader_->ClearCancel();

    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Log().size() < 2 && std::chrono::steady_clock::now() < until) {
    }
    size_t logged = Log().size();
    // Receives the complete file, the cached beginning included, although only the remainder
    // crosses the network.
    CBuffer rest;
    ASSERT_EQ(downloader_->DownloadWithCache(7, Http("/upd/file.bin").c_str(), nullptr, &profile_, nullptr,
                                             "memory.bin", &rest),
              kUpdOk);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(rest.Data()), rest.Length()) == Whole(kFileSize));
    std::vector<Logged> log = Log();
    ASSERT_EQ(log.size(), logged + 2);
    EXPECT_EQ(log.back().range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(log.back().bytes, kFileSize - kept);
}

TEST_F(DownloaderTest, DataUrlsComeFromTheDataFile)
{
    // The payload is split over two numbered entries, which together must give the "Hello"
    // expected below.
    Write("data.ini", "[DATA_payload]\ndata0000=SGVs\ndata0001=bG8=\n");
    struct Case
    {
        const char* url;
        const char* dataFile;
        uint32_t result;
    };
    std::string ini = Path("data.ini");
    // The section name is matched without regard to case. A missing section still returns kUpdOk,
    // so that case is left out of the content check.
    const std::vector<Case> cases = {
        {"DATA_payload", ini.c_str(), kUpdOk},
        {"data_payload", ini.c_str(), kUpdOk},
        {"data_missing", ini.c_str(), kUpdOk},
        {"data_payload", nullptr, kUpdUnknownUrl}, // without a data file it is no URL
    };
    for (const Case& c : cases) {
        std::filesystem::remove(Path("blob"));
        EXPECT_EQ(downloader_->DownloadWithCache(7, c.url, Path("blob").c_str(), &profile_, c.dataFile,
                                                 "blob", nullptr),
                  c.result)
            << c.url;
        if (c.result == kUpdOk && strcmp(c.url, "data_missing") != 0) {
            EXPECT_EQ(Read("blob"), "Hello") << c.url;
        }
    }
    // Data URLs are answered from the ini file alone, without a request to the server.
    EXPECT_TRUE(Log().empty());
}

TEST_F(DownloaderTest, UnknownUrlsAreRefusedWithoutAConnection)
{
    // The ftp and drive texts are of forms ParseUrl accepts, yet Download must refuse them like
    // the two it can't parse.
    for (const char* url : {"/upd/file.bin", "ftp://127.0.0.1/upd/file.bin", "D:\\upd\\file.bin", "nonsense"})
        EXPECT_EQ(Get(url, "out.bin"), kUpdUnknownUrl) << url;
    // The URL is a good one here, so the error can only come from the null profile.
    EXPECT_EQ(downloader_->Download(0, Http("/upd/file.bin").c_str(), Path("out.bin").c_str(), nullptr, 0, 1,
                                    7, 0, nullptr, 0, nullptr, nullptr),
              kUpdNoProfile);
    EXPECT_TRUE(Log().empty());
}

} // namespace
