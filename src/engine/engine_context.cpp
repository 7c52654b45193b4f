/*
 * Builds, configures and tears down engine contexts, and keeps a thread-local pointer to the
 * context a thread is working for. EngineCreate turns an init record and a module selection into a
 * context through ConvertInitSettings and ApplyEngineOptions; loading modules is a separate step,
 * which CreateModuleInstance does with EngineReloadModules. The thread-local key has to exist
 * before a context can be made current, so EngineCreate makes it first. The loaded flags are
 * shared between threads and go through atomic accessors, while options and selection are guarded
 * by the settings lock. The core-call wrappers borrow a reference on the core module, make one
 * call and give the reference back.
 */
#include "engine/engine_context.h"

#include "base/abort.h"
#include "base/sha1.h"
#include "engine/engine_update.h"
#include "engine/module_states.h"
#include "engine/scanner_api.h"
#include "qal/qal_dir.h"
#include "qal/qal_error.h"
#include "qal/qal_mmap.h"
#include "qal/qal_sync.h"
#include "qal/qal_thread.h"
#include "qal/qal_util.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr uint32_t kInitSettingsSize = sizeof(EngineInitSettings);
constexpr uint32_t kOptionsSize = sizeof(EngineOptions);
constexpr uint32_t kDigestSize = 20;
// The digest texts are 256-byte fields, so 255 characters plus the terminator hold the longest of
// them.
constexpr uint32_t kDigestTextMax = 255;
constexpr const char* kGlobalSource = "Products/CommonComponents/Qapi/Src/global";

// Readers load the key without a lock; the mutex below serialises only its creation.
std::atomic<QalTsdKey*> g_currentKey{nullptr};
std::mutex g_currentKeyMutex;
// Relaxed access is enough for this value because it is a single number that announces no other
// data.
std::atomic<uint32_t> g_languageId{1033};

// Made once and kept: a thread may read its current context at any time.
bool EnsureCurrentKey()
{
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the finished key.
    if (g_currentKey.load(std::memory_order_acquire) != nullptr)
        return true;
    std::lock_guard<std::mutex> hold(g_currentKeyMutex);
    // Another thread may have made the key between the first test and taking the mutex; without
    // this second look its key would be replaced and values already set under it lost. The mutex
    // orders the two threads, hence the relaxed load.
    if (g_currentKey.load(std::memory_order_relaxed) == nullptr) {
        QalTsdKey* key = QalTsdCreate();
        // The global stays null on failure, so the next EngineCreate tries again.
        if (key == nullptr)
            return false;
        g_currentKey.store(key, std::memory_order_release);
    }
    return true;
}

// Does nothing until a first EngineCreate has made the key. A null context clears the thread's
// current one.
void SetCurrent(EngineContext* context)
{
    QalTsdKey* key = g_currentKey.load(std::memory_order_acquire);
    if (key != nullptr)
        QalTsdSet(key, context);
}

// The update code appends "data" straight to the modules directory, so it depends on the separator
// added here.
void CopyDirectory(char* out, const char* in)
{
    EngineCopyText(out, kEngineDirectorySize, in, kEngineDirectorySize);
    QalPathAddSeparator(out, kEngineDirectorySize);
}

// EngineCreate makes its locks in a chain and hands the context to EngineDestroy when one fails,
// so the failed lock and those after it are still null here.
void DestroyLocks(EngineContext* context)
{
    QalMutexDestroy(context->fileTimesLock);
    QalMutexDestroy(context->updaterLock);
    if (context->settingsLock != nullptr)
        QalRwLockDestroy(context->settingsLock);
    if (context->recordsLock != nullptr)
        QalRwLockDestroy(context->recordsLock);
    QalMutexDestroy(context->moduleLock);
}

