/*
 * Runs product updates for an engine context by turning its stored options into an updater
 * profile, running the updater and answering its events. UpdateModules and RunWithTemporaryUpdater
 * claim the context's one updater slot under updaterLock and release it afterwards, which refuses
 * a second run and lets UpdateCancel reach the active one. During a run the updater calls
 * UpdateInfoCallback, which serves texts and component lists and forwards progress to the
 * application's callbacks. UpdateMirror and EngineFirstInstall work without the slot. Updater
 * failures are reported as -1, with the code marked by kEngineUpdaterResultBit in the last error.
 */
#include "engine/engine_update.h"

#include "base/abort.h"
#include "base/tu_charset.h"
#include "base/tu_string.h"
#include "engine/engine_context.h"
#include "engine/engine_updater_ops.h"
#include "engine/module_states.h"
#include "engine/module_wrappers.h"
#include "engine/scanner_api.h"
#include "qal/qal_dir.h"
#include "qal/qal_error.h"
#include "qal/qal_sync.h"
#include "qal/qal_util.h"
#include "updater/mirror_run.h"
#include "updater/module_backups.h"
#include "updater/update_servers.h"
#include "updater/updater_context.h"
#include "updater/updater_events.h"
#include "updater/updater_hooks.h"
#include "updater/updater_result.h"
#include "updater/updater_run.h"
#include "xml/xml_file.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Has to be set before UpdateModules or UpdateMirror runs, because both build a profile and
// FailSafeServer calls AbortCheck when the hook is null.
EngineFailSafeServerHookFn EngineFailSafeServerHook = nullptr;

