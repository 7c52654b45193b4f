// The updater's test tool. "updtool catdump CATALOGUE" prints every section's
// record as ComponentInfoRead fills it, the embedded file of each section
// that has one, the newest engine section and the component listing, as
// stable text that the golden files hold.
#include "platform/profile.h"
#include "updater/catalogue_file.h"
#include "updater/component_info.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void DumpRecord(const _COMPONENT_INFO& r)
{
    printf("  flags=0x%x name=%s category=%u platform=%d language=%d\n", r.flags, r.name, r.category,
           r.platform, r.language);
    printf("  type=%s version=%s date=%s display_name=%s setup=%s buildregname=%s\n", r.type, r.version,
           r.date, r.display_name, r.setup, r.buildregname);
    printf("  versionNumber=0x%016llx maxVersionForPcu=0x%016llx group=%s\n",
           static_cast<unsigned long long>(r.versionNumber),
           static_cast<unsigned long long>(r.maxVersionForPcu), r.group);
    printf("  level=%d base=%d size=%d versionid=%d agreed=%d\n", r.level, r.base, r.size, r.versionid,
           r.agreed);
    printf("  file=%s filename=%s\n", r.file, r.filename);
}

int CatDump(const char* path)
{
    // A fixed locale keeps the caller's environment from changing the output.
    setlocale(LC_ALL, "C.UTF-8");
    std::vector<char> names(1 << 20);
    // The names lie back to back in one buffer, each with its own terminator, and used bounds the
    // walk. For A0 and B0, at takes the values 0, 3 and 6.
    uint32_t used = ProfileGetSectionNames(names.data(), static_cast<uint32_t>(names.size()), path);
    char blob[] = "/tmp/updtool.XXXXXX";
    int fd = mkstemp(blob);
    if (fd < 0)
        return 1;
    // Only the unique name is wanted here; IniReadDataBlob gets the path, not the descriptor.
    close(fd);
    for (uint32_t at = 0; at < used; at += static_cast<uint32_t>(strlen(&names[at])) + 1) {
        const char* name = &names[at];
        _COMPONENT_INFO record;
        uint32_t result = ComponentInfoRead(path, name, &record, 0);
        printf("[%s] %u\n", name, result);
        DumpRecord(record);
        uint32_t blobResult = IniReadDataBlob(name, blob, path);
        std::ifstream in(blob, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // Result 0 with no bytes prints nothing, which is how a section without embedded data
        // looks. The text ends at the first zero byte, while the size counts all bytes.
        if (blobResult != 0 || !bytes.empty())
            printf("  embedded=%u %zu \"%s\"\n", blobResult, bytes.size(), bytes.c_str());
        // Removing the file after each section keeps its bytes from being shown for the next one,
        // since a file that is not there reads as empty.
        unlink(blob);
    }
    uint32_t id = 0;
    char version[32] = "";
    int32_t newest = EngineSectionFindNewest(path, &id, version, sizeof version);
    printf("newest engine: %d %u %s\n", newest, id, version);
    // Without a buffer the call gives just the count. The second call below gets room for that
    // many records and takes the size in bytes, not in entries.
    int32_t count = ComponentSectionsList(path, nullptr, 0);
    printf("components: %d\n", count);
    if (count > 0) {
        std::vector<ComponentSummary> list(static_cast<size_t>(count));
        ComponentSectionsList(path, list.data(), static_cast<int32_t>(list.size() * sizeof list[0]));
        for (const ComponentSummary& s : list)
            printf("  %s prefix=%s display=%s platform=%u language=%u version=0x%016llx\n", s.section,
                   s.prefix, s.displayName, s.platform, s.language,
                   static_cast<unsigned long long>(s.versionNumber));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "catdump") == 0)
        return CatDump(argv[2]);
    // Status 2 stands for wrong arguments, while CatDump returns 1 when it cannot create its
    // temporary file.
    fprintf(stderr, "usage: updtool catdump CATALOGUE\n");
    return 2;
}