// Retires every loaded module of the context, the order of the flags first,
// then whatever a failed in-place reload left behind.
void RetireModules(EngineContext* context)
{
    static constexpr uint32_t kOrder[] = {
        ENGINE_ID_CORE,       ENGINE_ID_PARENTAL, ENGINE_ID_PROTOSCAN, ENGINE_ID_NETPROT,  ENGINE_ID_SSL,
        ENGINE_ID_TRANSLATOR, ENGINE_ID_OSKET,    ENGINE_ID_CONFENG,   ENGINE_ID_CONFENG2, ENGINE_ID_SMON};
    for (uint32_t id : kOrder)
        ModuleRetireSlot(context, id);
    // Module ids start at 1 and slots at 0, so ids 1 to 50 cover the whole array. ENGINE_ID_DBLITE
    // is left out because GlobalDbliteLeave deals with it at the end.
    for (uint32_t id = 1; id <= kEngineModuleSlots; ++id) {
        if (id != ENGINE_ID_DBLITE)
            ModuleRetireSlot(context, id);
    }
    // EngineFlagsRemove inverts its mask once more, so this keeps the DBLITE bit and clears the
    // others: loaded flags 0xC01 become 0x800. The bit is therefore still set when
    // GlobalDbliteLeave runs.
    EngineFlagsRemove(context, ~uint32_t{ENGINE_FLAG_DBLITE});
    GlobalDbliteLeave(context);
}

} // namespace

// A null text gives an empty field, and a size of 0 leaves the field untouched. A 100-character
// text copied into a 64-byte field keeps its first 63 characters, with the terminator at index 63.
// Source and field may overlap, since the bytes are moved with memmove.
void EngineCopyText(char* field, size_t size, const char* text, size_t sourceSize)
{
    if (size == 0)
        return;
    size_t length = text != nullptr ? strnlen(text, sourceSize) : 0;
    if (length > size - 1)
        length = size - 1;
    // A null text has length 0, so this test also keeps the null pointer away from memmove.
    if (length != 0)
        memmove(field, text, length);
    field[length] = '\0';
}

// Null has two causes that callers cannot tell apart: no context was ever created, or this thread
// has none set.
EngineContext* EngineCurrentContext()
{
    QalTsdKey* key = g_currentKey.load(std::memory_order_acquire);
    return key != nullptr ? static_cast<EngineContext*>(QalTsdGet(key)) : nullptr;
}

// The pointer is handed over without taking a reference, so the context has to outlive a thread
// that receives it through EngineContextApply.
void* EngineContextCapture()
{
    return EngineCurrentContext();
}

void EngineContextApply(void* context)
{
    SetCurrent(static_cast<EngineContext*>(context));
}

// The initialiser list runs before the body, so previous_ holds the old context before it is
// replaced. That lets scopes nest, provided they end in reverse order and on the thread that
// opened them.
EngineCurrentScope::EngineCurrentScope(EngineContext* context) : previous_(EngineCurrentContext())
{
    SetCurrent(context);
}

EngineCurrentScope::~EngineCurrentScope()
{
    SetCurrent(previous_);
}

// The record comes zeroed, which means empty texts and no proxy; the values set below are the
// defaults that differ from zero. A first successful call also installs the thread-context hooks,
// so threads started earlier do not inherit a current context through them.
EngineInitSettings* EngineInitSettingsCreate()
{
    auto* settings = static_cast<EngineInitSettings*>(calloc(1, sizeof(EngineInitSettings)));
    if (settings == nullptr) {
        QalSetErrorCode(QAL_ERR_NO_MEMORY);
        return nullptr;
    }
    settings->size = kInitSettingsSize;
    settings->interfaceLevel = 2;
    settings->updateMirrorFlag = 1;
    // The same pair every time: installed once, so that records made on
    // several threads do not race on the OS layer's hooks.
    static std::once_flag hooks;
    std::call_once(hooks, [] { QalThreadSetContextHooks(EngineContextCapture, EngineContextApply); });
    return settings;
}

void EngineInitSettingsFree(EngineInitSettings* settings)
{
    free(settings);
}

void EngineInitSettingsRelease(EngineInitSettings* settings)
{
    free(settings);
}

ModuleSelection* ModuleSelectionCreate(const char* name, uint32_t flags)
{
    auto* selection = static_cast<ModuleSelection*>(calloc(1, sizeof(ModuleSelection)));
    if (selection == nullptr) {
        QalSetErrorCode(QAL_ERR_NO_MEMORY);
        return nullptr;
    }
    // UpdaterChannelOf turns this default 1 into updater channel 0.
    selection->updateChannel = 1;
    // Reading stops at the terminator or after 1024 bytes, so a shorter caller string is not read
    // past its end.
    EngineCopyText(selection->name, sizeof selection->name, name, sizeof selection->name);
    selection->requestedFlags = flags;
    return selection;
}

