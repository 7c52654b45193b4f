/*
 * Writes a mirror's catalogue as ini sections into "<target>.new", which replaces the target when
 * the StagingFile is destroyed. WriteMirrorCatalogue works through the records by a pending flag,
 * sends out the levels of a module together, and has WriteCatalogueSection turn each record into
 * NUL-separated "key=value" entries. WriteUpHash adds the hash section to the same staging file,
 * so both must run while that object lives.
 */
#include "updater/mirror_catalogue_writer.h"

#include "base/tu_string.h"
#include "platform/profile.h"
#include "qal/qal_fsops.h"
#include "updater/list_index.h"
#include "updater/mirror_notice.h"
#include "updater/update_lists.h"
#include "updater/update_servers.h"
#include "updater/updater_context.h"
#include "updater/updater_result.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int32_t kNoLevel = -1;

// Appends "key=value" entries, each ended by NUL, and refuses any that would
// leave no room for the closing NUL.
class EntryList
{
public:
    EntryList(char* buffer, uint32_t size) : buffer_(buffer), size_(size)
    {
        if (size_ > 0)
            buffer_[0] = 0;
    }

    __attribute__((format(printf, 2, 3))) void Add(const char* format, ...)
    {
        if (!fits_)
            return;
        va_list args;
        va_start(args, format);
        // Room for this entry's NUL and the list's closing one.
        size_t room = size_ > used_ + 1 ? size_ - used_ - 1 : 0;
        int length = room > 0 ? vsnprintf(buffer_ + used_, room, format, args) : -1;
        va_end(args);
        // vsnprintf returns the length it needed, so a result of room or more means the entry was
        // cut. With a size of 16 and nothing used, room is 15: an entry may have 14 characters,
        // its NUL and the closing NUL taking the last two bytes. After one refusal later entries
        // are refused too.
        if (length < 0 || static_cast<size_t>(length) >= room) {
            fits_ = false;
            return;
        }
        used_ += static_cast<size_t>(length) + 1;
        buffer_[used_] = 0;
    }
    bool Fits() const { return fits_ && used_ > 0; }

private:
    char* buffer_;
    size_t size_;
    size_t used_ = 0;
    bool fits_ = true;
};

const char* LastPathElement(const char* path)
{
    const char* last = path;
    // Both kinds of separator count, so "a/b\c.nup" gives "c.nup"; the catalogue names files
    // without their folder.
    for (const char* p = path; *p != 0; ++p)
        if (*p == '/' || *p == '\\')
            last = p + 1;
    return last;
}