namespace {

constexpr const char* kScannerSource = "Products/CommonComponents/Qapi/Src/scanner";
// Positions reported to AbortCheck with kScannerSource. They are fixed numbers, so editing the
// code around the checks does not change them.
constexpr int kLineNoFunction = 1537;
constexpr int kLineBackupFolder = 1624;

constexpr uint32_t kNoContext = 2001;
constexpr uint32_t kNoMemory = 2;
// The updater passes its list buffers as bare char pointers, so this size is an agreement with it
// and must not exceed the real buffers.
constexpr uint32_t kListTextSize = 512;
constexpr uint32_t kCoreKindAddress = 2;

constexpr size_t kPlatformNameMax = 31;

constexpr uint32_t kProductTypes[kProductTypeCount] = {20054, 20055, 8195, 1,  3, 0x70338001,
                                                       2,     4,     16,   17, 18};

// Stores the code as it is, without the updater bit, and returns -1 so that callers can leave in
// one statement.
int Fail(uint32_t code)
{
    QalSetErrorCode(code);
    return -1;
}

// An updater result as the API reports it.
int Reported(uint32_t r)
{
    // The bit is added only to non-zero results, because setting it on 0 would turn success into
    // an error. Success also clears any older last error.
    QalSetErrorCode(r != 0 ? r | kEngineUpdaterResultBit : 0);
    return r != 0 ? -1 : 0;
}

// EngineCreate sets created as its last step, so this rejects a null context as well as one that
// is not finished.
bool Created(const EngineContext* context)
{
    return context != nullptr && context->created != 0;
}

// A name goes in once: the list's substring test, "," between names.
void AppendName(char* list, uint32_t size, const char* name)
{
    // A name contained in a longer one counts as present: with "qpfw" in the list, "fw" would not
    // be added. Keep this in mind when choosing new names.
    if (strstr(list, name) != nullptr)
        return;
    if (list[0] != 0)
        TuStrAppend(list, size, ",");
    TuStrAppend(list, size, name);
}

void AppendNames(char* list, uint32_t size, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        AppendName(list, size, name);
}

// Caps the count at the array size, so loops over the entries stay in bounds. A null context gives
// a count of 0 and a null pointer that is then not read.
const EngineProductEntry* Entries(const EngineContext* context, uint32_t* count)
{
    *count = context != nullptr ? std::min(context->productEntryCount, kEngineProductEntries) : 0;
    return context != nullptr ? context->productEntries : nullptr;
}

// Event 17: the groups the product entries name, then those of their types.
void ProductComponents(const EngineContext* context, char* list, uint32_t size)
{
    uint32_t count = 0;
    const EngineProductEntry* entries = Entries(context, &count);
    for (uint32_t i = 0; i < count; ++i) {
        const EngineProductEntry& entry = entries[i];
        // The components field may be full without a terminator, so its length is bounded by the
        // array.
        std::string names(entry.components, strnlen(entry.components, sizeof entry.components));
        size_t start = 0;
        // Splits at commas and ends once start has passed the end of the text. For "a,,b" it takes
        // "a" at 0, skips the empty piece at 2, takes "b" at 3, and stops with start at 5. An
        // empty text makes one pass that adds nothing.
        while (start <= names.size()) {
            size_t end = names.find(',', start);
            if (end == std::string::npos)
                end = names.size();
            std::string name = names.substr(start, end - start);
            if (!name.empty())
                AppendName(list, size, name.c_str());
            start = end + 1;
        }
        // An unknown product type adds no groups of its own, but keeps its named components and
        // still gets "confeng" below.
        switch (entry.productType) {
        case 3:
            AppendNames(list, size, {"sorinth", "qpfw", "antispam", "systeminfo", "fl", "unix_fw"});
            break;
        case 1:
            AppendNames(list, size, {"sorinth", "qpfw", "systeminfo", "fl"});
            break;
        case 2:
        case 17:
        case 20054:
            AppendNames(list, size, {"sorinth", "antispam"});
            break;
        case 4:
        case 16:
        case 18:
        case 8195:
        case 0x70338001:
        case 20055:
            AppendName(list, size, "sorinth");
            break;
        default:
            break;
        }
        // Added for each entry, yet it appears once because AppendName skips names already
        // present. An empty list and one entry of type 2 with components "db" give
        // "db,sorinth,antispam,confeng".
        AppendName(list, size, "confeng");
    }
}

// Event 15: "UQS Update (...)" with the core's version and query texts.
void WriteUserAgent(EngineContext* context, UpdUserAgentRecord* record)
{
    // Stays 0 when there is no context or the core call fails, so the text still has its VDB
    // field.
    int32_t vdb = 0;
    if (context != nullptr) {
        uint32_t value = 0;
        if (CoreCall3024(context, 3, 0, 0, reinterpret_cast<EngineWord>(&value), 0, 0, 0) == 0)
            vdb = static_cast<int32_t>(value);
    }
    char platform[kPlatformNameMax + 1];
    TuStrCopyN(platform, sizeof platform, QalPlatformInfo.name, kPlatformNameMax);
    const char* selection = context != nullptr ? context->selection.name : "";
    char* text = record->userAgent;
    constexpr uint32_t size = sizeof record->userAgent;
    // Opens a parenthesis that the last append of the function closes. The pieces between are
    // appended in order, so the selection name has to follow directly to complete the APP field; a
    // context from EngineCreateForApi gives "APP api".
    snprintf(text, size, "UQS Update (%s; A; %s; PVT %c; VDB %d; BPC %s; APP ", platform, "32bit", 'F', vdb,
             kEngineUpdateVersion);
    // The sizeof looks only at the type, so a null context is not dereferenced here; the name is
    // then the empty literal.
    TuStrAppendN(text, size, selection, strnlen(selection, sizeof context->selection.name));
    if (record->mirror != 0)
        TuStrAppend(text, size, "; Mirror");
    if (context != nullptr && (EngineFlagsOf(context) & ENGINE_FLAG_SCANNER_API) != 0) {
        // Both switches are read under the same lock, so they belong to one state of the scanner
        // settings. The text is formatted after the lock is released.
        QalMutex* lock = ScannerModuleLock(context);
        if (lock != nullptr)
            QalMutexLock(lock);
        uint32_t switch1 = context->scannerSettings.switch1;
        uint32_t switch2 = context->scannerSettings.switch2;
        if (lock != nullptr)
            QalMutexUnlock(lock);
        char channel[16];
        // The second switch gives the first digit and the first switch the second one, and a set
        // switch prints 0. With switch1 at 1 and switch2 at 0 the text is "; CH 1.0".
        snprintf(channel, sizeof channel, "; CH %c.%c", switch2 != 0 ? '0' : '1', switch1 != 0 ? '0' : '2');
        TuStrAppend(text, size, channel);
    }
    if (context != nullptr) {
        char core[kCoreTextAnswerSize + 1];
        if (CoreQueryText(context, core, sizeof core) == 0)
            TuStrAppend(text, size, core);
    }
    struct utsname name
    {
    };
    // The release field is left out when uname fails or gives an empty text.
    if (uname(&name) == 0 && name.release[0] != 0) {
        TuStrAppend(text, size, "; OSR ");
        TuStrAppend(text, size, name.release);
    }
    TuStrAppend(text, size, ")");
}

// Event 23: true when the core module vetoes the host's first IPv4 address.
bool ConnectionVetoed(EngineContext* context, const UpdConnectionRecord* record)
{
    // Without a context or an address list there is nothing to ask the core about, and the
    // connection is allowed.
    if (context == nullptr || record->addresses == nullptr)
        return false;
    UpdAddressList* list = record->addresses;
    const UpdAddressEntry* chosen = nullptr;
    for (uint32_t i = 0; i < list->count; ++i) {
        const UpdAddressEntry& entry = UpdAddressEntries(list)[i];
        // Only IPv4 entries with a length count, so a host that has none is allowed without a
        // query.
        if (entry.family == kUpdAddressIPv4 && entry.length != 0) {
            chosen = &entry;
            break;
        }
    }
    // A length beyond the entry's bytes would read past it.
    if (chosen == nullptr || chosen->length > sizeof chosen->address)
        return false;
    size_t hostLength = strnlen(record->url, sizeof record->url);
    std::string host(record->url, hostLength);
    // UTF-8 text never needs more UTF-16 units than it has bytes, so one unit per byte plus a
    // terminator is enough for it.
    std::vector<uint16_t> units(hostLength + 1);
    TuLocaleToU16(host.c_str(), units.data(), units.size());
    size_t unitCount = 0;
    // The search for the end is bounded by the buffer, in case the converted text has no
    // terminator.
    while (unitCount < units.size() && units[unitCount] != 0)
        ++unitCount;
    constexpr uint32_t kHeader = 20;
    // The query is one block: a 20-byte header, the host text with its zero unit, then the
    // address. A host of 3 units puts the address at 20 + 4 * 2 = 28, and a 4-byte address makes
    // the block 32 bytes.
    uint32_t addressOffset = kHeader + static_cast<uint32_t>((unitCount + 1) * 2);
    uint32_t querySize = addressOffset + chosen->length;
    std::vector<uint8_t> query(querySize);
    // The last three words tell the core where the text starts, where the address starts and how
    // long the address is, so they must match the copies below.
    uint32_t header[5] = {8, kCoreKindAddress, kHeader, addressOffset, chosen->length};
    memcpy(query.data(), header, sizeof header);
    // The zero unit after the text is not copied; it comes from the vector's zeroed bytes.
    memcpy(query.data() + kHeader, units.data(), unitCount * 2);
    memcpy(query.data() + addressOffset, chosen->address, chosen->length);
    uint32_t answer[3] = {};
    uint32_t r = CoreCall4034(context, kCoreKindAddress, reinterpret_cast<EngineWord>(query.data()),
                              querySize, reinterpret_cast<EngineWord>(answer), sizeof answer, 0);
    // A failed call is not a veto: the connection is refused only when the core answers
    // successfully with a non-zero third word.
    return r == 0 && answer[2] != 0;
}

// Builds both paths from the modules directory, which already ends in a separator. The precision
// keeps the read within the 1024-byte field. The answer is false when the file path does not fit
// its buffer.
bool SettingsPath(const EngineContext* context, char* folder, size_t folderSize, char* file, size_t fileSize)
{
    snprintf(folder, folderSize, "%.*sdata/backup", static_cast<int>(kEngineDirectorySize),
             context->directories[ENGINE_DIR_MODULES]);
    int n = snprintf(file, fileSize, "%s/config.xml", folder);
    return n > 0 && static_cast<size_t>(n) < fileSize;
}

// Callers provide 1024 + 8 bytes: even a completely full directory field plus "data" and the
// terminator needs 1029.
void DataDirectory(const char (&modules)[kEngineDirectorySize], char* out, size_t size)
{
    snprintf(out, size, "%.*sdata", static_cast<int>(kEngineDirectorySize), modules);
}

void DataDirectory(const EngineContext* context, char* out, size_t size)
{
    DataDirectory(context->directories[ENGINE_DIR_MODULES], out, size);
}

constexpr int kLineNoFailSafe = 1326;
constexpr int kLineMirrorNoFailSafe = 2308;
constexpr uint32_t kProfileOptions = 40;
constexpr uint32_t kProfileLanguage = 1033;
constexpr const char* kAutoSelect = "AUTOSELECT";

// Bounded and terminated: a field of the context may fill its array.
template <size_t N, size_t M> void CopyField(char (&field)[N], const char (&text)[M])
{
    EngineCopyText(field, N, text, M);
}

// The source size is passed separately because the field may lack a terminator. An empty server
// selects the "AUTOSELECT" marker.
void FillServer(UpdateProfile* profile, const char* server, size_t serverSize)
{
    if (strnlen(server, serverSize) == 0)
        TuStrCopy(profile->server, sizeof profile->server, kAutoSelect);
    else
        EngineCopyText(profile->server, sizeof profile->server, server, serverSize);
}

// The server (or "AUTOSELECT"), its credentials and the proxy block; the
// proxy is on when it has a host.
template <size_t A, size_t B, size_t C, size_t D, size_t E, size_t F>
void FillAccount(UpdateProfile* profile, const char (&server)[A], const char (&user)[B],
                 const char (&password)[C], const char (&proxyHost)[D], uint32_t proxyPort,
                 const char (&proxyUser)[E], const char (&proxyPassword)[F])
{
    // Each account field is overwritten, including with empty texts, so a second call leaves
    // nothing of the first account in the profile.
    FillServer(profile, server, A);
    CopyField(profile->userName, user);
    CopyField(profile->password, password);
    // This depends on the host alone. The enabled switch from the settings goes into proxyFlags in
    // FillUpdateRecords, and a later FillAccount call leaves that value as it was.
    profile->proxyEnabled = proxyHost[0] != 0;
    CopyField(profile->proxyHost, proxyHost);
    profile->proxyPort = proxyPort;
    CopyField(profile->proxyUser, proxyUser);
    CopyField(profile->proxyPassword, proxyPassword);
}

// The line tells AbortCheck which operation lacked the hook. A null answer from the hook becomes
// an empty text, so the result can be copied without a test.
const char* FailSafeServer(int line)
{
    if (EngineFailSafeServerHook == nullptr)
        AbortCheck(kScannerSource, line);
    const char* text = EngineFailSafeServerHook();
    return text != nullptr ? text : "";
}

// Clears the whole profile first, so it has to run before any other field is filled in;
// FillUpdateRecords calls it ahead of FillAccount, and the callers set their callback argument
// afterwards.
void FillProfileBase(UpdateProfile* profile, int failSafeLine)
{
    memset(profile, 0, sizeof *profile);
    profile->size = sizeof *profile;
    profile->options = kProfileOptions;
    profile->textSize = kUpdProfileTextSize;
    TuStrCopy(profile->productFamily, sizeof profile->productFamily, kEngineUpdateFamily);
    TuStrCopy(profile->failSafeServer, sizeof profile->failSafeServer, FailSafeServer(failSafeLine));
    profile->callback = UpdateInfoCallback;
    profile->language = kProfileLanguage;
}

// The mirror settings and the profile of one operation from a settings block
// (the context's options or the init settings, whose update fields share
// their names) and its proxy block. The mirror callback and both callback
// arguments are the caller's.
template <class Settings, size_t D, size_t E, size_t F>
void FillUpdateRecords(MirrorSettings* mirror, UpdateProfile* profile, const Settings& o,
                       const char (&proxyHost)[D], uint32_t proxyPort, const char (&proxyUser)[E],
                       const char (&proxyPassword)[F], uint32_t proxyEnabled, const char* dataDirectory,
                       int failSafeLine)
{
    // Mirroring needs both a directory and the flag. EngineInitSettingsCreate sets the flag to 1,
    // so with a fresh record the directory alone decides.
    mirror->enabled = o.updateMirrorDirectory[0] != 0 && o.updateMirrorFlag != 0;
    CopyField(mirror->directory, o.updateMirrorDirectory);
    CopyField(mirror->userName, o.updateUser);
    CopyField(mirror->password, o.updatePassword);
    CopyField(mirror->components, o.updateOptionText);
    FillProfileBase(profile, failSafeLine);
    FillAccount(profile, o.updateServer, o.updateUser, o.updatePassword, proxyHost, proxyPort, proxyUser,
                proxyPassword);
    profile->proxyFlags = proxyEnabled;
    // The profile only points at the mirror record, so that record has to live until the updater
    // has finished with the profile.
    profile->mirrorSettings = mirror;
    TuStrCopy(profile->dataDirectory, sizeof profile->dataDirectory, dataDirectory);
}

// Maps the selection's channel to the updater's numbering: 0 becomes 1, 2 stays 2, and anything
// else, including the default 1, becomes 0.
uint32_t UpdaterChannelOf(uint32_t selectionChannel)
{
    switch (selectionChannel) {
    case 0:
        return 1;
    case 2:
        return 2;
    default:
        return 0;
    }
}

// Claims the context's one updater slot: NULL with *error set when a run is
// active or memory runs out. cleanPackages empties the package folder only
// once the slot is ours, so a refused call cannot touch a running update's
// packages.
UpdaterContext* ClaimUpdater(EngineContext* context, const char* dataDirectory, bool cleanPackages,
                             uint32_t* error)
{
    const char* modules = context->directories[ENGINE_DIR_MODULES];
    // The lock is held from the test until the new updater is stored; otherwise two threads could
    // both find the slot empty.
    QalMutexLock(context->updaterLock);
    if (context->activeUpdater != nullptr) {
        QalMutexUnlock(context->updaterLock);
        *error = kEngineUpdaterActive;
        return nullptr;
    }
    if (cleanPackages) {
        char packages[kEngineDirectorySize + 16];
        snprintf(packages, sizeof packages, "%.*sdata/updfiles", static_cast<int>(kEngineDirectorySize),
                 modules);
        // These two names are handed over as exceptions to the cleaning; the null pointer ends the
        // list.
        const char* keep[] = {"tmpnupcache", "tmpmodulescache", nullptr};
        RemoveDirectoryContents(packages, 0, keep);
    }
    UpdaterContext* updater = UpdaterCreate(dataDirectory, modules, kEngineUpdateVersion, kEngineUpdateFamily,
                                            static_cast<int32_t>(context->selection.modules64));
    // If creation failed this stores null, so the slot stays free for the next call.
    context->activeUpdater = updater;
    QalMutexUnlock(context->updaterLock);
    if (updater == nullptr)
        *error = kNoMemory;
    return updater;
}

// The updater is destroyed under the same lock that UpdateCancel takes, so a cancel request
// reaches either a live updater or an empty slot.
void ReleaseUpdater(EngineContext* context, UpdaterContext* updater)
{
    QalMutexLock(context->updaterLock);
    UpdaterDestroy(updater);
    context->activeUpdater = nullptr;
    QalMutexUnlock(context->updaterLock);
}

// Owns the two zeroed records of one operation and frees them on every return path. Either pointer
// may be null after construction and has to be tested before use. An instance must not be copied,
// because both copies would free the same records.
struct UpdateRecords
{
    MirrorSettings* mirror = static_cast<MirrorSettings*>(calloc(1, sizeof(MirrorSettings)));
    UpdateProfile* profile = static_cast<UpdateProfile*>(calloc(1, sizeof(UpdateProfile)));
    ~UpdateRecords()
    {
        free(mirror);
        free(profile);
    }
};

} // namespace

