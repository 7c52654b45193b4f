// The catalogue fetch: each server's cached-copy folder, the embedded
// compatibility list, and against Debian's nginx on loopback explicit and
// chosen servers, the cached copy behind "not modified", RAR catalogues,
// redirects, the used-server re-fetch, the program-component catalogue and
// the group and channel switches that end in a catalogue check.
#include "updater/update_ver_fetch.h"

#include "base/tu_string.h"
#include "fixtures/updater/rar_writer.h"
#include "platform/profile.h"
#include "updater/downloader.h"
#include "updater/update_lists.h"
#include "updater/update_servers.h"
#include "updater/updater_context.h"
#include "updater/updater_files.h"
#include "updater/updater_hooks.h"
#include "updater/updater_result.h"
#include "updater/updater_settings.h"

#include "test_dir.h"
#include "updater_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The folder name is the scheme, an underscore and the host, with the colon before a port also
// turned into an underscore. The path after the host is dropped, so catalogues in different
// folders of one host share a cached copy. Text without a scheme or leading double slash gets no
// name at all.
TEST(ServerCache, FolderNamedFromSchemeHostAndPort)
{
    UpdaterContext* context = UpdaterCreate("/data", "/modules", "", "", 0);
    ASSERT_NE(context, nullptr);
    struct Case
    {
        const char* server;
        const char* expected; // below the packages directory; NULL: none
    } cases[] = {
        {"http://upd.example:8080/pub/sub/", "http_upd.example_8080/update.ver"},
        {"https://upd.example", "https_upd.example/update.ver"},
        {"//share/folder/", "file_share/update.ver"},
        {"http:", "http_/update.ver"},
        {"upd.example/pub", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        // The buffer starts as "x" so that a refusal which forgot to clear it would show: the rows
        // without a name expect an empty string as well as false.
        char out[1024] = "x";
        EXPECT_EQ(ServerCacheFileName(context, c.server, out, sizeof out), c.expected != nullptr) << c.server;
        EXPECT_EQ(std::string(out), c.expected ? std::string(context->packagesDirectory) + c.expected : "")
            << c.server;
    }
    // The packages directory "/data/updfiles/" already takes 15 characters, and the folder with
    // its file name needs 27 more. A buffer of 20 must therefore give false and an empty string,
    // not a path cut short that names some other file.
    char small[20] = "x";
    EXPECT_FALSE(ServerCacheFileName(context, "http://upd.example/", small, sizeof small));
    EXPECT_STREQ(small, "");
    UpdaterDestroy(context);
}

struct CompatList : UpdTestDir
{
};

// The file key of [COMPATLIST] names a second section, whose data0000, data0001 and following keys
// hold base64 chunks. In the first row SGVs gives "Hel" and bG8= gives "lo", written together as
// "Hello". A chunk with a character outside the alphabet, such as the asterisk in the third row,
// clears the path instead of leaving a partial list.
TEST_F(CompatList, ExtractedFromTheCatalogueOrCleared)
{
    UpdaterContext* context = UpdaterCreate(Path("data").c_str(), Path("modules").c_str(), "", "", 0);
    ASSERT_NE(context, nullptr);
    std::filesystem::create_directories(Path("modules"));
    struct Case
    {
        const char* catalogue;
        const char* extracted; // NULL: the path is cleared
    } cases[] = {
        {"[COMPATLIST]\nfile=compat\n[compat]\ndata0000=SGVs\ndata0001=bG8=\n", "Hello"},
        // A named section that is not there holds no chunk: an empty list.
        {"[COMPATLIST]\nfile=missing\n[compat]\ndata0000=SGVs\n", ""},
        {"[COMPATLIST]\nfile=compat\n[compat]\ndata0000=SGV*s\n", nullptr},
        {"[SETUP]\nx=1\n", nullptr},
    };
    for (const Case& c : cases) {
        Write("data/updfiles/upd.ver", c.catalogue);
        // Every row rewrites the catalogue under the same path, so the copy cached for that path
        // has to go before the next extraction reads it.
        IniCacheDrop(context->catalogue);
        std::string target = Path("modules/mod_comp.dat");
        // The first row leaves a real list behind. Without this removal the failing rows would
        // find that file and the check for its absence would mean nothing.
        std::filesystem::remove(target);
        // The path is both input and output: it says where to write, and a failed extraction
        // empties it. It must be set anew for each row.
        TuStrCopy(context->compatListPath, sizeof context->compatListPath, target.c_str());
        ExtractCompatList(0, context);
        if (c.extracted != nullptr) {
            EXPECT_STREQ(context->compatListPath, target.c_str()) << c.catalogue;
            EXPECT_EQ(Read("modules/mod_comp.dat"), c.extracted);
        } else {
            EXPECT_STREQ(context->compatListPath, "") << c.catalogue;
            EXPECT_FALSE(Exists("modules/mod_comp.dat")) << c.catalogue;
        }
    }
    UpdaterDestroy(context);
    IniCacheClear();
}

// Values that ScriptedDraw hands out in order, then zeros once they run out. They are globals
// because the random hook is a plain function without a context argument, so the fixture has to
// reset them for each test.
std::vector<uint32_t> draws;
size_t drawAt = 0;
uint32_t ScriptedDraw()
{
    return drawAt < draws.size() ? draws[drawAt++] : 0;
}

// The answer HostAnswers gives to the custom-server event; a nonzero value forbids such a server.
// Other events get 0, which leaves them without an objection from the host.
uint32_t forbidCustom = 0;
uint32_t HostAnswers(uint32_t event, void*, void*)
{
    return event == kUpdEventCustomServer ? forbidCustom : 0;
}

// Binds a profile, a scripted host callback and a scripted random source to the context of the
// peer fixture. Tests then change the profile or data.txt and call the fetch again on the same
// context, so results of an earlier call in a test, such as the last catalogue, are still there
// for the next.
struct Fetch : UpdPeerTest
{
    // Puts /secret/ behind basic authentication. The password file is written in the same call
    // that returns the configuration naming it, so the two cannot disagree about the path.
    std::string Locations() override
    {
        Write("htpasswd", HtpasswdLine("user", "secret"));
        return "    location /secret/ { auth_basic \"upd\"; auth_basic_user_file " + Path("htpasswd") +
               "; }\n";
    }
    void SetUp() override
    {
        // The base class goes first, because the lines below already store into its context.
        UpdPeerTest::SetUp();
        profile.callback = HostAnswers;
        // The context keeps a pointer to the fixture's profile, so a later change through Server()
        // or to a profile field is seen by the next fetch without being passed on.
        context->profile = &profile;
        draws.clear();
        drawAt = 0;
        forbidCustom = 0;
        UpdaterRandomHook = ScriptedDraw;
    }
    void TearDown() override
    {
        UpdaterRandomHook = nullptr;
        // HostForbiddingCustomServers sets this counter, and its value must not reach a later
        // test.
        catalogueFetches = 0;
        UpdPeerTest::TearDown();
    }
    // A URL here is an explicit server. The words AUTOSELECT and auto make the fetch choose among
    // the stored default servers instead.
    void Server(const char* text) { TuStrCopy(profile.server, sizeof profile.server, text); }
    void Server(const std::string& text) { Server(text.c_str()); }
    // Default servers as data.txt keeps them.
    void StoreDefaults(const std::vector<std::string>& servers, const std::string& failSafe = "")
    {
        std::string data;
        for (size_t i = 0; i < servers.size(); ++i)
            data += "DefaultServer" + std::to_string(i) + "=" + servers[i] + "\n";
        // The keys are numbered from zero and the count is stored beside them: two servers give
        // DefaultServer0, DefaultServer1 and DefaultServerCount=2.
        data += "DefaultServerCount=" + std::to_string(servers.size()) + "\n";
        if (!failSafe.empty())
            data += "FailSafeServer=" + failSafe + "\n";
        // The whole file is replaced, so servers, a fail-safe entry or a group stored earlier in
        // the same test are gone after this.
        Write("data/data.txt", data);
    }
    // Reads the working catalogue, which a later fetch overwrites; lastCatalogue is a separate
    // copy that tests compare on its own.
    std::string Catalogue() const { return FileText(context->catalogue); }

    UpdateVerFetcher fetcher;
};

// One successful fetch leaves the same text in three places: the working catalogue, the last
// catalogue and the server's cached copy. A failed one reports through both the return value and
// lastResult, and must leave the last catalogue as it was.
TEST_F(Fetch, ExplicitServerAndItsCachedCopy)
{
    Serve("a/update.ver", "[SETUP]\nx=1\n");
    Server(Url("a"));
    EXPECT_EQ(UpdateVerFetch(&fetcher, context, 0, 1), kUpdOk);
    EXPECT_EQ(fetcher.fetched, 1);
    EXPECT_EQ(context->lastResult, kUpdOk);
    EXPECT_EQ(Catalogue(), "[SETUP]\nx=1\n");
    EXPECT_EQ(FileText(context->lastCatalogue), "[SETUP]\nx=1\n");
    // The base gains a trailing slash, which lets relative file names from the catalogue be
    // appended to it directly.
    EXPECT_STREQ(context->serverBase, (Url("a") + "/").c_str());
    // The peer listens on a port of its own, so the folder follows the host-and-port form with an
    // underscore for the colon.
    std::string cached = std::string(context->packagesDirectory) + "http_127.0.0.1_" +
                         std::to_string(nginx->port()) + "/update.ver";
    EXPECT_EQ(FileText(cached), "[SETUP]\nx=1\n");

    Server(Url("missing"));
    EXPECT_EQ(UpdateVerFetch(&fetcher, context, 0, 1), kUpdNotFound);
    EXPECT_EQ(fetcher.fetched, 0);
    EXPECT_EQ(context->lastResult, kUpdNotFound);
    EXPECT_EQ(FileText(context->lastCatalogue), "[SETUP]\nx=1\n");
}

TEST_F(Fetch, NotModifiedTakesTheCachedCopy)
{
    Serve("a/update.ver", "[SETUP]\nx=1\n");
    Server(Url("a"));
    ASSERT_EQ(FetchUpdateVer(&fetcher, context, nullptr, 1), kUpdOk);
    // The cached copy now differs from what the server holds, which has not
    // changed: only a conditional request answered 304 brings the copy.
    char cached[1024];
    // The cached file is looked up by the server base with its trailing slash, as the fetch leaves
    // it in serverBase.
    ASSERT_TRUE(ServerCacheFileName(context, (Url("a") + "/").c_str(), cached, sizeof cached));
    // The stream is a temporary and closes at the end of this statement, so the new text is on
    // disk before the next fetch looks at the copy.
    std::ofstream(cached, std::ios::binary) << "[SETUP]\nx=cached\n";
    EXPECT_EQ(FetchUpdateVer(&fetcher, context, nullptr, 1), kUpdOk);
    EXPECT_EQ(Catalogue(), "[SETUP]\nx=cached\n");
    // With 0 as the last argument the cached copy may not stand in for the download, and the
    // server's own text comes back. The calls above pass 1, which allows it.
    EXPECT_EQ(FetchUpdateVer(&fetcher, context, nullptr, 0), kUpdOk);
    EXPECT_EQ(Catalogue(), "[SETUP]\nx=1\n");
}

// The server delivers an archive under the plain name update.ver, so the fetch has to tell from
// the content that it must be unpacked. The working catalogue then holds the unpacked text, not
// the archive.
TEST_F(Fetch, CatalogueDeliveredAsRar)
{
    rarfix::Archive archive;
    rarfix::Entry entry;
    entry.name = "update.ver";
    // The long run of one character gives the compressing method something to pack, and comparing
    // the full text later shows that the unpacked catalogue was not cut.
    std::string text = "[SETUP]\nfrom=rar\n" + std::string(3000, '#') + "\n";
    entry.data.assign(text.begin(), text.end());
    entry.method = rarfix::Method::Lz20;
    archive.entries = {entry};
    rarfix::Bytes bytes = rarfix::Build(archive);
    Serve("r/update.ver", std::string(bytes.begin(), bytes.end()));
    Server(Url("r"));
    EXPECT_EQ(UpdateVerFetch(&fetcher, context, 0, 1), kUpdOk);
    EXPECT_EQ(Catalogue(), text);

    // The download itself succeeds here and just the checksum of the packed file is wrong. That
    // must end in the unpack error, so a damaged catalogue is not taken for a good one or for a
    // network failure.
    archive.entries[0].brokenFileCrc = true;
    // Stored: a size of its own, so the peer's validators differ.
    archive.entries[0].method = rarfix::Method::Stored;
    bytes = rarfix::Build(archive);
    Serve("bad/update.ver", std::string(bytes.begin(), bytes.end()));
    Server(Url("bad"));
    EXPECT_EQ(UpdateVerFetch(&fetcher, context, 0, 1), kUpdCatalogueUnpackFailed);
}

// The three stored servers fail in two ways: m1 and m2 answer that the file is missing, while
// nothing is expected to listen on port 1 of loopback. When the choice is exhausted the fail-safe
// server is asked, and it becomes the server base.
TEST_F(Fetch, ChosenServersThenTheFailSafeServer)
{
    Serve("good/update.ver", "[SETUP]\nx=good\n");
    Server("AUTOSELECT");
    StoreDefaults({Url("m1"), Url("m2"), "http://127.0.0.1:1/none"}, Url("good"));
    EXPECT_EQ(FetchUpdateVer(&fetcher, context, nullptr, 1), kUpdOk);
    EXPECT_EQ(Catalogue(), "[SETUP]\nx=good\n");
    EXPECT_STREQ(context->serverBase, (Url("good") + "/").c_str());
    // Each failing server once: as often as the one failure below.
    int once = Requests("m1/update.ver");
    // The number of requests one failing attempt makes is the downloader's affair, so the test
    // measures it on m1 and compares the other servers with that instead of with 1.
    EXPECT_GT(once, 0);
    EXPECT_EQ(Requests("m2/update.ver"), once);
    EXPECT_GT(Requests("good/update.ver"), 0);

    // The profile's fail-safe server comes before the stored one; its
    // failure is the result.
    TuStrCopy(profile.failSafeServer, sizeof profile.failSafeServer, Url("gone").c_str());
    EXPECT_EQ(FetchUpdateVer(&fetcher, context, nullptr, 1), kUpdNotFound);
    EXPECT_EQ(Requests("gone/update.ver"), once);
    // Request counts add up over the whole test. This second run tried m1 as often as the first,
    // hence twice the measured number.
    EXPECT_EQ(Requests("m1/update.ver"), 2 * once);

    // Nothing stored and no fail-safe text: one attempt at an empty server.
    profile.failSafeServer[0] = 0;
    Write("data/data.txt", "");
    EXPECT_EQ(FetchUpdateVer(&fetcher, context, nullptr, 1), kUpdUnknownUrl);
}

// A server that asks for credentials stops the run, where a missing file would have moved it on to
// the next server. The good server is offered both as a default and as the fail-safe, and must
// still get no request.
TEST_F(Fetch, AuthenticationEndsTheChoice)
{
    Serve("secret/update.ver", "[SETUP]\nx=1\n");
    Serve("good/update.ver", "[SETUP]\nx=good\n");
    Server("auto");
    StoreDefaults({Url("secret"), Url("good")}, Url("good"));
    // A draw of 0 brings the secret server first. If the good one came first, the fetch would
    // succeed and the rule would not be tested.
    draws = {0};
    EXPECT_EQ(FetchUpdateVer(&fetcher, context, nullptr, 1), kUpdAuthRequired);
    EXPECT_EQ(Requests("good/update.ver"), 0);
    EXPECT_FALSE(PathExists(context->catalogue));
}

// A [VER] section sends the fetch elsewhere: a URL names the next server, and auto, in either
// case, picks one from the [HOSTS] list of that same catalogue. With auto and no list there is
// nowhere to go, which is a client error.
TEST_F(Fetch, VerRedirects)
{
    Serve("b/update.ver", "[SETUP]\nx=b\n[PCUVER]\nfile=pcu/updpcu.ver\n");
    Serve("a/update.ver", "[VER]\nver=" + Url("b") + "\n");
    // The list offers a server without a catalogue, one marked 0@ and b. The row must end at b,
    // and the last check of the test shows that the 0@ entry is not asked although it does serve a
    // catalogue.
    Serve("auto/update.ver",
          "[VER]\nver=auto\n[HOSTS]\nOther=" + Url("gone") + " 0@" + Url("zero") + " " + Url("b") + "\n");
    Serve("autoempty/update.ver", "[VER]\nver=AUTO\n");
    Serve("zero/update.ver", "[SETUP]\nx=zero\n");
    struct Case
    {
        const char* server;
        uint32_t result;
        const char* base; // the server base afterwards
    } cases[] = {
        {"a", kUpdOk, "b"},
        {"auto", kUpdOk, "b"},
        {"autoempty", kUpdClientError, nullptr},
    };
    for (const Case& c : cases) {
        Server(Url(c.server));
        EXPECT_EQ(UpdateVerFetch(&fetcher, context, 0, 1), c.result) << c.server;
        if (c.base != nullptr) {
            EXPECT_EQ(Catalogue(), "[SETUP]\nx=b\n[PCUVER]\nfile=pcu/updpcu.ver\n") << c.server;
            EXPECT_STREQ(context->serverBase, (Url(c.base) + "/").c_str());
            // The relative component location is resolved against b, where the redirect ended, and
            // not against the server named in the profile.
            EXPECT_STREQ(context->pcuCatalogueUrl, (Url("b") + "/pcu/updpcu.ver").c_str());
        }
    }
    EXPECT_EQ(Requests("zero/update.ver"), 0);
}

// A leading slash in the file key is resolved from the host: the catalogue in folder p yields
// other/updpcu.ver beside it, not p/other/updpcu.ver.
TEST_F(Fetch, ProgramComponentCatalogueLocation)
{
    Serve("p/update.ver", "[PCUVER]\nfile=/other/updpcu.ver\n");
    Serve("other/updpcu.ver", "[product]\nversion=2.0\n");
    Serve("n/update.ver", "[SETUP]\nx=1\n");
    Server(Url("p"));
    ASSERT_EQ(UpdateVerFetch(&fetcher, context, 0, 1), kUpdOk);
    EXPECT_STREQ(context->pcuCatalogueUrl, Url("other/updpcu.ver").c_str());
    EXPECT_EQ(FetchPcuUpdateVer(&fetcher, context), kUpdOk);
    EXPECT_EQ(FileText(context->pcuCatalogue), "[product]\nversion=2.0\n");

    // A catalogue that names none: fetched first, then 4114.
    Server(Url("n"));
    // The location found through server p is still in the context and would be used as it is.
    // Emptying it makes the call fetch the main catalogue first to learn the location.
    context->pcuCatalogueUrl[0] = 0;
    EXPECT_EQ(FetchPcuUpdateVer(&fetcher, context), kUpdNotPackage);
    Server(Url("missing"));
    // The location is still empty, so the main catalogue is needed again. Its failure comes back
    // as the general client error, not as the "not found" that UpdateVerFetch gives for a missing
    // folder.
    EXPECT_EQ(FetchPcuUpdateVer(&fetcher, context), kUpdClientError);
}

// A fetched catalogue's list replaces the stored defaults. If the server just used is not in the
// new list, the fetch is repeated from that list, at most twice: h0, then h1, then h2. The bound
// keeps servers that point at each other from holding the run forever.
TEST_F(Fetch, UsedServerRefetchBoundedByTwo)
{
    // Each catalogue lists only the next server, so the used server is never
    // among the catalogue's servers.
    for (const char* hop : {"h0", "h1", "h2", "h3", "h4"}) {
        // For hop "h2" the digit gives 2 + 1, so its catalogue lists "h3", and the text gets two
        // semicolons of padding.
        std::string next = std::string("h") + std::to_string(hop[1] - '0' + 1);
        // Sizes differ: the peer's validators are the file's time and size.
        Serve(std::string(hop) + "/update.ver",
              "[HOSTS]\nOther=" + Url(next) + "\n" + std::string(hop[1] - '0', ';') + "\n");
    }
    Server("AUTOSELECT");
    StoreDefaults({Url("h0")});
    EXPECT_EQ(UpdateVerFetch(&fetcher, context, 0, 1), kUpdOk);
    EXPECT_GT(Requests("h0/update.ver"), 0);
    EXPECT_GT(Requests("h1/update.ver"), 0);
    EXPECT_GT(Requests("h2/update.ver"), 0);
    EXPECT_EQ(Requests("h3/update.ver"), 0);
    EXPECT_STREQ(context->serverBase, (Url("h2") + "/").c_str());
    CDefServersArray stored;
    LoadDefaultServers(stored, &profile, nullptr, 0);
    ASSERT_EQ(stored.GetSize(), 1);
    // The list from h2 was still stored although h3 was not asked, so the next run would begin
    // there.
    EXPECT_STREQ(stored[0].text, Url("h3").c_str());

    // A catalogue that lists the server used (another spelling) ends at once.
    Serve("s/update.ver", "[HOSTS]\nOther=" + Url("S") + "\n");
    StoreDefaults({Url("s")});
    EXPECT_EQ(UpdateVerFetch(&fetcher, context, 0, 1), kUpdOk);
    EXPECT_STREQ(context->serverBase, (Url("s") + "/").c_str());
    int fetches = Requests("s/update.ver");
    EXPECT_EQ(UpdateVerFetch(&fetcher, context, 0, 1), kUpdOk);
    EXPECT_GT(Requests("s/update.ver"), fetches);
}

// A server counts as custom when it is not among the stored defaults. The host's refusal therefore
// stops c, while a, which is stored, and automatic choice go through with the same answer.
TEST_F(Fetch, HostForbiddingCustomServers)
{
    // The catalogue lists its own server, so when the defaults are replaced from it the list still
    // holds a for the rows that follow.
    Serve("a/update.ver", "[HOSTS]\nOther=" + Url("a") + "\n");
    Serve("c/update.ver", "[SETUP]\nx=1\n");
    StoreDefaults({Url("a")});
    catalogueFetches = 1;
    struct Case
    {
        const char* server;
        uint32_t forbid;
        uint32_t result;
    } cases[] = {
        {"c", 1, kUpdCustomServerForbidden},
        {"c", 0, kUpdOk},
        {"a", 1, kUpdOk},
        {"AUTOSELECT", 1, kUpdOk},
    };
    for (const Case& c : cases) {
        // The keyword has to reach the profile as it is; wrapped into a URL it would name a folder
        // on the peer.
        Server(strcmp(c.server, "AUTOSELECT") == 0 ? std::string(c.server) : Url(c.server));
        forbidCustom = c.forbid;
        EXPECT_EQ(UpdateVerFetch(&fetcher, context, 0, 1), c.result) << c.server << " " << c.forbid;
        EXPECT_EQ(fetcher.fetched, c.result == kUpdOk ? 1 : 0);
    }
}

// A record flagged as a link holds the location of another catalogue in its file field. The walk
// fetches that catalogue and fills the record from the section with the record's name, after which
// the flag is gone.
TEST_F(Fetch, LinkedCatalogues)
{
    // The record starts zeroed, so a version number found after the walk can only have come from
    // the linked catalogue.
    auto link = [&](const char* name, const std::string& location) {
        _COMPONENT_INFO record{};
        record.flags = kCompLink;
        TuStrCopy(record.name, sizeof record.name, name);
        TuStrCopy(record.file, sizeof record.file, location.c_str());
        return record;
    };
    // One catalogue serves two lists. Each record finds its section by its own name, so the
    // differing builds 5 and 6 show that they were not mixed up.
    const std::string linked = "[engine0]\ncategory=engine\ntype=engine\nbuild=5\nfile=pkg/e.nup\n"
                               "[CONTINUOUS_engine0]\ncategory=engine\ntype=engine\nbuild=6\nfile=/c/e.nup\n";
    Serve("l/linked.ver", linked);
    Write("data/updfiles/upd.ver", "[SETUP]\nx=main\n");
    UpdateLists* lists = context->lists;
    lists->update.Add(link("engine0", Url("l/linked.ver")));
    lists->continuous.Add(link("CONTINUOUS_engine0", Url("l/linked.ver")));
    lists->update.Add(link("broken0", Url("l/missing.ver")));
    _COMPONENT_INFO plain{};
    TuStrCopy(plain.file, sizeof plain.file, "data1234");
    lists->reverse.Add(plain);

    EXPECT_EQ(FetchLinkedCatalogues(&fetcher, context), kUpdOk);
    const _COMPONENT_INFO& engine = lists->update[0];
    EXPECT_EQ(engine.flags & kCompLink, 0u);
    EXPECT_EQ(engine.versionNumber, 5u);
    // The relative pkg/e.nup is resolved from folder l of the linked catalogue, while /c/e.nup of
    // the other section starts at the host.
    EXPECT_STREQ(engine.file, Url("l/pkg/e.nup").c_str());
    EXPECT_STREQ(lists->continuous[0].file, Url("c/e.nup").c_str());
    EXPECT_EQ(lists->continuous[0].versionNumber, 6u);
    // Embedded files stay; the failing link ends the walk without error.
    EXPECT_STREQ(lists->reverse[0].file, "data1234");
    EXPECT_NE(lists->update[1].flags & kCompLink, 0u);
    // The linked catalogue has replaced the main one both as the working file and as the last
    // catalogue, and the failing link after it did not disturb either.
    EXPECT_EQ(Catalogue(), linked);
    EXPECT_EQ(FileText(context->lastCatalogue), linked);
    EXPECT_GT(Requests("l/missing.ver"), 0);

    lists->update.Add(link("engine1", Url("l/linked.ver")));
    // A missing linked catalogue is tolerated, but a cancelled download is not: the walk must hand
    // the cancellation to its caller. The request stays set until ClearCancel.
    context->downloader->Cancel();
    EXPECT_EQ(FetchLinkedCatalogues(&fetcher, context), kUpdCancelled);
    context->downloader->ClearCancel();
}

// The check runs with the profile passed to it and puts the context's own pointer back afterwards.
// While a stage is active it starts nothing and returns lastResult, so "not found" comes back
// although server a would answer with success.
TEST_F(Fetch, CheckAnswersTheLastResultWhileARunIsInProgress)
{
    Serve("a/update.ver", "[SETUP]\nx=1\n");
    UpdateProfile other = profile;
    TuStrCopy(other.server, sizeof other.server, Url("a").c_str());
    // An empty pointer makes it visible if the check left the address of the caller's profile in
    // the context.
    context->profile = nullptr;
    EXPECT_EQ(UpdaterCheckUpdateVer(context, &other), kUpdOk);
    EXPECT_EQ(context->profile, nullptr);
    context->stage = kUpdStageDownloading;
    context->lastResult = kUpdNotFound;
    EXPECT_EQ(UpdaterCheckUpdateVer(context, &other), kUpdNotFound);
    context->stage = kUpdStageNone;
    EXPECT_EQ(UpdaterCheckUpdateVer(nullptr, &other), kUpdNoContext);
    EXPECT_EQ(UpdaterCheckUpdateVer(context, nullptr), kUpdNoProfile);
}

// A data.txt entry, "-" when it is missing.
std::string Stored(const UpdateProfile& profile, const char* key)
{
    UpdaterSettings* store = UpdaterSettingsOpen(profile.dataDirectory);
    char value[1024];
    bool found = UpdaterSettingsGetString(store, key, value, sizeof value);
    uint32_t number = 0;
    // A value may be stored as a number, which the string read does not find. It is turned into
    // text so that the steps below can compare every entry in one form.
    if (!found && UpdaterSettingsGetInt(store, key, &number)) {
        snprintf(value, sizeof value, "%u", number);
        found = true;
    }
    UpdaterSettingsSave(store);
    return found ? value : "-";
}

// Channel 1 selects the Prerelease group, 2 the Deferred group, and 0 goes back to the group kept
// in UpdateServerGroupOld. That entry therefore stays "Office" through all steps.
TEST_F(Fetch, ChannelSwitchesEndInTheNewGroupsServers)
{
    // Every server delivers the same list, so whichever one answers, the server stored afterwards
    // depends on the group alone.
    const std::string catalogue = "[HOSTS]\nOffice-1033=" + Url("office") + "\nPrerelease-Other=" + Url("pre") +
                                  "\nDeferred-Other=" + Url("def") + "\nOther=" + Url("s") + "\n";
    const char* servers[] = {"s", "office", "pre", "def"};
    for (const char* server : servers)
        Serve(std::string(server) + "/update.ver", catalogue);
    Server("AUTOSELECT");
    // A switch drops the old group's default servers, as the failing steps show. The fail-safe
    // server is then the way to a catalogue that lists the new group's servers.
    TuStrCopy(profile.failSafeServer, sizeof profile.failSafeServer, Url("s").c_str());
    Write("data/data.txt", "UpdateServerGroup=Office\nDefaultServer0=" + Url("office") + "\nDefaultServerCount=1\n");
    const std::string before = FileText(Path("data/data.txt"));

    // Channels end at 2. A refused call must leave data.txt as it was, for a half-written switch
    // would count as pending.
    EXPECT_EQ(UpdaterSetChannel(context, &profile, 3), kUpdInvalidArgument);
    EXPECT_EQ(FileText(Path("data/data.txt")), before);
    EXPECT_EQ(UpdaterSetChannel(nullptr, &profile, 1), kUpdInvalidArgument);
    EXPECT_EQ(UpdaterFinishGroupSwitch(nullptr, &profile), kUpdInvalidArgument);
    EXPECT_EQ(FileText(Path("data/data.txt")), before);

    // The steps build on each other, each starting from the data.txt the one before left. After
    // the failure on channel 2 the group is already Deferred, yet repeating the call does not
    // answer "nothing to switch", because SwitchUpdateGroupFinished is still 0. When the servers
    // return, the same call completes the switch and the entry disappears.
    struct Step
    {
        uint32_t channel;
        bool serving;
        uint32_t result;
        const char* group;
        const char* old;
        const char* finished;
        const char* server; // the first stored default server, NULL for none
    } steps[] = {
        {1, true, kUpdOk, "Prerelease", "Office", "-", "pre"},
        {1, true, kUpdNothingToSwitch, "Prerelease", "Office", "-", "pre"},
        {0, true, kUpdOk, "Office", "Office", "-", "office"},
        {0, true, kUpdNothingToSwitch, "Office", "Office", "-", "office"},
        // Every server down: the switch stays pending and fails again.
        {2, false, kUpdNotFound, "Deferred", "Office", "0", nullptr},
        {2, false, kUpdGroupSwitchFailed, "Deferred", "Office", "0", nullptr},
        {2, true, kUpdOk, "Deferred", "Office", "-", "def"},
        {0, true, kUpdOk, "Office", "Office", "-", "office"},
    };
    for (const Step& s : steps) {
        for (const char* server : servers) {
            std::string file = std::string(server) + "/update.ver";
            // Files are written or removed anew in each step, so a step does not depend on what
            // the previous one left on the peer.
            if (s.serving)
                Serve(file, catalogue);
            else
                unlink(nginx->Root(file).c_str());
        }
        SCOPED_TRACE(testing::Message() << "channel " << s.channel << " serving " << s.serving);
        EXPECT_EQ(UpdaterSetChannel(context, &profile, s.channel), s.result);
        EXPECT_EQ(Stored(profile, "UpdateServerGroup"), s.group);
        EXPECT_EQ(Stored(profile, "UpdateServerGroupOld"), s.old);
        EXPECT_EQ(Stored(profile, "SwitchUpdateGroupFinished"), s.finished);
        EXPECT_EQ(Stored(profile, "DefaultServer0"), s.server != nullptr ? Url(s.server) : "-");
    }
}

} // namespace
