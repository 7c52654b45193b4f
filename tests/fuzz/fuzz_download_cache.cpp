// The download cache over any index.ini ("$" in the input stands for the
// cache folder and a separator, so entries can name its own data files):
// look-ups hand out only the cache's own data files, purging and clearing
// remove no other file, and a store after them leaves no data file once
// the cache is cleared (none at all when the index cannot take it).
#include "platform/profile.h"
#include "scratch_folder.h"
#include "updater/download_cache.h"
#include "updater/updater_hooks.h"

#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct Scratch
{
    ScratchFolder folder{"fuzz_download_cache"};
    std::string cache = folder.dir() + "/cache";
    std::string index = cache + "/index.ini";
    std::string outside = folder.Path("qal0001.nup");
    std::string foreign = cache + "/keep.txt";
    Scratch() { Check(mkdir(cache.c_str(), 0700) == 0); }
    ~Scratch()
    {
        Empty();
        unlink(index.c_str());
        unlink(foreign.c_str());
        rmdir(cache.c_str());
    }
    // The names in the cache folder besides the index and the foreign file;
    // the data files among them are removed.
    std::vector<std::string> Empty() const
    {
        std::vector<std::string> others;
        DIR* dir = opendir(cache.c_str());
        Check(dir != nullptr);
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == ".." || name == "index.ini" || name == "keep.txt")
                continue;
            if (name.size() == 11 && name.compare(0, 3, "qal") == 0)
                unlink((cache + "/" + name).c_str());
            others.push_back(name);
        }
        closedir(dir);
        return others;
    }
};

bool Present(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Scratch files;
    files.Empty();
    std::string text;
    for (size_t i = 0; i < size; ++i)
        text += data[i] == '$' ? files.cache + "/" : std::string(1, static_cast<char>(data[i]));
    WriteInput(files.index, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    WriteInput(files.outside, reinterpret_cast<const uint8_t*>("x"), 1);
    WriteInput(files.foreign, reinterpret_cast<const uint8_t*>("x"), 1);
    // Entries may name data files that exist.
    for (const char* own : {"/qal0000.nup", "/qalABCD.nup"})
        WriteInput(files.cache + own, reinterpret_cast<const uint8_t*>("y"), 1);
    IniCacheDrop(files.index.c_str());

    UpdaterTimeHook = [] { return int64_t{1800000000}; };
    DownloadCache cache(files.cache.c_str());
    std::vector<char> names(16384);
    ProfileGetSectionNames(names.data(), static_cast<uint32_t>(names.size()), files.index.c_str());
    for (const char* name = names.data(); *name != 0; name += strlen(name) + 1) {
        char path[1024];
        if (cache.Lookup(name, path, sizeof path) == kUpdOk)
            Check(strncmp(path, (files.cache + "/qal").c_str(), files.cache.size() + 4) == 0 &&
                  strlen(path) == files.cache.size() + 12);
        else
            Check(path[0] == 0);
    }
    Check(cache.DropOlderThanFortnight() == kUpdOk);
    for (const char* own : {"/qal0000.nup", "/qalABCD.nup"})
        unlink((files.cache + own).c_str());
    // An index the profile API ignores takes no entry; then no data file stays.
    Check(cache.StoreBuffer("stored", "abc", 3) == kUpdOk);
    char path[1024];
    if (cache.Lookup("stored", path, sizeof path) == kUpdOk)
        Check(Present(path));
    Check(cache.Clear() == kUpdOk);
    Check(cache.Lookup("stored", path, sizeof path) != kUpdOk);
    UpdaterTimeHook = nullptr;

    Check(Present(files.outside) && Present(files.foreign));
    Check(files.Empty().empty());
    return 0;
}