// Replaces the whole set: entries beyond the twelfth are dropped, and a null pointer empties the
// set. Old data past the new count stays in the array but is not read, since Entries stops at the
// count.
int SetEngineProductEntries(EngineContext* context, const EngineProductEntry* entries, uint32_t count)
{
    if (!Created(context))
        return Fail(kNoContext);
    count = entries != nullptr ? std::min(count, kEngineProductEntries) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        context->productEntries[i].productType = entries[i].productType;
        EngineCopyText(context->productEntries[i].components, sizeof context->productEntries[i].components,
                       entries[i].components, sizeof entries[i].components);
    }
    context->productEntryCount = count;
    return 0;
}

// Appends to the text already in the list, which must therefore be terminated. One entry of type 2
// and an empty list give "sorinth,confeng,antispam,tavim,db"; a type outside the switch gets just
// the first two. The answer is 1 in all cases.
uint32_t DefaultComponentList(EngineContext* context, char* list, uint32_t size)
{
    if (list == nullptr || size == 0)
        return 1;
    uint32_t count = 0;
    const EngineProductEntry* entries = Entries(context, &count);
    for (uint32_t i = 0; i < count; ++i) {
        AppendNames(list, size, {"sorinth", "confeng"});
        switch (entries[i].productType) {
        case 2:
        case 17:
        case 20054:
            AppendNames(list, size, {"antispam", "tavim", "db"});
            break;
        case 1:
        case 3:
        case 4:
        case 16:
        case 20055:
            AppendName(list, size, "db");
            break;
        case 18:
        case 8195:
            AppendNames(list, size, {"translator", "protoscan", "parental"});
            break;
        default:
            break;
        }
    }
    return 1;
}

