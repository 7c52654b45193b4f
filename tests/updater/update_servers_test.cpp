/*
 * Checks how the updater reads server lists from catalogues, stores them in data.txt, loads them
 * again and picks a server by weight. A list starts with one weight per server; for the draw the
 * weights become running totals, and LoadDefaultServers returns them in that form. The fixture
 * keeps data.txt inside the test folder and scripts the random draws, so the order of choice is
 * known. The last tests compare a given server with the stored or listed ones.
 */
#include "updater/update_servers.h"

#include "base/tu_string.h"
#include "platform/profile.h"
#include "updater/updater_context.h"
#include "updater/updater_hooks.h"
#include "updater/updater_settings.h"

#include "test_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Servers = std::vector<std::pair<std::string, uint32_t>>;

// Copies text and weight as they stand, so after MakeCumulative or a load the expected numbers are
// running totals and not single weights.
Servers Entries(const CDefServersArray& array)
{
    Servers out;
    for (long i = 0; i < array.GetSize(); ++i)
        out.emplace_back(array[i].text, array[i].weight);
    return out;
}

// Draws handed out in order by the random hook.
std::vector<uint32_t> draws;
size_t drawAt = 0;
uint32_t ScriptedDraw()
{
    // Past the script each draw is 0, which selects the first server that still has weight.
    return drawAt < draws.size() ? draws[drawAt++] : 0;
}
constexpr uint32_t kTop = 0x7FFFFFFF; // the largest draw: the point is total - 1

struct Servers_ : UpdTestDir
{
    void SetUp() override
    {
        UpdTestDir::SetUp();
        memset(&profile, 0, sizeof profile);
        // Must name the same folder as StoreData, or the stored list would not be found.
        snprintf(profile.dataDirectory, sizeof profile.dataDirectory, "%s/data", dir_.c_str());
        profile.language = 1033;
        draws.clear();
        drawAt = 0;
        UpdaterRandomHook = ScriptedDraw;
    }
    void TearDown() override
    {
        UpdaterRandomHook = nullptr;
        // A global counter that the tests set directly; left alone, it would carry over into the
        // next test's answer about custom servers.
        catalogueFetches = 0;
        IniCacheClear();
        UpdTestDir::TearDown();
    }
    std::string Catalogue(const std::string& name, const std::string& text)
    {
        Write(name, text);
        // The cache keys on the path, so an older text under the same name has to be dropped after
        // the write.
        IniCacheDrop(Path(name).c_str());
        return Path(name);
    }
    void StoreData(const std::string& text) { Write("data/data.txt", text); }

    UpdateProfile profile;
};

TEST(ServerItems, ItemSyntaxAndWeights)
{
    const std::string longHost(300, 'h');
    // An item without @ has weight 1, but an empty or unreadable number before @ gives 0. Negative
    // weights become 0 and large ones kUpdMaxServerWeight, and an item with no text after @ is
    // left out.
    struct Case
    {
        const char* value;
        Servers expected;
    } cases[] = {
        {"10@http://a.example/, 5@http://b.example/;http://c.example/",
         {{"http://a.example/", 10}, {"http://b.example/", 5}, {"http://c.example/", 1}}},
        {" ,\t,a  ;; b", {{"a", 1}, {"b", 1}}},
        {"@zero 3@three", {{"zero", 0}, {"three", 3}}},
        {"x@named", {{"named", 0}}},
        {"-4@negative 99999999999@huge", {{"negative", 0}, {"huge", kUpdMaxServerWeight}}},
        {"7@ @ ; lone", {{"lone", 1}}},
        {"", {}},
        {",,, ", {}},
    };
    for (const Case& c : cases) {
        CDefServersArray out;
        // True even when no server was found; the next test gets false when the list is full.
        EXPECT_TRUE(ParseServerItems(c.value, out)) << c.value;
        EXPECT_EQ(Entries(out), c.expected) << c.value;
    }
    CDefServersArray cut;
    ParseServerItems(("2@" + longHost).c_str(), cut);
    ASSERT_EQ(cut.GetSize(), 1);
    // Of the 300 letters 255 are kept, and the server stays in the list in its shortened form.
    EXPECT_EQ(std::string(cut[0].text), longHost.substr(0, 255));
}

