// Update catalogues: every section of any file goes through the component
// reader (both modes), the embedded-file reader, the component listing and
// the newest-engine look-up without access outside the buffers, and every
// text field of a record stays terminated within its width.
#include "platform/profile.h"
#include "scratch_folder.h"
#include "updater/catalogue_file.h"
#include "updater/component_info.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The folder is declared first because the paths are built from it. The destructor body runs
// before the members are destroyed, so the cache is cleared while the folder object still exists.
struct Scratch
{
    ~Scratch() { IniCacheClear(); }
    ScratchFolder folder{"fuzz_update_catalogue"};
    std::string input = folder.Path("update.ver");
    std::string blob = folder.Path("blob.out");
};

// Taking the array by reference makes N the declared width of the field; a plain pointer would not
// compile.
template <size_t N> void Terminated(const char (&field)[N])
{
    Check(memchr(field, 0, N) != nullptr);
}

void CheckRecord(const _COMPONENT_INFO& r)
{
    Terminated(r.name);
    Terminated(r.type);
    Terminated(r.version);
    Terminated(r.date);
    Terminated(r.display_name);
    Terminated(r.setup);
    Terminated(r.buildregname);
    Terminated(r.group);
    Terminated(r.file);
    Terminated(r.filename);
    // Category is limited to 0, 1 or 2, and only the two lowest flag bits may be set.
    Check(r.category <= 2);
    Check((r.flags & ~0x3u) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Scratch files;
    // Each run rewrites the same path, so anything cached for the previous input has to go before
    // this one is read.
    IniCacheClear();
    WriteInput(files.input, data, size);

    std::vector<char> names(1 << 16);
    uint32_t used =
        ProfileGetSectionNames(names.data(), static_cast<uint32_t>(names.size()), files.input.c_str());
    // Neither initialised nor reset between reads, so the checks depend on the reader filling the
    // checked fields even for a malformed section.
    _COMPONENT_INFO record;
    int sections = 0;
    // The names lie one after another, each with its NUL, so a step is the length plus one. The
    // cap of 64 sections bounds the time spent on one input.
    for (uint32_t at = 0; at < used && sections < 64; at += static_cast<uint32_t>(strlen(&names[at])) + 1) {
        const char* name = &names[at];
        ++sections;
        ComponentInfoRead(files.input.c_str(), name, &record, 0);
        CheckRecord(record);
        ComponentInfoRead(files.input.c_str(), name, &record, 1);
        CheckRecord(record);
        IniReadDataBlob(name, files.blob.c_str(), files.input.c_str());
    }
    // Without a list the call only reports the number of records, which then sizes the vector.
    int32_t count = ComponentSectionsList(files.input.c_str(), nullptr, 0);
    if (count > 0 && count < 4096) {
        std::vector<ComponentSummary> list(static_cast<size_t>(count));
        int32_t bytes = static_cast<int32_t>(list.size() * sizeof(ComponentSummary));
        Check(ComponentSectionsList(files.input.c_str(), list.data(), bytes) == count);
        for (const ComponentSummary& s : list) {
            Terminated(s.displayName);
            Terminated(s.section);
            Terminated(s.prefix);
        }
        // One byte short of the needed size must give the negated count: with 3 records, the full
        // size returns 3 and this call returns -3.
        Check(ComponentSectionsList(files.input.c_str(), list.data(), bytes - 1) == -count);
    }
    uint32_t id = 0;
    char version[8];
    if (EngineSectionFindNewest(files.input.c_str(), &id, version, sizeof version) == 0)
        Check(strlen(version) < sizeof version);
    return 0;
}