// Answers in two steps: kind 2 returns how many types there are, and kind 3 fills a record that
// starts with the number of entries it has room for. A record with room for 4 receives 20054,
// 20055, 8195 and 1. The number in the record is not changed.
uint32_t ProductTypeList(uint32_t kind, void* record, void*)
{
    if (kind == 2)
        return kProductTypeCount;
    if (kind != 3 || record == nullptr)
        return 0;
    // Taking the smaller number keeps the writes inside the caller's record and the reads inside
    // the table.
    uint32_t count = std::min(*static_cast<uint32_t*>(record), kProductTypeCount);
    auto* entries = reinterpret_cast<ProductTypeEntry*>(static_cast<uint8_t*>(record) + sizeof(uint32_t));
    for (uint32_t k = 0; k < count; ++k) {
        entries[k].productType = kProductTypes[k];
        entries[k].field = 0;
    }
    return 0;
}

// The argument is the context stored in the profile. UpdateMirror leaves it null, so each event
// that needs a context has to cope without one. A null record is answered with 0 whatever the
// event.
uint32_t UpdateInfoCallback(uint32_t event, void* record, void* argument)
{
    auto* context = static_cast<EngineContext*>(argument);
    if (record == nullptr)
        return 0;
    switch (event) {
    case kUpdEventProgress:
        return static_cast<const UpdProgressRecord*>(record)->words[2];
    case kUpdEventTotal:
        if (context != nullptr && context->updateEvent2 != nullptr) {
            const auto* total = static_cast<const UpdTotalRecord*>(record);
            // The callback takes word 1 before word 0, hence the reversed order.
            context->updateEvent2(total->b, total->a);
        }
        return 0;
    case kUpdEventStep:
        if (context != nullptr && context->updateEvent3 != nullptr) {
            const auto* step = static_cast<const UpdStepRecord*>(record);
            context->updateEvent3(step->name, step->bytes);
        }
        return 0;
    case kUpdEventClearText: {
        char* text = static_cast<UpdClearTextRecord*>(record)->text;
        if (text != nullptr)
            text[0] = 0;
        return 0;
    }
    case kUpdEventUserAgent:
        WriteUserAgent(context, static_cast<UpdUserAgentRecord*>(record));
        return 0;
    case kUpdEventProductComponents:
        // The record is the list text itself, not a structure around it.
        ProductComponents(context, static_cast<char*>(record), kListTextSize);
        return 0;
    case kUpdEventGroupList:
        if (context != nullptr && context->componentList != nullptr)
            context->componentList(context, static_cast<char*>(record), kListTextSize);
        return 0;
    case kUpdEventDownloadSize:
        return 1;
    case kUpdEventConnection:
        // A 1 refuses the connection and a 0 lets it proceed.
        return ConnectionVetoed(context, static_cast<const UpdConnectionRecord*>(record)) ? 1 : 0;
    case kUpdEventDownloadLoop:
        if (context != nullptr && context->updateEvent32 != nullptr)
            context->updateEvent32(record);
        return 0;
    default:
        return 0;
    }
}