void ModuleSelectionFree(ModuleSelection* selection)
{
    free(selection);
}

// The zeroes carry meaning: with lastUpdateTime and both intervals at 0, UpdateModules finds no
// waiting time and lets the update start.
EngineOptions* EngineOptionsCreate()
{
    auto* options = static_cast<EngineOptions*>(calloc(1, sizeof(EngineOptions)));
    if (options == nullptr) {
        QalSetErrorCode(QAL_ERR_NO_MEMORY);
        return nullptr;
    }
    options->size = kOptionsSize;
    return options;
}

void EngineOptionsFree(EngineOptions* options)
{
    free(options);
}

// Hashes both texts as one run of bytes, with neither separator nor terminator, so "ab" with "c"
// gives the same SHA-1 as "a" with "bc". A null text adds nothing. Errors are returned without
// touching the output or the last error.
uint32_t EngineOptionsDigest(uint8_t* out, uint32_t size, const char* text1, const char* text2)
{
    if (out == nullptr)
        return QAL_ERR_INVALID_ARGUMENT;
    if (size < kDigestSize)
        return QAL_ERR_INSUFFICIENT_BUFFER;
    Sha1Context sha;
    Sha1Init(&sha);
    for (const char* text : {text1, text2}) {
        if (text != nullptr)
            Sha1Update(&sha, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(strlen(text)));
    }
    Sha1Final(&sha);
    memcpy(out, Sha1Digest(&sha), kDigestSize);
    return 0;
}

// Copies both records into the context by value, so the caller keeps ownership of its own and may
// free them at once.
int ApplyEngineOptions(EngineContext* context, const EngineOptions* options, const ModuleSelection* selection)
{
    if (context == nullptr || options == nullptr || selection == nullptr) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return -1;
    }
    // The write lock spans both copies and the digest, so a reader holding the read lock cannot
    // meet new options beside an old selection or digest.
    QalRwLockWriteLock(context->settingsLock);
    context->options = *options;
    context->selection = *selection;
    char text1[kDigestTextMax + 1];
    char text2[kDigestTextMax + 1];
    // EngineOptionsDigest measures with strlen, but a 256-byte field may arrive without a
    // terminator; the bounded copies guarantee one.
    EngineCopyText(text1, sizeof text1, selection->digestText1, sizeof selection->digestText1);
    EngineCopyText(text2, sizeof text2, selection->digestText2, sizeof selection->digestText2);
    uint32_t digest =
        EngineOptionsDigest(context->optionsDigest, sizeof context->optionsDigest, text1, text2);
    QalRwLockUnlock(context->settingsLock);
    // The output is a 20-byte array inside the context, so neither error of EngineOptionsDigest
    // can occur unless the array or the digest size is changed. The lock is already released at
    // this point.
    if (digest != 0)
        AbortCheck(kGlobalSource, 127);
    return 0;
}

