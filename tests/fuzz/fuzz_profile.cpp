// Profile files: any file loads or is refused without access outside it; the
// getters never write past the buffer they are given; a loaded model written
// back loads to the same sections, keys and values; a key set through the
// profile API reads back.
#include "platform/profile.h"
#include "scratch_folder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Scratch
{
    ~Scratch() { IniCacheClear(); }
    ScratchFolder folder{"fuzz_profile"};
    std::string input = folder.Path("input.ini");
    std::string copy = folder.Path("copy.ini");
};

Scratch& Files()
{
    static Scratch scratch;
    return scratch;
}

void SameModel(const IniFile& a, const IniFile& b)
{
    Check(a.IniSectionCount() == b.IniSectionCount());
    for (int s = 0; s < a.IniSectionCount(); ++s) {
        Check(strcmp(a.IniSectionName(s), b.IniSectionName(s)) == 0);
        Check(a.IniKeyCount(s) == b.IniKeyCount(s));
        for (int k = 0; k < a.IniKeyCount(s); ++k) {
            Check(strcmp(a.IniKeyName(s, k), b.IniKeyName(s, k)) == 0);
            Check(strcmp(a.IniKeyValue(s, k), b.IniKeyValue(s, k)) == 0);
        }
    }
}

// Each getter runs on a heap buffer of exactly the size it is told.
void SmallBuffers(const IniFile& model, const char* path)
{
    for (uint32_t size = 1; size <= 4; ++size) {
        char* names = static_cast<char*>(malloc(size));
        uint32_t used = ProfileGetSectionNames(names, size, path);
        Check(used < size && names[used] == 0);
        free(names);
        for (int s = 0; s < model.IniSectionCount() && s < 8; ++s) {
            char* list = static_cast<char*>(malloc(size));
            used = ProfileGetSection(model.IniSectionName(s), list, size, path);
            Check(used == 0 || (used < size && list[used] == 0));
            free(list);
            for (int k = 0; k < model.IniKeyCount(s) && k < 8; ++k) {
                char* value = static_cast<char*>(malloc(size));
                ProfileGetString(model.IniSectionName(s), model.IniKeyName(s, k), "d", value, size, path);
                Check(strlen(value) < size);
                free(value);
                ProfileGetInt(model.IniSectionName(s), model.IniKeyName(s, k), 0, path);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Scratch& files = Files();
    IniCacheClear();
    WriteInput(files.input, data, size);
    IniFile model(files.input.c_str());
    if (!model.IniIsLoaded())
        return 0;
    SmallBuffers(model, files.input.c_str());

    Check(model.IniWrite(files.copy.c_str(), false));
    IniFile again(files.copy.c_str());
    Check(again.IniIsLoaded());
    SameModel(model, again);

    const char* section = model.IniSectionName(0);
    const char* key = model.IniKeyName(0, 0);
    if (ProfileWriteString(section, key, "set", files.copy.c_str())) {
        char value[8];
        ProfileGetString(section, key, "", value, sizeof value, files.copy.c_str());
        Check(strcmp(value, "set") == 0);
        IniCacheClear();
        ProfileGetString(section, key, "", value, sizeof value, files.copy.c_str());
        Check(strcmp(value, "set") == 0);
    }
    return 0;
}