void BuildEntries(const _COMPONENT_INFO& r, EntryList& list)
{
    bool engine = r.category == kCategoryEngine;
    bool component = r.category == kCategoryComponent;
    static constexpr const char* kEnginePlatforms[] = {"x86", "x64"};
    static constexpr const char* kComponentPlatforms[] = {"WINNT32", "WINNT64", "9x"};
    if (engine && r.platform >= 0 && r.platform < 2)
        list.Add("platform=%s", kEnginePlatforms[r.platform]);
    if (component && r.platform >= 0 && r.platform < 3)
        list.Add("platform=%s", kComponentPlatforms[r.platform]);
    if (engine)
        list.Add("versionid=%d", r.versionid);
    if (r.language != 0)
        list.Add("language=%d", r.language);
    // The precision limits here and below are needed because a field may fill its array without a
    // NUL.
    if (r.type[0] != 0)
        list.Add("type=%.*s", static_cast<int>(sizeof r.type), r.type);
    if (r.version[0] != 0)
        list.Add("version=%.*s", static_cast<int>(sizeof r.version), r.version);
    auto part = [](uint64_t v, int shift) { return static_cast<int>((v >> shift) & 0xFFFF); };
    if (component && r.version[0] == 0) {
        uint64_t v = r.versionNumber;
        list.Add("version=%d.%d.%d.%d", part(v, 48), part(v, 32), part(v, 16), part(v, 0));
        list.Add("buildMS=%d", static_cast<int32_t>(v >> 32));
        list.Add("buildLS=%d", static_cast<int32_t>(v & 0xFFFFFFFFu));
    }
    if (component) {
        uint64_t v = r.maxVersionForPcu;
        list.Add("MaxVersionForPCU=%d.%d.%d.%d", part(v, 48), part(v, 32), part(v, 16), part(v, 0));
    }
    if (r.group[0] != 0)
        list.Add("group=%.*s", static_cast<int>(sizeof r.group), r.group);
    if (r.date[0] != 0)
        list.Add("date=%.*s", static_cast<int>(sizeof r.date), r.date);
    if (r.display_name[0] != 0)
        list.Add("display_name=%.*s", static_cast<int>(sizeof r.display_name), r.display_name);
    if (r.file[0] != 0)
        list.Add("file=%s", LastPathElement(r.file));
    if (r.setup[0] != 0)
        list.Add("setup=%.*s", static_cast<int>(sizeof r.setup), r.setup);
    if (r.buildregname[0] != 0)
        list.Add("buildregname=%.*s", static_cast<int>(sizeof r.buildregname), r.buildregname);
    if (component)
        list.Add("agreed=1");
    if (engine && r.versionNumber != 0)
        list.Add("build=%d", static_cast<int32_t>(r.versionNumber & 0xFFFFFFFFu));
    // Level 0 is a real level, so absence is tested against -1 and not against zero.
    if (r.level != kNoLevel)
        list.Add("level=%d", r.level);
    if (r.base != kNoLevel)
        list.Add("base=%d", r.base);
    if (r.size != -1)
        list.Add("size=%d", r.size);
    list.Add("category=%s", component ? "component" : "engine");
}

void WriteFresh(StagingFile& staging, const _COMPONENT_INFO& record, char* buffer)
{
    memset(buffer, 0, kMirrorSectionBufferSize);
    WriteCatalogueSection(staging, record, buffer, kMirrorSectionBufferSize);
}

} // namespace

StagingFile::StagingFile(const char* target)
{
    path[0] = 0;
    newPath[0] = 0;
    // sizeof ".new" counts the NUL, so the longest accepted target just fits. Otherwise newPath
    // stays empty, which makes the destructor do nothing.
    if (target == nullptr || strlen(target) + sizeof ".new" > sizeof newPath)
        return;
    TuStrCopy(path, sizeof path, target);
    TuStrPrintf(newPath, sizeof newPath, "%s.new", target);
    // Sections are added to whatever the file holds, so leftovers of an interrupted run must go
    // first or they would end up in the new catalogue.
    QalFileRemove(newPath, nullptr);
    IniCacheDrop(newPath);
}

StagingFile::~StagingFile()
{
    if (newPath[0] == 0)
        return;
    // Replacing by rename keeps the old catalogue in place until the new one is complete.
    // Afterwards cached content under either name is out of date and is dropped.
    QalFileRename(newPath, nullptr, path, nullptr, QAL_RENAME_REPLACE);
    IniCacheDrop(newPath);
    IniCacheDrop(path);
}