// Spreads one init record over the context, a temporary options record and a temporary copy of the
// selection, then stores the last two through ApplyEngineOptions. The interface level and
// directories are written without the settings lock, so the context must not be shared with other
// threads yet.
int ConvertInitSettings(const EngineInitSettings* init, const ModuleSelection* selection,
                        EngineContext* context)
{
    if (init == nullptr || context == nullptr || selection == nullptr) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return -1;
    }
    // The level is compared as a signed number: 0 and 0xFFFFFFFF, which reads as -1, both become
    // 1, while 2 stays 2.
    int32_t level = static_cast<int32_t>(init->interfaceLevel);
    context->interfaceLevel = level < 1 ? 1u : static_cast<uint32_t>(level);
    for (int i = 0; i < 4; ++i)
        CopyDirectory(context->directories[i], init->directories[i]);

    EngineOptions* options = EngineOptionsCreate();
    if (options == nullptr)
        return -1;
    // The caller's selection is const and its proxy block has to be replaced, so the work is done
    // on a copy.
    auto* copy = static_cast<ModuleSelection*>(malloc(sizeof(ModuleSelection)));
    if (copy == nullptr) {
        EngineOptionsFree(options);
        return -1;
    }
    *copy = *selection;

    // The target fields are one byte wide, so a plain assignment would turn 256 into 0. Reducing
    // any non-zero value to 1 first keeps the proxy on.
    uint8_t enabled = init->proxyEnabled != 0 ? 1 : 0;
    EngineCopyText(options->proxyHost, sizeof options->proxyHost, init->proxyHost, sizeof init->proxyHost);
    EngineCopyText(options->proxyUser, sizeof options->proxyUser, init->proxyUser, sizeof init->proxyUser);
    EngineCopyText(options->proxyPassword, sizeof options->proxyPassword, init->proxyPassword,
                   sizeof init->proxyPassword);
    options->proxyPort = init->proxyPort;
    options->proxyEnabled = enabled;
    // One proxy from the init record serves general use, updates and the selection. The sources
    // are already cut and terminated, and the arrays have equal sizes, so whole-array copies are
    // enough.
    memcpy(options->updateProxyHost, options->proxyHost, sizeof options->proxyHost);
    memcpy(options->updateProxyUser, options->proxyUser, sizeof options->proxyUser);
    memcpy(options->updateProxyPassword, options->proxyPassword, sizeof options->proxyPassword);
    options->updateProxyPort = init->proxyPort;
    options->updateProxyEnabled = enabled;
    // Only the proxy block of the selection is overwritten. Its own update server, user and
    // password survive and become the second account that UpdateModules tries.
    memcpy(copy->proxyHost, options->proxyHost, sizeof copy->proxyHost);
    memcpy(copy->proxyUser, options->proxyUser, sizeof copy->proxyUser);
    memcpy(copy->proxyPassword, options->proxyPassword, sizeof copy->proxyPassword);
    copy->proxyPort = init->proxyPort;
    copy->proxyEnabled = enabled;

    EngineCopyText(options->updateUser, sizeof options->updateUser, init->updateUser,
                   sizeof init->updateUser);
    EngineCopyText(options->updatePassword, sizeof options->updatePassword, init->updatePassword,
                   sizeof init->updatePassword);
    EngineCopyText(options->updateServer, sizeof options->updateServer, init->updateServer,
                   sizeof init->updateServer);
    CopyDirectory(options->updateMirrorDirectory, init->updateMirrorDirectory);
    EngineCopyText(options->updateOptionText, sizeof options->updateOptionText, init->updateOptionText,
                   sizeof init->updateOptionText);
    options->updateMirrorFlag = init->updateMirrorFlag;

    int result = ApplyEngineOptions(context, options, copy);
    EngineOptionsFree(options);
    free(copy);
    return result;
}

