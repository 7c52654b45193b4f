/*
 * Reads the sections of a component catalogue, an ini file, into _COMPONENT_INFO records and
 * answers questions about them. CatalogueSectionNames lists the sections and ComponentInfoRead
 * fills a record from one of them. EngineSectionFindNewest and ComponentSectionsList combine the
 * two, reusing a single heap record that is cleared before each read.
 */
#include "updater/component_info.h"

#include "base/tu_charset.h"
#include "base/tu_codings.h"
#include "base/tu_string.h"
#include "platform/profile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

void ReadText(const char* path, const char* section, const char* key, const char* fallback, char* out,
              uint32_t size)
{
    ProfileGetString(section, key, fallback, out, size, path);
}

bool HasPrefix(const char* name, const char* prefix)
{
    return TuStrNCaseCmp(name, prefix, strlen(prefix)) == 0;
}

uint32_t CategoryOf(const char* text)
{
    if (TuStrCaseCmp(text, "engine") == 0 || TuStrCaseCmp(text, "module") == 0)
        return kCategoryEngine;
    if (TuStrCaseCmp(text, "component") == 0)
        return kCategoryComponent;
    return kCategoryNone;
}

// Leaves *platform alone when nothing matches, so a cleared record keeps 0, the same value as
// "x86" and "WINNT32". Unlike the category, the text is compared with its case: "X64" does not
// match.
void MapPlatform(uint32_t category, const char* text, int32_t* platform)
{
    static const struct
    {
        uint32_t category;
        const char* name;
        int32_t value;
    } kPlatforms[] = {
        {kCategoryEngine, "x86", 0},        {kCategoryEngine, "x64", 1},   {kCategoryComponent, "WINNT32", 0},
        {kCategoryComponent, "WINNT64", 1}, {kCategoryComponent, "9x", 2},
    };
    for (const auto& entry : kPlatforms)
        if (entry.category == category && strcmp(entry.name, text) == 0)
            *platform = entry.value;
}

// The level a reverse package's name ends in ("REVERSE_ENGINE3" is 3).
void LevelFromName(const char* name, int32_t* level)
{
    size_t end = strlen(name);
    size_t start = end;
    while (start > 0 && isdigit(static_cast<unsigned char>(name[start - 1])))
        --start;
    // Nine digits at most keep the number within int32_t; a longer run, or none, leaves the level
    // unchanged.
    if (start == end || end - start > 9)
        return;
    *level = static_cast<int32_t>(strtol(name + start, nullptr, 10));
}

} // namespace

bool CatalogueSectionNames(const char* path, std::vector<std::string>* names)
{
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0)
        return false;
    // The names together never exceed the file; twice its size also covers
    // a cached copy of a file that has shrunk since.
    size_t size = std::max<size_t>(65536, static_cast<size_t>(st.st_size) * 2 + 2);
    // The profile call takes a 32-bit size.
    if (size > UINT32_MAX)
        return false;
    std::vector<char> buffer;
    try {
        buffer.resize(size);
    } catch (...) {
        return false;
    }
    uint32_t used = ProfileGetSectionNames(buffer.data(), static_cast<uint32_t>(size), path);
    // The names lie back to back, each ended by a zero byte: after "AB" at offset 0 the next name
    // starts at 3.
    for (uint32_t at = 0; at < used;) {
        const char* name = buffer.data() + at;
        size_t length = strlen(name);
        names->emplace_back(name, length);
        at += static_cast<uint32_t>(length + 1);
    }
    return true;
}

void VersionQuadParse(const char* text, uint64_t* out)
{
    if (out == nullptr)
        return;
    char copy[32];
    TuStrCopy(copy, sizeof copy, text != nullptr ? text : "");
    TuStrReplaceChar(copy, '.', ' ');
    // Parts that are missing or not numeric stay 0, so "6.2" gives 0x0006000200000000.
    unsigned parts[4] = {0, 0, 0, 0};
    sscanf(copy, "%u %u %u %u", &parts[0], &parts[1], &parts[2], &parts[3]);
    // Each part takes 16 bits: "5.1.2600.3" gives high 0x00050001 and low 0x0A280003, together
    // 0x000500010A280003.
    uint32_t high = (parts[0] << 16) | parts[1];
    uint32_t low = (parts[2] << 16) | parts[3];
    *out = static_cast<uint64_t>(high) << 32 | low;
}