TEST(ServerItems, ListStopsAtItsLimit)
{
    std::string value;
    for (long i = 0; i < kUpdMaxServers + 10; ++i)
        value += "s" + std::to_string(i) + " ";
    CDefServersArray out;
    // False reports the ten items that did not fit, but those before them are kept. Each has
    // weight 1, so the total equals the number of servers.
    EXPECT_FALSE(ParseServerItems(value.c_str(), out));
    EXPECT_EQ(out.GetSize(), kUpdMaxServers);
    out.MakeCumulative();
    EXPECT_EQ(out.Total(), static_cast<uint32_t>(kUpdMaxServers));
}

TEST_F(Servers_, HostsAndLinksFormats)
{
    std::string hosts = Catalogue("hosts.ver", "[HOSTS]\nOther=2@h1 h2\n1033=h3\n");
    // Each server is joined with each link, servers in the outer loop, so two of each make four
    // entries. The weight comes from the server: both entries of the first have 3.
    std::string links = Catalogue("links.ver", "[SERVERS]\nlist=3@http://s1/ http://s2/\n"
                                               "[LINKS]\nOther=upd/\n1033=eng/\n"
                                               "[HOSTS]\nOther=ignored\n");
    std::string neither = Catalogue("none.ver", "[SETUP]\nx=1\n");
    // LINKS alone is not enough; without SERVERS the HOSTS section is used. In the catalogue
    // above, which has both, HOSTS is ignored.
    std::string linksNoServers = Catalogue("links2.ver", "[LINKS]\nOther=upd/\n[HOSTS]\nOther=fallback\n");

    CDefServersArray out;
    EXPECT_TRUE(CHostsServerFormat().ReadAll(hosts.c_str(), out));
    EXPECT_EQ(Entries(out), (Servers{{"h1", 2}, {"h2", 1}, {"h3", 1}}));

    out.SetSize(0);
    EXPECT_TRUE(CLinksServerFormat().ReadAll(links.c_str(), out));
    EXPECT_EQ(
        Entries(out),
        (Servers{
            {"http://s1/upd/", 3}, {"http://s1/eng/", 3}, {"http://s2/upd/", 1}, {"http://s2/eng/", 1}}));

    out.SetSize(0);
    EXPECT_TRUE(CLinksServerFormat().ReadKey(links.c_str(), "1033", out));
    EXPECT_EQ(Entries(out), (Servers{{"http://s1/eng/", 3}, {"http://s2/eng/", 1}}));

    struct Case
    {
        std::string catalogue;
        Servers expected;
    } lists[] = {
        {hosts, {{"h1", 2}, {"h2", 1}, {"h3", 1}}},
        {links, {{"http://s1/upd/", 3}, {"http://s1/eng/", 3}, {"http://s2/upd/", 1}, {"http://s2/eng/", 1}}},
        {linksNoServers, {{"fallback", 1}}},
        {neither, {}},
    };
    for (const Case& c : lists) {
        CDefServersArray all;
        EXPECT_EQ(ReadServerList(all, c.catalogue.c_str()), !c.expected.empty()) << c.catalogue;
        EXPECT_EQ(Entries(all), c.expected) << c.catalogue;
    }
    out.SetSize(0);
    // ReadKey takes exactly the key asked for: Other exists here but does not stand in for 1031.
    EXPECT_FALSE(CHostsServerFormat().ReadKey(hosts.c_str(), "1031", out));
    EXPECT_FALSE(ReadServersForKey(neither.c_str(), "Other", out));
    EXPECT_EQ(out.GetSize(), 0);
}

