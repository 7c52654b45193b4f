// Server lists: any catalogue's "HOSTS", "LINKS" and "SERVERS" values go
// through the item syntax, the group key fallback for a few groups and
// languages, the stored default list and the roulette. Every text stays
// terminated within its field, every list within its limit, every weight
// within its bound; the stored list loads back as what was read, and the
// roulette never picks a weight-0 entry and ends once every weight is used.
#include "base/tu_string.h"
#include "platform/profile.h"
#include "scratch_folder.h"
#include "updater/update_servers.h"
#include "updater/updater_hooks.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

struct Scratch
{
    ~Scratch() { IniCacheClear(); }
    ScratchFolder folder{"fuzz_update_servers"};
    std::string input = folder.Path("update.ver");
    std::string data = folder.Path("data.txt");
};

uint32_t drawState = 1;
uint32_t Draw()
{
    drawState = drawState * 1103515245u + 12345u;
    return drawState;
}

void CheckOwnWeights(const CDefServersArray& list)
{
    Check(list.GetSize() <= kUpdMaxServers);
    for (long i = 0; i < list.GetSize(); ++i) {
        Check(memchr(list[i].text, 0, sizeof list[i].text) != nullptr);
        Check(list[i].text[0] != 0);
        Check(list[i].weight <= kUpdMaxServerWeight);
    }
}

void Spin(const CDefServersArray& own)
{
    CServerRoulette roulette;
    for (long i = 0; i < own.GetSize(); ++i)
        Check(roulette.Append(own[i].text, own[i].weight));
    roulette.MakeCumulative();
    long positive = 0;
    for (long i = 0; i < own.GetSize(); ++i)
        positive += own[i].weight != 0;
    long chosen = 0;
    while (const _DEF_SERVER* entry = roulette.Next()) {
        long index = entry - roulette.GetData();
        Check(own[index].weight != 0);
        Check(++chosen <= positive);
    }
    Check(chosen == positive);
    Check(roulette.IsExhausted());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Scratch files;
    UpdaterRandomHook = Draw;
    drawState = static_cast<uint32_t>(size);
    IniCacheClear();
    WriteInput(files.input, data, size);
    unlink(files.data.c_str());
    const char* catalogue = files.input.c_str();

    CDefServersArray all;
    ReadServerList(all, catalogue);
    CheckOwnWeights(all);
    Spin(all);

    static const char* const groups[] = {nullptr, "Office", "Prerelease", ""};
    for (const char* group : groups)
        for (uint32_t language : {1033u, 1031u}) {
            CDefServersArray list;
            bool found = ReadServerGroupList(catalogue, language, group, nullptr, list);
            Check(found == (list.GetSize() > 0));
            CheckOwnWeights(list);
        }

    UpdateProfile profile{};
    TuStrCopy(profile.dataDirectory, sizeof profile.dataDirectory, files.folder.dir().c_str());
    profile.language = 1033;
    CDefServersArray own;
    ReadServerGroupList(catalogue, profile.language, nullptr, nullptr, own);
    CheckOwnWeights(own);
    StoreDefaultServers(&profile, catalogue, "fail-safe");
    CDefServersArray loaded;
    char failSafe[256];
    bool any = LoadDefaultServers(loaded, &profile, failSafe, sizeof failSafe);
    Check(loaded.GetSize() == own.GetSize());
    uint32_t sum = 0;
    for (long i = 0; i < own.GetSize(); ++i) {
        sum += own[i].weight;
        Check(loaded[i].weight == sum);
        Check(strcmp(loaded[i].text, own[i].text) == 0);
    }
    Check(any == (sum != 0));
    Check(!StoreDefaultServers(&profile, catalogue, nullptr));
    Spin(own);
    UpdaterRandomHook = nullptr;
    return 0;
}
