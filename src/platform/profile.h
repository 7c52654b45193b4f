// Profile files: small INI files read once into a process-wide cache, with
// private-profile style getters and writers. Names compare without case, a
// leading double quote is ignored, and lines are written with "\r\n".
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

struct IniKey
{
    char* name;
    char* value;
    uint32_t hash;
};

struct IniSection
{
    char* name;
    uint32_t hash;
    IniKey* keys; // malloc'd, owned
    int keyCount;
    char* ownText; // malloc'd block of a written section; NULL when the texts lie in the file's text
};

// CRC-32 of the name upper-cased, double quotes left out.
uint32_t IniNameHash(const char* name);
bool IniNameEqual(const char* a, uint32_t hashA, const char* b, uint32_t hashB);

constexpr uint32_t kIniPathSize = 1024;

class IniFile
{
public:
    IniFile();
    // A path of kIniPathSize characters or more is refused: the file stays
    // empty and not loaded.
    explicit IniFile(const char* path);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    void IniClear();
    bool IniLoad(const char* path);
    bool IniIsLoaded() const;
    const char* IniPath() const;
    int IniSectionCount() const;
    const char* IniSectionName(int section) const;
    int IniKeyCount(int section) const;
    const char* IniKeyName(int section, int key) const;
    const char* IniKeyValue(int section, int key) const;
    int IniFindSection(const char* name) const;
    const char* IniGetValueAt(int section, const char* key) const;
    const char* IniGetValue(const char* section, const char* key) const;
    // Takes over the section's arrays on success.
    bool IniSetSection(IniSection* section, bool* appended);
    bool IniRemoveSection(const char* name);
    // Replaces the file through a temporary file in its folder; appendLast
    // keeps the file's bytes and adds only the last section behind them.
    bool IniWrite(const char* path, bool appendLast);

    char path[kIniPathSize];
    uint32_t loaded;
    char* text;
    IniSection* sections;
    int sectionCount;

private:
    // (name hash, position) of every section, sorted; built at the first
    // look-up after a change, so reading every section stays linear.
    mutable std::vector<std::pair<uint32_t, int>> sectionIndex_;
    mutable bool indexed_ = false;
};

// Called with the profile mutex held; NULL for a NULL or over-long path.
IniFile* IniCacheGet(const char* path);
void IniCacheDrop(const char* path);
void IniCacheClear();

int ProfileGetInt(const char* section, const char* key, int defaultValue, const char* path);
int ProfileGetString(const char* section, const char* key, const char* defaultValue, char* buffer,
                     uint32_t size, const char* path);
uint32_t ProfileGetSectionNames(char* buffer, uint32_t size, const char* path);
uint32_t ProfileGetSection(const char* section, char* buffer, uint32_t size, const char* path);
// list: "key=value" texts each ended by NUL, then an empty text; NULL deletes
// the section. Names and values holding CR or LF are refused.
bool ProfileWriteSection(const char* section, const char* list, const char* path);
bool ProfileWriteString(const char* section, const char* key, const char* value, const char* path);