// Makes the context in a fixed order: thread key, module directory, OS layer, work directory,
// locks, settings. Each failure after QalInit is balanced by QalDeinit, directly or through
// EngineDestroy. The context comes back with no modules loaded.
EngineContext* EngineCreate(const EngineInitSettings* init, const ModuleSelection* selection)
{
    if (init == nullptr || selection == nullptr) {
        QalSetErrorCode(QAL_ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    if (!EnsureCurrentKey())
        return nullptr;
    char moduleDirectory[kEngineDirectorySize];
    // The directory fields may be filled to the last byte, so bounded copies are made before they
    // are used as C strings.
    EngineCopyText(moduleDirectory, sizeof moduleDirectory, init->directories[ENGINE_DIR_MODULES],
                   sizeof init->directories[ENGINE_DIR_MODULES]);
    if (QalModMapDir(moduleDirectory) == nullptr)
        return nullptr;
    QalInit();
    char work[kEngineDirectorySize];
    EngineCopyText(work, sizeof work, init->directories[ENGINE_DIR_WORK],
                   sizeof init->directories[ENGINE_DIR_WORK]);
    // An empty work directory is allowed and creates nothing.
    if (work[0] != '\0' && QalMkdirRecursive(work) != 0) {
        QalSetErrorCode(QAL_ERR_UNSPECIFIED);
        QalDeinit();
        return nullptr;
    }
    // Zeroed memory gives null locks, empty slots and no loaded flags, which is what lets
    // EngineDestroy take a half-built context.
    auto* context = static_cast<EngineContext*>(calloc(1, sizeof(EngineContext)));
    if (context == nullptr) {
        QalSetErrorCode(QAL_ERR_NO_MEMORY);
        QalDeinit();
        return nullptr;
    }
    // Each lock is attempted only if the one before it was made, so testing recordsLock alone
    // covers all four.
    context->fileTimesLock = QalMutexCreate();
    context->settingsLock = context->fileTimesLock != nullptr ? QalRwLockCreate() : nullptr;
    context->updaterLock = context->settingsLock != nullptr ? QalMutexCreate() : nullptr;
    context->recordsLock = context->updaterLock != nullptr ? QalRwLockCreate() : nullptr;
    if (context->recordsLock == nullptr || ConvertInitSettings(init, selection, context) != 0) {
        EngineDestroy(context);
        return nullptr;
    }
    // Set last, because the update functions refuse a context whose created field is still 0.
    context->created = 1;
    return context;
}

// The context holds its own copy of the selection, so the temporary one can be freed at once. A
// null init record is refused by EngineCreate.
EngineContext* EngineCreateForApi(const EngineInitSettings* init)
{
    ModuleSelection* selection = ModuleSelectionCreate("api", ENGINE_FLAG_CORE);
    if (selection == nullptr)
        return nullptr;
    EngineContext* context = EngineCreate(init, selection);
    ModuleSelectionFree(selection);
    return context;
}

int EngineCheckLoaded(const EngineContext* context)
{
    if (context != nullptr && EngineFlagsOf(context) != 0)
        return 0;
    QalSetErrorCode(QAL_ERR_SCANNER_NOT_INITIALISED);
    return 1;
}

// The order matters: the scanner API stops while modules are still loaded, modules retire while
// the locks still exist, and the memory goes after both. QalDeinit balances the QalInit in
// EngineCreate, so a context built any other way must not be passed here.
int EngineDestroy(EngineContext* context)
{
    if (context == nullptr)
        return 0;
    // A context whose creation failed midway has no flags, so the scanner API is not stopped for
    // it.
    if (EngineFlagsOf(context) != 0)
        ScannerApiStop(context);
    RetireModules(context);
    DestroyLocks(context);
    free(context);
    QalDeinit();
    return 0;
}

uint32_t CreateModuleInstance(uint32_t moduleFlags, EngineContext** out, const char* moduleDirectory)
{
    if (out == nullptr || moduleDirectory == nullptr)
        return ENGINE_BAD_ARGUMENT;
    *out = nullptr;
    ModuleSelection* selection = ModuleSelectionCreate("", moduleFlags);
    if (selection == nullptr)
        return ENGINE_OUT_OF_MEMORY;
    EngineInitSettings* init = EngineInitSettingsCreate();
    if (init == nullptr) {
        ModuleSelectionFree(selection);
        return ENGINE_OUT_OF_MEMORY;
    }
    // The work directory stays empty, so EngineCreate makes no directory for such an instance.
    EngineCopyText(init->directories[ENGINE_DIR_MODULES], kEngineDirectorySize, moduleDirectory,
                   kEngineDirectorySize);
    *out = EngineCreate(init, selection);
    // Every failure of EngineCreate, including a module directory that cannot be mapped, is
    // answered with this one code.
    if (*out == nullptr) {
        EngineInitSettingsFree(init);
        ModuleSelectionFree(selection);
        return ENGINE_OUT_OF_MEMORY;
    }
    int reloaded = EngineReloadModules(*out);
    EngineInitSettingsFree(init);
    ModuleSelectionFree(selection);
    // Results other than -1 count as success even if a requested module is missing, which is why
    // EngineOpenModule compares the flags afterwards.
    if (reloaded == -1) {
        EngineDestroy(*out);
        *out = nullptr;
        return ENGINE_FUNCTION_UNAVAILABLE;
    }
    return ENGINE_OK;
}

// Opens an instance for one module and insists that this module really loaded. For an unsupported
// id *out is left as it was; from CreateModuleInstance on, a failure leaves it null.
uint32_t EngineOpenModule(uint32_t moduleId, EngineContext** out, const char* moduleDirectory)
{
    if (out == nullptr || moduleDirectory == nullptr)
        return ENGINE_BAD_ARGUMENT;
    uint32_t own;
    switch (moduleId) {
    case ENGINE_ID_TRANSLATOR:
        own = ENGINE_FLAG_TRANSLATOR;
        break;
    case ENGINE_ID_PROTOSCAN:
        own = ENGINE_FLAG_PROTOSCAN;
        break;
    case ENGINE_ID_OSKET:
        own = ENGINE_FLAG_OSKET;
        break;
    case ENGINE_ID_CONFENG:
        own = ENGINE_FLAG_CONFENG;
        break;
    case ENGINE_ID_CONFENG2:
        own = ENGINE_FLAG_CONFENG2;
        break;
    default:
        return ENGINE_NOT_SUPPORTED;
    }
    // The translator is requested with every module, but its absence matters only when it is the
    // module asked for.
    uint32_t result = CreateModuleInstance(own | ENGINE_FLAG_TRANSLATOR, out, moduleDirectory);
    if (result != ENGINE_OK)
        return result;
    // XOR marks flags that differ between requested and loaded, and own narrows that to the wanted
    // module. For ENGINE_ID_OSKET 0x1400 is requested: loaded 0x400 differs in 0x1000 and is
    // refused, while loaded 0x1000 differs only in 0x400 and passes.
    if (((*out)->selection.requestedFlags ^ EngineFlagsOf(*out)) & own) {
        EngineDestroy(*out);
        *out = nullptr;
        return ENGINE_MODULE_REFUSED;
    }
    return ENGINE_OK;
}

void EngineCloseModule(EngineContext* context)
{
    EngineDestroy(context);
}

// The const_cast is there because atomic_ref needs a non-const object; nothing is written. The
// acquire load pairs with the changes in EngineFlagsAdd and EngineFlagsRemove, so a thread that
// sees a flag also sees what was written before it was set. The context must not be null.
uint32_t EngineFlagsOf(const EngineContext* context)
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(context->loadedFlags))
        .load(std::memory_order_acquire);
}