uint32_t WriteUpHash(StagingFile& staging, const UpdaterContext* context, const MirrorSettings* settings)
{
    if (context == nullptr)
        return kUpdNoCatalogueHash;
    constexpr uint32_t kHashTextSize = 2 * kMirrorHashSize + 1;
    char hash[kHashTextSize] = "";
    // With a custom server the hash is taken over as text from the last catalogue. Otherwise the
    // callback has to supply the bytes, and without it there is no section.
    if (UpdaterIsCustomServer(context->profile)) {
        ProfileGetString("UP_HASH", "hash", "", hash, sizeof hash, context->lastCatalogue);
    } else {
        uint8_t bytes[kMirrorHashSize] = {};
        if (!HasMirrorCallback(settings) || MirrorRaise(settings, kMirrorEventUpHash, bytes) != 0)
            return kUpdNoCatalogueHash;
        static constexpr char kDigits[] = "0123456789ABCDEF";
        // Each byte becomes two digits, high half first: 0xA7 gives "A7".
        for (uint32_t i = 0; i < kMirrorHashSize; ++i) {
            hash[2 * i] = kDigits[bytes[i] >> 4];
            hash[2 * i + 1] = kDigits[bytes[i] & 0xF];
        }
        hash[2 * kMirrorHashSize] = 0;
    }
    if (hash[0] == 0)
        return kUpdNoCatalogueHash;
    // A section is passed as a list closed by a second NUL. The array is zeroed and its last byte
    // kept from the print, so that NUL is there even for the longest hash.
    char entry[sizeof "hash=" + kHashTextSize + 1] = {};
    TuStrPrintf(entry, sizeof entry - 1, "hash=%s", hash);
    ProfileWriteSection("UP_HASH", entry, staging.newPath);
    return kUpdOk;
}

int32_t NextUnwritten(const CListBase* list)
{
    // Masking both flags and comparing with one accepts a record that is pending and not
    // superseded.
    for (long i = 0; list != nullptr && i < list->GetSize(); ++i)
        if (((*list)[i].flags & (kCompWritePending | kCompSuperseded)) == kCompWritePending)
            return static_cast<int32_t>(i);
    return -1;
}

void WriteCatalogueSection(StagingFile& staging, const _COMPONENT_INFO& record, char* buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0 ||
        (record.category != kCategoryEngine && record.category != kCategoryComponent))
        return;
    EntryList list(buffer, size);
    BuildEntries(record, list);
    // Cut entries would publish a wrong record: it is left out whole.
    if (!list.Fits())
        return;
    char name[sizeof record.name + 1];
    TuStrCopyN(name, sizeof name, record.name, sizeof record.name);
    // The prefix is dropped here, so a record named "PRELIMINARY_ENGINE0" is published as section
    // "ENGINE0".
    ProfileWriteSection(MergeName(name), buffer, staging.newPath);
}

void WriteMirrorCatalogue(StagingFile& staging, CListBase* list, bool withCompatList, bool withComponents)
{
    if (list == nullptr || list->GetSize() == 0)
        return;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kMirrorSectionBufferSize]);
    if (buffer == nullptr)
        return;
    // Superseded records get the flag as well, but NextUnwritten passes over them.
    for (long i = 0; i < list->GetSize(); ++i)
        (*list)[i].flags |= kCompWritePending;

    for (int32_t next; (next = NextUnwritten(list)) >= 0;) {
        _COMPONENT_INFO& r = (*list)[next];
        if (r.category == kCategoryComponent) {
            if (withComponents)
                WriteFresh(staging, r, buffer.get());
        } else if (r.category == kCategoryEngine && r.level != kNoLevel) {
            // Starts at level 0 whichever level was met first, so a chain is written in order.
            // Clearing the flag of each level keeps the outer loop from taking it up again.
            for (int32_t level = 0; level <= kChainMaxFollowUps; ++level) {
                int32_t at = FindModuleLevel(list, level, r.type, false);
                if (at < 0)
                    break;
                (*list)[at].flags &= ~kCompWritePending;
                WriteFresh(staging, (*list)[at], buffer.get());
            }
        } else if (r.category == kCategoryEngine) {
            WriteFresh(staging, r, buffer.get());
        }
        // Also needed for records that no branch wrote, such as a component left out or a level
        // behind a gap: without it NextUnwritten would return the same record for ever.
        r.flags &= ~kCompWritePending;
    }

    if (withCompatList) {
        // The written NUL and the literal's own together close the entry list.
        static constexpr char kCompatEntry[] = "file=mod_compat.mod\0";
        ProfileWriteSection("COMPATLIST", kCompatEntry, staging.newPath);
    }
    if (withComponents)
        ProfileWriteString("PCUVER", "file", "update.ver", staging.newPath);
}