// The keys are tried from narrow to wide: group with language, group with Other, language alone,
// Other alone. The first one present supplies the whole list.
TEST_F(Servers_, GroupKeysInOrder)
{
    std::string full = Catalogue("full.ver", "[HOSTS]\nOffice-1033=office-en\nOffice-Other=office-any\n"
                                             "1033=lang-en\nOther=any\n");
    std::string sparse = Catalogue("sparse.ver", "[HOSTS]\nOffice-Other=office-any\nOther=any\n");
    struct Case
    {
        const std::string* catalogue;
        const char* group;
        // The stored group counts only when the caller names none. With Beta passed and Office
        // stored, language 1031 ends at the plain Other key.
        const char* storedGroup;
        uint32_t language;
        const char* expected;
    } cases[] = {
        {&full, "Office", nullptr, 1033, "office-en"}, {&full, "Office", nullptr, 1031, "office-any"},
        {&full, "Beta", nullptr, 1033, "lang-en"},     {&full, nullptr, nullptr, 1033, "lang-en"},
        {&full, nullptr, nullptr, 1031, "any"},        {&full, nullptr, "Office", 1033, "office-en"},
        {&full, "Beta", "Office", 1031, "any"},        {&sparse, "Office", nullptr, 1033, "office-any"},
        {&sparse, nullptr, nullptr, 1033, "any"},
    };
    for (const Case& c : cases) {
        // Written anew for each case, so a group stored by an earlier case does not linger.
        StoreData(c.storedGroup != nullptr ? std::string("UpdateServerGroup=") + c.storedGroup + "\n" : "");
        CDefServersArray out;
        EXPECT_TRUE(
            ReadServerGroupList(c.catalogue->c_str(), c.language, c.group, profile.dataDirectory, out));
        EXPECT_EQ(Entries(out), (Servers{{c.expected, 1}})) << (c.group ? c.group : "-") << " " << c.language;
    }
    CDefServersArray none;
    std::string empty = Catalogue("empty.ver", "[HOSTS]\nOffice-1033=x\n");
    // With no group and no data directory only 1033 and Other are tried, so the Office key is not
    // reached.
    EXPECT_FALSE(ReadServerGroupList(empty.c_str(), 1033, nullptr, nullptr, none));
}

TEST_F(Servers_, StoredListLoadsCumulatively)
{
    struct Case
    {
        std::string data;
        // Running totals: weights 1, 1 and 2 load as 1, 2 and 4.
        Servers expected;
        // False when the total is 0, even if a server was read, since a draw would have nothing to
        // choose from.
        bool result;
        const char* failSafe;
    } cases[] = {
        {"DefaultServer0=a\nDefaultServer1=b\nDefaultServer2=c\nDefaultServerCount=3\n"
         "DefaultServerWeight0=1\nDefaultServerWeight1=1\nDefaultServerWeight2=2\nFailSafeServer=fs\n",
         {{"a", 1}, {"b", 2}, {"c", 4}},
         true,
         "fs"},
        // The missing entry 1 adds no weight; a missing weight counts 1.
        {"DefaultServer0=a\nDefaultServer2=c\nDefaultServerCount=3\nDefaultServerWeight1=50\n"
         "DefaultServerWeight2=3\n",
         {{"a", 1}, {"c", 4}},
         true,
         ""},
        {"DefaultServer0=a\nDefaultServerCount=1\nDefaultServerWeight0=0\n", {{"a", 0}}, false, ""},
        {"DefaultServer0=a\nDefaultServerCount=0\n", {}, false, ""},
        {"DefaultServer0=a\nDefaultServerCount=4000000000\nDefaultServerWeight0=4000000000\n",
         {{"a", kUpdMaxServerWeight}},
         true,
         ""},
        {"", {}, false, ""},
    };
    for (const Case& c : cases) {
        StoreData(c.data);
        CDefServersArray out;
        // The left over entry shows that loading empties the list first, and the x in failSafe
        // that a missing value is written as an empty string.
        out.Append("left over", 9);
        char failSafe[256] = "x";
        EXPECT_EQ(LoadDefaultServers(out, &profile, failSafe, sizeof failSafe), c.result) << c.data;
        EXPECT_EQ(Entries(out), c.expected) << c.data;
        EXPECT_STREQ(failSafe, c.failSafe);
    }
}