// Claims the slot, fills the profile from the stored options, checks the waiting times, and runs
// the updater with one possible retry. *resultFlags is written only if the updater ran, so callers
// should initialise it.
int UpdateModules(EngineContext* context, bool cleanPackages, uint32_t* resultFlags)
{
    if (!Created(context))
        return Fail(kNoContext);
    char dataDirectory[kEngineDirectorySize + 8];
    DataDirectory(context, dataDirectory, sizeof dataDirectory);
    // Taken before the download, so the next waiting time counts from the start of this run and
    // not from its end.
    uint64_t now = static_cast<uint64_t>(UpdaterNow());
    UpdateRecords records;
    uint32_t error = 0;
    uint32_t flags = 0;
    UpdaterContext* updater = nullptr;
    if (records.mirror == nullptr || records.profile == nullptr)
        error = kNoMemory;
    // The slot is claimed before the waiting times are checked, so with cleanPackages the package
    // folder is emptied even when the run is then refused as too soon.
    if (error == 0)
        updater = ClaimUpdater(context, dataDirectory, cleanPackages, &error);
    if (error == 0) {
        EngineUpdaterOpsInstall();
        MirrorSettings* mirror = records.mirror;
        UpdateProfile* profile = records.profile;
        // The read lock lasts while the profile is filled and is released before the updater runs,
        // because the run calls application functions and later needs the write lock.
        QalRwLockReadLock(context->settingsLock);
        const EngineOptions& o = context->options;
        const ModuleSelection& s = context->selection;
        FillUpdateRecords(mirror, profile, o, o.updateProxyHost, o.updateProxyPort, o.updateProxyUser,
                          o.updateProxyPassword, o.updateProxyEnabled, dataDirectory, kLineNoFailSafe);
        mirror->callback = ProductTypeList;
        mirror->callbackArgument = context;
        profile->callbackArgument = context;
        // Any answer but kUpdNothingToSwitch marks the profile as switched.
        profile->channelSwitched =
            UpdaterSetChannel(updater, profile, UpdaterChannelOf(s.updateChannel)) != kUpdNothingToSwitch;
        uint64_t last = o.lastUpdateTime;
        // With a last update at 1000 and an interval of 3600, a call is too early until 4600.
        bool early = now < last + o.updateInterval;
        // The longer wait applies only if it exceeds the normal interval and the server is not a
        // custom one. With last 1000, interval 3600 and forced 7200, a call at 5000 passes the
        // first test but is refused until 8200. The comparison is signed, so 0xFFFFFFFF counts as
        // -1 and does not apply.
        bool forced = static_cast<int32_t>(o.forcedUpdateInterval) > static_cast<int32_t>(o.updateInterval) &&
                      now < last + o.forcedUpdateInterval && !UpdaterIsCustomServer(profile);
        if (early || forced)
            error = kEngineUpdateTooSoon;
        // One filled field is enough to count as a second account. The result is kept in a local
        // because the selection may not be read after the unlock.
        bool secondary = s.updateServer[0] != 0 || s.updateUser[0] != 0 || s.updatePassword[0] != 0;
        QalRwLockUnlock(context->settingsLock);
        if (error == 0) {
            uint32_t r = 0;
            {
                // Makes the context current for both attempts, so code called on this thread
                // during the run finds it through EngineCurrentContext.
                EngineCurrentScope current(context);
                r = UpdaterRun(updater, profile, &flags);
                // The second account is tried once, and only after a real failure: a cancelled run
                // must stay cancelled, and with nothing to install another server is not asked.
                if (r != 0 && r != kUpdCancelled && r != kUpdNothingToInstall && secondary) {
                    QalRwLockReadLock(context->settingsLock);
                    FillAccount(profile, s.updateServer, s.updateUser, s.updatePassword, s.proxyHost,
                                s.proxyPort, s.proxyUser, s.proxyPassword);
                    QalRwLockUnlock(context->settingsLock);
                    // Drops what the failed first attempt reported, so the caller sees flags from
                    // the second one only.
                    flags = 0;
                    r = UpdaterRun(updater, profile, &flags);
                }
            }
            error = r != 0 ? r | kEngineUpdaterResultBit : 0;
            // The time moves only on a zero result. After a failure, or when nothing was there to
            // install, the old time stays and the next call is not held back by this one.
            if (r == 0) {
                QalRwLockWriteLock(context->settingsLock);
                context->options.lastUpdateTime = now;
                QalRwLockUnlock(context->settingsLock);
            }
            if (resultFlags != nullptr)
                *resultFlags = flags;
        }
    }
    // Reached by each path that claimed the slot, including the refusal as too soon; leaving
    // before it would block later updates on this context.
    if (updater != nullptr)
        ReleaseUpdater(context, updater);
    QalSetErrorCode(error);
    return error != 0 ? -1 : 0;
}