bool VersionNotBelow(uint64_t version, uint64_t minimum)
{
    // The upper half is compared as signed and the lower as unsigned, so a version whose first
    // part is 32768 or more ranks below 0.0.0.0.
    auto high = [](uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v >> 32)); };
    if (high(version) != high(minimum))
        return high(version) > high(minimum);
    return static_cast<uint32_t>(version) >= static_cast<uint32_t>(minimum);
}

// Returns 1 when the section is a link or has a known category, otherwise 0. A nonzero keep skips
// the clearing and the name, so earlier flags survive while the other fields are still read again.
uint32_t ComponentInfoRead(const char* iniPath, const char* section, _COMPONENT_INFO* record, uint32_t keep)
{
    if (record == nullptr)
        return 0;
    // Callers test a fresh record's flags even when nothing could be read.
    if (keep == 0)
        memset(record, 0, sizeof *record);
    if (iniPath == nullptr || section == nullptr)
        return 0;
    const char* path = iniPath;
    if (keep == 0) {
        ReadText(path, section, "name", "", record->name, sizeof record->name);
        if (record->name[0] == 0)
            TuStrCopy(record->name, sizeof record->name, section);
    }
    ReadText(path, section, "ver", "", record->file, sizeof record->file);
    if (record->file[0] != 0) {
        // A "ver" value makes the section a link: file holds that value and reading stops, so in a
        // fresh record the remaining fields stay zero.
        record->flags |= kCompLink;
        return 1;
    }
    ReadText(path, section, "group", "", record->group, sizeof record->group);
    char scratch[512];
    ReadText(path, section, "category", "", scratch, sizeof scratch);
    record->category = CategoryOf(scratch);
    if (record->category == kCategoryNone)
        return 0;
    record->language = ProfileGetInt(section, "language", 0, path);
    // An engine section without a platform counts as x86; a component section without one keeps
    // the record's value.
    ReadText(path, section, "platform", record->category == kCategoryEngine ? "x86" : "", scratch,
             sizeof scratch);
    MapPlatform(record->category, scratch, &record->platform);

    ReadText(path, section, "type", "", record->type, sizeof record->type);
    ReadText(path, section, "version", "", record->version, sizeof record->version);
    ReadText(path, section, "date", "", record->date, sizeof record->date);
    ReadText(path, section, "display_name", "", scratch, sizeof scratch);
    wchar_t wide[128];
    TuPercentDecodeW(scratch, -1, wide, 128);
    // If the decoded name can't be converted, it is emptied so that no partial text is left.
    if (TuWcsToMbs(wide, record->display_name, sizeof record->display_name) < 0)
        record->display_name[0] = 0;
    ReadText(path, section, "file", "", record->file, sizeof record->file);
    ReadText(path, section, "filename", "", record->filename, sizeof record->filename);
    ReadText(path, section, "setup", "", record->setup, sizeof record->setup);
    ReadText(path, section, "buildregname", "", record->buildregname, sizeof record->buildregname);

    if (record->category == kCategoryEngine) {
        // Engines carry a plain build number; components use the dotted version if there is one,
        // and otherwise the two halves buildMS and buildLS.
        record->versionNumber = static_cast<uint32_t>(ProfileGetInt(section, "build", 0, path));
        record->maxVersionForPcu = 0;
    } else if (record->version[0] != 0) {
        VersionQuadParse(record->version, &record->versionNumber);
        char maximum[32];
        ReadText(path, section, "MaxVersionForPCU", "", maximum, sizeof maximum);
        VersionQuadParse(maximum, &record->maxVersionForPcu);
    } else {
        uint64_t high = static_cast<uint32_t>(ProfileGetInt(section, "buildMS", 0, path));
        // The cast to 32 bits comes before widening; otherwise a negative buildLS would fill the
        // upper half with ones. buildMS 327681 and buildLS 170393603 give the same number as
        // "5.1.2600.3".
        uint64_t low = static_cast<uint32_t>(ProfileGetInt(section, "buildLS", 0, path));
        record->versionNumber = high << 32 | low;
    }
    record->level = ProfileGetInt(section, "level", -1, path);
    record->base = ProfileGetInt(section, "base", -1, path);
    record->size = ProfileGetInt(section, "size", -1, path);
    record->versionid = ProfileGetInt(section, "versionid", 0, path);
    // Tested as signed, so a number of 0 or one with the top bit set isn't marked as versioned.
    if (static_cast<int64_t>(record->versionNumber) > 0)
        record->flags |= kCompVersioned;
    // -1 is the default for a missing "level" key, so an explicit level wins over the digits in
    // the name.
    if (strstr(record->name, "REVERSE") != nullptr && record->level == -1)
        LevelFromName(record->name, &record->level);
    record->agreed = ProfileGetInt(section, "Agreed", 0, path);
    return 1;
}

