/*
 * Reads INI files into memory, answers look-ups from a process-wide list of them and writes
 * changed sections back to disk. The Profile functions lock g_profileMutex and take a file from
 * IniCacheGet, which loads it at first use. Loading cuts one text buffer in place, so names and
 * values are pointers into it, while a written section brings a block of its own.
 * ProfileWriteString rebuilds the whole section and hands it to ProfileWriteSection, which changes
 * the model first and the disk second. If that write fails, the cached file is dropped and the
 * next use reads the disk again.
 */
#include "platform/profile.h"

#include "base/crc32.h"
#include "base/tu_string.h"
#include "platform/file_replace.h"
#include "qal/qal_file.h"
#include "qal/qal_sync.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// ProfileWriteString holds this while it calls ProfileWriteSection, which locks it again, and
// IniCacheDrop is also called with it held. The mutex must therefore let its owning thread lock it
// more than once.
QalOsApi::Mutex g_profileMutex;

// A node owns its file, and the two are deleted together. Nodes stand in order of first use,
// because IniCacheGet adds at the tail.
struct CacheNode
{
    IniFile* file;
    CacheNode* next;
};
CacheNode* g_cache = nullptr;

class Hold
{
public:
    Hold() { g_profileMutex.Lock(); }
    ~Hold() { g_profileMutex.Unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

// The strict comparison leaves room for the NUL: with kIniPathSize at 1024 the longest accepted
// path has 1023 characters. An empty path passes, so IniLoad and IniWrite test for it themselves.
bool FitsPath(const char* path)
{
    return path != nullptr && strlen(path) < kIniPathSize;
}

bool HasLineBreak(const char* s)
{
    return strpbrk(s, "\r\n") != nullptr;
}

// The name is left as it was and may point into the freed ownText, so the caller must overwrite or
// discard the entry afterwards.
void FreeSection(IniSection* section)
{
    free(section->keys);
    free(section->ownText);
    section->keys = nullptr;
    section->ownText = nullptr;
    section->keyCount = 0;
}

// The whole file; false when it cannot be read or is too large to index.
bool ReadWhole(const char* path, std::string* out)
{
    QalFile* file = QalFileOpen(path, nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    if (file == nullptr)
        return false;
    char buf[16384];
    int64_t got;
    while ((got = QalFileRead(file, buf, sizeof buf)) > 0) {
        // A file over the limit sets got to -1, so it leaves through the same close and false
        // return as a read error.
        if (out->size() + static_cast<size_t>(got) > INT_MAX) {
            got = -1;
            break;
        }
        out->append(buf, static_cast<size_t>(got));
    }
    QalFileClose(file);
    return got == 0;
}

void AppendSection(std::string* out, const IniSection& section)
{
    if (section.name == nullptr)
        return;
    out->append("[").append(section.name).append("]\r\n");
    for (int k = 0; k < section.keyCount; ++k)
        out->append(section.keys[k].name).append("=").append(section.keys[k].value).append("\r\n");
}

} // namespace

// Bytes are gathered in blocks of 256, and the crc of one block is passed on to the next, so a
// name of any length needs no allocation. A quoted "Ab" and a bare AB both hash the two bytes AB.
uint32_t IniNameHash(const char* name)
{
    uint8_t chunk[256];
    uint32_t used = 0;
    uint32_t crc = 0;
    for (const char* p = name; *p != 0; ++p) {
        if (*p == '"')
            continue;
        chunk[used++] = static_cast<uint8_t>(*p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p);
        if (used == sizeof chunk) {
            crc = Crc32(chunk, used, crc);
            used = 0;
        }
    }
    return Crc32(chunk, used, crc);
}

// Both hashes must come from IniNameHash, since unequal ones settle the answer before a character
// is read. The comparison ends at a NUL or at the next double quote, so "abc" in quotes equals ABC
// without them.
bool IniNameEqual(const char* a, uint32_t hashA, const char* b, uint32_t hashB)
{
    if (hashA != hashB)
        return false;
    if (*a == '"')
        ++a;
    if (*b == '"')
        ++b;
    for (;; ++a, ++b) {
        bool endA = *a == 0 || *a == '"';
        bool endB = *b == 0 || *b == '"';
        if (endA || endB)
            return endA && endB;
        if (TuAsciiToUpper(static_cast<unsigned char>(*a)) != TuAsciiToUpper(static_cast<unsigned char>(*b)))
            return false;
    }
}

IniFile::IniFile() : path{}, loaded(0), text(nullptr), sections(nullptr), sectionCount(0) {}

// The delegated constructor nulls the pointers first. IniLoad begins with IniClear, which would
// otherwise free indeterminate ones.
IniFile::IniFile(const char* filePath) : IniFile()
{
    if (FitsPath(filePath)) {
        strcpy(path, filePath);
        IniLoad(nullptr);
    }
}

IniFile::~IniFile()
{
    IniClear();
}

// The path is kept, so IniLoad(nullptr) can read the same file again. This also serves a
// half-built model, whose missing key arrays are still null.
void IniFile::IniClear()
{
    for (int i = 0; i < sectionCount; ++i)
        FreeSection(&sections[i]);
    free(sections);
    free(text);
    sections = nullptr;
    text = nullptr;
    sectionCount = 0;
    loaded = 0;
    indexed_ = false;
}

// Goes over the lines twice: the first pass counts the keys of each section so that the arrays can
// be allocated at their exact size, the second fills them. A null newPath reloads the stored path.
// The old content is discarded before the read, so a failed load leaves the object empty and not
// loaded.
bool IniFile::IniLoad(const char* newPath)
{
    if (newPath != nullptr) {
        if (!FitsPath(newPath)) {
            path[0] = 0;
            IniClear();
            return false;
        }
        // memmove, because newPath may be this object's own path, as returned by IniPath.
        memmove(path, newPath, strlen(newPath) + 1);
    }
    IniClear();
    std::string data;
    if (path[0] == 0 || !ReadWhole(path, &data) || data.empty())
        return false;

    size_t n = data.size();
    char* buf = static_cast<char*>(malloc(n + 1));
    if (buf == nullptr)
        return false;
    memcpy(buf, data.data(), n);
    buf[n] = 0;
    // NUL bytes are blanks too, so no name or value ends early and every
    // model writes back to the same text.
    for (size_t i = 0; i < n; ++i)
        if (buf[i] == '\r' || buf[i] == '\t' || buf[i] == 0)
            buf[i] = ' ';

    struct Line
    {
        char* s;
        size_t len;
        bool header;
    };
    std::vector<Line> lines;
    size_t start = 0;
    // Running i up to n itself closes a last line that has no newline; buf[n] is the extra byte
    // allocated for the terminator.
    for (size_t i = 0; i <= n; ++i) {
        if (i < n && buf[i] != '\n')
            continue;
        buf[i] = 0;
        char* s = buf + start;
        size_t len = i - start;
        while (len > 0 && *s == ' ') {
            *s++ = 0;
            --len;
        }
        while (len > 0 && s[len - 1] == ' ')
            s[--len] = 0;
        // Blank lines are dropped. The shortest header has three characters, such as [a].
        if (len > 0)
            lines.push_back({s, len, len >= 3 && s[0] == '[' && s[len - 1] == ']'});
        start = i + 1;
    }

    std::vector<int> keyCounts;
    // These tests must match those of the filling loop below, which relies on the counts for its
    // array bounds. Lines before the first header and lines without '=' are passed over in both.
    for (const Line& line : lines) {
        if (line.header)
            keyCounts.push_back(0);
        else if (!keyCounts.empty() && memchr(line.s, '=', line.len) != nullptr)
            ++keyCounts.back();
    }
    // One section without keys makes the whole file unusable: the lines [a], [b], k=1 give the
    // counts 0 and 1, and the load fails.
    bool usable = !keyCounts.empty() && keyCounts.size() <= INT_MAX;
    for (int count : keyCounts)
        usable = usable && count > 0;
    if (!usable) {
        free(buf);
        return false;
    }

    // From here the object owns buf, so the failure paths below release it through IniClear.
    text = buf;
    sections = static_cast<IniSection*>(calloc(keyCounts.size(), sizeof(IniSection)));
    if (sections == nullptr) {
        IniClear();
        return false;
    }
    // Set after the array exists, because IniClear walks this many entries. calloc has left their
    // key pointers null, which free accepts.
    sectionCount = static_cast<int>(keyCounts.size());
    for (int i = 0; i < sectionCount; ++i) {
        sections[i].keys = static_cast<IniKey*>(calloc(static_cast<size_t>(keyCounts[i]), sizeof(IniKey)));
        if (sections[i].keys == nullptr) {
            IniClear();
            return false;
        }
    }
    IniSection* current = nullptr;
    for (const Line& line : lines) {
        if (line.header) {
            current = current == nullptr ? sections : current + 1;
            // The closing bracket becomes the terminator and the name starts behind the opening
            // one, so no text is copied.
            line.s[line.len - 1] = 0;
            current->name = line.s + 1;
            current->hash = IniNameHash(current->name);
            continue;
        }
        char* eq = current == nullptr ? nullptr : static_cast<char*>(memchr(line.s, '=', line.len));
        if (eq == nullptr)
            continue;
        *eq = 0;
        // The first '=' splits the line: k=a=b gives the name k and the value a=b. Blanks beside
        // it are kept, so "k = v" gives "k " and " v".
        IniKey& key = current->keys[current->keyCount++];
        key.name = line.s;
        key.value = eq + 1;
        key.hash = IniNameHash(key.name);
    }
    loaded = 1;
    return true;
}

bool IniFile::IniIsLoaded() const
{
    return loaded != 0;
}

const char* IniFile::IniPath() const
{
    return path;
}

int IniFile::IniSectionCount() const
{
    return sectionCount;
}

const char* IniFile::IniSectionName(int section) const
{
    return section >= 0 && section < sectionCount ? sections[section].name : nullptr;
}

int IniFile::IniKeyCount(int section) const
{
    return section >= 0 && section < sectionCount ? sections[section].keyCount : 0;
}

const char* IniFile::IniKeyName(int section, int key) const
{
    if (section < 0 || section >= sectionCount || key < 0 || key >= sections[section].keyCount)
        return nullptr;
    return sections[section].keys[key].name;
}

// The pointer lies inside the model and goes stale once the section is replaced or removed or the
// file is cleared. Callers use or copy the text while they still hold the mutex.
const char* IniFile::IniKeyValue(int section, int key) const
{
    if (section < 0 || section >= sectionCount || key < 0 || key >= sections[section].keyCount)
        return nullptr;
    return sections[section].keys[key].value;
}

// Searches an index of hash and position pairs, rebuilt here when indexed_ is false. Although
// const, the method writes that index, so threads sharing a file need the mutex even for look-ups.
int IniFile::IniFindSection(const char* name) const
{
    if (name == nullptr)
        return -1;
    if (!indexed_) {
        sectionIndex_.clear();
        try {
            // With the room reserved up front, the emplace_back calls below cannot throw. If the
            // memory is refused, indexed_ stays false and the linear scan gives the same answer.
            sectionIndex_.reserve(static_cast<size_t>(sectionCount));
        } catch (...) {
            sectionIndex_.clear();
        }
        if (sectionIndex_.capacity() >= static_cast<size_t>(sectionCount)) {
            for (int i = 0; i < sectionCount; ++i)
                if (sections[i].name != nullptr)
                    sectionIndex_.emplace_back(sections[i].hash, i);
            std::sort(sectionIndex_.begin(), sectionIndex_.end());
            indexed_ = true;
        }
    }
    uint32_t hash = IniNameHash(name);
    if (!indexed_) {
        for (int i = 0; i < sectionCount; ++i)
            if (sections[i].name != nullptr && IniNameEqual(sections[i].name, sections[i].hash, name, hash))
                return i;
        return -1;
    }
    // Equal hashes lie together in file order: the first equal name wins.
    auto it = std::lower_bound(sectionIndex_.begin(), sectionIndex_.end(), std::make_pair(hash, INT_MIN));
    // INT_MIN sorts below every position, so the search lands on the first pair with this hash.
    // With positions 2 and 5 under one hash, 2 is tried before 5.
    for (; it != sectionIndex_.end() && it->first == hash; ++it)
        if (IniNameEqual(sections[it->second].name, hash, name, hash))
            return it->second;
    return -1;
}

// Keys have no index and are scanned in file order, so the first of two equal names supplies the
// value.
const char* IniFile::IniGetValueAt(int section, const char* key) const
{
    if (section < 0 || section >= sectionCount || key == nullptr)
        return nullptr;
    uint32_t hash = IniNameHash(key);
    const IniSection& s = sections[section];
    for (int k = 0; k < s.keyCount; ++k)
        if (IniNameEqual(s.keys[k].name, s.keys[k].hash, key, hash))
            return s.keys[k].value;
    return nullptr;
}

const char* IniFile::IniGetValue(const char* section, const char* key) const
{
    return IniGetValueAt(IniFindSection(section), key);
}

// A section of the same name is replaced where it stands; otherwise the new one goes last and
// appended becomes true, which lets the caller have IniWrite add it behind the existing bytes.
// Either way the positions or hashes may have changed, so the index is marked stale.
bool IniFile::IniSetSection(IniSection* section, bool* appended)
{
    int at = IniFindSection(section->name);
    if (at >= 0) {
        FreeSection(&sections[at]);
        sections[at] = *section;
        *appended = false;
        indexed_ = false;
        return true;
    }
    auto* grown = static_cast<IniSection*>(
        realloc(sections, (static_cast<size_t>(sectionCount) + 1) * sizeof(IniSection)));
    // A failed realloc leaves the old array valid, so the model is unchanged and the caller still
    // owns its section.
    if (grown == nullptr)
        return false;
    sections = grown;
    sections[sectionCount++] = *section;
    *appended = true;
    indexed_ = false;
    return true;
}

// Removes the first section of that name; a later duplicate stays and is the one found from then
// on.
bool IniFile::IniRemoveSection(const char* name)
{
    int at = IniFindSection(name);
    if (at < 0)
        return false;
    FreeSection(&sections[at]);
    memmove(&sections[at], &sections[at + 1],
            static_cast<size_t>(sectionCount - at - 1) * sizeof(IniSection));
    --sectionCount;
    indexed_ = false;
    return true;
}

// Without appendLast the file is built from the model alone, so lines the loader passed over, such
// as text before the first header, are not written back. Appending starts from the bytes on disk
// and keeps them. A null targetPath means the stored path.
bool IniFile::IniWrite(const char* targetPath, bool appendLast)
{
    const char* p = targetPath != nullptr ? targetPath : path;
    if (!FitsPath(p) || p[0] == 0)
        return false;
    std::string target = p;
    struct stat st;
    // The link is resolved so that the replacement lands on the file it points to and the link
    // itself survives. If its target is missing, realpath fails and nothing is written.
    if (lstat(p, &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = realpath(p, nullptr);
        if (real == nullptr)
            return false;
        target = real;
        free(real);
    }
    bool exists = stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return false;

    std::string body;
    if (appendLast) {
        if (exists && !ReadWhole(target.c_str(), &body))
            return false;
        // With no last section to add, an existing file is left alone and a missing one is created
        // empty.
        if (sectionCount == 0)
            return exists ||
                   FileReplaceContents(target.c_str(), body.data(), body.size(), nullptr, 0600, true);
        // Without this a file ending in k=1 would run into the new header as k=1[name], and the
        // section would be lost when read back.
        if (!body.empty() && body.back() != '\n')
            body.append("\r\n");
        AppendSection(&body, sections[sectionCount - 1]);
    } else {
        for (int i = 0; i < sectionCount; ++i)
            AppendSection(&body, sections[i]);
    }
    return FileReplaceContents(target.c_str(), body.data(), body.size(), exists ? &st : nullptr, 0600, true);
}

// Paths are compared as text, so two spellings of one file get separate entries. A loaded file is
// not read again until it is dropped, while one that failed to load stays listed and is tried
// again at the next call. The cache keeps ownership of the result.
IniFile* IniCacheGet(const char* path)
{
    if (!FitsPath(path))
        return nullptr;
    CacheNode** link = &g_cache;
    for (; *link != nullptr; link = &(*link)->next) {
        IniFile* file = (*link)->file;
        if (strcmp(file->path, path) == 0) {
            if (!file->IniIsLoaded())
                file->IniLoad(nullptr);
            return file;
        }
    }
    // The loop has left link at the null that ends the list, which is where the new node goes. If
    // one of the two allocations fails, the other is deleted; delete accepts null.
    auto* file = new (std::nothrow) IniFile(path);
    auto* node = new (std::nothrow) CacheNode{file, nullptr};
    if (file == nullptr || node == nullptr) {
        delete file;
        delete node;
        return nullptr;
    }
    *link = node;
    return file;
}

// Pointers obtained from IniCacheGet for this path are dead afterwards, and changes that did not
// reach the disk are gone with the model.
void IniCacheDrop(const char* path)
{
    if (path == nullptr)
        return;
    Hold hold;
    for (CacheNode** link = &g_cache; *link != nullptr; link = &(*link)->next) {
        CacheNode* node = *link;
        if (strcmp(node->file->path, path) == 0) {
            *link = node->next;
            delete node->file;
            delete node;
            return;
        }
    }
}

void IniCacheClear()
{
    Hold hold;
    while (g_cache != nullptr) {
        CacheNode* node = g_cache;
        g_cache = node->next;
        delete node->file;
        delete node;
    }
}

// strtoll skips leading blanks and stops at the first character that is no digit, so " 12px" gives
// 12. A value that starts with no number gives 0; the default stands for a missing one.
int ProfileGetInt(const char* section, const char* key, int defaultValue, const char* path)
{
    Hold hold;
    if (section == nullptr || key == nullptr)
        return defaultValue;
    IniFile* file = IniCacheGet(path);
    const char* value = file == nullptr ? nullptr : file->IniGetValue(section, key);
    if (value == nullptr)
        return defaultValue;
    return static_cast<int>(strtoll(value, nullptr, 10));
}

// Returns the full length snprintf would have written, so a result of size or more tells the
// caller that the text was cut.
int ProfileGetString(const char* section, const char* key, const char* defaultValue, char* buffer,
                     uint32_t size, const char* path)
{
    Hold hold;
    IniFile* file = section != nullptr && key != nullptr ? IniCacheGet(path) : nullptr;
    const char* value = file == nullptr ? nullptr : file->IniGetValue(section, key);
    if (value != nullptr) {
        size_t length = strlen(value);
        int n;
        // Quotes come off only when the inner text fits whole. A quoted abc is 5 long and needs 4
        // bytes, 3 and the NUL, hence length - 1 <= size; in a smaller buffer it is copied cut,
        // opening quote included.
        if (length >= 2 && value[0] == '"' && value[length - 1] == '"' && length - 1 <= size)
            n = snprintf(buffer, size, "%.*s", static_cast<int>(length - 2), value + 1);
        else
            n = snprintf(buffer, size, "%s", value);
        // A value that copies to nothing (empty, or "" once unquoted) gives the default.
        if (n > 0 && (size == 0 || buffer[0] != 0))
            return n;
    }
    return snprintf(buffer, size, "%s", defaultValue == nullptr ? "" : defaultValue);
}

uint32_t ProfileGetSectionNames(char* buffer, uint32_t size, const char* path)
{
    Hold hold;
    if (path == nullptr || buffer == nullptr || size == 0)
        return 0;
    IniFile* file = IniCacheGet(path);
    uint32_t used = 0;
    for (int i = 0; file != nullptr && i < file->IniSectionCount(); ++i) {
        const char* name = file->IniSectionName(i);
        if (name == nullptr)
            continue;
        size_t length = strlen(name);
        // Room is needed for the name, its NUL and the final NUL. With ab and cd, size 7 takes
        // both and returns 6, while size 6 stops after ab and returns 3. This keeps used below
        // size, so the last write stays in the buffer.
        if (length + 2 > size - used)
            break;
        memcpy(buffer + used, name, length + 1);
        used += static_cast<uint32_t>(length + 1);
    }
    buffer[used] = 0;
    return used;
}

uint32_t ProfileGetSection(const char* section, char* buffer, uint32_t size, const char* path)
{
    Hold hold;
    if (section == nullptr || buffer == nullptr || size == 0)
        return 0;
    IniFile* file = IniCacheGet(path);
    int at = file == nullptr ? -1 : file->IniFindSection(section);
    // The buffer is not touched on this path, so a caller should go by the returned 0.
    if (at < 0)
        return 0;
    uint32_t used = 0;
    for (int k = 0; k < file->IniKeyCount(at); ++k) {
        const char* name = file->IniKeyName(at, k);
        const char* value = file->IniKeyValue(at, k);
        size_t length = strlen(name) + 1 + strlen(value);
        // The length already counts the '='; the 2 stands for the entry's NUL and the final one.
        // An entry that does not fit ends the list rather than being cut.
        if (length + 2 > size - used)
            break;
        snprintf(buffer + used, size - used, "%s=%s", name, value);
        used += static_cast<uint32_t>(length + 1);
    }
    buffer[used] = 0;
    return used;
}

// Entries are checked and copied before the model is touched, so a refused list changes nothing. A
// replaced or deleted section causes a full rewrite, a new one is appended.
bool ProfileWriteSection(const char* section, const char* list, const char* path)
{
    // "[]" is no header when read back, and a key line "[k=v]" would read as one.
    if (section == nullptr || *section == 0 || HasLineBreak(section))
        return false;
    if (list == nullptr) {
        Hold hold;
        IniFile* file = IniCacheGet(path);
        if (file == nullptr || !file->IniRemoveSection(section))
            return false;
        if (file->IniWrite(nullptr, false))
            return true;
        // The model no longer has the section but the disk may, so the cached copy is discarded.
        IniCacheDrop(path);
        return false;
    }

    size_t count = 0;
    size_t listLength = 0;
    for (const char* entry = list; *entry != 0; entry += strlen(entry) + 1) {
        if (strchr(entry, '=') == nullptr || entry[0] == '[' || HasLineBreak(entry))
            return false;
        ++count;
        listLength += strlen(entry) + 1;
    }
    if (count == 0 || count > INT_MAX)
        return false;

    size_t nameLength = strlen(section);
    IniSection built{};
    // One block holds the name and then the entries, so a single free releases the texts. For
    // section S with a=1 and b=2 it takes 2 + 8 = 10 bytes.
    built.ownText = static_cast<char*>(malloc(nameLength + 1 + listLength));
    built.keys = static_cast<IniKey*>(calloc(count, sizeof(IniKey)));
    if (built.ownText == nullptr || built.keys == nullptr) {
        FreeSection(&built);
        return false;
    }
    memcpy(built.ownText, section, nameLength + 1);
    memcpy(built.ownText + nameLength + 1, list, listLength);
    built.name = built.ownText;
    built.hash = IniNameHash(built.name);
    char* entry = built.ownText + nameLength + 1;
    for (size_t k = 0; k < count; ++k) {
        // Measured before the '=' is overwritten; afterwards strlen would stop at the name and the
        // step to the next entry would fall short.
        size_t length = strlen(entry);
        char* eq = strchr(entry, '=');
        *eq = 0;
        built.keys[k] = IniKey{entry, eq + 1, IniNameHash(entry)};
        entry += length + 1;
    }
    built.keyCount = static_cast<int>(count);

    // The lock is taken late because building the section used no shared state.
    Hold hold;
    IniFile* file = IniCacheGet(path);
    bool appended = false;
    if (file == nullptr || !file->IniSetSection(&built, &appended)) {
        // The model did not take the arrays, so they are still freed here. After a successful
        // IniSetSection they belong to the file, and dropping it frees them.
        FreeSection(&built);
        if (file != nullptr)
            IniCacheDrop(path);
        return false;
    }
    if (file->IniWrite(nullptr, appended))
        return true;
    IniCacheDrop(path);
    return false;
}

bool ProfileWriteString(const char* section, const char* key, const char* value, const char* path)
{
    // With three nulls the call just forgets the cached file, so the next use reads it from disk.
    if (section == nullptr && key == nullptr && value == nullptr) {
        IniCacheDrop(path);
        return true;
    }
    // A name holding '=' would read back split at it.
    if (section == nullptr || key == nullptr || value == nullptr || strchr(key, '=') != nullptr)
        return false;

    // Held through the final ProfileWriteSection, so no other thread can change the section
    // between reading its keys and replacing it.
    Hold hold;
    IniFile* file = IniCacheGet(path);
    if (file == nullptr)
        return false;
    // The rebuilt section must fit here with its NULs; a larger one fails before anything is
    // changed.
    std::vector<char> list(32768);
    size_t used = 0;
    auto add = [&](const char* name, const char* text) {
        size_t n = strlen(name);
        size_t v = strlen(text);
        if (n + 1 + v + 1 > list.size() - used)
            return false;
        memcpy(&list[used], name, n);
        list[used + n] = '=';
        memcpy(&list[used + n + 1], text, v + 1);
        used += n + 1 + v + 1;
        return true;
    };
    bool matched = false;
    int at = file->IniFindSection(section);
    uint32_t hash = IniNameHash(key);
    // A missing section has at = -1, for which IniKeyCount returns 0, and the list then holds just
    // the new key. Stored keys keep their order and spelling, and duplicates of the key all get
    // the new value.
    for (int k = 0; k < file->IniKeyCount(at); ++k) {
        const IniKey& stored = file->sections[at].keys[k];
        bool same = IniNameEqual(stored.name, stored.hash, key, hash);
        matched = matched || same;
        if (!add(stored.name, same ? value : stored.value))
            return false;
    }
    if (!matched && !add(key, value))
        return false;
    // The list needs one more NUL as its end mark, which add does not reserve.
    if (used + 1 > list.size())
        return false;
    list[used] = 0;
    return ProfileWriteSection(section, list.data(), path);
}