// Works from an init record without a context, so there is no slot to claim and UpdateCancel
// cannot reach this download. The callback argument stays null, and application callbacks are not
// called.
int UpdateMirror(const EngineInitSettings* settings)
{
    if (settings == nullptr)
        return Fail(QAL_ERR_INVALID_ARGUMENT);
    UpdateRecords records;
    if (records.mirror == nullptr || records.profile == nullptr)
        return Fail(kNoMemory);
    char dataDirectory[kEngineDirectorySize + 8];
    DataDirectory(settings->directories[ENGINE_DIR_MODULES], dataDirectory, sizeof dataDirectory);
    FillUpdateRecords(records.mirror, records.profile, *settings, settings->proxyHost, settings->proxyPort,
                      settings->proxyUser, settings->proxyPassword, settings->proxyEnabled, dataDirectory,
                      kLineMirrorNoFailSafe);
    EngineUpdaterOpsInstall();
    uint32_t r = UpdaterMirrorDownload(records.profile);
    return Reported(r);
}

int UpdateBackupSnapshot(EngineContext* context)
{
    return RunWithTemporaryUpdater(context, 0, 0, 0,
                                   [](UpdaterContext* updater, uintptr_t, uintptr_t, uintptr_t) {
                                       return UpdaterBackupSnapshot(updater);
                                   });
}