TEST_F(Servers_, DefaultListStoredOnlyOnChange)
{
    std::string first = Catalogue("a.ver", "[HOSTS]\nOther=2@http://one/ 3@http://two/\n");
    // Differs from the first catalogue only in the case of one server and in a comma, neither of
    // which counts as a change.
    std::string same = Catalogue("b.ver", "[HOSTS]\nOther=2@HTTP://ONE/, 3@http://two/\n");
    std::string reweighted = Catalogue("c.ver", "[HOSTS]\nOther=3@http://one/ 2@http://two/\n");
    std::string shorter = Catalogue("d.ver", "[HOSTS]\nOther=1033\n");
    std::string empty = Catalogue("e.ver", "[SETUP]\nx=1\n");

    EXPECT_TRUE(StoreDefaultServers(&profile, first.c_str(), "http://failsafe/"));
    std::string stored = Read("data/data.txt");
    EXPECT_NE(stored.find("DefaultServer0=http://one/\n"), std::string::npos) << stored;
    EXPECT_NE(stored.find("DefaultServerWeight1=3\n"), std::string::npos) << stored;
    EXPECT_NE(stored.find("FailSafeServer=http://failsafe/\n"), std::string::npos) << stored;

    EXPECT_FALSE(StoreDefaultServers(&profile, same.c_str(), nullptr));
    EXPECT_EQ(Read("data/data.txt"), stored);
    // A catalogue without servers leaves the stored list alone instead of clearing it.
    EXPECT_FALSE(StoreDefaultServers(&profile, empty.c_str(), nullptr));
    EXPECT_EQ(Read("data/data.txt"), stored);

    EXPECT_TRUE(StoreDefaultServers(&profile, reweighted.c_str(), nullptr));
    CDefServersArray out;
    char failSafe[256];
    EXPECT_TRUE(LoadDefaultServers(out, &profile, failSafe, sizeof failSafe));
    // The new weights 3 and 2 load as 3 and 3 + 2 = 5. The null fail-safe passed to the store call
    // kept the earlier one.
    EXPECT_EQ(Entries(out), (Servers{{"http://one/", 3}, {"http://two/", 5}}));
    EXPECT_STREQ(failSafe, "http://failsafe/");

    // A server that reads as a number is kept as the text it is.
    EXPECT_TRUE(StoreDefaultServers(&profile, shorter.c_str(), nullptr));
    LoadDefaultServers(out, &profile, nullptr, 0);
    EXPECT_EQ(Entries(out), (Servers{{"1033", 1}}));

    // Servers and their count go, but weights and the fail-safe stay. Without the count the load
    // finds no server.
    ClearDefaultServers(&profile);
    stored = Read("data/data.txt");
    EXPECT_EQ(stored.find("DefaultServer0="), std::string::npos) << stored;
    EXPECT_EQ(stored.find("DefaultServerCount"), std::string::npos) << stored;
    EXPECT_NE(stored.find("DefaultServerWeight0="), std::string::npos) << stored;
    EXPECT_NE(stored.find("FailSafeServer="), std::string::npos) << stored;
    EXPECT_FALSE(LoadDefaultServers(out, &profile, nullptr, 0));
}

// Next turns a draw into a point below the total and takes the first server whose running total
// lies above it, then removes that server's weight. Totals 1, 2 and 4 with the largest draw give
// point 3, which is c.
TEST_F(Servers_, RouletteWithScriptedDraws)
{
    CServerRoulette roulette;
    roulette.Append("a", 1);
    roulette.Append("b", 1);
    roulette.Append("c", 2);
    roulette.MakeCumulative();
    draws = {kTop, 0, 0, 0};
    const _DEF_SERVER* chosen = roulette.Next();
    ASSERT_NE(chosen, nullptr);
    EXPECT_STREQ(chosen->text, "c");
    // Taking c subtracts its 2 from its own total. It now equals the total of b, so no point can
    // fall on c again.
    EXPECT_EQ(Entries(roulette), (Servers{{"a", 1}, {"b", 2}, {"c", 2}}));
    EXPECT_EQ(roulette.Current(), chosen);
    ASSERT_NE(chosen = roulette.Next(), nullptr);
    EXPECT_STREQ(chosen->text, "a");
    ASSERT_NE(chosen = roulette.Next(), nullptr);
    EXPECT_STREQ(chosen->text, "b");
    // All weight is used up by now, but the roulette counts as exhausted only after a Next that
    // finds nothing.
    EXPECT_FALSE(roulette.IsExhausted());
    EXPECT_EQ(roulette.Next(), nullptr);
    EXPECT_TRUE(roulette.IsExhausted());
    EXPECT_EQ(roulette.Current(), nullptr);
    EXPECT_EQ(roulette.Next(), nullptr);
}