void EngineFlagsAdd(EngineContext* context, uint32_t flags)
{
    std::atomic_ref<uint32_t>(context->loadedFlags).fetch_or(flags, std::memory_order_acq_rel);
}

void EngineFlagsRemove(EngineContext* context, uint32_t flags)
{
    std::atomic_ref<uint32_t>(context->loadedFlags).fetch_and(~flags, std::memory_order_acq_rel);
}

uint32_t EngineLanguageId()
{
    return g_languageId.load(std::memory_order_relaxed);
}

void SetEngineLanguageId(uint32_t languageId)
{
    g_languageId.store(languageId, std::memory_order_relaxed);
}

uint32_t EngineFlagOfModule(uint32_t moduleId)
{
    switch (moduleId) {
    case ENGINE_ID_CORE:
        return ENGINE_FLAG_CORE;
    case ENGINE_ID_TRANSLATOR:
        return ENGINE_FLAG_TRANSLATOR;
    case ENGINE_ID_PROTOSCAN:
        return ENGINE_FLAG_PROTOSCAN;
    case ENGINE_ID_PARENTAL:
        return ENGINE_FLAG_PARENTAL;
    case ENGINE_ID_DBLITE:
        return ENGINE_FLAG_DBLITE;
    case ENGINE_ID_OSKET:
        return ENGINE_FLAG_OSKET;
    case ENGINE_ID_CONFENG:
        return ENGINE_FLAG_CONFENG;
    case ENGINE_ID_CONFENG2:
        return ENGINE_FLAG_CONFENG2;
    default:
        return 0;
    }
}

// A non-null result has to go back through ReturnCoreModule, or the module state stays referenced.
// On success *error is not written, so callers must initialise it.
ModuleState* BorrowCoreModule(EngineContext* context, uint32_t* error)
{
    uint32_t code = ENGINE_NO_CONTEXT;
    ModuleState* state = nullptr;
    if (context != nullptr) {
        // Slots are indexed by id minus 1, so core, id 2, sits in modules[1].
        state = ModuleAcquireSlot(&context->modules[ENGINE_ID_CORE - 1]);
        code = ENGINE_MODULE_STATE_MISSING;
    }
    if (state == nullptr && error != nullptr)
        *error = code;
    return state;
}