// The spare value is passed along but the updater function does not use it.
int UpdateRollback(EngineContext* context, uint32_t reenableTime, uint32_t spare)
{
    return RunWithTemporaryUpdater(context, reenableTime, spare, 0,
                                   [](UpdaterContext* updater, uintptr_t time, uintptr_t, uintptr_t) {
                                       return UpdaterRollback(updater, static_cast<uint32_t>(time));
                                   });
}

int UpdateResume(EngineContext* context)
{
    return RunWithTemporaryUpdater(
        context, 0, 0, 0,
        [](UpdaterContext* updater, uintptr_t, uintptr_t, uintptr_t) { return UpdaterResume(updater); });
}

// The return value tells whether the question could be asked, not the answer: -1 comes back, for
// example, while an update holds the slot. A null until is allowed and only checks that the query
// can run.
int UpdateIsSuspended(EngineContext* context, uint32_t until[2])
{
    if (until != nullptr) {
        until[0] = 0;
        until[1] = 0;
    }
    // Always 0 from the updater: suspended or not is the first word.
    return RunWithTemporaryUpdater(
        context, reinterpret_cast<uintptr_t>(until), 0, 0,
        [](UpdaterContext* updater, uintptr_t out, uintptr_t, uintptr_t) -> uint32_t {
            // The lambda captures nothing, so the pointer travels as the first integer argument
            // and is turned back here.
            auto* words = reinterpret_cast<uint32_t*>(out);
            uint32_t time = 0;
            if (UpdaterIsSuspended(updater, &time) != 0 && words != nullptr)
                words[0] = time;
            return 0;
        });
}