// Returns 0 when an engine section was found, -1 for bad arguments, -2 when memory runs out and -3
// when there is none; in the failing cases the outputs are not written.
int32_t EngineSectionFindNewest(const char* iniPath, uint32_t* versionid, char* versionText, uint32_t size)
{
    if (iniPath == nullptr || versionid == nullptr || versionText == nullptr || size == 0)
        return -1;
    std::vector<std::string> names;
    auto* record = static_cast<_COMPONENT_INFO*>(malloc(sizeof(_COMPONENT_INFO)));
    if (record == nullptr)
        return -2;
    bool found = false;
    int32_t best = 0;
    if (CatalogueSectionNames(iniPath, &names)) {
        for (const std::string& name : names) {
            if (!HasPrefix(name.c_str(), "ENGINE") ||
                ComponentInfoRead(iniPath, name.c_str(), record, 0) == 0)
                continue;
            // Equal ids go to the later section: with 7, 9 and 9 the third one is reported.
            if (found && record->versionid < best)
                continue;
            found = true;
            best = record->versionid;
            *versionid = static_cast<uint32_t>(best);
            TuStrCopy(versionText, size, record->version);
        }
    }
    free(record);
    return found ? 0 : -3;
}

// With a null out it returns just the number of components, so a caller can size the array first.
// outBytes counts bytes, not entries.
int32_t ComponentSectionsList(const char* iniPath, ComponentSummary* out, int32_t outBytes)
{
    std::vector<std::string> names;
    if (!CatalogueSectionNames(iniPath, &names))
        return -1;
    std::vector<std::string> components;
    char category[512];
    for (const std::string& name : names) {
        ReadText(iniPath, name.c_str(), "category", "", category, sizeof category);
        if (TuStrCaseCmp(category, "component") == 0)
            components.push_back(name);
    }
    int32_t count = static_cast<int32_t>(components.size());
    if (out == nullptr)
        return count;
    if (outBytes > 0)
        memset(out, 0, static_cast<size_t>(outBytes));
    // An array that is too small comes back zeroed, with the needed count as a negative number.
    if (outBytes < 0 || static_cast<uint64_t>(outBytes) < components.size() * sizeof(ComponentSummary))
        return -count;
    auto* record = static_cast<_COMPONENT_INFO*>(malloc(sizeof(_COMPONENT_INFO)));
    if (record == nullptr)
        return -1;
    for (size_t i = 0; i < components.size(); ++i) {
        const char* name = components[i].c_str();
        // The result isn't tested: the record was cleared first, so a link section yields an empty
        // display name and zeros rather than the previous component's data.
        ComponentInfoRead(iniPath, name, record, 0);
        ComponentSummary& summary = out[i];
        TuStrCopy(summary.displayName, sizeof summary.displayName, record->display_name);
        TuStrCopy(summary.section, sizeof summary.section, name);
        // Takes the name up to its first underscore, "ABC" from "ABC_1"; a name without one is
        // taken whole.
        TuStrCopyN(summary.prefix, sizeof summary.prefix, name, strcspn(name, "_"));
        summary.platform = static_cast<uint32_t>(record->platform);
        summary.language = static_cast<uint32_t>(record->language);
        summary.versionNumber = record->versionNumber;
    }
    free(record);
    return count;
}