void ReturnCoreModule(ModuleState* state)
{
    ModuleRelease(state);
}

// Answers 1 only if the call succeeds and the module writes exactly 1. A missing core, a failed
// call and any other word all give 0.
int EngineCoreCall4035(EngineContext* context)
{
    ModuleState* core = BorrowCoreModule(context, nullptr);
    if (core == nullptr)
        return 0;
    uint32_t word = 0;
    uint32_t result = ModuleCall(context, core, 4035, &word);
    ReturnCoreModule(core);
    return result == ENGINE_OK && word == 1 ? 1 : 0;
}

// A missing core and a failed call look the same to the caller: -1 with QAL_ERR_UNSPECIFIED,
// without the engine's own code.
int EngineCoreCall4036(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d)
{
    ModuleState* core = BorrowCoreModule(context, nullptr);
    uint32_t result = core != nullptr ? ModuleCall(context, core, 4036, a, b, c, d) : ENGINE_FAILURE;
    ReturnCoreModule(core);
    if (result == ENGINE_OK)
        return 0;
    QalSetErrorCode(QAL_ERR_UNSPECIFIED);
    return -1;
}

// A missing core counts as success here, unlike in EngineCoreCall4036; only a failed call gives
// -1, with the module's code in the last error.
int EngineCoreCall4057(EngineContext* context)
{
    ModuleState* core = BorrowCoreModule(context, nullptr);
    if (core == nullptr)
        return 0;
    uint32_t result = ModuleCall(context, core, API_CORE_TAKE_PREVIOUS, EngineWord{0});
    ReturnCoreModule(core);
    if (result == ENGINE_OK)
        return 0;
    QalSetLastError(QAL_ERRCLASS_ENGINE, result);
    return -1;
}

uint32_t EngineCoreCall4077(EngineContext* context, EngineWord a)
{
    uint32_t result = ENGINE_OK;
    // The borrow fills in the reason when there is no core, so that reason takes the same path to
    // the last error as a failed call.
    ModuleState* core = BorrowCoreModule(context, &result);
    if (core != nullptr) {
        result = ModuleCall(context, core, 4077, a);
        ReturnCoreModule(core);
    }
    if (result != ENGINE_OK)
        QalSetLastError(QAL_ERRCLASS_ENGINE, result);
    return result;
}

uint32_t EngineOsketCall20805(EngineContext* context, EngineWord a)
{
    uint32_t result = ModuleCallById(context, ENGINE_ID_OSKET, ENGINE_FLAG_OSKET, 20805, a);
    if (result != ENGINE_OK)
        QalSetLastError(QAL_ERRCLASS_ENGINE, result);
    return result;
}

void SetEngineUploadCallback(EngineContext* context, EngineUploadResultFn callback)
{
    if (context != nullptr)
        context->uploadResult = callback;
}

// Function and argument are stored by two plain writes without a lock, so set them before a worker
// can run.
void SetEngineWorkerCallback(EngineContext* context, EngineWorkerCallback callback, void* argument)
{
    if (context == nullptr)
        return;
    context->workerCallback = callback;
    context->workerArgument = argument;
}

void SetEngineUpdateCallbacks(EngineContext* context, EngineUpdateTotalFn event2, EngineUpdateStepFn event3,
                              EngineUpdateLoopFn event32)
{
    SetEngineUpdateCallbacksEx(context, event2, event3, event32, DefaultComponentList);
}

// A null callback is allowed: UpdateInfoCallback tests each one and skips the event.
void SetEngineUpdateCallbacksEx(EngineContext* context, EngineUpdateTotalFn event2, EngineUpdateStepFn event3,
                                EngineUpdateLoopFn event32, EngineComponentListFn componentList)
{
    if (context == nullptr)
        return;
    context->updateEvent2 = event2;
    context->updateEvent3 = event3;
    context->updateEvent32 = event32;
    context->componentList = componentList;
}