// Weights 0, 3, 0, 1, 0 add up to totals 0, 3, 3, 4, 4. Point 0 passes over z1 and takes three;
// point 3 takes one, the first total above it. An entry without weight repeats the total before it
// and cannot be hit.
TEST_F(Servers_, RouletteNeverChoosesWeightZero)
{
    // Each draw, from the smallest to the largest, over weights 0, 3, 0, 1, 0.
    for (uint32_t draw : {0u, 1u, kTop / 2, kTop - 1, kTop, 0xFFFFFFFFu}) {
        CServerRoulette roulette;
        for (auto [text, weight] : Servers{{"z1", 0}, {"three", 3}, {"z2", 0}, {"one", 1}, {"z3", 0}})
            roulette.Append(text.c_str(), weight);
        roulette.MakeCumulative();
        draws = {draw, draw, draw};
        drawAt = 0;
        std::vector<std::string> order;
        while (const _DEF_SERVER* chosen = roulette.Next())
            order.emplace_back(chosen->text);
        ASSERT_EQ(order.size(), 2u) << draw;
        EXPECT_NE(order[0], order[1]);
        for (const std::string& text : order)
            EXPECT_TRUE(text == "three" || text == "one") << text;
    }
    CServerRoulette empty;
    // Without entries it is exhausted from the start, with no call to Next needed.
    EXPECT_TRUE(empty.IsExhausted());
    EXPECT_EQ(empty.Next(), nullptr);
}

TEST_F(Servers_, CustomAndListedServers)
{
    StoreData("DefaultServer0=http://one/\nDefaultServerCount=1\n");
    // The cases build on each other: once the sixth has emptied the stored list it stays empty for
    // the seventh. A server missing from a stored list is custom at once; with no list it counts
    // as custom only after a catalogue has been fetched.
    struct Case
    {
        const char* server;
        const char* data; // NULL keeps the stored list
        uint32_t fetches;
        bool custom;
    } cases[] = {
        {"AUTOSELECT", nullptr, 0, false},   {"autoselect", nullptr, 1, false},
        {"auto", nullptr, 1, false},         {"HTTP://ONE/", nullptr, 1, false},
        {"http://other/", nullptr, 0, true}, {"http://other/", "", 0, false},
        {"http://other/", "", 1, true},
    };
    for (const Case& c : cases) {
        if (c.data != nullptr)
            StoreData(c.data);
        catalogueFetches = c.fetches;
        TuStrCopy(profile.server, sizeof profile.server, c.server);
        EXPECT_EQ(UpdaterIsCustomServer(&profile), c.custom) << c.server << " " << c.fetches;
    }
    EXPECT_FALSE(UpdaterIsCustomServer(nullptr));

    UpdaterContext* context = UpdaterCreate(profile.dataDirectory, Path("modules").c_str(), "", "", 0);
    ASSERT_NE(context, nullptr);
    EXPECT_FALSE(UpdaterIsListedServer(context, "http://a/"));
    Write("data/updfiles/lastupd.ver", "[HOSTS]\nOther=http://a/ http://b/\n");
    // The lookup before the write may have left an older state in the cache under this path.
    IniCacheDrop(context->lastCatalogue);
    EXPECT_TRUE(UpdaterIsListedServer(context, "HTTP://B/"));
    EXPECT_FALSE(UpdaterIsListedServer(context, "http://c/"));
    UpdaterDestroy(context);
}

// Both sides are compared as folder addresses: case, slash direction and a missing final slash do
// not matter. The whole path has to agree, so neither the parent of a listed folder nor a folder
// below it matches.
TEST(ServerBase, MatchedAsDirectoryUrls)
{
    CDefServersArray servers;
    servers.Append("http://Upd.Example/pub", 1);
    servers.Append("http://mirror.example\\files\\", 1);
    struct Case
    {
        const char* base;
        bool listed;
    } cases[] = {
        {"http://upd.example/pub/", true},      {"HTTP://UPD.EXAMPLE/PUB", true},
        {"http://mirror.example/files/", true}, {"http://upd.example/", false},
        {"http://upd.example/pub/x/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsServerBaseInList(servers, c.base), c.listed) << c.base;
    // The plain comparison ignores case alone, so here the final slash makes the difference.
    EXPECT_FALSE(IsServerInList(servers, "http://upd.example/pub/"));
    EXPECT_TRUE(IsServerInList(servers, "HTTP://UPD.EXAMPLE/PUB"));
}

} // namespace