// Needs a finished context but does not claim the slot, so an update running on the same context
// is not detected here.
int EngineFirstInstall(EngineContext* context)
{
    if (!Created(context))
        return Fail(kNoContext);
    EngineUpdaterOpsInstall();
    uint32_t r = UpdaterFirstInstall(context->directories[ENGINE_DIR_MODULES],
                                     static_cast<int32_t>(context->selection.modules64));
    return Reported(r);
}

// Having no active run is a success. The lock keeps the updater from being destroyed during the
// call; the slot itself is released by the thread that runs the update.
int UpdateCancel(EngineContext* context)
{
    if (!Created(context))
        return Fail(kNoContext);
    QalMutexLock(context->updaterLock);
    if (context->activeUpdater != nullptr)
        UpdaterCancel(static_cast<UpdaterContext*>(context->activeUpdater));
    QalMutexUnlock(context->updaterLock);
    return 0;
}

// Common frame for the short updater operations: claim the slot, call the function with three
// integers it may interpret freely, release, and report. The updater exists only during the call,
// so the function must not keep the pointer.
int RunWithTemporaryUpdater(EngineContext* context, uintptr_t a, uintptr_t b, uintptr_t c,
                            TemporaryUpdaterFn function)
{
    if (function == nullptr)
        AbortCheck(kScannerSource, kLineNoFunction);
    if (!Created(context))
        return Fail(kNoContext);
    char dataDirectory[kEngineDirectorySize + 8];
    DataDirectory(context, dataDirectory, sizeof dataDirectory);
    uint32_t error = 0;
    // Packages are kept, because these operations must not throw away downloaded files.
    UpdaterContext* updater = ClaimUpdater(context, dataDirectory, false, &error);
    // The error is already set by ClaimUpdater: kEngineUpdaterActive for an occupied slot, or
    // kNoMemory.
    if (updater == nullptr)
        return Fail(error);
    EngineUpdaterOpsInstall();
    uint32_t r = function(updater, a, b, c);
    ReleaseUpdater(context, updater);
    return Reported(r);
}

// Failures are answered with -1 alone; this function sets no last error of its own.
int UpdaterPluginSettingsSave(EngineContext* context, const UpdaterPluginSettings* settings)
{
    if (settings == nullptr || !Created(context))
        return -1;
    char folder[kEngineDirectorySize + 16];
    char path[kEngineDirectorySize + 32];
    if (!SettingsPath(context, folder, sizeof folder, path, sizeof path))
        return -1;
    struct stat info
    {
    };
    // The folder is created when the path is missing or is not a directory. Failing to create it
    // goes to AbortCheck and is not reported as -1.
    bool isFolder = stat(folder, &info) == 0 && S_ISDIR(info.st_mode);
    if (!isFolder && QalMkdirRecursive(folder) != 0)
        AbortCheck(kScannerSource, kLineBackupFolder);
    XmlDocument* document = XmlCreateDocument(0);
    if (document == nullptr)
        return -1;
    _XML_NODE* root = XmlCreateRoot(document, L"PELK");
    // The writer takes a non-const pointer, so it works on a copy and the caller's const record
    // stays as it is.
    UpdaterPluginSettings copy = *settings;
    // The steps run in order and stop at the first failure, so the file is saved only after the
    // settings were written into the document.
    bool written = root != nullptr && UpdaterPluginSettingsWrite(&copy, document) &&
                   XmlSaveFile(document, root, path) == XML_OK;
    XmlFreeDocument(document);
    return written ? 0 : -1;
}

// Reads the file that UpdaterPluginSettingsSave writes; both get its path from SettingsPath.
int UpdaterPluginSettingsLoad(EngineContext* context, UpdaterPluginSettings* out)
{
    if (out == nullptr || !Created(context))
        return -1;
    char folder[kEngineDirectorySize + 16];
    char path[kEngineDirectorySize + 32];
    if (!SettingsPath(context, folder, sizeof folder, path, sizeof path))
        return -1;
    XmlDocument* document = nullptr;
    // A failed load may still leave a document behind. It is freed and the pointer cleared, so the
    // reader below does not get partial content.
    if (XmlLoadFile(&document, path) != XML_OK && document != nullptr) {
        XmlFreeDocument(document);
        document = nullptr;
    }
    // The settings are read into a local record, so *out keeps its old content when reading fails.
    UpdaterPluginSettings settings{};
    // The reader is called even without a document, and its answer alone decides between 0 and -1.
    bool read = UpdaterPluginSettingsRead(&settings, document);
    if (document != nullptr)
        XmlFreeDocument(document);
    if (!read)
        return -1;
    *out = settings;
    return 0;
}
