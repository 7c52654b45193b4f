// Update catalogue "update.ver" and package information blocks: the record
// one component section becomes, its reader and the catalogue look-ups. All
// INI access goes through the profile API (cached; key look-up ASCII
// case-insensitive; one pair of surrounding quotes stripped).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// _COMPONENT_INFO::flags.
enum : uint32_t
{
    kCompVersioned = 0x1,
    kCompLink = 0x2,
    kCompResolved = 0x4,
    kCompOffered = 0x100,
    kCompLocal = 0x200,
    kCompSuperseded = 0x400,
    kCompSelected = 0x800,
    kCompMirrorNeeded = 0x1000,
    kCompFromPreliminaryFolder = 0x2000,
    kCompPlainModule = 0x4000,
    kCompWritePending = 0x20000,
    kCompDownloadFailed = 0x40000,
};

// _COMPONENT_INFO::category.
enum : uint32_t
{
    kCategoryNone = 0,
    kCategoryEngine = 1,
    kCategoryComponent = 2,
};

// One catalogue section or one package; a plain value record.
struct _COMPONENT_INFO
{
    uint32_t flags;
    char name[64];
    int32_t language;
    int32_t platform;
    char type[64];
    char version[32];
    char date[11];
    char display_name[128]; // the locale's multibyte text
    char setup[16];
    char buildregname[32];
    uint32_t category;
    uint64_t versionNumber;
    uint64_t maxVersionForPcu;
    char group[256];
    int32_t level;
    int32_t base;
    char file[1024];
    char filename[1024];
    char localPath[1024];
    char basePath[1024];
    int32_t size;
    int32_t versionid;
    int32_t agreed;
};
static_assert(sizeof(_COMPONENT_INFO) == 4760);

struct ComponentSummary
{
    char displayName[128];
    char section[64];
    char prefix[32]; // the section name up to its first "_"
    uint32_t platform;
    uint32_t language;
    uint64_t versionNumber;
};
static_assert(sizeof(ComponentSummary) == 240);

// keep 0 clears the record and reads "name"; keep 1 fills in place. 1 when
// usable (also a link record), 0 for an unknown category.
uint32_t ComponentInfoRead(const char* iniPath, const char* section, _COMPONENT_INFO* record, uint32_t keep);
// a.b.c.d packed as ((a << 16 | b) << 32) | (c << 16 | d); missing parts 0.
void VersionQuadParse(const char* text, uint64_t* out);
// version >= minimum, the high words compared signed and the low words
// unsigned, as the catalogues' buildMS and buildLS pair them.
bool VersionNotBelow(uint64_t version, uint64_t minimum);
// 0 found; -1 a NULL argument or size 0; -2 out of memory; -3 no usable
// "ENGINE" section. Of equal versionids the later section wins.
int32_t EngineSectionFindNewest(const char* iniPath, uint32_t* versionid, char* versionText, uint32_t size);
// out NULL: the number of "component" sections; outBytes too small: the
// buffer zeroed, minus that number; else the number written; -1 when the
// catalogue cannot be read or memory runs out.
int32_t ComponentSectionsList(const char* iniPath, ComponentSummary* out, int32_t outBytes);
// Every section name of the catalogue in file order, however many there
// are; false when the file cannot be read.
bool CatalogueSectionNames(const char* path, std::vector<std::string>* names);
